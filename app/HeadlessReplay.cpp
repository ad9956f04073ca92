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
#include "ExportData.h"
#include "HeadlessSoundings.h"
#include "OperatorMessage.h"
#include "PlayBackDat.h"
#include "ProcessData.h"
#include "ProcessSenorData.h"
#include "ProcessSonarData.h"

namespace {

void printLine(const QString& text)
{
    const QByteArray utf8 = opmsg::panelLine(text).toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::fflush(stderr);
}

} // namespace

// The operator values the playback window copies into its hub when a
// playback starts, taken from config.ini with the form's defaults.
void applyPlaybackDecoderValues(ProcessSonarData* d, const QSettings& s)
{
    namespace p = zelph::param;
    const float quality = s.value(QStringLiteral("ProcessPara/Quality"), 20).toFloat();
    const bool qualityFilter = s.value(QStringLiteral("ProcessPara/SetQuality"), 1).toInt() != 0;
    const float contrast = s.value(QStringLiteral("ProcessPara/Ratio"), 2).toFloat();
    const int filter = s.value(QStringLiteral("ProcessPara/FilterStrength"), 13).toInt();
    const bool rollStable = s.value(QStringLiteral("ProcessPara/RollStable"), 1).toInt() != 0;
    const float manualVel = s.value(QStringLiteral("SonarPara/Vel"), 1500).toFloat();
    const float swath = 140.0f;

    d->setParameterFloat(p::kSidelobeElimination, 0.2f);
    d->setParameterInt(p::kBeamCount, 256);
    d->setParameterFloat(p::kQualityThreshold, quality);
    d->setParameterFloat(p::kQualityThreshold2, quality);
    d->setParameterByte(p::kSurveyMode, 1);
    d->setParameterFloat(p::kContrast, contrast * 0.2f);
    d->setParameterFloat(p::kSwathAngle, swath);
    d->setParameterFloat(p::kLeftHalfAngle, swath / 2);
    d->setParameterFloat(p::kRightHalfAngle, swath / 2);
    d->setParameterInt(p::kSideScanSelection, 0);
    d->setParameterFloat(p::kQualityFilterSwitch, qualityFilter ? 1.0f : 0.0f);
    d->setParameterByte(p::kDepthGateMode, 1);
    d->setParameterFloat(p::kDepthGateMin, 0.0f);
    d->setParameterFloat(p::kDepthGateMax, 300.0f);
    // Combo items "Low", "Mid", "High", "Close" as the setting selects them.
    const float strength = filter == 0 ? 0.0f : filter < 18 ? 0.13f : filter < 30 ? 0.18f : 0.30f;
    d->setParameterFloat(p::kFilterStrength, strength);
    d->rollStabilisation.store(rollStable ? 1 : 0);
    if (manualVel >= 1200.0f && manualVel <= 1900.0f)
        d->manualSoundVelocity.store(manualVel);
}

bool playbackAutoVelocity(const QSettings& s)
{
    return s.value(QStringLiteral("SonarPara/AutoVel"), 1).toInt() != 0;
}

namespace {

void applyPanelValues(ProcessData* hub)
{
    const auto s = appsettings::openConfig();
    applyPlaybackDecoderValues(hub->sonarDecoder, *s);
    const bool rollStable = s->value(QStringLiteral("ProcessPara/RollStable"), 1).toInt() != 0;
    const float manualVel = s->value(QStringLiteral("SonarPara/Vel"), 1500).toFloat();
    hub->exporter->rollFlag.store(rollStable ? 0 : 1);
    hub->autoVelocity.store(playbackAutoVelocity(*s));
    if (manualVel >= 1200.0f && manualVel <= 1900.0f)
        hub->exporter->manualSoundVelocity.store(manualVel);
}

} // namespace

int runHeadlessReplay(const ConsoleOptions& options)
{
    if (wantsSoundings(options) && options.jobs != 1)
        return runParallelReplay(options);
    const QString file = options.replayFile;
    const QFileInfo info(file);
    if (!info.exists() || !info.isFile() || !info.isReadable()) {
        std::fprintf(stderr, "cannot open %s\n", file.toLocal8Bit().constData());
        return 1;
    }

    // stderr carries the operator messages; the debug log only on request.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("sonar.*.debug=false"));

    QCoreApplication* app = QCoreApplication::instance();
    PlayBackDat player(quint16(options.udpPort));
    ProcessData* hub = player.hub;
    auto print = [](const QByteArray& gbk) { printLine(opmsg::fromGbk(gbk)); };
    QObject::connect(&player, &PlayBackDat::SendTBMessage, app, print);
    QObject::connect(hub, &ProcessData::SendTBMessage, app, print);
    QObject::connect(hub->senorDecoder, &ProcessSenorData::SendTBMessage, app, print);
    QObject::connect(hub->sonarDecoder, &ProcessSonarData::SendTBMessage, app, print);

    bool completed = false;
    QObject::connect(hub, &ProcessData::SendTBMessage, app, [&completed](const QByteArray& gbk) {
        if (opmsg::fromGbk(gbk) == QStringLiteral("数据读取完成;"))
            completed = true;
    });
    QObject::connect(hub, &ProcessData::PlaybackFinished, app, [app] { app->quit(); });

    player.LoadDebugDataIndex(file);
    if (!player.pingIndex) {
        std::fprintf(stderr, "cannot read %s\n", file.toLocal8Bit().constData());
        return 1;
    }
    if (player.pingIndex->isEmpty()) {
        std::fprintf(stderr, "%s holds no ping frame\n", file.toLocal8Bit().constData());
        return 1;
    }
    printLine(QStringLiteral("已打开数据: ") + file);
    printLine(QStringLiteral("共") + QString::number(player.pingIndex->size()) + QStringLiteral("Ping数据"));

    applyPanelValues(hub);
    // One ping at a time through the hub, soundings beside the export.
    SoundingsRun soundingsRun;
    if (wantsSoundings(options)) {
        if (!startSoundings(options, *appsettings::openConfig(), &soundingsRun))
            return 1;
        hub->setPingObserver(soundingsRun.observer.get());
    }
    hub->paused.store(false);
    player.SendDatData();
    app->exec();
    player.stopPlayback();
    // Messages queued by the hub before it finished.
    QCoreApplication::sendPostedEvents();
    if (!completed) {
        std::fprintf(stderr, "replay of %s did not complete\n", file.toLocal8Bit().constData());
        return 1;
    }
    if (wantsSoundings(options) && !finishSoundings(options, &soundingsRun))
        return 1;
    return 0;
}
