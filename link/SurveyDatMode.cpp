#include "SurveyDatMode.h"

#include "ByteIO.h"
#include "Logging.h"
#include "OperatorMessage.h"
#include "SaveDebugData.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <poll.h>

namespace {
// Holds one frame at the largest range (300 m: 4,070,400 beam bytes plus
// header and sensor part).
constexpr qint64 kReadBufferBytes = 4096000;
constexpr int kAnnounceRetryMs = 20;
} // namespace

SurveyDatMode::SurveyDatMode(QObject* parent, quint16 udpPort)
    : QObject(parent)
    , frameQueue(makeDataVector())
{
    registerPingRecordTypes();
    hub = new ProcessData(udpPort);
    recorder = new SaveDebugData();
    hubThread = std::make_unique<QThread>();
    recorderThread = std::make_unique<QThread>();
    hubThread->setObjectName(QStringLiteral("hub"));
    recorderThread->setObjectName(QStringLiteral("recorder"));
    hub->moveToThread(hubThread.get());
    recorder->moveToThread(recorderThread.get());
    connect(this, &SurveyDatMode::SendSurveyData, hub, &ProcessData::AnalyzeZelphData, Qt::QueuedConnection);
    connect(this, &SurveyDatMode::SendSaveData, recorder, &SaveDebugData::SaveData, Qt::QueuedConnection);

    // Frames that arrive while the hub is busy are announced with the next
    // frame; this timer announces them when no next frame comes.
    announceTimer = new QTimer(this);
    announceTimer->setSingleShot(true);
    announceTimer->setInterval(kAnnounceRetryMs);
    connect(announceTimer, &QTimer::timeout, this, &SurveyDatMode::announceQueue);
    auto singleShot = [this](void (SurveyDatMode::*slot)()) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, slot);
        return timer;
    };
    reconnectTimer = singleShot(&SurveyDatMode::reconnectNow);
    firstFrameTimer = singleShot(&SurveyDatMode::noFirstFrame);
    // Checks the time since the last byte now and then; restarting a timer
    // at every read would cost more than the reads.
    silenceTimer = new QTimer(this);
    connect(silenceTimer, &QTimer::timeout, this, &SurveyDatMode::silenceTimeout);

    assembler.onFrame = [this](QByteArray&& frame) { SendCompleteData(std::move(frame)); };
    assembler.onVersionReply = [this](const QByteArray& reply) { handleVersionReply(reply); };
}

// Ends a worker's thread and deletes the worker on it (its sockets and
// timers belong to that thread).
static void stopWorker(QThread* thread, QObject* worker)
{
    if (thread->isRunning()) {
        QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater, Qt::DirectConnection);
        thread->quit();
        thread->wait();
    } else {
        delete worker;
    }
}

SurveyDatMode::~SurveyDatMode()
{
    running.store(false);
    if (socket)
        socket->abort();
    // The workers die on their own threads; they must not reach back into
    // this object while it is being destroyed.
    disconnect(this, nullptr, hub, nullptr);
    stopWorker(hubThread.get(), hub);
    // Frames already queued to the recorder are written before it closes.
    if (recorderThread->isRunning())
        QMetaObject::invokeMethod(recorder, &SaveDebugData::CloseFile, Qt::BlockingQueuedConnection);
    disconnect(this, nullptr, recorder, nullptr);
    stopWorker(recorderThread.get(), recorder);
}

void SurveyDatMode::setEndpoint(const appsettings::SonarEndpoint& endpoint)
{
    endpoint_.set(endpoint);
}

void SurveyDatMode::message(const QString& text)
{
    Q_EMIT SendTBMessage(opmsg::toGbk(text));
}

void SurveyDatMode::progress(const QString& text, int percent)
{
    Q_EMIT SendConnectMessage(text, percent);
}

