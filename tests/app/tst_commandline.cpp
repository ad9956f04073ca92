// SonarConsole's command line as a black box, without a display where the
// run needs none (the grid's quick-look paints): misuse is
// refused with a clear message and its exit code, and no output may land on
// an input, on another output or on the grid's quick-look, however the
// names are spelled; nothing is written when one would.
#include <QtTest>

#include <unistd.h>

#include "TestSupport.h"

namespace {

using Run = testsupport::ProgramRun;

// Options that need no display are checked without one.
bool needsNoDisplay(const QStringList& args)
{
    // Matches a whole list element, so { "--replay", "x.dat", "--grid", "g.tif" } keeps its
    // display, while an empty list, which asks for the window, counts as needing none.
    return !args.contains(QStringLiteral("--grid"));
}

// Runs the program in workDir, so relative names in args resolve there. With --grid, env is passed
// on as default-constructed; otherwise it is this process's environment less the variables that
// lead to a display.
Run runConsole(const QStringList& args, const QString& workDir)
{
    QProcessEnvironment env;
    if (needsNoDisplay(args)) {
        env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // An inherited platform such as offscreen would let a window open with no display at all,
        // and the row that expects exit code 1 would no longer hold.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    return testsupport::runBuiltProgram(QStringLiteral("SonarConsole"), args, workDir, 120000, env);
}

// Gives an empty array when the file can't be opened, so a missing file compares unequal to any
// non-empty contents.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the other functions and skips them all if it fails, so they
    // can rely on dat_ being filled.
    void initTestCase()
    {
        // One small recording from the simulator, copied into each case's folder.
        QVERIFY(recording_.isValid());
        QProcess sim;
        const QString failed = testsupport::startBuiltProgram(sim, QStringLiteral("sonarhead-sim"),
            { QStringLiteral("--write-dat"), recording_.filePath(QStringLiteral("x.dat")), QStringLiteral("--pings"),
                QStringLiteral("3"), QStringLiteral("--range"), QStringLiteral("2") });
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(sim.waitForFinished(60000));
        QCOMPARE(sim.exitCode(), 0);
        dat_ = readAll(recording_.filePath(QStringLiteral("x.dat")));
        // The product is 81408 bytes. An unreadable file comes back empty from readAll and stops
        // here too, before it could make every later comparison trivial.
        QVERIFY(dat_.size() > 3 * 2 * 13568);
    }

    // Each row is one run of refused(). The message need only occur somewhere in the error output,
    // so some rows give just the part that matters to them.
    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Misuse of the options.
        QTest::newRow("unknown option") << QStringList { "--foo" } << 2 << "Unknown option 'foo'";
        // No arguments is valid usage that fails for its surroundings, hence exit code 1 where
        // misuse gives 2.
        QTest::newRow("window without display") << QStringList {} << 1 << "no display";
        QTest::newRow("replay with --pings")
            << QStringList { "--replay", "x.dat", "--pings", "5" } << 2 << "--pings needs --survey";
        QTest::newRow("replay with --record")
            << QStringList { "--replay", "x.dat", "--record", "r.dat" } << 2 << "--record needs --survey";
        QTest::newRow("replay with --host")
            << QStringList { "--replay", "x.dat", "--host", "127.0.0.1" } << 2 << "--host needs --survey";
        QTest::newRow("replay with --port")
            << QStringList { "--replay", "x.dat", "--port", "9" } << 2 << "--port needs --survey";
        QTest::newRow("replay with --reconnect")
            << QStringList { "--replay", "x.dat", "--reconnect" } << 2 << "--reconnect needs --survey";
        QTest::newRow("extra argument") << QStringList { "--replay", "x.dat", "y.dat" } << 2
                                        << "unexpected argument \"y.dat\"";
        QTest::newRow("survey extra argument")
            << QStringList { "--survey", "now" } << 2 << "unexpected argument \"now\"";
        QTest::newRow("pings 0") << QStringList { "--survey", "--pings", "0" } << 2 << "invalid --pings";
        // Outputs over inputs and over each other.
        QTest::newRow("soundings over the recording") << QStringList { "--replay", "x.dat", "--soundings",
            "x.dat" } << 2 << "--replay \"x.dat\" and --soundings \"x.dat\" are the same file";
        // The path leads to x.dat only because refused() creates the folder sub first.
        QTest::newRow("spelt otherwise") << QStringList { "--replay", "x.dat", "--soundings", "sub/../x.dat" } << 2
                                         << "are the same file";
        // linked.csv is a hard link to x.dat: the two paths stay different even when fully
        // resolved, so only the identity of the file itself shows they are one.
        QTest::newRow("through a link") << QStringList { "--replay", "x.dat", "--soundings", "linked.csv" } << 2
                                        << "are the same file";
        QTest::newRow("grid over the recording")
            << QStringList { "--replay", "x.dat", "--grid", "x.dat" } << 2 << "are the same file";
        // Neither output exists yet, so there is no file to compare and the match has to come from
        // the paths.
        QTest::newRow("soundings and grid") << QStringList { "--replay", "x.dat", "--soundings", "s.tif", "--grid",
            "./s.tif" } << 2 << "--soundings \"s.tif\" and --grid \"./s.tif\" are the same file";
        QTest::newRow("grid named as its quick-look") << QStringList { "--replay", "x.dat", "--grid", "g.png" } << 2
                                                      << "--grid \"g.png\" and the quick-look of --grid";
        // The quick-look of x.tif would be x.png, which in this row is the recording being
        // replayed.
        QTest::newRow("quick-look over the recording") << QStringList { "--replay", "x.png", "--grid", "x.tif" } << 2
                                                       << "--replay \"x.png\" and the quick-look of --grid";
        QTest::newRow("soundings over the profile") << QStringList { "--replay", "x.dat", "--svp", "p.svp",
            "--soundings", "p.svp" } << 2 << "--svp \"p.svp\" and --soundings \"p.svp\" are the same file";
        QTest::newRow("survey soundings over its recording")
            << QStringList { "--survey", "--record", "x.dat", "--soundings", "x.dat" } << 2 << "are the same file";
        QTest::newRow("survey soundings over a new recording") << QStringList { "--survey", "--record", "new.dat",
            "--soundings", "./new.dat" } << 2 << "are the same file";
        // Unwritable outputs, before the first frame is read.
        QTest::newRow("grid in a missing folder")
            << QStringList { "--replay", "x.dat", "--grid", "none/g.tif" } << 2 << "cannot write --grid \"none/g.tif\"";
        QTest::newRow("soundings is a folder")
            << QStringList { "--replay", "x.dat", "--soundings", "sub" } << 2 << "is a folder";
    }

