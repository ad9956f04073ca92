// Throughput of the sonar link (reception, framing, queueing, recording to
// a file) against a plain socket reader, in the same run:
//   1. a frame blaster in this process (300 m frames as fast as loopback
//      takes them): plain reader, then the link;
//   2. sonarhead-sim --rate max at 300 m: plain reader, then the link.
// The hub is held busy and the queue drained here, so detection is not
// part of the figure. Loopback only; the recording goes to a temporary
// folder and is removed.
//
// usage: bench_link [seconds per phase, default 3]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "ByteIO.h"
#include "LinkCommands.h"
#include "SaveDebugData.h"
#include "SurveyDatMode.h"

namespace {

// Measures how many bytes per second a bare recv loop takes from a sender, then how many the link
// takes from the same kind of sender, and prints the ratio. The sender is either a Blaster, a
// thread that repeats one prepared frame, or a simulator process. Every phase gets a fresh sender
// that is gone before the next phase starts, so phases don't compete for the machine. Both readers
// return figures that stay zero when no connection came about, and main guards its divisions
// against that.
constexpr int kRange = 300;

// Builds a frame with 42 bytes of header, the sonar block, a 4-byte length word, the second block
// and a tail that ends in the 4-byte end mark. With l1 = 300 * 13568 = 4070400 and l2 = 2000 the
// total is 4072452 bytes.
QByteArray makeFrame(qint32 ping)
{
    const qint32 l1 = kRange * 13568, l2 = 2000;
    QByteArray f(l1 + l2 + 52, '\0');
    f.replace(0, 4, "<<ST", 4);
    le::put<qint32>(f, 6, ping);
    le::put<quint16>(f, 10, quint16(kRange));
    le::put<qint32>(f, 38, l1);
    // Only one byte in 64 is set, the rest stay zero. The values repeat after four steps: 0, 192,
    // 128, 64 as unsigned bytes.
    for (int i = 0; i < l1; i += 64)
        f[42 + i] = char(i * 7);
    le::put<qint32>(f, 42 + l1, l2);
    f.replace(f.size() - 4, 4, "ED>>", 4);
    return f;
}

// Accepts one connection on 127.0.0.1 and writes 300 m frames with rising
// ping numbers until stopped.
class Blaster
{
public:
    // The socket already listens when the constructor returns, so a client may connect at once,
    // even before the thread reaches accept().
    Blaster()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port; getsockname() below reads back which one it
        // was.
        a.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, because run() uses the socket set up above.
        thread_ = std::thread([this] { run(); });
    }
    ~Blaster()
    {
        // Set before the socket is shut down, so that a thread leaving accept() or send() finds
        // the flag. The shutdown wakes a waiting accept(). The accepted connection isn't touched
        // here: a send() stuck on a full buffer returns only when the client reads on or closes,
        // so the reader has to be finished before the Blaster is destroyed.
        stop_.store(true);
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    quint16 port() const { return port_; }

private:
    void run()
    {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        // Built once; the loop rewrites just the ping number at offset 6, so nearly all the time
        // goes into sending.
        QByteArray f = makeFrame(1);
        for (qint32 ping = 1; !stop_.load(); ++ping) {
            le::put<qint32>(f, 6, ping);
            const char* p = f.constData();
            qint64 left = f.size();
            // send() may take only part of a 4 MB frame, so the rest is offered again. The stop
            // flag is checked here too, which means the last frame can be cut short.
            while (left > 0 && !stop_.load()) {
                // With MSG_NOSIGNAL a client that has closed shows up as an error return instead
                // of a SIGPIPE that would end the program.
                const ssize_t n = ::send(c, p, size_t(left), MSG_NOSIGNAL);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                p += n;
                left -= n;
            }
        }
        ::close(c);
    }
    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

// Connects, sends the session's commands, then reads and discards for the
// given time. Returns bytes per second.
double plainReader(quint16 port, double seconds)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return 0;
    }
    LinkSettings ls;
    ls.range = kRange;
    // The same reader serves both senders: the Blaster never reads these commands, they are meant
    // for the simulator.
    QByteArray cmds = linkcmd::senorCommand(ls) + linkcmd::sonarCommand(ls, QVector<quint16>(600, 20000))
        + linkcmd::beginBeamDataCommand() + linkcmd::okBeamDataCommand();
    ::send(s, cmds.constData(), size_t(cmds.size()), MSG_NOSIGNAL);
    // 4 MiB (4194304 bytes), slightly more than one whole frame.
    std::vector<char> buf(4 << 20);
    QElapsedTimer t;
    t.start();
    qint64 bytes = 0;
    while (t.elapsed() < seconds * 1000) {
        const ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
        // 0 means the sender closed, a negative value an error. The rate then covers the shorter
        // time actually spent.
        if (n <= 0)
            break;
        bytes += n;
    }
    const double rate = double(bytes) / (double(t.nsecsElapsed()) / 1e9);
    const QByteArray er = linkcmd::endBeamDataCommand();
    ::send(s, er.constData(), size_t(er.size()), MSG_NOSIGNAL);
    ::close(s);
    return rate;
}

