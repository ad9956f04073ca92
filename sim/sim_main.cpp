// sonarhead-sim: the simulated sonar head (see docs/simulator.md).
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "DatWriter.h"
#include "HeadServer.h"
#include "SimOptions.h"
#include "WorldFloor.h"

namespace {

// Element 0 is watched by the event loop and element 1 is written by the handler. They live at
// file scope because a signal handler receives nothing but the signal number.
int signalPipe[2] = { -1, -1 };

// Runs in signal context, where only async-signal-safe calls are allowed. write() is one,
// QCoreApplication::quit() is not, so the handler just wakes the event loop.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// SIGINT and SIGTERM end the event loop, so the firmware folder is removed
// and the console sees an orderly close.
void quitOnSignals(QCoreApplication* app)
{
    // Without the socket pair the signals keep their default action and end the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* n = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(n, &QSocketNotifier::activated, app, &QCoreApplication::quit);
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // Many system calls interrupted by the signal then resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("sonarhead-sim");

    sim::SimOptions options;
    QString message;
    switch (sim::parseSimOptions(app.arguments(), &options, &message)) {
    case sim::ParseResult::Help:
        std::fputs(message.toLocal8Bit().constData(), stdout);
        return 0;
    case sim::ParseResult::Error:
        std::fprintf(stderr, "sonarhead-sim: %s\nTry 'sonarhead-sim --help'.\n", message.toLocal8Bit().constData());
        // Bad usage exits with 2, a failed run with 1, so scripts can tell them apart.
        return 2;
    case sim::ParseResult::Ok:
        break;
    }

    if (!options.world.trueDepthQueries.isEmpty()) {
        for (const auto& q : options.world.trueDepthQueries)
            std::printf("%.3f\n", sim::trueDepthAt(options, q.first, q.second));
        return 0;
    }
    if (!options.writeDat.isEmpty()) {
        int frames = 0;
        if (!sim::writeDatFile(options, &message, &frames)) {
            std::fprintf(stderr, "sonarhead-sim: %s\n", message.toLocal8Bit().constData());
            return 1;
        }
        std::printf("wrote %d frames to %s\n", frames, options.writeDat.toLocal8Bit().constData());
        return 0;
    }

    // A signal that arrives before exec() leaves its byte in the socket, and the loop quits once
    // it starts.
    quitOnSignals(&app);
    sim::HeadServer server(options);
    if (!server.listen(&message)) {
        std::fprintf(stderr, "sonarhead-sim: %s\n", message.toLocal8Bit().constData());
        return 1;
    }
    // Tests and scripts wait for this line.
    std::printf("listening on 127.0.0.1:%u\n", unsigned(server.serverPort()));
    // Into a pipe stdout is block-buffered, and the waiting script would not see the line.
    std::fflush(stdout);
    return app.exec();
}
