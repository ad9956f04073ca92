// SonarConsole --survey at its edges: an unusable recording path is refused
// before anything connects, a stop signal while connecting ends the program
// at once and leaves the head stopped, and frames the hub never reached are
// reported at the end.
#include <QtTest>

#include <csignal>
#include <memory>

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

    // An earlier recording of the same name is kept; the survey records
    // into the next free name and says so.
    void existingRecordingIsKept()
    {
        linktest::Simulator sim;
        const QString err = sim.start({});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        testsupport::IsolatedWorkDir dir;
        writeConfig(dir, sim.port(), 50);
        const QByteArray earlier("an earlier recording");
        {
            QFile f(dir.file(QStringLiteral("line.dat")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(earlier);
        }
        linktest::SurveyProcess c;
        const QString started = c.start(dir.path(),
            { QStringLiteral("--record"), QStringLiteral("line.dat"), QStringLiteral("--pings"), QStringLiteral("5"),
                QStringLiteral("--udp-port"), QString::number(testsupport::freeUdpPort()) });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(c.finish(120000));
        QCOMPARE(c.process.exitCode(), 0);
        QFile f(dir.file(QStringLiteral("line.dat")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), earlier);
        QVERIFY2(c.errContains(dir.file(QStringLiteral("line.dat")) + QStringLiteral(" exists and is kept")),
            c.err.constData());
        QStringList others = QDir(dir.path()).entryList({ QStringLiteral("*.dat") }, QDir::Files);
        others.removeAll(QStringLiteral("line.dat"));
        QCOMPARE(others.size(), 1);
        QVERIFY2(c.errContains(QStringLiteral("recording to ") + dir.file(others.first())), c.err.constData());
        QCOMPARE(linktest::pingNumbers(dir.file(others.first())).size(), 5);
    }

    // A head that takes the connection and never sends: reported as such,
    // never "data received"; a stop ends the wait at once and the run
    // exits non-zero.
    void silentHeadExitsNonZero()
    {
        linktest::ScriptedHead head;
        testsupport::IsolatedWorkDir dir;
        writeConfig(dir, head.port(), 10);
        linktest::SurveyProcess c;
        const QString started = c.start(dir.path(),
            { QStringLiteral("--pings"), QStringLiteral("5"), QStringLiteral("--udp-port"),
                QString::number(testsupport::freeUdpPort()) });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY2(c.waitFor([&c] { return c.errContains(QStringLiteral("no data")); }, 60000), c.err.constData());
        QElapsedTimer t;
        t.start();
        ::kill(pid_t(c.process.processId()), SIGTERM);
        QVERIFY(c.finish(30000));
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(c.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(c.process.exitCode(), 3);
        QVERIFY(!c.errContains(QStringLiteral("data received")));
        QVERIFY(c.errContains(QStringLiteral("no ping received")));
    }

    // The head is killed and started again on its address: the survey
    // reconnects, sends its commands again and records every frame the new
    // head sends into the next file; nothing is lost around the gap.
    void reconnectsToARestartedHead()
    {
        auto sim = std::make_unique<linktest::Simulator>();
        QString err = sim->start({});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        const quint16 port = sim->port();
        testsupport::IsolatedWorkDir dir;
        writeConfig(dir, port, 50);
        const int total = 80;
        linktest::SurveyProcess c;
        const QString started = c.start(dir.path(),
            { QStringLiteral("--reconnect"), QStringLiteral("--record"), QStringLiteral("line.dat"),
                QStringLiteral("--pings"), QString::number(total), QStringLiteral("--udp-port"),
                QString::number(testsupport::freeUdpPort()) });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const QRegularExpression pings(QStringLiteral("pings (\\d+) "));
        auto received = [&c, &pings]() {
            int n = 0;
            auto it = pings.globalMatch(QString::fromUtf8(c.out));
            while (it.hasNext())
                n = it.next().captured(1).toInt();
            return n;
        };
        QVERIFY2(c.waitFor([&] { return received() >= 10; }, 120000), c.out.right(500).constData());
        QVERIFY(received() < total);
        sim->process.kill();
        QVERIFY(sim->process.waitForFinished(10000));
        QVERIFY2(c.waitFor([&c] { return c.errContains(QStringLiteral(" s (attempt 1)")); }, 60000), c.err.constData());
        sim = std::make_unique<linktest::Simulator>();
        err = sim->start({}, port);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QVERIFY(c.finish(180000));
        QCOMPARE(c.process.exitCode(), 0);
        QVERIFY(c.errContains(QStringLiteral("connection lost: the sonar head closed the connection")));
        QVERIFY(c.errContains(QStringLiteral("reconnected (attempt")));
        QVERIFY(c.errContains(QStringLiteral("reconnected 1 times")));
        QVERIFY(!c.errContains(QStringLiteral("Lose Ping")));

        // Before the loss: pings 1..k of the first head; after it, in the
        // next file, every ping the new head sent from its first on.
        const QVector<qint32> before = linktest::pingNumbers(dir.file(QStringLiteral("line.dat")));
        QStringList others = QDir(dir.path()).entryList({ QStringLiteral("*.dat") }, QDir::Files);
        others.removeAll(QStringLiteral("line.dat"));
        QCOMPARE(others.size(), 1);
        QVERIFY2(
            c.errContains(QStringLiteral("recording continues in ") + dir.file(others.first())), c.err.constData());
        const QVector<qint32> after = linktest::pingNumbers(dir.file(others.first()));
        QVERIFY(!before.isEmpty() && !after.isEmpty());
        QCOMPARE(before.size() + after.size(), total);
        for (int i = 0; i < before.size(); ++i)
            QCOMPARE(before[i], i + 1);
        for (int i = 0; i < after.size(); ++i)
            QCOMPARE(after[i], i + 1);
        // The new head was stopped after the last recorded ping (the survey
        // takes one more so the hub decodes the last).
        sim.reset();
        c.finish(100);
    }

    // The recording's folder is deleted during the survey: reported, made
    // again, recording goes on in a new file; frames lost with it make the
    // run exit non-zero.
    void deletedRecordingFolderIsReported()
    {
        linktest::Simulator sim;
        const QString err = sim.start({});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        testsupport::IsolatedWorkDir dir;
        writeConfig(dir, sim.port(), 50);
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("survey")));
        const QString first = dir.file(QStringLiteral("survey/line.dat"));
        linktest::SurveyProcess c;
        const QString started = c.start(dir.path(),
            { QStringLiteral("--record"), first, QStringLiteral("--udp-port"),
                QString::number(testsupport::freeUdpPort()) });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(c.waitFor([&first] { return QFileInfo(first).size() > 0; }, 120000));
        QVERIFY(QDir(dir.file(QStringLiteral("survey"))).removeRecursively());
        QVERIFY2(c.waitFor([&c] { return c.errContains(QStringLiteral("recording continues in ")); }, 60000),
            c.err.constData());
        const QString text = QString::fromUtf8(c.err);
        const QString second
            = text.mid(text.indexOf(QStringLiteral("recording continues in ")) + 23).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(c.waitFor([&second] { return QFileInfo(second).size() > 0; }, 60000), qPrintable(second));
        ::kill(pid_t(c.process.processId()), SIGTERM);
        QVERIFY(c.finish(60000));
        // Frames written before the recorder's last check went with the
        // folder; the ones after it were carried into the new file.
        const QRegularExpressionMatch lost = QRegularExpression(QStringLiteral("recording failed: ")
            + QRegularExpression::escape(first) + QStringLiteral(" was deleted \\((\\d+) frames lost\\)"))
                                                 .match(QString::fromUtf8(c.err));
        QVERIFY2(lost.hasMatch(), c.err.constData());
        QCOMPARE(c.process.exitCode(), lost.captured(1).toInt() > 0 ? 5 : 0);
        QCOMPARE(QFileInfo(second).absolutePath(), dir.file(QStringLiteral("survey")));
        QVERIFY(!linktest::pingNumbers(second).isEmpty());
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