// The zero defaults double as the result of a phase that was skipped or never connected.
struct LinkFigures
{
    double bytesPerSecond = 0;
    double framesPerSecond = 0;
    qint64 recordedBytes = 0;
    bool recordingComplete = false;
};

// Runs a complete link session in a thread of its own and samples its counters from the calling
// thread. An empty recordPath turns recording off.
LinkFigures linkReader(quint16 port, double seconds, const QString& recordPath)
{
    LinkFigures out;
    QThread thread;
    auto* link = new SurveyDatMode(nullptr, ProcessData::kDefaultUdpPort);
    link->setEndpoint(appsettings::SonarEndpoint { QStringLiteral("127.0.0.1"), port });
    // Timeouts, settings and recording are all in place before the link moves to its thread and
    // Connect is queued there.
    link->timeouts.write([](LinkTimeouts& t) {
        t.pauseMs = 0;
        t.connectMs = 5000;
        t.disconnectDataMs = 2000;
    });
    link->settings.write([](LinkSettings& s) { s.range = kRange; });
    link->hub->busy.store(true); // frames are not announced: no detection in this figure
    link->recorder->setSavePath(recordPath);
    link->recording.store(!recordPath.isEmpty());
    link->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, link, &QObject::deleteLater);
    thread.start();
    QMetaObject::invokeMethod(link, &SurveyDatMode::Connect, Qt::QueuedConnection);
    QElapsedTimer wait;
    wait.start();
    // Connect runs in the other thread and returns nothing here, so the running flag is polled for
    // up to 10 s.
    while (!link->running.load() && wait.elapsed() < 10000)
        QThread::msleep(1);
    if (!link->running.load()) {
        // Ending the thread also deletes the link through the finished connection; the caller gets
        // all zeros.
        thread.quit();
        thread.wait();
        return out;
    }
    // Baselines taken once the link runs, so bytes that arrived while connecting don't raise the
    // rate.
    const qint64 b0 = link->bytesReceived(), f0 = link->framesAccepted();
    QElapsedTimer t;
    t.start();
    // Stand-in consumer: keeps the queue from growing without bound.
    while (t.elapsed() < seconds * 1000) {
        QThread::msleep(20);
        // Emptied about every 20 ms: at 1000 MB/s some 20 MB, or five frames, pile up in between.
        link->queue()->clear();
    }
    // The time is fixed before the shutdown below, so closing the recording doesn't lower the
    // rate.
    const double s = double(t.nsecsElapsed()) / 1e9;
    out.bytesPerSecond = double(link->bytesReceived() - b0) / s;
    out.framesPerSecond = double(link->framesAccepted() - f0) / s;
    link->recording.store(false);
    link->running.store(false);
    QMetaObject::invokeMethod(link, &SurveyDatMode::DisConnect, Qt::QueuedConnection);
    // The recorder catches up after the link has stopped.
    if (link->recorder->thread()->isRunning())
        QMetaObject::invokeMethod(link->recorder, &SaveDebugData::CloseFile, Qt::BlockingQueuedConnection);
    // Read after CloseFile, when the byte count is final, and before quit(), since the link they
    // are reached through is deleted when the thread finishes.
    out.recordedBytes = link->recorder->bytesWritten();
    out.recordingComplete = link->recorder->framesNotSaved() == 0;
    thread.quit();
    thread.wait();
    return out;
}