void SurveyDatMode::closeSocket()
{
    if (socket && socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
}

void SurveyDatMode::Connect()
{
    // An operator's connect replaces any retry still pending.
    stopReconnecting();
    running.store(false);
    openSession(false);
}

bool SurveyDatMode::stopRequested() const
{
    // A retry ends when the session is stopped (the window clears running).
    return connectAborted_.load() || (reconnecting_.load() && !running.load());
}

bool SurveyDatMode::openSession(bool again)
{
    const LinkTimeouts t = timeouts.snapshot();
    if (again)
        message(QStringLiteral("重新连接换能器 (第 %1 次)....请等待;").arg(reconnectAttempt_));
    else
        message(QStringLiteral("开始连接换能器....请等待;"));
    auto report = [this, again](const QString& text, int percent) {
        if (!again)
            progress(text, percent);
    };
    auto finished = [this, again](bool ok) {
        if (!again)
            Q_EMIT ConnectFinished(ok);
    };
    if (!socket) {
        socket = new QTcpSocket(this);
        socket->setReadBufferSize(kReadBufferBytes);
        connect(socket, &QTcpSocket::readyRead, this, &SurveyDatMode::ReceiveData);
        // Queued: the loss is handled once the socket has settled.
        connect(socket, &QTcpSocket::disconnected, this, &SurveyDatMode::connectionLost, Qt::QueuedConnection);
    }
    // A connection left over from a failed disconnect would make the new
    // connect a no-op.
    closeSocket();

    std::optional<appsettings::SonarEndpoint> ep = endpoint_.snapshot();
    if (!ep) {
        const auto config = appsettings::openConfig();
        ep = appsettings::sonarEndpoint(*config);
    }
    qCDebug(lcLink) << "connecting to" << ep->host << ep->port;
    socket->connectToHost(ep->host, ep->port, QIODevice::ReadWrite);
    bool started = false; // "<<BR" or "<<OK" went out: the head may stream
    // Stopped while connecting: leave the head as it was, or stopped.
    auto aborted = [this, &started, &t, again, &finished]() {
        const bool stopped = again && reconnecting_.load() && !running.load();
        if (!connectAborted_.exchange(false) && !stopped)
            return false;
        qCDebug(lcLink) << "connect aborted";
        if (started && socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(EndBeamDataCommand());
            socket->waitForBytesWritten(t.endSentMs);
        }
        closeSocket();
        message(QStringLiteral("连接已取消;"));
        finished(false);
        return true;
    };
    if (!waitConnected(t.connectMs)) {
        if (aborted())
            return false;
        qCDebug(lcLink) << "connect failed:" << socket->errorString();
        const QString why = socket->errorString();
        socket->abort();
        if (!again)
            Q_EMIT SendAboutMessage(0);
        message(again ? QStringLiteral("重新连接失败: %1;").arg(why) : QStringLiteral("连接失败...请检查设备;"));
        report(QStringLiteral("建立连接失败.."), 100);
        finished(false);
        return false;
    }
    report(QStringLiteral("建立连接成功.."), 60);
    assembler.clear();
    frameQueue->clear();
    firstFrameOfConnection_ = true;
    frameThisConnection_ = false;
    hub->startPingSequence();

    lastSenorCommand = SetSenorCommand();
    lastSonarCommand = SetSonarCommand();
    socket->write(lastSenorCommand);
    // Each wait pushes the previous command onto the wire; a failed wait
    // skips only the write that depends on it.
    if (waitWritten(t.commandMs))
        socket->write(lastSonarCommand);
    if (!pause(t.pauseMs) && aborted())
        return false;
    if (waitWritten(t.commandMs)) {
        started = true;
        socket->write(BeginRequstBeamDataCommand());
    }
    if (!pause(t.pauseMs) && aborted())
        return false;
    if (waitWritten(t.commandMs))
        socket->write(OKBeamDataCommand());
    if (!pause(t.pauseMs) && aborted())
        return false;
    message(QStringLiteral("连接成功;"));
    report(QStringLiteral("参数下发成功,等待数据上传.."), 80);

    if (waitWritten(t.commandMs)) {
        if (aborted())
            return false;
        // "Data received" waits for the first frame; a head that stays
        // silent is reported after a while.
        firstFrameTimer->start(std::max(1, t.firstFrameMs));
        running.store(true);
        if (again) {
            reconnecting_.store(false);
            reconnections_.fetch_add(1);
            message(QStringLiteral("重新连接成功 (第 %1 次尝试);").arg(reconnectAttempt_));
            reconnectAttempt_ = 0;
            // Before the first frame of the new connection reaches it.
            if (recording.load() && (recorderFed_ || recorder->hasOpenFile()))
                recorder->requestNextFile();
        } else {
            Q_EMIT SendConnectStatus(true);
            Q_EMIT ConnectFinished(true);
        }
        if (reconnect.load()) {
            sinceLastByte_.start();
            silenceTimer->start(std::clamp(t.silenceMs / 4, 1, 1000));
        }
        // Bytes that came in during the waits are already buffered.
        ReceiveData();
        return true;
    }
    if (aborted())
        return false;
    message(QStringLiteral("数据接收失败...请检查固件;"));
    report(QStringLiteral("数据接收失败.."), 100);
    // Not connected: do not leave the head streaming into a socket nobody reads.
    closeSocket();
    finished(false);
    return false;
}

void SurveyDatMode::noFirstFrame()
{
    if (!running.load() || frameThisConnection_)
        return;
    const int ms = timeouts.snapshot().firstFrameMs;
    message(QStringLiteral("未收到数据...换能器%1秒内没有发送Ping数据;").arg(double(ms) / 1000.0, 0, 'g', 3));
    progress(QStringLiteral("未收到数据.."), 100);
}

void SurveyDatMode::silenceTimeout()
{
    const int ms = timeouts.snapshot().silenceMs;
    if (!running.load() || !reconnect.load() || !frameThisConnection_ || sinceLastByte_.elapsed() < ms)
        return;
    linkLost(QStringLiteral("%1秒内没有收到数据").arg(double(ms) / 1000.0, 0, 'g', 3));
}

void SurveyDatMode::scheduleReconnect()
{
    const LinkTimeouts t = timeouts.snapshot();
    ++reconnectAttempt_;
    qint64 wait = std::max(1, t.reconnectFirstMs);
    for (int i = 1; i < reconnectAttempt_ && wait < t.reconnectLongestMs; ++i)
        wait *= 2;
    wait = std::min<qint64>(wait, std::max(t.reconnectFirstMs, t.reconnectLongestMs));
    reconnecting_.store(true);
    message(QStringLiteral("%1秒后重新连接 (第 %2 次);").arg(double(wait) / 1000.0, 0, 'g', 3).arg(reconnectAttempt_));
    reconnectTimer->start(int(wait));
}

void SurveyDatMode::reconnectNow()
{
    if (!reconnecting_.load())
        return;
    if (!running.load() || !reconnect.load()) {
        stopReconnecting();
        return;
    }
    if (!openSession(true) && reconnecting_.load() && running.load())
        scheduleReconnect();
}

bool SurveyDatMode::stopReconnecting()
{
    reconnectTimer->stop();
    const bool was = reconnecting_.exchange(false);
    if (was)
        reconnectAttempt_ = 0;
    return was;
}

namespace {
constexpr int kAbortPollMs = 50;
}

bool SurveyDatMode::waitConnected(int ms)
{
    // Polling the descriptor, not repeated short waitForConnected() calls:
    // a timed-out wait gives the connection attempt up.
    QElapsedTimer clock;
    clock.start();
    const qintptr fd = socket->socketDescriptor();
    while (fd >= 0 && socket->state() == QAbstractSocket::ConnectingState && !stopRequested()) {
        const int left = ms - int(clock.elapsed());
        if (left <= 0)
            break;
        pollfd p = { int(fd), POLLOUT, 0 };
        if (::poll(&p, 1, std::min(left, kAbortPollMs)) != 0)
            break;
    }
    if (stopRequested())
        return false;
    return socket->waitForConnected(std::max(1, ms - int(clock.elapsed())));
}

bool SurveyDatMode::waitWritten(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!stopRequested()) {
        if (socket->bytesToWrite() == 0)
            return socket->state() == QAbstractSocket::ConnectedState;
        const int left = ms - int(clock.elapsed());
        if (socket->waitForBytesWritten(std::max(0, std::min(left, kAbortPollMs))))
            continue;
        if (left <= kAbortPollMs || socket->state() != QAbstractSocket::ConnectedState)
            return false;
    }
    return false;
}

