// The status lights and loss messages of the sensor decoder fed by the
// simulated head's sensors, across ping rates (ranges) and sensor rates:
// no light blinks and no loss is reported while its sensor delivers at any
// real rate, every light falls once its sensor is silent, and a heading
// outage is reported once.
#include <QtTest>

#include "HeadModel.h"
#include "OperatorMessage.h"
#include "ProcessSenorData.h"
#include "SensorBlockWriter.h"

using namespace sim;

namespace {

int countMessages(const QSignalSpy& spy, const QString& text)
{
    int n = 0;
    for (const QList<QVariant>& args : spy)
        if (opmsg::fromGbk(args.at(0).toByteArray()) == text)
            ++n;
    return n;
}

// The block with only its ZDA section: every other sensor silent.
QByteArray zdaOnly(const SensorBlockWriter& w)
{
    SensorBlockWriter z;
    z.addRawBytes(SensorBlockWriter::DateTime, w.section(SensorBlockWriter::DateTime));
    return z.block();
}

} // namespace

class TestSensorLights : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lightsAtSensorRates_data();
    void lightsAtSensorRates();
};

void TestSensorLights::lightsAtSensorRates_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("ggaHz");
    QTest::addColumn<double>("hdtHz");
    QTest::addColumn<double>("tss1Hz");
    QTest::addColumn<double>("velHz");
    struct Rates
    {
        const char* name;
        double gga, hdt, tss1, vel;
    };
    const Rates rates[] = {
        { "10 Hz GNSS and heading, 100 Hz motion, 1 Hz probe", 10, 10, 100, 1 },
        { "1 Hz GNSS and heading, 0.2 Hz probe", 1, 1, 100, 0.2 },
        { "1 Hz GNSS, 5 Hz heading, 50 Hz motion, 0.5 Hz probe", 1, 5, 50, 0.5 },
        { "2 Hz GNSS and heading, 200 Hz motion, 1 Hz probe", 2, 2, 200, 1 },
        { "5 Hz GNSS, 1 Hz heading, 20 Hz motion, 1 Hz probe", 5, 1, 20, 1 },
    };
    // 5 m: about 48 pings a second; 50 m: 13; 300 m: 2.4.
    for (int range : { 5, 50, 300 })
        for (const Rates& r : rates)
            QTest::addRow("%d m, %s", range, r.name) << range << r.gga << r.hdt << r.tss1 << r.vel;
}

void TestSensorLights::lightsAtSensorRates()
{
    QFETCH(int, range);
    QFETCH(double, ggaHz);
    QFETCH(double, hdtHz);
    QFETCH(double, tss1Hz);
    QFETCH(double, velHz);
    SimOptions o;
    o.range = range;
    o.ggaRateHz = ggaHz;
    o.hdtRateHz = hdtHz;
    o.tss1RateHz = tss1Hz;
    o.velocityRateHz = velHz;
    const SimulatedHead head(o);
    const SensorScheduler sensors(o, head.clock(), head.motion(), o.seed);

    ProcessSenorData d;
    QSignalSpy messages(&d, &ProcessSenorData::SendTBMessage);
    // Sensors deliver for 40 s, then all but ZDA fall silent for 30 s (at
    // 2.4 pings a second the velocity light needs 22 s for its 52 misses).
    const qint64 start = head.clock().firstEdgeUs() + SimulatedHead::kFirstPingAfterEdgeUs;
    const qint64 warmUpEnd = start + 6000000; // every sensor has sent two records
    const qint64 silentFrom = start + 40000000;
    const qint64 end = start + 70000000;
    const qint64 interval = head.pingIntervalUs(range);

    const char* names[] = { "ZDA", "PPS", "GNSS", "heading", "attitude", "velocity" };
    int offWhileRunning[6] = {};
    int pings = 0;
    SensorBlockWriter w;
    qint64 previous = -1;
    for (qint64 t = start; t <= end; t += interval) {
        w.clear();
        sensors.collect(previous, t, &w);
        previous = t;
        QByteArray block = t < silentFrom ? w.block() : zdaOnly(w);
        const SensorTimeTag tag = head.clock().tagAt(t);
        d.ReceiveSenorData(&block, tag.ppsCount, tag.ppsMillisecond);
        // The first frame holds the 1.5 s since the first PPS edge: records
        // of a slow GNSS whose rate the gap rule cannot know yet. Count from
        // the second frame on.
        if (t == start)
            messages.clear();
        if (t < warmUpEnd || t >= silentFrom)
            continue;
        ++pings;
        const SenorPresence p = d.senorData()->snapshot().presence;
        const bool on[6] = { p.zdaPresent, p.ppsLocked, p.ggaPresent, p.headingPresent, p.posePresent, p.velPresent };
        for (int i = 0; i < 6; ++i)
            offWhileRunning[i] += on[i] ? 0 : 1;
    }
    QVERIFY(pings > 50);
    for (int i = 0; i < 6; ++i)
        QVERIFY2(offWhileRunning[i] == 0,
            qPrintable(QString("%1 light off at %2 of %3 pings").arg(names[i]).arg(offWhileRunning[i]).arg(pings)));
    const SenorPresence p = d.senorData()->snapshot().presence;
    QVERIFY(p.zdaPresent && p.ppsLocked);
    QVERIFY2(
        !p.ggaPresent && !p.headingPresent && !p.posePresent && !p.velPresent, "a light stayed on for a silent sensor");

    QCOMPARE(countMessages(messages, QStringLiteral("航向数据丢失...")), 1); // the one outage
    QCOMPARE(countMessages(messages, QStringLiteral("GNSS数据丢失...")), 0);
    QCOMPARE(countMessages(messages, QStringLiteral("姿态数据丢失...")), 0);
    QCOMPARE(countMessages(messages, QStringLiteral("ZDA数据丢失...")), 0);
    QCOMPARE(messages.size(), 1);
}

QTEST_GUILESS_MAIN(TestSensorLights)
#include "tst_sensorlights.moc"