    // Builds a new folder for each row, runs the program there once, then checks the exit code,
    // the message and that the folder's files are as they were.
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        testsupport::IsolatedWorkDir dir;
        // Nothing listens on the head's port.
        dir.writeLoopbackConfig(testsupport::freeTcpPort());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
        for (const QString& name : { QStringLiteral("x.dat"), QStringLiteral("x.png") }) {
            // The file object ends with each pass of the loop, which flushes and closes it before
            // the program runs.
            QFile f(dir.file(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(dat_);
        }
        QCOMPARE(::link(QFile::encodeName(dir.file(QStringLiteral("x.dat"))).constData(),
                     QFile::encodeName(dir.file(QStringLiteral("linked.csv"))).constData()),
            0);
        const QByteArray profile("0 1500\n50 1495\n");
        {
            QFile f(dir.file(QStringLiteral("p.svp")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(profile);
        }
        // Holds file names only, in QDir's default name order, so the two listings can be compared
        // directly.
        const QStringList before = QDir(dir.path()).entryList(QDir::Files);

        const Run r = runConsole(args, dir.path());
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
        // Refused before anything was read or written.
        QVERIFY2(!r.err.contains("已打开数据"), r.err.constData());
        // The listing reveals a file added or removed; the contents compared below reveal one
        // overwritten under its old name.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before);
        QCOMPARE(readAll(dir.file(QStringLiteral("x.dat"))), dat_);
        QCOMPARE(readAll(dir.file(QStringLiteral("x.png"))), dat_);
        QCOMPARE(readAll(dir.file(QStringLiteral("p.svp"))), profile);
    }

    // Outputs that only look alike are written side by side.
    void distinctOutputsRun()
    {
        testsupport::IsolatedWorkDir dir;
        dir.writeLoopbackConfig(testsupport::freeTcpPort());
        QFile f(dir.file(QStringLiteral("x.dat")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(dat_);
        // f lives until the end of the function, so without this close the program could read a
        // recording still partly in the buffer.
        f.close();
        const Run r = runConsole({ "--replay", "x.dat", "--soundings", "x.csv", "--jobs", "1", "--udp-port",
                                     QString::number(testsupport::freeUdpPort()) },
            dir.path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(readAll(dir.file(QStringLiteral("x.dat"))), dat_);
        // QFileInfo reports size 0 for a missing file, so this covers both an absent and an empty
        // output.
        QVERIFY(QFileInfo(dir.file(QStringLiteral("x.csv"))).size() > 0);
    }

private:
    QTemporaryDir recording_;
    // The recording's bytes, set once in initTestCase: both the contents written into each case's
    // folder and the reference they are compared with afterwards.
    QByteArray dat_;
};

// Creates a QCoreApplication, so the test program itself needs no display either.
QTEST_GUILESS_MAIN(TstCommandLine)
#include "tst_commandline.moc"
