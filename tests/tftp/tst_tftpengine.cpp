// The TFTP engine on a free loopback port, driven by a scripted client.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

#include "TestSupport.h"
#include "TftpEngine.h"
#include "TftpTestClient.h"

using namespace tftptest;

namespace {

// The seed shifts every byte by 7, so files made with different small seeds differ throughout. i /
// 251 keeps 512-byte blocks from being alike: with seed 0, byte 0 is 0 but byte 512 is 15872 + 2,
// which is 2 after the mask.
QByteArray pattern(int size, int seed = 0)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed * 7 + i / 251) & 0xFF);
    return b;
}

// The file is closed, and so flushed, when f goes out of scope; the engine can read it as soon as
// this returns. A failed QVERIFY leaves only this helper, and the calling test runs on with the
// failure recorded.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The time stamp in log records. Month, day, hour, minute and second may have one digit or two, so
// the tests don't depend on when they run.
const QString kAt = QStringLiteral("@ \\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{1,2}:\\d{1,2}");

} // namespace

// Each test, and each data row, gets a new working directory and a new engine listening on
// loopback. A Client sends hand-made datagrams to port_ and collects the answers in received; the
// QTRY waits run the event loop until the expected number is there. Tests that must not see a
// timed resend set the interval to 60000 ms, those about resending set it short.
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
    void boxTextLoggedWithoutBoxes();
    void writeThatCannotBeCreated();
    void resendsAreBounded_data();
    void resendsAreBounded();
    void clientErrorEndsTransfer_data();
    void clientErrorEndsTransfer();
    void duplicateAckIgnored();
    void retransmitsWithoutAck();
    void blockNumbersWrap_data();
    void blockNumbersWrap();
    void concurrentClients();
    void strangersAreIgnored();
    void symlinksStayInside_data();
    void symlinksStayInside();
    void namesStayInside_data();
    void namesStayInside();
    void serverDirectoryPrefix();
    void optionsNegotiated_data();
    void optionsNegotiated();
    void clientRefusesOack();
    void bindFailureIsReported();

private:
    // Reads name to its end, acknowledging each block; the bytes got.
    QByteArray readAll(Client& c, const QByteArray& name);
    void closeBoxes();

    std::unique_ptr<testsupport::IsolatedWorkDir> work_;
    std::unique_ptr<TftpEngine> engine_;
    // Texts of the boxes the engine asked for, in order, whether held open or closed at once.
    QStringList boxes_;
    bool holdBoxes_ = false; // nobody clicks: the boxes stay open
    // The callbacks of boxes held open. Calling one stands for the user's click, which closeBoxes
    // does for all of them.
    QList<std::function<void()>> openBoxes_;
    quint16 port_ = 0;
};

// The directory comes before the engine, whose log.txt and served files live in it. The box state
// is cleared by hand because the test object itself lives on from one test to the next.
void TestTftpEngine::init()
{
    work_ = std::make_unique<testsupport::IsolatedWorkDir>();
    engine_ = std::make_unique<TftpEngine>();
    boxes_.clear();
    holdBoxes_ = false;
    openBoxes_.clear();
    // Stands in for the real message box. The engine passes the text and a callback for when the
    // box is closed, and its ERROR goes out only after that call. Without holdBoxes_ the call is
    // made right here, before the box function has returned to the engine.
    engine_->setMessageBox([this](const QString& text, std::function<void()> closed) {
        boxes_ << text;
        if (holdBoxes_)
            openBoxes_ << closed;
        else
            closed();
    });
    // Port 0 asks for a free port, so the real number has to be read back for the clients.
    QVERIFY(engine_->listen(0, QHostAddress::LocalHost));
    port_ = engine_->localPort();
    QVERIFY(port_ != 0);
}

// The engine goes first, while the directory it works in is still there.
void TestTftpEngine::cleanup()
{
    engine_.reset();
    work_.reset();
}

