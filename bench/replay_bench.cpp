// Timing of the headless replay (simulator recordings at 300 m and 50 m,
// with the detection library and UDP export) and of indexing a 3 GB
// recording. A plain timing program: prints figures, asserts nothing.
//
//   replay_bench [--pings300 N] [--pings50 N] [--keep DIR]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <cstdio>

#include "PingRecords.h"
#include "PlayBackDat.h"

namespace {

// Times two kinds of work. For the replay it lets the simulator write a recording and then runs
// SonarConsole on it as a separate process; for the index it builds a large sparse file and calls
// PlayBackDat::buildIndex in this process, first on intact frames and then with one length word
// spoiled. Each figure is the shortest of several runs, which keeps out disturbance from other
// load. The programs it starts are looked up in the folder of this executable.
QString bin(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// True only if the simulator ended within 10 minutes with exit code 0; a program that can't be
// started also gives false.
bool writeRecording(const QString& file, int range, int pings)
{
    QProcess p;
    p.start(bin(QStringLiteral("sonarhead-sim")),
        { QStringLiteral("--write-dat"), file, QStringLiteral("--pings"), QString::number(pings),
            QStringLiteral("--range"), QString::number(range) });
    return p.waitForFinished(600000) && p.exitCode() == 0;
}

// Writes one recording and replays it three times. A single failed run ends the function without a
// figure for this range.
void benchReplay(const QString& dir, int range, int pings)
{
    // The range is part of the name (rec300.dat, rec50.dat), so both recordings fit in one folder.
    const QString file = QDir(dir).filePath(QStringLiteral("rec%1.dat").arg(range));
    if (!writeRecording(file, range, pings)) {
        std::printf("replay %3d m: simulator recording failed\n", range);
        return;
    }
    // A bound receiver that never reads: the export runs as it would with a
    // navigation package listening.
    QUdpSocket rx;
    rx.bind(QHostAddress(QHostAddress::LocalHost), 0);
    // Larger than any real time, so the first run always replaces it.
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        QElapsedTimer t;
        // Started before the process, so loading the program is part of the time.
        t.start();
        p.start(bin(QStringLiteral("SonarConsole")),
            { QStringLiteral("--replay"), file, QStringLiteral("--udp-port"), QString::number(rx.localPort()) });
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            std::printf("replay %3d m: SonarConsole failed (%d)\n", range, p.exitCode());
            return;
        }
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    // There and back at 1500 m/s: 2 * 300 / 1500 s = 400 ms, and 66.7 ms for 50 m. At 4 ms per
    // ping, 300 m would print as 100 times faster than real time.
    const double twoWayMs = 2.0 * range / 1500.0 * 1000.0;
    const double perPing = best / pings;
    std::printf("replay %3d m: %d pings in %.0f ms (best of 3, process start included): %.2f ms/ping, "
                "two-way travel time %.1f ms -> %.1f x faster than real time\n",
        range, pings, best, perPing, twoWayMs, twoWayMs / perPing);
}

void benchIndex(const QString& dir)
{
    const QString file = QDir(dir).filePath(QStringLiteral("sparse3g.dat"));
    const qint64 target = 3LL * 1024 * 1024 * 1024;
    const qint32 l1 = qint32(pingderived::expectedSonarLength(50));
    const qint32 l2 = 2000;
    int frames = 0;
    {
        QFile f(file);
        // Setting the size alone gives 3 GiB that read as zeros; where the file system supports
        // holes, hardly any disk space is used.
        if (!f.open(QIODevice::WriteOnly) || !f.resize(target)) {
            std::printf("index: cannot create %s\n", qPrintable(file));
            return;
        }
        // Only the markers and length words are written: the file stays sparse.
        for (qint64 s = 0; s + frame::length(l1, l2) <= target; s += frame::length(l1, l2)) {
            f.seek(s);
            f.write(frame::kStartMark, 4);
            f.seek(s + frame::kSonarLength);
            f.write(reinterpret_cast<const char*>(&l1), 4);
            // This length word lies behind the sonar block, so its place depends on l1 as well as
            // on the start of the frame.
            f.seek(frame::senorLengthOffset(s + l1));
            f.write(reinterpret_cast<const char*>(&l2), 4);
            f.seek(s + frame::length(l1, l2) - frame::kMarkBytes);
            f.write(frame::kEndMark, frame::kMarkBytes);
            ++frames;
        }
    }
    double best = 1e30;
    int entries = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        // Every run indexes the same unchanged file, so keeping the last count is enough. Later
        // runs can profit from pages the system has cached, and the best time reflects that.
        entries = PlayBackDat::buildIndex(file).size();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    std::printf("index: %.2f GB, %d frames written, %d indexed, best of 5: %.1f ms\n", target / 1073741824.0, frames,
        entries, best);
    // One corrupt length word half way: the indexer scans only up to the next frame.
    {
        QFile f(file);
        if (f.open(QIODevice::ReadWrite)) {
            // Just under 2 GiB. Placed about 1.5 GiB into a 3 GiB file, the frame would end beyond
            // the end of the file.
            const qint32 bad = 0x7fffff00;
            f.seek(qint64(frames / 2) * frame::length(l1, l2) + frame::kSonarLength);
            f.write(reinterpret_cast<const char*>(&bad), 4);
        }
    }
    best = 1e30;
    qint64 skipped = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        entries = PlayBackDat::buildIndex(file, nullptr, &skipped).size();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    // Removed explicitly, so a folder given with --keep retains the two recordings but not this
    // file.
    QFile::remove(file);
    std::printf("index with one corrupt frame: %d indexed, %lld bytes skipped, best of 5: %.1f ms\n", entries,
        static_cast<long long>(skipped), best);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int pings300 = 100, pings50 = 600;
    QString keep;
    const QStringList a = app.arguments();
    // Each option needs a value behind it, so an option standing last is ignored.
    for (int i = 1; i + 1 < a.size(); ++i) {
        if (a[i] == QLatin1String("--pings300"))
            pings300 = a[i + 1].toInt();
        else if (a[i] == QLatin1String("--pings50"))
            pings50 = a[i + 1].toInt();
        else if (a[i] == QLatin1String("--keep"))
            keep = a[i + 1];
    }
    // Deleted with its contents when main returns; with --keep the files go to the given folder
    // instead.
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    benchReplay(dir, 300, pings300);
    benchReplay(dir, 50, pings50);
    benchIndex(dir);
    return 0;
}
