/*
 * Sets up and ends the soundings and grid output shared by the replay and survey modes, and runs
 * the parallel replay. startSoundings fills a SoundingsRun, pings then flow into its output, and
 * finishSoundings closes it and prints the totals. The survey and the one-job replay feed the
 * output through the observer on a hub, while runParallelReplay hands it straight to reprocess.
 * Faults go to stderr and come back as false or exit code 1.
 */
#include "HeadlessSoundings.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cstdio>

#include "AppSettings.h"
#include "HeadlessLanguage.h"
#include "InstallationOffsets.h"
#include "Reprocessor.h"

namespace {

void printText(const QString& text)
{
    std::fprintf(stderr, "%s\n", headlesslog::text(text).toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

bool wantsSoundings(const ConsoleOptions& o)
{
    return !o.soundingsFile.isEmpty() || !o.gridFile.isEmpty();
}

bool startSoundings(const ConsoleOptions& o, const QSettings& config, SoundingsRun* run)
{
    // Soundings placed with a garbled lever arm look right and are not.
    QStringList problems;
    // Both readers append to one list before it is checked, so a single run reports faults of the
    // offsets and of the zone together.
    run->geo.offsets = soundings::readInstallation(config, &problems);
    run->geo.utmZone = soundings::readUtmZone(config, &problems);
    if (!problems.isEmpty()) {
        printText(problems.join(QLatin1Char('\n')));
        return false;
    }
    if (!o.svpFile.isEmpty()) {
        QString error;
        if (!soundings::SoundVelocityProfile::load(o.svpFile, &run->geo.profile, &error)) {
            printText(QStringLiteral("sound-velocity profile: ") + error);
            return false;
        }
    }
    QString error;
    // Without a grid file the cell size is passed as 0.0, whatever the command line holds.
    if (!run->output.open(o.soundingsFile, o.gridFile.isEmpty() ? 0.0 : o.cellM, &error)) {
        printText(error);
        return false;
    }
    // The observer gets the address of the output inside run, so the SoundingsRun must stay in
    // place while a hub uses the observer.
    run->observer = std::make_unique<soundings::HubSoundings>(run->geo, &run->output);
    return true;
}

bool finishSoundings(const ConsoleOptions& o, SoundingsRun* run)
{
    QString error;
    // The result is held back until the totals are printed, so they appear even after a failure.
    const bool ok = run->output.finish(o.gridFile, &error);
    printText(QStringLiteral("soundings: %1 from %2 pings (%3 pings without)")
                  .arg(run->output.soundings())
                  .arg(run->output.pings())
                  .arg(run->output.pingsWithout()));
    if (!o.soundingsFile.isEmpty())
        printText(QStringLiteral("soundings written to ") + QFileInfo(o.soundingsFile).absoluteFilePath());
    if (!ok) {
        printText(error);
        return false;
    }
    if (!o.gridFile.isEmpty())
        printText(QStringLiteral("grid written to %1 and %2")
                      .arg(QFileInfo(o.gridFile).absoluteFilePath(),
                          QFileInfo(soundings::DepthGrid::previewPathFor(o.gridFile)).absoluteFilePath()));
    return true;
}

int runParallelReplay(const ConsoleOptions& o)
{
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("sonar.*.debug=false"));
    const auto config = appsettings::openConfig();
    headlesslog::setLanguage(headlesslog::languageFrom(*config));
    const QFileInfo info(o.replayFile);
    if (!info.exists() || !info.isFile() || !info.isReadable()) {
        printText(QStringLiteral("cannot open %1").arg(o.replayFile));
        return 1;
    }
    SoundingsRun run;
    if (!startSoundings(o, *config, &run))
        return 1;
    soundings::ReprocessSettings rs;
    rs.jobs = o.jobs;
    rs.geo = run.geo;
    rs.autoVelocity = playbackAutoVelocity(*config);
    const QSettings* cfg = config.get();
    // The lambda holds a bare pointer, so config must outlive reprocess; as a local of this
    // function it does.
    rs.configureDecoder = [cfg](ProcessSonarData* d) { applyPlaybackDecoderValues(d, *cfg); };

    QElapsedTimer clock;
    clock.start();
    soundings::ReprocessStats stats;
    QString error;
    if (!soundings::reprocess(o.replayFile, rs, &run.output, &stats, &error)) {
        printText(error);
        return 1;
    }
    // Milliseconds become seconds with two decimals: 12340 prints as 12.34.
    printText(QStringLiteral("%1 frames reprocessed on %2 workers in %3 s")
                  .arg(stats.frames)
                  .arg(stats.jobs)
                  .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 2));
    return finishSoundings(o, &run) ? 0 : 1;
}