// False when aborted.
bool SurveyDatMode::pause(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (stopRequested())
            return false;
        QThread::msleep(std::min<qint64>(10, ms - clock.elapsed()));
    }
    return !stopRequested();
}

void SurveyDatMode::DisConnect()
{
    const LinkTimeouts t = timeouts.snapshot();
    frameQueue->clear();
    running.store(false);
    announceTimer->stop();
    firstFrameTimer->stop();
    silenceTimer->stop();
    const bool wasRetrying = stopReconnecting();

    auto failed = [this]() {
        // Whatever the head does, the session is over; a half-open socket
        // would also block the next Connect.
        closeSocket();
        if (recorderFed_ || recorder->hasOpenFile())
            closeRecording();
        Q_EMIT SendConnectStatus(false);
        message(QStringLiteral("网络断开连接失败...请检查固件;"));
    };
    const bool connected = socket && socket->state() == QAbstractSocket::ConnectedState;
    if (!connected && wasRetrying) {
        // Stopped between two attempts: nothing to say to a head that is gone.
        closeSocket();
        if (recorderFed_ || recorder->hasOpenFile())
            closeRecording();
        message(QStringLiteral("网络连接已断开...;"));
        Q_EMIT SendConnectStatus(false);
        return;
    }
    // A head that never sent a frame is not waited for: it would only hold
    // up the stop.
    if (!connected
        || !(socket->bytesAvailable() > 0 || !frameThisConnection_ || socket->waitForReadyRead(t.disconnectDataMs))) {
        failed();
        return;
    }
    socket->write(EndBeamDataCommand());
    if (!socket->waitForBytesWritten(t.endSentMs)) {
        failed();
        return;
    }
    socket->write(EndBeamDataCommand());
    socket->waitForBytesWritten(t.endSentMs);
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected(t.endSentMs);
    closeSocket();
    if (t.closePauseMs > 0)
        QThread::msleep(t.closePauseMs);
    message(QStringLiteral("网络连接已断开...;"));
    if (recorderFed_ || recorder->hasOpenFile())
        closeRecording();
    Q_EMIT SendConnectStatus(false);
}

