// A console-side QTcpSocket drives the simulated head through a session,
// the fault options and the firmware upgrade (against a small TFTP server
// of the test's own on loopback).
#include <QtTest>

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

#include "HeadServer.h"
#include "SimTestUtil.h"
#include "TestSupport.h"

using namespace sim;

namespace {

// The console's end of the link. Bytes are taken in by a readyRead handler, so frames only grow
// while the test runs the event loop, as the QTRY macros and qWait() do.
class Console : public QObject
{
public:
    explicit Console(quint16 port)
    {
        // Connected before connectToHost(), so that no data can arrive without being seen. raw
        // keeps everything received for checks on the order of replies, while stream holds only
        // what is not yet cut into frames.
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            const QByteArray b = socket.readAll();
            ++reads;
            raw += b;
            stream += b;
            // Once set, broken stays set, so a test can check it a single time at the end.
            if (!simtest::takeFrames(&stream, &frames, &version))
                broken = true;
            if (!stream.isEmpty())
                leftovers << stream.size();
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool waitConnected() { return socket.waitForConnected(5000); }
    void send(const QByteArray& b)
    {
        // flush() hands the bytes to the system now; otherwise they would wait for the next turn
        // of the event loop.
        socket.write(b);
        socket.flush();
    }
    // One write carries the sensor command, the parameters and the two short commands. "<<OK"
    // comes last because it is what starts the stream, and the first ping should already use the
    // range and gain sent here.
    void startSession(int range, double tvgDb = 30)
    {
        send(simtest::sensorCommand() + simtest::parameterCommand(range, 0, 50, 20, simtest::flatTvg(tvgDb)) + "<<BR"
            + "<<OK");
    }
    QVector<qint32> numbers() const
    {
        QVector<qint32> n;
        for (const simtest::Frame& f : frames)
            n << f.pingNumber;
        return n;
    }

    QTcpSocket socket;
    QByteArray raw, stream, version;
    QVector<simtest::Frame> frames;
    QVector<int> leftovers; // bytes of an unfinished frame after each read
    int reads = 0;
    bool broken = false;
};

// Serves files the way the console's TFTP server does: every reply from its
// one port, retransmission on a wrong ACK, block numbers wrapping to 1.
class TestTftpServer : public QObject
{
public:
    TestTftpServer()
    {
        // Port 0 lets the system choose a free one, which port() then passes to the head's
        // options. The server is reachable from this machine only.
        socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            // One readyRead can stand for several datagrams, and Qt does not signal again while
            // some are left unread, so the queue is emptied each time.
            while (socket.hasPendingDatagrams())
                handle(socket.receiveDatagram());
        });
    }
    quint16 port() const { return socket.localPort(); }

