#include "CommandLine.h"
#include "MainWindow.h"
#include "SonarVersion.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextCodec>
#include <memory>

// 8-bit text (file names, messages) is GB2312 as on the operator's PC.
// Where the system already speaks UTF-8, switching would garble file names
// with Chinese characters, so UTF-8 stays.
static void applyLocaleCodec()
{
    QTextCodec* current = QTextCodec::codecForLocale();
    if (!current || current->name() != "UTF-8")
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("GB2312"));
}

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("SonarConsole"));
    QCoreApplication::setApplicationVersion(QLatin1String(sonar::kVersion));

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
