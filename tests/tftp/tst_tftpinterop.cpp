// The engine against the TFTP clients a Debian machine has: tftp-hpa's
// client, curl, busybox and atftp, downloads and uploads of every size that
// matters (empty, around one block, past 65535 blocks), with options and
// without, bytes compared. A read of a missing file comes first and its box
// is never answered: nothing may wait for it.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "TestSupport.h"
#include "TftpEngine.h"
#include "TftpTestClient.h"

namespace {

// Fills size bytes from a 32-bit xorshift generator, so a failed case can be repeated: the same
// size and seed give the same bytes. The state must not start at zero, since xorshift would then
// yield zeros for good. The largest seed used here is 33554434, and the sum 2497088676 still fits
// in 32 bits, so it neither wraps nor reaches zero.
QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    quint32 x = 2463534242u + quint32(seed);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x & 0xFF);
    }
    return b;
}

} // namespace

class TestTftpInterop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void download_data();
    void download();
    void upload_data();
    void upload();

private:
    // Runs a client to its end while the engine keeps serving.
    void runClient(const QString& program, const QStringList& args);
    void addCases(bool upload);

    // Members are destroyed in reverse order, so the working folder outlives the engine that
    // serves files from it. cleanup() resets them in that same order.
    std::unique_ptr<testsupport::IsolatedWorkDir> work_;
    std::unique_ptr<TftpEngine> engine_;
    std::unique_ptr<tftptest::Client> missing_;
    int openBoxes_ = 0;
    quint16 port_ = 0;
};

void TestTftpInterop::init()
{
    work_ = std::make_unique<testsupport::IsolatedWorkDir>();
    QVERIFY(QDir().mkpath(work_->file("srv")));
    // Each data row gets a new engine and a new folder, so no transfer or file of one case can
    // reach the next.
    engine_ = std::make_unique<TftpEngine>();
    engine_->setServerDirectory(TftpEngine::directoryPrefix(work_->file("srv")));
    engine_->setRetransmitInterval(1000);
    openBoxes_ = 0;
    // The callback that would close the box is dropped here, so the refusal of the missing file
    // stays pending for the whole test while the counter shows that the box was asked for.
    engine_->setMessageBox([this](const QString&, std::function<void()>) { ++openBoxes_; });
    // Port 0 lets the system pick a free one; localPort() then tells which, and the clients get
    // that number on their command lines.
    QVERIFY(engine_->listen(0, QHostAddress(QHostAddress::LocalHost)));
    port_ = engine_->localPort();
    missing_ = std::make_unique<tftptest::Client>(port_);
    missing_->send(tftptest::request(1, "missing.hdf"));
    // Waiting for the box before the test body starts makes sure that every transfer below runs
    // with one already open.
    QTRY_COMPARE_WITH_TIMEOUT(openBoxes_, 1, 5000);
}

void TestTftpInterop::cleanup()
{
    QVERIFY(missing_->received.isEmpty()); // its box is still open
    missing_.reset();
    engine_.reset();
    work_.reset();
}

// A failed check in here leaves only this function, not the test that called it. That is why both
// callers look at currentTestFailed() before they compare files.
void TestTftpInterop::runClient(const QString& program, const QStringList& args)
{
    const QString path = QStandardPaths::findExecutable(program);
    QVERIFY2(!path.isEmpty(), qPrintable(program + " is not installed (scripts/setup installs it)"));
    QProcess p;
    // With both channels merged, the client's error text lands in the output that the last check
    // prints.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(path, args);
    QVERIFY2(p.waitForStarted(5000), qPrintable(program + " would not start"));
    // A real event loop: the engine answers each packet as it comes.
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Three minutes is more than the 170 seconds curl is given, so a stuck curl ends by itself and
    // reports why before this timer fires.
    timeout.start(180000);
    connect(&p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    // A short transfer may be over before the loop starts. Its finished signal would then have
    // nobody to stop, and the loop would run until the timer.
    if (p.state() != QProcess::NotRunning)
        loop.exec();
    QVERIFY2(p.state() == QProcess::NotRunning, qPrintable(program + " did not finish"));
    const QByteArray out = p.readAll();
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.constData());
}