    QMap<QByteArray, QByteArray> files;
    int dropBlockOnce = -1;        // never send this block the first time
    bool loseFirstLastAck = false; // as if the ACK of the last block got lost: send it again
    int requests = 0;
    int acksOfLast = 0;

private:
    // Builds a TFTP data packet: opcode 3, the block number with its high byte first, then up to
    // 512 bytes. The position in the file comes from sent and not from block, because block wraps.
    // The 65536th packet is numbered 1 again but must start at byte 65535 * 512.
    void sendBlock()
    {
        QByteArray p;
        p.append(char(0)).append(char(3)).append(char(block >> 8)).append(char(block & 0xFF));
        p += data.mid(int((sent - 1) * 512), 512);
        // A packet shorter than 4 + 512 bytes ends the transfer. A file of 1024 bytes therefore
        // needs a third packet with no data, which mid() supplies as an empty array.
        last = p.size() < 516;
        if (block == dropBlockOnce) {
            dropBlockOnce = -1;
            // The unsent packet is kept as pending, so that the client's repeated ACK of the block
            // before it brings it out.
            pending = p;
            return;
        }
        pending = p;
        socket.writeDatagram(p, peer, peerPort);
    }
    void handle(const QNetworkDatagram& d)
    {
        const QByteArray b = d.data();
        // The reply address is taken from each datagram, so the server follows one client at a
        // time.
        peer = d.senderAddress();
        peerPort = quint16(d.senderPort());
        const int op = (quint8(b[0]) << 8) | quint8(b[1]);
        if (op == 1) {
            ++requests;
            // The file name in a read request starts after the opcode and runs to the first zero
            // byte; the transfer mode behind it is not looked at.
            const QByteArray name = b.mid(2, b.indexOf('\0', 2) - 2);
            if (!files.contains(name)) {
                // An error packet, opcode 5 with code 1 for a file not found. Its 19 bytes are
                // filled up with zeros to 104, and the first of these also ends the message text
                // as TFTP requires.
                QByteArray e = QByteArray::fromHex("00050001") + "File not found.";
                e += QByteArray(104 - e.size(), '\0');
                socket.writeDatagram(e, peer, peerPort);
                return;
            }
            data = files.value(name);
            block = 1;
            sent = 1;
            sendBlock();
        } else if (op == 4) {
            const int ack = (quint8(b[2]) << 8) | quint8(b[3]);
            // An ACK for another block means that the client is still waiting for the current one.
            // If block 2 was dropped, the client repeats ACK 1, the server is already at 2, and
            // the pending packet goes out.
            if (ack != block) {
                socket.writeDatagram(pending, peer, peerPort);
                return;
            }
            if (last) {
                ++acksOfLast;
                // Repeating the final packet stands for an ACK that never arrived. The client has
                // to answer it again although its file is already complete, which raises
                // acksOfLast to 2.
                if (loseFirstLastAck && acksOfLast == 1)
                    socket.writeDatagram(pending, peer, peerPort);
                return;
            }
            block = block == 65535 ? 1 : block + 1; // wraps to 1 like the console's server
            ++sent;
            sendBlock();
        }
    }

    QUdpSocket socket;
    QHostAddress peer;
    quint16 peerPort = 0;
    QByteArray data, pending;
    int block = 0;
    qint64 sent = 0; // blocks sent, without wrapping
    bool last = false;
};

SimOptions optionsOnFreePort()
{
    SimOptions o;
    o.port = testsupport::freeTcpPort();
    o.range = 10;
    return o;
}

qint64 headTimeMs(const simtest::Frame& f)
{
    return qint64(f.ppsCount) * 1000 + f.ppsMillisecond;
}

} // namespace

// Head and console live in the same thread and share its event loop. Tests can therefore read the
// head's state directly, but neither side makes progress unless the test waits with the loop
// running.
class TestSimServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { work_ = std::make_unique<testsupport::IsolatedWorkDir>(); }
    void cleanup() { work_.reset(); }
    void sessionStreamsAndStops();
    void silentConsoleGetsVersionReply();
    void malformedCommandDoesNotStopStream();
    void tvgChangeChangesFollowingPings();
    void faults_data();
    void faults();
    void dropAfterClosesMidFrame();
    void newConnectionReplacesOld();
    void rateMaxKeepsBufferBounded();
    void upgradeFetchesImage_data();
    void upgradeFetchesImage();
    void upgradeFailures_data();
    void upgradeFailures();
    void upgradeRefusesOtherNetworks();

private:
    std::unique_ptr<testsupport::IsolatedWorkDir> work_;
};

