/*
 * Steers a link that lives on its own thread. Calls from the owner either set flags on the link
 * directly or queue Connect and DisConnect to it, and the link's answers come back through
 * connectionFinished() and connectionStatus(), which settle the state. createLink() has to come
 * before connectSonar(); without a link the setters do nothing, apart from the observer and the
 * frame target, which are kept for later.
 */
#include "SurveySession.h"

#include <QElapsedTimer>
#include <QThread>

#include "Logging.h"
#include "PanelApply.h"
#include "ProcessSenorData.h"
#include "ProcessSonarData.h"
#include "SaveDebugData.h"
#include "SurveyDatMode.h"
#include "SurveyPanel.h"

namespace {
// What a window shows before the first link.
constexpr int kNadirBeforeLink = 20;
} // namespace

SurveySession::SurveySession(quint16 exportPort, QObject* parent)
    : QObject(parent)
    , exportPort_(exportPort)
{ }

SurveySession::~SurveySession()
{
    shutDown();
}

ProcessData* SurveySession::hub() const
{
    return link_ ? link_->hub : nullptr;
}

SaveDebugData* SurveySession::recorder() const
{
    return link_ ? link_->recorder : nullptr;
}

void SurveySession::setPingObserver(PingObserver* observer)
{
    observer_ = observer;
    if (link_)
        link_->hub->setPingObserver(observer);
}

void SurveySession::createLink(const appsettings::PanelValues& values)
{
    if (link_)
        return;
    link_ = new SurveyDatMode(nullptr, exportPort_);
    ProcessData* h = link_->hub;
    // The automatic range has values to work on before the first detection.
    h->seedResult(20.0f, 256);
    h->setPingObserver(observer_);
    // These connections are made before the link changes thread and still deliver correctly: Qt
    // chooses between a direct and a queued call at each emit, from the receiver's thread at that
    // time.
    connect(link_, &SurveyDatMode::SendTBMessage, this, &SurveySession::message);
    connect(h, &ProcessData::SendTBMessage, this, &SurveySession::message);
    connect(h->senorDecoder, &ProcessSenorData::SendTBMessage, this, &SurveySession::message);
    connect(h->sonarDecoder, &ProcessSonarData::SendTBMessage, this, &SurveySession::message);
    connect(link_->recorder, &SaveDebugData::SendTBMessage, this, &SurveySession::message);
    connect(link_, &SurveyDatMode::ConnectFinished, this, &SurveySession::connectionFinished);
    connect(link_, &SurveyDatMode::SendConnectStatus, this, &SurveySession::connectionStatus);
    // Every frame in order, on the link's thread: the frame target acts
    // before the next frame is recorded or queued.
    SurveyDatMode* l = link_;
    // Runs on the link's thread, so it touches only atomics of this object and posts the notice
    // instead of emitting it here. With a target of 100, frames 1 to 99 pass untouched, frame 100
    // ends the recording and frame 101 ends the receiving.
    connect(
        l, &SurveyDatMode::FrameAccepted, l,
        [this, l](const QByteArray&, qint32) {
            const qint64 target = frameTarget_.load();
            if (target <= 0)
                return;
            const qint64 n = l->framesAccepted();
            if (n == target) {
                l->recording.store(false);
                // Set before the notice is queued, so its receiver finds targetReached() true.
                targetReached_.store(true);
                QMetaObject::invokeMethod(this, &SurveySession::frameTargetReached, Qt::QueuedConnection);
            } else if (n > target) {
                l->running.store(false);
            }
        },
        Qt::DirectConnection);

    applyPanelValues(link_, values);

    linkThread_ = new QThread;
    linkThread_->setObjectName(QStringLiteral("link"));
    // Moved only after the setup above, and by the thread that made it: Qt lets an object be moved
    // away only from its current thread.
    link_->moveToThread(linkThread_);
    linkThread_->start();
}

