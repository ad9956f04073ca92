// The TFTP server program. Without options it serves the working directory
// on port 69; --port and --dir let it run without privileges.
#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

#include "CTavixDlg.h"
#include "SonarVersion.h"

int main(int argc, char** argv)
{
    // The loop waits on one socket and one timer; the plain dispatcher costs
    // less per packet than the GLib one.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("FPGA"));
    QApplication::setApplicationVersion(QLatin1String(sonar::kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("TFTP server for firmware upgrades"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("UDP port (default 69)."), QStringLiteral("N"));
    const QCommandLineOption dirOption(
        QStringLiteral("dir"), QStringLiteral("Directory to serve."), QStringLiteral("D"));
    const QCommandLineOption minimizedOption(QStringLiteral("minimized"), QStringLiteral("Start minimised."));
    parser.addOption(portOption);
    parser.addOption(dirOption);
    parser.addOption(minimizedOption);
    parser.process(app);

    CTavixDlg::Options options;
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint p = parser.value(portOption).toUInt(&ok);
        if (!ok || p == 0 || p > 65535) {
            QTextStream(stderr) << "TFTP: --port needs a number from 1 to 65535\n";
            return 2;
        }
        options.port = quint16(p);
    }
    options.directory = parser.value(dirOption);

    CTavixDlg dialog(options);
    if (parser.isSet(minimizedOption))
        dialog.setWindowState(Qt::WindowMinimized);
    dialog.show();
    dialog.startServer();
    dialog.exec();
    return 0;
}
