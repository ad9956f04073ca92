/*
 * Serves the simulated head to one console at a time over TCP. Received bytes are cut into
 * commands, and each command changes settings, switches streaming or queues a reply. Replies and
 * ping frames share one output queue, which pump empties; it also makes a new ping when streaming
 * is on, the queue is written and the ping is due. Timers, incoming data and bytesWritten all lead
 * back to pump, so whatever only queues something relies on a later pump to send it. Firmware is
 * fetched in the background and answered through the same queue.
 */
#include "HeadServer.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

#include "SimLog.h"

namespace sim {

HeadServer::HeadServer(const SimOptions& options, QObject* parent)
    : QObject(parent)
    , o_(options)
    , head_(options)
{
    wall_.start();
    // Single shot, because pump sets a fresh delay for each ping.
    pingTimer_.setSingleShot(true);
    pingTimer_.setTimerType(Qt::PreciseTimer);
    stallTimer_.setSingleShot(true);
    incompleteTimer_.setSingleShot(true);
    versionTimer_.setSingleShot(true);
    // A console that stays silent still gets the version reply once the grace time is over; an
    // earlier command brings it forward.
    connect(&versionTimer_, &QTimer::timeout, this, [this] {
        sendVersionOnce();
        pump();
    });
    connect(&server_, &QTcpServer::newConnection, this, &HeadServer::onNewConnection);
    connect(&pingTimer_, &QTimer::timeout, this, &HeadServer::pump);
    connect(&stallTimer_, &QTimer::timeout, this, &HeadServer::pump);
    // Without this, the stale start of a command would be joined to whatever the console sends
    // next.
    connect(&incompleteTimer_, &QTimer::timeout, this, [this] {
        parser_.discardPending();
        reportProblems();
    });
    connect(&tftp_, &TftpClient::finished, this, [this](bool ok, qint64 bytes, const QString& detail) {
        if (ok) {
            // Replaced only after a complete fetch, so a failed one leaves the earlier image path
            // in place.
            firmwarePath_ = pendingImagePath_;
            qCInfo(lcSim).noquote() << "firmware image of" << bytes << "bytes kept at" << firmwarePath_;
        } else {
            qCWarning(lcSim).noquote() << "firmware fetch failed:" << detail;
        }
        // The console may have left or been replaced during the fetch, and a new one must not get
        // an answer it never asked for. The first test matters when both pointers are null.
        if (upgradeClient_ && upgradeClient_ == client_)
            queue(buildUpgradeAnswer(ok));
        else
            qCWarning(lcSim) << "the console that asked for the upgrade has gone; answer dropped";
        upgradeClient_.clear();
        Q_EMIT upgradeFinished(ok);
        pump();
    });
}

HeadServer::~HeadServer()
{
    // The sockets die with server_, after the members they would report to.
    if (client_) {
        // abort() can emit disconnected at once, which would run onClientGone on an object being
        // destroyed.
        client_->disconnect(this);
        client_->abort();
    }
}

bool HeadServer::listen(QString* error)
{
    // Bound to loopback, so only programs on this machine can connect.
    if (!server_.listen(QHostAddress::LocalHost, o_.port)) {
        *error = QString("cannot listen on 127.0.0.1:%1: %2").arg(o_.port).arg(server_.errorString());
        return false;
    }
    return true;
}

qint64 HeadServer::pendingOutputBytes() const
{
    qint64 n = client_ ? client_->bytesToWrite() : 0;
    // A partly written item counts only with the bytes from pos on.
    for (const OutItem& it : out_)
        n += it.bytes.size() - it.pos;
    return n;
}

void HeadServer::onNewConnection()
{
    // One signal may stand for several waiting connections; the last one taken stays.
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        if (client_) {
            qCInfo(lcSim) << "new console connection replaces the old one";
            QTcpSocket* old = client_;
            // Cleared and disconnected before abort(), so that the old socket's end is not handled
            // as the loss of the current console.
            client_ = nullptr;
            old->disconnect(this);
            old->abort();
            old->deleteLater();
            setStreaming(false);
        }
        client_ = s;
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Parser and queue start empty; otherwise half a command or the rest of a frame from the
        // old session would run into the new one.
        parser_ = CommandParser();
        out_.clear();
        versionSent_ = false;
        // Counts per connection for the drop fault, while head_ keeps its ping number and settings
        // across connections.
        framesThisConnection_ = 0;
        pingTimer_.stop();
        stallTimer_.stop();
        incompleteTimer_.stop();
        versionTimer_.start(kVersionGraceMs);
        connect(s, &QTcpSocket::readyRead, this, &HeadServer::onReadyRead);
        connect(s, &QTcpSocket::bytesWritten, this, &HeadServer::pump);
        connect(s, &QTcpSocket::disconnected, this, &HeadServer::onClientGone);
        qCInfo(lcSim).noquote() << "console connected from"
                                << s->peerAddress().toString() + ":" + QString::number(s->peerPort());
        Q_EMIT clientConnected();
    }
}

