#include "TftpEngine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <csignal>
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

struct TftpEngine::Transfer
{
    Key key = 0;
    QHostAddress peer;
    quint16 peerPort = 0;
    bool write = false;
    QByteArray name; // as requested: a repeated request is recognised by it
    QString path;
    std::unique_ptr<QFile> file;
    QTimer* timer = nullptr; // a child of the engine
    int intervalMs = TftpEngine::kDefaultRetransmitMs;
    qint64 sentAt = 0; // when the last packet went out, on the engine's clock
    int resends = 0;
    QByteArray packet; // the last packet sent: DATA, OACK or ACK
    int packetLength = 0;

    // Read transfers.
    quint16 block = 0; // of the packet in flight; 0 is the OACK's
    bool lastSent = false;
    int blockBytes = TftpEngine::kPlainBlockBytes;
    QByteArray ahead; // the file read in large pieces, copied out block by block
    int aheadPos = 0;
    int aheadLen = 0;

    // Write transfers.
    quint16 expected = 1;
    quint16 lastAcked = 0;
    bool wrapped = false; // after 65535 clients go on with 0 or with 1
    bool done = false;    // the last block is on disk; waiting a while for its repeat
};

TftpEngine::TftpEngine(QObject* parent)
    : QObject(parent)
{
    clock_.start();
    connect(&socket, &QUdpSocket::readyRead, this, &TftpEngine::onReadyRead);
}

TftpEngine::~TftpEngine()
{
    // An upload cut short by the program's end leaves no partial file.
    for (auto& entry : transfers_) {
        Transfer& t = *entry.second;
        if (t.write && !t.done) {
            t.file->close();
            t.file->remove();
        }
    }
}

bool TftpEngine::listen(quint16 port, const QHostAddress& address)
{
#ifdef Q_OS_UNIX
    // Past a file-size limit a write must fail with an error we answer with
    // ERROR 3, not end the server.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    socket.close();
    if (!socket.bind(address, port)) {
        qCWarning(lcTftp).noquote() << "cannot bind UDP" << address.toString() << "port" << port << ":"
                                    << socket.errorString();
        return false;
    }
    qCInfo(lcTftp).noquote() << "serving on" << address.toString() << "port" << socket.localPort();
    return true;
}

