#pragma once
// Window tests that depend on stacking and layout run on a desktop, as an
// operator has one: a private virtual X server with a window manager
// (openbox) and, on request, a compositing manager (xcompmgr). The session
// is made before the QApplication, which then connects to it; its programs
// end with it. X state (stacking order, transient owner, mapping) is read
// back through a connection of its own.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

namespace desktop {

class Session
{
public:
    // Starts the X server of the given screen size and the window manager on
    // it, and points DISPLAY at it. error() says why when that failed.
    explicit Session(const QSize& screen = QSize(1920, 1080));
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const QString& error() const { return error_; }
    QString display() const { return display_; }

    // A compositing manager on the display; returns why not when it did not
    // take over within the bound.
    QString startCompositor();
    void stopCompositor();
    bool compositorRunning() const;
    bool windowManagerRunning() const;

private:
    bool start(const QSize& screen);
    void stop(pid_t& pid);
    // Waits until done() holds, within a bound, while the program runs.
    QString awaitTakeover(pid_t& pid, const QString& name, const std::function<bool()>& done);
    QString error_;
    QString display_;
    QString previousDisplay_;
    pid_t xvfb_ = 0;
    pid_t wm_ = 0;
    pid_t compositor_ = 0;
};

// Client windows of the window manager, bottom to top
// (_NET_CLIENT_LIST_STACKING of the root window).
QList<unsigned long> stackingOrder();
// Position of a window in that order, -1 when the manager does not list it.
int stackingIndex(unsigned long window);
// WM_TRANSIENT_FOR of a window, 0 when it has none.
unsigned long transientFor(unsigned long window);
// The window is mapped and all its ancestors are (it can be seen).
bool isViewable(unsigned long window);
// The window (a client window, or the frame around it) listed by the
// manager whose frame holds the point of the screen, topmost first.
unsigned long topmostClientAt(const QPoint& screenPoint);
// Runs a program of the system on the display and waits for it to end.
// Returns its exit code, -1 when it could not run.
int run(const QString& program, const QStringList& args, int timeoutMs = 30000);

// Relative luminance of a colour (sRGB) and the contrast of two of them.
double luminance(QRgb c);
double contrast(QRgb a, QRgb b);

} // namespace desktop