void TestSimServer::sessionStreamsAndStops()
{
    SimOptions o = optionsOnFreePort();
    o.soundSpeed = 1500.0;
    HeadServer head(o);
    QString error;
    QVERIFY2(head.listen(&error), qPrintable(error));
    Console c(head.serverPort());
    // This works although the head shares the thread: the system completes a TCP connection to a
    // listening port before the program accepts it.
    QVERIFY(c.waitConnected());
    c.startSession(20);
    QTRY_VERIFY_WITH_TIMEOUT(c.frames.size() >= 6, 30000);
    QVERIFY(!c.broken);
    // The version reply leads the session.
    QVERIFY(c.raw.startsWith("<<SS"));
    QCOMPARE(c.version, buildVersionReply(o.versions));
    QCOMPARE(head.acquisition().range, 20);
    for (int i = 0; i < c.frames.size(); ++i) {
        const simtest::Frame& f = c.frames[i];
        QCOMPARE(f.pingNumber, i + 1);
        QCOMPARE(int(f.range), 20);
        QCOMPARE(f.sonarLength, 20 * 13568);
        // Pings 2 r / c + 14 ms apart on the head's clock (40.7 ms at 20 m).
        if (i > 0)
            QVERIFY(qAbs(headTimeMs(f) - headTimeMs(c.frames[i - 1]) - 41) <= 1);
    }
    c.send("<<ER");
    // The stop is awaited in three steps: the head leaves streaming, its output buffer drains, and
    // 200 ms let the last bytes cross the socket. Only then is the frame count expected to stand
    // still.
    QTRY_VERIFY_WITH_TIMEOUT(!head.isStreaming(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(head.pendingOutputBytes(), qint64(0), 30000);
    QTest::qWait(200);
    const int stopped = c.frames.size();
    QTest::qWait(300);
    QCOMPARE(c.frames.size(), stopped);
    QVERIFY(c.stream.isEmpty()); // no frame was cut by the stop
    // Streaming again continues the numbering.
    c.send("<<OK");
    QTRY_VERIFY_WITH_TIMEOUT(c.frames.size() > stopped, 30000);
    // The number follows directly on the last frame received, so stopping did not use up a ping
    // that was never sent.
    QCOMPARE(c.frames[stopped].pingNumber, stopped + 1);
}

void TestSimServer::silentConsoleGetsVersionReply()
{
    SimOptions o = optionsOnFreePort();
    o.versions.fpga = "20191205-3-1-0a0b0c0d";
    HeadServer head(o);
    QString error;
    QVERIFY(head.listen(&error));
    Console c(head.serverPort());
    QVERIFY(c.waitConnected());
    // The console has sent nothing up to here, so the head must offer its version by itself. The
    // reply is exactly 132 bytes with nothing after it.
    QTRY_COMPARE_WITH_TIMEOUT(c.raw.size(), 132, 30000);
    // After the four-byte mark the date is packed with two digits to a byte, 20 19 12 05 in hex,
    // so the hex text reads like the start of the version string.
    QCOMPARE(c.version.mid(4, 4).toHex(), QByteArray("20191205"));
    // Only once per connection.
    c.startSession(5);
    QTRY_VERIFY_WITH_TIMEOUT(c.frames.size() >= 1, 30000);
    QCOMPARE(c.raw.count("<<SS"), 1);
}

void TestSimServer::malformedCommandDoesNotStopStream()
{
    HeadServer head(optionsOnFreePort());
    QString error;
    QVERIFY(head.listen(&error));
    QSignalSpy ignored(&head, &HeadServer::commandIgnored);
    Console c(head.serverPort());
    QVERIFY(c.waitConnected());
    c.startSession(10);
    QTRY_VERIFY_WITH_TIMEOUT(c.frames.size() >= 3, 30000);
    // This command asks for range 200, so the head's settings would show it if it were obeyed. The
    // overwrite replaces four bytes with four, which leaves the command's length unchanged.
    QByteArray badSp = simtest::parameterCommand(200, 0, 0, 0, simtest::flatTvg(0));
    badSp.replace(1264, 4, "XXXX");
    // One write holds garbage with an unknown command, the spoiled parameters, and well-formed
    // parameters with range 0. They add up to at least three reports of an ignored command.
    c.send("garbage<<XY" + badSp + simtest::parameterCommand(0, 0, 0, 0, simtest::flatTvg(0)));
    QTRY_VERIFY_WITH_TIMEOUT(ignored.size() >= 3, 30000);
    const int before = c.frames.size();
    QTRY_VERIFY_WITH_TIMEOUT(c.frames.size() >= before + 5, 30000);
    QCOMPARE(head.acquisition().range, 10); // nothing of the bad commands was taken
    // A valid command right after is obeyed.
    c.send(simtest::parameterCommand(5, 0, 50, 20, simtest::flatTvg(20)));
    QTRY_VERIFY_WITH_TIMEOUT(!c.frames.isEmpty() && c.frames.last().range == 5, 30000);
    QVERIFY(!c.broken);
    // No gap and no repeat over the whole run, so neither the bad commands nor the change of range
    // cost a frame.
    const QVector<qint32> n = c.numbers();
    for (int i = 0; i < n.size(); ++i)
        QCOMPARE(n[i], i + 1);
}

void TestSimServer::tvgChangeChangesFollowingPings()
{
    SimOptions o = optionsOnFreePort();
    // The motion is switched off and the floor fixed at 15 m, inside the 20 m range. The echoes
    // then differ by the gain and not by a changing scene.
    o.rollAmplitudeDeg = o.pitchAmplitudeDeg = o.heaveAmplitudeM = 0;
    o.depthM = 15;
    HeadServer head(o);
    QString error;
    QVERIFY(head.listen(&error));
    Console c(head.serverPort());
    QVERIFY(c.waitConnected());
    c.startSession(20, 10.0);
    QTRY_VERIFY_WITH_TIMEOUT(c.frames.size() >= 2, 30000);
    c.send(simtest::parameterCommand(20, 20, 50, 20, simtest::flatTvg(30.0)));
    QTRY_VERIFY_WITH_TIMEOUT(head.acquisition().tvg[0] == simtest::flatTvg(30.0)[0], 30000);
    // The next frame to arrive has index size() and may already be on its way with the old gain,
    // so the comparison uses the one after it.
    const int changed = c.frames.size() + 1; // frames from here on were built after the change
    QTRY_VERIFY_WITH_TIMEOUT(c.frames.size() >= changed + 2, 30000);
    const double low = simtest::meanPower(c.frames[0].sonar());
    const double high = simtest::meanPower(c.frames[changed].sonar());
    QVERIFY2(low > 0.0 || high > 0.0, "the echo synthesis renders silence");
    // The gain rises by 20 dB, which is 100 times the power. A factor of 30 leaves room for
    // differences between pings.
    QVERIFY2(high > 30 * low, qPrintable(QString("%1 %2").arg(low).arg(high)));
}

void TestSimServer::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("value");
    QTest::addColumn<QVector<int>>("expected");
    // A duplicate repeats the number of the frame before it, while a skip leaves the number out,
    // so a console can tell the two faults apart.
    QTest::newRow("duplicate every 3") << "duplicate" << 3 << QVector<int> { 1, 2, 3, 3, 4, 5, 6, 6, 7 };
    QTest::newRow("skip every 4") << "skip" << 4 << QVector<int> { 1, 2, 3, 5, 6, 7, 9, 10, 11 };
    QTest::newRow("chunks of 1000 bytes") << "chunk" << 1000 << QVector<int> { 1, 2, 3, 4 };
    QTest::newRow("chunks of 7 bytes") << "chunk" << 7 << QVector<int> { 1, 2 };
    QTest::newRow("stall 150 ms") << "stall" << 150 << QVector<int> { 1, 2, 3, 4 };
}

void TestSimServer::faults()
{
    QFETCH(QString, fault);
    QFETCH(int, value);
    QFETCH(QVector<int>, expected);
    SimOptions o = optionsOnFreePort();
    if (fault == "duplicate")
        o.duplicateEvery = value;
    else if (fault == "skip")
        o.skipEvery = value;
    else if (fault == "chunk")
        o.chunkBytes = value;
    else
        o.stallMs = value;
    HeadServer head(o);
    QString error;
    QVERIFY(head.listen(&error));
    Console c(head.serverPort());
    QVERIFY(c.waitConnected());
    // In 7-byte pieces even the sonar data of a 5 m frame would need over 9600 writes. At 1 m it
    // is 13568 bytes, about 1940 writes, which keeps this row short.
    c.startSession(fault == "chunk" && value < 100 ? 1 : 5);
    QTRY_VERIFY_WITH_TIMEOUT(c.frames.size() >= expected.size(), 30000);
    QVERIFY(!c.broken);
    QVector<int> got;
    // More frames may have come in than the row lists, so only the first ones are compared.
    for (int i = 0; i < expected.size(); ++i)
        got << c.frames[i].pingNumber;
    QCOMPARE(got, expected);
    if (fault == "duplicate")
        QCOMPARE(c.frames[2].bytes, c.frames[3].bytes);
    if (fault == "chunk")
        QVERIFY(c.reads > c.frames.size()); // the frames came in pieces
    if (fault == "stall") {
        // The stream paused with exactly the first half of a frame sent.
        bool halfSeen = false;
        // During the pause the console reads all that was sent, so the count of unfinished bytes
        // comes to rest at half a frame. Each frame is tried because the sensor block, and with it
        // the frame size, varies from ping to ping.
        for (const simtest::Frame& f : c.frames)
            halfSeen = halfSeen || c.leftovers.contains(f.bytes.size() / 2);
        QVERIFY(halfSeen);
    }
}

void TestSimServer::dropAfterClosesMidFrame()
{
    SimOptions o = optionsOnFreePort();
    o.dropAfter = 3;
    HeadServer head(o);
    QString error;
    QVERIFY(head.listen(&error));
    Console c(head.serverPort());
    QVERIFY(c.waitConnected());
    c.startSession(5);
    // The head closes the connection itself; the console only waits to see it go.
    QTRY_COMPARE_WITH_TIMEOUT(c.socket.state(), QAbstractSocket::UnconnectedState, 30000);
    QCOMPARE(c.numbers(), (QVector<qint32> { 1, 2, 3 }));
    // Half of frame 4 arrived, without its end.
    QVERIFY(c.stream.startsWith("<<ST"));
    QCOMPARE(le::i32(c.stream, 6), 4);
    // At least the part before the sonar data has arrived. The upper limit is two thirds and not
    // exactly half, because the size of frame 4 is estimated from frame 1.
    QVERIFY(c.stream.size() > 42 && c.stream.size() < c.frames[0].bytes.size() * 2 / 3);
    // The head takes the next console.
    Console d(head.serverPort());
    QVERIFY(d.waitConnected());
    d.startSession(5);
    QTRY_VERIFY_WITH_TIMEOUT(d.frames.size() >= 2, 30000);
    // The half-sent ping 4 has used up its number, so the next console starts with 5.
    QCOMPARE(d.frames[0].pingNumber, 5);
}

// The head serves one console at a time, and the newest wins. The old connection is closed,
// streaming stops until the new console asks for it, and the version reply is sent again to the
// new one.
void TestSimServer::newConnectionReplacesOld()
{
    HeadServer head(optionsOnFreePort());
    QString error;
    QVERIFY(head.listen(&error));
    Console a(head.serverPort());
    QVERIFY(a.waitConnected());
    a.startSession(5);
    QTRY_VERIFY_WITH_TIMEOUT(a.frames.size() >= 2, 30000);
    Console b(head.serverPort());
    QVERIFY(b.waitConnected());
    QTRY_COMPARE_WITH_TIMEOUT(a.socket.state(), QAbstractSocket::UnconnectedState, 30000);
    QVERIFY(!head.isStreaming()); // the new console starts its own session
    b.startSession(5);
    QTRY_VERIFY_WITH_TIMEOUT(b.frames.size() >= 2, 30000);
    QVERIFY(b.raw.startsWith("<<SS"));
    QVERIFY(!b.broken);
}

void TestSimServer::rateMaxKeepsBufferBounded()
{
    SimOptions o = optionsOnFreePort();
    o.rateMax = true;
    HeadServer head(o);
    QString error;
    QVERIFY(head.listen(&error));
    QTcpSocket slow;
    // With a limited read buffer and nobody reading, the socket stops taking data from the system.
    // The connection then fills up and the backlog reaches the head's own output buffer, which is
    // what this test watches.
    slow.setReadBufferSize(64 * 1024);
    slow.connectToHost(QHostAddress::LocalHost, head.serverPort());
    QVERIFY(slow.waitForConnected(5000));
    slow.write(simtest::sensorCommand() + simtest::parameterCommand(100, 0, 50, 20, simtest::flatTvg(20)) + "<<OK");
    QTRY_VERIFY_WITH_TIMEOUT(head.isStreaming(), 30000);
    // The console takes nothing for a while: the head must not pile frames up.
    const qint64 frame = 100 * 13568;
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(25);
        // The head may add a whole frame while its buffer is still under the low water mark, so
        // the limit lies above that mark. The second frame is margin, as the size used here leaves
        // out the sensor block.
        QVERIFY2(head.pendingOutputBytes() <= HeadServer::kLowWaterBytes + 2 * frame,
            qPrintable(QString::number(head.pendingOutputBytes())));
    }
    const qint32 stalledAt = head.lastPingNumber();
    QVERIFY(stalledAt < 40);
    // And it goes on as soon as the console reads.
    slow.setReadBufferSize(0);
    QByteArray all;
    QTRY_VERIFY_WITH_TIMEOUT((all += slow.readAll(), head.lastPingNumber() > stalledAt + 5), 30000);
}

