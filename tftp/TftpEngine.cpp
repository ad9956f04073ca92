#include "TftpEngine.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QList>
#include <cstring>
#ifdef Q_OS_UNIX
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "Logging.h"

namespace {

constexpr quint16 kRrq = 1, kWrq = 2, kData = 3, kAck = 4, kError = 5, kOack = 6;
constexpr int kErrorPacketBytes = 104;

quint16 be16(const char* p)
{
    return quint16((quint8(p[0]) << 8) | quint8(p[1]));
}

void putBe16(char* p, quint16 v)
{
    p[0] = char(v >> 8);
    p[1] = char(v & 0xFF);
}

// The zero-terminated field at *pos, taken no further than the datagram's end.
QByteArray takeField(const char* buf, int length, int* pos)
{
    const int start = *pos;
    int end = start;
    while (end < length && buf[end] != '\0')
        ++end;
    *pos = end + 1;
    return QByteArray(buf + start, end - start);
}

bool parseOptionNumber(const QByteArray& text, qint64* value)
{
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok && *value >= 0;
}

} // namespace

TftpEngine::TftpEngine(QObject* parent)
    : QObject(parent)
    , dataPacket(4 + kPlainBlockBytes, '\0')
{
    retransmitTimer.setInterval(kDefaultRetransmitMs);
    connect(&retransmitTimer, &QTimer::timeout, this, &TftpEngine::onRetransmit);
    connect(&socket, &QUdpSocket::readyRead, this, &TftpEngine::onReadyRead);
}

TftpEngine::~TftpEngine() = default;

bool TftpEngine::listen(quint16 port, const QHostAddress& address)
{
    socket.close();
    if (!socket.bind(address, port)) {
        qCWarning(lcTftp).noquote() << "cannot bind UDP port" << port << ":" << socket.errorString();
        return false;
    }
    return true;
}

void TftpEngine::setRetransmitInterval(int ms)
{
    intervalMs_ = qMax(1, ms);
    retransmitTimer.setInterval(intervalMs_);
}

QString TftpEngine::directoryPrefix(const QString& folder)
{
    QString p = QDir::toNativeSeparators(folder);
    if (!p.endsWith(QDir::separator()))
        p += QDir::separator();
    return p;
}

bool TftpEngine::isUnsafeName(const QByteArray& name)
{
    if (name.startsWith('/') || name.startsWith('\\') || name.contains(':'))
        return true;
    int start = 0;
    for (int i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (i - start == 2 && name[start] == '.' && name[start + 1] == '.')
                return true;
            start = i + 1;
        }
    }
    return false;
}

QString TftpEngine::firstHostAddress()
{
#ifdef Q_OS_UNIX
    // The toolkit's lookup wants an application object; a library loaded
    // into any process cannot count on one.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return QString();
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list)
        return QString();
    QHostAddress first(list->ai_addr);
    freeaddrinfo(list);
    return first.toString();
#else
    for (const QHostAddress& a : QHostInfo::fromName(QHostInfo::localHostName()).addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a.toString();
    }
    return QString();
#endif
}

