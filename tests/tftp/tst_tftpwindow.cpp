// The TFTP program's window, and the program itself on a free port.
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <memory>

#include <QMessageBox>
#include <sys/resource.h>

#include "CTavixDlg.h"
#include "TestSupport.h"
#include "TftpTestClient.h"

using namespace tftptest;

namespace {

// The program with a limit on the size of any file it writes: a disk that
// fills up, without mounting one.
class FileSizeLimitedProcess : public QProcess
{
public:
    // The limit is in bytes and counts for each file separately, so the program's log.txt falls
    // under it as well as the upload.
    explicit FileSizeLimitedProcess(rlim_t limit)
        : limit_(limit)
    { }

protected:
    // QProcess calls this in the child, after the fork and before the program is loaded, so the
    // test's own process keeps its limits.
    void setupChildProcess() override
    {
        // Soft and hard limit are the same, so an unprivileged child cannot raise it again. A
        // write past it raises SIGXFSZ, and only a program that ignores or catches that signal
        // sees the write fail with EFBIG.
        const rlimit r { limit_, limit_ };
        ::setrlimit(RLIMIT_FSIZE, &r);
    }

private:
    rlim_t limit_;
};

// Asks until the program answers: it needs a moment to bind.
bool answers(Client& probe)
{
    // The same probe may be used twice in a test; an answer left from the first round would
    // otherwise pass for a new one.
    probe.received.clear();
    QElapsedTimer sinceSent;
    // A request lost before the bind is asked again, at a gentle rate.
    return QTest::qWaitFor(
        [&] {
            if (!probe.received.isEmpty())
                return true;
            // The timer is invalid until its first start, so the first request goes out at once
            // and later ones at least 50 ms apart.
            if (!sinceSent.isValid() || sinceSent.elapsed() >= 50) {
                probe.send(request(1, "probe-of-a-missing-file"));
                sinceSent.start();
            }
            return false;
        },
        20000);
}

// Boxes answered as soon as they open; their texts noted.
CTavixDlg::MessageBox closedAtOnce(QStringList* texts)
{
    // The closing callback runs before the box function returns, so the dialog must cope with a
    // box that is over by the time its call comes back. The list is held by pointer and has to
    // outlive the dialog's use of this function.
    return [texts](QWidget*, const QString& text, std::function<void()> closed) {
        *texts << text;
        closed();
    };
}

// Looks for a visible box because a closed one stays a child of the dialog until its deferred
// deletion has run. Null means none is open yet, which lets callers poll.
QMessageBox* openBoxOf(QWidget* parent)
{
    for (QMessageBox* box : parent->findChildren<QMessageBox*>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

// Two kinds of test share this class. Some build the dialog in this process and drive its widgets
// and engine directly; those named after the program start the built TFTP binary and judge it by
// its datagrams, exit code, error output and log file.
class TestTftpWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void fieldsAndCaption();
    void bindFailureShown();
    void chosenFolderIsServed();
    void programServesOnItsPort();
    void programRefusesBadPort();
    void boxesDoNotHoldTransfers();
    void unattendedBoxesAreLogged();
    void logListIsCapped();
    void programRefusesCommandLine_data();
    void programRefusesCommandLine();
    void programBindsOnlyItsAddress_data();
    void programBindsOnlyItsAddress();
    void programOnFullDisk_data();
    void programOnFullDisk();

private:
    // While it lives, this folder is the current one: the dialog's default directory and the
    // log.txt read below are both expected in it.
    std::unique_ptr<testsupport::IsolatedWorkDir> work_;
};

void TestTftpWindow::init()
{
    work_ = std::make_unique<testsupport::IsolatedWorkDir>();
}

void TestTftpWindow::cleanup()
{
    work_.reset();
}

// The server is not started for the field checks: the constructor alone fills in the address, port
// and folder, and it binds nothing.
void TestTftpWindow::fieldsAndCaption()
{
    CTavixDlg::Options o;
    o.port = testsupport::freeUdpPort();
    CTavixDlg dlg(o);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Oru-TFTP"));
    auto* ip = dlg.findChild<QLineEdit*>("ipText");
    auto* port = dlg.findChild<QLineEdit*>("port");
    auto* dir = dlg.findChild<QLineEdit*>("directoryText");
    QVERIFY(ip && port && dir);
    for (QLineEdit* e : { ip, port, dir }) {
        QVERIFY(e->isReadOnly());
        // Only the horizontal part is compared, since the fields are also centred vertically and
        // the whole value would differ.
        QCOMPARE(e->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    }
    QCOMPARE(ip->text(), CTavixDlg::firstHostAddress());
    QVERIFY(QHostAddress(ip->text()).protocol() == QAbstractSocket::IPv4Protocol);
    QCOMPARE(port->text(), QString::number(o.port));
    QCOMPARE(dir->text(), QDir::toNativeSeparators(work_->path()));
    // Typed keys must leave the port as it was; the field shows the setting and does not change
    // it.
    QTest::keyClicks(port, "123");
    QCOMPARE(port->text(), QString::number(o.port));
    // Port 69 needs no privileges here, as the temporary dialog never listens on it.
    QCOMPARE(CTavixDlg(CTavixDlg::Options()).serverPort(), 69);

    // With this variable set to a file name, the test also saves a picture of the window with
    // sample records in its list. The checks above do not depend on it.
    const QByteArray shot = qgetenv("SONAR_TFTP_SCREENSHOT");
    if (!shot.isEmpty()) {
        QVERIFY(dlg.startServer());
        dlg.engine()->writeLog(QStringLiteral("文件打开失败，无此文件"));
        dlg.engine()->writeLog("127.0.0.1 read file false\n 2026-12-21 1:2:2");
        dlg.engine()->writeLog("127.0.0.1 request for reading file: zelph6530_KTMW.hdf\n@ 2026-12-21 1:2:3 ");
        dlg.engine()->writeLog("127.0.0.1transmission over\n@ 2026-12-21 1:2:4");
        dlg.grab().save(QString::fromLocal8Bit(shot));
    }
}

void TestTftpWindow::bindFailureShown()
{
    QUdpSocket holder;
    // Holding the port on every IPv4 address makes the dialog's own bind fail, whichever address
    // it picks.
    QVERIFY(holder.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    CTavixDlg::Options o;
    o.port = holder.localPort();
    CTavixDlg dlg(o);
    QStringList boxes;
    dlg.setMessageBox(closedAtOnce(&boxes));
    dlg.show();
    QVERIFY(!dlg.startServer());
    // One box and one record with the same text: a failed start must be reported in both places
    // and not twice in either.
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains(QString::number(o.port)), qPrintable(boxes.first()));
    QVERIFY(boxes.first().contains(dlg.engine()->errorString()));
    QCOMPARE(dlg.logWidget()->count(), 1);
    QCOMPARE(dlg.logWidget()->item(0)->text(), boxes.first());
}

void TestTftpWindow::chosenFolderIsServed()
{
    QVERIFY(QDir().mkpath(work_->file("fw")));
    QFile f(work_->file("fw/a.bin"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("from the chosen folder");
    f.close();

    CTavixDlg::Options o;
    o.port = testsupport::freeUdpPort();
    o.retransmitMs = 200;
    CTavixDlg dlg(o);
    QStringList boxes;
    dlg.setMessageBox(closedAtOnce(&boxes));
    // The chooser is asked twice, first cancelled and then answered. An empty string stands for
    // cancel and must leave the folder shown unchanged.
    bool cancel = true;
    dlg.setFolderChooser([&](QWidget*) { return cancel ? QString() : work_->file("fw"); });
    dlg.show();
    QVERIFY(dlg.startServer());
    QTest::mouseClick(dlg.directoryButton(), Qt::LeftButton);
    QCOMPARE(dlg.directoryShown(), QDir::toNativeSeparators(work_->path()));
    cancel = false;
    QTest::mouseClick(dlg.directoryButton(), Qt::LeftButton);
    // The chosen folder is shown with a separator at its end, unlike the default folder checked
    // above, because it is the prefix put before each requested name.
    const QString prefix = QDir::toNativeSeparators(work_->file("fw")) + QDir::separator();
    QCOMPARE(dlg.directoryShown(), prefix);
    QCOMPARE(dlg.findChild<QLineEdit*>("directoryText")->text(), prefix);

    Client c(dlg.serverPort());
    c.send(request(1, "a.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    // The first four bytes are the opcode and the block number; the file's bytes follow.
    QCOMPARE(c.received.first().mid(4), QByteArray("from the chosen folder"));
    // The file fits one block shorter than 512 bytes, so this single ACK ends the transfer and
    // brings the second record.
    c.send(ack(1));
    QTRY_COMPARE_WITH_TIMEOUT(dlg.logWidget()->count(), 2, 3000);
    // Newest at the top.
    QVERIFY(dlg.logWidget()->item(0)->text().startsWith("127.0.0.1transmission over\n@ "));
    QVERIFY(dlg.logWidget()->item(1)->text().startsWith("127.0.0.1 request for reading file: " + prefix + "a.bin\n"));

    c.received.clear();
    c.send(request(1, "missing.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    // Exactly one box in the whole test, from the missing file: neither the cancelled choice nor
    // the finished transfer may open one.
    QCOMPARE(boxes, QStringList { QStringLiteral("文件打开失败，无此文件") });
}

void TestTftpWindow::programServesOnItsPort()
{
    const QString program = testsupport::binDir() + "/TFTP";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " was not built"));
    const QString curl = QStandardPaths::findExecutable("curl");
    QVERIFY2(!curl.isEmpty(), "curl is not installed (scripts/setup installs it)");
    QVERIFY(QDir().mkpath(work_->file("served")));
    // The bytes get an extra step every 300 positions. With i * 7 alone they would repeat every
    // 256, all blocks of 8192 would be alike, and a lost or swapped block could pass unseen.
    QByteArray image(200000, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + i / 300);
    QFile f(work_->file("served/img.hdf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(image);
    f.close();

    const quint16 port = testsupport::freeUdpPort();
    QProcess server;
    server.setWorkingDirectory(work_->path());
    server.start(
        program, { "--port", QString::number(port), "--address", "127.0.0.1", "--dir", work_->file("served") });
    QVERIFY2(server.waitForStarted(10000), "TFTP would not start");

    // The program needs a moment to bind; curl gets a refusal until then.
    bool fetched = false;
    // Up to 40 tries with a pause of 250 ms between them. Each has its own process, and the 15
    // second timer lies beyond curl's own limit of 10, so a try normally ends by curl's exit.
    for (int attempt = 0; attempt < 40 && !fetched; ++attempt) {
        QProcess client;
        client.start(curl,
            { "-sS", "--max-time", "10", "--tftp-blksize", "8192", QString("tftp://127.0.0.1:%1/img.hdf").arg(port),
                "-o", work_->file("got.hdf") });
        QEventLoop loop;
        connect(&client, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        loop.exec();
        fetched = client.state() == QProcess::NotRunning && client.exitCode() == 0;
        if (!fetched)
            QTest::qWait(250);
    }
    QVERIFY(fetched);
    QFile got(work_->file("got.hdf"));
    QVERIFY(got.open(QIODevice::ReadOnly));
    QVERIFY(got.readAll() == image);
    // A server that delivered the file and then crashed would still pass the comparison, hence
    // this look at its state.
    QVERIFY(server.state() == QProcess::Running);
    // curl is done once it sent the last ACK; the server logs it a moment later.
    QByteArray records;
    // Keeps the last contents in records as well as returning them, so the check after the wait
    // looks at the same bytes that ended it.
    auto readLog = [&] {
        QFile log(work_->file("log.txt"));
        records = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        return records;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readLog().contains("127.0.0.1transmission over\n@ "), 5000);
    QVERIFY(records.contains("request for reading file: " + QFile::encodeName(work_->file("served")) + "/img.hdf\n"));
    server.kill();
    // Waiting for the killed server makes sure it is gone before cleanup() removes the folder it
    // runs in.
    QVERIFY(server.waitForFinished(10000));
}

void TestTftpWindow::programRefusesBadPort()
{
    const QString program = testsupport::binDir() + "/TFTP";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " was not built"));
    QProcess p;
    p.start(program, { "--port", "0" });
    QVERIFY(p.waitForFinished(20000));
    // Exit code 2 stands for a refused command line, the same code the table of bad arguments
    // below expects.
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("--port"));
}

// A box waiting for its click holds nothing but its own ERROR.
void TestTftpWindow::boxesDoNotHoldTransfers()
{
    QFile f(work_->file("a.bin"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 1500 bytes make blocks of 512, 512 and 476, so the reader has three blocks to acknowledge.
    f.write(QByteArray(1500, 'a'));
    f.close();
    CTavixDlg::Options o;
    o.port = testsupport::freeUdpPort();
    // Bound to the loopback address, where the test clients send.
    o.address = QHostAddress::LocalHost;
    CTavixDlg dlg(o);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY(dlg.startServer());

    Client first(dlg.serverPort());
    first.send(request(1, "missing.bin"));
    QMessageBox* box = nullptr;
    // The dialog's own box function is in place here, so a real QMessageBox must turn up among its
    // children.
    QTRY_VERIFY_WITH_TIMEOUT((box = openBoxOf(&dlg)) != nullptr, 5000);
    QCOMPARE(box->text(), QStringLiteral("文件打开失败，无此文件"));
    QCOMPARE(box->windowTitle(), QStringLiteral("FPGA"));

    // A second missing file while the box is open: answered at once, its
    // text in the log.
    Client second(dlg.serverPort());
    second.send(request(1, "also-missing.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(second.received.size(), 1, 5000);
    // Opcode 5 is ERROR and code 1 means file not found.
    QCOMPARE(second.received.first().left(4), be16(5) + be16(1));

    Client reader(dlg.serverPort());
    quint16 next = 1;
    bool done = false;
    // Plays a plain TFTP reader: it acknowledges the expected block and drops anything else, such
    // as a repeated one. A full packet is 4 + 512 = 516 bytes, so the third, with 4 + 476 = 480,
    // sets done and leaves next at 4.
    reader.onDatagram = [&](const QByteArray& p) {
        if (opcodeOf(p) != 3 || blockOf(p) != next)
            return;
        reader.send(ack(next++));
        done = p.size() < 516;
    };
    reader.send(request(1, "a.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QCOMPARE(next, quint16(4));
    // Both other requests were served to their end, yet the first client must still wait, since
    // its ERROR belongs to the box that nobody has closed.
    QVERIFY(first.received.isEmpty());
    QVERIFY(box->isVisible());

    // Return presses the OK button; closing the box is what sends the first client its ERROR.
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(first.received.size(), 1, 5000);
    QCOMPARE(first.received.first().left(4), be16(5) + be16(1));
}

void TestTftpWindow::unattendedBoxesAreLogged()
{
    CTavixDlg::Options o;
    o.port = testsupport::freeUdpPort();
    o.address = QHostAddress::LocalHost;
    o.unattended = true;
    CTavixDlg dlg(o);
    QStringList boxes;
    // Installed only to prove that it is not called: in unattended mode the list of texts has to
    // stay empty.
    dlg.setMessageBox(closedAtOnce(&boxes));
    dlg.show();
    QVERIFY(dlg.startServer());
    Client c(dlg.serverPort());
    c.send(request(1, "missing.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 5000);
    QCOMPARE(c.received.first().left(4), be16(5) + be16(1));
    QVERIFY(boxes.isEmpty());
    // Checked without waiting, so both records must be in the list by the time the ERROR arrives.
    // The box's text is logged first and therefore sits below the newer one.
    QCOMPARE(dlg.logWidget()->count(), 2);
    QCOMPARE(dlg.logWidget()->item(1)->text(), QStringLiteral("文件打开失败，无此文件"));
    QVERIFY(dlg.logWidget()->item(0)->text().startsWith("127.0.0.1 read file false\n "));
    // The text comes at the very start of the file, which also shows that a successful start
    // writes no record.
    QVERIFY(fileBytes(work_->file("log.txt")).startsWith(QStringLiteral("文件打开失败，无此文件\n").toLocal8Bit()));
}

void TestTftpWindow::logListIsCapped()
{
    CTavixDlg dlg(CTavixDlg::Options {});
    QVERIFY(dlg.logWidget()->uniformItemSizes());
    // A hundred more than the list may hold, so the oldest hundred must drop out at the bottom.
    const int n = CTavixDlg::kMaxLogItems + 100;
    for (int i = 0; i < n; ++i)
        dlg.engine()->writeLog(QString("record %1\n@ 2026-12-21 1:2:3").arg(i));
    QCOMPARE(dlg.logWidget()->count(), CTavixDlg::kMaxLogItems);
    QCOMPARE(dlg.logWidget()->item(0)->text(), QString("record %1\n@ 2026-12-21 1:2:3").arg(n - 1));
    // Each record has one line break inside and gets one at its end, which makes two for every
    // record written.
    QCOMPARE(fileBytes(work_->file("log.txt")).count('\n'), 2 * n); // the file keeps everything
    // A one-line record is as tall as the rest, whichever the list measures.
    dlg.engine()->writeLog(QStringLiteral("文件打开失败，无此文件"));
    // With uniform sizes the list measures one item and uses that for all, so a lower one-line
    // item could squeeze the others.
    QCOMPARE(dlg.logWidget()->item(0)->sizeHint().height(), dlg.logWidget()->item(1)->sizeHint().height());
}

void TestTftpWindow::programRefusesCommandLine_data()
{
    // Each row pairs arguments with a piece of text that the error output must contain, so a
    // refusal for the wrong reason fails too.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing folder") << QStringList { "--dir", "no-such-folder" } << "--dir";
    // The test creates this file in the program's working folder before it starts; the path exists
    // but is no folder.
    QTest::newRow("a file as folder") << QStringList { "--dir", "a-file" } << "--dir";
    QTest::newRow("folder without a value") << QStringList { "--dir" } << "dir";
    QTest::newRow("stray argument") << QStringList { "fw" } << "unexpected argument";
    QTest::newRow("unknown option") << QStringList { "--prot", "6969" } << "prot";
    QTest::newRow("port zero") << QStringList { "--port", "0" } << "--port";
    QTest::newRow("address not IPv4") << QStringList { "--address", "sonar" } << "--address";
    QTest::newRow("address and all") << QStringList { "--address", "127.0.0.1", "--all-addresses" }
                                     << "--all-addresses";
}

void TestTftpWindow::programRefusesCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const QString program = testsupport::binDir() + "/TFTP";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " was not built"));
    // Made for every row, though just one names it. The relative names in the table resolve
    // against the working folder set below.
    QFile f(work_->file("a-file"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QProcess p;
    p.setWorkingDirectory(work_->path());
    p.start(program, args);
    QVERIFY(p.waitForFinished(20000));
    // Checked before the code, because the exit code means nothing after a crash.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains(message.toLocal8Bit()), err.constData());
}

void TestTftpWindow::programBindsOnlyItsAddress_data()
{
    QTest::addColumn<QStringList>("args");
    // Says whether a second socket can still take the same port on another loopback address while
    // the program runs.
    QTest::addColumn<bool>("otherAddressFree");
    QTest::newRow("one address") << QStringList { "--address", "127.0.0.1" } << true;
    QTest::newRow("every address, asked for") << QStringList { "--all-addresses" } << false;
}

void TestTftpWindow::programBindsOnlyItsAddress()
{
    QFETCH(QStringList, args);
    QFETCH(bool, otherAddressFree);
    const QString program = testsupport::binDir() + "/TFTP";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " was not built"));
    const quint16 port = testsupport::freeUdpPort();
    QProcess server;
    server.setWorkingDirectory(work_->path());
    // The offscreen platform needs no display, and unattended mode keeps the probe for a missing
    // file from opening a box that nobody would close.
    server.start(
        program, QStringList { "-platform", "offscreen", "--unattended", "--port", QString::number(port) } + args);
    QVERIFY2(server.waitForStarted(10000), "TFTP would not start");
    Client probe(port);
    // The program must be bound before the next check; with nothing on the port yet, the other
    // bind would succeed and prove nothing.
    QVERIFY(answers(probe));
    QUdpSocket other;
    QCOMPARE(other.bind(QHostAddress("127.0.0.2"), port, QAbstractSocket::DontShareAddress), otherAddressFree);
    server.kill();
    QVERIFY(server.waitForFinished(10000));
}

void TestTftpWindow::programOnFullDisk_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("size");
    // The upload is cut off far from its end: 39 blocks make 19968 bytes, and the 40th would cross
    // 20000.
    QTest::newRow("full in the middle") << 20000 << 100000;
    // The whole file may still sit in a write buffer when its last block comes, and then the limit
    // is met only when the buffer is flushed. That late failure must be reported as well.
    QTest::newRow("full in the last flush") << 8000 << 12000;
}

// The disk fills up during an upload: ERROR 3 instead of an ACK, no partial
// file, and the program goes on serving.
void TestTftpWindow::programOnFullDisk()
{
    QFETCH(int, limit);
    QFETCH(int, size);
    const QString program = testsupport::binDir() + "/TFTP";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " was not built"));
    QVERIFY(QDir().mkpath(work_->file("srv")));
    const quint16 port = testsupport::freeUdpPort();
    FileSizeLimitedProcess server(rlim_t(limit) * 1);
    server.setWorkingDirectory(work_->path());
    server.start(program,
        { "-platform", "offscreen", "--unattended", "--port", QString::number(port), "--address", "127.0.0.1", "--dir",
            work_->file("srv") });
    QVERIFY2(server.waitForStarted(10000), "TFTP would not start");
    Client probe(port);
    QVERIFY(answers(probe));

    QByteArray content(size, '\0');
    for (int i = 0; i < size; ++i)
        content[i] = char(i * 7 + i / 513);
    // One block more than the full ones, also for exact multiples, where an empty block ends the
    // upload. 12000 bytes give 23 + 1 = 24 blocks, the last with 224 bytes; 100000 give 196.
    const int blocks = size / 512 + 1;
    Client c(port);
    QByteArray refusal;
    // Starts at -1 so that the first ACK expected is number 0, the answer to the write request. It
    // then leads to block 1, taken from offset 0.
    int acked = -1;
    c.onDatagram = [&](const QByteArray& p) {
        if (opcodeOf(p) == 5) {
            refusal = p;
            return;
        }
        // Only the next ACK in line moves the upload on; a repeated one sends nothing, so no block
        // goes out twice.
        if (opcodeOf(p) != 4 || blockOf(p) != quint16(acked + 1))
            return;
        acked = blockOf(p);
        if (acked < blocks)
            c.send(data(quint16(acked + 1), content.mid(acked * 512, 512)));
    };
    c.send(request(2, "up.bin"));
    // Ends on either outcome, so a server that wrongly accepts the whole file fails at the next
    // line with a clear message and not by timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!refusal.isEmpty() || acked == blocks, 20000);
    QVERIFY2(!refusal.isEmpty(), "every block was acknowledged");
    // Error code 3 is the one TFTP has for a full disk or an exceeded allocation.
    QCOMPARE(refusal.left(4), be16(5) + be16(3));
    // Even the final block must stay without its ACK, as the client would take that for a stored
    // file.
    QVERIFY(acked < blocks);
    QVERIFY(!QFileInfo::exists(work_->file("srv/up.bin")));
    QCOMPARE(server.state(), QProcess::Running);
    // A new request answered after the failure shows that the server still works, beyond merely
    // being alive.
    QVERIFY(answers(probe));
    QVERIFY(fileBytes(work_->file("log.txt")).contains("transmission failed: "));
    server.kill();
    QVERIFY(server.waitForFinished(10000));
}

QTEST_MAIN(TestTftpWindow)
#include "tst_tftpwindow.moc"
