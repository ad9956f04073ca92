// Headless survey, for unattended logging and black-box tests: connects to
// the head with the parameters of config.ini as the survey window copies
// them at connect, processes and exports every ping through the hub,
// records raw frames when asked, and after N frames (or on SIGINT/SIGTERM)
// disconnects with "<<ER", closes the recording and exits 0.
//
// stderr: operator messages in the message panel's format (UTF-8).
// stdout: a status line once a second.
// Exit codes: 0 done, 1 no connection, 4 connection lost before the end,
// 5 frames could not be recorded.

#include "CommandLine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "AppSettings.h"
#include "ExportData.h"
#include "OperatorMessage.h"
#include "ProcessData.h"
#include "ProcessSenorData.h"
#include "ProcessSonarData.h"
#include "SaveDebugData.h"
#include "SurveyDatMode.h"

namespace {

std::atomic<int> g_signal{0};

extern "C" void onStopSignal(int sig)
{
    g_signal.store(sig);
}

void printLine(const QString& text)
{
    const QByteArray utf8 = opmsg::panelLine(text).toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::fflush(stderr);
}

int rangeOfIndex(int index)
{
    static const int kRanges[] = {5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 125, 150, 200, 250, 300};
    return (index >= 0 && index < 16) ? kRanges[index] : 5;
}

// The panel values the survey window copies into a new link at connect,
// from config.ini with its defaults.
void applyPanelValues(SurveyDatMode* link, const QSettings& s)
{
    namespace p = zelph::param;
    ProcessData* hub = link->hub;
    ProcessSonarData* d = hub->sonarDecoder;
    auto num = [&s](const char* key, double def) { return s.value(QLatin1String(key), def).toDouble(); };

    const int range = rangeOfIndex(int(num("SonarPara/Range", 0)));
    const float quality = float(num("ProcessPara/Quality", 20));
    int surveyMode = int(num("ProcessPara/SurveyMode", 1));
    if (surveyMode != 1 && surveyMode != 2)
        surveyMode = 1;
    const int filter = int(num("ProcessPara/FilterStrength", 13));
    const float contrast = float(num("ProcessPara/Ratio", 2));
    const bool qualityFilter = num("ProcessPara/SetQuality", 1) != 0;
    const bool rollStable = num("ProcessPara/RollStable", 1) != 0;
    const bool autoVel = num("SonarPara/AutoVel", 1) != 0;
    const float manualVel = float(num("SonarPara/Vel", 1500));
    const float swath = 140.0f;

    d->setParameterFloat(p::kSidelobeElimination, 0.2f);
    d->setParameterInt(p::kBeamCount, 256);
    hub->autoVelocity.store(autoVel);
    d->setParameterFloat(p::kQualityThreshold, quality);
    d->setParameterFloat(p::kQualityThreshold2, quality);
    d->setParameterByte(p::kSurveyMode, quint8(surveyMode));
    d->setParameterInt(p::kSideScanSelection, 0);
    const float strength = filter == 0 ? 0.0f : filter < 18 ? 0.13f : filter < 30 ? 0.18f : 0.30f;
    d->setParameterFloat(p::kFilterStrength, strength);
    d->setParameterByte(p::kDepthGateMode, 1);
    d->setParameterFloat(p::kDepthGateMin, 0.0f);
    d->setParameterFloat(p::kDepthGateMax, 300.0f);
    d->setParameterFloat(p::kContrast, contrast * 0.2f);
    d->setParameterFloat(p::kSwathAngle, swath);
    d->setParameterFloat(p::kLeftHalfAngle, swath / 2);
    d->setParameterFloat(p::kRightHalfAngle, swath / 2);
    if (manualVel >= 1200.0f && manualVel <= 1900.0f) {
        d->manualSoundVelocity.store(manualVel);
        hub->exporter->manualSoundVelocity.store(manualVel);
    }
    d->setParameterFloat(p::kQualityFilterSwitch, qualityFilter ? 1.0f : 0.0f);
    d->rollStabilisation.store(rollStable ? 1 : 0);
    hub->exporter->rollFlag.store(rollStable ? 0 : 1);

    link->settings.write([&](LinkSettings& v) {
        v.range = range;
        v.maxTvgCode = 41414;
        v.maxGain = 80.0f;
        v.poseBaud = int(num("SenorBaudrate/Pose", 38400));
        v.zdaBaud = int(num("SenorBaudrate/ZDA", 19200));
        v.ggaBaud = int(num("SenorBaudrate/GGA", 19200));
        v.headingBaud = int(num("SenorBaudrate/Heading", 38400));
        v.velBaud = int(num("SenorBaudrate/Vel", 9600));
        v.absorption = int(num("SonarPara/Absorb", 15));
        v.spreading = int(num("SonarPara/Spread", 15));
        v.gain = int(num("SonarPara/Gain", 0));
        v.pulseLength = 50;
        v.autoGain = false;
    });

    // Waits of the session; the head's defaults unless config.ini says
    // otherwise (tests shorten them).
    link->timeouts.write([&](LinkTimeouts& t) {
        t.connectMs = int(num("Survey/ConnectTimeoutMs", t.connectMs));
        t.commandMs = int(num("Survey/CommandTimeoutMs", t.commandMs));
        t.pauseMs = int(num("Survey/CommandPauseMs", t.pauseMs));
        t.disconnectDataMs = int(num("Survey/DisconnectTimeoutMs", t.disconnectDataMs));
    });
}

} // namespace