void TestSimServer::upgradeFetchesImage_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("dropBlock");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("loseLastAck");
    QTest::newRow("short image") << 300 << -1 << QByteArray("127.0.0.1") << false;
    // 1024 bytes fill two blocks completely, so the transfer is over only after a third one that
    // is empty.
    QTest::newRow("multiple of 512, ends with an empty block") << 1024 << -1 << QByteArray("127.0.0.1") << false;
    QTest::newRow("a lost block is fetched again") << 2000 << 2 << QByteArray("127.0.0.1") << false;
    QTest::newRow("the last ACK is lost") << 1500 << -1 << QByteArray("127.0.0.1") << true;
    // Without an address in the command the head has to fetch the image from the machine at the
    // other end of its TCP connection.
    QTest::newRow("no address: the console's machine") << 700 << -1 << QByteArray() << false;
    // The image takes 65538 blocks, so after 65535 the numbers 1, 2 and 3 come round again, and
    // the last block holds 100 bytes.
    QTest::newRow("block numbers wrap after 65535") << 65537 * 512 + 100 << -1 << QByteArray("127.0.0.1") << false;
}

void TestSimServer::upgradeFetchesImage()
{
    QFETCH(int, size);
    QFETCH(int, dropBlock);
    QFETCH(QByteArray, address);
    QFETCH(bool, loseLastAck);
    TestTftpServer tftp;
    tftp.loseFirstLastAck = loseLastAck;
    QByteArray image;
    for (int i = 0; i < size; ++i)
        image.append(char((i * 7 + 3) & 0xFF));
    tftp.files.insert("zelph6530_KTMW.hdf", image);
    tftp.dropBlockOnce = dropBlock;

    SimOptions o = optionsOnFreePort();
    o.tftpPort = tftp.port();
    HeadServer head(o);
    // A short retry setting, because the row with a dropped block goes on only when the client
    // repeats its last ACK.
    head.tftpClient()->setRetryPolicy(100, 5);
    QString error;
    QVERIFY(head.listen(&error));
    QSignalSpy done(&head, &HeadServer::upgradeFinished);
    Console c(head.serverPort());
    QVERIFY(c.waitConnected());
    c.send(simtest::upgradeCommand("zelph6530_KTMW.hdf", address));
    // The reply is 12 bytes in all. The wait is a long one because the largest image, over 33 MB,
    // is fetched in blocks of 512 bytes that are acknowledged one by one.
    QTRY_COMPARE_WITH_TIMEOUT(c.raw.size(), 12, 60000);
    // The answer is the first thing the console reads: no version reply before it.
    QVERIFY(c.raw.startsWith("<<UP"));
    // The word after "<<UP" is the result: 1 for a complete image, and 0 in the failure tests
    // below.
    QCOMPARE(le::i32(c.raw, 4), 1);
    QCOMPARE(done.size(), 1);
    // The last block is acknowledged again when the server repeats it.
    QTRY_COMPARE_WITH_TIMEOUT(tftp.acksOfLast, loseLastAck ? 2 : 1, 30000);
    QFile f(head.firmwareImagePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), image);
    QVERIFY(QFileInfo(head.firmwareImagePath()).fileName() == "zelph6530_KTMW.hdf");
}

