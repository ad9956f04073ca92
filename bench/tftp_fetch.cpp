// A 16 MiB firmware image fetched by curl over loopback TFTP: from our TFTP
// program, and from in.tftpd (Debian's tftpd-hpa) serving the same file to
// the same client in the same run, each at 512-byte blocks (no options),
// 8192-byte and 65464-byte blocks. Both servers run in the foreground on
// free loopback ports and are ended afterwards. The machine may be shared:
// each case runs five times and the minimum is the figure to compare.
//
// The reference server is not part of the set-up: installing tftpd-hpa
// starts a daemon on port 69. Point SONAR_IN_TFTPD at an in.tftpd binary
// (default /usr/sbin/in.tftpd); its cases fail with a message when it is
// missing.
//
// usage: bench_tftp [google-benchmark options]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kImageBytes = 16 * 1024 * 1024;

quint16 freeUdpPort()
{
    QUdpSocket s;
    return s.bind(QHostAddress(QHostAddress::LocalHost), 0) ? s.localPort() : 0;
}

struct Server
{
    QString name;
    std::unique_ptr<QProcess> process;
    quint16 port = 0;
    QString error;
};

struct Fixture
{
    QTemporaryDir dir;
    QString curl;
    Server ours, reference;
};

Fixture* fixture = nullptr;

bool fetch(const Server& s, int blockBytes, const QString& out, QString* error)
{
    QStringList args { "-sS", "--max-time", "120" };
    if (blockBytes == 512)
        args << "--tftp-no-options";
    else
        args << "--tftp-blksize" << QString::number(blockBytes);
    args << QString("tftp://127.0.0.1:%1/image.hdf").arg(s.port) << "-o" << out;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(fixture->curl, args);
    if (!p.waitForFinished(130000) || p.exitCode() != 0) {
        *error = QString::fromLocal8Bit(p.readAll()).trimmed();
        return false;
    }
    return QFileInfo(out).size() == kImageBytes || (*error = "short file", false);
}

// Waits until the server hands out the image (it needs a moment to bind).
bool waitReady(Server& s)
{
    QElapsedTimer t;
    t.start();
    QString error;
    while (t.elapsed() < 15000) {
        if (s.process->state() != QProcess::Running) {
            s.error = s.name + " ended: " + QString::fromLocal8Bit(s.process->readAll());
            return false;
        }
        if (fetch(s, 65464, fixture->dir.filePath("warmup.hdf"), &error))
            return true;
        QThread::msleep(100);
    }
    s.error = s.name + " does not serve: " + error;
    return false;
}

void startServer(Server& s, const QString& program, const QStringList& args)
{
    s.process = std::make_unique<QProcess>();
    s.process->setProcessChannelMode(QProcess::MergedChannels);
    s.process->setWorkingDirectory(fixture->dir.path());
    s.process->start(program, args);
    if (!s.process->waitForStarted(10000)) {
        s.error = program + " would not start: " + s.process->errorString();
        return;
    }
    waitReady(s);
}

void setUp()
{
    fixture = new Fixture;
    fixture->curl = QStandardPaths::findExecutable("curl");
    const QString served = fixture->dir.filePath("served");
    QDir().mkpath(served);
    QFile f(served + "/image.hdf");
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, '\0');
    for (qint64 done = 0; done < kImageBytes; done += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        f.write(block);
    }
    f.close();

    fixture->ours.name = "TFTP";
    fixture->ours.port = freeUdpPort();
    startServer(fixture->ours, QCoreApplication::applicationDirPath() + "/TFTP",
        { "-platform", "offscreen", "--port", QString::number(fixture->ours.port), "--dir", served });

    fixture->reference.name = "in.tftpd";
    fixture->reference.port = freeUdpPort();
    QString inTftpd = qEnvironmentVariable("SONAR_IN_TFTPD", "/usr/sbin/in.tftpd");
    if (!QFileInfo(inTftpd).isExecutable()) {
        fixture->reference.error = "in.tftpd not found at " + inTftpd + " (set SONAR_IN_TFTPD)";
        return;
    }
    // Foreground, this port only, the same folder; stays root to read it.
    startServer(fixture->reference, inTftpd,
        { "-L", "-u", "root", "-a", QString("127.0.0.1:%1").arg(fixture->reference.port), "-s", served });
}

void tearDown()
{
    for (Server* s : { &fixture->ours, &fixture->reference }) {
        if (s->process && s->process->state() != QProcess::NotRunning) {
            s->process->kill();
            s->process->waitForFinished(5000);
        }
    }
    delete fixture;
    fixture = nullptr;
}

void fetchImage(benchmark::State& state, Server* s, int blockBytes)
{
    if (fixture->curl.isEmpty()) {
        state.SkipWithError("curl is not installed");
        return;
    }
    if (!s->error.isEmpty()) {
        state.SkipWithError(s->error.toLocal8Bit().constData());
        return;
    }
    const QString out = fixture->dir.filePath("fetched.hdf");
    for (auto _ : state) {
        QString error;
        if (!fetch(*s, blockBytes, out, &error)) {
            state.SkipWithError(error.toLocal8Bit().constData());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kImageBytes);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    setUp();
    for (int blockBytes : { 512, 8192, 65464 }) {
        for (Server* s : { &fixture->ours, &fixture->reference }) {
            const std::string name = "Fetch16MiB/" + s->name.toStdString() + "/blksize:" + std::to_string(blockBytes);
            benchmark::RegisterBenchmark(name.c_str(), fetchImage, s, blockBytes)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(2)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true)
                ->ComputeStatistics(
                    "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    tearDown();
    benchmark::Shutdown();
    return 0;
}
