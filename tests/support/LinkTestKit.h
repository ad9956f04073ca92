#pragma once
// Pieces the session tests share: a head that plays scripted bytes, a
// pass-through that records what the simulator sent, the simulator process
// and a plain walk over a frame stream.

#include <QByteArray>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVector>
#include <QtTest>

#include "ByteIO.h"
#include "TestSupport.h"

namespace linktest {

// Listens on 127.0.0.1; keeps what the console sent and writes what the
// test asks for, in pieces of a chosen size.
class ScriptedHead : public QObject
{
public:
    ScriptedHead()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                client = s;
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s]() { received += s->readAll(); });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    bool waitForClient(int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!client && t.elapsed() < ms)
            QTest::qWait(5);
        return client != nullptr;
    }
    void send(const QByteArray& bytes, int chunk = 0)
    {
        if (!client)
            return;
        if (chunk <= 0)
            chunk = bytes.size();
        for (int i = 0; i < bytes.size(); i += chunk) {
            client->write(bytes.constData() + i, std::min(chunk, bytes.size() - i));
            client->flush();
        }
        client->waitForBytesWritten(5000);
    }
    // The commands received so far, cut by their known sizes.
    QVector<QByteArray> commands() const
    {
        QVector<QByteArray> out;
        int i = 0;
        while (i + 4 <= received.size()) {
            const QByteArray mark = received.mid(i, 4);
            const int n = mark == "<<SE" ? 44 : mark == "<<SP" ? 1268 : 4;
            out.append(received.mid(i, n));
            i += n;
        }
        return out;
    }
    QTcpServer server;
    QTcpSocket* client = nullptr;
    int connections = 0;
    QByteArray received;
};

// Sits between the console and the simulator and keeps every byte the
// simulator sent.
class RecordingProxy : public QObject
{
public:
    explicit RecordingProxy(quint16 upstreamPort)
        : upstream_(upstreamPort)
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* down = server.nextPendingConnection()) {
                auto* up = new QTcpSocket(down);
                up->connectToHost(QHostAddress::LocalHost, upstream_);
                QObject::connect(down, &QTcpSocket::readyRead, up, [down, up]() { up->write(down->readAll()); });
                QObject::connect(up, &QTcpSocket::readyRead, down, [this, down, up]() {
                    const QByteArray b = up->readAll();
                    fromHead += b;
                    down->write(b);
                });
                QObject::connect(up, &QTcpSocket::disconnected, down, [down]() { down->disconnectFromHost(); });
                QObject::connect(down, &QTcpSocket::disconnected, up, [up]() { up->disconnectFromHost(); });
                up->waitForConnected(5000);
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    QTcpServer server;
    QByteArray fromHead;

private:
    quint16 upstream_;
};

// sonarhead-sim on a free loopback port; empty error when it is listening.
class Simulator
{
public:
    // On `port` when given (a head restarted on its address), else a free one.
    QString start(const QStringList& extra, quint16 port = 0)
    {
        port_ = port != 0 ? port : testsupport::freeTcpPort();
        process.setProcessChannelMode(QProcess::SeparateChannels);
        const QString failed = testsupport::startBuiltProgram(process, QStringLiteral("sonarhead-sim"),
            QStringList { QStringLiteral("--port"), QString::number(port_) } + extra);
        if (!failed.isEmpty())
            return failed;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
            if (out.contains("listening on 127.0.0.1:"))
                return QString();
            if (process.state() == QProcess::NotRunning)
                return QStringLiteral("sonarhead-sim exited: ")
                    + QString::fromLocal8Bit(process.readAllStandardError());
        }
        return QStringLiteral("sonarhead-sim is not listening");
    }
    ~Simulator()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
    quint16 port() const { return port_; }
    QProcess process;

private:
    quint16 port_ = 0;
};

// SonarConsole --survey in a working folder, its output kept. finish()
// runs the event loop while it waits, so a scripted head keeps serving.
struct SurveyProcess
{
    QProcess process;
    QByteArray out, err;
    // Empty once SonarConsole runs, else why not.
    QString start(const QString& workDir, const QStringList& args)
    {
        process.setWorkingDirectory(workDir);
        return testsupport::startBuiltProgram(
            process, QStringLiteral("SonarConsole"), QStringList { QStringLiteral("--survey") } + args);
    }
    // Runs the event loop, collecting the output, until `done` holds (true)
    // or the program ends or the time is up (false).
    template <typename Pred> bool waitFor(Pred done, int ms)
    {
        auto settled = [&] {
            out += process.readAllStandardOutput();
            err += process.readAllStandardError();
            return done() || process.state() == QProcess::NotRunning;
        };
        return QTest::qWaitFor(settled, ms) && done();
    }
    bool errContains(const QString& text) const { return QString::fromUtf8(err).contains(text); }
    bool finish(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (process.state() != QProcess::NotRunning && t.elapsed() < ms) {
            QTest::qWait(5);
            out += process.readAllStandardOutput();
            err += process.readAllStandardError();
        }
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return process.state() == QProcess::NotRunning;
    }
    ~SurveyProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
};

// Ping numbers of a .dat, or an empty list when it is not a clean
// sequence of whole frames.
inline QVector<qint32> pingNumbers(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray d = f.readAll();
    QVector<qint32> out;
    qint64 i = 0;
    while (i < d.size()) {
        if (d.mid(int(i), 4) != "<<ST")
            return {};
        const qint64 l1 = le::i32(d, i + 38);
        const qint64 l2 = le::i32(d, i + 42 + l1);
        const qint64 len = l1 + l2 + 52;
        if (l1 < 0 || l2 < 0 || i + len > d.size() || d.mid(int(i + len - 4), 4) != "ED>>")
            return {};
        out.append(le::i32(d, i + 6));
        i += len;
    }
    return out;
}

// Walks a clean stream by its length words: whole frames from "<<ST" on,
// anything else (a version reply, a cut-off tail) skipped up to the next
// "<<ST".
inline QVector<QByteArray> walkFrames(const QByteArray& s)
{
    QVector<QByteArray> out;
    int i = s.indexOf("<<ST");
    while (i >= 0 && i + 42 <= s.size()) {
        const qint64 l1 = le::i32(s, i + 38);
        const qint64 l2 = l1 >= 0 ? le::i32(s, i + 42 + l1) : -1;
        const qint64 len = l1 + l2 + 52;
        if (l1 >= 0 && l2 >= 0 && i + len <= s.size() && s.mid(int(i + len - 4), 4) == "ED>>") {
            out.append(s.mid(i, int(len)));
            i = s.indexOf("<<ST", int(i + len));
        } else {
            i = s.indexOf("<<ST", i + 1);
        }
    }
    return out;
}

} // namespace linktest
