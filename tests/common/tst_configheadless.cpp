// config.ini values that the table does not accept, through the programs:
// the headless survey sends the defaults to the head (as the simulator logs
// them) and names each value once; a garbled installation value stops a
// replay with soundings before any output exists.
#include <QtTest>

#include "TestSupport.h"

namespace {

// Runs a program of this build to its end; false when it does not end in time.
bool runToEnd(QProcess& p, const QString& name, const QStringList& args, int ms, QString* why)
{
    *why = testsupport::startBuiltProgram(p, name, args);
    // An empty text means the program started; otherwise it holds the reason, which callers print.
    if (!why->isEmpty())
        return false;
    if (!p.waitForFinished(ms)) {
        *why = name + QStringLiteral(" did not finish");
        // The process may still be running here. It ends when the caller's QProcess is destroyed.
        return false;
    }
    // True says only that the program ended. Callers must look at the exit code themselves.
    return true;
}

// The file is closed on return, so a program started afterwards sees the whole text. A failed open
// marks the test as failed but does not stop the caller.
void writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// The simulator's log line of the last command starting with `mark`.
QByteArray lastLine(const QByteArray& log, const QByteArray& mark)
{
    // Searching from the end picks the newest of several equal commands, the one whose settings
    // are in force at the end of the session.
    const int at = log.lastIndexOf(mark);
    return at < 0 ? QByteArray() : log.mid(at, log.indexOf('\n', at) - at);
}

} // namespace

