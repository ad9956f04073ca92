/*
 * Gives tests a temporary working folder, a loopback sonar setting and the means to find, start
 * and run the built programs. runBuiltProgram() launches through startBuiltProgram(), so both
 * report a missing or unstartable program in the same words. Failures come back as text, exit
 * codes or port 0, which the caller has to check. The current directory and the hand-over mutex
 * are shared by the whole process.
 */
#include "TestSupport.h"

#include "AppSettings.h"
#include "OperatorMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUdpSocket>

namespace testsupport {

IsolatedWorkDir::IsolatedWorkDir()
{
    QStandardPaths::setTestModeEnabled(true);
    dir_ = std::make_unique<QTemporaryDir>();
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_->path());
}

IsolatedWorkDir::~IsolatedWorkDir()
{
    // Runs before dir_ is destroyed, so the process has left the temporary folder by the time it
    // is removed.
    QDir::setCurrent(previous_);
}

QString IsolatedWorkDir::path() const
{
    return dir_->path();
}

QString IsolatedWorkDir::file(const QString& name) const
{
    return QDir(dir_->path()).absoluteFilePath(name);
}

void IsolatedWorkDir::writeLoopbackConfig(quint16 port) const
{
    testsupport::writeLoopbackConfig(file(QStringLiteral("config.ini")), port);
}

void writeLoopbackConfig(const QString& configPath, quint16 port)
{
    QSettings s(configPath, QSettings::IniFormat);
    appsettings::setSonarEndpoint(s, { QStringLiteral("127.0.0.1"), port });
    s.sync();
}

QStringList operatorTexts(const QSignalSpy& spy)
{
    QStringList out;
    // The first argument must hold the message bytes; a signal without arguments would make at(0)
    // fail.
    for (const QList<QVariant>& args : spy)
        out << opmsg::fromGbk(args.at(0).toByteArray());
    return out;
}

QString binDir()
{
    const QByteArray env = qgetenv("SONAR_BIN_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QCoreApplication::applicationDirPath();
}

QString simulatorProgram()
{
    const QByteArray env = qgetenv("SONAR_SIM_PROGRAM");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QDir(binDir()).filePath(QStringLiteral("sonarhead-sim"));
}

QString startBuiltProgram(QProcess& process, const QString& name, const QStringList& args, int startMs)
{
    // Only this one name honours SONAR_SIM_PROGRAM; other names resolve inside binDir().
    const QString exe = name == QLatin1String("sonarhead-sim") ? simulatorProgram() : QDir(binDir()).filePath(name);
    const QFileInfo info(exe);
    if (!info.exists())
        return name + QStringLiteral(" is missing (") + exe + QStringLiteral("); it is built with the tests");
    if (!info.isExecutable())
        return exe + QStringLiteral(" is not executable");
    process.setProgram(exe);
    process.setArguments(args);
    process.start();
    if (!process.waitForStarted(startMs))
        return name + QStringLiteral(" did not start: ") + process.errorString();
    return QString();
}

ProgramRun runBuiltProgram(
    const QString& name, const QStringList& args, const QString& workDir, int timeoutMs, const QProcessEnvironment& env)
{
    ProgramRun r;
    QProcess p;
    p.setWorkingDirectory(workDir);
    // An empty environment is not passed on, so the child inherits the test's own.
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    const QString problem = startBuiltProgram(p, name, args);
    if (!problem.isEmpty()) {
        r.err = problem.toUtf8();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits again after the kill so that the QProcess is not destroyed while its child still
        // runs.
        p.waitForFinished(5000);
        r.err = name.toUtf8() + " did not finish";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

quint16 freeTcpPort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The listener closes on return, which frees the port for the caller but does not reserve it:
    // another process can take it first.
    return s.serverPort();
}

quint16 freeUdpPort()
{
    QUdpSocket s;
    if (!s.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return s.localPort();
}

std::mutex& queuedCallHandOver()
{
    // One mutex for all callers, created on first use; C++ makes that initialisation thread-safe.
    static std::mutex m;
    return m;
}

} // namespace testsupport