// Adds seven client modes times six sizes, 42 rows, and three more for downloads. The small sizes
// sit around the end rule of TFTP, by which a block shorter than the block size closes a transfer:
// 511 bytes fit one short block, 512 need a full block and an empty one, 513 a full block and one
// of a single byte.
void TestTftpInterop::addCases(bool upload)
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("size");
    // 32 MiB + 1 at 512-byte blocks is 65537 blocks: the counter wraps.
    const QList<int> sizes { 0, 511, 512, 513, 1 << 20, (32 << 20) + 1 };
    struct Mode
    {
        const char* client;
        const char* name;
        QStringList options;
    };
    const QList<Mode> modes {
        { "tftp", "tftp-hpa", {} }, // its client asks for no options
        { "curl", "curl plain", { "--tftp-no-options" } },
        { "curl", "curl options", { "--tftp-blksize", "1024" } },
        { "busybox", "busybox plain", {} },
        { "busybox", "busybox options", { "-b", "1024" } },
        { "atftp", "atftp plain", {} },
        { "atftp", "atftp options", { "--option", "blksize 1024", "--option", "tsize 0" } },
    };
    for (const Mode& m : modes) {
        for (int size : sizes)
            QTest::newRow(qPrintable(QString("%1 %2").arg(m.name).arg(size))) << m.client << m.options << size;
    }
    // Larger blocks, downloads only. If the size asked for is granted, 100001 bytes make 70 blocks
    // of 1428 and a last one of 41; 24576 bytes make exactly three of 8192, so an empty fourth
    // must follow; 1000003 bytes make 15 of 65464 and a last one of 18043.
    if (!upload) {
        QTest::newRow("curl blksize 1428") << "curl" << QStringList { "--tftp-blksize", "1428" } << 100001;
        QTest::newRow("curl blksize 8192 exact") << "curl" << QStringList { "--tftp-blksize", "8192" } << 8192 * 3;
        QTest::newRow("curl blksize 65464") << "curl" << QStringList { "--tftp-blksize", "65464" } << 1000003;
    }
}

void TestTftpInterop::download_data()
{
    addCases(false);
}

void TestTftpInterop::download()
{
    QFETCH(QString, client);
    QFETCH(QStringList, options);
    QFETCH(int, size);
    const QByteArray content = pattern(size, size);
    {
        // The inner scope closes the file, and so flushes it, before a client asks for it.
        QFile f(work_->file("srv/fw.hdf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const QString out = work_->file("got.hdf");
    const QString port = QString::number(port_);
    if (client == "curl") {
        runClient("curl",
            QStringList { "-sS", "--max-time", "170" } + options
                + QStringList { QString("tftp://127.0.0.1:%1/fw.hdf").arg(port_), "-o", out });
    } else if (client == "busybox") {
        runClient("busybox",
            QStringList { "tftp", "-g", "-r", "fw.hdf", "-l", out } + options + QStringList { "127.0.0.1", port });
    } else if (client == "atftp") {
        runClient("atftp", options + QStringList { "-g", "-r", "fw.hdf", "-l", out, "127.0.0.1", port });
    } else {
        // Binary mode matters: in netascii, line-end bytes would be translated on the way and the
        // comparison below would fail.
        runClient("tftp", { "-m", "binary", "127.0.0.1", port, "-c", "get", "fw.hdf", out });
    }
    if (QTest::currentTestFailed())
        return;
    // Size first, because a mismatch here prints both numbers, while the content check only says
    // that the bytes differ.
    QCOMPARE(QFileInfo(out).size(), qint64(size));
    QVERIFY(tftptest::fileBytes(out) == content);
    // The client exits once its last ACK is sent, which may be before the engine has read it, so
    // the count gets time to drop. It has to reach zero although the missing file's box is still
    // open.
    QTRY_COMPARE_WITH_TIMEOUT(engine_->transferCount(), 0, 10000);
}

void TestTftpInterop::upload_data()
{
    addCases(true);
}

void TestTftpInterop::upload()
{
    QFETCH(QString, client);
    QFETCH(QStringList, options);
    QFETCH(int, size);
    // The seed differs by one from the download of the same size, so the two tests do not share
    // their bytes.
    const QByteArray content = pattern(size, size + 1);
    const QString local = work_->file("local.bin");
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const QString port = QString::number(port_);
    if (client == "curl") {
        runClient("curl",
            QStringList { "-sS", "--max-time", "170" } + options
                + QStringList { "-T", local, QString("tftp://127.0.0.1:%1/up.bin").arg(port_) });
    } else if (client == "busybox") {
        runClient("busybox",
            QStringList { "tftp", "-p", "-l", local, "-r", "up.bin" } + options + QStringList { "127.0.0.1", port });
    } else if (client == "atftp") {
        runClient("atftp", options + QStringList { "-p", "-l", local, "-r", "up.bin", "127.0.0.1", port });
    } else {
        runClient("tftp", { "-m", "binary", "127.0.0.1", port, "-c", "put", local, "up.bin" });
    }
    if (QTest::currentTestFailed())
        return;
    // The last block is on disk before its ACK goes out.
    QCOMPARE(QFileInfo(work_->file("srv/up.bin")).size(), qint64(size));
    // Read straight after the client ends, without waiting: an engine that acknowledged data
    // before writing it would show up here.
    QVERIFY(tftptest::fileBytes(work_->file("srv/up.bin")) == content);
}

QTEST_GUILESS_MAIN(TestTftpInterop)
#include "tst_tftpinterop.moc"
