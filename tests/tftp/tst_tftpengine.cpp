// The TFTP engine on a free loopback port, driven by a scripted client.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "TestSupport.h"
#include "TftpEngine.h"
#include "TftpTestClient.h"

using namespace tftptest;

namespace {

QByteArray pattern(int size, int seed = 0)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed * 7 + i / 251) & 0xFF);
    return b;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const QString kAt = QStringLiteral("@ \\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{1,2}:\\d{1,2}");

} // namespace

class TestTftpEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void readsInBlocksAndLogs();
    void missingFileBoxThenError();
    void writeOfExistingName();
    void writeWithRepeatedBlock();
    void writeThatCannotBeCreated();
    void retransmitsWithoutAck();
    void wrongAckResendsAtOnce();
    void blockNumbersWrapToOne();
    void namesStayInside_data();
    void namesStayInside();
    void serverDirectoryPrefix();
    void optionsNegotiated_data();
    void optionsNegotiated();
    void clientRefusesOack();
    void bindFailureIsReported();

private:
    std::unique_ptr<testsupport::IsolatedWorkDir> work_;
    std::unique_ptr<TftpEngine> engine_;
    QStringList boxes_;
    std::function<void()> duringBox_;
    quint16 port_ = 0;
};

void TestTftpEngine::init()
{
    work_ = std::make_unique<testsupport::IsolatedWorkDir>();
    engine_ = std::make_unique<TftpEngine>();
    boxes_.clear();
    duringBox_ = nullptr;
    engine_->setMessageBox([this](const QString& text) {
        boxes_ << text;
        if (duringBox_)
            duringBox_();
    });
    QVERIFY(engine_->listen(0, QHostAddress::LocalHost));
    port_ = engine_->localPort();
    QVERIFY(port_ != 0);
}

void TestTftpEngine::cleanup()
{
    engine_.reset();
    work_.reset();
}

void TestTftpEngine::readsInBlocksAndLogs()
{
    const QByteArray content = pattern(1024);
    writeFile(work_->file("fw.bin"), content);
    QSignalSpy records(engine_.get(), &TftpEngine::logRecord);
    Client c(port_);
    c.send(request(1, "fw.bin"));
    QByteArray got;
    for (quint16 block = 1; block <= 3; ++block) {
        QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), int(block), 3000);
        const QByteArray p = c.received.last();
        QCOMPARE(opcodeOf(p), quint16(3));
        QCOMPARE(blockOf(p), block);
        QCOMPARE(p.size(), block < 3 ? 516 : 4);
        got += p.mid(4);
        QCOMPARE(records.size(), 1); // "transmission over" waits for ACK 3
        c.send(ack(block));
    }
    QTRY_COMPARE_WITH_TIMEOUT(records.size(), 2, 3000);
    QCOMPARE(got, content);

    const QString first = records.at(0).at(0).toString();
    QVERIFY2(QRegularExpression("^127\\.0\\.0\\.1 request for reading file: fw\\.bin\n" + kAt + " $")
                 .match(first)
                 .hasMatch(),
        qPrintable(first));
    const QString second = records.at(1).at(0).toString();
    QVERIFY2(QRegularExpression("^127\\.0\\.0\\.1transmission over\n" + kAt + "$").match(second).hasMatch(),
        qPrintable(second));
    QCOMPARE(QString::fromLocal8Bit(fileBytes(work_->file("log.txt"))), first + "\n" + second + "\n");
    QTest::qWait(50);
    QCOMPARE(c.received.size(), 3); // nothing more once done
}

