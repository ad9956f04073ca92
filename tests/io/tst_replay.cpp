// SonarConsole --replay as a black box: a recording in, operator messages on
// stderr and result datagrams on a UDP port out.
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include "ByteIO.h"
#include "HubTestFrames.h"
#include "SensorBlockWriter.h"
#include "TestSupport.h"

using namespace hubtest;

namespace {

// The defaults describe a run that never ended, so an early return from runReplay only has to fill
// in error.
struct RunResult
{
    int exitCode = -1;
    // True after a normal exit with any exit code; the refusal test relies on that, as it expects
    // a finished run with a non-zero code.
    bool finished = false;
    QStringList stderrLines;
    QVector<QByteArray> payloads; // verified frames only
    int badFrames = 0;
    QString error; // why the run did not finish
};

// The socket is bound before the program starts, so its first datagrams find a listener. No event
// loop runs here, so the function takes turns waiting on the socket and on the process until the
// program exits or timeoutMs has passed.
RunResult runReplay(const QString& file, quint16 udpPort, int timeoutMs = 60000)
{
    RunResult r;
    QUdpSocket rx;
    if (!rx.bind(QHostAddress(QHostAddress::LocalHost), udpPort)) {
        r.error = QStringLiteral("cannot listen on UDP port ") + QString::number(udpPort);
        return r;
    }
    // A large receive buffer: the replay sends as fast as it decodes.
    rx.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 * 1024 * 1024);
    QProcess p;
    // An empty string means the program was started; otherwise the text goes back to the caller as
    // the reason.
    r.error = testsupport::startBuiltProgram(p, QStringLiteral("SonarConsole"),
        { QStringLiteral("--replay"), file, QStringLiteral("--udp-port"), QString::number(udpPort) });
    if (!r.error.isEmpty())
        return r;
    auto drain = [&] {
        while (rx.hasPendingDatagrams()) {
            // 70000 is more than a UDP datagram can hold, so none is cut short.
            const QByteArray d = rx.receiveDatagram(70000).data();
            const qint32 len = le::i32(d, 2);
            // A datagram is "ZL", a 4-byte length, the payload, one checksum byte and "\r\n",
            // which makes 9 bytes around the payload: 6464 bytes of payload travel in 6473. The
            // minimum of 10 guarantees a payload byte, which the tests read as the type.
            bool ok = d.size() >= 10 && d.startsWith("ZL") && d.endsWith("\r\n") && len == d.size() - 9;
            if (ok) {
                quint8 x = 0;
                // The checksum is the XOR of the payload alone. The length test above must pass
                // first, as it keeps these indexes inside the datagram.
                for (int i = 6; i < 6 + len; ++i)
                    x ^= quint8(d.at(i));
                ok = quint8(d.at(6 + len)) == x;
            }
            if (ok)
                r.payloads << d.mid(6, len);
            else
                ++r.badFrames;
        }
    };
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
        // The wait is short so that the loop comes back to check the process and the clock even
        // when nothing arrives.
        rx.waitForReadyRead(20);
        drain();
        // Does not block, but lets QProcess notice the exit and take in stderr. Without an event
        // loop, state() would otherwise keep saying that the program runs.
        p.waitForFinished(0);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        r.error = QStringLiteral("SonarConsole --replay did not finish in time");
        return r;
    }
    // The last datagrams may still be waiting in the socket when the process has gone.
    rx.waitForReadyRead(200);
    drain();
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    // Dropping empty parts keeps the final newline from adding a blank entry, so last() is the
    // last message.
    r.stderrLines = QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return r;
}

