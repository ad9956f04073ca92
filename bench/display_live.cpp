// The three displays fed live from sonarhead-sim through the link, the hub
// and the detection library, the way the operator window feeds them: counts
// the pings the simulator sent, the hub decoded and the displays showed per
// second, and can save the three pictures.
//
// usage: display_live [--range M] [--depth M] [--slope DEG] [--seconds S]
//                     [--width PX] [--shots DIR]   (needs an X display, e.g. xvfb-run)
// Loopback only: the simulator listens on a free port of 127.0.0.1.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QWindow>
#include <cstdio>

#include "BenchPorts.h"
#include "DisplayWindow.h"
#include "ProcessData.h"
#include "ProcessSonarData.h"
#include "SurveyDatMode.h"

// Starts the simulator as a child process, puts a SurveyDatMode link on its own thread and copies
// what the link's hub delivers into the three display widgets. The handlers use the window as
// context object, so they run on the GUI thread and share plain counters with main, which pumps
// events itself instead of calling exec(). After a warm-up the counters are sampled, and the rates
// come from their growth over the measuring time. Shutdown goes link first, then its thread, then
// the simulator.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser p;
    p.addOptions({ { "range", "Range in metres.", "M", "5" }, { "depth", "Sea floor depth in metres.", "M", "3" },
        { "slope", "Across-track slope in degrees.", "DEG", "0" }, { "seconds", "Measuring time.", "S", "10" },
        { "width", "Window width in pixels (height 9/16 of it).", "PX", "1600" },
        { "shots", "Save fan.png, waterfall.png and attitude.png into DIR at the end.", "DIR" } });
    p.addHelpOption();
    p.process(app);
    const int range = p.value("range").toInt();
    const double seconds = p.value("seconds").toDouble();

    const quint16 port = benchports::freePort(false), tftpPort = benchports::freePort(true),
                  udpPort = benchports::freePort(true);
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.start(QCoreApplication::applicationDirPath() + "/sonarhead-sim",
        { "--port", QString::number(port), "--tftp-port", QString::number(tftpPort), "--depth", p.value("depth"),
            "--slope", p.value("slope"), "--range", QString::number(range) });
    if (!sim.waitForStarted(5000)) {
        std::fprintf(stderr, "display_live: sonarhead-sim did not start\n");
        return 1;
    }
    // waitForStarted() only reports that the process exists; this pause gives it time to open its
    // ports before the link connects.
    QThread::msleep(300);

    DisplayWindow window;
    QWidget& top = window.top;
    Opengl_Widget* fan = window.fan;
    SideScanOpenGL* side = window.side;
    SenorOpengl* attitude = window.attitude;
    // Clamped to 320..3840, and the height follows from it: 1600 gives 1600x900, while 100 or text
    // that is no number ends up as 320x180.
    const int width = qBound(320, p.value("width").toInt(), 3840);
    top.resize(width, width * 9 / 16);
    fan->showSonarImage = true;
    fan->ImageColorStyle();
    fan->surveyModeText = QStringLiteral("E-Angle");
    top.show();

    QThread linkThread;
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    auto* link = new SurveyDatMode(nullptr, udpPort);
    link->setEndpoint(appsettings::SonarEndpoint { QStringLiteral("127.0.0.1"), port });
    link->settings.write([&](LinkSettings& s) { s.range = range; });
    ProcessData* hub = link->hub;
    hub->sonarDecoder->setParameterInt(zelph::param::kSideScanSelection, 2);
    hub->sonarDecoder->setParameterInt(zelph::param::kRange, range);

    qint64 acquired = 0, shown = 0, firstPing = -1, lastPing = 0;
    bool newPing = false;
    // The signal's arguments are ignored; the picture is fetched with acquireImage(), and
    // everything below is taken from that one image, so the fan and the waterfall show the same
    // ping.
    QObject::connect(hub, &ProcessData::SendImageData, &top, [&](BottomCalculationResult*, PingData*, float) {
        const PingImage& img = hub->acquireImage(true);
        // Addresses inside the acquired image, not copies: the fan depends on that image until the
        // next acquire replaces both pointers.
        fan->result = &img.result;
        fan->ping = &img.ping;
        fan->soundVelocity = img.vel;
        fan->contrast = img.parameter<float>(zelph::param::kContrast);
        side->contrast = fan->contrast;
        fan->pingRate = float(hub->pingRate());
        fan->nadirValue = float(zelph::nadirDepthMetres(img.result.nadirTravelTime));
        side->sideScanImage = img.result.sideScanBlock;
        side->halfWidth = img.sideScanRowValues / 2;
        side->pingNumber = img.ping.pingNumber;
        side->range = img.ping.range;
        side->pingNumbers.clear();
        for (qint32 n : img.sideScanPings)
            side->pingNumbers.append(int(n));
        side->waterfall = img.sideScanWaterfall;
        side->rowsWritten = img.sideScanRowsWritten;
        if (firstPing < 0)
            firstPing = img.ping.pingNumber;
        lastPing = img.ping.pingNumber;
        ++acquired;
        newPing = true;
        fan->update();
        side->update();
    });
    // Counts pictures, not pings: a swap without a new ping adds nothing, and three pings acquired
    // before one swap add one. So shown can't exceed acquired.
    QObject::connect(fan, &GlView::frameSwapped, &top, [&] {
        if (newPing)
            ++shown;
        newPing = false;
    });
    QObject::connect(hub, &ProcessData::SendSenorImage, &top, [&](SenorData* data) {
        // The lists are copied out first, so the sensor data can be released at once and the code
        // below works on the local copy.
        const SenorLists l = data->snapshot();
        hub->releaseSenorImage();
        if (!l.poseList.isEmpty()) {
            const PoseData& pose = l.poseList.back();
            fan->roll = pose.roll;
            fan->pitch = pose.pitch;
            fan->heave = pose.heave;
            attitude->poseHistory.append(pose);
            // Keeps the newest 100 poses; the oldest leave from the front.
            while (attitude->poseHistory.size() > 100)
                attitude->poseHistory.removeFirst();
            attitude->update();
        }
        if (!l.headingList.isEmpty())
            fan->heading = float(l.headingList.back().heading);
    });

    // Endpoint, range and hub parameters are set before this line, while no other thread touches
    // the link.
    link->moveToThread(&linkThread);
    // The link has to be deleted in the thread it lives in, which deleteLater on finished
    // arranges.
    QObject::connect(&linkThread, &QThread::finished, link, &QObject::deleteLater);
    linkThread.start();
    QMetaObject::invokeMethod(link, &SurveyDatMode::Connect, Qt::QueuedConnection);
    hub->restartRateMeasure();

    // Warm up, then measure.
    QElapsedTimer t;
    t.start();
    // Ends at 20 pings or after 15 s, whichever is first; a single ping by then is enough to go
    // on.
    while (acquired < 20 && t.elapsed() < 15000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (acquired == 0) {
        std::fprintf(stderr, "display_live: no ping arrived\n");
        sim.kill();
        sim.waitForFinished(3000);
        return 1;
    }
    // Baselines, so that the warm-up doesn't count: ping numbers going from 40 to 490 in 10 s give
    // 45 pings/s.
    const qint64 a0 = acquired, s0 = shown, p0 = lastPing, d0 = qint64(hub->imagesProduced());
    QElapsedTimer m;
    m.start();
    while (m.elapsed() < seconds * 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Measured time rather than the requested one, since the last event round may overrun it.
    const double s = double(m.nsecsElapsed()) / 1e9;
    std::printf(
        "window %dx%d, range %d m: simulator %.1f pings/s, hub decoded %.1f/s, window acquired %.1f/s, fan showed %.1f "
        "new pings/s\n",
        top.width(), top.height(), range, double(lastPing - p0) / s, double(qint64(hub->imagesProduced()) - d0) / s,
        double(acquired - a0) / s, double(shown - s0) / s);

    // Taken after the figures are printed, so reading back the framebuffers doesn't slow the
    // measurement.
    if (p.isSet("shots")) {
        const QDir dir(p.value("shots"));
        dir.mkpath(".");
        fan->grabFramebuffer().save(dir.filePath("fan.png"));
        side->grabFramebuffer().save(dir.filePath("waterfall.png"));
        attitude->grabFramebuffer().save(dir.filePath("attitude.png"));
    }

    link->running.store(false);
    // Blocks until DisConnect has run in the link's thread. That needs its event loop alive, so
    // quit() may only follow afterwards.
    QMetaObject::invokeMethod(link, &SurveyDatMode::DisConnect, Qt::BlockingQueuedConnection);
    linkThread.quit();
    linkThread.wait(5000);
    sim.terminate();
    if (!sim.waitForFinished(3000))
        sim.kill();
    sim.waitForFinished(3000);
    return 0;
}
