// A firmware image fetched by curl over loopback TFTP, from our TFTP program
// and from in.tftpd (Debian's tftpd-hpa) serving the same file to the same
// client in the same run: 16 MiB and 128 MiB, at 512-byte blocks (no
// options), 8192-byte and 65464-byte blocks. Each repetition fetches once
// from each server, the order alternating, so a shared machine's load falls
// on both alike; compare the counters' min and median (milliseconds per
// fetch, and our time over theirs).
//
// The reference server is not part of the set-up: installing tftpd-hpa may
// start a daemon on port 69 of every address. Unpack its binary instead
// (apt-get download tftpd-hpa libwrap0; dpkg-deb -x each into one folder),
// point SONAR_IN_TFTPD at its in.tftpd and LD_LIBRARY_PATH at the libwrap
// folder. It runs in the foreground on a free loopback port only; without
// it the cases fail with a message.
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
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

#include "BenchPorts.h"

namespace {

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
    int round = 0;
};

Fixture* fixture = nullptr;

QString imageName(qint64 bytes)
{
    return QString("image-%1.hdf").arg(bytes);
}

bool fetch(const Server& s, int blockBytes, qint64 bytes, QString* error)
{
    const QString out = fixture->dir.filePath("fetched.hdf");
    QStringList args { "-sS", "--max-time", "300" };
    if (blockBytes == 512)
        args << "--tftp-no-options";
    else
        args << "--tftp-blksize" << QString::number(blockBytes);
    args << QString("tftp://127.0.0.1:%1/%2").arg(s.port).arg(imageName(bytes)) << "-o" << out;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(fixture->curl, args);
    if (!p.waitForFinished(310000) || p.exitCode() != 0) {
        *error = s.name + ": " + QString::fromLocal8Bit(p.readAll()).trimmed();
        return false;
    }
    if (QFileInfo(out).size() != bytes) {
        *error = s.name + ": short file";
        return false;
    }
    return true;
}

// Waits until the server hands out an image (it needs a moment to bind).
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
        if (fetch(s, 65464, 16 << 20, &error))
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

void writeImage(const QString& path, qint64 bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, '\0');
    for (qint64 done = 0; done < bytes; done += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        f.write(block);
    }
}

void setUp()
{
    fixture = new Fixture;
    fixture->curl = QStandardPaths::findExecutable("curl");
    const QString served = fixture->dir.filePath("served");
    QDir().mkpath(served);
    for (qint64 bytes : { qint64(16) << 20, qint64(128) << 20 })
        writeImage(served + "/" + imageName(bytes), bytes);

    fixture->ours.name = "TFTP";
    fixture->ours.port = benchports::freePort(true);
    startServer(fixture->ours, QCoreApplication::applicationDirPath() + "/TFTP",
        { "-platform", "offscreen", "--unattended", "--address", "127.0.0.1", "--port",
            QString::number(fixture->ours.port), "--dir", served });

    fixture->reference.name = "in.tftpd";
    fixture->reference.port = benchports::freePort(true);
    const QString inTftpd = qEnvironmentVariable("SONAR_IN_TFTPD", "/usr/sbin/in.tftpd");
    if (!QFileInfo(inTftpd).isExecutable()) {
        fixture->reference.error = "in.tftpd not found at " + inTftpd + " (set SONAR_IN_TFTPD)";
        return;
    }
    // Foreground, this loopback port only, the same folder; stays root to read it.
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

void fetchImage(benchmark::State& state, qint64 bytes, int blockBytes)
{
    if (fixture->curl.isEmpty()) {
        state.SkipWithError("curl is not installed");
        return;
    }
    for (Server* s : { &fixture->ours, &fixture->reference }) {
        if (!s->error.isEmpty()) {
            state.SkipWithError(s->error.toLocal8Bit().constData());
            return;
        }
    }
    double oursMs = 0, referenceMs = 0;
    for (auto _ : state) {
        // Alternate who goes first.
        const bool oursFirst = (fixture->round++ % 2) == 0;
        for (int i = 0; i < 2; ++i) {
            Server* s = (i == 0) == oursFirst ? &fixture->ours : &fixture->reference;
            QString error;
            QElapsedTimer t;
            t.start();
            if (!fetch(*s, blockBytes, bytes, &error)) {
                state.SkipWithError(error.toLocal8Bit().constData());
                return;
            }
            (s == &fixture->ours ? oursMs : referenceMs) += double(t.nsecsElapsed()) / 1e6;
        }
    }
    const double n = double(state.iterations());
    state.counters["TFTP_ms"] = oursMs / n;
    state.counters["in.tftpd_ms"] = referenceMs / n;
    state.counters["ratio"] = oursMs / referenceMs;
    state.SetBytesProcessed(state.iterations() * bytes * 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    setUp();
    for (qint64 bytes : { qint64(16) << 20, qint64(128) << 20 }) {
        for (int blockBytes : { 512, 8192, 65464 }) {
            const std::string name
                = "Fetch" + std::to_string(bytes >> 20) + "MiB/blksize:" + std::to_string(blockBytes);
            benchmark::RegisterBenchmark(name.c_str(), fetchImage, bytes, blockBytes)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1)
                ->Repetitions(bytes > (16 << 20) ? 5 : 9)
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
