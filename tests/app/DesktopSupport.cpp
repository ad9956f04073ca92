/*
 * Runs a private X server with a window manager and an optional compositor as child processes, and
 * reads window state back from that server. A session first learns the display number from the
 * server through a pipe, then puts it into DISPLAY, and only then starts the manager; each
 * takeover is awaited by polling X state while watching that the child still lives. The query
 * functions open a short connection of their own through DISPLAY, so they see the session's server
 * only while the session exists.
 */
#include "DesktopSupport.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace desktop {

namespace {

constexpr int kStartMs = 30000;

// Starts a program with the given arguments; its standard output goes to
// outFd and its error output to errFd when they are not -1, to /dev/null
// otherwise. The child gets
// DISPLAY when display is given. The child's arguments and environment are
// made before the fork: other threads may hold the allocator's lock.
pid_t spawn(
    const QByteArray& program, const QList<QByteArray>& args, int outFd, const QByteArray& display, int errFd = -1)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.constData()));
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    QList<QByteArray> env;
    // An inherited DISPLAY is dropped when a new one is given, so the child finds exactly one
    // entry.
    for (char** e = environ; *e; ++e)
        if (display.isEmpty() || !QByteArray(*e).startsWith("DISPLAY="))
            env << QByteArray(*e);
    if (!display.isEmpty())
        env << "DISPLAY=" + display;
    // envp points into the byte arrays of env, so env must stay unchanged until the exec.
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, STDIN_FILENO);
        dup2(errFd >= 0 ? errFd : devnull, STDERR_FILENO);
        dup2(outFd >= 0 ? outFd : devnull, STDOUT_FILENO);
    }
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers copied
    // from the parent; a missing window manager then shows up in awaitTakeover() as "exit 127".
    _exit(127);
}

// Reads from fd until a line ends or the bound passes.
QByteArray readLine(int fd, int timeoutMs)
{
    QByteArray line;
    QElapsedTimer t;
    t.start();
    while (!line.contains('\n')) {
        // The remaining time is worked out anew on each pass, so signals and partial reads do not
        // stretch the bound: after 29900 of 30000 ms, poll waits 100 ms at most. At end of file or
        // timeout, whatever has arrived is returned, possibly nothing.
        const int left = timeoutMs - int(t.elapsed());
        if (left <= 0)
            break;
        pollfd p { fd, POLLIN, 0 };
        const int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, int(n));
    }
    return line.trimmed();
}

// A connection of the test's own to the display of DISPLAY.
struct Connection
{
    // A null name makes Xlib read DISPLAY. d is null when the display cannot be opened, so users
    // must test it before any other X call.
    Connection()
        : d(XOpenDisplay(nullptr))
    { }
    ~Connection()
    {
        if (d)
            XCloseDisplay(d);
    }
    Display* d;
};

QList<unsigned long> windowListProperty(Display* d, Window w, const char* name)
{
    QList<unsigned long> out;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(
            d, w, XInternAtom(d, name, False), 0, 4096, False, XA_WINDOW, &type, &format, &n, &after, &data)
            == Success
        && data && format == 32) {
        // Xlib delivers format 32 items as an array of long, which is 8 bytes each on 64-bit
        // Linux, hence the cast to unsigned long and not to a 32-bit type.
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < n; ++i)
            out << ids[i];
    }
    if (data)
        XFree(data);
    return out;
}

} // namespace

Session::Session(const QSize& screen)
{
    previousDisplay_ = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    // Another test run starting its own server at the same moment can take
    // the display from under the manager; a fresh pair then starts cleanly.
    QStringList failures;
    // stop() zeroes both process ids, so each attempt begins with a new server and manager. The
    // reasons of all three attempts are joined if none succeeds.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (start(screen))
            return;
        failures << error_;
        stop(wm_);
        stop(xvfb_);
    }
    error_ = failures.join(QStringLiteral(" | "));
}

bool Session::start(const QSize& screen)
{
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = QStringLiteral("no pipe");
        return false;
    }
    // The server names the display it found free on the pipe. It must not
    // reset when its last client leaves: the takeover probes below connect
    // and leave every few ms, and a reset under the manager's first
    // connection makes it fail to open the display.
    const QByteArray size = QByteArray::number(screen.width()) + 'x' + QByteArray::number(screen.height()) + "x24";
    xvfb_ = spawn("Xvfb",
        { "-displayfd", QByteArray::number(fds[1]), "-screen", "0", size, "-nolisten", "tcp", "-ac", "-noreset" }, -1,
        QByteArray());
    // The parent must give up its write end before reading: if the server dies, the pipe then
    // reports end of file at once, where an open copy here would keep readLine() waiting for the
    // full bound.
    close(fds[1]);
    const QByteArray number = readLine(fds[0], kStartMs);
    close(fds[0]);
    if (number.isEmpty()) {
        error_ = QStringLiteral("Xvfb did not start (installed by scripts/setup)");
        return false;
    }
    display_ = QStringLiteral(":") + QString::fromLatin1(number);
    // Must precede the wait below, whose probe connects to whatever DISPLAY names.
    qputenv("DISPLAY", display_.toLatin1());

    // What the manager says goes to a file, so a failed start can say why.
    QByteArray logName = QDir::tempPath().toLocal8Bit() + "/sonar-openbox-XXXXXX";
    const int logFd = mkstemp(logName.data());
    wm_ = spawn("openbox", { "--sm-disable" }, logFd, display_.toLatin1(), logFd);
    if (logFd >= 0)
        close(logFd);
    // The manager names itself on the root window once it manages the screen.
    error_ = awaitTakeover(wm_, QStringLiteral("openbox"), [this] { return windowManagerRunning(); });
    if (!error_.isEmpty() && logFd >= 0) {
        QFile log(QString::fromLocal8Bit(logName));
        if (log.open(QIODevice::ReadOnly))
            error_ += QStringLiteral(": ") + QString::fromLocal8Bit(log.read(2000)).simplified();
    }
    if (logFd >= 0)
        unlink(logName.constData());
    return error_.isEmpty();
}

