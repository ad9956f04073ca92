// The TFTP server program. Without options it serves the working directory
// on port 69 of the PC's first address; --port, --dir and --address let it
// run without privileges and on the one network it is meant for.
//
// Exit codes: 0 when the window is closed, 2 for a command line it refuses.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTextStream>

#include "CTavixDlg.h"
#include "SonarVersion.h"

namespace {

// Prints the reason to stderr and hands back 2, so a caller in main can write "return refuse(...)"
// and leave with the exit code for a bad command line.
int refuse(const QString& why)
{
    QTextStream(stderr) << "TFTP: " << why << "\n";
    return 2;
}

// Looks through the raw argv because the answer is needed before QApplication exists. A platform
// chosen by hand must keep main from forcing "offscreen".
bool wantsPlatform(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // The loop waits on one socket and a few timers; the plain dispatcher
    // costs less per packet than the GLib one.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without a display it still serves, with nobody to answer its boxes.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !wantsPlatform(argc, argv))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Built after the environment changes above, since Qt picks its platform plugin and event
    // dispatcher during construction. It also takes its own options, such as -platform, out of the
    // arguments, so the parser below does not reject them as unknown.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("FPGA"));
    QApplication::setApplicationVersion(QLatin1String(sonar::kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("TFTP server for firmware upgrades"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("UDP port (default 69)."), QStringLiteral("N"));
    const QCommandLineOption dirOption(QStringLiteral("dir"),
        QStringLiteral("Directory to serve (default: the working directory)."), QStringLiteral("D"));
    const QCommandLineOption addressOption(QStringLiteral("address"),
        QStringLiteral("IPv4 address to serve on (default: the first address of the host name)."), QStringLiteral("A"));
    const QCommandLineOption allOption(
        QStringLiteral("all-addresses"), QStringLiteral("Serve on every IPv4 address of the PC."));
    const QCommandLineOption unattendedOption(
        QStringLiteral("unattended"), QStringLiteral("Nobody answers boxes: their texts go to the log instead."));
    const QCommandLineOption minimizedOption(QStringLiteral("minimized"), QStringLiteral("Start minimised."));
    for (const QCommandLineOption* o :
        { &portOption, &dirOption, &addressOption, &allOption, &unattendedOption, &minimizedOption })
        parser.addOption(*o);
    // parse() only reports an error, whereas process() would end the program itself with code 1.
    // The price is that help and version have to be handled by hand below; showHelp() and
    // showVersion() both exit and do not return.
    if (!parser.parse(QApplication::arguments()))
        return refuse(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    CTavixDlg::Options options;
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint p = parser.value(portOption).toUInt(&ok);
        // The range is checked on the wide value before it is narrowed: 65605 cast straight to
        // quint16 would become port 69. Text that is not a number, or is negative, leaves ok
        // false.
        if (!ok || p == 0 || p > 65535)
            return refuse(QStringLiteral("--port needs a number from 1 to 65535"));
        options.port = quint16(p);
    }
    if (parser.isSet(dirOption)) {
        const QString dir = parser.value(dirOption);
        if (dir.isEmpty() || !QFileInfo(dir).isDir())
            return refuse(QStringLiteral("--dir \"%1\" is not a directory").arg(dir));
        options.directory = dir;
    }
    if (parser.isSet(addressOption)) {
        // QHostAddress parses literal addresses and looks nothing up, so a host name fails the
        // protocol test just as an IPv6 address does.
        const QHostAddress a(parser.value(addressOption));
        if (a.protocol() != QAbstractSocket::IPv4Protocol)
            return refuse(
                QStringLiteral("--address needs an IPv4 address, not \"%1\"").arg(parser.value(addressOption)));
        options.address = a;
    }
    if (parser.isSet(addressOption) && parser.isSet(allOption))
        return refuse(QStringLiteral("--address and --all-addresses exclude each other"));
    options.allAddresses = parser.isSet(allOption);
    // Asking the running application covers each way the platform may have been set: the fallback
    // above, QT_QPA_PLATFORM or -platform. Nobody can click a box on these two, so they imply
    // --unattended.
    const QString platform = QGuiApplication::platformName();
    options.unattended = parser.isSet(unattendedOption) || platform == QLatin1String("offscreen")
        || platform == QLatin1String("minimal");

    CTavixDlg dialog(options);
    // Set before show(), so the window does not open at full size first.
    if (parser.isSet(minimizedOption))
        dialog.setWindowState(Qt::WindowMinimized);
    dialog.show();
    dialog.startServer();
    // Runs the event loop until the dialog closes. Its result is dropped, so accepting and
    // rejecting the dialog both end in exit code 0.
    dialog.exec();
    return 0;
}
