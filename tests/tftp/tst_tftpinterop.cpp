// The engine against the TFTP clients a Debian machine has: curl and the
// tftp-hpa client, downloads and uploads, bytes compared.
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

    std::unique_ptr<testsupport::IsolatedWorkDir> work_;
    std::unique_ptr<TftpEngine> engine_;
    quint16 port_ = 0;
};

void TestTftpInterop::init()
{
    work_ = std::make_unique<testsupport::IsolatedWorkDir>();
    QVERIFY(QDir().mkpath(work_->file("srv")));
    engine_ = std::make_unique<TftpEngine>();
    engine_->setServerDirectory(TftpEngine::directoryPrefix(work_->file("srv")));
    engine_->setRetransmitInterval(1000);
    QVERIFY(engine_->listen(0, QHostAddress(QHostAddress::LocalHost)));
    port_ = engine_->localPort();
}

void TestTftpInterop::cleanup()
{
    engine_.reset();
    work_.reset();
}

void TestTftpInterop::runClient(const QString& program, const QStringList& args)
{
    const QString path = QStandardPaths::findExecutable(program);
    QVERIFY2(!path.isEmpty(), qPrintable(program + " is not installed (scripts/setup installs it)"));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(path, args);
    QVERIFY2(p.waitForStarted(5000), qPrintable(program + " would not start"));
    // A real event loop: the engine answers each packet as it comes.
    QEventLoop loop;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    connect(&p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    if (p.state() != QProcess::NotRunning)
        loop.exec();
    QVERIFY2(p.state() == QProcess::NotRunning, qPrintable(program + " did not finish"));
    const QByteArray out = p.readAll();
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.constData());
}

void TestTftpInterop::addCases(bool upload)
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("size");
    const QStringList plain { "--tftp-no-options" };
    for (int size : { 0, 1536, 100001 }) {
        const QByteArray s = QByteArray::number(size);
        QTest::newRow("curl plain " + s) << "curl" << plain << size;
        QTest::newRow("curl default options " + s) << "curl" << QStringList() << size;
        QTest::newRow("tftp-hpa " + s) << "tftp" << QStringList() << size;
    }
    if (!upload) {
        QTest::newRow("curl blksize 1428") << "curl" << QStringList { "--tftp-blksize", "1428" } << 100001;
        QTest::newRow("curl blksize 8192 exact") << "curl" << QStringList { "--tftp-blksize", "8192" } << 8192 * 3;
        QTest::newRow("curl blksize 65464") << "curl" << QStringList { "--tftp-blksize", "65464" } << 1000003;
    } else {
        QTest::newRow("curl asking blksize 8192") << "curl" << QStringList { "--tftp-blksize", "8192" } << 100001;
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
        QFile f(work_->file("srv/fw.hdf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const QString out = work_->file("got.hdf");
    if (client == "curl") {
        runClient("curl",
            QStringList { "-sS", "--max-time", "60" } + options
                + QStringList { QString("tftp://127.0.0.1:%1/fw.hdf").arg(port_), "-o", out });
    } else {
        runClient("tftp", { "-m", "binary", "127.0.0.1", QString::number(port_), "-c", "get", "fw.hdf", out });
    }
    QVERIFY(tftptest::fileBytes(out) == content);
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
    const QByteArray content = pattern(size, size + 1);
    const QString local = work_->file("local.bin");
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    if (client == "curl") {
        runClient("curl",
            QStringList { "-sS", "--max-time", "60" } + options
                + QStringList { "-T", local, QString("tftp://127.0.0.1:%1/up.bin").arg(port_) });
    } else {
        runClient("tftp", { "-m", "binary", "127.0.0.1", QString::number(port_), "-c", "put", local, "up.bin" });
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(work_->file("srv/up.bin")).size() == size, 5000);
    QVERIFY(tftptest::fileBytes(work_->file("srv/up.bin")) == content);
}

QTEST_GUILESS_MAIN(TestTftpInterop)
#include "tst_tftpinterop.moc"