void HeadServer::onClientGone()
{
    QTcpSocket* s = qobject_cast<QTcpSocket*>(sender());
    // A late signal from a socket already replaced must not tear down the current session.
    if (!s || s != client_)
        return;
    qCInfo(lcSim) << "console disconnected";
    client_ = nullptr;
    // The socket is still emitting its signal here, so it cannot be deleted directly.
    s->deleteLater();
    out_.clear();
    pingTimer_.stop();
    stallTimer_.stop();
    incompleteTimer_.stop();
    versionTimer_.stop();
    setStreaming(false);
    Q_EMIT clientDisconnected();
}

void HeadServer::reportProblems()
{
    for (const QString& p : parser_.takeProblems()) {
        qCWarning(lcSim).noquote() << p;
        Q_EMIT commandIgnored(p);
    }
}

void HeadServer::onReadyRead()
{
    if (!client_)
        return;
    const QVector<HeadCommand> commands = parser_.feed(client_->readAll());
    reportProblems();
    for (const HeadCommand& c : commands) {
        handle(c);
        // If the connection goes while a command is handled, the rest of the batch is dropped.
        if (!client_)
            return;
    }
    // Restarted by each read that leaves a remainder, so it measures silence and not the age of
    // the command.
    if (parser_.pendingBytes() > 0)
        incompleteTimer_.start(kIncompleteCommandMs);
    else
        incompleteTimer_.stop();
    pump();
}

void HeadServer::sendVersionOnce()
{
    versionTimer_.stop();
    // The timer and the first command both come here; the flag lets one reply through per
    // connection.
    if (versionSent_ || !client_)
        return;
    versionSent_ = true;
    queue(buildVersionReply(o_.versions));
}

void HeadServer::handle(const HeadCommand& c)
{
    // The version reply leads a session. An upgrade connection never gets
    // it: the console takes its answer from the first bytes it reads.
    if (c.kind == HeadCommand::Upgrade && !versionSent_) {
        // Marking the reply as sent without queuing it makes sendVersionOnce return early. If the
        // grace time ran out first, the reply has already gone.
        versionSent_ = true;
        versionTimer_.stop();
    }
    sendVersionOnce();
    QString error;
    switch (c.kind) {
    case HeadCommand::SensorConfig: {
        SensorPortConfig p;
        // Decoded into a local, so a bad command leaves the ports as they were.
        if (!decodeSensorConfig(c.bytes, &p, &error)) {
            qCWarning(lcSim).noquote() << error;
            Q_EMIT commandIgnored(error);
            return;
        }
        ports_ = p;
        qCInfo(lcSim) << "\"<<SE\": baud GGA" << baudRateOfCode(p.ggaBaudCode) << "ZDA" << baudRateOfCode(p.zdaBaudCode)
                      << "heading" << baudRateOfCode(p.headingBaudCode) << "motion" << baudRateOfCode(p.poseBaudCode)
                      << "velocity" << baudRateOfCode(p.velBaudCode);
        break;
    }
    case HeadCommand::SonarParameters: {
        AcquisitionSettings a;
        if (!decodeSonarParameters(c.bytes, &a, &error)) {
            qCWarning(lcSim).noquote() << error;
            Q_EMIT commandIgnored(error);
            return;
        }
        // Takes effect with the next ping built; frames already queued keep the old settings.
        head_.setAcquisition(a);
        qCInfo(lcSim) << "\"<<SP\": range" << a.range << "gain" << a.gain << "absorption" << a.absorption << "spreading"
                      << a.spreading << "power" << a.transmitPower << "pulse" << a.pulseLength << "TVG codes"
                      << a.tvg[0] << "..." << a.tvg[599];
        break;
    }
    case HeadCommand::BeginBeamData:
        qCInfo(lcSim) << "\"<<BR\"";
        break;
    case HeadCommand::Confirm:
        qCInfo(lcSim) << "\"<<OK\": streaming";
        setStreaming(true);
        break;
    case HeadCommand::EndBeamData:
        qCInfo(lcSim) << "\"<<ER\": stream stopped after ping" << head_.lastPingNumber();
        // Frames already queued still go out, so the stream ends on a whole frame unless a fault
        // cuts it.
        setStreaming(false);
        break;
    case HeadCommand::Upgrade:
        handleUpgrade(c);
        break;
    }
    Q_EMIT commandHandled(int(c.kind));
}