int runHeadlessSurvey(const ConsoleOptions& options)
{
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("sonar.*.debug=false"));
    QCoreApplication* app = QCoreApplication::instance();

    const auto config = appsettings::openConfig();
    appsettings::SonarEndpoint endpoint = appsettings::sonarEndpoint(*config);
    if (!options.host.isEmpty())
        endpoint.host = options.host;
    if (options.port > 0)
        endpoint.port = quint16(options.port);

    auto* link = new SurveyDatMode(nullptr, quint16(options.udpPort));
    applyPanelValues(link, *config);
    link->setEndpoint(endpoint);

    auto print = [](const QByteArray& gbk) { printLine(opmsg::fromGbk(gbk)); };
    QObject::connect(link, &SurveyDatMode::SendTBMessage, app, print);
    QObject::connect(link->hub, &ProcessData::SendTBMessage, app, print);
    QObject::connect(link->hub->senorDecoder, &ProcessSenorData::SendTBMessage, app, print);
    QObject::connect(link->hub->sonarDecoder, &ProcessSonarData::SendTBMessage, app, print);
    QObject::connect(link->recorder, &SaveDebugData::SendTBMessage, app, print);

    QString recordPath;
    if (!options.recordFile.isEmpty()) {
        recordPath = QFileInfo(options.recordFile).absoluteFilePath();
        link->recorder->setSavePath(recordPath);
        link->recording.store(true);
        printLine(QStringLiteral("记录数据: ") + recordPath);
    }

    // Frame N stops the recording; frame N+1 lets the hub decode frame N
    // (beam data are decoded one frame late) and ends the reception.
    const qint64 target = options.pings;
    std::atomic<bool> targetReached{false};
    QObject::connect(
        link, &SurveyDatMode::FrameAccepted, link,
        [link, target, app, &targetReached](const QByteArray&, qint32) {
            if (target <= 0)
                return;
            const qint64 n = link->framesAccepted();
            if (n == target) {
                link->recording.store(false);
                targetReached.store(true);
                QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
            } else if (n > target) {
                link->running.store(false);
            }
        },
        Qt::DirectConnection);

    enum class End { None, Signal, Target, Lost, Failed };
    End end = End::None;
    bool connected = false;
    QObject::connect(link, &SurveyDatMode::SendConnectStatus, app, [&](bool on) {
        connected = on;
        if (!on && end == End::None) {
            end = End::Lost;
            app->quit();
        }
    });

    QThread linkThread;
    linkThread.setObjectName(QStringLiteral("link"));
    link->moveToThread(&linkThread);
    QObject::connect(&linkThread, &QThread::finished, link, &QObject::deleteLater);
    linkThread.start();

    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    QTimer signalPoll;
    QObject::connect(&signalPoll, &QTimer::timeout, app, [&]() {
        if (g_signal.load() != 0 && end == End::None) {
            end = End::Signal;
            app->quit();
        }
    });
    signalPoll.start(100);

    // Once a second: pings received, ping rate, nadir depth, frames lost,
    // bytes recorded, and the sensor lights as the window shows them.
    QElapsedTimer clock;
    clock.start();
    qint64 lastCount = 0;
    qint64 lastMs = 0;
    auto status = [&]() {
        const qint64 n = link->framesAccepted();
        const qint64 ms = clock.elapsed();
        const double rate = ms > lastMs ? double(n - lastCount) * 1000.0 / double(ms - lastMs) : 0.0;
        lastCount = n;
        lastMs = ms;
        const double nadir = zelph::nadirDepthMetres(link->hub->latestNadirInputs().nadirTravelTime);
        const SenorPresence p = link->hub->senorDecoder->senorData()->read(
            [](const SenorLists& l) { return l.presence; });
        auto on = [](bool b) { return b ? '+' : '-'; };
        std::printf("pings %lld  rate %.1f/s  nadir %.1f m  lost %lld  recorded %lld bytes  "
                    "sensors ZDA%c PPS%c GNSS%c HDG%c ATT%c VEL%c\n",
                    static_cast<long long>(n), rate, nadir, static_cast<long long>(link->framesLost()),
                    static_cast<long long>(link->recorder->bytesWritten()), on(p.zdaPresent), on(p.ppsLocked),
                    on(p.ggaPresent), on(p.headingPresent), on(p.posePresent), on(p.velPresent));
        std::fflush(stdout);
    };
    QTimer statusTimer;
    QObject::connect(&statusTimer, &QTimer::timeout, app, status);
    statusTimer.start(1000);

    QObject::connect(link, &SurveyDatMode::ConnectFinished, app, [&](bool ok) {
        if (!ok && end == End::None) {
            end = End::Failed;
            app->quit();
        }
    });
    QMetaObject::invokeMethod(link, "Connect", Qt::QueuedConnection);

    app->exec();
    if (end == End::None && targetReached.load()) {
        end = End::Target;
        // Wait (briefly) for one more frame so the last recorded one is decoded.
        QElapsedTimer t;
        t.start();
        while (link->running.load() && link->framesAccepted() <= target && t.elapsed() < 3000
               && g_signal.load() == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    link->recording.store(false);
    link->running.store(false);

    if (end != End::Failed) {
        // Let the hub finish the queued frames (and export them) before
        // the disconnect empties the queue.
        QElapsedTimer t;
        t.start();
        while ((!link->queue()->isEmpty() || link->hub->isBusy()) && t.elapsed() < 30000)
            QThread::msleep(10);
        if (end != End::Lost && connected) {
            bool done = false;
            QObject::connect(link, &SurveyDatMode::SendConnectStatus, app, [&](bool) { done = true; });
            QMetaObject::invokeMethod(link, "DisConnect", Qt::QueuedConnection);
            QElapsedTimer w;
            w.start();
            while (!done && w.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    // Every frame queued to the recorder is written before the file closes.
    if (link->recorder->thread()->isRunning())
        QMetaObject::invokeMethod(link->recorder, "CloseFile", Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents();
    status();
    const qint64 notSaved = link->recorder->framesNotSaved();

    signalPoll.stop();
    statusTimer.stop();
    linkThread.quit();
    linkThread.wait();
    QCoreApplication::sendPostedEvents();

    switch (end) {
    case End::Failed:
        return 1;
    case End::Lost:
        return 4;
    default:
        break;
    }
    return notSaved > 0 ? 5 : 0;
}