QString TftpEngine::timeText(const char* format)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return QString::asprintf(format, d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

void TftpEngine::onReadyRead()
{
    // One datagram per notification: the socket notifies again while more
    // wait, and a transfer in lock-step never has a second one pending, so
    // asking first would cost a system call per packet.
    if (socket.receiveOne())
        handlePacket();
}

void TftpEngine::onRetransmit()
{
    sendDataPacket();
}

void TftpEngine::handlePacket()
{
    const int n = socket.receivedLength;
    const char* buf = socket.receiveBuffer;
    if (n < 2)
        return;
    const quint16 opcode = be16(buf);
    if (opcode == kRrq || opcode == kWrq) {
        int pos = 2;
        const QByteArray name = takeField(buf, n, &pos);
        takeField(buf, n, &pos); // the mode: every transfer is binary
        if (opcode == kRrq)
            handleReadRequest(name, pos);
        else
            handleWriteRequest(name);
        return;
    }
    if (n < 4)
        return;
    const quint16 block = be16(buf + 2);
    switch (opcode) {
    case kData:
        handleData(block);
        break;
    case kAck:
        handleAck(block);
        break;
    case kError:
        handlePeerError();
        break;
    default:
        break;
    }
}

void TftpEngine::handleReadRequest(const QByteArray& name, int optionsStart)
{
    requestName = serverDirectory + QFile::decodeName(name);
    auto file = std::make_unique<QFile>(requestName);
    const bool opened = !isUnsafeName(name) && QFileInfo(requestName).isFile() && file->open(QIODevice::ReadOnly);
    if (!opened) {
        showBox(QStringLiteral("文件打开失败，无此文件"));
        sendError(1, "File not found.");
        writeLog(peerText() + QLatin1String(" read file false\n ") + timeText("%d-%d-%d %d:%d:%d"));
        return;
    }
    writeLog(peerText() + QLatin1String(" request for reading file: ") + serverDirectory + QFile::decodeName(name)
        + QLatin1String("\n") + timeText("@ %d-%d-%d %d:%d:%d "));

    retransmitTimer.stop();
    endRead();
    readFile = std::move(file);
    // Blocks are copied straight from the mapped file: no read per block.
    readMap_ = readFile->size() > 0 ? readFile->map(0, readFile->size()) : nullptr;
    readOffset_ = 0;
    lastBlockSent = false;

    // RFC 2347 options: the ones we take go back in the OACK, the rest are
    // left out, and with none taken the transfer is plain RFC 1350.
    int pos = optionsStart;
    const int n = socket.receivedLength;
    const char* buf = socket.receiveBuffer;
    QByteArray oack(2, '\0');
    putBe16(oack.data(), kOack);
    int blockBytes = kPlainBlockBytes;
    int intervalMs = intervalMs_;
    bool anyOption = false;
    while (pos < n) {
        const QByteArray option = takeField(buf, n, &pos).toLower();
        if (pos > n)
            break;
        const QByteArray value = takeField(buf, n, &pos);
        if (pos > n)
            break;
        qint64 v = 0;
        if (!parseOptionNumber(value, &v))
            continue;
        QByteArray answer;
        if (option == "blksize" && v >= 8) {
            blockBytes = int(qMin<qint64>(v, kMaxBlockBytes));
            answer = QByteArray::number(blockBytes);
        } else if (option == "tsize" && readFile->size() > 0) {
            // Left out for an empty file: some clients take a zero size for
            // a broken answer.
            answer = QByteArray::number(readFile->size());
        } else if (option == "timeout" && v >= 1 && v <= 255) {
            intervalMs = int(v) * 1000;
            answer = value;
        } else {
            continue;
        }
        oack += option;
        oack += '\0';
        oack += answer;
        oack += '\0';
        anyOption = true;
    }

    negotiated_ = anyOption;
    blockBytes_ = anyOption ? blockBytes : kPlainBlockBytes;
    retransmitTimer.setInterval(anyOption ? intervalMs : intervalMs_);
    if (dataPacket.size() < 4 + blockBytes_ || dataPacket.size() < oack.size())
        dataPacket.resize(qMax(4 + blockBytes_, oack.size()));

    if (anyOption) {
        // Block 0 is the OACK's: ACK 0 starts the data, as after any block.
        std::memcpy(dataPacket.data(), oack.constData(), size_t(oack.size()));
        dataPacketLength = oack.size();
        sendBlock = 0;
        socket.sendToPeer(dataPacket.constData(), dataPacketLength);
        retransmitTimer.start();
        return;
    }
    sendBlock = 1;
    sendNextBlock();
}

void TftpEngine::handleWriteRequest(const QByteArray& name)
{
    requestName = serverDirectory + QFile::decodeName(name);
    const bool unsafe = isUnsafeName(name);
    if (!unsafe && QFileInfo::exists(requestName)) {
        sendError(6, "File already exists.");
        writeLog(
            peerText() + QLatin1String("write file false,file already exist!\n") + timeText("@ %d-%d-%d %d:%d:%d"));
        return;
    }
    writeFile.close();
    writeFile.setFileName(requestName);
    if (unsafe || !writeFile.open(QIODevice::WriteOnly)) {
        showBox(QStringLiteral("文件打开失败！无法建立文件"));
        // Without an answer the client would retry until it gives up.
        sendError(2, "Access violation.");
        return;
    }
    writeLog(peerText() + QLatin1String(" request for writing file: ") + serverDirectory + QFile::decodeName(name)
        + QLatin1String("\n") + timeText("@ %d-%d-%d %d:%d:%d"));
    expectedBlock = 0;
    sendAck(0);
    expectedBlock = 1;
}

void TftpEngine::handleData(quint16 block)
{
    if (!writeFile.isOpen())
        return;
    if (block != expectedBlock) {
        sendAck(block);
        return;
    }
    const int n = socket.receivedLength;
    const char* data = socket.receiveBuffer + 4;
    const bool last = n < 4 + kPlainBlockBytes;
    if (n > 4 && writeFile.write(data, n - 4) != n - 4) {
        // Acknowledging a block that never reached the disk would report a
        // broken file as delivered.
        qCWarning(lcTftp).noquote() << "cannot write" << requestName << ":" << writeFile.errorString();
        writeFile.close();
        writeFile.remove();
        sendError(3, "Disk full or allocation exceeded.");
        return;
    }
    if (last) {
        writeFile.close();
        writeLog(peerText() + QLatin1String("transmission over\n") + timeText("@ %d-%d-%d %d:%d:%d"));
    }
    sendAck(expectedBlock);
    expectedBlock = expectedBlock == 65535 ? 1 : quint16(expectedBlock + 1);
}

void TftpEngine::handleAck(quint16 block)
{
    if (!readFile)
        return;
    if (block != sendBlock) {
        retransmitTimer.stop();
        sendDataPacket();
        retransmitTimer.start();
        return;
    }
    retransmitTimer.stop();
    if (lastBlockSent) {
        endRead();
        writeLog(peerText() + QLatin1String("transmission over\n") + timeText("@ %d-%d-%d %d:%d:%d"));
        return;
    }
    if (sendBlock == 65535)
        sendBlock = negotiated_ ? 0 : 1;
    else
        ++sendBlock;
    sendNextBlock();
}

void TftpEngine::handlePeerError()
{
    // A client that refuses our OACK, or gives up, says so with ERROR. Plain
    // transfers keep resending as they always have.
    if (readFile && negotiated_) {
        qCInfo(lcTftp).noquote() << peerText() << "ended the transfer of" << requestName;
        endRead();
    }
}

void TftpEngine::endRead()
{
    retransmitTimer.stop();
    if (readFile && readMap_)
        readFile->unmap(const_cast<uchar*>(readMap_));
    readMap_ = nullptr;
    readFile.reset();
    negotiated_ = false;
}

void TftpEngine::sendNextBlock()
{
    qint64 got = 0;
    if (readMap_) {
        got = qMin<qint64>(blockBytes_, readFile->size() - readOffset_);
        std::memcpy(dataPacket.data() + 4, readMap_ + readOffset_, size_t(got));
        readOffset_ += got;
    } else {
        got = readFile->read(dataPacket.data() + 4, blockBytes_);
    }
    if (got < 0) {
        qCWarning(lcTftp).noquote() << "cannot read" << requestName << ":" << readFile->errorString();
        endRead();
        sendError(0, "Read error.");
        return;
    }
    dataPacketLength = int(got) + 4;
    if (got < blockBytes_)
        lastBlockSent = true;
    putBe16(dataPacket.data(), kData);
    putBe16(dataPacket.data() + 2, sendBlock);
    sendDataPacket();
    retransmitTimer.start();
}

void TftpEngine::sendDataPacket()
{
    socket.sendToPeer(dataPacket.constData(), dataPacketLength);
}

void TftpEngine::sendAck(quint16 block)
{
    char p[4];
    putBe16(p, kAck);
    putBe16(p + 2, block);
    socket.sendToPeer(p, 4);
}

void TftpEngine::sendError(quint16 code, const char* text)
{
    char p[kErrorPacketBytes] = {};
    putBe16(p, kError);
    putBe16(p + 2, code);
    std::strncpy(p + 4, text, kErrorPacketBytes - 5);
    socket.sendToPeer(p, kErrorPacketBytes);
}

void TftpEngine::showBox(const QString& text)
{
    qCInfo(lcTftp).noquote() << text;
    if (messageBox_)
        messageBox_(text);
}

void TftpEngine::writeLog(const QString& record)
{
    Q_EMIT logRecord(record);
    QFile log(QDir::current().absoluteFilePath(QStringLiteral("log.txt")));
    if (log.open(QIODevice::Append | QIODevice::Text)) {
        log.write((record + QLatin1Char('\n')).toLocal8Bit());
        log.close();
    } else {
        qCWarning(lcTftp).noquote() << "cannot append to log.txt:" << log.errorString();
    }
}