// Only the expected block is taken and acknowledged; anything else is dropped without an answer. A
// datagram under 516 bytes, 4 of header and 512 of data, is the last: 700 bytes come as 516 and
// then 192. On a timeout the bytes got so far are returned, so the caller's comparison fails as
// well.
QByteArray TestTftpEngine::readAll(Client& c, const QByteArray& name)
{
    QByteArray got;
    bool done = false;
    quint16 expected = 1;
    c.onDatagram = [&](const QByteArray& p) {
        if (opcodeOf(p) != 3 || blockOf(p) != expected)
            return;
        got += p.mid(4);
        c.send(ack(expected));
        done = p.size() < 516;
        ++expected;
    };
    c.send(request(1, name));
    // The macro leaves with a bare return when it fails, which a function returning QByteArray
    // can't contain; the lambda gives it a void function to leave. The lines below run either way.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 10000); }();
    // The handler refers to locals of this function and must not outlive it.
    c.onDatagram = nullptr;
    return got;
}

// The list is copied and emptied before the calls, because a callback may lead to another box,
// which would append to openBoxes_ in the middle of the loop.
void TestTftpEngine::closeBoxes()
{
    const auto boxes = openBoxes_;
    openBoxes_.clear();
    for (const auto& closed : boxes)
        closed();
}

// 1024 bytes are exactly two full blocks, so a third DATA with no bytes, 4 in all, has to mark the
// end.
void TestTftpEngine::readsInBlocksAndLogs()
{
    const QByteArray content = pattern(1024);
    writeFile(work_->file("fw.bin"), content);
    QSignalSpy records(engine_.get(), &TftpEngine::logRecord);
    Client c(port_);
    c.send(request(1, "fw.bin"));
    QByteArray got;
    for (quint16 block = 1; block <= 3; ++block) {
        // The count must equal the block number: one DATA for each ACK, and none sent ahead.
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
    // The wording is matched to the character, including the space after the time here and the
    // missing space before "transmission over" below.
    QVERIFY2(QRegularExpression("^127\\.0\\.0\\.1 request for reading file: fw\\.bin\n" + kAt + " $")
                 .match(first)
                 .hasMatch(),
        qPrintable(first));
    const QString second = records.at(1).at(0).toString();
    QVERIFY2(QRegularExpression("^127\\.0\\.0\\.1transmission over\n" + kAt + "$").match(second).hasMatch(),
        qPrintable(second));
    // The log file holds the same texts as the signal, each closed by a newline.
    QCOMPARE(QString::fromLocal8Bit(fileBytes(work_->file("log.txt"))), first + "\n" + second + "\n");
    QTest::qWait(50);
    QCOMPARE(c.received.size(), 3); // nothing more once done
}

// The client's ERROR is held back until the box is closed, and this must not hold up other
// transfers.
void TestTftpEngine::missingFileBoxThenError()
{
    writeFile(work_->file("other.bin"), pattern(700));
    QSignalSpy records(engine_.get(), &TftpEngine::logRecord);
    holdBoxes_ = true;
    Client c(port_);
    c.send(request(1, "nothing.hdf"));
    QTRY_COMPARE_WITH_TIMEOUT(boxes_.size(), 1, 3000);
    QCOMPARE(boxes_, QStringList { QStringLiteral("文件打开失败，无此文件") });
    // While the box waits for its click, everybody else is served.
    Client other(port_);
    QCOMPARE(readAll(other, "other.bin"), pattern(700));
    // Both records come from the other client's read, its request and its end. The failed request
    // has logged nothing yet; its record is the third and appears after the box is closed.
    QTRY_COMPARE_WITH_TIMEOUT(records.size(), 2, 3000);
    QVERIFY(c.received.isEmpty()); // the ERROR waits for the box
    closeBoxes();
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    const QByteArray e = c.received.first();
    // The ERROR has a fixed size: 2 bytes of opcode, 2 of code and a text field of 100. "File not
    // found." fills 15 of these and zeros the other 85.
    QCOMPARE(e.size(), 104);
    QCOMPARE(e.left(4), be16(5) + be16(1));
    QCOMPARE(e.mid(4), QByteArray("File not found.") + QByteArray(100 - 15, '\0'));
    QCOMPARE(records.size(), 3);
    const QString rec = records.at(2).at(0).toString();
    QVERIFY2(
        QRegularExpression("^127\\.0\\.0\\.1 read file false\n \\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{1,2}:\\d{1,2}$")
            .match(rec)
            .hasMatch(),
        qPrintable(rec));
    QVERIFY(QString::fromLocal8Bit(fileBytes(work_->file("log.txt"))).endsWith(rec + "\n"));
}

// With no box function set, the text the box would have shown becomes a log record of its own,
// ahead of the usual one, and the ERROR goes out with no click to wait for.
void TestTftpEngine::boxTextLoggedWithoutBoxes()
{
    engine_->setMessageBox(nullptr);
    QSignalSpy records(engine_.get(), &TftpEngine::logRecord);
    Client c(port_);
    c.send(request(1, "nothing.hdf"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(c.received.first().left(4), be16(5) + be16(1));
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).at(0).toString(), QStringLiteral("文件打开失败，无此文件"));
    QVERIFY(records.at(1).at(0).toString().startsWith("127.0.0.1 read file false\n "));
    QVERIFY(QString::fromLocal8Bit(fileBytes(work_->file("log.txt")))
                .startsWith(QStringLiteral("文件打开失败，无此文件\n")));
}

// An upload never replaces a file: the request gets ERROR 6, with no box and a single log record.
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
    // A client that sends its data in spite of the ERROR must not reach the file. The wait gives
    // the engine time to handle the datagram before the file is compared.
    c.send(data(1, "overwritten"));
    QTest::qWait(50);
    QCOMPARE(fileBytes(work_->file("keep.bin")), QByteArray("original"));
    QCOMPARE(records.size(), 1);
    QVERIFY(QRegularExpression("^127\\.0\\.0\\.1write file false,file already exist!\n" + kAt + "$")
                .match(records.at(0).at(0).toString())
                .hasMatch());
    QVERIFY(boxes_.isEmpty());
}

