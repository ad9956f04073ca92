// The operator window against sonarhead-sim, as a surveyor runs it: connects
// from the window, shows the displays and counts, over the measuring time,
// the frames the link accepted and lost, the pings the window showed, the
// share of time the GUI thread was busy (its CPU time), and how long a posted click waited
// for the GUI thread (one every 100 ms).
//
// usage: window_live [--range-index I] [--depth M] [--seconds S]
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

#include "ProcessData.h"
#include "SurveyDatMode.h"
#include "UiPlaySurvey.h"
#include "ui_UiPlaySurvey.h"

namespace {

quint16 freePort(bool udp)
{
    if (udp) {
        QUdpSocket s;
        s.bind(QHostAddress(QHostAddress::LocalHost), 0);
        return s.localPort();
    }
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser p;
    p.addOptions({{"range-index", "Range slider index (0: 5 m .. 15: 300 m).", "I", "0"},
                  {"depth", "Sea floor depth in metres.", "M", "3"},
                  {"seconds", "Measuring time.", "S", "10"}});
    p.addHelpOption();
    p.process(app);

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    const quint16 port = freePort(false);
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/sonarhead-sim"),
              {QStringLiteral("--port"), QString::number(port), QStringLiteral("--depth"), p.value("depth")});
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
        s.setValue(QStringLiteral("IPConfig/RemoteIPAdress"), QStringLiteral("127.0.0.1"));
        s.setValue(QStringLiteral("IPConfig/RemotePort"), int(port));
    }
    w.exportPort = freePort(true);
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
    auto threadCpuNs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    const qint64 cpu0 = threadCpuNs();
    std::vector<double> clickMs;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        QElapsedTimer posted;
        posted.start();
        QMetaObject::invokeMethod(
            &w, [&clickMs, posted] { clickMs.push_back(posted.nsecsElapsed() / 1e6); }, Qt::QueuedConnection);
    });
    clicker.start(100);

    const qint64 accepted0 = w.link->framesAccepted(), lost0 = w.link->framesLost();
    QElapsedTimer measure;
    measure.start();
    const double seconds = p.value("seconds").toDouble();
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    const double elapsed = measure.nsecsElapsed() / 1e9;
    const qint64 busyNs = threadCpuNs() - cpu0;
    clicker.stop();

    const qint64 accepted = w.link->framesAccepted() - accepted0, lost = w.link->framesLost() - lost0;
    std::sort(clickMs.begin(), clickMs.end());
    const double p50 = clickMs.empty() ? 0 : clickMs[clickMs.size() / 2];
    const double worst = clickMs.empty() ? 0 : clickMs.back();
    std::printf("range %d m, %.1f s: link %.1f frames/s (%lld lost), window %.1f pings/s shown, GUI busy %.0f %%, "
                "posted click waits median %.1f ms, worst %.1f ms (%zu clicks)\n",
                UiPlaySurvey::rangeMetres(w.ui->rangeSlider->value()), elapsed, accepted / elapsed,
                static_cast<long long>(lost), shown / elapsed, 100.0 * busyNs / 1e9 / elapsed, p50, worst,
                clickMs.size());
    w.DisConnectSonar();
    QElapsedTimer end;
    end.start();
    while (w.link->running.load() && end.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    sim.terminate();
    sim.waitForFinished(3000);
    return 0;
}
