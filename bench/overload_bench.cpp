// Memory of SonarConsole --survey against sonarhead-sim --rate max: the
// head sends faster than the hub decodes, the hub skips what it cannot
// reach, the resident memory must stay flat. Loopback only. A plain
// measuring program: prints figures, asserts nothing.
//
//   bench_overload [--seconds N (600)] [--range-index I (0 = 5 m)] [--record]
//
// --record also records (to a temporary folder, removed afterwards; at
// --rate max that is several GB a minute).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>

#include "AppSettings.h"
#include "BenchPorts.h"
#include <algorithm>
#include <cstdio>

namespace {

QString bin(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// Resident set of a process, MiB; -1 when it is gone.
double rssMiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 600;
    int rangeIndex = 0;
    bool record = false;
    const QStringList a = app.arguments();
    for (int i = 1; i < a.size(); ++i) {
        if (a[i] == QLatin1String("--seconds") && i + 1 < a.size())
            seconds = a[++i].toInt();
        else if (a[i] == QLatin1String("--range-index") && i + 1 < a.size())
            rangeIndex = a[++i].toInt();
        else if (a[i] == QLatin1String("--record"))
            record = true;
    }
    QTemporaryDir dir;
    const quint16 port = benchports::freePort();
    QProcess sim;
    sim.start(bin(QStringLiteral("sonarhead-sim")),
        { QStringLiteral("--port"), QString::number(port), QStringLiteral("--rate"), QStringLiteral("max") });
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(10000)) {
        std::printf("sonarhead-sim did not start\n");
        return 1;
    }
    {
        QSettings s(dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        appsettings::setSonarEndpoint(s, { QStringLiteral("127.0.0.1"), port });
        s.setValue(QStringLiteral("SonarPara/Range"), rangeIndex);
        s.setValue(QStringLiteral("Survey/CommandPauseMs"), 50);
    }
    QProcess console;
    console.setWorkingDirectory(dir.path());
    QStringList args { QStringLiteral("--survey"), QStringLiteral("--udp-port"),
        QString::number(benchports::freePort()) };
    if (record)
        args << QStringLiteral("--record") << QStringLiteral("bench.dat");
    console.start(bin(QStringLiteral("SonarConsole")), args);
    if (!console.waitForStarted(5000)) {
        std::printf("SonarConsole did not start\n");
        return 1;
    }
    const qint64 pid = console.processId();
    QByteArray out, err;
    auto drain = [&] {
        out += console.readAllStandardOutput();
        err += console.readAllStandardError();
        // Keep only the tail: a long run prints a line a second.
        if (out.size() > 1 << 20)
            out = out.right(1 << 16);
        if (err.size() > 1 << 20)
            err = err.right(1 << 16);
    };
    // Connected once status lines count pings.
    QElapsedTimer t;
    t.start();
    while (!out.contains("pings ") && t.elapsed() < 60000 && console.state() == QProcess::Running) {
        console.waitForReadyRead(100);
        drain();
    }
    const double startRss = rssMiB(pid);
    double maxRss = startRss;
    std::printf("%d s at --rate max, range index %d%s; RSS at start %.0f MiB\n", seconds, rangeIndex,
        record ? ", recording" : "", startRss);
    std::fflush(stdout);
    t.restart();
    qint64 nextReport = 60000;
    while (t.elapsed() < qint64(seconds) * 1000 && console.state() == QProcess::Running) {
        console.waitForReadyRead(200);
        drain();
        maxRss = std::max(maxRss, rssMiB(pid));
        if (t.elapsed() >= nextReport) {
            std::printf("  %3lld s: RSS %.0f MiB\n", static_cast<long long>(t.elapsed() / 1000), rssMiB(pid));
            std::fflush(stdout);
            nextReport += 60000;
        }
    }
    const double endRss = rssMiB(pid);
    ::kill(pid_t(pid), SIGINT);
    console.waitForFinished(120000);
    drain();
    sim.terminate();
    sim.waitForFinished(5000);
    const QList<QByteArray> lines = out.trimmed().split('\n');
    std::printf("RSS at end %.0f MiB, highest %.0f MiB; exit %d\n", endRss, maxRss, console.exitCode());
    std::printf("last status: %s\n", lines.isEmpty() ? "" : lines.last().constData());
    for (const QByteArray& line : err.split('\n'))
        if (line.contains(QByteArray("未处理")))
            std::printf("%s\n", line.constData());
    return 0;
}
