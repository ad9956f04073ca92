// sonar-campaign end to end on loopback: six simulated recordings, each cut
// into parts, on a cluster of three worker processes of which one is killed
// in the middle; the outputs equal the one-machine run's, a second run
// redoes nothing, a damaged recording is named and the rest processed, and
// nothing of the cluster listens beyond 127.0.0.1.
#include <QtTest>

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gdal.h>
#include <signal.h>

#include "TestSupport.h"

namespace {

// Written into each simulated recording; the tests expect the summary to total 6 * 40 = 240 pings
// for the full set and 2 * 40 = 80 for the mixed one.
constexpr int kPings = 40;
const char* const kPython = "/usr/bin/python3";

using Run = testsupport::ProgramRun;
using testsupport::runBuiltProgram;

// A file that cannot be opened reads as empty, just like an empty file. compareWithOneMachine
// therefore compares the file lists before it compares contents.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under a folder by relative path, the unit parts left out.
QStringList filesUnder(const QString& root)
{
    // Directory iteration has no fixed order, so the list is sorted; two trees can then be
    // compared with a plain ==, and against a literal list.
    QStringList found;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(root).relativeFilePath(it.next());
        if (!rel.startsWith(QLatin1String("parts/")))
            found << rel;
    }
    found.sort();
    return found;
}

// Both layers of a grid file as raw bits, with the georeferencing.
QByteArray gridBits(const QString& path)
{
    // Reads the grid through GDAL, so two containers that differ in bytes still compare equal when
    // their values do. An unopenable file gives an empty array, while an opened one gives at least
    // the 48 bytes of the geotransform; compareWithOneMachine relies on that difference.
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(QFile::encodeName(path).constData(), GA_ReadOnly);
    if (!ds)
        return QByteArray();
    QByteArray bits;
    double t[6] = {};
    GDALGetGeoTransform(ds, t);
    bits.append(reinterpret_cast<const char*>(t), sizeof t);
    bits.append(GDALGetProjectionRef(ds));
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    // GDAL counts bands from 1. Each band is read as 32-bit floats, hence 4 bytes a cell in the
    // buffer, and compared bit for bit without a tolerance.
    for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
        QByteArray band(w * h * 4, '\0');
        if (GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, 0, w, h, band.data(), w, h, GDT_Float32, 0, 0)
            != CE_None)
            band = "unreadable";
        bits += band;
    }
    GDALClose(ds);
    return bits;
}

// A missing or malformed summary gives an empty object, whose values read as 0, so the callers'
// comparisons with non-zero counts fail on it.
QJsonObject summaryOf(const QString& out)
{
    return QJsonDocument::fromJson(readAll(out + "/summary.json")).object();
}

// TCP sockets in LISTEN of a process that are bound beyond 127.0.0.1.
QStringList listenersBeyondLoopback(qint64 pid)
{
    // Joins two views of /proc: the process's descriptors give the inodes of its sockets, and the
    // kernel's TCP tables give address and state by inode. The process must still be running,
    // since its fd folder goes away with it.
    QSet<QString> inodes;
    // Socket descriptors are links to names like socket:[12345] that do not exist as files. Qt
    // lists such dangling links under QDir::System; without that flag they would be skipped.
    QDirIterator fds(QStringLiteral("/proc/%1/fd").arg(pid), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (fds.hasNext()) {
        const QString target = QFileInfo(fds.next()).symLinkTarget();
        // The pattern is left unanchored because symLinkTarget returns an absolute path, with the
        // fd folder in front of the socket name.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("socket:\\[(\\d+)\\]")).match(target);
        if (m.hasMatch())
            inodes.insert(m.captured(1));
    }
    QStringList beyond;
    for (const char* table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        const QList<QByteArray> lines = readAll(QString::fromLatin1(table)).split('\n');
        // Row 0 is the column header. In the other rows field 1 is the local address and port,
        // field 3 the state (0A is LISTEN) and field 9 the inode; the size test also drops the
        // empty piece after the last newline.
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].simplified().split(' ');
            if (f.size() < 10 || f[3] != "0A" || !inodes.contains(QString::fromLatin1(f[9])))
                continue;
            const QByteArray local = f[1].left(f[1].indexOf(':'));
            if (local != "0100007F" && local != "0000000000000000FFFF00000100007F"
                && local != "00000000000000000000000001000000")
                beyond << QString::fromLatin1(table) + QLatin1Char(' ') + QString::fromLatin1(f[1]);
        }
    }
    return beyond;
}