void SurveyDatMode::connectionLost()
{
    // Queued: a stale notice (the abort of an earlier connection) must not
    // end the session that is running now.
    if (!running.load() || !socket || socket->state() == QAbstractSocket::ConnectedState)
        return;
    // Frames that arrived before the close are still buffered.
    ReceiveData();
    const QString why = socket->error() == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("换能器关闭了连接")
                                                                                  : socket->errorString();
    qCDebug(lcLink) << "connection lost:" << socket->errorString();
    linkLost(why);
}

void SurveyDatMode::linkLost(const QString& why)
{
    firstFrameTimer->stop();
    silenceTimer->stop();
    closeSocket();
    message(QStringLiteral("网络连接中断: %1;").arg(why));
    if (reconnect.load()) {
        // The frames still queued go to the hub; the session stays up.
        scheduleReconnect();
        return;
    }
    announceTimer->stop();
    frameQueue->clear();
    running.store(false);
    if (recorderFed_ || recorder->hasOpenFile())
        closeRecording();
    Q_EMIT SendConnectStatus(false);
    message(QStringLiteral("数据接收失败,断开连接;"));
}

void SurveyDatMode::ReceiveData()
{
    if (!socket || !running.load())
        return;
    qint64 got = 0;
    // Read up to the end of the frame being assembled, so a whole frame
    // leaves the buffer without being copied again.
    while (running.load() && socket->bytesAvailable() > 0) {
        const qint64 avail = socket->bytesAvailable();
        const qint64 want = assembler.bytesWanted();
        const qint64 n = want > 0 ? std::min(avail, want) : avail;
        char* p = assembler.tail(n);
        const qint64 r = socket->read(p, n);
        assembler.commit(r);
        if (r <= 0)
            break;
        got += r;
    }
    bytesReceived_.fetch_add(got);
    if (got > 0)
        sinceLastByte_.restart();
    if (got > 3 && running.load())
        RequsetNextPingData();
}

void SurveyDatMode::AddCompleteData(const QByteArray& data)
{
    assembler.feed(data);
    if (data.size() > 3)
        RequsetNextPingData();
}

void SurveyDatMode::handleVersionReply(const QByteArray& reply)
{
    const SonarVersions v = linkcmd::decodeVersionReply(reply);
    versions_.set(v);
    message(QStringLiteral("FPGA Versiong:  ") + v.fpgaVersion);
    message(QStringLiteral("Spartan Versiong:  ") + v.spartanVersion);
    message(QStringLiteral("Linux Versiong:  ") + v.linuxVersion);
    const QByteArray kept = reply.left(linkcmd::kVersionReplyBytes);
    if (kept != lastVersionReply)
        Q_EMIT SendVersion();
    lastVersionReply = kept;
}

