/*
 * Starts the program on one of two paths, chosen from the raw command line before any Qt
 * application object exists. A headless command line runs a replay or a survey and returns its
 * exit code; any other opens the main window, provided a display can be assumed. On each path the
 * application object comes first, then the locale codec, then the options, and a failed parse ends
 * the process with the code the parser set.
 */
#include "CommandLine.h"
#include "LocaleCodec.h"
#include "MainWindow.h"
#include "SonarVersion.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <memory>

static bool hasDisplay(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    // Qt's own platform option may name a plugin that needs no display, so its presence is enough.
    // Only a whole argument matches, as in "-platform offscreen".
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "-platform") || !std::strcmp(argv[i], "--platform"))
            return true;
    return false;
}

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("SonarConsole"));
    QCoreApplication::setApplicationVersion(QLatin1String(sonar::kVersion));

    // QGuiApplication loads its platform plugin while it is constructed, so the environment
    // variable has to be set before that.
    if (isHeadless(argc, argv)) {
        // The grid's quick-look draws text, which needs a GUI application;
        // without a display it runs offscreen.
        if (paintsImages(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
            && qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Held by the base class, whose virtual destructor lets either kind be destroyed correctly
        // on every return below.
        std::unique_ptr<QCoreApplication> owned(
            paintsImages(argc, argv) ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv));
        QCoreApplication& app = *owned;
        applyLocaleCodec();
        ConsoleOptions options;
        int code = 0;
        if (!parseConsoleOptions(app.arguments(), &options, &code))
            return code;
        if (!checkOutputPaths(options, &code))
            return code;
        if (options.mode == ConsoleOptions::Mode::Replay)
            return runHeadlessReplay(options);
        if (options.mode == ConsoleOptions::Mode::Survey)
            return runHeadlessSurvey(options);
        return 0;
    }

    // Without a display the widget application would abort; the command
    // line is still checked first, so a mistyped option says so.
    if (!hasDisplay(argc, argv)) {
        QCoreApplication plain(argc, argv);
        applyLocaleCodec();
        ConsoleOptions options;
        int code = 0;
        if (!parseConsoleOptions(plain.arguments(), &options, &code))
            return code;
        std::fprintf(stderr,
            "no display to open the window on (DISPLAY is not set); --replay and --survey run "
            "without one\n");
        return kExitNoDisplay;
    }

    QApplication app(argc, argv);
    applyLocaleCodec();
    ConsoleOptions options;
    int code = 0;
    if (!parseConsoleOptions(app.arguments(), &options, &code))
        return code;
    MainWindow w;
    w.showMaximized();
    return app.exec();
}