// A refusal is answered at once with result 0. After a successful start nothing is queued here;
// the answer follows when tftp_ reports finished.
void HeadServer::handleUpgrade(const HeadCommand& c)
{
    UpgradeRequest r;
    QString error;
    if (!decodeUpgrade(c.bytes, &r, &error)) {
        qCWarning(lcSim).noquote() << error;
        queue(buildUpgradeAnswer(false));
        return;
    }
    // No address in the command: fetch from the machine the command came from.
    const QHostAddress addr
        = r.address.isEmpty() ? client_->peerAddress() : QHostAddress(QString::fromLatin1(r.address));
    // Text that is not an address parses to a null address and is refused the same way.
    if (addr.isNull() || !addr.isLoopback()) {
        qCWarning(lcSim).noquote() << "\"<<UP\": refusing to fetch" << QString::fromLatin1(r.fileName) << "from"
                                   << QString::fromLatin1(r.address)
                                   << "- the simulated head talks to loopback addresses only";
        queue(buildUpgradeAnswer(false));
        Q_EMIT upgradeFinished(false);
        return;
    }
    // Must come before pendingImagePath_ and upgradeClient_ are set, since those still belong to
    // the running fetch.
    if (tftp_.isBusy()) {
        qCWarning(lcSim) << "\"<<UP\": a firmware fetch is already running";
        queue(buildUpgradeAnswer(false));
        return;
    }
    // Created on first use and kept for later upgrades. QTemporaryDir removes the folder when the
    // server is destroyed, and the image with it.
    if (!imageDir_) {
        imageDir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/sonarhead-sim-firmware-XXXXXX");
        if (!imageDir_->isValid()) {
            qCWarning(lcSim) << "cannot create a folder for the firmware image";
            imageDir_.reset();
            queue(buildUpgradeAnswer(false));
            return;
        }
    }
    // Only the last path component names the local file: "a/b/head.img" is kept as "head.img",
    // while the TFTP request still carries the full name. A name ending in a slash leaves nothing
    // and gets the default.
    QString base = QFileInfo(QString::fromLatin1(r.fileName)).fileName();
    if (base.isEmpty() || base == "." || base == "..")
        base = "firmware.img";
    pendingImagePath_ = imageDir_->filePath(base);
    if (!tftp_.start(addr, o_.tftpPort, r.fileName, pendingImagePath_, &error)) {
        qCWarning(lcSim).noquote() << "\"<<UP\":" << error;
        queue(buildUpgradeAnswer(false));
        Q_EMIT upgradeFinished(false);
        return;
    }
    upgradeClient_ = client_;
}

void HeadServer::setStreaming(bool on)
{
    // A repeated confirm therefore neither emits the signal again nor shifts the ping schedule.
    if (on == streaming_)
        return;
    streaming_ = on;
    // Due at once, so the next pump with room to write makes the first ping.
    if (on)
        dueUs_ = wallUs();
    else
        pingTimer_.stop();
    Q_EMIT streamingChanged(on);
}

void HeadServer::queue(const QByteArray& bytes, int stallMsAfter, bool closeAfter)
{
    // Stall and close act when the whole item has been written, so a fault in mid-frame needs the
    // frame split into items.
    OutItem it;
    it.bytes = bytes;
    it.stallMsAfter = stallMsAfter;
    it.closeAfter = closeAfter;
    out_.push_back(std::move(it));
}

