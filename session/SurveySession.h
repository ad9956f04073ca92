#pragma once
// One survey at a time: the sonar link on a thread of its own (the link
// puts its hub and its recorder on theirs), made at the first connect and
// kept for every later one. Connect, record, stop and disconnect go through
// here; the outcome comes back as state changes, every worker's operator
// message through message().

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>

#include "AppSettings.h"
#include "LinkCommands.h"
#include "PanelApply.h"
#include "ProcessData.h"
#include "SurveyDatMode.h"

class PingObserver;
class QThread;
class SaveDebugData;

// What a survey has done so far: the workers' counters, each read as it
// stands (they run on their own threads).
struct SurveyStatistics
{
    qint64 framesAccepted = 0; // received, not repeats
    qint64 framesLost = 0;     // gaps in the ping numbers
    qint64 framesQueued = 0;   // received, not yet taken by the hub
    int reconnections = 0;
    qint64 bytesRecorded = 0;
    qint64 framesNotSaved = 0;    // refused by a stalled disk
    quint64 imagesDecoded = 0;    // pings the hub has decoded
    qint64 pingsNotProcessed = 0; // skipped by a hub that fell behind
    double nadirMetres = 0.0;     // of the hub's last ping
    // The sensor lights of the hub, which may be some pings behind the link.
    SenorPresence sensors;
};

class SurveySession : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Idle,         // no connection (also before the first)
        Connecting,   // Connect under way on the link's thread
        Connected,    // frames arrive
        Recording,    // connected, frames go to the recorder too
        Disconnecting // "<<ER" under way
    };
    Q_ENUM(State)

    explicit SurveySession(quint16 exportPort = ProcessData::kDefaultUdpPort, QObject* parent = nullptr);
    ~SurveySession() override;

    // Makes the link with the panel's values (once; later calls change
    // nothing) and starts its thread. The values are copied before the
    // thread starts.
    void createLink(const appsettings::PanelValues& values);
    bool hasLink() const { return link_ != nullptr; }
    SurveyDatMode* link() const { return link_; }
    ProcessData* hub() const;
    SaveDebugData* recorder() const;
    // Every ping the hub detects also goes to `observer`, on the hub's
    // thread, for this link and the one made later (null: none). It must
    // outlive the session or be unset first.
    void setPingObserver(PingObserver* observer);

    State state() const { return state_; }
    // Streaming or recording.
    bool isConnected() const { return state_ == State::Connected || state_ == State::Recording; }
    bool isRecording() const { return state_ == State::Recording; }

    // Asks the link to connect. Refused (false) while a session is under
    // way, so there is never a second connection beside the first.
    bool connectSonar();
    // Ends the session: a connect under way is abandoned, a connection is
    // closed with "<<ER". Returns at once; the state follows.
    void disconnectSonar();
    // Records every frame from now on into `path` (before the connect:
    // from the first frame on).
    bool startRecording(const QString& path);
    void stopRecording();

    // Disconnects, deletes the link on its thread and ends the thread.
    void shutDown();

    // The link's command fields (nothing while there is no link). A new
    // range also restarts the hub's ping-rate measure: the rate shown is
    // the one since the last range change.
    void setLinkField(LinkField field, int value);
    int linkField(LinkField field) const;
    // After a lost link, connect again (the window wants it, the headless
    // survey does not).
    void setReconnect(bool on);
    // Pings per second since the last range change; nadir depth of the last
    // TVG table (metres); whether the link's frame queue keeps up; 0, 20,
    // true before a link exists.
    double pingRate() const;
    int nadirDepth() const;
    bool keepsUp() const;
    // The file the recorder writes now (a rollover goes on in a new one),
    // empty when none is open.
    QString recordingFile() const;
    SonarVersions versions() const;

    // The link's waits (the head's unless changed) and the head's address
    // (else the one of config.ini at every connect); nothing without a link.
    LinkTimeouts timeouts() const;
    void setTimeouts(const LinkTimeouts& timeouts);
    void setEndpoint(const appsettings::SonarEndpoint& endpoint);

    // Ends the survey by frame count: frame `count` is the last recorded,
    // the one after it the last received (it lets the hub decode frame
    // `count`: beam data are decoded one frame late). When frame `count`
    // is in, targetReached() turns true and frameTargetReached() follows,
    // queued. 0 or less: no end. Before connectSonar().
    void stopAfterFrames(qint64 count);
    bool targetReached() const { return targetReached_.load(); }

    // From a connection until its end or loss (also while reconnecting).
    bool isReceiving() const;
    // Frames arriving from now on are neither recorded nor queued; the
    // connection stays until disconnectSonar().
    void stopReceiving();
    // Waits (blocking, up to `ms`) until the hub has taken every queued
    // frame and finished with it; returns the frames still queued.
    qint64 drain(int ms);
    // Returns once every frame handed to the recorder is written and its
    // file closed.
    void closeRecording();
    // Ends a connect under way (or the next one) within the link's poll
    // step; a head already told to start gets "<<ER".
    void abortConnect();
    SurveyStatistics statistics() const;

Q_SIGNALS:
    // GBK text from the link, its hub, the hub's decoders and the recorder.
    void message(QByteArray gbk);
    void stateChanged(SurveySession::State state);
    void frameTargetReached();

private:
    void setState(State s);
    void connectionFinished(bool connected);
    void connectionStatus(bool connected);

    quint16 exportPort_;
    SurveyDatMode* link_ = nullptr;
    QThread* linkThread_ = nullptr;
    State state_ = State::Idle;
    bool abandoned_ = false; // disconnect asked for while connecting
    // Recording asked for: the state follows this, not the link's flag,
    // which a frame target clears on the link's thread at any moment.
    bool recordingWanted_ = false;
    // Frame target, read by the link's thread at every frame.
    std::atomic<qint64> frameTarget_ { 0 };
    std::atomic<bool> targetReached_ { false };
    PingObserver* observer_ = nullptr;
};