QString Session::awaitTakeover(pid_t& pid, const QString& name, const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. Once it has been reaped its id may be reused, so
        // pid is zeroed to keep stop() from signalling a stranger; after a timeout it is kept, so
        // that stop() can still end the child.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = 0;
            const QString how = WIFSIGNALED(status) ? QStringLiteral("signal %1").arg(WTERMSIG(status))
                                                    : QStringLiteral("exit %1").arg(WEXITSTATUS(status));
            return name + QStringLiteral(" ended at start on ") + display_ + QStringLiteral(" (") + how
                + QStringLiteral("; installed by scripts/setup)");
        }
        if (t.elapsed() > kStartMs)
            return name + QStringLiteral(" did not take over ") + display_;
        QThread::msleep(10);
    }
    return QString();
}

bool Session::windowManagerRunning() const
{
    Connection c;
    return c.d && !windowListProperty(c.d, DefaultRootWindow(c.d), "_NET_SUPPORTING_WM_CHECK").isEmpty();
}

Session::~Session()
{
    // The X clients are ended before the server they are connected to.
    stop(compositor_);
    stop(wm_);
    stop(xvfb_);
    if (previousDisplay_.isEmpty())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", previousDisplay_.toLocal8Bit());
}

void Session::stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // Reaps the child, so it does not remain as a zombie; with pid at 0 a second stop() does
    // nothing.
    waitpid(pid, &status, 0);
    pid = 0;
}

bool Session::compositorRunning() const
{
    Connection c;
    if (!c.d)
        return false;
    // A compositing manager announces itself by owning this selection for screen 0.
    const Atom cm = XInternAtom(c.d, "_NET_WM_CM_S0", False);
    return XGetSelectionOwner(c.d, cm) != None;
}

QString Session::startCompositor()
{
    // A compositor already started is only awaited again; one that ended during its start has left
    // 0 here and is started anew.
    if (compositor_ <= 0)
        compositor_ = spawn("xcompmgr", {}, -1, display_.toLatin1());
    return awaitTakeover(compositor_, QStringLiteral("xcompmgr"), [this] { return compositorRunning(); });
}

void Session::stopCompositor()
{
    stop(compositor_);
    QElapsedTimer t;
    t.start();
    // The server may release the selection slightly after the process has gone, so the wait is for
    // the X state itself.
    while (compositorRunning() && t.elapsed() < kStartMs)
        QThread::msleep(10);
}

QList<unsigned long> stackingOrder()
{
    Connection c;
    if (!c.d)
        return {};
    return windowListProperty(c.d, DefaultRootWindow(c.d), "_NET_CLIENT_LIST_STACKING");
}

int stackingIndex(unsigned long window)
{
    return int(stackingOrder().indexOf(window));
}

unsigned long transientFor(unsigned long window)
{
    Connection c;
    Window owner = None;
    if (!c.d || !XGetTransientForHint(c.d, Window(window), &owner))
        return 0;
    return owner;
}

bool isViewable(unsigned long window)
{
    Connection c;
    XWindowAttributes a;
    if (!c.d || !XGetWindowAttributes(c.d, Window(window), &a))
        return false;
    return a.map_state == IsViewable;
}

unsigned long topmostClientAt(const QPoint& p)
{
    Connection c;
    if (!c.d)
        return 0;
    const Window root = DefaultRootWindow(c.d);
    const QList<unsigned long> order = windowListProperty(c.d, root, "_NET_CLIENT_LIST_STACKING");
    // The list runs from bottom to top, so the search goes backwards and the first hit is the
    // uppermost.
    for (int i = int(order.size()) - 1; i >= 0; --i) {
        const Window w = Window(order.at(i));
        XWindowAttributes a;
        if (!XGetWindowAttributes(c.d, w, &a) || a.map_state != IsViewable)
            continue;
        int x = 0, y = 0;
        Window child = None;
        // The attributes give a position relative to the parent, which may be the manager's frame.
        // Translating the window's origin to the root gives screen coordinates: a client at (5,
        // 25) in a frame whose origin is at (100, 100) lies at (105, 125).
        XTranslateCoordinates(c.d, w, root, 0, 0, &x, &y, &child);
        if (QRect(x, y, a.width, a.height).contains(p))
            return w;
    }
    return 0;
}

int run(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    // Each wait has the full timeout to itself. When one expires, the QProcess destructor kills a
    // program that is still running.
    if (!p.waitForStarted(timeoutMs) || !p.waitForFinished(timeoutMs))
        return -1;
    // A crash also gives -1, as exitCode() is only meaningful after a normal exit.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

double luminance(QRgb c)
{
    // Undoes the sRGB transfer curve, which is linear near black: 10 gives about 0.003 by the
    // division, 128 about 0.216 by the power, and 255 gives 1.
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    // Putting the lighter colour on top makes the argument order irrelevant. The result runs from
    // 1 for equal luminances to 1.05 / 0.05 = 21 for black and white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace desktop