void SurveyDatMode::SendCompleteData(QByteArray data)
{
    if (data.size() < frame::kOverheadBytes || !data.startsWith(frame::kStartMark) || !data.endsWith(frame::kEndMark))
        return;
    ProcessCompleteData(data);
    if (!hubThread->isRunning())
        hubThread->start();
    announceQueue();
    queueShort.store(frameQueue->size() <= 20);
}

void SurveyDatMode::announceQueue()
{
    if (frameQueue->isEmpty())
        return;
    if (!hub->isBusy()) {
        Q_EMIT SendSurveyData(frameQueue);
        return;
    }
    // The hub may be finishing its pass without seeing the newest frame.
    if (!announceTimer->isActive())
        announceTimer->start();
}

void SurveyDatMode::ProcessCompleteData(const QByteArray& data)
{
    const qint32 n = le::i32(data, frame::kPingNumber);
    const qint32 last = lastPingNumber_.load();
    if (n == last) {
        framesRepeated_.fetch_add(1);
        return;
    }

    if (recording.load()) {
        if (!recorderThread->isRunning())
            recorderThread->start();
        // Past the recorder's queue budget (a stalled disk) the frame is
        // dropped from the recording, counted and reported there; the link
        // never waits for the disk.
        if (recorder->admit(data.size()))
            Q_EMIT SendSaveData(data);
        recorderFed_ = true;
        if (!recording.load())
            closeRecording();
    } else if (recorderFed_) {
        closeRecording();
    }

    if (!frameThisConnection_) {
        frameThisConnection_ = true;
        firstFrameTimer->stop();
        message(QStringLiteral("数据接收成功;"));
        progress(QStringLiteral("数据接收成功.."), 100);
    }
    // The first frame of a connection continues nothing: no gap.
    const qint64 step = qint64(n) - qint64(last);
    if (step != 1 && !firstFrameOfConnection_) {
        message(QStringLiteral("Lose Ping : ") + QString::number(n) + QStringLiteral("   ") + QString::number(last));
        qCDebug(lcLink).noquote() << QString(95, QLatin1Char('-'));
        qCDebug(lcLink).noquote() << "lastdataNum: " << n << "dataNum: " << last;
        if (step > 1)
            framesLost_.fetch_add(step - 1);
    }
    firstFrameOfConnection_ = false;

    frameQueue->append(data);
    lastPingNumber_.store(n);
    framesAccepted_.fetch_add(1);
    Q_EMIT FrameAccepted(data, n);
}

// The recorder may not have opened its file yet when the flag falls (the
// frames are still queued to it), so the close is asked for whenever
// frames were sent since the last close; it runs after those frames.
void SurveyDatMode::closeRecording()
{
    recorderFed_ = false;
    recorder->requestClose();
}

void SurveyDatMode::RequsetNextPingData()
{
    if (!socket)
        return;
    const QByteArray se = SetSenorCommand();
    if (se != lastSenorCommand) {
        socket->write(se);
        lastSenorCommand = se;
    }
    const QByteArray sp = SetSonarCommand();
    if (sp != lastSonarCommand) {
        socket->write(sp);
        lastSonarCommand = sp;
    }
}

QByteArray SurveyDatMode::SetSenorCommand()
{
    return linkcmd::senorCommand(settings.snapshot());
}

QByteArray SurveyDatMode::SetSonarCommand()
{
    const LinkSettings s = settings.snapshot();
    tvg.maxGain = s.maxGain;
    tvg.maxTvgCode = s.maxTvgCode;
    tvg.caValue = s.caValue;
    tvg.bsdValue = s.bsdValue;
    tvg.autoGain = s.autoGain;
    const QVector<quint16> codes
        = TVG_make2(s.absorption, linkcmd::kTvgPoints, 0, TvgCurve::kHoldFrom, s.spreading, s.gain);
    return linkcmd::sonarCommand(s, codes);
}

QVector<quint16> SurveyDatMode::TVG_make2(
    double aefa, int Ndot, int Yazhidot, int Fangkaidot, int kuozhan, int OffsetdB)
{
    const NadirInputs latest = hub->latestNadirInputs();
    QVector<quint16> codes = tvg.TVG_make2(aefa, Ndot, Yazhidot, Fangkaidot, kuozhan, OffsetdB, tvg::inputFrom(latest));
    nadirDepth.store(tvg.nadirDepth);
    return codes;
}

int SurveyDatMode::CalNadirValue(float* toa, unsigned char* quality)
{
    return tvg.CalNadirValue(toa, quality);
}
