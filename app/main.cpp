#include "CommandLine.h"
#include "LocaleCodec.h"
#include "MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("SonarConsole"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.3.0"));

    if (isHeadless(argc, argv)) {
        // The grid's quick-look draws text, which needs a GUI application;
        // without a display it runs offscreen.
        if (paintsImages(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
            && qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        std::unique_ptr<QCoreApplication> owned(paintsImages(argc, argv) ? new QGuiApplication(argc, argv)
                                                                           : new QCoreApplication(argc, argv));
        QCoreApplication& app = *owned;
        applyLocaleCodec();
        ConsoleOptions options;
        int code = 0;
        if (!parseConsoleOptions(app.arguments(), &options, &code))
            return code;
        if (options.mode == ConsoleOptions::Mode::Replay)
            return runHeadlessReplay(options);
        if (options.mode == ConsoleOptions::Mode::Survey)
            return runHeadlessSurvey(options);
        return 0;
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
