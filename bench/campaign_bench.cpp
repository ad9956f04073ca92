// A campaign of simulated recordings reprocessed two ways on the same cores:
// the one-machine path (sonar-reprocess --root, each recording on every
// core in turn) and sonar-campaign on a local Dask cluster of one worker
// process per core. Each run is pinned to its cores with taskset; wall time,
// CPU of the run and its children, pings/s, real-time factor, and whether
// both wrote the same soundings and grid. A plain timing program: prints
// figures, asserts nothing.
//
//   campaign_bench [--files N] [--pings P] [--range M] [--cores 1,2,4,8]
//                  [--first-core C] [--unit-mb MB] [--repeat R] [--keep DIR]
//
// With --repeat the two paths alternate R times and the faster run of each
// counts (the machine is shared). "start-up" is the campaign's time until
// its cluster runs and its plan is made.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

QString bin(const char* name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

double childCpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timed
{
    bool ok = false;
    double wall = 0.0, cpu = 0.0;
    double startup = 0.0; // until the line `mark` on standard error
    QByteArray out, err;
};

Timed run(const QStringList& command, const QString& workDir, const QByteArray& mark = QByteArray())
{
    Timed t;
    QProcess p;
    p.setWorkingDirectory(workDir);
    const double cpu0 = childCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    p.start(command.first(), command.mid(1));
    if (!p.waitForStarted(10000))
        return t;
    while (p.state() == QProcess::Running && clock.elapsed() < 3600 * 1000) {
        p.waitForReadyRead(20);
        t.err += p.readAllStandardError();
        if (t.startup == 0.0 && !mark.isEmpty() && t.err.contains(mark))
            t.startup = clock.nsecsElapsed() / 1e9;
    }
    p.waitForFinished(1000);
    t.wall = clock.nsecsElapsed() / 1e9;
    t.cpu = childCpuSeconds() - cpu0;
    t.out = p.readAllStandardOutput();
    t.err += p.readAllStandardError();
    t.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return t;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool sameOutputs(const QString& a, const QString& b)
{
    QDirIterator it(a + "/lines", QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString rel = QDir(a).relativeFilePath(it.next());
        if (readAll(a + '/' + rel) != readAll(b + '/' + rel))
            return false;
        ++files;
    }
    return files > 0 && readAll(a + "/grid.tif") == readAll(b + "/grid.tif");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char* name, const QString& fallback) {
        const int i = args.indexOf(QLatin1String(name));
        return i > 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
    };
    const int files = option("--files", "8").toInt(), pings = option("--pings", "300").toInt();
    const QString range = option("--range", "50");
    const int firstCore = option("--first-core", "2").toInt();
    const QString unitMb = option("--unit-mb", "1024");
    const int repeat = std::max(1, option("--repeat", "1").toInt());
    QList<int> cores;
    for (const QString& c : option("--cores", "1,2,4,8").split(','))
        cores << c.toInt();

    QTemporaryDir tmp;
    const QString keep = option("--keep", QString());
    const QString work = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(work + "/rec");
    QFile config(work + "/config.ini");
    if (config.open(QIODevice::WriteOnly))
        config.write("[Installation]\nTransducerZ=0.5\nAntennaY=-2\nWaterline=0.8\n");
    config.close();
    for (int i = 0; i < files; ++i) {
        const QString name = QString("rec/line%1.dat").arg(i + 1, 2, 10, QLatin1Char('0'));
        if (QFile::exists(work + '/' + name))
            continue;
        const Timed sim = run({ bin("sonarhead-sim"), "--write-dat", name, "--pings", QString::number(pings), "--range",
                                  range, "--depth", "30", "--slope-east", "3", "--seed", QString::number(i + 1),
                                  "--longitude", QString::number(122.5 + 0.0006 * i, 'f', 6) },
            work);
        if (!sim.ok) {
            std::fprintf(stderr, "sonarhead-sim failed: %s\n", sim.err.constData());
            return 1;
        }
    }
    qint64 bytes = 0;
    for (const QFileInfo& f : QDir(work + "/rec").entryInfoList(QDir::Files))
        bytes += f.size();
    std::printf("%d recordings of %d pings at %s m range, %.2f GB; cores from %d\n\n", files, pings,
        range.toUtf8().constData(), bytes / 1e9, firstCore);
    std::printf("| cores | path | wall | start-up | CPU | pings/s | real-time factor | same outputs |\n"
                "|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);

    for (int c : cores) {
        const QString cpus = QString("%1-%2").arg(firstCore).arg(firstCore + c - 1);
        const QString one = QString("one-%1").arg(c), dist = QString("dist-%1").arg(c);
        QDir(work + '/' + one).removeRecursively();
        QDir(work + '/' + dist).removeRecursively();
        Timed a, b;
        for (int r = 0; r < repeat; ++r) {
            QDir(work + '/' + dist).removeRecursively();
            const Timed ra = run({ "taskset", "-c", cpus, bin("sonar-reprocess"), "--config", "config.ini", "--cell",
                                     "1", "--jobs", QString::number(c), "--root", "rec", "--out", one },
                work);
            const Timed rb = run({ "taskset", "-c", cpus, bin("sonar-campaign"), "rec", dist, "--config", "config.ini",
                                     "--cell", "1", "--workers", QString::number(c), "--unit-mb", unitMb },
                work, "campaign: ");
            if (r == 0 || (ra.ok && ra.wall < a.wall))
                a = ra;
            if (r == 0 || (rb.ok && rb.wall < b.wall))
                b = rb;
        }
        const QJsonObject summary = QJsonDocument::fromJson(readAll(work + '/' + dist + "/summary.json")).object();
        const double survey = summary.value("survey_seconds").toDouble();
        const int total = summary.value("pings").toInt();
        const bool same = a.ok && b.ok && sameOutputs(work + '/' + one, work + '/' + dist);
        for (const auto& [name, t] : { std::pair<const char*, const Timed&>("one machine", a), { "campaign", b } }) {
            if (!t.ok) {
                std::printf("| %d | %s | failed: %s | | | | | |\n", c, name, t.err.right(300).constData());
                continue;
            }
            std::printf("| %d | %s | %.2f s | %s | %.1f s | %.0f | %.0f x | %s |\n", c, name, t.wall,
                t.startup > 0 ? qPrintable(QString::number(t.startup, 'f', 2) + " s") : "", t.cpu, total / t.wall,
                survey / t.wall, same ? "yes" : "NO");
        }
        std::fflush(stdout);
    }
    return 0;
}
