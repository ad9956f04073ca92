/*
 * Turns recordings into CSV soundings and depth grids, either in parts that separate processes run
 * and a merge joins, or all on one machine. runReprocessTool parses the options and runs the first
 * mode it finds, in the order help, zone, merge, unit, whole folder. The unit and whole-folder
 * modes share reprocessInto for the actual work; a unit saves its grid as sums, which runMerge
 * adds up before it writes the final grids. Results go to stdout as one line of JSON and messages
 * to stderr, so a caller can parse the one without the other. Exit codes are 0 for success, 1 for
 * failed work, 2 for bad arguments or settings and 9 when the parent process has gone.
 */
#include "ReprocessTool.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSettings>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

#include "AppSettings.h"
#include "DepthGrid.h"
#include "FileReplace.h"
#include "InstallationOffsets.h"
#include "PanelApply.h"
#include "PlayBackDat.h"
#include "Reprocessor.h"
#include "SoundingOutput.h"

namespace campaign {

namespace {

using soundings::renameOver;
using soundings::temporaryBeside;

void say(const QString& text)
{
    std::fprintf(stderr, "sonar-reprocess: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

// Filled once by readSettings and then passed by reference; the unique_ptr makes it impossible to
// copy.
struct Settings
{
    soundings::GeoreferenceSettings geo;
    double cellM = 1.0;
    // 0 means --jobs was not given; it is handed on unchanged, and the command line itself accepts
    // only 1 to 256.
    int jobs = 0;
    // Kept open after readSettings because reprocessInto reads the panel values from it for each
    // recording.
    std::unique_ptr<QSettings> config;
};

// The settings as the headless soundings take them: installation and zone
// from the configuration file, the profile and the cell from the command line.
bool readSettings(const QCommandLineParser& p, Settings* s)
{
    const QString configPath
        = p.isSet(QStringLiteral("config")) ? p.value(QStringLiteral("config")) : QStringLiteral("config.ini");
    // Only a file named with --config has to exist. Without the option a missing config.ini is no
    // error, and QSettings simply starts out empty.
    if (p.isSet(QStringLiteral("config")) && !QFileInfo(configPath).isFile()) {
        say(QStringLiteral("cannot read %1").arg(configPath));
        return false;
    }
    s->config = std::make_unique<QSettings>(configPath, QSettings::IniFormat);
    QStringList problems;
    s->geo.offsets = soundings::readInstallation(*s->config, &problems);
    s->geo.utmZone = soundings::readUtmZone(*s->config, &problems);
    // Both readers add to one list, so the user sees all their complaints at once. This comes
    // before --zone is looked at, so the option does not override a complaint about the file.
    if (!problems.isEmpty()) {
        say(problems.join(QLatin1Char('\n')));
        return false;
    }
    bool ok = true;
    if (p.isSet(QStringLiteral("zone"))) {
        const int z = p.value(QStringLiteral("zone")).toInt(&ok);
        // 0 is refused because the rest of the tool takes a zone of 0 to mean that none is known.
        if (!ok || z == 0 || z < -60 || z > 60) {
            say(QStringLiteral("invalid --zone (1..60 north, -1..-60 south)"));
            return false;
        }
        s->geo.utmZone = z;
    }
    if (p.isSet(QStringLiteral("cell"))) {
        s->cellM = p.value(QStringLiteral("cell")).toDouble(&ok);
        // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
        if (!ok || !(s->cellM >= 0.01 && s->cellM <= 10000.0)) {
            say(QStringLiteral("invalid --cell (0.01 to 10000 metres)"));
            return false;
        }
    }
    if (p.isSet(QStringLiteral("jobs"))) {
        s->jobs = p.value(QStringLiteral("jobs")).toInt(&ok);
        if (!ok || s->jobs < 1 || s->jobs > 256) {
            say(QStringLiteral("invalid --jobs (1 to 256)"));
            return false;
        }
    }
    if (p.isSet(QStringLiteral("svp"))) {
        QString error;
        if (!soundings::SoundVelocityProfile::load(p.value(QStringLiteral("svp")), &s->geo.profile, &error)) {
            say(QStringLiteral("sound-velocity profile: ") + error);
            return false;
        }
    }
    return true;
}

// ok turns true only as the last step of reprocessInto, so each early return leaves a failed
// result with its reason in error.
struct LineResult
{
    bool ok = false;
    QString error;
    soundings::ReprocessStats stats;
    qint64 pingsWithout = 0;
    double seconds = 0.0;
};

// Reprocesses frames [first, end) of a recording into a CSV (renamed into
// place when whole) and adds the soundings to `grid` when given.
LineResult reprocessInto(const QString& recording, qint64 first, qint64 end, const QString& csvPath, Settings& s,
    std::unique_ptr<soundings::DepthGrid>* grid)
{
    LineResult r;
    QElapsedTimer clock;
    clock.start();
    soundings::ReprocessSettings rs;
    rs.jobs = s.jobs;
    rs.geo = s.geo;
    rs.firstFrame = first;
    rs.endFrame = end;
    const appsettings::PanelValues panel = panelbinding::load(*s.config);
    rs.autoVelocity = panel.autoVelocity;
    // The panel values are captured by value, so each decoder is set up from the same copy and not
    // from the settings object.
    rs.configureDecoder = [panel](ProcessSonarData* d) { applyDecoderPanelValues(d, panel, PanelUse::Playback); };
    soundings::SoundingOutput out;
    // Placed in the target's own folder so that the rename stays within one file system.
    const QString tmp = temporaryBeside(csvPath);
    // The folder has to exist before the temporary file is opened, since CSV names can carry the
    // recording's subfolders.
    if (!QDir().mkpath(QFileInfo(csvPath).absolutePath())) {
        r.error = QStringLiteral("cannot write %1").arg(csvPath);
        return r;
    }
    if (!out.open(tmp, s.cellM, &r.error))
        return r;
    const bool done = soundings::reprocess(recording, rs, &out, &r.stats, &r.error);
    QString closing;
    // Runs even when reprocessing failed, so the output is closed before the temporary file is
    // removed. Its message goes to a separate string, which keeps the first error from being
    // overwritten.
    const bool closed = out.finish(QString(), &closing);
    if (!done || !closed) {
        if (done)
            r.error = closing;
        QFile::remove(tmp);
        return r;
    }
    if (!renameOver(tmp, csvPath, &r.error))
        return r;
    // The CSV is already in place here, so a failure from now on leaves it behind for the caller
    // to deal with.
    if (grid) {
        *grid = std::make_unique<soundings::DepthGrid>(s.cellM, s.geo.utmZone);
        // out.grid() can be null; the caller then gets an empty grid, so a successful result comes
        // with a grid whenever one was asked for.
        if (out.grid() && !(*grid)->merge(*out.grid())) {
            r.error = QStringLiteral("%1: soundings in another zone").arg(recording);
            return r;
        }
    }
    r.pingsWithout = out.pingsWithout();
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    r.ok = true;
    return r;
}

// JSON numbers are doubles, so the 64-bit counts are converted explicitly; they stay exact up to
// 2^53. A failed result can be converted too and shows what was counted before the failure.
QJsonObject resultJson(const LineResult& r)
{
    QJsonObject o;
    o[QStringLiteral("frames")] = double(r.stats.indexedFrames);
    o[QStringLiteral("pings")] = double(r.stats.pings);
    o[QStringLiteral("soundings")] = double(r.stats.soundings);
    o[QStringLiteral("pings_without")] = double(r.pingsWithout);
    o[QStringLiteral("first_ping_ms")] = double(r.stats.firstPingMs);
    o[QStringLiteral("last_ping_ms")] = double(r.stats.lastPingMs);
    o[QStringLiteral("seconds")] = r.seconds;
    return o;
}

// One compact line per call, flushed at once so that a caller reading a pipe gets it without
// waiting for exit.
void printJson(const QJsonObject& o)
{
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// A unit run by a worker that dies (or is killed with its cluster) must not
// go on alone: the parent gone, the unit stops.
void stopWithParent()
{
    // Read before the thread starts. When the parent dies the system gives this process a new one,
    // so any change of the parent id is the signal, noticed within about 200 ms.
    const pid_t parent = getppid();
    std::thread([parent] {
        while (getppid() == parent)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::fprintf(stderr, "sonar-reprocess: the calling process is gone; stopping\n");
        // _exit skips destructors and exit handlers, which could otherwise block on or clash with
        // workers still running. A temporary CSV may therefore stay on disk.
        _exit(9);
    }).detach();
}

// The suffix picks the format, .bag or else GeoTIFF, and the first failure stops the loop. There
// is one preview, named after the first path. With no paths nothing is written and the call
// succeeds.
bool writeGrids(const soundings::DepthGrid& grid, const QStringList& paths, QString* error)
{
    for (const QString& path : paths) {
        const bool bag = path.endsWith(QLatin1String(".bag"), Qt::CaseInsensitive);
        if (!(bag ? grid.writeBag(path, error) : grid.writeGeoTiff(path, error)))
            return false;
    }
    return paths.isEmpty()
        || grid.writePreview(soundings::DepthGrid::previewPathFor(paths.first()), grid.title(), error);
}

// Processes one share of one recording and leaves a CSV and a sums file for runMerge. The zone is
// required up front because grids in different zones cannot be merged.
int runUnit(const QCommandLineParser& p, Settings& s)
{
    const QString recording = p.value(QStringLiteral("recording"));
    const QStringList part = p.value(QStringLiteral("part")).split(QLatin1Char('/'));
    bool okK = false, okN = false;
    // value() gives an empty string for a missing piece, and toInt then reports failure, so text
    // without a slash is caught by the check below.
    const int k = part.value(0).toInt(&okK), n = part.value(1).toInt(&okN);
    // K counts from 0, so four parts run from 0/4 to 3/4.
    if (part.size() != 2 || !okK || !okN || n < 1 || k < 0 || k >= n || !p.isSet(QStringLiteral("csv"))
        || !p.isSet(QStringLiteral("sums")) || s.geo.utmZone == 0) {
        say(QStringLiteral("a unit needs --part K/N, --csv, --sums and a zone"));
        return 2;
    }
    // Started once the arguments are accepted and before the index is built, so it watches over
    // all the long work.
    stopWithParent();
    bool ok = false;
    const qint64 frames = PlayBackDat::buildIndex(recording, &ok).size();
    if (!ok || frames == 0) {
        say(QStringLiteral("%1 holds no ping frame").arg(recording));
        return 1;
    }
    // Part k of n: an even share of the frames, the same whatever the machine.
    const qint64 first = frames * k / n, end = frames * (k + 1) / n;
    std::unique_ptr<soundings::DepthGrid> grid;
    LineResult r = reprocessInto(recording, first, end, p.value(QStringLiteral("csv")), s, &grid);
    QString error;
    // r.ok is tested first because grid may still be null after a failure.
    if (r.ok && !grid->writeSums(p.value(QStringLiteral("sums")), &error)) {
        r.ok = false;
        r.error = error;
    }
    if (!r.ok) {
        // A CSV without its sums would look like a finished unit, so it goes as well, including
        // one left there by an earlier run.
        QFile::remove(p.value(QStringLiteral("csv")));
        say(r.error);
        return 1;
    }
    printJson(resultJson(r));
    return 0;
}

// Works without the settings file: cell size and zone come from the first partial grid, and each
// later one has to agree with them.
int runMerge(const QCommandLineParser& p)
{
    QFile list(p.value(QStringLiteral("merge")));
    if (!list.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("cannot read %1").arg(list.fileName()));
        return 1;
    }
    std::unique_ptr<soundings::DepthGrid> total;
    for (const QByteArray& line : list.readAll().split('\n')) {
        // One path per line. Trimming drops a carriage return too, and blank lines, such as the
        // one after a final newline, are skipped.
        const QString path = QFile::decodeName(line.trimmed());
        if (path.isEmpty())
            continue;
        // The 1 m cell and zone 1 only serve to construct the object; total takes its cell and
        // zone from part after readSums has run.
        soundings::DepthGrid part(1.0, 1);
        QString error;
        if (!soundings::DepthGrid::readSums(path, &part, &error)) {
            say(error);
            return 1;
        }
        if (!total)
            total = std::make_unique<soundings::DepthGrid>(part.cellSize(), part.zone());
        if (!total->merge(part)) {
            say(QStringLiteral("%1: another cell size or zone").arg(path));
            return 1;
        }
    }
    QString error;
    // total stays null when the list names no file, and the test order keeps it from being
    // dereferenced.
    if (!total || !writeGrids(*total, p.values(QStringLiteral("grid")), &error)) {
        say(total ? error : QStringLiteral("no partial grid to merge"));
        return 1;
    }
    QJsonObject o;
    o[QStringLiteral("soundings")] = double(total->soundingCount());
    printJson(o);
    return 0;
}

QString lineCsvName(const QString& relative)
{
    QString base = relative;
    if (base.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive))
        base.chop(4);
    return QStringLiteral("lines/") + base + QStringLiteral(".csv");
}

// Every recording on this machine, one after another on every core, into
// the folder layout of a campaign.
int runOneMachine(const QCommandLineParser& p, Settings& s)
{
    const QString root = p.value(QStringLiteral("root"));
    const QDir out(p.value(QStringLiteral("out")));
    if (!p.isSet(QStringLiteral("out")) || !QDir().mkpath(out.path())) {
        say(QStringLiteral("--root needs a writable --out folder"));
        return 2;
    }
    const QStringList recordings = recordingsUnder(root);
    // Without a configured zone, the first recording that yields one sets it for all of them, so
    // that every line fits the one total grid.
    if (s.geo.utmZone == 0)
        for (const QString& rel : recordings)
            if ((s.geo.utmZone = soundings::firstZone(QDir(root).filePath(rel))) != 0)
                break;
    QElapsedTimer clock;
    clock.start();
    soundings::DepthGrid total(s.cellM, s.geo.utmZone);
    QJsonArray lines;
    // Starts out false when there are no recordings or no zone, so such a run returns 1 even if no
    // line reports an error.
    bool allOk = !recordings.isEmpty() && s.geo.utmZone != 0;
    for (const QString& rel : recordings) {
        std::unique_ptr<soundings::DepthGrid> grid;
        const LineResult r = reprocessInto(QDir(root).filePath(rel), 0, -1, out.filePath(lineCsvName(rel)), s, &grid);
        QJsonObject o = resultJson(r);
        o[QStringLiteral("recording")] = rel;
        // A failed recording does not stop the run: its error goes into its JSON entry and to
        // stderr, and the remaining ones are still processed.
        if (r.ok) {
            // Both grids were made with the cell and zone in s, so they match.
            total.merge(*grid);
        } else {
            o[QStringLiteral("error")] = r.error;
            allOk = false;
            say(r.error);
        }
        lines.append(o);
    }
    QString error;
    // With no soundings at all, no grid files are written.
    if (!total.isEmpty()
        && !writeGrids(
            total, { out.filePath(QStringLiteral("grid.tif")), out.filePath(QStringLiteral("grid.bag")) }, &error)) {
        say(error);
        allOk = false;
    }
    QJsonObject o;
    o[QStringLiteral("lines")] = lines;
    o[QStringLiteral("seconds")] = double(clock.nsecsElapsed()) / 1e9;
    o[QStringLiteral("zone")] = s.geo.utmZone;
    printJson(o);
    return allOk ? 0 : 1;
}

} // namespace

// Paths are relative to root, so they can serve both as names in the results and as places under
// the output folder.
QStringList recordingsUnder(const QString& root)
{
    QStringList found;
    const QDir base(QFileInfo(root).absoluteFilePath());
    QDirIterator it(base.path(), QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive))
            found << base.relativeFilePath(path);
    }
    // The iterator promises no order; sorting makes the processing order, and with it the choice
    // of zone, repeatable.
    found.sort();
    return found;
}