// A Dask process of ours (scheduler or worker), its log read as it comes.
struct DaskProcess
{
    // Callers merge the channels before starting it, because readAll takes standard output and the
    // awaited messages may come on standard error.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray log;
    // Returns true once the text has appeared anywhere in the log so far. It gives up at the
    // timeout or when the process ends, and the collected log then serves as the failure message.
    bool waitFor(const QByteArray& text, int ms)
    {
        QElapsedTimer t;
        t.start();
        process->waitForStarted(ms);
        while (!log.contains(text) && t.elapsed() < ms && process->state() == QProcess::Running) {
            // No event loop runs here, so this call is what moves the process's output along. The
            // short slices let the loop recheck the time and the process state.
            process->waitForReadyRead(200);
            log += process->readAll();
        }
        // Picks up what arrived after the last slice, such as the final words of a process that
        // has just exited.
        log += process->readAll();
        return log.contains(text);
    }
    // A failed QVERIFY returns from the test early; killing here keeps the cluster from outliving
    // it.
    ~DaskProcess()
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
};

} // namespace

// initTestCase builds the shared state: the recordings, config.ini and the reference outputs in
// "one". The two tests read it and write to separate folders, "dist" and "mixedout", so either can
// run without the other.
class TstCampaign : public QObject
{
    Q_OBJECT

