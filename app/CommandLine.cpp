/*
 * Decides from the command line how the program runs, and refuses bad values and combinations
 * before any work starts. isHeadless() and paintsImages() scan the raw arguments, because the kind
 * of application object depends on them. parseConsoleOptions() then reads the full list into a
 * ConsoleOptions. checkOutputPaths() works on that filled result, so it belongs after a successful
 * parse. Both report a refusal through fail(), which prints one line to stderr and sets the exit
 * code; nothing is kept between calls.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "DepthGrid.h"

bool isHeadless(int argc, char** argv)
{
    // Starts at 1 to pass over the program name.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // An option with a value comes as two arguments or joined by "=". The 9 compared
        // characters include the "=", so "--replay=a.dat" matches and "--replayer" does not.
        // --survey takes no value and needs only the exact form.
        if (!std::strcmp(a, "--replay") || !std::strncmp(a, "--replay=", 9) || !std::strcmp(a, "--survey")
            || !std::strcmp(a, "--help") || !std::strcmp(a, "-h") || !std::strcmp(a, "--version"))
            return true;
    }
    return false;
}

bool paintsImages(int argc, char** argv)
{
    // Both spellings again: 7 characters cover "--grid=", so "--grids" is not taken for it.
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--grid") || !std::strncmp(argv[i], "--grid=", 7))
            return true;
    return false;
}

// Returns false so that a check can print, set the code and leave its function in one return
// statement.
static bool fail(const QString& text, int* exitCode)
{
    // Local 8-bit encoding, so that file names with non-ASCII characters come out in the
    // terminal's own encoding.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    *exitCode = 2;
    return false;
}

// Works in stages: declare the options, parse, answer --help and --version, check combinations,
// then convert values. Values go into *o as they are converted, so after a false return it may be
// half filled and must not be used.
bool parseConsoleOptions(const QStringList& arguments, ConsoleOptions* o, int* exitCode)
{
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Multibeam echo sounder console. Without options it opens its window; --replay and --survey "
                       "run without one and print operator messages to stderr."));
    const QCommandLineOption help = p.addHelpOption();
    const QCommandLineOption version = p.addVersionOption();
    const QCommandLineOption replay(QStringLiteral("replay"),
        QStringLiteral("Replay a recorded .dat file through detection and UDP export."), QStringLiteral("file"));
    const QCommandLineOption survey(
        QStringLiteral("survey"), QStringLiteral("Connect to the sonar head, process and export every ping."));
    const QCommandLineOption host(QStringLiteral("host"),
        QStringLiteral("Sonar head address (default: the IPConfig/RemoteIPAdress setting)."),
        QStringLiteral("address"));
    const QCommandLineOption port(QStringLiteral("port"),
        QStringLiteral("Sonar head TCP port (default: the IPConfig/RemotePort setting)."), QStringLiteral("port"));
    const QCommandLineOption record(
        QStringLiteral("record"), QStringLiteral("Record raw frames to this .dat file."), QStringLiteral("file"));
    const QCommandLineOption pings(QStringLiteral("pings"),
        QStringLiteral("Stop after this many pings (default: until interrupted)."), QStringLiteral("count"));
    const QCommandLineOption udpPort(QStringLiteral("udp-port"),
        QStringLiteral("UDP port of the result datagrams on 127.0.0.1 (default 1998)."), QStringLiteral("port"),
        QStringLiteral("1998"));
    const QCommandLineOption reconnect(QStringLiteral("reconnect"),
        QStringLiteral(
            "After a lost link, connect again with a growing pause and go on recording into the next file."));
    p.addOptions({ replay, survey, host, port, record, pings, udpPort, reconnect });
    const QCommandLineOption soundingsOut(QStringLiteral("soundings"),
        QStringLiteral("Write every sounding (position, depth, uncertainty) to this CSV file."),
        QStringLiteral("file"));
    const QCommandLineOption grid(QStringLiteral("grid"),
        QStringLiteral("Write a depth and uncertainty grid: a BAG for a .bag name, else a GeoTIFF (and a PNG "
                       "quick-look beside it)."),
        QStringLiteral("file"));
    const QCommandLineOption cell(
        QStringLiteral("cell"), QStringLiteral("Grid cell size in metres (default 1)."), QStringLiteral("metres"));
    const QCommandLineOption svp(QStringLiteral("svp"),
        QStringLiteral("Sound-velocity profile (depth speed per line) for ray tracing."), QStringLiteral("file"));
    const QCommandLineOption jobs(QStringLiteral("jobs"),
        QStringLiteral("Replay workers for --soundings/--grid (default: one per core; 1: "
                       "through the playback hub with UDP export)."),
        QStringLiteral("count"));
    p.addOptions({ soundingsOut, grid, cell, svp, jobs });

    // parse() only reports an error, where process() would end the program itself; this way the
    // caller gets the exit code and decides.
    if (!p.parse(arguments))
        return fail(p.errorText(), exitCode);
    // Help and version come before the combination checks, so "--help --replay a.dat --survey"
    // still prints the help. They go to stdout with code 0, yet return false because there is
    // nothing left to run.
    if (p.isSet(help)) {
        std::fputs(qPrintable(p.helpText()), stdout);
        *exitCode = 0;
        return false;
    }
    if (p.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
            qPrintable(QCoreApplication::applicationVersion()));
        *exitCode = 0;
        return false;
    }
    if (p.isSet(replay) && p.isSet(survey))
        return fail(QStringLiteral("--replay and --survey exclude each other"), exitCode);
    // A bare file name is refused, so "a.dat" with a forgotten --replay does not quietly open the
    // window.
    if (!p.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(p.positionalArguments().first()), exitCode);
    // These options make sense only with a live head. --udp-port is not among them, since a replay
    // exports over UDP too.
    if (!p.isSet(survey)) {
        for (const QCommandLineOption* opt : { &host, &port, &record, &pings, &reconnect })
            if (p.isSet(*opt))
                return fail(QStringLiteral("--%1 needs --survey").arg(opt->names().first()), exitCode);
    }

    bool ok = true;
    // The option has a default, so this conversion also runs when it was not given, and then
    // yields 1998.
    o->udpPort = p.value(udpPort).toInt(&ok);
    if (!ok || o->udpPort <= 0 || o->udpPort > 65535)
        return fail(QStringLiteral("invalid --udp-port"), exitCode);
    // Converted only when given: o->port keeps its 0 otherwise, which stands for the setting. An
    // explicit 0 is refused for the same reason.
    if (p.isSet(port)) {
        o->port = p.value(port).toInt(&ok);
        if (!ok || o->port <= 0 || o->port > 65535)
            return fail(QStringLiteral("invalid --port"), exitCode);
    }
    // 0 already means "until interrupted" in ConsoleOptions, so a typed 0 is an error and not a
    // second way to say that.
    if (p.isSet(pings)) {
        o->pings = p.value(pings).toInt(&ok);
        if (!ok || o->pings < 1)
            return fail(
                QStringLiteral("invalid --pings (at least 1; without it the survey runs until stopped)"), exitCode);
    }
    o->soundingsFile = p.value(soundingsOut);
    o->gridFile = p.value(grid);
    o->svpFile = p.value(svp);
    if (p.isSet(cell)) {
        o->cellM = p.value(cell).toDouble(&ok);
        if (!ok || !(o->cellM >= 0.01 && o->cellM <= 10000.0))
            return fail(QStringLiteral("invalid --cell (0.01 to 10000 metres)"), exitCode);
        if (!p.isSet(grid))
            return fail(QStringLiteral("--cell needs --grid"), exitCode);
    }
    if (p.isSet(jobs)) {
        o->jobs = p.value(jobs).toInt(&ok);
        if (!ok || o->jobs < 1 || o->jobs > 256)
            return fail(QStringLiteral("invalid --jobs (1 to 256)"), exitCode);
    }
    // --cell need not be listed: it has already been refused without --grid, which is listed.
    const bool soundingOptions = p.isSet(soundingsOut) || p.isSet(grid) || p.isSet(svp) || p.isSet(jobs);
    if (soundingOptions && !p.isSet(replay) && !p.isSet(survey))
        return fail(QStringLiteral("--soundings, --grid, --svp and --jobs need --replay or --survey"), exitCode);
    // A profile or a number of workers affects only the computed soundings, so one of their two
    // outputs has to be asked for.
    if ((p.isSet(svp) || p.isSet(jobs)) && !p.isSet(soundingsOut) && !p.isSet(grid))
        return fail(QStringLiteral("--svp and --jobs need --soundings or --grid"), exitCode);
    o->host = p.value(host);
    o->recordFile = p.value(record);
    // Kept apart from the name, so that --record with an empty name is refused later instead of
    // passing for no recording at all.
    o->recordSet = p.isSet(record);
    o->reconnect = p.isSet(reconnect);
    // With neither option the mode stays Window, its default. Both at once were refused above, so
    // the order here does not matter.
    if (p.isSet(replay)) {
        o->mode = ConsoleOptions::Mode::Replay;
        o->replayFile = p.value(replay);
    } else if (p.isSet(survey)) {
        o->mode = ConsoleOptions::Mode::Survey;
    }
    return true;
}

QString recordPathProblem(const QString& path)
{
    // Checked first, because an empty path has no folder or file to ask about.
    if (path.trimmed().isEmpty())
        return QStringLiteral("no file name");
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("is a folder");
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("folder %1 does not exist").arg(folder.absoluteFilePath());
    // The folder has to be writable even if the file exists; an existing file has to be writable
    // as well.
    if (!folder.isWritable() || (info.exists() && !info.isWritable()))
        return QStringLiteral("not writable");
    return QString();
}

namespace {

// A file as the system knows it: device and inode when it exists, else the
// canonical folder and the name it would get.
struct FileIdentity
{
    // Selects which fields count: device and inode when true, path when false.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    QString path;

    bool operator==(const FileIdentity& o) const
    {
        // An existing file and one still to be created cannot be the same, so their fields are not
        // compared.
        if (exists != o.exists)
            return false;
        return exists ? device == o.device && inode == o.inode : path == o.path;
    }
};

FileIdentity identityOf(const QString& name)
{
    FileIdentity id;
    struct stat st = {};
    // stat() follows symbolic links, so a link and its target get the same device and inode, and
    // so do two hard links. Comparing names would miss both.
    if (::stat(QFile::encodeName(name).constData(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return id;
    }
    const QFileInfo info(name);
    // The file does not exist, but its folder may: resolving the folder makes "out/a.csv" and
    // "link/a.csv" equal when link points to out.
    QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    // canonicalFilePath() is empty for a missing folder. The cleaned absolute path still tells two
    // such names apart.
    if (folder.isEmpty())
        folder = QDir::cleanPath(info.absolutePath());
    id.path = folder + QLatin1Char('/') + info.fileName();
    return id;
}

struct NamedPath
{
    // The option as the operator knows it, used only in messages.
    QString role;
    QString name;
    // False for files that are only read; those are not tested for writing.
    bool output;
};

QString writeProblem(const QString& name)
{
    const QFileInfo info(name);
    if (info.isDir())
        return QStringLiteral("is a folder");
    // For an existing file its own permission decides; the folder matters only when the file has
    // yet to be created.
    if (info.exists())
        return info.isWritable() ? QString() : QStringLiteral("not writable");
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("folder %1 does not exist").arg(folder.absoluteFilePath());
    return folder.isWritable() ? QString() : QStringLiteral("folder %1 is not writable").arg(folder.absoluteFilePath());
}

} // namespace

bool checkOutputPaths(const ConsoleOptions& o, int* exitCode)
{
    // Inputs are appended before outputs. The pair loop below relies on this, since it compares an
    // output only with the entries ahead of it.
    QVector<NamedPath> paths;
    if (o.mode == ConsoleOptions::Mode::Replay && !o.replayFile.isEmpty())
        paths.append({ QStringLiteral("--replay"), o.replayFile, false });
    if (!o.svpFile.isEmpty())
        paths.append({ QStringLiteral("--svp"), o.svpFile, false });
    if (o.mode == ConsoleOptions::Mode::Survey && o.recordSet) {
        // Also catches --record with an empty name, for which there would be no sensible identity
        // to compare.
        const QString problem = recordPathProblem(o.recordFile);
        if (!problem.isEmpty())
            return fail(QStringLiteral("cannot record to \"%1\": %2").arg(o.recordFile, problem), exitCode);
        paths.append({ QStringLiteral("--record"), o.recordFile, true });
    }
    if (!o.soundingsFile.isEmpty())
        paths.append({ QStringLiteral("--soundings"), o.soundingsFile, true });
    if (!o.gridFile.isEmpty()) {
        paths.append({ QStringLiteral("--grid"), o.gridFile, true });
        paths.append(
            { QStringLiteral("the quick-look of --grid"), soundings::DepthGrid::previewPathFor(o.gridFile), true });
    }
    // Runs parallel to paths: ids[i] belongs to paths[i]. Every identity is taken before the first
    // comparison.
    QVector<FileIdentity> ids;
    for (const NamedPath& p : paths)
        ids.append(identityOf(p.name));
    for (int i = 0; i < paths.size(); ++i) {
        // Two inputs may be the same file, as neither is written.
        if (!paths[i].output)
            continue;
        // Looking back is enough to meet each pair once. With --replay a.dat --soundings ./a.dat,
        // i = 1 finds the replay file at j = 0, and the message names the earlier role first.
        for (int j = 0; j < i; ++j) {
            if (ids[i] == ids[j])
                return fail(QStringLiteral("%1 \"%2\" and %3 \"%4\" are the same file")
                                .arg(paths[j].role, paths[j].name, paths[i].role, paths[i].name),
                    exitCode);
        }
        // Identity comes before this test, so an output that clashes with a write-protected
        // recording is reported as the same file, which is the more useful reason.
        const QString problem = writeProblem(paths[i].name);
        if (!problem.isEmpty())
            return fail(
                QStringLiteral("cannot write %1 \"%2\": %3").arg(paths[i].role, paths[i].name, problem), exitCode);
    }
    return true;
}
