// SonarConsole --survey as a black box against the simulator: a recording
// of exactly N distinct frames, datagrams exported, a clean disconnect and
// exit 0; SIGTERM ends a survey cleanly; no head gives a non-zero exit.
#include <QtTest>

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <csignal>

#include "ByteIO.h"
#include "LinkTestKit.h"

namespace {
// Adds the survey values to the config.ini that writeLoopbackConfig() puts into the same folder,
// so that call has to come first. sync() writes them to disk before the caller starts the survey
// process there.
void writeConfig(const testsupport::IsolatedWorkDir& dir, quint16 port)
{
    dir.writeLoopbackConfig(port);
    QSettings s(dir.file(QStringLiteral("config.ini")), QSettings::IniFormat);
    s.setValue(QStringLiteral("SonarPara/Range"), 1); // 10 m
    s.setValue(QStringLiteral("Survey/CommandPauseMs"), 50);
    s.sync();
}

} // namespace

// Each test runs the real program as a child process in a work folder of its own and judges it
// from outside, by exit code, output streams and recorded file. The class has no members, so
// nothing carries over from one test to the next.
class TstHeadlessSurvey : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The port in config.ini has no listener behind it, so the run can reach the simulator only if
    // --host and --port win over the file.
    void recordsExactlyNFramesAndExits()
    {
        linktest::Simulator sim;
        const QString err = sim.start(QStringList {
            QStringLiteral("--depth"), QStringLiteral("12"), QStringLiteral("--rate"), QStringLiteral("max") });
        QVERIFY2(err.isEmpty(), qPrintable(err));
        testsupport::IsolatedWorkDir dir;
        writeConfig(dir, testsupport::freeTcpPort()); // overridden by --port
        QUdpSocket nav;
        // Port 0 lets the system choose a free port, which localPort() passes to the survey below.
        // Binding before the start means that no early datagram finds the port closed.
        QVERIFY(nav.bind(QHostAddress(QHostAddress::LocalHost), 0));
        int datagrams = 0;
        connect(&nav, &QUdpSocket::readyRead, this, [&]() {
            // The queue is emptied on each signal, because a datagram left unread would keep
            // readyRead from being emitted again.
            while (nav.hasPendingDatagrams()) {
                nav.receiveDatagram();
                ++datagrams;
            }
        });
        linktest::SurveyProcess s;
        const QString started = s.start(dir.path(),
            { QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                QString::number(sim.port()), QStringLiteral("--record"), QStringLiteral("out.dat"),
                QStringLiteral("--pings"), QStringLiteral("40"), QStringLiteral("--udp-port"),
                QString::number(nav.localPort()) });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QElapsedTimer t;
        t.start();
        // qWait() runs this thread's event loop, so datagrams are counted while the survey is
        // still running. After 120 s the loop gives up and leaves the verdict to the check below
        // it.
        while (s.process.state() != QProcess::NotRunning && t.elapsed() < 120000) {
            QTest::qWait(50);
            s.finish(0);
        }
        QVERIFY(s.finish(1000));
        // Datagrams may still sit in the socket's queue when the process has ended, so the event
        // loop gets more time to deliver them.
        QTRY_VERIFY_WITH_TIMEOUT(datagrams > 0, 30000);
        const QString errText = QString::fromUtf8(s.err);
        QCOMPARE(s.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(s.process.exitCode() == 0, qPrintable(errText));
        const QVector<qint32> pings = linktest::pingNumbers(dir.file(QStringLiteral("out.dat")));
        QCOMPARE(pings.size(), 40);
        // Neighbours are compared, not the numbering: 7, 7 fails as a repeat, while 7, 9 passes.
        for (int i = 1; i < pings.size(); ++i)
            QVERIFY(pings[i] != pings[i - 1]);
        QVERIFY(errText.contains(QStringLiteral(" : data received")));
        QVERIFY(errText.contains(QStringLiteral(" : disconnected")));
        QVERIFY(QString::fromUtf8(s.out).contains(QStringLiteral("pings ")));
    }

    // Without --pings the survey has no count to stop at, so the signal is what ends it, and exit
    // code 0 is still required.
    void terminateEndsCleanly()
    {
        linktest::Simulator sim;
        const QString err = sim.start(QStringList {});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        testsupport::IsolatedWorkDir dir;
        writeConfig(dir, sim.port());
        linktest::SurveyProcess s;
        const QString started = s.start(dir.path(),
            { QStringLiteral("--record"), QStringLiteral("run.dat"), QStringLiteral("--udp-port"),
                QString::number(testsupport::freeUdpPort()) });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        // Alive: status lines with pings.
        QElapsedTimer t;
        t.start();
        // The pattern needs a count that starts with 1 to 9, so "pings 0" does not pass as a sign
        // of life. The loop also ends when the process dies or 30 s have gone by.
        while (!QString::fromUtf8(s.out).contains(QRegularExpression(QStringLiteral("pings [1-9]")))
            && t.elapsed() < 30000 && s.process.state() == QProcess::Running) {
            QTest::qWait(100);
            // Reading takes the bytes out of the process's buffer, so they are appended: a status
            // line may arrive in two pieces.
            s.out += s.process.readAllStandardOutput();
        }
        // If the survey ended by itself, finish() comes first so that its error output can be
        // shown as the reason for the failure.
        if (s.process.state() != QProcess::Running) {
            s.finish(1000);
            QFAIL(s.err.constData());
        }
        QTest::qWait(500);
        s.process.terminate(); // SIGTERM
        QVERIFY(s.finish(60000));
        QCOMPARE(s.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(s.process.exitCode(), 0);
        QVERIFY(QString::fromUtf8(s.err).contains(QStringLiteral(" : disconnected")));
        // The recording has to be readable after the signal, with at least one whole frame in it.
        QVERIFY(!linktest::pingNumbers(dir.file(QStringLiteral("run.dat"))).isEmpty());
    }

    void lightsStayOnAtRealSensorRates()
    {
        // A typical installation: 1 Hz GNSS and heading, a 0.2 Hz probe, at
        // about 35 pings a second (10 m). Once every sensor has sent twice
        // (the probe after 5.5 s), every status line shows every light on.
        linktest::Simulator sim;
        const QString err = sim.start(QStringList { QStringLiteral("--depth"), QStringLiteral("6"),
            QStringLiteral("--gga-rate"), QStringLiteral("1"), QStringLiteral("--hdt-rate"), QStringLiteral("1"),
            QStringLiteral("--velocity-rate"), QStringLiteral("0.2") });
        QVERIFY2(err.isEmpty(), qPrintable(err));
        testsupport::IsolatedWorkDir dir;
        writeConfig(dir, sim.port());
        linktest::SurveyProcess s;
        // 500 pings at about 35 a second last some 14 s, which leaves about 7 s of status lines
        // after the 250 pings skipped below.
        const QString started = s.start(dir.path(),
            { QStringLiteral("--pings"), QStringLiteral("500"), QStringLiteral("--udp-port"),
                QString::number(testsupport::freeUdpPort()) });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(s.finish(120000));
        QCOMPARE(s.process.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(s.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Group 1 is the decoded count, group 2 the lights up to the end of the line. Any other
        // non-empty line on standard output fails the test.
        const QRegularExpression rx(QStringLiteral("decoded (\\d+)  sensors (.*)$"));
        int checked = 0;
        for (const QString& line : lines) {
            const QRegularExpressionMatch m = rx.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            // 7 s of pinging at about 35 a second (the head's clock), however
            // far the hub trails the link.
            if (m.captured(1).toInt() < 250)
                continue;
            ++checked;
            QCOMPARE(m.captured(2), QStringLiteral("ZDA+ PPS+ GNSS+ HDG+ ATT+ VEL+"));
        }
        // Without this check the test would pass if the loop had skipped every line.
        QVERIFY2(checked >= 2, qPrintable(QString::fromUtf8(s.out)));
        QVERIFY2(!QString::fromUtf8(s.err).contains(QStringLiteral("heading data lost")), s.err.constData());
    }

    // Without --reconnect the failed connection has to end the run by itself. The exit code is
    // required to differ from 0, but its value is left open.
    void noHeadGivesNonZeroExit()
    {
        testsupport::IsolatedWorkDir dir;
        writeConfig(dir, testsupport::freeTcpPort()); // nothing listens there
        linktest::SurveyProcess s;
        const QString started
            = s.start(dir.path(), { QStringLiteral("--udp-port"), QString::number(testsupport::freeUdpPort()) });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(s.finish(60000));
        QCOMPARE(s.process.exitStatus(), QProcess::NormalExit);
        QVERIFY(s.process.exitCode() != 0);
        QVERIFY(QString::fromUtf8(s.err).contains(QStringLiteral("connection failed: check the device")));
    }
};

// The guiless main creates a QCoreApplication, which gives the sockets and child processes an
// event loop without needing a display.
QTEST_GUILESS_MAIN(TstHeadlessSurvey)
#include "tst_headlesssurvey.moc"
