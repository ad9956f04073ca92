/*
 * Fetches one file at a time from a TFTP server on the loopback interface into a local file.
 * start() sends the read request; after that, arriving datagrams and a retransmission timer drive
 * the transfer from the event loop. Each accepted block is written and then acknowledged, which
 * asks for the next one. The last packet sent is kept so that a timeout or a repeated block can
 * send it again. Success, failure and abort end in finish(), which settles the file and emits the
 * result.
 */
#include "TftpClient.h"

#include <QNetworkDatagram>

#include "SimLog.h"

namespace sim {

namespace {

constexpr int kBlockBytes = 512;
constexpr quint16 kRrq = 1, kData = 3, kAck = 4, kError = 5, kOack = 6;

// The caller must make sure that both bytes exist. The quint8 casts keep a byte of 0x80 or more
// from being sign-extended; 01 02 gives 258.
quint16 be16(const QByteArray& d, int off)
{
    return quint16((quint8(d[off]) << 8) | quint8(d[off + 1]));
}

void putBe16(QByteArray& d, quint16 v)
{
    d.append(char(v >> 8));
    d.append(char(v & 0xFF));
}

// Block 5 gives 00 04 00 05. handleDatagram recognises an ACK in lastPacket_ by this length of
// four and its opcode.
QByteArray ackPacket(quint16 block)
{
    QByteArray p;
    putBe16(p, kAck);
    putBe16(p, block);
    return p;
}

// Error packets go out through writeDatagram and not sendPacket, so they are neither repeated on a
// timeout nor kept as lastPacket_.
QByteArray errorPacket(quint16 code, const QByteArray& text)
{
    QByteArray p;
    putBe16(p, kError);
    putBe16(p, code);
    p += text;
    p += '\0';
    return p;
}

} // namespace

TftpClient::TftpClient(QObject* parent)
    : QObject(parent)
{
    timer_.setSingleShot(true);
    connect(&socket_, &QUdpSocket::readyRead, this, &TftpClient::onReadyRead);
    connect(&timer_, &QTimer::timeout, this, &TftpClient::onTimeout);
    dallyTimer_.setSingleShot(true);
    connect(&dallyTimer_, &QTimer::timeout, this, &TftpClient::stopDallying);
}

// start() calls this too; otherwise a running dally timer could close the socket under the new
// transfer.
void TftpClient::stopDallying()
{
    dallyTimer_.stop();
    dallying_ = false;
    socket_.close();
}

// Removes a half-fetched file without emitting finished; a completed image stays.
TftpClient::~TftpClient()
{
    if (busy_) {
        file_.close();
        file_.remove();
    }
}

void TftpClient::setRetryPolicy(int intervalMs, int maxRetries)
{
    intervalMs_ = qMax(10, intervalMs);
    maxRetries_ = qMax(0, maxRetries);
}

// False means that this call started nothing and finished will not follow from it; true means the
// result comes later through finished. error must not be null.
bool TftpClient::start(
    const QHostAddress& server, quint16 port, const QByteArray& remoteName, const QString& localPath, QString* error)
{
    if (busy_) {
        *error = "a transfer is already running";
        return false;
    }
    // Never let a packet leave the machine, whatever the command said.
    if (server.isNull() || !server.isLoopback()) {
        *error = QString("refusing TFTP server %1: only loopback addresses are served").arg(server.toString());
        return false;
    }
    if (port == 0) {
        *error = "TFTP port 0";
        return false;
    }
    // A zero byte would end the name early and shift the request's remaining fields.
    if (remoteName.isEmpty() || remoteName.size() > 255 || remoteName.contains('\0')) {
        *error = "the file name does not fit a TFTP request";
        return false;
    }
    stopDallying();
    // Opened only after the checks above, since Truncate would empty an existing file even for a
    // refused request.
    file_.setFileName(localPath);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QString("cannot create %1: %2").arg(localPath, file_.errorString());
        return false;
    }
    socket_.close();
    const QHostAddress local = server.protocol() == QAbstractSocket::IPv6Protocol
        ? QHostAddress(QHostAddress::LocalHostIPv6)
        : QHostAddress(QHostAddress::LocalHost);
    if (!socket_.bind(local, 0)) {
        *error = QString("cannot bind a UDP socket: %1").arg(socket_.errorString());
        file_.close();
        file_.remove();
        return false;
    }
    server_ = server;
    requestPort_ = port;
    serverPort_ = 0;
    expected_ = 1;
    afterWrap_ = false;
    bytes_ = 0;
    retries_ = 0;
    busy_ = true;

