#pragma once
// The program's end of the TCP link to the sonar head: connects, sends the
// sensor-port and acquisition commands, receives the ping frames, drops
// repeats, reports gaps, feeds the recorder and the processing hub, keeps
// the head's parameters in step with the operator's, and disconnects.
//
// Threads: the link lives on a thread of its own (the window moves it
// there); Connect, DisConnect, reception and every command build run on
// it. Reception is event-driven (readyRead). The window writes `settings`
// and the flags from its thread; each command is built from one snapshot.
// The hub and the recorder each get a thread of their own.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>
#include <memory>
#include <optional>

#include "AppSettings.h"
#include "FrameAssembler.h"
#include "Guarded.h"
#include "LinkCommands.h"
#include "PingRecords.h"
#include "ProcessData.h"
#include "TvgCurve.h"

class QTcpSocket;
class QThread;
class QTimer;
class SaveDebugData;

// Waits and pauses of the session; the defaults are the head's. Tests
// shorten them.
struct LinkTimeouts
{
    int connectMs = 30000;
    int commandMs = 30000; // each command written before the next one
    int pauseMs = 1000;    // after each command
    int disconnectDataMs = 30000;
    int endSentMs = 1000; // "<<ER" on the wire
    int closePauseMs = 100;
    int firstFrameMs = 5000; // no frame by then is reported
    // Reconnection: the pause before the first attempt, doubled after each
    // failed one up to the longest.
    int reconnectFirstMs = 1000;
    int reconnectLongestMs = 30000;
    // With reconnection on, a link that carried frames and then stays
    // silent this long is taken as lost (a head switched off sends no close).
    int silenceMs = 15000;
};

class SurveyDatMode : public QObject
{
    Q_OBJECT
public:
    explicit SurveyDatMode(QObject* parent = nullptr, quint16 udpPort = ProcessData::kDefaultUdpPort);
    ~SurveyDatMode() override;

    ProcessData* hub = nullptr;
    // True from a successful connection until disconnection. The window
    // clears it, then asks for DisConnect (queued).
    std::atomic<bool> running { false };
    // Operator settings; write them with settings.write(...).
    Guarded<LinkSettings> settings;
    // Raw frames go to the recorder while set.
    std::atomic<bool> recording { false };
    // After a lost link (or a head gone silent after frames), connect again
    // with a growing pause, send the session commands again and go on
    // recording into the next file of the rollover sequence. While it
    // retries, the session stays up (`running`, no SendConnectStatus(false));
    // clearing `running` and DisConnect end the retries.
    std::atomic<bool> reconnect { false };
    // The frame queue held at most 20 frames when last announced.
    std::atomic<bool> queueShort { true };
    SaveDebugData* recorder = nullptr;
    // Nadir depth of the last TVG table, metres (shown by the fan display).
    std::atomic<int> nadirDepth { 20 };
    Guarded<LinkTimeouts> timeouts;

    // Versions from the last version reply ("0.0.0" before any).
    SonarVersions versions() const { return versions_.snapshot(); }
    QString fpgaVersion() const { return versions().fpgaVersion; }
    QString spartanVersion() const { return versions().spartanVersion; }
    QString linuxVersion() const { return versions().linuxVersion; }

    // The head's address: an explicit one (the headless survey's --host and
    // --port), else "IPConfig/RemoteIPAdress"/"IPConfig/RemotePort" of
    // config.ini, read at every Connect.
    void setEndpoint(const appsettings::SonarEndpoint& endpoint);

    _DataVector queue() const { return frameQueue; }

    // Any thread: ends the Connect under way (or the next one) within
    // about 50 ms. A head that was already told to start gets "<<ER".
    void abortConnect() { connectAborted_.store(true); }