    testsupport::IsolatedWorkDir dir_;
    // Paths relative to the work folder, in the order simulated: indices 0 to 2 are day1, 3 to 5
    // are day2.
    QStringList recordings_;

private Q_SLOTS:
    // If a check fails here, Qt Test runs none of the tests, so a missing prerequisite is reported
    // once with its own message.
    void initTestCase()
    {
        QVERIFY2(QFileInfo(kPython).isExecutable(), "no /usr/bin/python3");
        QProcess dask;
        dask.start(kPython, { "-c", "import distributed" });
        QVERIFY(dask.waitForFinished(60000));
        QVERIFY2(dask.exitCode() == 0, "Debian's python3-distributed is missing (scripts/setup installs it)");
        QVERIFY2(QFileInfo(testsupport::binDir() + "/sonar-campaign").isExecutable(), "sonar-campaign is not built");

        // Six lines, two days, side by side; the floor slopes to the east.
        QDir().mkpath(dir_.file("rec/day1"));
        QDir().mkpath(dir_.file("rec/day2"));
        // For i = 4 this gives rec/day2/line2.dat, seed 5, longitude 122.501600 and heading 0.
        // Neighbouring lines run in opposite directions about 38 m apart. Both days use the same
        // file names, so outputs must keep the day folder to stay distinct.
        for (int i = 0; i < 6; ++i) {
            const QString name = QString("rec/day%1/line%2.dat").arg(i / 3 + 1).arg(i % 3 + 1);
            const Run sim = runBuiltProgram("sonarhead-sim",
                { "--write-dat", name, "--pings", QString::number(kPings), "--range", "40", "--depth", "25",
                    "--slope-east", "3", "--seed", QString::number(i + 1), "--latitude", "30.5", "--longitude",
                    QString::number(122.5 + 0.0004 * i, 'f', 6), "--heading", i % 2 ? "180" : "0" },
                dir_.path());
            QVERIFY2(sim.exitCode == 0, sim.err.constData());
            recordings_ << name;
        }
        QFile config(dir_.file("config.ini"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[Installation]\nTransducerZ=0.5\nAntennaY=-2\nWaterline=0.8\n");
        // Closing flushes the settings to disk before the child processes read them.
        config.close();

        // The one-machine run every campaign is compared with.
        const Run one = runBuiltProgram("sonar-reprocess",
            { "--config", "config.ini", "--cell", "2", "--jobs", "2", "--root", "rec", "--out", "one" }, dir_.path());
        QVERIFY2(one.exitCode == 0, one.err.constData());
        // Six soundings files, one per recording, and the grid as BAG, PNG and GeoTIFF.
        QCOMPARE(filesUnder(dir_.file("one")).size(), 6 + 3);
    }

    // An existing cluster of three workers on loopback; one is killed while
    // units run. The run ends with the one-machine outputs: the same bytes of
    // soundings and GeoTIFF, the same bits in both BAG layers.
    void killedWorkerChangesNothing()
    {
        // The port is chosen beforehand because the workers and the campaign are given the address
        // on their command lines.
        const QString port = QString::number(testsupport::freeTcpPort());
        DaskProcess scheduler;
        scheduler.process->setProcessChannelMode(QProcess::MergedChannels);
        scheduler.process->start(kPython,
            { "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", port, "--dashboard-address",
                "127.0.0.1:0", "--no-dashboard" });
        // The workers are started only after the scheduler has announced itself, so that they find
        // something to connect to.
        QVERIFY2(scheduler.waitFor("Scheduler at:", 60000), scheduler.log.constData());
        const QString address = "tcp://127.0.0.1:" + port;
        // DaskProcess can be neither copied nor moved, so the vector holds pointers.
        std::vector<std::unique_ptr<DaskProcess>> workers;
        for (int i = 0; i < 3; ++i) {
            workers.push_back(std::make_unique<DaskProcess>());
            DaskProcess& w = *workers.back();
            w.process->setProcessChannelMode(QProcess::MergedChannels);
            // Without a nanny the started process is the worker itself: the kill below hits it
            // directly and nothing restarts it.
            w.process->start(kPython,
                { "-m", "distributed.cli.dask_worker", address, "--host", "127.0.0.1", "--nworkers", "1", "--nthreads",
                    "1", "--no-nanny", "--no-dashboard", "--dashboard-address", "127.0.0.1:0" });
        }
        // All three are started before the first wait, so they come up side by side. The campaign
        // begins with the full cluster registered.
        for (auto& w : workers)
            QVERIFY2(w->waitFor("Registered to:", 60000), w->log.constData());

        QProcess run;
        run.setWorkingDirectory(dir_.path());
        run.setProcessChannelMode(QProcess::SeparateChannels);
        // Parts of at most 7 MB: three or more per recording.
        const QStringList args
            = { "rec", "dist", "--config", "config.ini", "--cell", "2", "--scheduler", address, "--unit-mb", "7" };
        QString problem = testsupport::startBuiltProgram(run, "sonar-campaign", args);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QByteArray err;
        // Same scheme as DaskProcess::waitFor, but on standard error, where the campaign reports
        // its progress. The text accumulates in err, so later checks can also search earlier
        // output.
        auto readUntil = [&](const QByteArray& text, int ms) {
            QElapsedTimer t;
            t.start();
            while (!err.contains(text) && t.elapsed() < ms && run.state() == QProcess::Running) {
                run.waitForReadyRead(200);
                err += run.readAllStandardError();
            }
            err += run.readAllStandardError();
            return err.contains(text);
        };
        QVERIFY2(readUntil(" done before", 120000), err.constData());
        // The words waited for above end this pattern, so the whole plan is in the buffer by now.
        // "0 done before" confirms that the run starts from nothing.
        const QRegularExpressionMatch plan
            = QRegularExpression("campaign: 6 recordings, (\\d+) units, 0 done before").match(QString::fromUtf8(err));
        QVERIFY2(plan.hasMatch(), err.constData());
        const QByteArray units = plan.captured(1).toUtf8();
        // Twelve is two parts for each of the six recordings.
        QVERIFY2(units.toInt() >= 12, "the recordings were not cut into parts");
        // Waiting for the first finished unit puts the kill in the middle of the work. With 18
        // units the text would be "units 1/18".
        QVERIFY2(readUntil("units 1/" + units, 240000), err.constData());
        // Nothing of the cluster or the command listens beyond loopback.
        QStringList beyond
            = listenersBeyondLoopback(run.processId()) + listenersBeyondLoopback(scheduler.process->processId());
        for (auto& w : workers)
            beyond += listenersBeyondLoopback(w->process->processId());
        QVERIFY2(beyond.isEmpty(), qPrintable(beyond.join(", ")));

        // SIGKILL cannot be caught, so the worker gets no chance to finish its unit or sign off
        // from the scheduler.
        QVERIFY(::kill(pid_t(workers[1]->process->processId()), SIGKILL) == 0);
        // Marks how much output had been read at the kill; the final count has to turn up after
        // this point.
        const int killedAt = err.size();
        QVERIFY2(run.waitForFinished(300000), "the campaign did not finish");
        err += run.readAllStandardError();
        QVERIFY2(run.exitCode() == 0, err.constData());
        QVERIFY2(
            err.mid(killedAt).contains("units " + units + "/" + units), "no unit was left when the worker was killed");
        compareWithOneMachine("dist");
        const QJsonObject summary = summaryOf(dir_.file("dist"));
        QCOMPARE(summary.value("lines_done").toInt(), 6);
        // 240 pings in total: cutting into parts and redoing lost units must neither drop nor
        // double any.
        QCOMPARE(summary.value("pings").toInt(), 6 * kPings);

        // Again: every unit is done, none is run, the outputs stay.
        const QByteArray before = readAll(dir_.file("dist/grid.tif"));
        const Run again = runBuiltProgram("sonar-campaign", args, dir_.path());
        QVERIFY2(again.exitCode == 0, again.err.constData());
        // With 18 units the second run has to say "18 units, 18 done before". The missing
        // "cluster:" line shows that it did not get as far as announcing a cluster.
        QVERIFY2(again.err.contains(units + " units, " + units + " done before"), again.err.constData());
        QVERIFY(!again.err.contains("cluster:"));
        QVERIFY(readAll(dir_.file("dist/grid.tif")) == before);
    }

    // A damaged recording is named in the summary; the others are processed
    // and gridded; no output of the damaged one, no temporary file, remains.
    // The command's own local cluster, on loopback.
    void damagedRecordingIsNamed()
    {
        QDir().mkpath(dir_.file("mixed/sub"));
        // These are day1/line1 and day1/line2 under new paths, so their soundings can be compared
        // with the reference run's.
        for (int i = 0; i < 2; ++i)
            QVERIFY(QFile::copy(dir_.file(recordings_[i]), dir_.file(QString("mixed/line%1.dat").arg(i + 1))));
        QFile broken(dir_.file("mixed/sub/broken.dat"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        QByteArray noise(300000, '\0');
        // A fixed formula gives the same bytes in every run, for example 138 at i = 1. The 64-bit
        // product is needed because 299999 * 7919 is about 2.38 billion, beyond a 32-bit int.
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((qint64(i) * 7919) % 251);
        broken.write(noise);
        broken.close();

        QProcess run;
        run.setWorkingDirectory(dir_.path());
        const QString problem = testsupport::startBuiltProgram(run, "sonar-campaign",
            { "mixed", "mixedout", "--config", "config.ini", "--cell", "2", "--workers", "2", "--retries", "1",
                "--zone", "51" });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QByteArray err;
        QElapsedTimer t;
        t.start();
        // The pattern below is searched once, so the cluster line must come before the "campaign:
        // " line that ends this wait.
        while (!err.contains("campaign: ") && t.elapsed() < 120000 && run.state() == QProcess::Running) {
            run.waitForReadyRead(200);
            err += run.readAllStandardError();
        }
        const QRegularExpressionMatch cluster
            = QRegularExpression("cluster: tcp://127\\.0\\.0\\.1:\\d+, 2 workers \\(pids ([0-9 ]+)\\)")
                  .match(QString::fromUtf8(err));
        QVERIFY2(cluster.hasMatch(), err.constData());
        // The scheduler runs in the command; each worker under its nanny.
        QStringList beyond = listenersBeyondLoopback(run.processId());
        for (const QString& pid : cluster.captured(1).split(' ', Qt::SkipEmptyParts)) {
            beyond += listenersBeyondLoopback(pid.toLongLong());
            // The fourth field of stat is the parent's pid, which leads from the worker to its
            // nanny. If the process has gone, the split gives a single empty piece and the parent
            // is skipped.
            const QList<QByteArray> stat = readAll("/proc/" + pid + "/stat").split(' ');
            if (stat.size() > 3)
                beyond += listenersBeyondLoopback(stat[3].toLongLong());
        }
        QVERIFY2(beyond.isEmpty(), qPrintable(beyond.join(", ")));
        QVERIFY2(run.waitForFinished(300000), "the campaign did not finish");
        err += run.readAllStandardError();
        // Exit code 1 reports that a recording failed though the run completed. The exit status is
        // checked as well because the code means nothing after a crash.
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 1, err.constData());
        const QString text = QString::fromUtf8(readAll(dir_.file("mixedout/summary.txt")));
        QVERIFY2(text.contains(QRegularExpression("FAILED  sub/broken.dat: .*holds no ping frame")), qPrintable(text));
        QVERIFY2(text.contains("done    line1.dat") && text.contains("done    line2.dat"), qPrintable(text));
        const QJsonObject summary = summaryOf(dir_.file("mixedout"));
        QCOMPARE(summary.value("lines_done").toInt(), 2);
        QCOMPARE(summary.value("lines_failed").toInt(), 1);
        QCOMPARE(summary.value("pings").toInt(), 2 * kPings);
        const QStringList files = filesUnder(dir_.file("mixedout"));
        // The exact list also proves that nothing was written under lines/sub for the damaged
        // recording.
        QCOMPARE(files,
            QStringList({ "grid.bag", "grid.png", "grid.tif", "lines/line1.csv", "lines/line2.csv", "summary.json",
                "summary.txt" }));
        // The soundings of a line must not depend on its folder or on a damaged neighbour.
        QVERIFY(readAll(dir_.file("mixedout/lines/line1.csv")) == readAll(dir_.file("one/lines/day1/line1.csv")));
        // filesUnder leaves this folder out, so leftovers in it need a scan of their own.
        QDirIterator parts(dir_.file("mixedout/parts"), QDir::Files);
        while (parts.hasNext())
            QVERIFY2(!parts.next().contains(".part-"), "a temporary file was left");
    }

private:
    void compareWithOneMachine(const QString& out)
    {
        // A failed check returns from this helper alone; the calling test carries on, already
        // marked as failed.
        const QStringList expected = filesUnder(dir_.file("one"));
        QStringList got = filesUnder(dir_.file(out));
        // The one-machine run writes no summaries, so they are taken out before the lists are
        // compared.
        got.removeAll("summary.json");
        got.removeAll("summary.txt");
        QCOMPARE(got, expected);
        for (const QString& f : expected) {
            if (f.endsWith(".bag"))
                QVERIFY2(gridBits(dir_.file("one/" + f)) == gridBits(dir_.file(out + "/" + f)), qPrintable(f));
            else
                QVERIFY2(readAll(dir_.file("one/" + f)) == readAll(dir_.file(out + "/" + f)), qPrintable(f));
        }
        // Two unreadable BAG files would both give empty bits and compare equal in the loop; this
        // rules that out.
        QVERIFY(!gridBits(dir_.file(out + "/grid.bag")).isEmpty());
    }
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TstCampaign)
#include "tst_campaign.moc"