void TftpEngine::setRetransmitInterval(int ms)
{
    intervalMs_ = qMax(1, ms);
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

TftpEngine::Key TftpEngine::peerKey() const
{
    return (Key(socket.peerAddress.toIPv4Address()) << 16) | socket.peerPort;
}

TftpEngine::Transfer* TftpEngine::transferOf(Key key) const
{
    const auto it = transfers_.find(key);
    return it == transfers_.end() ? nullptr : it->second.get();
}

void TftpEngine::handlePacket()
{
    const int n = socket.receivedLength;
    const char* buf = socket.receiveBuffer;
    if (n < 2)
        return;
    const quint16 opcode = be16(buf);
    const Key key = peerKey();
    Transfer* t = transferOf(key);
    if (opcode == kRrq || opcode == kWrq) {
        int pos = 2;
        const QByteArray name = takeField(buf, n, &pos);
        takeField(buf, n, &pos); // the mode: every transfer is binary
        if (t && t->write == (opcode == kWrq) && t->name == name && !t->done)
            return; // a repeated request: what it asked for is under way
        if (t && t->done)
            finish(key);
        else if (t)
            fail(key, QStringLiteral("replaced by a new request"));
        if (opcode == kRrq)
            handleReadRequest(name, pos);
        else
            handleWriteRequest(name);
        return;
    }
    // Everything else belongs to a transfer of this very client; strangers
    // get no answer at all.
    if (n < 4 || !t)
        return;
    const quint16 block = be16(buf + 2);
    switch (opcode) {
    case kData:
        if (t->write)
            handleData(*t, block);
        break;
    case kAck:
        if (!t->write)
            handleAck(*t, block);
        break;
    case kError: {
        int pos = 4;
        const QByteArray text = takeField(buf, n, &pos);
        if (t->write && t->done)
            finish(key);
        else
            fail(key, QStringLiteral("ended by the client (%1 %2)").arg(block).arg(QString::fromLatin1(text)));
        break;
    }
    default:
        break;
    }
}

QString TftpEngine::servedRoot() const
{
    const QString folder = serverDirectory.isEmpty() ? QDir::currentPath() : serverDirectory;
    return QFileInfo(folder).canonicalFilePath();
}

namespace {

bool inside(const QString& root, const QString& real)
{
    if (root.isEmpty() || real.isEmpty())
        return false;
    if (real == root)
        return true;
    return real.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

} // namespace

QString TftpEngine::resolveRead(const QString& path) const
{
    // Links are followed only as far as the served folder reaches.
    const QFileInfo info(path);
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || !inside(servedRoot(), real) || !QFileInfo(real).isFile())
        return QString();
    return real;
}

bool TftpEngine::parentInside(const QString& path) const
{
    return inside(servedRoot(), QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath());
}

TftpEngine::Transfer* TftpEngine::newTransfer(bool write)
{
    auto t = std::make_unique<Transfer>();
    t->key = peerKey();
    t->peer = socket.peerAddress;
    t->peerPort = socket.peerPort;
    t->write = write;
    t->timer = new QTimer(this);
    t->timer->setSingleShot(true);
    t->intervalMs = intervalMs_;
    const Key key = t->key;
    connect(t->timer, &QTimer::timeout, this, [this, key] { onTimer(key); });
    Transfer* raw = t.get();
    transfers_[key] = std::move(t);
    return raw;
}

void TftpEngine::handleReadRequest(const QByteArray& name, int optionsStart)
{
    const QString requestName = serverDirectory + QFile::decodeName(name);
    const QString real = isUnsafeName(name) ? QString() : resolveRead(requestName);
    auto file = std::make_unique<QFile>(real);
    if (real.isEmpty() || !file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const QHostAddress to = socket.peerAddress;
        const quint16 port = socket.peerPort;
        showBox(QStringLiteral("文件打开失败，无此文件"), [this, to, port] {
            sendErrorTo(to, port, 1, "File not found.");
            writeLog(to.toString() + QLatin1String(" read file false\n ") + timeText("%d-%d-%d %d:%d:%d"));
        });
        return;
    }
    if (transfers_.size() >= size_t(kMaxTransfers)) {
        sendError(0, "Server busy.");
        return;
    }
    writeLog(peerText() + QLatin1String(" request for reading file: ") + requestName + QLatin1String("\n")
        + timeText("@ %d-%d-%d %d:%d:%d "));

    Transfer& t = *newTransfer(false);
    t.name = name;
    t.path = requestName;
    const qint64 size = file->size(); // once: not per block
    t.file = std::move(file);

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
        } else if (option == "tsize" && size > 0) {
            // Left out for an empty file: some clients take a zero size for
            // a broken answer.
            answer = QByteArray::number(size);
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

    t.blockBytes = anyOption ? blockBytes : kPlainBlockBytes;
    t.intervalMs = anyOption ? intervalMs : intervalMs_;
    t.packet.resize(qMax(4 + t.blockBytes, oack.size()));
    // Whole blocks of about 64 KiB at a time: few reads, no mapping.
    if (t.blockBytes < 32768)
        t.ahead.resize(65536 / t.blockBytes * t.blockBytes);

    if (anyOption) {
        // Block 0 is the OACK's: ACK 0 starts the data, as after any block.
        std::memcpy(t.packet.data(), oack.constData(), size_t(oack.size()));
        t.packetLength = oack.size();
        t.block = 0;
        sendPacket(t);
        armTimer(t);
        return;
    }
    t.block = 1;
    sendNextBlock(t);
}

void TftpEngine::handleWriteRequest(const QByteArray& name)
{
    const QString requestName = serverDirectory + QFile::decodeName(name);
    const bool unsafe = isUnsafeName(name);
    const QFileInfo info(requestName);
    // A link counts as there even when it leads nowhere: writing through it
    // would create a file wherever it points.
    if (!unsafe && (info.exists() || info.isSymLink())) {
        sendError(6, "File already exists.");
        writeLog(
            peerText() + QLatin1String("write file false,file already exist!\n") + timeText("@ %d-%d-%d %d:%d:%d"));
        return;
    }
    if (transfers_.size() >= size_t(kMaxTransfers)) {
        sendError(0, "Server busy.");
        return;
    }
    auto file = std::make_unique<QFile>(requestName);
    if (unsafe || !parentInside(requestName) || !file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const QHostAddress to = socket.peerAddress;
        const quint16 port = socket.peerPort;
        // Without an answer the client would retry until it gives up.
        showBox(QStringLiteral("文件打开失败！无法建立文件"),
            [this, to, port] { sendErrorTo(to, port, 2, "Access violation."); });
        return;
    }
    writeLog(peerText() + QLatin1String(" request for writing file: ") + requestName + QLatin1String("\n")
        + timeText("@ %d-%d-%d %d:%d:%d"));
    Transfer& t = *newTransfer(true);
    t.name = name;
    t.path = requestName;
    t.file = std::move(file);
    t.packet.resize(4);
    putBe16(t.packet.data(), kAck);
    putBe16(t.packet.data() + 2, 0);
    t.packetLength = 4;
    t.expected = 1;
    t.lastAcked = 0;
    sendPacket(t);
    armTimer(t);
}

void TftpEngine::handleData(Transfer& t, quint16 block)
{
    const bool next = block == t.expected || (t.wrapped && block == 1);
    if (t.done || !next) {
        // A repeat of what we have: our ACK got lost. Anything else is ignored.
        if (block == t.lastAcked)
            sendPacket(t);
        return;
    }
    const int n = socket.receivedLength;
    const char* data = socket.receiveBuffer + 4;
    const bool last = n < 4 + kPlainBlockBytes;
    // Acknowledging a block that never reached the disk would report a broken
    // file as delivered: the last one is flushed and checked before its ACK.
    bool written = n == 4 || t.file->write(data, n - 4) == n - 4;
    if (written && last) {
        written = t.file->flush();
        t.file->close();
        written = written && t.file->error() == QFileDevice::NoError;
    }
    if (!written) {
        const QString why = t.file->errorString();
        sendError(3, "Disk full or allocation exceeded.");
        fail(t.key, QStringLiteral("cannot write: ") + why);
        return;
    }
    putBe16(t.packet.data() + 2, block);
    t.lastAcked = block;
    t.wrapped = block == 65535;
    t.expected = quint16(block + 1); // 65535 goes on with 0 (or 1, see above)
    t.resends = 0;
    sendPacket(t);
    if (last) {
        t.done = true;
        writeLog(peerText() + QLatin1String("transmission over\n") + timeText("@ %d-%d-%d %d:%d:%d"));
    }
    armTimer(t);
}

void TftpEngine::handleAck(Transfer& t, quint16 block)
{
    // A duplicate or stray ACK changes nothing: resending on it would double
    // every packet from then on. Only the timer resends.
    if (block != t.block)
        return;
    t.resends = 0;
    if (t.lastSent) {
        writeLog(peerText() + QLatin1String("transmission over\n") + timeText("@ %d-%d-%d %d:%d:%d"));
        finish(t.key);
        return;
    }
    t.block = quint16(t.block + 1); // after 65535 comes 0, as clients expect
    sendNextBlock(t);
}

void TftpEngine::armTimer(Transfer& t)
{
    // The timer is not restarted for every packet: it runs out, then looks
    // how long the latest packet has been waiting.
    t.sentAt = clock_.elapsed();
    if (!t.timer->isActive())
        t.timer->start(t.intervalMs);
}

void TftpEngine::onTimer(Key key)
{
    Transfer* t = transferOf(key);
    if (!t)
        return;
    const qint64 left = t->sentAt + t->intervalMs - clock_.elapsed();
    if (left > 0) {
        t->timer->start(int(left));
        return;
    }
    if (t->write && t->done) {
        finish(key); // nothing repeated the last block: our ACK arrived
        return;
    }
    if (t->resends >= maxResends_) {
        fail(key, QStringLiteral("no answer after %1 resends").arg(t->resends));
        return;
    }
    ++t->resends;
    sendPacket(*t);
    armTimer(*t);
}

bool TftpEngine::sendNextBlock(Transfer& t)
{
    char* const payload = t.packet.data() + 4;
    // Blocks of 32 KiB and more go straight from the file into the packet.
    const bool direct = t.ahead.isEmpty();
    if (direct || t.aheadPos == t.aheadLen) {
        char* const into = direct ? payload : t.ahead.data();
        const int want = direct ? t.blockBytes : t.ahead.size();
        t.aheadPos = 0;
        t.aheadLen = 0;
        while (t.aheadLen < want) {
            const qint64 got = t.file->read(into + t.aheadLen, want - t.aheadLen);
            if (got < 0) {
                qCWarning(lcTftp).noquote() << "cannot read" << t.path << ":" << t.file->errorString();
                sendErrorTo(t.peer, t.peerPort, 0, "Read error.");
                fail(t.key, QStringLiteral("cannot read: ") + t.file->errorString());
                return false;
            }
            if (got == 0)
                break;
            t.aheadLen += int(got);
        }
    }
    const int got = qMin(t.blockBytes, t.aheadLen - t.aheadPos);
    if (!direct)
        std::memcpy(payload, t.ahead.constData() + t.aheadPos, size_t(got));
    t.aheadPos += got;
    t.packetLength = got + 4;
    t.lastSent = got < t.blockBytes;
    putBe16(t.packet.data(), kData);
    putBe16(t.packet.data() + 2, t.block);
    sendPacket(t);
    armTimer(t);
    return true;
}

void TftpEngine::finish(Key key)
{
    const auto it = transfers_.find(key);
    if (it == transfers_.end())
        return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers_.erase(it);
    t->timer->stop();
    // This may run inside the timer's own signal.
    t->timer->deleteLater();
    t->timer = nullptr;
}

void TftpEngine::fail(Key key, const QString& reason)
{
    Transfer* t = transferOf(key);
    if (!t)
        return;
    qCWarning(lcTftp).noquote() << t->peer.toString() << t->path << reason;
    if (t->write && !t->done) {
        t->file->close();
        t->file->remove();
    }
    writeLog(t->peer.toString() + QLatin1String(" transmission failed: ") + t->path + QLatin1String(", ") + reason
        + QLatin1String("\n") + timeText("@ %d-%d-%d %d:%d:%d"));
    finish(key);
}

void TftpEngine::sendPacket(const Transfer& t)
{
    socket.sendTo(t.packet.constData(), t.packetLength, t.peer, t.peerPort);
}

void TftpEngine::sendError(quint16 code, const char* text)
{
    sendErrorTo(socket.peerAddress, socket.peerPort, code, text);
}

void TftpEngine::sendErrorTo(const QHostAddress& to, quint16 port, quint16 code, const char* text)
{
    char p[kErrorPacketBytes] = {};
    putBe16(p, kError);
    putBe16(p + 2, code);
    std::strncpy(p + 4, text, kErrorPacketBytes - 5);
    socket.sendTo(p, kErrorPacketBytes, to, port);
}

void TftpEngine::showBox(const QString& text, std::function<void()> after)
{
    qCInfo(lcTftp).noquote() << text;
    if (!messageBox_) {
        // Nobody to answer a box: its text goes into the log instead.
        writeLog(text);
        after();
        return;
    }
    QPointer<TftpEngine> self(this);
    messageBox_(text, [self, after] {
        if (self)
            after();
    });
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