    remoteName_ = remoteName;
    blockBytes_ = kBlockBytes;
    qCInfo(lcSim) << "TFTP: reading" << remoteName << "from" << server.toString() << port;
    sendRequest(askBlockBytes_ != kBlockBytes);
    return true;
}

// Also the fallback when options are refused. The server's port is forgotten because the answer to
// a new request may come from another one.
void TftpClient::sendRequest(bool withOptions)
{
    QByteArray rrq;
    putBe16(rrq, kRrq);
    rrq += remoteName_;
    rrq += '\0';
    rrq += "octet";
    rrq += '\0';
    if (withOptions) {
        rrq += "blksize";
        rrq += '\0';
        rrq += QByteArray::number(askBlockBytes_);
        rrq += '\0';
        rrq += "tsize";
        rrq += '\0';
        rrq += '0';
        rrq += '\0';
    }
    negotiating_ = withOptions;
    serverPort_ = 0;
    sendPacket(rrq);
}

void TftpClient::abort()
{
    if (busy_)
        finish(false, "aborted");
}

// retries_ is left alone here, so that resending does not extend the limit; a new block or an
// accepted OACK resets it.
void TftpClient::sendPacket(const QByteArray& p)
{
    lastPacket_ = p;
    const quint16 port = serverPort_ ? serverPort_ : requestPort_;
    socket_.writeDatagram(p, server_, port);
    timer_.start(intervalMs_);
}

void TftpClient::onTimeout()
{
    if (!busy_)
        return;
    // With a limit of 3, an unanswered packet goes out four times in all and the fourth timeout
    // fails the transfer.
    if (++retries_ > maxRetries_) {
        finish(false, QString("no answer after %1 retransmissions").arg(maxRetries_));
        return;
    }
    qCDebug(lcSim) << "TFTP: retransmitting, try" << retries_;
    socket_.writeDatagram(lastPacket_, server_, serverPort_ ? serverPort_ : requestPort_);
    timer_.start(intervalMs_);
}

void TftpClient::onReadyRead()
{
    // handleDatagram may close the socket through finish(), so its state is tested on each pass.
    while (socket_.state() == QAbstractSocket::BoundState && socket_.hasPendingDatagrams()) {
        const QNetworkDatagram d = socket_.receiveDatagram();
        const QByteArray b = d.data();
        if (busy_) {
            handleDatagram(b, d.senderAddress(), quint16(d.senderPort()));
        } else if (dallying_ && b.size() >= 4 && be16(b, 0) == kData && be16(b, 2) == lastBlock_
            && d.senderAddress().isEqual(server_, QHostAddress::TolerantConversion)
            && quint16(d.senderPort()) == serverPort_) {
            // The server missed our last ACK.
            socket_.writeDatagram(ackPacket(lastBlock_), server_, serverPort_);
        }
    }
}