bool SurveySession::connectSonar()
{
    if (!link_ || state_ != State::Idle)
        return false;
    // Left set from an earlier attempt, it would make connectionFinished() close the new
    // connection at once.
    abandoned_ = false;
    setState(State::Connecting);
    QMetaObject::invokeMethod(link_, &SurveyDatMode::Connect, Qt::QueuedConnection);
    return true;
}

void SurveySession::disconnectSonar()
{
    if (!link_)
        return;
    // Recording falls back to Connected first, so listeners see Recording, Connected,
    // Disconnecting in turn.
    stopRecording();
    link_->running.store(false);
    switch (state_) {
    case State::Connecting:
        // The link gives up within its poll step and reports ConnectFinished.
        abandoned_ = true;
        // Called directly, since a queued call would wait behind the Connect it is meant to end.
        // The state stays Connecting until connectionFinished() moves it.
        link_->abortConnect();
        break;
    case State::Connected:
    case State::Recording:
        setState(State::Disconnecting);
        QMetaObject::invokeMethod(link_, &SurveyDatMode::DisConnect, Qt::QueuedConnection);
        break;
    case State::Idle:
    case State::Disconnecting:
        break;
    }
}

bool SurveySession::startRecording(const QString& path)
{
    if (!link_ || path.isEmpty() || state_ == State::Disconnecting)
        return false;
    // The path goes in before the flag, so the first frame let through finds the new path. In Idle
    // or Connecting the wish is only noted, and the state turns to Recording once the connection
    // stands.
    link_->recorder->setSavePath(path);
    link_->recording.store(true);
    recordingWanted_ = true;
    if (state_ == State::Connected)
        setState(State::Recording);
    return true;
}

void SurveySession::stopRecording()
{
    if (!link_)
        return;
    link_->recording.store(false);
    recordingWanted_ = false;
    if (state_ == State::Recording)
        setState(State::Connected);
}

void SurveySession::connectionFinished(bool connected)
{
    // In any other state the result comes too late or connectionStatus() has already acted on it.
    if (state_ != State::Connecting)
        return;
    // Abandoned while connecting: the link may still have reached the head.
    if (connected && abandoned_) {
        link_->running.store(false);
        setState(State::Disconnecting);
        QMetaObject::invokeMethod(link_, &SurveyDatMode::DisConnect, Qt::QueuedConnection);
        return;
    }
    if (!connected) {
        // A failed connect drops the wish to record, or the next connect would record into the old
        // path unasked.
        link_->recording.store(false);
        recordingWanted_ = false;
    }
    setState(!connected ? State::Idle : recordingWanted_ ? State::Recording : State::Connected);
}

void SurveySession::connectionStatus(bool connected)
{
    if (connected) {
        if (state_ == State::Connecting)
            setState(recordingWanted_ ? State::Recording : State::Connected);
        return;
    }
    // Closed by us or lost: a recording never continues into a later session.
    link_->recording.store(false);
    recordingWanted_ = false;
    setState(State::Idle);
}

void SurveySession::setState(State s)
{
    if (s == state_)
        return;
    qCDebug(lcApp) << "survey session" << int(state_) << "->" << int(s);
    state_ = s;
    Q_EMIT stateChanged(s);
}

void SurveySession::shutDown()
{
    if (link_) {
        link_->recording.store(false);
        recordingWanted_ = false;
        // Both stops come before the blocking call below, which waits until the link's thread is
        // back in its event loop.
        link_->running.store(false);
        link_->abortConnect();
        SurveyDatMode* l = link_;
        link_ = nullptr;
        if (linkThread_ && linkThread_->isRunning())
            // Deleted on its thread (it ends its hub and recorder threads).
            QMetaObject::invokeMethod(l, &QObject::deleteLater, Qt::BlockingQueuedConnection);
        else
            delete l;
    }
    if (linkThread_) {
        linkThread_->quit();
        linkThread_->wait();
        delete linkThread_;
        linkThread_ = nullptr;
    }
    // Set without setState(), so a shutdown emits no stateChanged.
    state_ = State::Idle;
}

