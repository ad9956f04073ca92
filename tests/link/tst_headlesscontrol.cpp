// SonarConsole --survey at its edges: an unusable recording path is refused
// before anything connects, a stop signal while connecting ends the program
// at once and leaves the head stopped, and frames the hub never reached are
// reported at the end.
#include <QtTest>

#include <csignal>

#include "LinkTestKit.h"

namespace {

void writeConfig(const testsupport::IsolatedWorkDir& dir, quint16 port, int pauseMs, int drainMs = 30000)
{
    dir.writeLoopbackConfig(port);
    QSettings s(dir.file(QStringLiteral("config.ini")), QSettings::IniFormat);
    s.setValue(QStringLiteral("Survey/CommandPauseMs"), pauseMs);
    s.setValue(QStringLiteral("Survey/DrainTimeoutMs"), drainMs);
    s.sync();
}

QStringList marks(const linktest::ScriptedHead& head)
{
    QStringList out;
    for (const QByteArray& c : head.commands())
        out << QString::fromLatin1(c.left(4));
    return out;
}

} // namespace

class TstHeadlessControl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void unusableRecordPathIsRefused_data()
    {
        QTest::addColumn<QString>("record");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral("  ");
        QTest::newRow("missing folder") << QStringLiteral("no/such/folder/line.dat");
        QTest::newRow("a folder") << QStringLiteral(".");
    }

    void unusableRecordPathIsRefused()
    {
        QFETCH(QString, record);
        linktest::ScriptedHead head;
        testsupport::IsolatedWorkDir dir;
        writeConfig(dir, head.port(), 10);
        linktest::SurveyProcess c;
        const QString started = c.start(dir.path(),
            { QStringLiteral("--record"), record, QStringLiteral("--pings"), QStringLiteral("5"),
                QStringLiteral("--udp-port"), QString::number(testsupport::freeUdpPort()) });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(c.finish(30000));
        QCOMPARE(c.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(c.process.exitCode(), 2);
        QVERIFY2(c.err.contains("cannot record to"), c.err.constData());
        QTest::qWait(100);
        QCOMPARE(head.connections, 0);
    }

    // The signal comes during the pause after the named command reached
    // the head (the next one is queued on the socket then).
    void stopWhileConnecting_data()
    {
        QTest::addColumn<QString>("after");
        QTest::newRow("sensor command") << QStringLiteral("<<SE");
        QTest::newRow("parameters") << QStringLiteral("<<SP");
        QTest::newRow("begin") << QStringLiteral("<<BR");
    }

    void stopWhileConnecting()
    {
        QFETCH(QString, after);
        linktest::ScriptedHead head;
        testsupport::IsolatedWorkDir dir;
        // Pauses long enough that a console that went on connecting could not
        // finish inside the bound below, which leaves room for a slow,
        // instrumented process to exit.
        writeConfig(dir, head.port(), 4000);
        linktest::SurveyProcess c;
        const QString started
            = c.start(dir.path(), { QStringLiteral("--udp-port"), QString::number(testsupport::freeUdpPort()) });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QElapsedTimer t;
        t.start();
        while (!marks(head).contains(after) && t.elapsed() < 30000 && c.process.state() != QProcess::NotRunning)
            QTest::qWait(5);
        QVERIFY2(marks(head).contains(after), qPrintable(marks(head).join(QLatin1Char(' '))));
        QTest::qWait(200);
        t.restart();
        ::kill(pid_t(c.process.processId()), SIGINT);
        QVERIFY(c.finish(10000));
        const qint64 tookMs = t.elapsed();
        QCOMPARE(c.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(tookMs < 3000, qPrintable(QString::number(tookMs)));
        QTest::qWait(100); // the last bytes
        const QStringList sent = marks(head);
        // Never started, or stopped: "<<ER" after any "<<BR"/"<<OK".
        const int headStarted
            = std::max(sent.lastIndexOf(QStringLiteral("<<BR")), sent.lastIndexOf(QStringLiteral("<<OK")));
        if (headStarted >= 0)
            QVERIFY2(sent.lastIndexOf(QStringLiteral("<<ER")) > headStarted, qPrintable(sent.join(QLatin1Char(' '))));
        if (after == QLatin1String("<<SE"))
            QCOMPARE(sent, QStringList { QStringLiteral("<<SE") });
        QVERIFY(!sent.contains(QStringLiteral("<<OK")) || after == QLatin1String("<<BR"));
    }

    void framesLeftUnprocessedAreReported()
    {
        linktest::Simulator sim;
        const QString err = sim.start(QStringList { QStringLiteral("--rate"), QStringLiteral("max") });
        QVERIFY2(err.isEmpty(), qPrintable(err));
        testsupport::IsolatedWorkDir dir;
        writeConfig(dir, sim.port(), 50, 0); // no time to drain the queue
        linktest::SurveyProcess c;
        const QString started = c.start(dir.path(),
            { QStringLiteral("--record"), QStringLiteral("out.dat"), QStringLiteral("--pings"), QStringLiteral("1500"),
                QStringLiteral("--udp-port"), QString::number(testsupport::freeUdpPort()) });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(c.finish(180000));
        const QString text = QString::fromUtf8(c.err);
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral("pings not processed at the end: (\\d+) \\(recorded\\)")).match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text.right(2000)));
        QVERIFY(m.captured(1).toInt() > 0);
        QCOMPARE(c.process.exitCode(), 6);
        QVERIFY(text.contains(QStringLiteral(" : disconnected")));
    }
};

QTEST_GUILESS_MAIN(TstHeadlessControl)
#include "tst_headlesscontrol.moc"