void TestTftpEngine::missingFileBoxThenError()
{
    QSignalSpy records(engine_.get(), &TftpEngine::logRecord);
    Client c(port_);
    bool answeredBeforeBoxClosed = false;
    duringBox_ = [&] {
        QTest::qWait(100);
        answeredBeforeBoxClosed = !c.received.isEmpty();
    };
    c.send(request(1, "nothing.hdf"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(boxes_, QStringList { QStringLiteral("文件打开失败，无此文件") });
    QVERIFY(!answeredBeforeBoxClosed);
    const QByteArray e = c.received.first();
    QCOMPARE(e.size(), 104);
    QCOMPARE(e.left(4), be16(5) + be16(1));
    QCOMPARE(e.mid(4), QByteArray("File not found.") + QByteArray(100 - 15, '\0'));
    QCOMPARE(records.size(), 1);
    const QString rec = records.at(0).at(0).toString();
    QVERIFY2(
        QRegularExpression("^127\\.0\\.0\\.1 read file false\n \\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{1,2}:\\d{1,2}$")
            .match(rec)
            .hasMatch(),
        qPrintable(rec));
    QCOMPARE(QString::fromLocal8Bit(fileBytes(work_->file("log.txt"))), rec + "\n");
}

void TestTftpEngine::writeOfExistingName()
{
    writeFile(work_->file("keep.bin"), "original");
    QSignalSpy records(engine_.get(), &TftpEngine::logRecord);
    Client c(port_);
    c.send(request(2, "keep.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    const QByteArray e = c.received.first();
    QCOMPARE(e.size(), 104);
    QCOMPARE(e.left(4), be16(5) + be16(6));
    QVERIFY(e.mid(4).startsWith(QByteArray("File already exists.") + '\0'));
    c.send(data(1, "overwritten"));
    QTest::qWait(50);
    QCOMPARE(fileBytes(work_->file("keep.bin")), QByteArray("original"));
    QCOMPARE(records.size(), 1);
    QVERIFY(QRegularExpression("^127\\.0\\.0\\.1write file false,file already exist!\n" + kAt + "$")
                .match(records.at(0).at(0).toString())
                .hasMatch());
    QVERIFY(boxes_.isEmpty());
}

void TestTftpEngine::writeWithRepeatedBlock()
{
    QSignalSpy records(engine_.get(), &TftpEngine::logRecord);
    Client c(port_);
    c.send(request(2, "up.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(c.received.last(), ack(0));
    const QByteArray one = pattern(512, 1), two = pattern(100, 2);
    c.send(data(1, one));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 2, 3000);
    QCOMPARE(c.received.last(), ack(1));
    c.send(data(1, one)); // our ACK 1 was "lost"
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 3, 3000);
    QCOMPARE(c.received.last(), ack(1));
    c.send(data(2, two));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 4, 3000);
    QCOMPARE(c.received.last(), ack(2));
    QCOMPARE(fileBytes(work_->file("up.bin")), one + two);
    QCOMPARE(records.size(), 2);
    QVERIFY(QRegularExpression("^127\\.0\\.0\\.1 request for writing file: up\\.bin\n" + kAt + "$")
                .match(records.at(0).at(0).toString())
                .hasMatch());
    QVERIFY(QRegularExpression("^127\\.0\\.0\\.1transmission over\n" + kAt + "$")
                .match(records.at(1).at(0).toString())
                .hasMatch());
    QCOMPARE(fileBytes(work_->file("log.txt")).count('\n'), 4);
}

void TestTftpEngine::writeThatCannotBeCreated()
{
    engine_->setServerDirectory(TftpEngine::directoryPrefix(work_->file("no-such-folder")));
    Client c(port_);
    bool answeredBeforeBoxClosed = false;
    duringBox_ = [&] {
        QTest::qWait(100);
        answeredBeforeBoxClosed = !c.received.isEmpty();
    };
    c.send(request(2, "x.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(boxes_, QStringList { QStringLiteral("文件打开失败！无法建立文件") });
    QVERIFY(!answeredBeforeBoxClosed);
    QCOMPARE(c.received.first().size(), 104);
    QCOMPARE(c.received.first().left(4), be16(5) + be16(2));
    QVERIFY(c.received.first().mid(4).startsWith(QByteArray("Access violation.") + '\0'));
}

void TestTftpEngine::retransmitsWithoutAck()
{
    engine_->setRetransmitInterval(100);
    writeFile(work_->file("fw.bin"), pattern(700));
    Client c(port_);
    c.send(request(1, "fw.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(c.received.size() >= 4, 3000);
    for (const QByteArray& p : c.received)
        QCOMPARE(p, c.received.first());
    QCOMPARE(blockOf(c.received.first()), quint16(1));
    // A client ERROR does not stop a plain transfer: it keeps resending.
    c.send(be16(5) + be16(0) + "gone" + '\0');
    const int before = c.received.size();
    QTRY_VERIFY_WITH_TIMEOUT(c.received.size() >= before + 2, 3000);
    // The right ACK moves on and the timer follows the new block.
    c.received.clear();
    c.send(ack(1));
    QTRY_VERIFY_WITH_TIMEOUT(c.received.size() >= 2, 3000);
    QCOMPARE(blockOf(c.received.at(0)), quint16(2));
    QCOMPARE(c.received.at(0).size(), 4 + 188);
    QCOMPARE(c.received.at(1), c.received.at(0));
}

void TestTftpEngine::wrongAckResendsAtOnce()
{
    engine_->setRetransmitInterval(60000);
    writeFile(work_->file("fw.bin"), pattern(2000));
    Client c(port_);
    c.send(request(1, "fw.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    c.send(ack(1));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 2, 3000);
    c.send(ack(1)); // a duplicate of the previous ACK
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 3, 3000);
    QCOMPARE(c.received.at(2), c.received.at(1));
    QCOMPARE(blockOf(c.received.at(2)), quint16(2));
}

void TestTftpEngine::blockNumbersWrapToOne()
{
    // 65535 full blocks, then the counter goes on at 1.
    const int blocks = 65535 + 2;
    const QByteArray content = pattern(blocks * 512 - 300, 3);
    writeFile(work_->file("big.bin"), content);
    Client c(port_);
    QByteArray got;
    got.reserve(content.size());
    quint16 expected = 1;
    int count = 0;
    bool sequenceOk = true;
    bool done = false;
    c.onDatagram = [&](const QByteArray& p) {
        if (opcodeOf(p) != 3 || blockOf(p) != expected) {
            sequenceOk = false;
            return;
        }
        got += p.mid(4);
        ++count;
        c.send(ack(expected));
        if (p.size() < 516)
            done = true;
        expected = expected == 65535 ? 1 : quint16(expected + 1);
    };
    c.send(request(1, "big.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(done || !sequenceOk, 90000);
    c.received.clear();
    QVERIFY(sequenceOk);
    QCOMPARE(count, blocks);
    QCOMPARE(expected, quint16(3));
    QVERIFY(got == content);

    // The write side counts the same way.
    QByteArray acks;
    c.onDatagram = nullptr;
    c.received.clear();
    c.send(request(2, "up.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    quint16 block = 1;
    const QByteArray chunk = pattern(512, 4);
    c.onDatagram = [&](const QByteArray& p) {
        if (p != ack(block)) {
            sequenceOk = false;
            return;
        }
        block = block == 65535 ? 1 : quint16(block + 1);
        ++count;
        c.send(data(block, count == blocks ? QByteArray("end") : chunk));
    };
    count = 1;
    c.send(data(1, chunk));
    QTRY_VERIFY_WITH_TIMEOUT(count > blocks || !sequenceOk, 90000);
    QVERIFY(sequenceOk);
    QCOMPARE(QFileInfo(work_->file("up.bin")).size(), qint64(blocks - 1) * 512 + 3);
}

void TestTftpEngine::namesStayInside_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("served");
    QTest::newRow("plain") << QByteArray("a.bin") << true;
    QTest::newRow("subfolder") << QByteArray("sub/b.bin") << true;
    QTest::newRow("dots in a name") << QByteArray("..a.bin") << true;
    QTest::newRow("parent") << QByteArray("../outside.bin") << false;
    QTest::newRow("parent inside") << QByteArray("sub/../../outside.bin") << false;
    QTest::newRow("parent that comes back") << QByteArray("sub/../a.bin") << false;
    QTest::newRow("backslash parent") << QByteArray("sub\\..\\a.bin") << false;
    QTest::newRow("absolute") << QByteArray("/etc/hostname") << false;
    QTest::newRow("backslash root") << QByteArray("\\a.bin") << false;
    QTest::newRow("drive") << QByteArray("C:a.bin") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestTftpEngine::namesStayInside()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, served);
    QVERIFY(QDir().mkpath(work_->file("srv/sub")));
    writeFile(work_->file("srv/a.bin"), "A");
    writeFile(work_->file("srv/sub/b.bin"), "B");
    writeFile(work_->file("srv/..a.bin"), "C");
    writeFile(work_->file("outside.bin"), "secret");
    engine_->setServerDirectory(TftpEngine::directoryPrefix(work_->file("srv")));

    Client c(port_);
    c.send(request(1, name));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(opcodeOf(c.received.first()), quint16(served ? 3 : 5));
    QCOMPARE(boxes_.size(), served ? 0 : 1);

    // Writing the same name: served names exist already, refused ones may
    // not be created anywhere.
    if (name.isEmpty())
        return;
    c.received.clear();
    c.send(request(2, name));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(c.received.first().left(4), be16(5) + be16(served ? 6 : 2));
    QCOMPARE(fileBytes(work_->file("outside.bin")), QByteArray("secret"));
}

void TestTftpEngine::serverDirectoryPrefix()
{
    QVERIFY(QDir().mkpath(work_->file("fw")));
    writeFile(work_->file("a.bin"), "working directory");
    writeFile(work_->file("fw/a.bin"), "chosen folder");
    QCOMPARE(TftpEngine::directoryPrefix(work_->file("fw")), QDir::toNativeSeparators(work_->file("fw")) + "/");
    QCOMPARE(TftpEngine::directoryPrefix(work_->file("fw") + "/"), QDir::toNativeSeparators(work_->file("fw")) + "/");

    for (bool chosen : { false, true }) {
        if (chosen)
            engine_->setServerDirectory(TftpEngine::directoryPrefix(work_->file("fw")));
        Client c(port_);
        c.send(request(1, "a.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
        QCOMPARE(c.received.first().mid(4), QByteArray(chosen ? "chosen folder" : "working directory"));
        c.send(ack(1));
        QTest::qWait(20);
    }
}

void TestTftpEngine::optionsNegotiated_data()
{
    QTest::addColumn<QList<QByteArray>>("options");
    QTest::addColumn<QByteArray>("oack"); // empty: answered plainly with DATA 1
    QTest::addColumn<int>("blockBytes");
    QTest::addColumn<int>("size");
    using L = QList<QByteArray>;
    auto o = [](const char* bytes, int n) { return QByteArray(bytes, n); };
    QTest::newRow("blksize") << L { "blksize", "1024" }
                             << o("blksize\0"
                                  "1024\0",
                                    13)
                             << 1024 << 3000;
    QTest::newRow("blksize upper case") << L { "BLKSIZE", "1428" }
                                        << o("blksize\0"
                                             "1428\0",
                                               13)
                                        << 1428 << 3000;
    QTest::newRow("blksize too large") << L { "blksize", "70000" }
                                       << o("blksize\0"
                                            "65464\0",
                                              14)
                                       << 65464 << 3000;
    QTest::newRow("tsize") << L { "tsize", "0" }
                           << o("tsize\0"
                                "3000\0",
                                  11)
                           << 512 << 3000;
    QTest::newRow("timeout") << L { "timeout", "2" }
                             << o("timeout\0"
                                  "2\0",
                                    10)
                             << 512 << 3000;
    QTest::newRow("all three") << L { "tsize", "0", "blksize", "8", "timeout", "5" }
                               << o("tsize\0"
                                    "3000\0blksize\0"
                                    "8\0timeout\0"
                                    "5\0",
                                      31)
                               << 8 << 3000;
    QTest::newRow("tsize of an empty file left out") << L { "tsize", "0", "blksize", "600" }
                                                     << o("blksize\0"
                                                          "600\0",
                                                            12)
                                                     << 600 << 0;
    QTest::newRow("blksize too small refused") << L { "blksize", "4" } << QByteArray() << 512 << 3000;
    QTest::newRow("timeout out of range refused") << L { "timeout", "0" } << QByteArray() << 512 << 3000;
    QTest::newRow("unknown option refused") << L { "windowsize", "4" } << QByteArray() << 512 << 3000;
    QTest::newRow("value not a number refused") << L { "blksize", "big" } << QByteArray() << 512 << 3000;
    QTest::newRow("one taken, one refused") << L { "multicast", "", "blksize", "2048" }
                                            << o("blksize\0"
                                                 "2048\0",
                                                   13)
                                            << 2048 << 3000;
}

void TestTftpEngine::optionsNegotiated()
{
    QFETCH(QList<QByteArray>, options);
    QFETCH(QByteArray, oack);
    QFETCH(int, blockBytes);
    QFETCH(int, size);
    const QByteArray content = pattern(size, 5);
    writeFile(work_->file("fw.bin"), content);
    Client c(port_);
    c.send(request(1, "fw.bin", options));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    quint16 block = 1;
    if (!oack.isEmpty()) {
        QCOMPARE(c.received.first(), be16(6) + oack);
        c.send(ack(0));
        QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 2, 3000);
        c.received.removeFirst();
    }
    QByteArray got;
    for (;;) {
        QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
        const QByteArray p = c.received.takeFirst();
        QCOMPARE(opcodeOf(p), quint16(3));
        QCOMPARE(blockOf(p), block);
        QVERIFY(p.size() - 4 <= blockBytes);
        got += p.mid(4);
        c.send(ack(block));
        if (p.size() - 4 < blockBytes)
            break;
        QCOMPARE(p.size() - 4, blockBytes);
        ++block;
    }
    QCOMPARE(got, content);
    QCOMPARE(int(block), content.size() / blockBytes + 1);
}

void TestTftpEngine::clientRefusesOack()
{
    engine_->setRetransmitInterval(100);
    writeFile(work_->file("fw.bin"), pattern(3000));
    QSignalSpy records(engine_.get(), &TftpEngine::logRecord);
    Client c(port_);
    c.send(request(1, "fw.bin", { "blksize", "1024", "timeout", "1" }));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(opcodeOf(c.received.first()), quint16(6));
    c.send(be16(5) + be16(8) + "no options" + '\0');
    QTest::qWait(1500); // longer than the negotiated timeout
    QCOMPARE(c.received.size(), 1);
    QCOMPARE(records.size(), 1);
    // The plain retry the client makes next is served.
    c.received.clear();
    c.send(request(1, "fw.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(opcodeOf(c.received.first()), quint16(3));
    QCOMPARE(c.received.first().size(), 516);
}

void TestTftpEngine::bindFailureIsReported()
{
    TftpEngine second;
    QVERIFY(!second.listen(port_, QHostAddress::LocalHost));
    QVERIFY(!second.errorString().isEmpty());
}

QTEST_GUILESS_MAIN(TestTftpEngine)
#include "tst_tftpengine.moc"