void SurveySession::setLinkField(LinkField field, int value)
{
    if (!link_ || field == LinkField::None)
        return;
    link_->settings.write([field, value](LinkSettings& s) { linkfields::set(s, field, value); });
    if (field == LinkField::Range)
        link_->hub->restartRateMeasure();
}

int SurveySession::linkField(LinkField field) const
{
    return link_ ? linkfields::get(link_->settings.snapshot(), field) : 0;
}

void SurveySession::setReconnect(bool on)
{
    if (link_)
        link_->reconnect.store(on);
}

double SurveySession::pingRate() const
{
    return link_ ? link_->hub->pingRate() : 0.0;
}

int SurveySession::nadirDepth() const
{
    return link_ ? link_->nadirDepth.load() : kNadirBeforeLink;
}

bool SurveySession::keepsUp() const
{
    return !link_ || link_->queueShort.load();
}

QString SurveySession::recordingFile() const
{
    return link_ ? link_->recorder->currentFileName() : QString();
}

SonarVersions SurveySession::versions() const
{
    return link_ ? link_->versions() : SonarVersions();
}

LinkTimeouts SurveySession::timeouts() const
{
    return link_ ? link_->timeouts.snapshot() : LinkTimeouts();
}

void SurveySession::setTimeouts(const LinkTimeouts& timeouts)
{
    if (link_)
        link_->timeouts.set(timeouts);
}

void SurveySession::setEndpoint(const appsettings::SonarEndpoint& endpoint)
{
    if (link_)
        link_->setEndpoint(endpoint);
}

void SurveySession::stopAfterFrames(qint64 count)
{
    // Cleared before the new target is published; the other way round, a target reached at once
    // could be wiped.
    targetReached_.store(false);
    frameTarget_.store(count);
}

bool SurveySession::isReceiving() const
{
    return link_ && link_->running.load();
}

void SurveySession::stopReceiving()
{
    if (!link_)
        return;
    stopRecording();
    link_->running.store(false);
}

qint64 SurveySession::drain(int ms)
{
    if (!link_)
        return 0;
    const _DataVector queue = link_->queue();
    // The hub takes the frames on its own thread; nothing here to wake.
    constexpr unsigned long kPollMs = 10;
    QElapsedTimer t;
    t.start();
    // An empty queue is not enough, as the hub may still be working on the last frame it took. The
    // time is checked once per poll: with ms = 25 the checks fall near 0, 10, 20 and 30, so the
    // wait can overrun by about one poll.
    while ((!queue->isEmpty() || link_->hub->isBusy()) && t.elapsed() < ms)
        QThread::msleep(kPollMs);
    return queue->size();
}

void SurveySession::closeRecording()
{
    // A blocking call to a thread that is not running would never return, hence the check. For the
    // same reason this must not be called on the recorder's own thread.
    if (link_ && link_->recorder->thread()->isRunning())
        QMetaObject::invokeMethod(link_->recorder, &SaveDebugData::CloseFile, Qt::BlockingQueuedConnection);
}

void SurveySession::abortConnect()
{
    if (link_)
        link_->abortConnect();
}

SurveyStatistics SurveySession::statistics() const
{
    SurveyStatistics s;
    if (!link_)
        return s;
    const ProcessData* h = link_->hub;
    s.framesAccepted = link_->framesAccepted();
    s.framesLost = link_->framesLost();
    s.framesQueued = link_->queue()->size();
    s.reconnections = link_->reconnections();
    s.bytesRecorded = link_->recorder->bytesWritten();
    s.framesNotSaved = link_->recorder->framesNotSaved();
    s.imagesDecoded = h->imagesProduced();
    s.pingsNotProcessed = h->pingsNotProcessed();
    s.nadirMetres = zelph::nadirDepthMetres(h->latestNadirInputs().nadirTravelTime);
    s.sensors = h->sensorPresence();
    return s;
}
