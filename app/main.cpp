#include "CommandLine.h"
#include "MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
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
    QCoreApplication::setApplicationVersion(QStringLiteral("1.3.0"));

    if (isHeadless(argc, argv)) {
        QCoreApplication app(argc, argv);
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
