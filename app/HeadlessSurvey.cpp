// Headless survey, for unattended logging and black-box tests: connects to
// the head with the parameters of config.ini as the survey window copies
// them at connect, processes and exports every ping through the hub,
// records raw frames when asked, and after N frames (or on SIGINT/SIGTERM)
// disconnects with "<<ER", closes the recording and exits 0.
//
// stderr: operator messages in the message panel's format (UTF-8).
// stdout: a status line once a second.
// Exit codes: 0 done, 1 no connection, 2 bad command line or recording
// path (nothing connected), 3 connected but no ping received, 4 connection
// lost before the end (with --reconnect: lost and not back by the end),
// 5 frames could not be recorded, 6 frames still queued after the drain
// (received, recorded when recording, never processed), 7 soundings or
// grid could not be written or the sound-velocity profile is refused.

#include "CommandLine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "AppSettings.h"
#include "HeadlessLanguage.h"
#include "HeadlessSoundings.h"
#include "OperatorMessage.h"
#include "PanelApply.h"
#include "SaveDebugData.h"
#include "SurveySession.h"

namespace {

std::atomic<int> g_signal { 0 };

extern "C" void onStopSignal(int sig)
{
    g_signal.store(sig);
}

void printLine(const QString& text)
{
    const QByteArray utf8 = opmsg::panelLine(headlesslog::text(text)).toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::fflush(stderr);
}

// The waits of the session, the head's unless config.ini says otherwise
// (tests shorten them).
void applyTimeouts(SurveySession* session, const QSettings& s)
{
    namespace a = appsettings;
    LinkTimeouts t = session->timeouts();
    t.connectMs = a::intValue(s, a::kConnectTimeoutKey);
    t.commandMs = a::intValue(s, a::kCommandTimeoutKey);
    t.pauseMs = a::intValue(s, a::kCommandPauseKey);
    t.disconnectDataMs = a::intValue(s, a::kDisconnectTimeoutKey);
    session->setTimeouts(t);
}

} // namespace