// Writes queued items; returns false while something has to be waited for
// (the socket, a stall, a closed connection).
bool HeadServer::writeQueued()
{
    while (!out_.empty()) {
        if (!client_ || stallTimer_.isActive())
            return false;
        OutItem& it = out_.front();
        if (o_.chunkBytes > 0) {
            // Each piece is handed to the system on its own (a send per piece);
            // a bounded number per call keeps commands flowing in.
            for (int budget = 4096; it.pos < it.bytes.size(); --budget) {
                // Waiting for the previous piece to leave keeps pieces from merging in the
                // socket's buffer.
                if (client_->bytesToWrite() > 0)
                    return false; // the system's buffer is full: bytesWritten resumes
                // Continues from the event loop after 4096 pieces, so that received commands get
                // their turn.
                if (budget == 0) {
                    QTimer::singleShot(0, this, &HeadServer::pump);
                    return false;
                }
                // The last piece may be shorter: 2500 bytes in chunks of 1000 go as 1000, 1000 and
                // 500.
                const int n = qMin(o_.chunkBytes, it.bytes.size() - it.pos);
                client_->write(it.bytes.constData() + it.pos, n);
                it.pos += n;
                client_->flush();
                // onClientGone may have run inside flush() and cleared out_, which leaves the
                // reference "it" dangling; return before using it.
                if (!client_)
                    return false; // the flush found the connection gone; the queue is cleared
            }
        } else {
            client_->write(it.bytes.constData() + it.pos, it.bytes.size() - it.pos);
            it.pos = it.bytes.size();
        }
        // Taken off the queue before its stall or close is acted on, so it cannot be written
        // twice.
        const OutItem done = std::move(out_.front());
        out_.pop_front();
        if (done.closeAfter) {
            qCInfo(lcSim) << "fault: closing the connection in the middle of ping" << head_.lastPingNumber();
            out_.clear();
            setStreaming(false);
            // disconnectFromHost() lets the buffered half frame go out before closing. It may also
            // end the session immediately, so client_ is not used after it.
            client_->disconnectFromHost();
            return false;
        }
        if (done.stallMsAfter > 0) {
            stallTimer_.start(done.stallMsAfter);
            return false;
        }
    }
    return true;
}

void HeadServer::pump()
{
    // Writing can emit bytesWritten, which is connected to this method; the flag stops a nested
    // call from working on the same queue.
    if (pumping_ || !client_)
        return;
    pumping_ = true;
    // At most one new ping per call: the event loop stays responsive to
    // commands, and at --rate max the next ping waits for bytesWritten.
    if (writeQueued() && streaming_ && client_->bytesToWrite() < kLowWaterBytes) {
        const qint64 now = wallUs();
        if (o_.rateMax || now >= dueUs_) {
            const int range = head_.acquisition().range;
            generatePing();
            // Due at 1000000 with an interval of 114000: made at 1003000, the next is due at
            // 1114000 and the 3 ms are caught up; made at 1200000, it is due at 1200000 and the
            // missed time is dropped.
            const qint64 interval = head_.pingIntervalUs(range);
            // Fallen behind (a slow reader): keep the interval, don't burst.
            dueUs_ = qMax(dueUs_ + interval, now);
            writeQueued();
            // streaming_ is tested again because writeQueued may have closed the connection for
            // the drop fault.
            if (!o_.rateMax && streaming_)
                pingTimer_.start(int(qMax<qint64>(0, (dueUs_ - wallUs()) / 1000)));
            else if (o_.rateMax && streaming_ && client_ && client_->bytesToWrite() < kLowWaterBytes)
                QTimer::singleShot(0, this, &HeadServer::pump);
        } else if (!pingTimer_.isActive()) {
            // Rounded up, so 400 us left become 1 ms and not a zero delay that would fire again
            // too early.
            pingTimer_.start(int((dueUs_ - now + 999) / 1000));
        }
    }
    pumping_ = false;
}

void HeadServer::generatePing()
{
    // The head moves on even if the frame is then withheld: the console sees a gap in the ping
    // numbers, and the sensor sentences in that frame are lost with it.
    SimulatedHead::Ping p = head_.nextPing();
    if (o_.skipEvery > 0 && p.number % o_.skipEvery == 0) {
        qCDebug(lcSim) << "fault: ping" << p.number << "not sent";
        return;
    }
    ++framesThisConnection_;
    // Skipped pings are not counted. With dropAfter 5, five pings go out whole, and the sixth is
    // cut in half before the connection closes.
    if (o_.dropAfter > 0 && framesThisConnection_ > o_.dropAfter) {
        queue(p.frame.left(p.frame.size() / 2), 0, true);
        return;
    }
    const bool stall = o_.stallMs > 0 && p.number % o_.stallEvery == 0;
    const int copies = (o_.duplicateEvery > 0 && p.number % o_.duplicateEvery == 0) ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        // Only the first copy stalls. A frame of 2501 bytes goes as 1250, the pause, then 1251,
        // and a duplicate follows in one piece.
        if (stall && i == 0) {
            const int half = p.frame.size() / 2;
            queue(p.frame.left(half), o_.stallMs);
            queue(p.frame.mid(half));
        } else {
            queue(p.frame);
        }
    }
    qCDebug(lcSim) << "ping" << p.number << "range" << p.range << "bytes" << p.frame.size();
}

} // namespace sim