void TestSimServer::upgradeFailures_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("serverRunning");
    QTest::newRow("file not on the server") << QByteArray("missing.hdf") << true;
    QTest::newRow("no server listening") << QByteArray("zelph6530_KTMW.hdf") << false;
}

void TestSimServer::upgradeFailures()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, serverRunning);
    // Held by pointer so that the row without a server can destroy it once its port number is
    // known. The head then has a port where nobody answers.
    auto tftp = std::make_unique<TestTftpServer>();
    tftp->files.insert("zelph6530_KTMW.hdf", QByteArray(100, 'x'));
    SimOptions o = optionsOnFreePort();
    o.tftpPort = tftp->port();
    if (!serverRunning)
        tftp.reset(); // the port is closed now
    HeadServer head(o);
    head.tftpClient()->setRetryPolicy(50, 3);
    QString error;
    QVERIFY(head.listen(&error));
    Console c(head.serverPort());
    QVERIFY(c.waitConnected());
    c.send(simtest::upgradeCommand(name, "127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(c.raw.size(), 12, 30000);
    QCOMPARE(le::i32(c.raw, 4), 0);
    // A failed fetch must not leave a path behind that looks like a received image.
    QVERIFY(head.firmwareImagePath().isEmpty());
    // The link still works for a session afterwards.
    c.stream.clear();
    c.startSession(5);
    QTRY_VERIFY_WITH_TIMEOUT(c.frames.size() >= 1, 30000);
}

void TestSimServer::upgradeRefusesOtherNetworks()
{
    HeadServer head(optionsOnFreePort());
    QString error;
    QVERIFY(head.listen(&error));
    Console c(head.serverPort());
    QVERIFY(c.waitConnected());
    // The address in the command lies outside this machine. The head answers with result 0 and
    // does not start the client.
    c.send(simtest::upgradeCommand("zelph6530_KTMW.hdf", "198.51.100.2"));
    QTRY_COMPARE_WITH_TIMEOUT(c.raw.size(), 12, 30000);
    QCOMPARE(le::i32(c.raw, 4), 0);
    QVERIFY(!head.tftpClient()->isBusy()); // nothing was sent anywhere

    // The client by itself also turns down an address that is not loopback. start() fails at once
    // with a message, before it has created the target file.
    TftpClient client;
    QVERIFY(!client.start(QHostAddress("10.1.2.3"), 69, "x", work_->file("x"), &error));
    QVERIFY(error.contains("loopback"));
    QVERIFY(!QFile::exists(work_->file("x")));
}

QTEST_GUILESS_MAIN(TestSimServer)
#include "tst_simserver.moc"
