// The sonarhead-sim program as scripts and the link's tests run it.
#include <QtTest>

#include <QProcess>
#include <QTcpSocket>

#include "HeadModel.h"
#include "SimOptions.h"
#include "SimTestUtil.h"
#include "TestSupport.h"

namespace {

// A full path into the build's binary folder, so the program found is not whichever one PATH
// offers. It must be built before this test runs.
QString program()
{
    return testsupport::binDir() + "/sonarhead-sim";
}

} // namespace

class TestSimProcess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls init() before and cleanup() after each test function and each data row, also
    // when a check has failed. So every run starts with a new work folder, and no file is left
    // over from the run before.
    void init() { work_ = std::make_unique<testsupport::IsolatedWorkDir>(); }
    void cleanup() { work_.reset(); }
    void help();
    void misuseFailsClearly_data();
    void misuseFailsClearly();
    void servesAConsole();
    void writeDatIsARecording();
    void writeDatUnwritable();

private:
    std::unique_ptr<testsupport::IsolatedWorkDir> work_;
};

void TestSimProcess::help()
{
    QProcess p;
    p.start(program(), { "--help" });
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY(out.contains("--write-dat"));
    QVERIFY(out.contains("--drop-after"));
}

// The second column is text that the error output must contain. For "--pings" alone that is the
// option which is missing, not the one given.
void TestSimProcess::misuseFailsClearly_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mention");
    QTest::newRow("port 0") << QStringList { "--port", "0" } << "--port";
    QTest::newRow("port word") << QStringList { "--port", "eight" } << "--port";
    QTest::newRow("unknown") << QStringList { "--colour", "red" } << "colour";
    QTest::newRow("pings alone") << QStringList { "--pings", "4" } << "--write-dat";
}

void TestSimProcess::misuseFailsClearly()
{
    QFETCH(QStringList, args);
    QFETCH(QString, mention);
    QProcess p;
    p.start(program(), args);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // Exit code 2 means wrong usage, while writeDatUnwritable expects 1 for a file that cannot be
    // written, so a script can tell the two apart. The exit status is checked first because the
    // code of a crashed process means nothing.
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(mention), qPrintable(err));
    QVERIFY(p.readAllStandardOutput().isEmpty()); // nothing that looks like "listening on"
}

void TestSimProcess::servesAConsole()
{
    const quint16 port = testsupport::freeTcpPort();
    // A check that fails returns from the function at once. The destructor of p then kills the
    // program, so no server is left holding the port.
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program(), { "--port", QString::number(port), "--depth", "12", "--rate", "max", "--seed", "3" });
    QVERIFY(p.waitForStarted(10000));
    QByteArray out;
    // The output may arrive in pieces, so each try of the condition adds what has come in before
    // it looks for the end of the line. Connecting only after this line means that the port is
    // already open.
    QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput(), out.contains('\n')), 30000);
    QCOMPARE(out, QByteArray("listening on 127.0.0.1:") + QByteArray::number(port) + "\n");

    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(s.waitForConnected(5000));
    // All commands go out in a single write, so the program has to find their boundaries itself.
    s.write(simtest::sensorCommand() + simtest::parameterCommand(20, 0, 50, 20, simtest::flatTvg(30)) + "<<BR<<OK");
    QByteArray stream;
    QVector<simtest::Frame> frames;
    QByteArray version;
    // Each try moves new bytes into the stream and lets takeFrames() cut the complete frames off
    // its front. An unfinished frame stays in the stream for the next try.
    QTRY_VERIFY_WITH_TIMEOUT(
        (stream += s.readAll(), simtest::takeFrames(&stream, &frames, &version), frames.size() >= 10), 20000);
    QVERIFY(version.startsWith("<<SS"));
    // Numbers without a gap from 1 show that running at the highest rate does not drop frames on
    // the way to the console.
    for (int i = 0; i < frames.size(); ++i) {
        QCOMPARE(frames[i].pingNumber, i + 1);
        QCOMPARE(int(frames[i].range), 20);
    }
    s.write("<<ER");
    s.waitForBytesWritten(2000);
    s.close();
    p.terminate();
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit); // SIGTERM ends the event loop
    QCOMPARE(p.exitCode(), 0);
}

void TestSimProcess::writeDatIsARecording()
{
    const QString file = work_->file("line1.dat");
    QProcess p;
    // With six pings and every fourth skipped, only ping 4 is missing from the file.
    p.start(program(), { "--write-dat", file, "--pings", "6", "--range", "30", "--seed", "11", "--skip-every", "4" });
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    // Indexed the way playback indexes a recording: by the two length words.
    QVector<qint32> numbers;
    qint64 s = 0;
    // Walks from frame to frame by length alone. At range 30 the sonar data is 407040 bytes, so
    // the second length word is 407082 bytes into the frame, and the next frame begins 52 bytes
    // past the sum of both lengths. The start and end marks are checked only to prove that the
    // walk is still in step.
    while (s < all.size()) {
        const qint32 l1 = le::i32(all, s + 38);
        QVERIFY(l1 > 0);
        const qint32 l2 = le::i32(all, s + 42 + l1);
        QVERIFY(l2 >= 0);
        QCOMPARE(all.mid(int(s), 4), QByteArray("<<ST"));
        QCOMPARE(all.mid(int(s + l1 + l2 + 48), 4), QByteArray("ED>>"));
        QCOMPARE(l1, 30 * 13568);
        numbers << le::i32(all, s + 6);
        s += l1 + l2 + 52;
    }
    // Ending exactly on the file size rules out a cut last frame and stray bytes after it.
    QCOMPARE(s, qint64(all.size()));
    // A skipped ping keeps its number, so the recording goes from 3 to 5 and a reader can see the
    // gap.
    QCOMPARE(numbers, (QVector<qint32> { 1, 2, 3, 5, 6 }));

    // Byte for byte the frames the head sends with the same options.
    sim::SimOptions o;
    o.range = 30;
    o.seed = 11;
    sim::SimulatedHead head(o);
    QByteArray expected;
    // Ping 4 is generated here as well and only its bytes are left out, because the head must move
    // past it for frames 5 and 6 to match.
    for (int i = 1; i <= 6; ++i) {
        const QByteArray frame = head.nextPing().frame;
        if (i != 4)
            expected += frame;
    }
    // The file was written by another process at another moment, so equality also means that
    // nothing from the wall clock gets into the frames.
    QVERIFY(all == expected);
}

// The folders in the path do not exist in the new work folder, and the program is expected to
// report that and not to create them.
void TestSimProcess::writeDatUnwritable()
{
    QProcess p;
    p.start(program(), { "--write-dat", work_->file("no/such/folder/x.dat"), "--pings", "2" });
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(!p.readAllStandardError().isEmpty());
}

QTEST_GUILESS_MAIN(TestSimProcess)
#include "tst_simprocess.moc"