// Builds the sensor block for second i after utc. For i = 12 the records carry a time 12 seconds
// after utc, a position value of 30.50012 and a heading of 57.0.
QByteArray sensorPart(int i, const QDateTime& utc)
{
    SensorBlockWriter w;
    SensorTimeTag tag;
    // All five records share this tag, 100 ms into second i. The pings of replaysARecording are
    // tagged 300 ms into the same second, so their sensor data are 200 ms older.
    tag.ppsCount = i;
    tag.ppsMillisecond = 100;
    const QDateTime at = utc.addSecs(i);
    const TimeOfDay tod = TimeOfDay::fromQTime(at.time());
    w.addRecord(SensorBlockWriter::DateTime, tag, SensorBlockWriter::zda(at));
    w.addRecord(SensorBlockWriter::PositionPort1, tag,
        SensorBlockWriter::gga(tod, 30.5 + i * 1e-5, 122.5, 4, 14, 0.7, 3.0, 8.0));
    w.addRecord(SensorBlockWriter::PositionPort2, tag, SensorBlockWriter::hdt(45.0 + i));
    w.addRecord(SensorBlockWriter::Motion, tag, SensorBlockWriter::tss1(0.1, 1.5, -0.5));
    w.addRecord(SensorBlockWriter::SoundVelocity, tag, SensorBlockWriter::soundVelocity(1501.5));
    return w.block();
}

} // namespace

class TstReplay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void replaysARecording();
    void refusesUnreadableOrEmpty_data();
    void refusesUnreadableOrEmpty();
    void simulatorRecordingGivesGoodDetections();
};

// QtTest calls this first and runs none of the tests if it fails, so a missing program shows up as
// one clear failure.
void TstReplay::initTestCase()
{
    QVERIFY(QFileInfo::exists(QDir(testsupport::binDir()).filePath(QStringLiteral("SonarConsole"))));
}

void TstReplay::replaysARecording()
{
    testsupport::IsolatedWorkDir dir;
    dir.writeLoopbackConfig(testsupport::freeTcpPort());
    const QString name = dir.file(QStringLiteral("rec.dat"));
    const QDateTime utc(QDate(2026, 12, 20), QTime(8, 0, 0), Qt::UTC);
    QVector<QByteArray> frames;
    for (int i = 1; i <= 12; ++i) {
        FrameFields s;
        s.pingNumber = 100 + i;
        s.range = 10;
        s.ppsCount = i;
        s.ppsMillisecond = 300;
        s.senorPart = sensorPart(i, utc);
        frames << buildFrame(s);
    }
    QVERIFY(writeFile(name, frames));
    const RunResult r = runReplay(name, testsupport::freeUdpPort());
    QVERIFY2(r.finished, qPrintable(r.error));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.badFrames, 0);
    const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d : .+"));
    for (const QString& l : r.stderrLines)
        QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
    // English, as config.ini names no language.
    QVERIFY(r.stderrLines.last().endsWith(QStringLiteral(" : replay complete")));
    QVERIFY(r.stderrLines.filter(QStringLiteral("detection library")).isEmpty());

    // Indexed directly by type number, 1 to 5, so element 0 stays unused. The range check in the
    // loop must come before the increment.
    int types[6] = {};
    for (const QByteArray& p : r.payloads) {
        const int t = quint8(p.at(0));
        QVERIFY(t >= 1 && t <= 5);
        ++types[t];
    }
    for (int t = 1; t <= 5; ++t)
        QVERIFY2(types[t] > 0, qPrintable(QStringLiteral("no datagram of type %1").arg(t)));
    // One synthesis and one side-scan datagram per ping, the last one
    // decoded at the end of the file too.
    QCOMPARE(types[1], 12);
    QCOMPARE(types[5], 12);
    for (const QByteArray& p : r.payloads) {
        if (quint8(p.at(0)) == 1) {
            QCOMPARE(p.size(), 6464);
            // The year comes from utc by way of the date and time record in each frame's sensor
            // block, so this follows one sensor value from the recording to the output.
            QCOMPARE(le::u16(p, 1), quint16(2026));
        }
        if (quint8(p.at(0)) == 5)
            QCOMPARE(le::i32(p, 15), 528);
    }
}

void TstReplay::refusesUnreadableOrEmpty_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("empty") << QStringLiteral("empty");
    QTest::newRow("no frame") << QStringLiteral("garbage");
}

