#pragma once
// Command line of SonarConsole. Without options the program starts its
// window; --replay and --survey run without one.

#include <QString>
#include <QStringList>

struct ConsoleOptions
{
    enum class Mode { Window, Replay, Survey };
    Mode mode = Mode::Window;
    QString replayFile;
    QString host; // empty: the "IPConfig/RemoteIPAdress" setting
    int port = 0; // 0: the "IPConfig/RemotePort" setting
    QString recordFile;
    bool recordSet = false; // --record given (an empty name is refused)
    int pings = 0;          // 0: until interrupted
    int udpPort = 1998;
    bool reconnect = false; // --reconnect: the survey reconnects after a lost link

    // Soundings on the earth (with --replay or --survey)
    QString soundingsFile; // CSV, empty: none
    QString gridFile;      // GeoTIFF, empty: none
    double cellM = 1.0;
    QString svpFile; // sound-velocity profile, empty: straight rays
    int jobs = 0;    // replay workers, 0: one per core; 1: through the playback hub
};

// True when the arguments ask for a mode without a window, so main can
// create a core application instead of a widget one.
bool isHeadless(int argc, char** argv);
// True when a headless run paints images (the grid's quick-look), which
// needs a GUI application (offscreen without a display).
bool paintsImages(int argc, char** argv);

// Parses the arguments of the running application. On --help or an error
// it prints and returns false with exitCode set.
bool parseConsoleOptions(const QStringList& arguments, ConsoleOptions* options, int* exitCode);

// Before anything is opened for writing: no output may be an input, another
// output or the grid's quick-look (the same file by identity, however
// spelled), and each output must be writable. Prints the reason and returns
// false with exitCode set.
bool checkOutputPaths(const ConsoleOptions& options, int* exitCode);

// Why a recording cannot go to `path`, or empty when it can.
QString recordPathProblem(const QString& path);

// Exit codes besides 0 (done): 1 no connection (survey), an unreadable
// recording (replay) or no display (window); 4 connection lost; 5 frames
// not recorded.
inline constexpr int kExitBadCommandLine = 2;
inline constexpr int kExitBadRecordPath = kExitBadCommandLine;
inline constexpr int kExitNoPing = 3;
inline constexpr int kExitNotProcessed = 6;
inline constexpr int kExitNoDisplay = 1;

// Headless modes; each returns the process exit code.
int runHeadlessReplay(const ConsoleOptions& options);
int runHeadlessSurvey(const ConsoleOptions& options);
// --replay with --soundings/--grid on several cores (HeadlessSoundings.cpp).
int runParallelReplay(const ConsoleOptions& options);