// A negative fps, the default, leaves out the frames column. MB here means 1e6 bytes.
void row(const char* what, double bps, double fps = -1)
{
    if (fps >= 0)
        std::printf("  %-46s %9.1f MB/s  %7.1f frames/s\n", what, bps / 1e6, fps);
    else
        std::printf("  %-46s %9.1f MB/s\n", what, bps / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // At least 0.5 s per phase; text that is no number converts to 0 and so also gives 0.5.
    const double seconds = argc > 1 ? std::max(0.5, QByteArray(argv[1]).toDouble()) : 3.0;
    QTemporaryDir dir;
    const QString rec = QDir(dir.path()).filePath(QStringLiteral("bench.dat"));
    std::printf("link throughput, %d m frames (%d bytes), %.1f s per phase\n", kRange, makeFrame(1).size(), seconds);

    double rawBlaster = 0;
    {
        // One Blaster per phase, because it accepts a single connection. The braces destroy it,
        // and join its thread, before the next phase.
        Blaster b;
        rawBlaster = plainReader(b.port(), seconds);
    }
    LinkFigures linkBlaster;
    {
        Blaster b;
        linkBlaster = linkReader(b.port(), seconds, rec);
    }
    // Frees the disk space of the first recording before the next phase runs.
    QFile::remove(rec);
    LinkFigures linkBlasterNoRec;
    {
        Blaster b;
        linkBlasterNoRec = linkReader(b.port(), seconds, QString());
    }
    row("in-process blaster, plain socket reader", rawBlaster);
    row("in-process blaster, link without recording", linkBlasterNoRec.bytesPerSecond,
        linkBlasterNoRec.framesPerSecond);
    row("in-process blaster, link + recording", linkBlaster.bytesPerSecond, linkBlaster.framesPerSecond);
    std::printf("  ratio link / plain reader: %.2f%s\n", rawBlaster > 0 ? linkBlaster.bytesPerSecond / rawBlaster : 0.0,
        linkBlaster.recordingComplete ? "" : "  (frames not recorded!)");
    std::printf("  recorded by the link: %.1f MB\n", double(linkBlaster.recordedBytes) / 1e6);

    const QString sim = QCoreApplication::applicationDirPath() + QStringLiteral("/sonarhead-sim");
    if (!QFileInfo::exists(sim)) {
        std::printf("  sonarhead-sim not found, simulator phases skipped\n");
        return 0;
    }
    // Starts the simulator on a port that a short-lived probe socket found free, and returns that
    // port, or 0 if the simulator didn't report that it is listening within 10 s.
    auto startSim = [&](QProcess& p) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        p.start(sim,
            { QStringLiteral("--port"), QString::number(port), QStringLiteral("--rate"), QStringLiteral("max"),
                QStringLiteral("--range"), QString::number(kRange), QStringLiteral("--seed"), QStringLiteral("3") });
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // The text may arrive in pieces, so it is collected and searched as a whole.
        while (!out.contains("listening on") && t.elapsed() < 10000) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
        }
        return out.contains("listening on") ? port : quint16(0);
    };
    double rawSim = 0;
    LinkFigures linkSim;
    {
        QProcess p;
        // Port 0 skips the reading and leaves the figure at zero.
        if (const quint16 port = startSim(p))
            rawSim = plainReader(port, seconds);
        p.terminate();
        p.waitForFinished(5000);
    }
    {
        QProcess p;
        if (const quint16 port = startSim(p))
            linkSim = linkReader(port, seconds, rec);
        p.terminate();
        p.waitForFinished(5000);
    }
    QFile::remove(rec);
    const double frameBytes = double(makeFrame(1).size());
    // The plain reader doesn't recognise frames, so its frame rate is calculated: 407.2 MB/s
    // divided by 4072452 bytes is about 100 frames/s.
    row("sonarhead-sim --rate max, plain socket reader", rawSim, rawSim / frameBytes);
    row("sonarhead-sim --rate max, link + recording", linkSim.bytesPerSecond, linkSim.framesPerSecond);
    std::printf("  ratio link / plain reader: %.2f%s\n", rawSim > 0 ? linkSim.bytesPerSecond / rawSim : 0.0,
        linkSim.recordingComplete ? "" : "  (frames not recorded!)");
    std::printf("  recorded by the link: %.1f MB\n", double(linkSim.recordedBytes) / 1e6);
    return 0;
}