void TstReplay::refusesUnreadableOrEmpty()
{
    QFETCH(QString, kind);
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("x.dat"));
    // For "missing" nothing is created. In the other cases f closes at the end of this block, so
    // its bytes are in the file before the console opens it.
    if (kind != QLatin1String("missing")) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("garbage"))
            f.write(QByteArray(4096, 'x'));
    }
    const RunResult r = runReplay(name, testsupport::freeUdpPort(), 20000);
    QVERIFY2(r.finished, qPrintable(r.error));
    QVERIFY(r.exitCode != 0);
    QVERIFY(!r.stderrLines.isEmpty());
    // The message has to name the file, so that the operator can tell which path was refused.
    QVERIFY(r.stderrLines.join(QLatin1Char('\n')).contains(name));
    QVERIFY(r.payloads.isEmpty());
}

// Runs the whole chain: the simulator writes 40 pings over a floor at a known depth, the console
// replays them, and the depth worked out from the datagrams is compared with that floor.
void TstReplay::simulatorRecordingGivesGoodDetections()
{
    testsupport::IsolatedWorkDir dir;
    dir.writeLoopbackConfig(testsupport::freeTcpPort());
    const QString name = dir.file(QStringLiteral("sim.dat"));
    QProcess p;
    const QString started = testsupport::startBuiltProgram(p, QStringLiteral("sonarhead-sim"),
        { QStringLiteral("--write-dat"), name, QStringLiteral("--pings"), QStringLiteral("40"),
            QStringLiteral("--range"), QStringLiteral("50"), QStringLiteral("--depth"), QStringLiteral("30") });
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QVERIFY2(p.waitForFinished(120000), "sonarhead-sim --write-dat did not finish");
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
        qPrintable(
            QStringLiteral("sonarhead-sim --write-dat failed: ") + QString::fromLocal8Bit(p.readAllStandardError())));
    QVERIFY2(QFileInfo(name).size() > 0, "sonarhead-sim --write-dat wrote nothing");

    const RunResult r = runReplay(name, testsupport::freeUdpPort(), 120000);
    QVERIFY2(r.finished, qPrintable(r.error));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.badFrames, 0);
    int types[6] = {};
    QVector<double> nadirDepths;
    int good = 0, beams = 0;
    for (const QByteArray& d : r.payloads) {
        const int t = quint8(d.at(0));
        ++types[t];
        if (t != 1)
            continue;
        const double c = le::f32(d, 54);
        // From byte 60 come 256 angles of 4 bytes, from 1084 the 256 times, and from 2108 one
        // quality byte per beam, up to 2364. The rest of the payload is not read.
        for (int i = 0; i < 256; ++i) {
            ++beams;
            const quint8 q = quint8(d.at(60 + 8 * 256 + i));
            if (q != 13)
                continue;
            ++good;
            const double angle = le::f32(d, 60 + 4 * i);
            const double ms = le::f32(d, 60 + 4 * 256 + 4 * i);
            // Only beams within 10 degrees of straight down are used. The time covers both ways,
            // hence the half: 40 ms at 1500 m/s and angle 0 gives 0.04 * 1500 / 2 = 30 m. The
            // angle is in radians.
            if (std::fabs(angle) < 10.0 * M_PI / 180.0)
                nadirDepths << ms / 1000.0 * c / 2.0 * std::cos(angle);
        }
    }
    for (int t = 1; t <= 5; ++t)
        QVERIFY2(types[t] > 0, qPrintable(QStringLiteral("no datagram of type %1").arg(t)));
    // More than half of the beams must be good, which also fails if no beam was seen at all.
    QVERIFY2(good > beams / 2, qPrintable(QStringLiteral("%1 of %2 beams good").arg(good).arg(beams)));
    QVERIFY(!nadirDepths.isEmpty());
    std::sort(nadirDepths.begin(), nadirDepths.end());
    // The median lets a few wrong detections pass without moving the result, as a mean would not.
    // The list must not be empty here, which the check above ensures.
    const double median = nadirDepths[nadirDepths.size() / 2];
    // Sea floor at 30 m, the head heaving by +-0.3 m.
    QVERIFY2(std::fabs(median - 30.0) < 1.5, qPrintable(QString::number(median)));
}

QTEST_GUILESS_MAIN(TstReplay)
#include "tst_replay.moc"