class TstConfigHeadless : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void surveySendsDefaultsForBadValues()
    {
        QProcess sim;
        // The two streams are read for different things: standard output for the "listening" line,
        // standard error for the log of commands.
        sim.setProcessChannelMode(QProcess::SeparateChannels);
        const quint16 port = testsupport::freeTcpPort();
        QString why = testsupport::startBuiltProgram(sim, QStringLiteral("sonarhead-sim"),
            { QStringLiteral("--port"), QString::number(port), QStringLiteral("--rate"), QStringLiteral("max") });
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QByteArray simOut;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // waitForReadyRead lets QProcess collect output while the test polls. The loop
                // also ends when the simulator dies, so a failed start does not cost the full 20
                // seconds, and the check after it tells the two apart.
                sim.waitForReadyRead(50);
                simOut += sim.readAllStandardOutput();
                return simOut.contains("listening on 127.0.0.1:") || sim.state() == QProcess::NotRunning;
            },
            20000));
        QVERIFY(simOut.contains("listening on 127.0.0.1:"));

        testsupport::IsolatedWorkDir dir;
        // Bad values are mixed with good ones: Range, Heading and CommandPauseMs are acceptable
        // and must be used as they stand. The port has to be the simulator's, since the default
        // would lead elsewhere.
        writeFile(dir.file(QStringLiteral("config.ini")),
            "[IPConfig]\nRemoteIPAdress=127.0.0.1\nRemotePort=" + QByteArray::number(port)
                + "\n[SonarPara]\nRange=1\nGain=2147483647\nAbsorb=-2147483648\nSpread=NaN\n"
                  "[SenorBaudrate]\nGGA=12345\nZDA=-1\nPose=abc\nHeading=4800\n"
                  "[Survey]\nCommandPauseMs=50\nDisconnectTimeoutMs=1e12\nDrainTimeoutMs=nan\n");
        QProcess console;
        // The console finds config.ini through its working directory.
        console.setWorkingDirectory(dir.path());
        QVERIFY2(runToEnd(console, QStringLiteral("SonarConsole"),
                     { QStringLiteral("--survey"), QStringLiteral("--pings"), QStringLiteral("3"),
                         QStringLiteral("--udp-port"), QString::number(testsupport::freeUdpPort()) },
                     180000, &why),
            qPrintable(why));
        const QString err = QString::fromUtf8(console.readAllStandardError());
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QVERIFY2(console.exitCode() == 0, qPrintable(err));

        // The head logs each command it takes, and the end of the session.
        QByteArray simLog;
        // The line about the disconnect comes at the end of the session, so once it has arrived
        // the commands before it are in simLog too.
        QVERIFY(QTest::qWaitFor(
            [&] {
                sim.waitForReadyRead(50);
                simLog += sim.readAllStandardError();
                return simLog.contains("console disconnected");
            },
            30000));
        const QByteArray sp = lastLine(simLog, "\"<<SP\": range");
        // Range index 1 goes out as 10, while gain, absorption and spreading carry their defaults
        // 0, 15 and 15. The blank at the end keeps a spreading of 150 from matching.
        QVERIFY2(sp.contains("range 10 gain 0 absorption 15 spreading 15 "), simLog.constData());
        const QByteArray se = lastLine(simLog, "\"<<SE\": baud");
        // GGA, ZDA and Pose fall back to their defaults, with Pose sent as "motion". Heading keeps
        // its 4800, and velocity is absent from the file and gets 9600.
        QVERIFY2(se.contains("GGA 19200 ZDA 19200 heading 4800 motion 38400 velocity 9600"), se.constData());

        // Each replaced value named once, with its file, group and key.
        const QString file = dir.file(QStringLiteral("config.ini"));
        const char* named[] = { "[SonarPara] Gain = \"2147483647\"", "[SonarPara] Absorb = \"-2147483648\"",
            "[SonarPara] Spread = \"NaN\"", "[SenorBaudrate] GGA = \"12345\"", "[SenorBaudrate] ZDA = \"-1\"",
            "[SenorBaudrate] Pose = \"abc\"", "[Survey] DisconnectTimeoutMs = \"1e12\"",
            "[Survey] DrainTimeoutMs = \"nan\"" };
        // A count of exactly 1 fails both when a value is passed over in silence and when it is
        // reported at each use.
        for (const char* n : named)
            QVERIFY2(err.count(file + QStringLiteral(": ") + QString::fromLatin1(n)) == 1, qPrintable(err));
        // An accepted value must not be named.
        QVERIFY2(!err.contains(QStringLiteral("Heading = ")), qPrintable(err));
        sim.terminate();
        sim.waitForFinished(10000);
    }

    void garbledInstallationStopsReplay_data()
    {
        // "line" is the complete config.ini and "named" is the part of the error text that points
        // to the bad value.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("named");
        QTest::newRow("decimal comma") << QByteArray("[Installation]\nTransducerX=0,6\n")
                                       << QStringLiteral("[Installation] TransducerX = \"0,6\"");
        QTest::newRow("unit") << QByteArray("[Installation]\nWaterline=1.2 m\n")
                              << QStringLiteral("[Installation] Waterline = \"1.2 m\"");
        QTest::newRow("zone word") << QByteArray("[Soundings]\nUtmZone=north\n")
                                   << QStringLiteral("[Soundings] UtmZone = \"north\"");
    }

    void garbledInstallationStopsReplay()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, named);
        testsupport::IsolatedWorkDir dir;
        QProcess sim;
        QString why;
        // Here the simulator only records five pings to a file and exits. It runs before the bad
        // config.ini is written.
        QVERIFY2(runToEnd(sim, QStringLiteral("sonarhead-sim"),
                     { QStringLiteral("--write-dat"), dir.file(QStringLiteral("line.dat")), QStringLiteral("--pings"),
                         QStringLiteral("5") },
                     120000, &why),
            qPrintable(why));
        // Without a good recording the replay could fail for a reason that has nothing to do with
        // the settings.
        QCOMPARE(sim.exitCode(), 0);
        writeFile(dir.file(QStringLiteral("config.ini")), line);
        // The stop must not depend on the number of jobs, so both counts are tried on the same
        // recording.
        for (const char* jobs : { "1", "2" }) {
            QProcess console;
            console.setWorkingDirectory(dir.path());
            QVERIFY2(runToEnd(console, QStringLiteral("SonarConsole"),
                         { QStringLiteral("--replay"), QStringLiteral("line.dat"), QStringLiteral("--soundings"),
                             QStringLiteral("s.csv"), QStringLiteral("--jobs"), QString::fromLatin1(jobs),
                             QStringLiteral("--udp-port"), QString::number(testsupport::freeUdpPort()) },
                         120000, &why),
                qPrintable(why));
            const QString err = QString::fromUtf8(console.readAllStandardError());
            QVERIFY2(console.exitCode() != 0, qPrintable(err));
            // A non-zero exit code has many possible causes; the file name and the quoted value
            // show that this one was meant.
            QVERIFY2(
                err.contains(dir.file(QStringLiteral("config.ini")) + QStringLiteral(": ") + named), qPrintable(err));
            // Both passes use the same directory, so a file left by the first would also fail the
            // second. On failure the message is the job count.
            QVERIFY2(!QFile::exists(dir.file(QStringLiteral("s.csv"))), jobs);
        }
    }
};

QTEST_GUILESS_MAIN(TstConfigHeadless)
#include "tst_configheadless.moc"
