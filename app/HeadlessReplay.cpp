// Headless replay: indexes a recording and plays every frame through a
// playback hub as the playback window does (decoding, detection, UDP
// export). Operator messages go to stderr in the message panel's format.

#include "CommandLine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <cstdio>

#include "AppSettings.h"
#include "HeadlessLanguage.h"
#include "HeadlessSoundings.h"
#include "OperatorMessage.h"
#include "PanelApply.h"
#include "PlaybackSession.h"
#include "ProcessSonarData.h"

namespace {

void printLine(const QString& text)
{
    const QByteArray utf8 = opmsg::panelLine(headlesslog::text(text)).toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::fflush(stderr);
}

// A fault of the run itself, without the panel's time.
void printFault(const QString& text)
{
    std::fprintf(stderr, "%s\n", headlesslog::text(text).toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

// The operator values the playback window copies into its hub when a
// playback starts, for decoders that run without a hub.
void applyPlaybackDecoderValues(ProcessSonarData* d, const QSettings& s)
{
    applyDecoderPanelValues(d, panelbinding::load(s), PanelUse::Playback);
}

bool playbackAutoVelocity(const QSettings& s)
{
    return panelbinding::load(s).autoVelocity;
}

int runHeadlessReplay(const ConsoleOptions& options)
{
    headlesslog::setLanguage(headlesslog::languageFrom(*appsettings::openConfig()));
    if (wantsSoundings(options) && options.jobs != 1)
        return runParallelReplay(options);
    const QString file = options.replayFile;
    const QFileInfo info(file);
    if (!info.exists() || !info.isFile() || !info.isReadable()) {
        printFault(QStringLiteral("cannot open %1").arg(file));
        return 1;
    }

    // stderr carries the operator messages; the debug log only on request.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("sonar.*.debug=false"));

    QCoreApplication* app = QCoreApplication::instance();
    PlaybackSession session(quint16(options.udpPort));
    // The headless replay decodes as fast as it can.
    session.setSpeed(PlaybackSession::kAsFastAsPossible);
    auto print = [](const QByteArray& gbk) { printLine(opmsg::fromGbk(gbk)); };
    QObject::connect(&session, &PlaybackSession::message, app, print);
    bool completed = false;
    QObject::connect(&session, &PlaybackSession::message, app, [&completed](const QByteArray& gbk) {
        if (opmsg::fromGbk(gbk) == QStringLiteral("数据读取完成;"))
            completed = true;
    });
    QObject::connect(&session, &PlaybackSession::stateChanged, app, [app](PlaybackSession::State state) {
        if (state == PlaybackSession::State::Finished)
            app->quit();
    });

    const bool loaded = session.open(file);
    if (!session.hasIndex()) {
        printFault(QStringLiteral("cannot read %1").arg(file));
        return 1;
    }
    if (!loaded) {
        printFault(QStringLiteral("%1 holds no ping frame").arg(file));
        return 1;
    }
    printLine(QStringLiteral("已打开数据: ") + file);
    printLine(QStringLiteral("共") + QString::number(session.pingCount()) + QStringLiteral("Ping数据"));

    // The panel values the playback window copies into its hub at start.
    applyPanelValues(session.hub(), panelbinding::load(*appsettings::openConfig()), PanelUse::Playback);
    // No window: the pings are exported, never shown.
    session.hub()->setImagesShown(false);
    // One ping at a time through the hub, soundings beside the export.
    SoundingsRun soundingsRun;
    if (wantsSoundings(options)) {
        if (!startSoundings(options, *appsettings::openConfig(), &soundingsRun))
            return 1;
        session.setPingObserver(soundingsRun.observer.get());
    }
    session.play();
    app->exec();
    session.stop();
    // Messages queued by the hub before it finished.
    QCoreApplication::sendPostedEvents();
    if (!completed) {
        printFault(QStringLiteral("replay of %1 did not complete").arg(file));
        return 1;
    }
    if (wantsSoundings(options) && !finishSoundings(options, &soundingsRun))
        return 1;
    return 0;
}
