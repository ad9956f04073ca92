#pragma once
// One survey at a time: the sonar link on a thread of its own (the link
// puts its hub and its recorder on theirs), made at the first connect and
// kept for every later one. Connect, record, stop and disconnect go through
// here; the outcome comes back as state changes, every worker's operator
// message through message().

#include <QByteArray>
#include <QObject>
#include <QString>

#include "AppSettings.h"
#include "ProcessData.h"

class QThread;
class SaveDebugData;
class SurveyDatMode;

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

Q_SIGNALS:
    // GBK text from the link, its hub, the hub's decoders and the recorder.
    void message(QByteArray gbk);
    void stateChanged(SurveySession::State state);

private:
    void setState(State s);
    void connectionFinished(bool connected);
    void connectionStatus(bool connected);

    quint16 exportPort_;
    SurveyDatMode* link_ = nullptr;
    QThread* linkThread_ = nullptr;
    State state_ = State::Idle;
    bool abandoned_ = false; // disconnect asked for while connecting
    PingObserver* observer_ = nullptr;
};