void TftpClient::handleDatagram(const QByteArray& d, const QHostAddress& from, quint16 fromPort)
{
    if (!from.isEqual(server_, QHostAddress::TolerantConversion) || d.size() < 4)
        return;
    if (serverPort_ != 0 && fromPort != serverPort_) {
        // Another transfer's packet (RFC 1350 section 4): tell it, keep ours.
        if (from.isLoopback())
            socket_.writeDatagram(errorPacket(5, "Unknown transfer ID"), from, fromPort);
        return;
    }
    const quint16 op = be16(d, 0);
    const quint16 block = be16(d, 2);
    // In an ERROR packet these two bytes hold the error code; 8 refuses the options (RFC 2347).
    if (op == kError && negotiating_ && block == 8) {
        qCInfo(lcSim) << "TFTP: the server refuses options; asking again without them";
        sendRequest(false);
        return;
    }
    if (op == kOack) {
        if (serverPort_ == 0)
            serverPort_ = fromPort;
        if (negotiating_)
            handleOack(d);
        else if (expected_ == 1 && bytes_ == 0 && lastPacket_ == ackPacket(0))
            sendPacket(lastPacket_); // our ACK 0 was lost
        return;
    }
    if (op == kError) {
        QByteArray text = d.mid(4);
        const int z = text.indexOf('\0');
        if (z >= 0)
            text.truncate(z);
        finish(false, QString("server error %1: %2").arg(block).arg(QString::fromLatin1(text)));
        return;
    }
    if (op != kData)
        return;
    if (serverPort_ == 0)
        serverPort_ = fromPort;
    if (negotiating_) {
        // A server without options answers the request with DATA 1.
        negotiating_ = false;
        blockBytes_ = kBlockBytes;
    }

    // Block numbers have 16 bits. After 65535 some servers go on with 0 and others with 1, so
    // either is accepted there and the next number follows from the one received.
    const bool wanted = afterWrap_ ? (block == 0 || block == 1) : block == expected_;
    if (!wanted) {
        // A repeat of the block already taken: its ACK was lost, send it again.
        if (lastPacket_.size() == 4 && be16(lastPacket_, 0) == kAck && be16(lastPacket_, 2) == block)
            sendPacket(lastPacket_);
        return;
    }
    const QByteArray data = d.mid(4);
    if (bytes_ + data.size() > maxBytes_) {
        socket_.writeDatagram(errorPacket(3, "Disk full or allocation exceeded"), server_, serverPort_);
        finish(false, QString("image larger than %1 bytes").arg(maxBytes_));
        return;
    }
    if (!data.isEmpty() && file_.write(data) != data.size()) {
        socket_.writeDatagram(errorPacket(3, "Disk full or allocation exceeded"), server_, serverPort_);
        finish(false, QString("cannot write the image: %1").arg(file_.errorString()));
        return;
    }
    bytes_ += data.size();
    retries_ = 0;
    afterWrap_ = block == 65535;
    expected_ = quint16(block + 1);
    sendPacket(ackPacket(block));
    // A block shorter than the agreed size is the last: 1024 bytes in blocks of 512 arrive as 512,
    // 512 and 0.
    if (data.size() < blockBytes_) {
        lastBlock_ = block;
        finish(true, QString("%1 bytes").arg(bytes_));
    }
}

void TftpClient::handleOack(const QByteArray& d)
{
    negotiating_ = false;
    int blockBytes = kBlockBytes;
    qint64 size = -1;
    // A reply with blksize 1024 and tsize 5000 splits into those four fields and a trailing empty
    // one; the loop takes pairs, so the last is not read.
    const QList<QByteArray> fields = d.mid(2).split('\0');
    for (int i = 0; i + 1 < fields.size(); i += 2) {
        const QByteArray name = fields[i].toLower();
        bool ok = false;
        const qint64 v = fields[i + 1].toLongLong(&ok);
        if (name == "blksize") {
            // The server may lower the size asked for but not raise it, and 8 is the least that
            // RFC 2348 allows.
            if (!ok || v < 8 || v > askBlockBytes_) {
                socket_.writeDatagram(errorPacket(8, "Bad block size"), server_, serverPort_);
                finish(false, QString("server offered block size %1").arg(QString::fromLatin1(fields[i + 1])));
                return;
            }
            blockBytes = int(v);
        } else if (name == "tsize" && ok) {
            size = v;
        }
    }
    if (size > maxBytes_) {
        socket_.writeDatagram(errorPacket(3, "Disk full or allocation exceeded"), server_, serverPort_);
        finish(false, QString("image larger than %1 bytes").arg(maxBytes_));
        return;
    }
    blockBytes_ = blockBytes;
    qCDebug(lcSim) << "TFTP: blocks of" << blockBytes_ << "bytes";
    retries_ = 0;
    sendPacket(ackPacket(0));
}

void TftpClient::finish(bool ok, const QString& detail)
{
    timer_.stop();
    busy_ = false;
    file_.flush();
    // Buffered data may fail only at the flush, so a late write error still turns success into
    // failure and removes the file.
    const bool flushed = file_.error() == QFileDevice::NoError;
    file_.close();
    if (ok && !flushed) {
        ok = false;
    }
    if (!ok)
        file_.remove();
    if (ok) {
        // Stay a while for a repeat of the last block (RFC 1350, section 6).
        dallying_ = true;
        // At least 4 seconds: an interval of 1000 ms gives 4000, one of 2000 gives 6000.
        dallyTimer_.start(qMax(3 * intervalMs_, 4000));
    } else {
        socket_.close();
    }
    qCInfo(lcSim) << "TFTP:" << (ok ? "image complete," : "transfer failed:") << detail;
    // Emitted last, with busy_ already false, so a connected slot can call start() again.
    Q_EMIT finished(ok, bytes_, detail);
}

} // namespace sim