    // Counters, readable from any thread.
    qint64 framesAccepted() const { return framesAccepted_.load(); }
    qint64 framesRepeated() const { return framesRepeated_.load(); }
    qint64 framesLost() const { return framesLost_.load(); }
    qint64 bytesReceived() const { return bytesReceived_.load(); }
    qint32 lastPing() const { return lastPingNumber_.load(); }
    // Successful reconnections, and whether one is being waited for.
    int reconnections() const { return reconnections_.load(); }
    bool reconnecting() const { return reconnecting_.load(); }

public Q_SLOTS:
    void Connect();
    void DisConnect();

Q_SIGNALS:
    void SendSurveyData(_DataVector pingVector);
    void SendAboutMessage(int flag);
    void SendConnectStatus(bool connected);
    void SendSaveData(QByteArray frame);
    void SendVersion();
    void SendTBMessage(QByteArray message);
    void SendConnectMessage(QString text, int percent);
    // At the end of every Connect: whether the session is now running.
    void ConnectFinished(bool connected);
    // After a new frame has been queued for the hub (emitted on the link
    // thread; a direct connection sees every frame in order).
    void FrameAccepted(QByteArray frame, qint32 pingNumber);

private Q_SLOTS:
    void ReceiveData();
    void connectionLost();
    void announceQueue();
    void reconnectNow();
    void noFirstFrame();
    void silenceTimeout();

private:
    QByteArray SetSenorCommand();
    QByteArray SetSonarCommand();
    QVector<quint16> TVG_make2(double aefa, int Ndot, int Yazhidot, int Fangkaidot, int kuozhan, int OffsetdB);
    int CalNadirValue(float* toa, unsigned char* quality);
    QByteArray BeginRequstBeamDataCommand() { return linkcmd::beginBeamDataCommand(); }
    QByteArray OKBeamDataCommand() { return linkcmd::okBeamDataCommand(); }
    QByteArray EndBeamDataCommand() { return linkcmd::endBeamDataCommand(); }
    uchar GetBaundRateByte(int baundrate, bool islow) { return linkcmd::GetBaundRateByte(baundrate, islow); }
    void AddCompleteData(const QByteArray& data);
    void SendCompleteData(QByteArray data);
    void ProcessCompleteData(const QByteArray& data);
    void RequsetNextPingData();
    void handleVersionReply(const QByteArray& reply);
    void message(const QString& text);
    void progress(const QString& text, int percent);
    void closeSocket();
    void closeRecording();
    // The session of Connect; `again` for a reconnection (no about box, no
    // progress window, no ConnectFinished).
    bool openSession(bool again);
    void linkLost(const QString& why);
    void scheduleReconnect();
    // True when a retry was pending or under way.
    bool stopReconnecting();
    bool stopRequested() const;
    // The session's blocking waits, cut short by abortConnect().
    bool waitConnected(int ms);
    bool waitWritten(int ms);
    bool pause(int ms);

    QTcpSocket* socket = nullptr;
    FrameAssembler assembler;
    std::unique_ptr<QThread> hubThread;
    std::unique_ptr<QThread> recorderThread;
    QTimer* announceTimer = nullptr;
    QTimer* reconnectTimer = nullptr;
    QTimer* firstFrameTimer = nullptr;
    QTimer* silenceTimer = nullptr;
    QElapsedTimer sinceLastByte_;
    int reconnectAttempt_ = 0;
    bool frameThisConnection_ = false;
    std::atomic<qint32> lastPingNumber_ { 0 };
    bool firstFrameOfConnection_ = true;
    bool recorderFed_ = false; // frames sent to the recorder since its last close
    QByteArray lastSonarCommand;
    QByteArray lastSenorCommand;
    _DataVector frameQueue;
    TvgCurve tvg;
    QByteArray lastVersionReply;
    Guarded<SonarVersions> versions_;
    Guarded<std::optional<appsettings::SonarEndpoint>> endpoint_;

    std::atomic<bool> connectAborted_ { false };
    std::atomic<qint64> framesAccepted_ { 0 };
    std::atomic<qint64> framesRepeated_ { 0 };
    std::atomic<qint64> framesLost_ { 0 };
    std::atomic<qint64> bytesReceived_ { 0 };
    std::atomic<int> reconnections_ { 0 };
    std::atomic<bool> reconnecting_ { false };
};