// The first argument is taken as the program name, as QCommandLineParser expects.
int runReprocessTool(const QStringList& arguments)
{
    // Debug messages are silenced only when the user has set no rules through the environment.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("sonar.*.debug=false"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Reprocesses recordings, or parts of them, to soundings and grids."));
    p.addHelpOption();
    auto value = [](const char* name, const char* help, const char* arg) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(arg));
    };
    p.addOptions({ value("config", "Settings file (default config.ini here).", "file"),
        value("svp", "Sound-velocity profile.", "file"), value("cell", "Grid cell in metres (default 1).", "metres"),
        value("zone", "UTM zone, 1..60 north, -1..-60 south.", "zone"),
        value("jobs", "Worker threads (default one per core).", "n"),
        value("recording", "A unit: the recording.", "file"), value("part", "A unit: part K of N.", "K/N"),
        value("csv", "A unit: its soundings.", "file"), value("sums", "A unit: its partial grid.", "file"),
        value("zone-of", "Prints the zone of a recording's first position.", "file"),
        value("merge", "Merges the partial grids listed in a file.", "list"),
        value("grid", "Merged grid (.tif or .bag; repeatable).", "file"),
        value("root", "One machine: the folder of recordings.", "folder"),
        value("out", "One machine: the output folder.", "folder") });
    // parse, unlike process, does not end the program on an error or on --help, so both are
    // handled here and the caller gets a return code.
    if (!p.parse(arguments)) {
        say(p.errorText());
        return 2;
    }
    if (p.isSet(QStringLiteral("help"))) {
        std::printf("%s", p.helpText().toUtf8().constData());
        return 0;
    }
    // This and the merge come before readSettings, so neither can fail over a missing or faulty
    // configuration.
    if (p.isSet(QStringLiteral("zone-of"))) {
        printJson(QJsonObject { { QStringLiteral("zone"), soundings::firstZone(p.value(QStringLiteral("zone-of"))) } });
        return 0;
    }
    if (p.isSet(QStringLiteral("merge")))
        return runMerge(p);
    Settings s;
    if (!readSettings(p, &s))
        return 2;
    if (p.isSet(QStringLiteral("recording")))
        return runUnit(p, s);
    if (p.isSet(QStringLiteral("root")))
        return runOneMachine(p, s);
    say(QStringLiteral("nothing to do: --recording, --zone-of, --merge or --root"));
    return 2;
}

} // namespace campaign