// A DATA that comes twice is acknowledged twice but stored once; storing it again would make the
// file one + one + two. The 100 bytes of block 2 are less than 512 and end the upload.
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
    // There is no wait here: by the time the last ACK arrives, the file must be complete on disk.
    QCOMPARE(fileBytes(work_->file("up.bin")), one + two);
    QCOMPARE(records.size(), 2);
    QVERIFY(QRegularExpression("^127\\.0\\.0\\.1 request for writing file: up\\.bin\n" + kAt + "$")
                .match(records.at(0).at(0).toString())
                .hasMatch());
    QVERIFY(QRegularExpression("^127\\.0\\.0\\.1transmission over\n" + kAt + "$")
                .match(records.at(1).at(0).toString())
                .hasMatch());
    // Two records, each with a newline before its time stamp and one after it in the file: 2 * 2 =
    // 4.
    QCOMPARE(fileBytes(work_->file("log.txt")).count('\n'), 4);
}

// The server directory doesn't exist, so the file can't be created. As with a missing file on
// reading, a box comes first and the ERROR, here with code 2, waits for it.
void TestTftpEngine::writeThatCannotBeCreated()
{
    engine_->setServerDirectory(TftpEngine::directoryPrefix(work_->file("no-such-folder")));
    holdBoxes_ = true;
    Client c(port_);
    c.send(request(2, "x.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(boxes_.size(), 1, 3000);
    QCOMPARE(boxes_, QStringList { QStringLiteral("文件打开失败！无法建立文件") });
    QVERIFY(c.received.isEmpty());
    closeBoxes();
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(c.received.first().size(), 104);
    QCOMPARE(c.received.first().left(4), be16(5) + be16(2));
    QVERIFY(c.received.first().mid(4).startsWith(QByteArray("Access violation.") + '\0'));
}

void TestTftpEngine::resendsAreBounded_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("read") << false;
    QTest::newRow("write") << true;
}

// A client that vanishes: the last packet goes out a few more times, then
// the transfer is given up and an upload's partial file removed.
void TestTftpEngine::resendsAreBounded()
{
    QFETCH(bool, upload);
    // Short, so that all the resends fit easily into the wait below.
    engine_->setRetransmitInterval(50);
    engine_->setMaxResends(5);
    writeFile(work_->file("fw.bin"), pattern(700));
    QSignalSpy records(engine_.get(), &TftpEngine::logRecord);
    Client c(port_);
    if (upload) {
        // The upload gets as far as one stored block, which leaves a partial file on disk for the
        // engine to remove.
        c.send(request(2, "up.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
        c.send(data(1, pattern(512, 1)));
        QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 2, 3000);
        QVERIFY(QFileInfo::exists(work_->file("up.bin")));
    } else {
        c.send(request(1, "fw.bin"));
    }
    // The first record is the request, the second the failure.
    QTRY_VERIFY_WITH_TIMEOUT(records.size() == 2, 10000);
    QVERIFY2(records.at(1).at(0).toString().startsWith("127.0.0.1 transmission failed: "),
        qPrintable(records.at(1).at(0).toString()));
    QCOMPARE(engine_->transferCount(), 0);
    // The packet left without an answer: the ACK of the block just stored, or DATA 1 of the read.
    // ACK 0 of the upload differs from it and is not counted.
    const QByteArray last = upload ? ack(1) : c.received.first();
    int copies = 0;
    for (const QByteArray& p : c.received)
        copies += p == last ? 1 : 0;
    // The first sending plus the five resends allowed by setMaxResends.
    QCOMPARE(copies, 1 + 5);
    if (upload) {
        QVERIFY(!QFileInfo::exists(work_->file("up.bin")));
        // The client's retry is welcome, not "already exists".
        Client again(port_);
        again.send(request(2, "up.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(again.received.size(), 1, 3000);
        QCOMPARE(again.received.first(), ack(0));
    }
}

// An ERROR from the client is tried in three states: waiting for the ACK of DATA 1, waiting for
// the ACK of an OACK, and in the middle of an upload.
void TestTftpEngine::clientErrorEndsTransfer_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QList<QByteArray>>("options");
    QTest::newRow("plain read") << false << QList<QByteArray>();
    QTest::newRow("read with options") << false << QList<QByteArray> { "blksize", "1024" };
    QTest::newRow("write") << true << QList<QByteArray>();
}

void TestTftpEngine::clientErrorEndsTransfer()
{
    QFETCH(bool, upload);
    QFETCH(QList<QByteArray>, options);
    // No resend falls due during the test, so the transfer can't end by running out of them; only
    // the client's ERROR is left to bring the count to 0.
    engine_->setRetransmitInterval(60000);
    writeFile(work_->file("fw.bin"), pattern(3000));
    Client c(port_);
    c.send(request(upload ? 2 : 1, upload ? "up.bin" : "fw.bin", options));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    if (upload) {
        c.send(data(1, pattern(512, 1)));
        QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 2, 3000);
    }
    QCOMPARE(engine_->transferCount(), 1);
    c.send(be16(5) + be16(0) + "gone" + '\0');
    QTRY_COMPARE_WITH_TIMEOUT(engine_->transferCount(), 0, 3000);
    // The partial upload is removed. In the read rows up.bin never existed, so the check holds
    // there too.
    QCOMPARE(QFileInfo::exists(work_->file("up.bin")), false);
    // Removal is for uploads only; the file being read must stay.
    QVERIFY(QFileInfo::exists(work_->file("fw.bin")));
}

// Resending on a duplicate ACK would double every packet from then on.
void TestTftpEngine::duplicateAckIgnored()
{
    // With the timer out of the way, each datagram received is the answer to an ACK.
    engine_->setRetransmitInterval(60000);
    writeFile(work_->file("fw.bin"), pattern(2000));
    Client c(port_);
    c.send(request(1, "fw.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    c.send(ack(1));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 2, 3000);
    c.send(ack(1)); // a duplicate of the previous ACK
    c.send(ack(2));
    // DATA 2 sent again for the duplicate would be third in the list, where block 3 has to be.
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 3, 3000);
    QCOMPARE(blockOf(c.received.at(1)), quint16(2));
    QCOMPARE(blockOf(c.received.at(2)), quint16(3));
}

// The timer resends the block in flight, and follows the transfer.
void TestTftpEngine::retransmitsWithoutAck()
{
    engine_->setRetransmitInterval(100);
    // High enough that the transfer isn't given up while the test is still counting copies.
    engine_->setMaxResends(1000);
    writeFile(work_->file("fw.bin"), pattern(700));
    Client c(port_);
    c.send(request(1, "fw.bin"));
    // The first sending and at least three resends, all byte for byte the same.
    QTRY_VERIFY_WITH_TIMEOUT(c.received.size() >= 4, 3000);
    for (const QByteArray& p : c.received)
        QCOMPARE(p, c.received.first());
    QCOMPARE(blockOf(c.received.first()), quint16(1));
    // Emptied so that what follows the ACK can be counted from zero.
    c.received.clear();
    c.send(ack(1));
    QTRY_VERIFY_WITH_TIMEOUT(c.received.size() >= 2, 3000);
    QCOMPARE(blockOf(c.received.at(0)), quint16(2));
    // Block 2 holds the rest of the file, 700 - 512 = 188 bytes. Its copy shows that the timer now
    // resends this block and no longer block 1.
    QCOMPARE(c.received.at(0).size(), 4 + 188);
    QCOMPARE(c.received.at(1), c.received.at(0));
}

// The value only matters for the upload; the download before it is the same in both rows.
void TestTftpEngine::blockNumbersWrap_data()
{
    QTest::addColumn<quint16>("clientWrapsTo");
    QTest::newRow("client goes on with 0") << quint16(0);
    QTest::newRow("client goes on with 1") << quint16(1);
}

// Past 65535 blocks: downloads go on with block 0, as clients expect, and
// uploads take the next block as 0 or 1, whichever the client sends.
void TestTftpEngine::blockNumbersWrap()
{
    QFETCH(quint16, clientWrapsTo);
    // 65538 blocks, three past the largest block number. The content is 300 bytes short of full,
    // so the last block has 212 bytes and ends the transfer without an empty one.
    const int blocks = 65535 + 3;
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
        // Any datagram out of order, a resend included, breaks the sequence and ends the wait at
        // once instead of letting it run for two minutes.
        if (opcodeOf(p) != 3 || blockOf(p) != expected) {
            sequenceOk = false;
            return;
        }
        got += p.mid(4);
        ++count;
        c.send(ack(expected));
        if (p.size() < 516)
            done = true;
        ++expected; // 65535 + 1 is 0
    };
    c.send(request(1, "big.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(done || !sequenceOk, 120000);
    QVERIFY(sequenceOk);
    QCOMPARE(count, blocks);
    // The blocks are numbered 1 to 65535, then 0, 1 and 2, so the number after the last one is 3.
    QCOMPARE(expected, quint16(3));
    QVERIFY(got == content);

    // The download's handler would take the ACK 0 of the upload for a broken sequence.
    c.onDatagram = nullptr;
    c.received.clear();
    c.send(request(2, "up.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(c.received.first(), ack(0));
    quint16 block = 1;
    // From here on count is the position in the file of the block last sent, and block the number
    // it carries. They part at the wrap: the 65536th block goes out as 0 or 1, depending on the
    // row.
    count = 1;
    c.onDatagram = [&](const QByteArray& p) {
        if (p != ack(block)) {
            sequenceOk = false;
            return;
        }
        if (++count > blocks)
            return; // the last block is acknowledged
        // Reached only after the ACK of the current block; the next number is the one the
        // following ACK must carry.
        block = block == 65535 ? clientWrapsTo : quint16(block + 1);
        c.send(data(block, count == blocks ? content.mid((blocks - 1) * 512) : content.mid((count - 1) * 512, 512)));
    };
    c.send(data(1, content.left(512)));
    QTRY_VERIFY_WITH_TIMEOUT(count > blocks || !sequenceOk, 120000);
    QVERIFY(sequenceOk);
    QVERIFY(fileBytes(work_->file("up.bin")) == content);
}

// Twenty clients at once, each its own file: each gets its own bytes.
void TestTftpEngine::concurrentClients()
{
    constexpr int kClients = 20;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<QByteArray> got(kClients);
    // The block each client expects next; every transfer counts from 1 on its own.
    std::vector<quint16> next(kClients, 1);
    int finished = 0;
    for (int i = 0; i < kClients; ++i) {
        writeFile(work_->file(QString("f%1.bin").arg(i)), pattern(5000 + i * 97, i));
        clients.push_back(std::make_unique<Client>(port_));
    }
    for (int i = 0; i < kClients; ++i) {
        Client* c = clients[size_t(i)].get();
        // c and i are captured by value because they change with each turn of the loop, the
        // vectors and finished by reference because all handlers share them.
        c->onDatagram = [&, c, i](const QByteArray& p) {
            if (opcodeOf(p) != 3 || blockOf(p) != next[size_t(i)])
                return;
            got[size_t(i)] += p.mid(4);
            // The ACK carries the number just received; the counter moves on afterwards.
            c->send(ack(next[size_t(i)]++));
            if (p.size() < 516)
                ++finished;
        };
    }
    // The requests go out only when every handler is in place, so the transfers overlap.
    for (int i = 0; i < kClients; ++i)
        clients[size_t(i)]->send(request(1, QByteArray("f") + QByteArray::number(i) + ".bin"));
    QTRY_COMPARE_WITH_TIMEOUT(finished, kClients, 20000);
    for (int i = 0; i < kClients; ++i)
        QVERIFY2(got[size_t(i)] == pattern(5000 + i * 97, i), qPrintable(QString::number(i)));

    // Uploads side by side, too.
    finished = 0;
    std::vector<int> sent(kClients, 0);
    for (int i = 0; i < kClients; ++i) {
        Client* c = clients[size_t(i)].get();
        c->onDatagram = [&, c, i](const QByteArray& p) {
            const QByteArray bytes = pattern(3000 + i, i + 50);
            // Number of DATA blocks sent so far, and so also the number of the ACK to wait for.
            // ACK 0 finds 0 here and brings out block 1.
            const int k = sent[size_t(i)];
            if (p != ack(quint16(k)))
                return;
            // The last block has been acknowledged. With 3000 bytes, five full blocks and one of
            // 440 go out, and at ACK 6 the product 3072 is over 3000. A size that was a multiple
            // of 512 would give equality here and still send its empty block.
            if (k * 512 > bytes.size()) {
                ++finished;
                return;
            }
            ++sent[size_t(i)];
            c->send(data(quint16(k + 1), bytes.mid(k * 512, 512)));
        };
        c->send(request(2, QByteArray("u") + QByteArray::number(i) + ".bin"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished, kClients, 20000);
    for (int i = 0; i < kClients; ++i)
        QVERIFY(fileBytes(work_->file(QString("u%1.bin").arg(i))) == pattern(3000 + i, i + 50));
}

// Datagrams from anyone but a transfer's own client change nothing and get
// nothing back.
void TestTftpEngine::strangersAreIgnored()
{
    // No resend may add to the counts while the stranger is talking.
    engine_->setRetransmitInterval(60000);
    writeFile(work_->file("fw.bin"), pattern(2000));
    Client owner(port_);
    Client stranger(port_);
    owner.send(request(1, "fw.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(owner.received.size(), 1, 3000);
    stranger.send(ack(1));
    stranger.send(ack(0));
    // A single byte is too short for even an opcode.
    stranger.send(QByteArray(1, '\x04'));
    stranger.send(data(1, "foreign"));
    owner.send(ack(1));
    QTRY_COMPARE_WITH_TIMEOUT(owner.received.size(), 2, 3000);
    QCOMPARE(blockOf(owner.received.at(1)), quint16(2));
    QCOMPARE(owner.received.at(1).mid(4), pattern(2000).mid(512, 512));

    owner.received.clear();
    owner.send(request(2, "up.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(owner.received.size(), 1, 3000);
    // Sent ahead of the owner's block with the same number: if it were taken, the file would hold
    // "foreign" and the owner's DATA 1 would pass for a repeat.
    stranger.send(data(1, "foreign"));
    owner.send(data(1, "own"));
    QTRY_COMPARE_WITH_TIMEOUT(owner.received.size(), 2, 3000);
    QCOMPARE(owner.received.at(1), ack(1));
    QCOMPARE(fileBytes(work_->file("up.bin")), QByteArray("own"));
    // The stranger's own request is what gets it an answer, and only that.
    stranger.send(request(1, "fw.bin"));
    // The stranger's list was never emptied, so an answer to any of its earlier datagrams would be
    // counted here.
    QTRY_COMPARE_WITH_TIMEOUT(stranger.received.size(), 1, 3000);
    QCOMPARE(opcodeOf(stranger.received.first()), quint16(3));
    QCOMPARE(blockOf(stranger.received.first()), quint16(1));
}

// The name is read first and written afterwards. "inner" can be read but not written because it
// exists already; "indir/new.bin" is the other way round, as it doesn't exist until the write
// creates it. Links are followed as long as they end inside the server directory.
void TestTftpEngine::symlinksStayInside_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("writable");
    QTest::newRow("link to a file inside") << QByteArray("inner") << true << false;
    QTest::newRow("link to a file outside") << QByteArray("outer") << false << false;
    QTest::newRow("file through a linked folder outside") << QByteArray("outdir/secret.bin") << false << false;
    QTest::newRow("new file through a linked folder outside") << QByteArray("outdir/new.bin") << false << false;
    QTest::newRow("dangling link outside") << QByteArray("dangling") << false << false;
    QTest::newRow("new file through a linked folder inside") << QByteArray("indir/new.bin") << false << true;
}

void TestTftpEngine::symlinksStayInside()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, readable);
    QFETCH(bool, writable);
    QVERIFY(QDir().mkpath(work_->file("srv/sub")));
    QVERIFY(QDir().mkpath(work_->file("out")));
    writeFile(work_->file("srv/a.bin"), "A");
    writeFile(work_->file("out/secret.bin"), "secret");
    QVERIFY(QFile::link(work_->file("srv/a.bin"), work_->file("srv/inner")));
    QVERIFY(QFile::link(work_->file("out/secret.bin"), work_->file("srv/outer")));
    QVERIFY(QFile::link(work_->file("out"), work_->file("srv/outdir")));
    QVERIFY(QFile::link(work_->file("srv/sub"), work_->file("srv/indir")));
    // The target doesn't exist, so a plain check for existence finds nothing at this name, and
    // writing through the link would create a file in out.
    QVERIFY(QFile::link(work_->file("out/created.bin"), work_->file("srv/dangling")));
    engine_->setServerDirectory(TftpEngine::directoryPrefix(work_->file("srv")));
    // The folder outside is listed before any request, so that a file created there shows in the
    // comparison at the end.
    const QStringList before = QDir(work_->file("out")).entryList(QDir::Files);

    Client c(port_);
    c.send(request(1, name));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(opcodeOf(c.received.first()), quint16(readable ? 3 : 5));
    if (readable)
        QCOMPARE(c.received.first().mid(4), QByteArray("A"));
    // Ends the read where one was started: one byte is a short block, and so the last.
    c.send(ack(1));

    Client w(port_);
    w.send(request(2, name));
    QTRY_COMPARE_WITH_TIMEOUT(w.received.size(), 1, 3000);
    if (writable) {
        QCOMPARE(w.received.first(), ack(0));
        w.send(data(1, "new"));
        QTRY_COMPARE_WITH_TIMEOUT(w.received.size(), 2, 3000);
        // The upload went through the link and landed in the real folder, srv/sub.
        QCOMPARE(fileBytes(work_->file("srv/sub/new.bin")), QByteArray("new"));
    } else {
        QCOMPARE(opcodeOf(w.received.first()), quint16(5));
    }
    QCOMPARE(QDir(work_->file("out")).entryList(QDir::Files), before);
    QCOMPARE(fileBytes(work_->file("out/secret.bin")), QByteArray("secret"));
}

// A ".." part is refused wherever it stands, even in "sub/../a.bin", which would lead back inside.
// Backslashes count as separators here too. Dots that only begin a file name, as in "..a.bin", are
// allowed.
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
    // A refused name is treated like a missing file: one box and then the ERROR. The box closes at
    // once, since holdBoxes_ is false.
    QCOMPARE(boxes_.size(), served ? 0 : 1);

    // Writing the same name: served names exist already, refused ones may
    // not be created anywhere.
    if (name.isEmpty())
        return;
    c.received.clear();
    c.send(request(2, name));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    // Code 6 says the file exists, which is right for served names; code 2 is the refusal. Getting
    // 6 for a refused name would tell the client what lies outside.
    QCOMPARE(c.received.first().left(4), be16(5) + be16(served ? 6 : 2));
    QCOMPARE(fileBytes(work_->file("outside.bin")), QByteArray("secret"));
}

// The prefix ends in exactly one slash, whether or not the folder was given with one, so that a
// requested name can be put straight after it.
void TestTftpEngine::serverDirectoryPrefix()
{
    QVERIFY(QDir().mkpath(work_->file("fw")));
    writeFile(work_->file("a.bin"), "working directory");
    writeFile(work_->file("fw/a.bin"), "chosen folder");
    QCOMPARE(TftpEngine::directoryPrefix(work_->file("fw")), QDir::toNativeSeparators(work_->file("fw")) + "/");
    QCOMPARE(TftpEngine::directoryPrefix(work_->file("fw") + "/"), QDir::toNativeSeparators(work_->file("fw")) + "/");

    // The order matters: the engine is first asked with no directory set, when it serves the
    // working directory, and then with one. Both places hold an a.bin, and the content tells which
    // was used.
    for (bool chosen : { false, true }) {
        if (chosen)
            engine_->setServerDirectory(TftpEngine::directoryPrefix(work_->file("fw")));
        Client c(port_);
        c.send(request(1, "a.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
        QCOMPARE(c.received.first().mid(4), QByteArray(chosen ? "chosen folder" : "working directory"));
        // Finishes this transfer; the short wait lets the engine take in the ACK before the next
        // turn changes the directory.
        c.send(ack(1));
        QTest::qWait(20);
    }
}

// Options the engine doesn't take are left out of the OACK without an ERROR. If none remains,
// there is no OACK at all and the read starts plainly with 512-byte blocks.
void TestTftpEngine::optionsNegotiated_data()
{
    QTest::addColumn<QList<QByteArray>>("options");
    QTest::addColumn<QByteArray>("oack"); // empty: answered plainly with DATA 1
    QTest::addColumn<int>("blockBytes");
    QTest::addColumn<int>("size");
    using L = QList<QByteArray>;
    // The length is passed because the bytes hold zeros, at which a plain C string would stop. The
    // literals are split after a zero because digits right behind it would become part of the
    // escape: "\01024" starts with the octal escape \010.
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
    // A size over the limit is lowered to 65464 and not refused. The 3000 bytes then fit into a
    // single short block.
    QTest::newRow("blksize too large") << L { "blksize", "70000" }
                                       << o("blksize\0"
                                            "65464\0",
                                              14)
                                       << 65464 << 3000;
    // The client sends 0 and gets the size of the file back.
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
    // The answers keep the order of the request. With 8-byte blocks, 3000 bytes are exactly 375
    // full ones, so an empty block 376 ends the read.
    QTest::newRow("all three") << L { "tsize", "0", "blksize", "8", "timeout", "5" }
                               << o("tsize\0"
                                    "3000\0blksize\0"
                                    "8\0timeout\0"
                                    "5\0",
                                      31)
                               << 8 << 3000;
    // Leaving out one option doesn't affect the other: blksize is still granted.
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
    // An OACK takes the place of DATA 1 as the first answer and is acknowledged as block 0; only
    // then does the data start.
    if (!oack.isEmpty()) {
        QCOMPARE(c.received.first(), be16(6) + oack);
        c.send(ack(0));
        QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 2, 3000);
        // Drops the OACK, so that the loop starts with one waiting datagram in both cases.
        c.received.removeFirst();
    }
    QByteArray got;
    for (;;) {
        QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
        // Taking the datagram out empties the list again, so a size of 1 on the next turn means
        // exactly one new block.
        const QByteArray p = c.received.takeFirst();
        QCOMPARE(opcodeOf(p), quint16(3));
        QCOMPARE(blockOf(p), block);
        QVERIFY(p.size() - 4 <= blockBytes);
        got += p.mid(4);
        c.send(ack(block));
        // Shortness is measured against the negotiated size, not against 512.
        if (p.size() - 4 < blockBytes)
            break;
        QCOMPARE(p.size() - 4, blockBytes);
        ++block;
    }
    QCOMPARE(got, content);
    // One more than the number of full blocks: 3000 bytes give 3 blocks at 1024 and 376 at 8, and
    // an empty file gives 1.
    QCOMPARE(int(block), content.size() / blockBytes + 1);
}

// ERROR 8 in answer to the OACK ends this transfer, and the same client may then ask again without
// options.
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
    // The transfer is over: no timer is left to resend the OACK.
    QTRY_COMPARE_WITH_TIMEOUT(engine_->transferCount(), 0, 3000);
    QCOMPARE(c.received.size(), 1);
    // The request and the failure; a refused OACK is logged as a failed transmission.
    QCOMPARE(records.size(), 2);
    QVERIFY(records.at(1).at(0).toString().startsWith("127.0.0.1 transmission failed: "));
    // The plain retry the client makes next is served.
    c.received.clear();
    c.send(request(1, "fw.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(opcodeOf(c.received.first()), quint16(3));
    // A full plain block, 4 + 512 bytes: the 1024 negotiated before has no effect on the new
    // transfer.
    QCOMPARE(c.received.first().size(), 516);
}

// The engine from init still holds port_, so a second one can't bind to it. listen has to return
// false and leave a text in errorString.
void TestTftpEngine::bindFailureIsReported()
{
    TftpEngine second;
    QVERIFY(!second.listen(port_, QHostAddress::LocalHost));
    QVERIFY(!second.errorString().isEmpty());
}

QTEST_GUILESS_MAIN(TestTftpEngine)
#include "tst_tftpengine.moc"
