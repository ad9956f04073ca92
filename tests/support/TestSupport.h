#pragma once
// Test helpers: every test works in a temporary folder with the toolkit's
// test mode on, so no test reads or writes the user's settings.

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

class QProcess;
class QSignalSpy;

namespace testsupport {

// Turns on QStandardPaths test mode and makes a fresh temporary working
// directory current; the directory is removed when the object dies.
class IsolatedWorkDir
{
public:
    IsolatedWorkDir();
    ~IsolatedWorkDir();
    QString path() const;
    QString file(const QString& name) const;
    // Writes "config.ini" with the sonar address on loopback.
    void writeLoopbackConfig(quint16 port) const;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString previous_;
};

// Writes the sonar's address (127.0.0.1) and `port` into the settings file
// at `configPath`, keeping what else it holds.
void writeLoopbackConfig(const QString& configPath, quint16 port);

// The operator messages (GBK bytes, first argument) a spy has caught.
QStringList operatorTexts(const QSignalSpy& spy);

// Folder that holds the built programs and libraries (SonarConsole,
// libZelph.so, sonarhead-sim, TFTP).
QString binDir();

// The simulator tests start as a head or to write recordings: in a sanitizer
// build one built without instrumentation (SONAR_SIM_PROGRAM), so it keeps
// its pace; otherwise the one in binDir(). Tests of the simulator program
// itself use binDir() directly.
QString simulatorProgram();

// Starts a program of this build (SonarConsole, sonarhead-sim ...) from
// binDir(); "sonarhead-sim" is simulatorProgram(). Returns an empty string once it runs, otherwise why it does not:
// these programs are built with the tests, so a caller fails on it.
QString startBuiltProgram(QProcess& process, const QString& name, const QStringList& args, int startMs = 10000);

// A program of this build run to its end: its exit code (-2 when it
// crashed, -1 when it did not start or end in time, err then says why)
// and what it wrote.
struct ProgramRun
{
    int exitCode = -1;
    QByteArray out, err;
};
// Runs it in workDir, in `env` when one is given.
ProgramRun runBuiltProgram(const QString& name, const QStringList& args, const QString& workDir, int timeoutMs = 300000,
    const QProcessEnvironment& env = QProcessEnvironment());

// A TCP or UDP port on 127.0.0.1 that was free a moment ago.
quint16 freeTcpPort();
quint16 freeUdpPort();

// Calls queued to another thread. The toolkit hands them over through
// futexes ThreadSanitizer cannot see, so a call's captures would look raced;
// a mutex it can see orders them.
std::mutex& queuedCallHandOver();

template <typename F> void postTo(QObject* target, F fn)
{
    std::lock_guard<std::mutex> posting(queuedCallHandOver());
    QMetaObject::invokeMethod(
        target,
        [fn] {
            queuedCallHandOver().lock();
            queuedCallHandOver().unlock();
            fn();
        },
        Qt::QueuedConnection);
}

} // namespace testsupport
