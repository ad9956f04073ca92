// The simulated head's TFTP client against the console's engine (options
// negotiated) and against scripted servers that know no options.
#include <QFile>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "TestSupport.h"
#include "TftpClient.h"
#include "TftpEngine.h"
#include "TftpTestClient.h"

using namespace tftptest;

namespace {

// Byte i is i * 29 + i / 1021 cut to a char. The first term alone repeats every 256 bytes; the
// second grows by one every 1021, so neighbouring 8192-byte blocks differ and a swapped or
// repeated one shows.
QByteArray pattern(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(i * 29 + i / 1021);
    return b;
}

// Answers requests by a script: what it sends back to each request.
class ScriptedServer
{
public:
    // Port 0 lets the system pick a free one, which tests read from socket.localPort(). The
    // handler captures this, so the server must stay where it was built, and answer must be set
    // before the first datagram arrives.
    ScriptedServer()
    {
        socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket.receiveDatagram();
                received << d.data();
                const QByteArray reply = answer(d.data());
                // An empty reply means silence; the datagram is in received all the same, so tests
                // can count it.
                if (!reply.isEmpty())
                    socket.writeDatagram(reply, d.senderAddress(), quint16(d.senderPort()));
            }
        });
    }
    QUdpSocket socket;
    QList<QByteArray> received;
    std::function<QByteArray(const QByteArray&)> answer;
};

} // namespace

// Each test points sim::TftpClient at a server on loopback in its own process and judges the file
// it leaves.
class TestSimTftpClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { work_ = std::make_unique<testsupport::IsolatedWorkDir>(); }
    void cleanup() { work_.reset(); }
    void fetchesFromEngine_data();
    void fetchesFromEngine();
    void plainServerAnswersWithData();
    void refusedOptionsAskedAgainPlainly();
    void oversizedBlockOfferRefused();

private:
    // One fetch of "fw.hdf" into got.hdf; false when the client failed.
    bool fetch(sim::TftpClient& client, quint16 port);

    std::unique_ptr<testsupport::IsolatedWorkDir> work_;
};

// The spy is set up before start so that an early finished is not missed. Since wait only counts
// new signals, the list is looked at first; the first argument of finished carries the outcome.
bool TestSimTftpClient::fetch(sim::TftpClient& client, quint16 port)
{
    QSignalSpy done(&client, &sim::TftpClient::finished);
    QString error;
    if (!client.start(QHostAddress::LocalHost, port, "fw.hdf", work_->file("got.hdf"), &error))
        return false;
    if (done.isEmpty() && !done.wait(20000))
        return false;
    return done.at(0).at(0).toBool();
}

// The sizes decide the last block: 300001 is 36 * 8192 + 5089 and ends on a short one, while 4 *
// 8192 and 0 need an empty block to mark the end.
void TestSimTftpClient::fetchesFromEngine_data()
{
    QTest::addColumn<int>("ask");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("blockBytes");
    QTest::newRow("large blocks") << 8192 << 300001 << 8192;
    QTest::newRow("large blocks, exact multiple") << 8192 << 8192 * 4 << 8192;
    QTest::newRow("largest blocks") << 65464 << 200000 << 65464;
    QTest::newRow("plain") << 512 << 5000 << 512;
    QTest::newRow("empty image") << 8192 << 0 << 8192;
}

void TestSimTftpClient::fetchesFromEngine()
{
    QFETCH(int, ask);
    QFETCH(int, size);
    QFETCH(int, blockBytes);
    const QByteArray image = pattern(size);
    QFile f(work_->file("fw.hdf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(image);
    f.close();
    TftpEngine engine;
    QVERIFY(engine.listen(0, QHostAddress(QHostAddress::LocalHost)));

    sim::TftpClient client;
    client.setBlockSize(ask);
    QVERIFY(fetch(client, engine.localPort()));
    QCOMPARE(client.blockSize(), blockBytes);
    QVERIFY(fileBytes(work_->file("got.hdf")) == image);
}

// DATA 1 straight after the request, with no option answer, makes the client fall back to 512-byte
// blocks. The full block means more will follow, and the four bytes of "tail" end the transfer.
void TestSimTftpClient::plainServerAnswersWithData()
{
    ScriptedServer server;
    server.answer = [](const QByteArray& p) {
        if (opcodeOf(p) == 1)
            return data(1, pattern(512));
        if (p == ack(1))
            return data(2, "tail");
        return QByteArray();
    };
    sim::TftpClient client;
    QVERIFY(fetch(client, server.socket.localPort()));
    QCOMPARE(client.blockSize(), 512);
    // The length is given because the bytes hold zeros: 7 + 1 + 4 + 1 = 13.
    const QByteArray asked("blksize\0"
                           "8192\0",
        13);
    QVERIFY(server.received.first().contains(asked));
    QCOMPARE(fileBytes(work_->file("got.hdf")), pattern(512) + "tail");
}

// The option test comes first in the script, as both requests have opcode 1. Five bytes make DATA
// 1 the last block too.
void TestSimTftpClient::refusedOptionsAskedAgainPlainly()
{
    ScriptedServer server;
    server.answer = [](const QByteArray& p) {
        if (opcodeOf(p) == 1 && p.contains("blksize"))
            return be16(5) + be16(8) + "no options" + '\0';
        if (opcodeOf(p) == 1)
            return data(1, "small");
        return QByteArray();
    };
    sim::TftpClient client;
    QVERIFY(fetch(client, server.socket.localPort()));
    QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 3, 3000); // request, plain request, ACK 1
    QCOMPARE(server.received.at(1), request(1, "fw.hdf"));
    QCOMPARE(fileBytes(work_->file("got.hdf")), QByteArray("small"));
}

// The client asks for 8192, so an offer of 9000 must end in ERROR 8 and leave no file.
void TestSimTftpClient::oversizedBlockOfferRefused()
{
    ScriptedServer server;
    server.answer = [](const QByteArray& p) {
        if (opcodeOf(p) == 1)
            return be16(6)
                + QByteArray("blksize\0"
                             "9000\0",
                    13);
        return QByteArray();
    };
    sim::TftpClient client;
    QVERIFY(!fetch(client, server.socket.localPort()));
    QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 2, 3000);
    QCOMPARE(server.received.at(1).left(4), be16(5) + be16(8));
    QVERIFY(!QFile::exists(work_->file("got.hdf")));
}

QTEST_GUILESS_MAIN(TestSimTftpClient)
#include "tst_simtftpclient.moc"
