#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>

bool isHeadless(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--replay") || !std::strncmp(a, "--replay=", 9) || !std::strcmp(a, "--survey")
            || !std::strcmp(a, "--help") || !std::strcmp(a, "-h") || !std::strcmp(a, "--version"))
            return true;
    }
    return false;
}

bool paintsImages(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--grid") || !std::strncmp(argv[i], "--grid=", 7))
            return true;
    return false;
}

static bool fail(const QString& text, int* exitCode)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    *exitCode = 2;
    return false;
}

bool parseConsoleOptions(const QStringList& arguments, ConsoleOptions* o, int* exitCode)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Multibeam echo sounder console. Without options it opens its window; --replay and --survey "
        "run without one and print operator messages to stderr."));
    const QCommandLineOption help = p.addHelpOption();
    const QCommandLineOption version = p.addVersionOption();
    const QCommandLineOption replay(QStringLiteral("replay"),
                                    QStringLiteral("Replay a recorded .dat file through detection and UDP export."),
                                    QStringLiteral("file"));
    const QCommandLineOption survey(QStringLiteral("survey"),
                                    QStringLiteral("Connect to the sonar head, process and export every ping."));
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Sonar head address (default: the IPConfig/RemoteIPAdress setting)."),
                                  QStringLiteral("address"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Sonar head TCP port (default: the IPConfig/RemotePort setting)."),
                                  QStringLiteral("port"));
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("Record raw frames to this .dat file."),
                                    QStringLiteral("file"));
    const QCommandLineOption pings(QStringLiteral("pings"),
                                   QStringLiteral("Stop after this many pings (default: until interrupted)."),
                                   QStringLiteral("count"));
    const QCommandLineOption udpPort(QStringLiteral("udp-port"),
                                     QStringLiteral("UDP port of the result datagrams on 127.0.0.1 (default 1998)."),
                                     QStringLiteral("port"), QStringLiteral("1998"));
    p.addOptions({replay, survey, host, port, record, pings, udpPort});
    const QCommandLineOption soundingsOut(
        QStringLiteral("soundings"),
        QStringLiteral("Write every sounding (position, depth, uncertainty) to this CSV file."), QStringLiteral("file"));
    const QCommandLineOption grid(QStringLiteral("grid"),
                                  QStringLiteral("Write a mean-depth GeoTIFF grid (and a PNG quick-look beside it)."),
                                  QStringLiteral("file"));
    const QCommandLineOption cell(QStringLiteral("cell"), QStringLiteral("Grid cell size in metres (default 1)."),
                                  QStringLiteral("metres"));
    const QCommandLineOption svp(QStringLiteral("svp"),
                                 QStringLiteral("Sound-velocity profile (depth speed per line) for ray tracing."),
                                 QStringLiteral("file"));
    const QCommandLineOption jobs(QStringLiteral("jobs"),
                                  QStringLiteral("Replay workers for --soundings/--grid (default: one per core; 1: "
                                                 "through the playback hub with UDP export)."),
                                  QStringLiteral("count"));
    p.addOptions({soundingsOut, grid, cell, svp, jobs});

    if (!p.parse(arguments))
        return fail(p.errorText(), exitCode);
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

    bool ok = true;
    o->udpPort = p.value(udpPort).toInt(&ok);
    if (!ok || o->udpPort <= 0 || o->udpPort > 65535)
        return fail(QStringLiteral("invalid --udp-port"), exitCode);
    if (p.isSet(port)) {
        o->port = p.value(port).toInt(&ok);
        if (!ok || o->port <= 0 || o->port > 65535)
            return fail(QStringLiteral("invalid --port"), exitCode);
    }
    if (p.isSet(pings)) {
        o->pings = p.value(pings).toInt(&ok);
        if (!ok || o->pings < 0)
            return fail(QStringLiteral("invalid --pings"), exitCode);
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
    const bool soundingOptions = p.isSet(soundingsOut) || p.isSet(grid) || p.isSet(svp) || p.isSet(jobs);
    if (soundingOptions && !p.isSet(replay) && !p.isSet(survey))
        return fail(QStringLiteral("--soundings, --grid, --svp and --jobs need --replay or --survey"), exitCode);
    if ((p.isSet(svp) || p.isSet(jobs)) && !p.isSet(soundingsOut) && !p.isSet(grid))
        return fail(QStringLiteral("--svp and --jobs need --soundings or --grid"), exitCode);
    o->host = p.value(host);
    o->recordFile = p.value(record);
    o->recordSet = p.isSet(record);
    if (p.isSet(replay)) {
        o->mode = ConsoleOptions::Mode::Replay;
        o->replayFile = p.value(replay);
    } else if (p.isSet(survey)) {
        o->mode = ConsoleOptions::Mode::Survey;
    }
    return true;
}
