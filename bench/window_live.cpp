// The operator window against sonarhead-sim, as a surveyor runs it: connects
// from the window, shows the displays and counts, over the measuring time,
// the frames the link accepted and lost, the pings the window showed, the
// share of time the GUI thread was busy (its CPU time), and how long a posted click waited
// for the GUI thread (one every 100 ms). With --playback it plays a recording
// of the simulator's instead (written with --write-dat at the slider's range)
// and counts the frames played and the pings shown the same way.
//
// usage: window_live [--range-index I] [--depth M] [--seconds S]
//                    [--playback] [--pings N]
//        (needs an X display, e.g. xvfb-run; loopback only)

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QSlider>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "AppSettings.h"
#include "BenchPorts.h"
#include "PlayBackDat.h"
#include "ProcessData.h"
#include "SurveyDatMode.h"
#include "UiPlaySurvey.h"
#include "ui_UiPlaySurvey.h"

namespace {

qint64 threadCpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Posts a click every 100 ms and keeps how long each waited for the GUI thread.
struct ClickProbe
{
    explicit ClickProbe(QObject* target)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, target] {
            QElapsedTimer posted;
            posted.start();
            QMetaObject::invokeMethod(
                target, [this, posted] { ms.push_back(posted.nsecsElapsed() / 1e6); }, Qt::QueuedConnection);
        });
        timer.start(100);
    }
    double median()
    {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    QTimer timer;
    std::vector<double> ms;
};

int playRecording(QApplication& app, const QCommandLineParser& p)
{
    const int rangeIndex = p.value("range-index").toInt();
    const int range = UiPlaySurvey::rangeMetres(rangeIndex);
    const QString file = QDir::current().absoluteFilePath(QStringLiteral("line.dat"));
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/sonarhead-sim"),
        { QStringLiteral("--write-dat"), file, QStringLiteral("--pings"), p.value("pings"), QStringLiteral("--depth"),
            p.value("depth"), QStringLiteral("--range"), QString::number(range) });
    if (!sim.waitForFinished(300000) || sim.exitCode() != 0) {
        std::fprintf(stderr, "sonarhead-sim --write-dat failed\n");
        return 1;
    }

    UiPlaySurvey w;
    w.exportPort = benchports::freePort(true);
    w.PlayHide();
    w.setGeometry(0, 0, 1600, 900);
    w.show();
    w.ui->checkBox_Side->click();
    w.ui->checkBox_Senor->click();
    w.openFileProvider = [file](const QString&) { return file; };
    // The measure is the window's own pace, not the recording's.
    w.setPlaybackSpeed(0.0);
    w.OpenFile();
    if (!w.player || !w.player->pingIndex || w.player->pingIndex->isEmpty()) {
        std::fprintf(stderr, "the recording could not be indexed\n");
        return 1;
    }
    qint64 shown = 0;
    int played = -1;
    QObject::connect(w.player->hub, &ProcessData::SendImageData, &w, [&shown] { ++shown; });
    QObject::connect(w.player->hub, &ProcessData::PlaybackFinished, &app, [&played, &app](int n) {
        played = n;
        app.quit();
    });
    const qint64 cpu0 = threadCpuNs();
    ClickProbe clicks(&w);
    QElapsedTimer measure;
    measure.start();
    QTimer::singleShot(int(p.value("seconds").toDouble() * 1000), &app, &QCoreApplication::quit);
    w.StartFile();
    app.exec();
    const double elapsed = measure.nsecsElapsed() / 1e9;
    const qint64 busyNs = threadCpuNs() - cpu0;
    clicks.timer.stop();
    const qint64 frames = played >= 0 ? played : w.ui->PlaybackSlider->value() + 1;
    std::printf("playback at %d m, %.1f s: %lld of %d frames played, %.1f frames/s, window %.1f pings/s shown, "
                "GUI busy %.0f %%, posted click waits median %.1f ms, worst %.1f ms (%zu clicks)\n",
        range, elapsed, static_cast<long long>(frames), int(w.player->pingIndex->size()), frames / elapsed,
        shown / elapsed, 100.0 * busyNs / 1e9 / elapsed, clicks.median(), clicks.worst(), clicks.ms.size());
    w.player->stopPlayback();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser p;
    p.addOptions({ { "range-index", "Range slider index (0: 5 m .. 15: 300 m).", "I", "0" },
        { "depth", "Sea floor depth in metres.", "M", "3" },
        { "seconds", "Measuring time (at most, with --playback).", "S", "10" },
        { "playback", "Play a recording instead of surveying." },
        { "pings", "Frames of the recording played with --playback.", "N", "3000" } });
    p.addHelpOption();
    p.process(app);

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    if (p.isSet("playback"))
        return playRecording(app, p);
    const quint16 port = benchports::freePort(false);
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/sonarhead-sim"),
        { QStringLiteral("--port"), QString::number(port), QStringLiteral("--depth"), p.value("depth") });
    if (!sim.waitForStarted(5000)) {
        std::fprintf(stderr, "sonarhead-sim did not start\n");
        return 1;
    }
    QByteArray out;
    QElapsedTimer wait;
    wait.start();
    while (!out.contains("listening on") && wait.elapsed() < 10000) {
        sim.waitForReadyRead(100);
        out += sim.readAllStandardOutput();
    }

    UiPlaySurvey w;
    {
        QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
        appsettings::setSonarEndpoint(s, { QStringLiteral("127.0.0.1"), port });
    }
    w.exportPort = benchports::freePort(true);
    w.CollectHide();
    w.setGeometry(0, 0, 1600, 900);
    w.show();
    w.ui->checkBox_Side->click();
    w.ui->checkBox_Senor->click();
    w.ui->rangeSlider->setValue(p.value("range-index").toInt());
    w.ConnectSonar();
    wait.restart();
    while (!(w.link && w.link->running.load()) && wait.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // Counted on the GUI thread, after the window's own slot.
    qint64 shown = 0;
    QObject::connect(w.link->hub, &ProcessData::SendImageData, &w, [&shown] { ++shown; });
    // Busy: CPU time of this (the GUI) thread over the measuring time.
    const qint64 cpu0 = threadCpuNs();
    ClickProbe clicks(&w);

    const qint64 accepted0 = w.link->framesAccepted(), lost0 = w.link->framesLost();
    QElapsedTimer measure;
    measure.start();
    const double seconds = p.value("seconds").toDouble();
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    const double elapsed = measure.nsecsElapsed() / 1e9;
    const qint64 busyNs = threadCpuNs() - cpu0;
    clicks.timer.stop();

    const qint64 accepted = w.link->framesAccepted() - accepted0, lost = w.link->framesLost() - lost0;
    const double p50 = clicks.median(), worst = clicks.worst();
    std::printf("range %d m, %.1f s: link %.1f frames/s (%lld lost), window %.1f pings/s shown, GUI busy %.0f %%, "
                "posted click waits median %.1f ms, worst %.1f ms (%zu clicks)\n",
        UiPlaySurvey::rangeMetres(w.ui->rangeSlider->value()), elapsed, accepted / elapsed,
        static_cast<long long>(lost), shown / elapsed, 100.0 * busyNs / 1e9 / elapsed, p50, worst, clicks.ms.size());
    w.DisConnectSonar();
    QElapsedTimer end;
    end.start();
    while (w.link->running.load() && end.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    sim.terminate();
    sim.waitForFinished(3000);
    return 0;
}