int runHeadlessSurvey(const ConsoleOptions& options)
{
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("sonar.*.debug=false"));
    QCoreApplication* app = QCoreApplication::instance();

    const auto config = appsettings::openConfig();
    headlesslog::setLanguage(headlesslog::languageFrom(*config));
    appsettings::SonarEndpoint endpoint = appsettings::sonarEndpoint(*config);
    if (!options.host.isEmpty())
        endpoint.host = options.host;
    if (options.port > 0)
        endpoint.port = quint16(options.port);

    QString recordPath;
    if (options.recordSet) {
        const QString problem = recordPathProblem(options.recordFile);
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "cannot record to \"%s\": %s\n", options.recordFile.toLocal8Bit().constData(),
                problem.toLocal8Bit().constData());
            return kExitBadRecordPath;
        }
        recordPath = QFileInfo(options.recordFile).absoluteFilePath();
        // An earlier recording is never truncated.
        const QString free = SaveDebugData::unusedNameFor(recordPath);
        if (free != recordPath) {
            printLine(QStringLiteral("数据文件已存在,不覆盖: ") + recordPath);
            recordPath = free;
        }
    }

    // The profile and the outputs before anything is connected or made.
    SoundingsRun soundingsRun;
    if (wantsSoundings(options) && !startSoundings(options, *config, &soundingsRun))
        return 7;

    SurveySession session(quint16(options.udpPort));
    auto print = [](const QByteArray& gbk) { printLine(opmsg::fromGbk(gbk)); };
    QObject::connect(&session, &SurveySession::message, app, print);
    session.createLink(panelbinding::load(*config));
    session.setLinkField(LinkField::AutoGain, 0);
    applyTimeouts(&session, *config);
    session.setEndpoint(endpoint);
    session.setReconnect(options.reconnect);

    if (!recordPath.isEmpty()) {
        session.startRecording(recordPath);
        printLine(QStringLiteral("记录数据: ") + recordPath);
    }

    // Frame N stops the recording, frame N+1 the reception.
    const qint64 target = options.pings;
    session.stopAfterFrames(target);
    QObject::connect(&session, &SurveySession::frameTargetReached, app, &QCoreApplication::quit);

    // The end of the connect (it went to Idle: failed), and the end of the
    // connection (lost, unless we asked for it).
    enum class End { None, Signal, Target, Lost, Failed };
    End end = End::None;
    bool connectDone = false;
    SurveySession::State last = session.state();
    QObject::connect(&session, &SurveySession::stateChanged, app, [&](SurveySession::State state) {
        const SurveySession::State before = last;
        last = state;
        if (before == SurveySession::State::Connecting && state != SurveySession::State::Disconnecting)
            connectDone = true;
        if (state != SurveySession::State::Idle || end != End::None)
            return;
        end = before == SurveySession::State::Connecting ? End::Failed : End::Lost;
        app->quit();
    });

    // Soundings of every ping, georeferenced on the hub's thread.
    if (wantsSoundings(options))
        session.setPingObserver(soundingsRun.observer.get());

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
        const SurveyStatistics st = session.statistics();
        const qint64 n = st.framesAccepted;
        const qint64 ms = clock.elapsed();
        const double rate = ms > lastMs ? double(n - lastCount) * 1000.0 / double(ms - lastMs) : 0.0;
        lastCount = n;
        lastMs = ms;
        const SenorPresence& p = st.sensors;
        auto on = [](bool b) { return b ? '+' : '-'; };
        std::printf("pings %lld  rate %.1f/s  nadir %.1f m  lost %lld  recorded %lld bytes  decoded %llu  "
                    "sensors ZDA%c PPS%c GNSS%c HDG%c ATT%c VEL%c\n",
            static_cast<long long>(n), rate, st.nadirMetres, static_cast<long long>(st.framesLost),
            static_cast<long long>(st.bytesRecorded), static_cast<unsigned long long>(st.imagesDecoded),
            on(p.zdaPresent), on(p.ppsLocked), on(p.ggaPresent), on(p.headingPresent), on(p.posePresent),
            on(p.velPresent));
        std::fflush(stdout);
    };
    QTimer statusTimer;
    QObject::connect(&statusTimer, &QTimer::timeout, app, status);
    statusTimer.start(1000);

    session.connectSonar();

    app->exec();
    if (!connectDone) {
        // Stopped while connecting: the link gives up within its poll step
        // and, if it had told the head to start, stops it with "<<ER".
        session.abortConnect();
        QElapsedTimer t;
        t.start();
        while (!connectDone && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (end == End::None && session.targetReached()) {
        end = End::Target;
        // Wait (briefly) for one more frame so the last recorded one is decoded.
        QElapsedTimer t;
        t.start();
        while (session.isReceiving() && session.statistics().framesAccepted <= target && t.elapsed() < 3000
            && g_signal.load() == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const bool streaming = session.isConnected() || session.isReceiving();
    session.stopReceiving();

    qint64 unprocessed = 0;
    if (end != End::Failed) {
        // Let the hub finish the queued frames (and export them) before
        // the disconnect empties the queue.
        unprocessed = session.drain(appsettings::intValue(*config, appsettings::kDrainTimeoutKey));
        if (end != End::Lost && streaming) {
            session.disconnectSonar();
            QElapsedTimer w;
            w.start();
            while (session.state() != SurveySession::State::Idle && w.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    // Every frame queued to the recorder is written before the file closes.
    session.closeRecording();
    QCoreApplication::sendPostedEvents();
    status();
    const SurveyStatistics ending = session.statistics();
    const qint64 notSaved = ending.framesNotSaved;
    const qint64 skipped = ending.pingsNotProcessed;
    if (skipped > 0)
        printLine(QStringLiteral("数据未处理 ：%1Ping (处理跟不上接收)").arg(skipped)
            + (recordPath.isEmpty() ? QString() : QStringLiteral(" (已记录)")));
    if (unprocessed > 0) {
        // Received (and recorded, when recording) but never decoded or exported.
        printLine(QStringLiteral("结束时数据未处理 ：%1Ping").arg(unprocessed)
            + (recordPath.isEmpty() ? QString() : QStringLiteral(" (已记录)")));
    }
    // Once the observer is taken off the hub the output is ours.
    session.setPingObserver(nullptr);
    const bool soundingsOk = !wantsSoundings(options) || finishSoundings(options, &soundingsRun);

    const qint64 accepted = session.statistics().framesAccepted;
    const int reconnections = session.statistics().reconnections;
    signalPoll.stop();
    statusTimer.stop();
    session.shutDown();
    QCoreApplication::sendPostedEvents();

    if (reconnections > 0)
        printLine(QStringLiteral("重新连接 %1 次").arg(reconnections));
    switch (end) {
    case End::Failed:
        return 1;
    case End::Lost:
        return 4;
    default:
        break;
    }
    if (accepted == 0) {
        // Connected, but the head never sent a ping: not a survey.
        printLine(QStringLiteral("未收到任何Ping数据;"));
        return kExitNoPing;
    }
    if (notSaved > 0)
        return 5;
    if (unprocessed > 0)
        return kExitNotProcessed;
    return soundingsOk ? 0 : 7;
}
