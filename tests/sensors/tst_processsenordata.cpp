// Sensor block decoding: sentence fields, list bounds, presence flags and
// miss counters, loss messages, and robustness against malformed blocks.
#include <QtTest>

#include <QRandomGenerator>
#include <cmath>
#include <limits>

#include "ByteIO.h"
#include "SensorTestUtil.h"

using namespace sensortest;

// Most block tests share one pattern: anchor() gives the decoder its ZDA reference on edges 40 and
// 41, a SensorBlockWriter builds the block for edge 42 with a ZDA record of its own, feed()
// decodes it, and a snapshot of the lists and presence flags is compared. Tests about ping rates
// use SensorMix::run instead, which cuts a timeline of sensor records into one block per ping.
class TestProcessSenorData : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void helpers_splitData();
    void helpers_stringToBL_data();
    void helpers_stringToBL();
    void helpers_timeField_data();
    void helpers_timeField();
    void helpers_stringToTime();

    void nothingBeforeZda();
    void nullAndEmptyBlocks_data();
    void nullAndEmptyBlocks();
    void lightsFollowSlowSensors_data();
    void lightsFollowSlowSensors();
    void valuesBeyondFloatGiveNoRecord_data();
    void valuesBeyondFloatGiveNoRecord();

    void ggaFields_data();
    void ggaFields();
    void ggaListBound();
    void ggaLoss_data();
    void ggaLoss();
    void shortPieceGoesToHeading();
    void longHeadingPieceEndsGgaSection();
    void garbageSectionCountsAsMiss();

    void poseFields_data();
    void poseFields();
    void poseLoss();
    void lossLimitsFollowSensorRate_data();
    void lossLimitsFollowSensorRate();

    void headingOutage_data();
    void headingOutage();
    void pauseInPingingIsNoHeadingOutage();
    void silentHeadingSensorLightFalls();

    void velocity();
    void velocityMarkerInTag();

    void checkModeEcho_data();
    void checkModeEcho();

    void lengthWords_data();
    void lengthWords();
    void everyPrefixOfAValidBlock();
    void randomGarbage();
    void roundTrip();
    void directReceiverMayReadTheLists();
};

// ---------------------------------------------------------------------------

void TestProcessSenorData::helpers_splitData()
{
    // A piece keeps its four-byte delimiter, and text behind the last delimiter is dropped, so
    // "tail" does not appear. Two delimiters in a row give two pieces that hold nothing else,
    // which means callers must expect a piece without content.
    const QByteArray d("\r\n\xEE\xEE", 4);
    const QList<QByteArray> p = ProcessSenorData::SplitData("ab" + d + "c" + d + "tail", d);
    QCOMPARE(p.size(), 2);
    QCOMPARE(p.at(0), "ab" + d);
    QCOMPARE(p.at(1), "c" + d);
    QVERIFY(ProcessSenorData::SplitData("no delimiter", d).isEmpty());
    QVERIFY(ProcessSenorData::SplitData(QByteArray(), d).isEmpty());
    QCOMPARE(ProcessSenorData::SplitData(d + d, d).size(), 2);
}

void TestProcessSenorData::helpers_stringToBL_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("degrees");
    // The last two digits before the point belong to the minutes: 4807.038 is 48 degrees and 7.038
    // minutes, 48 + 7.038 / 60 = 48.1173. Empty or unreadable text gives 0.0, so the result alone
    // does not tell an error from a position on the equator or the zero meridian.
    QTest::newRow("latitude") << "4807.038" << 48.1173;
    QTest::newRow("longitude") << "01131.000" << 11.0 + 31.0 / 60.0;
    QTest::newRow("under one degree") << "0030.000" << 0.5;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("garbage") << "xyz" << 0.0;
}

void TestProcessSenorData::helpers_stringToBL()
{
    QFETCH(QString, text);
    QFETCH(double, degrees);
    QVERIFY(qAbs(ProcessSenorData::StringToBL(text) - degrees) < 1e-9);
}

void TestProcessSenorData::helpers_timeField_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("ms"); // -1 invalid
    QTest::newRow("fraction") << QByteArray("123519.5") << tod(12, 35, 19, 500).ms();
    QTest::newRow("no fraction") << QByteArray("123519") << tod(12, 35, 19).ms();
    QTest::newRow("centiseconds") << QByteArray("123519.12") << tod(12, 35, 19, 120).ms();
    // Single precision would give 250 here.
    QTest::newRow("milliseconds") << QByteArray("123519.251") << tod(12, 35, 19, 251).ms();
    // Digits beyond the millisecond are cut, not rounded. Rounding 59.9996 up would give 24:00:00,
    // which is outside the day.
    QTest::newRow("sub-millisecond truncated") << QByteArray("235959.9996") << tod(23, 59, 59, 999).ms();
    QTest::newRow("midnight") << QByteArray("000000.00") << 0;
    QTest::newRow("hour 24") << QByteArray("240000") << -1;
    QTest::newRow("too short") << QByteArray("1235") << -1;
    QTest::newRow("letters") << QByteArray("12a519") << -1;
    // Empty fields drop out of a sentence's field list, so a sentence without a time has its
    // latitude where the time belongs. It must be refused, or it would pass as a time of day.
    QTest::newRow("latitude in its place") << QByteArray("4807.038") << -1;
}

void TestProcessSenorData::helpers_timeField()
{
    QFETCH(QByteArray, field);
    QFETCH(int, ms);
    QCOMPARE(ProcessSenorData::StringToTimeOfDay(field).ms(), ms);
}

void TestProcessSenorData::helpers_stringToTime()
{
    const QDateTime dt = ProcessSenorData::StringToTime("102030.25", "07", "03", "2026");
    // The result is marked as local time but keeps the digits of the sentence, 10:20:30.250,
    // without a zone conversion. An impossible date such as 31 February, or empty fields, gives an
    // invalid QDateTime.
    QCOMPARE(dt.timeSpec(), Qt::LocalTime);
    QCOMPARE(dt.date(), QDate(2026, 3, 7));
    QCOMPARE(dt.time(), QTime(10, 20, 30, 250));
    QVERIFY(!ProcessSenorData::StringToTime("102030", "31", "02", "2026").isValid());
    QVERIFY(!ProcessSenorData::StringToTime("", "", "", "").isValid());
}

// ---------------------------------------------------------------------------

void TestProcessSenorData::nothingBeforeZda()
{
    ProcessSenorData d;
    QSignalSpy messages(&d, &ProcessSenorData::SendTBMessage);
    // The records are well formed, so the empty lists can only come from the missing ZDA. Until
    // one has been seen the decoder stores nothing, raises no light and sends no message, not even
    // a loss message over five pings.
    for (int i = 0; i < 5; ++i) {
        SensorBlockWriter w;
        w.addRecord(SensorBlockWriter::PositionPort1, { i, 0, 100 }, ggaAt(tod(10, 0, i)));
        w.addRecord(SensorBlockWriter::PositionPort1, { i, 0, 110 }, SensorBlockWriter::hdt(10));
        w.addRecord(SensorBlockWriter::Motion, { i, 0, 100 }, SensorBlockWriter::tss1(0.1, 1, 2));
        w.addRecord(SensorBlockWriter::SoundVelocity, { i, 0, 100 }, SensorBlockWriter::soundVelocity(1500));
        feed(d, w.block(), i, 0);
    }
    const SenorLists l = d.senorData()->snapshot();
    QVERIFY(l.ggaList.isEmpty());
    QVERIFY(l.headingList.isEmpty());
    QVERIFY(l.poseList.isEmpty());
    QVERIFY(l.velList.isEmpty());
    QVERIFY(!l.presence.zdaSeen && !l.presence.ggaPresent && !l.presence.posePresent);
    QVERIFY(!d.zdaSeen());
    QVERIFY(!d.pingTime().isValid());
    QCOMPARE(messages.count(), 0);
}

void TestProcessSenorData::nullAndEmptyBlocks_data()
{
    QTest::addColumn<int>("emptyBlocks");
    QTest::addColumn<bool>("useNull");
    QTest::addColumn<int>("pingStepMs");
    QTest::addColumn<bool>("flagsKept");
    // A light falls when two things hold together: more than 20 blocks in a row without content,
    // and at least 2 s since the sensor was last heard. After 20 blocks at 1 s the sensors are
    // long overdue but the lights stay on; one block more puts them out.
    QTest::newRow("20 empty") << 20 << false << 1000 << true;
    QTest::newRow("21 empty") << 21 << false << 1000 << false;
    QTest::newRow("21 null") << 21 << true << 1000 << false;
    QTest::newRow("20 null") << 20 << true << 1000 << true;
    // Past the limit, but every sensor was heard from less than 2 s ago.
    QTest::newRow("21 empty within 2 s") << 21 << false << 50 << true;
    QTest::newRow("40 empty within 2 s") << 40 << false << 40 << true;
}

void TestProcessSenorData::nullAndEmptyBlocks()
{
    QFETCH(int, emptyBlocks);
    QFETCH(bool, useNull);
    QFETCH(int, pingStepMs);
    QFETCH(bool, flagsKept);
    ProcessSenorData d;
    SensorBlockWriter w;
    addZda(w, 1, QTime(10, 0, 0));
    w.addRecord(SensorBlockWriter::PositionPort1, { 1, 0, 100 }, ggaAt(tod(10, 0, 0, 100)));
    w.addRecord(SensorBlockWriter::PositionPort1, { 1, 0, 110 }, SensorBlockWriter::hdt(10));
    w.addRecord(SensorBlockWriter::Motion, { 1, 0, 100 }, SensorBlockWriter::tss1(0.1, 1, 2));
    w.addRecord(SensorBlockWriter::SoundVelocity, { 1, 0, 100 }, SensorBlockWriter::soundVelocity(1500));
    feed(d, w.block(), 1, 200);
    SenorPresence p = d.senorData()->snapshot().presence;
    QVERIFY(p.zdaPresent && p.ppsLocked && p.ggaPresent && p.headingPresent && p.posePresent && p.velPresent);

    for (int i = 0; i < emptyBlocks; ++i) {
        // Time in ms, with the PPS edge as the thousands, continuing from the first ping at edge 1
        // + 200 ms, which is 1200. With a step of 50 the 21st block comes at 2250, edge 2 + 250
        // ms, about 1.1 s after the last records.
        const int t = 1200 + pingStepMs * (i + 1);
        if (useNull) {
            d.ReceiveSenorData(nullptr, t / 1000, t % 1000);
        } else {
            QByteArray empty;
            d.ReceiveSenorData(&empty, t / 1000, t % 1000);
        }
    }
    // Blocks without content have a counter of their own. The heading light, which falls on its
    // 11th miss in silentHeadingSensorLightFalls, therefore survives 20 of them here.
    QCOMPARE(d.missCounters().block, emptyBlocks);
    p = d.senorData()->snapshot().presence;
    QVERIFY(p.zdaSeen); // never falls
    for (bool f : { p.zdaPresent, p.ppsLocked, p.ggaPresent, p.headingPresent, p.posePresent, p.velPresent })
        QCOMPARE(f, flagsKept);
    // A non-empty block resets the counter.
    feed(d, zdaOnlyBlock(2, QTime(10, 0, 1)), 2, 0);
    QCOMPARE(d.missCounters().block, 0);
}

void TestProcessSenorData::lightsFollowSlowSensors_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("sensorHz");
    QTest::addColumn<double>("pingHz");
    using M = SensorMix;
    // At 48 pings/s a sensor at 1 Hz leaves some 47 blocks empty between two records, and for GGA
    // both ports count, so a rule based on misses alone would make the light blink. The rows pair
    // slow and fast sensors with slow and fast pinging to cover both conditions.
    QTest::newRow("GGA 1 Hz, 48 pings/s") << int(M::Gga) << 1.0 << 48.0;
    QTest::newRow("GGA 10 Hz, 48 pings/s") << int(M::Gga) << 10.0 << 48.0;
    QTest::newRow("GGA 1 Hz, 2.4 pings/s") << int(M::Gga) << 1.0 << 2.4;
    QTest::newRow("heading 1 Hz, 48 pings/s") << int(M::Heading) << 1.0 << 48.0;
    QTest::newRow("heading 5 Hz, 48 pings/s") << int(M::Heading) << 5.0 << 48.0;
    QTest::newRow("heading 0.5 Hz, 13 pings/s") << int(M::Heading) << 0.5 << 13.0;
    QTest::newRow("attitude 100 Hz, 48 pings/s") << int(M::Pose) << 100.0 << 48.0;
    QTest::newRow("attitude 2 Hz, 48 pings/s") << int(M::Pose) << 2.0 << 48.0;
    QTest::newRow("velocity 0.2 Hz, 48 pings/s") << int(M::Vel) << 0.2 << 48.0;
    QTest::newRow("velocity 1 Hz, 2.4 pings/s") << int(M::Vel) << 1.0 << 2.4;
    QTest::newRow("ZDA 1 Hz, 48 pings/s") << int(M::Zda) << 1.0 << 48.0;
}

void TestProcessSenorData::lightsFollowSlowSensors()
{
    // A sensor runs for 10 s and then falls silent. While it runs its light
    // never blinks; once silent, the light falls when both the miss limit
    // and 2.5 record intervals (at least 2 s) have passed, not much later.
    QFETCH(int, kind);
    QFETCH(double, sensorHz);
    QFETCH(double, pingHz);
    SensorMix mix;
    const auto k = SensorMix::Kind(kind);
    mix.hz[k] = sensorHz;
    const qint64 silentFrom = 10000;
    // The end of the span, 2^40 ms, lies far beyond the run, so the sensor does not come back. For
    // the ZDA row this silences the clock source itself; in the other rows ZDA goes on at 1 Hz.
    mix.silent[k] << qMakePair(silentFrom, qint64(1) << 40);
    const auto light = [k](const SenorPresence& p) {
        switch (k) {
        case SensorMix::Gga:
            return p.ggaPresent;
        case SensorMix::Heading:
            return p.headingPresent;
        case SensorMix::Pose:
            return p.posePresent;
        case SensorMix::Vel:
            return p.velPresent;
        default:
            return p.zdaPresent;
        }
    };
    // Each sensor has its own miss limit, so the latest time at which the light may fall has to be
    // worked out from the limit that belongs to the kind under test.
    const int limit = k == SensorMix::Gga ? ProcessSenorData::kGgaMissLimit
        : k == SensorMix::Vel             ? ProcessSenorData::kVelMissLimit
        : k == SensorMix::Zda             ? ProcessSenorData::kZdaMissLimit
        : k == SensorMix::Pose            ? ProcessSenorData::kPoseMissLimit
                                          : ProcessSenorData::kHeadingMissLimit;
    // Takes the records from the same generator that feeds the decoder. GGA at 1 Hz arrives at 3,
    // 1003 and so on up to 9003 ms, so "first" becomes 1003 and "last" 9003. Two records are the
    // least from which an interval can be learnt.
    const QVector<qint64> records = mix.arrivals(k, -1, silentFrom);
    QVERIFY(records.size() >= 2);
    // Until its second record the sensor's rate is unknown (2 s apply).
    const qint64 first = records.at(1);
    const qint64 last = records.last();
    const double period = 1000.0 / sensorHz;
    const double interval = 1000.0 / pingHz;
    // The silence allowed before a light may fall. Heading at 0.5 Hz has a period of 2000 ms and
    // gets 5000 ms, while GGA at 10 Hz would get 250 ms and is raised to the minimum of 2000.
    const qint64 staleAfter = qMax<qint64>(2000, qint64(2.5 * period));
    // Misses count per ping (GGA twice, one per position port).
    const qint64 fallBy = last + staleAfter + qint64((limit + 3) * interval);

    ProcessSenorData d;
    int offWhileRunning = 0;
    bool fellEarly = false;
    bool stillOn = false;
    // The run goes on for 1 s after the latest permitted fall, so that some pings are left to
    // notice a light that is still on.
    mix.run(d, interval, fallBy + 1000, [&](qint64 t) {
        const bool on = light(d.senorData()->snapshot().presence);
        // A record reaches the decoder with the next ping, not at its own time, so the check
        // starts one ping interval after the second record.
        if (t >= first + qint64(interval) && t <= last + 2 && !on)
            ++offWhileRunning;
        if (t > last && t <= last + staleAfter && !on)
            fellEarly = true;
        if (t > fallBy)
            stillOn = stillOn || on;
    });
    QCOMPARE(offWhileRunning, 0);
    QVERIFY2(!fellEarly, "the light fell before its sensor was 2.5 intervals late");
    QVERIFY2(!stillOn, "the light stayed on for a silent sensor");
}

void TestProcessSenorData::valuesBeyondFloatGiveNoRecord_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("record");
    const QByteArray ggaHead = "$GPGGA,100000.00,3030.00000,N,12015.00000,E,4,12,0.8,";
    // The height is stored in single precision, whose largest value is about 3.4e38. The numbers
    // 1e300 and -1e39 are valid doubles but would turn infinite on conversion, so they give no
    // record. 1e30 is absurd as a height but fits, and is kept: the check is about range, not
    // plausibility.
    QTest::newRow("GGA height 1e300") << int(SensorBlockWriter::PositionPort1) << ggaHead + "1e300,M,5.0,M,,*00"
                                      << false;
    QTest::newRow("GGA geoid -1e39") << int(SensorBlockWriter::PositionPort1) << ggaHead + "10.0,M,-1e39,M,,*00"
                                     << false;
    QTest::newRow("GGA height 1e30") << int(SensorBlockWriter::PositionPort1) << ggaHead + "1e30,M,5.0,M,,*00" << true;
    QTest::newRow("heading 1e40") << int(SensorBlockWriter::PositionPort2) << QByteArray("$HEHDT,1e40,T") << false;
    QTest::newRow("heading 359.9") << int(SensorBlockWriter::PositionPort2) << QByteArray("$HEHDT,359.9,T") << true;
    // The text starts with " 1", the marker a velocity record is recognised by, so it gets as far
    // as the number and is refused there. A text without the marker would be dropped earlier and
    // would not test the range.
    QTest::newRow("velocity 1e300") << int(SensorBlockWriter::SoundVelocity) << QByteArray(" 1e300") << false;
    QTest::newRow("velocity 1e39") << int(SensorBlockWriter::SoundVelocity) << QByteArray(" 1e39") << false;
    QTest::newRow("velocity 1500") << int(SensorBlockWriter::SoundVelocity) << QByteArray(" 1500.0") << true;
}

void TestProcessSenorData::valuesBeyondFloatGiveNoRecord()
{
    QFETCH(int, section);
    QFETCH(QByteArray, text);
    QFETCH(bool, record);
    ProcessSenorData d;
    anchor(d);
    SensorBlockWriter w;
    addZda(w, 42, QTime(10, 0, 1));
    w.addRecord(SensorBlockWriter::Section(section), { 42, 0, 100 }, text);
    feed(d, w.block(), 42, 200);
    const SenorLists l = d.senorData()->snapshot();
    // The block fills one of these three sections, so the sum is the number of records from the
    // sentence under test, whichever list it belongs to.
    const int records = l.ggaList.size() + l.headingList.size() + l.velList.size();
    QCOMPARE(records, record ? 1 : 0);
    for (const GGAData& g : l.ggaList)
        QVERIFY(std::isfinite(g.height));
    for (const HeadingData& h : l.headingList)
        QVERIFY(std::isfinite(h.heading));
    for (const VelData& v : l.velList)
        QVERIFY(std::isfinite(v.soundVelocity));
}

// ---------------------------------------------------------------------------

void TestProcessSenorData::ggaFields_data()
{
    QTest::addColumn<QByteArray>("body"); // without '$' and checksum
    QTest::addColumn<bool>("record");
    QTest::addColumn<int>("timeMs");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("satellites");
    QTest::addColumn<int>("hdopTenths");

    // The height is the sum of altitude and geoid separation, 545.4 + 46.9 = 592.3. The HDOP of
    // 0.9 gives 8 tenths, not 9: in single precision 0.9 is slightly less than 0.9, and ten times
    // that is cut to a whole number.
    QTest::newRow("reference") << QByteArray("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") << true
                               << tod(12, 35, 19).ms() << 48.1173 << 11.516666667 << 592.3 << 1 << 8 << 8;
    // The talker GN is accepted like GP. A negative geoid separation lowers the height, 10.0 - 2.5
    // = 7.5, and an HDOP of 1.25 is cut from 12.5 to 12 tenths.
    QTest::newRow("fraction, GN talker") << QByteArray(
        "GNGGA,123519.5,4807.038,N,01131.000,E,4,12,1.25,10.0,M,-2.5,M,1.0,0001")
                                         << true << tod(12, 35, 19, 500).ms() << 48.1173 << 11.516666667 << 7.5 << 4
                                         << 12 << 12;
    QTest::newRow("south west") << QByteArray("GPGGA,000001.00,4807.038,S,01131.000,W,2,05,2.0,1.0,M,1.0,M,,") << true
                                << tod(0, 0, 1).ms() << -48.1173 << -11.516666667 << 2.0 << 2 << 5 << 20;
    // Hemisphere fields other than exactly N / E count as S / W.
    QTest::newRow("lower-case hemisphere") << QByteArray("GPGGA,000001,0100.000,n,00100.000,e,1,05,1.0,1,M,1,M,,")
                                           << true << tod(0, 0, 1).ms() << -1.0 << -1.0 << 2.0 << 1 << 5 << 10;
    // The empty altitude drops out of the field list: "M" takes its place and
    // the geoid separation moves to field 9, so the height reads 0 + 0.
    QTest::newRow("empty altitude shifts")
        << QByteArray("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,,M,46.9,M,,") << true << tod(12, 35, 19).ms()
        << 48.1173 << 11.516666667 << 0.0 << 1 << 8 << 8;
    // The empty altitude and geoid fields drop out, which leaves ten fields after the sentence
    // name. That is too few for a record, whereas the row above keeps enough of them to be stored.
    QTest::newRow("only 10 fields") << QByteArray("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,,M,,M") << false << 0
                                    << 0.0 << 0.0 << 0.0 << 0 << 0 << 0;
    // A receiver without a position still sends the sentence. No record may come of it, yet it
    // proves that the receiver is alive, so the test expects the light on and the miss counter at
    // 0.
    QTest::newRow("no fix, empty fields")
        << QByteArray("GPGGA,,,,,,0,00,99.9,,,,,,") << false << 0 << 0.0 << 0.0 << 0.0 << 0 << 0 << 0;
}

void TestProcessSenorData::ggaFields()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, record);
    QFETCH(int, timeMs);
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(double, height);
    QFETCH(int, quality);
    QFETCH(int, satellites);
    QFETCH(int, hdopTenths);

    ProcessSenorData d;
    anchor(d);
    SensorBlockWriter w;
    addZda(w, 42, QTime(10, 0, 1));
    // Port 2 is decoded last, so its miss counter shows this section.
    w.addRecord(SensorBlockWriter::PositionPort2, { 42, 9, 300 }, SensorBlockWriter::withChecksum(body));
    feed(d, w.block(), 42, 400);
    const SenorLists l = d.senorData()->snapshot();
    QVERIFY(l.presence.ggaPresent); // recognised even without a record
    QCOMPARE(d.missCounters().gga, 0);
    QCOMPARE(l.ggaList.size(), record ? 1 : 0);
    if (!record)
        return;
    const GGAData& g = l.ggaList.first();
    QVERIFY(g.valid);
    QVERIFY(!g.exported);
    // The three tag words pass through unchanged. The odd value 9 in the middle word shows that it
    // is really copied and not left at a default.
    QCOMPARE(g.ppsCount, 42);
    QCOMPARE(g.tagSpare, 9);
    QCOMPARE(g.ppsMillisecond, 300);
    QCOMPARE(g.fixTime.ms(), timeMs);
    // A GGA record takes its time from the sentence, not from its tag. The tag stands for
    // 10:00:01.300 here, while the first row expects 12:35:19. Motion and heading records get
    // their time from the tag instead.
    QCOMPARE(g.time, g.fixTime);
    QVERIFY2(qAbs(g.latitude - lat) < 1e-9, qPrintable(QString::number(g.latitude, 'f', 9)));
    QVERIFY2(qAbs(g.longitude - lon) < 1e-6, qPrintable(QString::number(g.longitude, 'f', 9)));
    QVERIFY(qAbs(g.height - height) < 1e-3);
    QCOMPARE(int(g.fixQuality), quality);
    QCOMPARE(g.satellites, satellites);
    QCOMPARE(int(g.hdopTenths), hdopTenths);
    QCOMPARE(g.sentence, QString::fromLatin1(SensorBlockWriter::withChecksum(body) + "\r\n"));
}

void TestProcessSenorData::ggaListBound()
{
    ProcessSenorData d;
    anchor(d);
    for (int i = 0; i < 102; ++i) {
        SensorBlockWriter w;
        addZda(w, 42 + i, QTime(10, 0, 1).addSecs(i));
        w.addRecord(SensorBlockWriter::PositionPort1, { 42 + i, 0, 100 }, ggaAt(tod(10, 0, 0).addMs(1000 * i)));
        feed(d, w.block(), 42 + i, 200);
        const SenorLists l = d.senorData()->snapshot();
        // The list holds at most 100 records. Block i carries edge 42 + i, so at i = 100 the
        // record of edge 42 makes room and 43 comes first; after the last block, i = 101, the list
        // runs from 44 to 143.
        QCOMPARE(l.ggaList.size(), qMin(i + 1, 100));
        QCOMPARE(l.ggaList.last().time, tod(10, 0, 0).addMs(1000 * i));
        if (i == 100)
            QCOMPARE(l.ggaList.first().ppsCount, 43); // oldest removed
    }
    const SenorLists l = d.senorData()->snapshot();
    QCOMPARE(l.ggaList.first().ppsCount, 44); // the two oldest gone
    QCOMPARE(l.ggaList.last().ppsCount, 143);
}

void TestProcessSenorData::ggaLoss_data()
{
    QTest::addColumn<TimeOfDay>("first");
    QTest::addColumn<TimeOfDay>("second");
    QTest::addColumn<bool>("sameBlock");
    QTest::addColumn<int>("messages");
    // A gap counts as a loss when it is over 150 ms or negative, and only between records of one
    // section. A repeated time is no loss. Over midnight the difference wraps: from 23:59:59.950
    // to 00:00:00.050 is 100 ms, not a step back.
    QTest::newRow("200 ms, one section") << tod(10, 0, 0) << tod(10, 0, 0, 200) << true << 1;
    QTest::newRow("200 ms, two blocks") << tod(10, 0, 0) << tod(10, 0, 0, 200) << false << 0;
    QTest::newRow("150 ms") << tod(10, 0, 0) << tod(10, 0, 0, 150) << true << 0;
    QTest::newRow("backwards") << tod(10, 0, 0, 100) << tod(10, 0, 0) << true << 1;
    QTest::newRow("repeated") << tod(10, 0, 0) << tod(10, 0, 0) << true << 0;
    QTest::newRow("over midnight") << tod(23, 59, 59, 950) << tod(0, 0, 0, 50) << true << 0;
}

void TestProcessSenorData::ggaLoss()
{
    QFETCH(TimeOfDay, first);
    QFETCH(TimeOfDay, second);
    QFETCH(bool, sameBlock);
    QFETCH(int, messages);
    ProcessSenorData d;
    anchor(d);
    // Attached after anchor(), because a first ZDA on an edge other than 1 raises a message of its
    // own. That would break the last comparison, which allows no message of any other kind either.
    QSignalSpy spy(&d, &ProcessSenorData::SendTBMessage);
    SensorBlockWriter w;
    addZda(w, 42, QTime(10, 0, 1));
    w.addRecord(SensorBlockWriter::PositionPort1, { 42, 0, 100 }, ggaAt(first));
    // Feeding the first record on its own puts the same 200 ms gap between two blocks, where it is
    // not judged. The writer has to be cleared, or the second block would carry the first record
    // again.
    if (!sameBlock) {
        feed(d, w.block(), 42, 0);
        w.clear();
        addZda(w, 43, QTime(10, 0, 2));
    }
    w.addRecord(SensorBlockWriter::PositionPort1, { 42, 0, 300 }, ggaAt(second));
    feed(d, w.block(), 43, 0);
    QCOMPARE(d.senorData()->snapshot().ggaList.size(), 2);
    QCOMPARE(countMessages(spy, QStringLiteral("GNSS数据丢失...")), messages);
    QCOMPARE(spy.count(), messages);
}

void TestProcessSenorData::shortPieceGoesToHeading()
{
    ProcessSenorData d;
    anchor(d);
    // The counter is compared with its value after anchor() rather than with 0, since the blocks
    // used for anchoring hold no heading.
    const int headingBefore = d.missCounters().heading;
    const QByteArray gga = ggaAt(tod(10, 0, 0, 500));
    // 12 + 23 + 4 = 39 bytes: a GGA sentence cut short, treated as heading.
    const QByteArray shortPiece = SensorBlockWriter::record({ 42, 0, 100 }, gga.left(23));
    QCOMPARE(shortPiece.size(), 39);
    SensorBlockWriter w;
    w.addRawBytes(SensorBlockWriter::PositionPort1, shortPiece);
    w.addRecord(SensorBlockWriter::PositionPort1, { 42, 0, 200 }, gga);
    // Calls the section decoder directly, so no other section of a block can move the counters.
    // The short piece is tried as a heading, fails and counts as one heading miss; the GGA record
    // behind it is still read and sets the GGA counter to 0.
    d.AnalyzeGGAData(w.section(SensorBlockWriter::PositionPort1));
    const SenorLists l = d.senorData()->snapshot();
    QCOMPARE(d.missCounters().heading, headingBefore + 1);
    QVERIFY(l.headingList.isEmpty());
    QCOMPARE(l.ggaList.size(), 1); // the section went on
    QCOMPARE(l.ggaList.first().ppsMillisecond, 200);
    QCOMPARE(d.missCounters().gga, 0);
}

// The counterpart of the short piece. From 40 bytes on a piece is taken for GGA and not offered to
// the heading decoder. When it turns out not to be GGA, the whole section ends there: the valid
// sentence behind it is lost and the section counts as one miss.
void TestProcessSenorData::longHeadingPieceEndsGgaSection()
{
    ProcessSenorData d;
    anchor(d);
    const int ggaBefore = d.missCounters().gga;
    SensorBlockWriter w;
    // 40 bytes or more: a GGA piece, and without "$GPGGA" it is rejected.
    const QByteArray longHdt = SensorBlockWriter::withChecksum("GPHDT,123.45,T,extra,fields");
    QVERIFY(SensorBlockWriter::record({}, longHdt).size() >= 40);
    w.addRecord(SensorBlockWriter::PositionPort1, { 42, 0, 100 }, longHdt);
    w.addRecord(SensorBlockWriter::PositionPort1, { 42, 0, 200 }, ggaAt(tod(10, 0, 0, 500)));
    d.AnalyzeGGAData(w.section(SensorBlockWriter::PositionPort1));
    const SenorLists l = d.senorData()->snapshot();
    QVERIFY(l.headingList.isEmpty());
    QVERIFY(l.ggaList.isEmpty());
    QCOMPARE(d.missCounters().gga, ggaBefore + 1);
}

void TestProcessSenorData::garbageSectionCountsAsMiss()
{
    // Bytes without a single complete record must not keep the light on.
    ProcessSenorData d;
    anchor(d);
    SensorBlockWriter w;
    addZda(w, 42, QTime(10, 0, 1));
    w.addRecord(SensorBlockWriter::PositionPort1, { 42, 0, 100 }, ggaAt(tod(10, 0, 0, 500)));
    feed(d, w.block(), 42, 0);
    QVERIFY(d.senorData()->snapshot().presence.ggaPresent);
    // Each round adds two misses, one per position port, so 30 rounds bring the counter from 1 to
    // 61. The rounds are 1 s apart, which also meets the condition that the sensor has been silent
    // long enough for its light to fall.
    for (int i = 0; i < 30; ++i) {
        SensorBlockWriter g;
        addZda(g, 43 + i, QTime(10, 0, 2).addSecs(i));
        g.addRawBytes(SensorBlockWriter::PositionPort1, "$GPGGA,garbage without a line end");
        g.addRawBytes(SensorBlockWriter::PositionPort2, "more garbage");
        feed(d, g.block(), 43 + i, 0);
    }
    QCOMPARE(d.missCounters().gga, 61); // 1 from the empty section 2 before
    // The light and the list are independent: the light falls, but the last good record stays in
    // the list.
    QCOMPARE(d.senorData()->snapshot().ggaList.size(), 1);
    QVERIFY(!d.senorData()->snapshot().presence.ggaPresent);
}

// ---------------------------------------------------------------------------

void TestProcessSenorData::poseFields_data()
{
    QTest::addColumn<QByteArray>("tss1");
    QTest::addColumn<bool>("record");
    QTest::addColumn<double>("heave");
    QTest::addColumn<double>("roll");
    QTest::addColumn<double>("pitch");
    // The last 17 characters hold heave, a status letter, roll and pitch, in hundredths: " 0012F
    // 0150  0225" reads 0.12, 1.50 and 2.25. The sign stands directly before the four digits. The
    // letter, F here and U further down, does not affect the values.
    QTest::newRow("positive") << QByteArray(":00FFE0  0012F 0150  0225") << true << 0.12 << 1.5 << 2.25;
    QTest::newRow("negative") << QByteArray(":00FFE0 -0123F-1001 -0005") << true << -1.23 << -10.01 << -0.05;
    // Only the last 17 characters count, whatever precedes them.
    QTest::newRow("other head") << QByteArray("######## 0100U 0200  0300") << true << 1.0 << 2.0 << 3.0;
    QTest::newRow("garbled digits") << QByteArray(":00FFE0  00x2F 0150  0225") << false << 0.0 << 0.0 << 0.0;
}

void TestProcessSenorData::poseFields()
{
    QFETCH(QByteArray, tss1);
    QFETCH(bool, record);
    QFETCH(double, heave);
    QFETCH(double, roll);
    QFETCH(double, pitch);
    ProcessSenorData d;
    anchor(d);
    SensorBlockWriter w;
    addZda(w, 42, QTime(10, 0, 1));
    w.addRecord(SensorBlockWriter::Motion, { 43, 5, 250 }, tss1);
    feed(d, w.block(), 42, 0);
    const SenorLists l = d.senorData()->snapshot();
    // The light follows the arrival of a motion record, so the row with garbled digits also turns
    // it on while its values are thrown away.
    QVERIFY(l.presence.posePresent);
    QCOMPARE(l.poseList.size(), record ? 1 : 0);
    if (!record)
        return;
    const PoseData& p = l.poseList.first();
    QVERIFY(p.valid);
    QCOMPARE(p.ppsCount, 43);
    QCOMPARE(p.tagSpare, 5);
    QCOMPARE(p.ppsMillisecond, 250);
    // The members are single precision, so the expected doubles are narrowed in the same way
    // first. An exact comparison would otherwise fail for values such as 0.12.
    QCOMPARE(p.heave, float(heave));
    QCOMPARE(p.roll, float(roll));
    QCOMPARE(p.pitch, float(pitch));
    QCOMPARE(p.unused, 0.0f);
    QCOMPARE(p.sentence, QString::fromLatin1(tss1.right(17)));
    // Latest ZDA 10:00:01 on edge 42: edge 43 + 250 ms.
    QCOMPARE(p.time, tod(10, 0, 2, 250));
    QCOMPARE(p.timeMs, tod(10, 0, 2, 250).ms());
}

void TestProcessSenorData::poseLoss()
{
    ProcessSenorData d;
    anchor(d);
    QSignalSpy spy(&d, &ProcessSenorData::SendTBMessage);
    SensorBlockWriter w;
    addZda(w, 42, QTime(10, 0, 1));
    for (int ms : { 100, 120, 155, 200, 190 }) // gaps 20, 35, 45 (lost), -10 (lost)
        w.addRecord(SensorBlockWriter::Motion, { 42, 0, ms }, SensorBlockWriter::tss1(0, 0, 0));
    feed(d, w.block(), 42, 0);
    QCOMPARE(d.senorData()->snapshot().poseList.size(), 5);
    QCOMPARE(countMessages(spy, QStringLiteral("姿态数据丢失...")), 2);
    // The first record of the next block is not compared with this one.
    w.clear();
    // Edge 43 + 900 ms lies 1.71 s after the last record of the first block. The count stays at 2
    // because the gap rule starts afresh with each block.
    addZda(w, 43, QTime(10, 0, 2));
    w.addRecord(SensorBlockWriter::Motion, { 43, 0, 900 }, SensorBlockWriter::tss1(0, 0, 0));
    feed(d, w.block(), 43, 0);
    QCOMPARE(countMessages(spy, QStringLiteral("姿态数据丢失...")), 2);
}

void TestProcessSenorData::lossLimitsFollowSensorRate_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("sensorHz");
    QTest::addColumn<double>("pingHz");
    QTest::addColumn<int>("lost"); // records missing inside one block, after 5 s
    QTest::addColumn<int>("messages");
    const int gga = SensorMix::Gga;
    const int pose = SensorMix::Pose;
    // A GNSS receiver at 5 Hz has 200 ms between records, more than the fixed 150 ms, and must
    // raise no message until one is missing and the gap is 400 ms. Motion at 100 Hz keeps the 35
    // ms limit: two lost records make a gap of 30 ms, which passes, three make 40 ms, which does
    // not.
    QTest::newRow("GNSS 10 Hz, one lost") << gga << 10.0 << 2.4 << 1 << 1;
    QTest::newRow("GNSS 10 Hz") << gga << 10.0 << 2.4 << 0 << 0;
    QTest::newRow("GNSS 5 Hz") << gga << 5.0 << 2.4 << 0 << 0;
    QTest::newRow("GNSS 5 Hz, one lost") << gga << 5.0 << 2.4 << 1 << 1;
    QTest::newRow("motion 100 Hz, two lost (30 ms)") << pose << 100.0 << 13.0 << 2 << 0;
    QTest::newRow("motion 100 Hz, three lost") << pose << 100.0 << 13.0 << 3 << 1;
    QTest::newRow("motion 20 Hz") << pose << 20.0 << 2.4 << 0 << 0;
    QTest::newRow("motion 20 Hz, one lost") << pose << 20.0 << 2.4 << 1 << 1;
}

void TestProcessSenorData::lossLimitsFollowSensorRate()
{
    // The protocol's limits (GNSS 150 ms, motion 35 ms) hold for sensors at
    // 10 and 100 Hz; a slower sensor's own interval stretches them, so only
    // a missing record is a loss.
    QFETCH(int, kind);
    QFETCH(double, sensorHz);
    QFETCH(double, pingHz);
    QFETCH(int, lost);
    QFETCH(int, messages);
    SensorMix mix;
    const auto k = SensorMix::Kind(kind);
    mix.hz[k] = sensorHz;
    if (lost > 0) {
        // Inside one block, where the gap rule looks.
        const QVector<qint64> at = mix.arrivals(k, 5000, 7000);
        const double ping = 1000.0 / pingHz;
        // The number of the ping that delivers a record: ping n takes what came after ping n - 1
        // up to its own time. At 2.4 pings/s the interval is about 416.7 ms, so a record at 5003
        // ms belongs to ping 13, sent at about 5417.
        auto block = [&](qint64 t) { return qint64(std::ceil(double(t) / ping)); };
        int first = -1;
        // Looks for a place where the record before the missing ones and the record after them
        // fall into the same block. If a block boundary lay between them the gap would not be
        // judged and the row would wait for a message that cannot come.
        for (int i = 1; i + lost < at.size() && first < 0; ++i)
            if (block(at[i - 1]) == block(at[i + lost]))
                first = i;
        // Fails the row if its rates leave no room for such a gap inside one block, instead of
        // letting it run without a loss.
        QVERIFY(first > 0);
        // The end of a silent span is exclusive, so 1 ms is added to take out the last of the
        // missing records as well.
        mix.silent[k] << qMakePair(at[first], at[first + lost - 1] + 1);
    }
    ProcessSenorData d;
    QSignalSpy spy(&d, &ProcessSenorData::SendTBMessage);
    const QString text = k == SensorMix::Gga ? QStringLiteral("GNSS数据丢失...") : QStringLiteral("姿态数据丢失...");
    // Holds the number of messages at the first ping from 2 s on, by which time the sensor's rate
    // is known. The missing records come after 5 s, so subtracting this leaves the messages of the
    // steady run.
    int before = -1;
    mix.run(d, 1000.0 / pingHz, 10000, [&](qint64 t) {
        if (before < 0 && t >= 2000) // the first blocks have no history yet
            before = countMessages(spy, text);
    });
    QCOMPARE(countMessages(spy, text) - before, messages);
}

// ---------------------------------------------------------------------------

void TestProcessSenorData::headingOutage_data()
{
    QTest::addColumn<double>("headingHz");
    QTest::addColumn<double>("pingHz");
    QTest::addColumn<QVector<qint64>>("silent"); // from, to pairs in ms
    QTest::addColumn<int>("messages");
    using V = QVector<qint64>;
    QTest::newRow("1 Hz at 48 pings/s") << 1.0 << 48.0 << V {} << 0;
    // At 0.7 Hz the records are about 1.43 s apart, and at 48 pings/s dozens of blocks come
    // without one. Neither may count as an outage, since nothing is missing.
    QTest::newRow("0.7 Hz at 48 pings/s") << 0.7 << 48.0 << V {} << 0;
    QTest::newRow("10 Hz at 2.4 pings/s") << 10.0 << 2.4 << V {} << 0;
    // Heading records come at 8 ms and then every 100 ms. This span removes those from 5008 to
    // 6308, so the silence lasts from 4908 to 6408, 1500 ms, and is still accepted. In the next
    // row it lasts until 6708, 1800 ms, and is reported.
    QTest::newRow("10 Hz, 1.4 s without") << 10.0 << 48.0 << V { 5000, 6400 } << 0;
    QTest::newRow("10 Hz, 1.7 s without") << 10.0 << 48.0 << V { 5000, 6700 } << 1;
    // However long the silence, it is one outage and gives one message, not one per ping.
    QTest::newRow("10 Hz, 8 s without") << 10.0 << 48.0 << V { 5000, 13000 } << 1;
    // Takes out the record at 5008 ms. Those at 4008 and 6008 remain, and a silence of 2 s is
    // reported even for a sensor that is as slow as 1 Hz.
    QTest::newRow("1 Hz, one record lost") << 1.0 << 48.0 << V { 4500, 5500 } << 1;
    QTest::newRow("two outages") << 5.0 << 13.0 << V { 3000, 6000, 9000, 12000 } << 2;
    // The span ends after the run, which stops at 20 s. The message must therefore come during the
    // silence and cannot wait for the sensor to return.
    QTest::newRow("silent to the end") << 5.0 << 48.0 << V { 10000, 100000 } << 1;
}

void TestProcessSenorData::pauseInPingingIsNoHeadingOutage()
{
    // The console stops pinging for 5 s (a reconnection); the heading sensor
    // goes on at 1 Hz. Only a silence while pinging is an outage.
    SensorMix mix;
    mix.hz[SensorMix::Heading] = 1.0;
    ProcessSenorData d;
    QSignalSpy spy(&d, &ProcessSenorData::SendTBMessage);
    qint64 previous = -1;
    // Feeds one ping with the records of the given mix in (from, t] and remembers t, so that the
    // next call can join on without a gap or an overlap.
    auto ping = [&](const SensorMix& m, qint64 from, qint64 t) {
        QByteArray b = m.block(from, t);
        d.ReceiveSenorData(&b, int(1 + t / 1000), int(t % 1000));
        previous = t;
    };
    // The last ping before the pause is at 3990 and the next at 9030, both multiples of the 21 ms
    // step. The decoder gets the heading records of 3008 and 10008 ms, 7 s apart, but pings
    // without a heading fill only about 1 s before the pause and 1 s after it.
    for (qint64 t = 0; t <= 20000; t += 21) {
        if (t > 4000 && t < 9030)
            continue; // no pings
        // The first ping after the pause holds what arrived since the link
        // came back: no heading yet.
        ping(mix, t == 9030 ? 9009 : previous, t);
    }
    QCOMPARE(countMessages(spy, QStringLiteral("航向数据丢失...")), 0);
    // A real outage after the pause is still one.
    const SensorMix zdaOnly;
    // A default mix sends ZDA alone. The last heading came at 19008 ms and the pings now go on
    // without one until 22995, almost 4 s, so exactly one message is due.
    for (qint64 t = previous + 21; t <= 23000; t += 21)
        ping(zdaOnly, previous, t);
    QCOMPARE(countMessages(spy, QStringLiteral("航向数据丢失...")), 1);
}

void TestProcessSenorData::headingOutage()
{
    QFETCH(double, headingHz);
    QFETCH(double, pingHz);
    QFETCH(QVector<qint64>, silent);
    QFETCH(int, messages);
    SensorMix mix;
    mix.hz[SensorMix::Heading] = headingHz;
    mix.hz[SensorMix::Gga] = 1.0;
    // The list is flat, so two neighbours form one span: 3000, 6000, 9000, 12000 gives the spans
    // 3000 to 6000 and 9000 to 12000.
    for (int i = 0; i + 1 < silent.size(); i += 2)
        mix.silent[SensorMix::Heading] << qMakePair(silent.at(i), silent.at(i + 1));
    ProcessSenorData d;
    QSignalSpy spy(&d, &ProcessSenorData::SendTBMessage);
    mix.run(d, 1000.0 / pingHz, 20000, [](qint64) {});
    // Shows that headings were decoded at all. Without this, the rows that expect no message would
    // also pass with a decoder that ignores the sensor.
    QVERIFY(!d.senorData()->snapshot().headingList.isEmpty());
    QCOMPARE(countMessages(spy, QStringLiteral("航向数据丢失...")), messages);
    // No gap rule exists for sound velocity.
    QCOMPARE(countMessages(spy, QStringLiteral("声速数据丢失...")), 0);
}

// GGA keeps arriving on the port that carried the heading, so the section is not empty, yet each
// block without a heading is a miss for that sensor. The light survives ten such blocks and falls
// with the eleventh. At one block per second the minimum silence of 2 s has long passed by then.
void TestProcessSenorData::silentHeadingSensorLightFalls()
{
    ProcessSenorData d;
    anchor(d);
    SensorBlockWriter w;
    addZda(w, 42, QTime(10, 0, 1));
    w.addRecord(SensorBlockWriter::PositionPort1, { 42, 0, 100 }, SensorBlockWriter::hdt(90));
    feed(d, w.block(), 42, 0);
    QVERIFY(d.senorData()->snapshot().presence.headingPresent);
    QCOMPARE(d.senorData()->snapshot().headingList.last().heading, 90.0f);
    for (int i = 0; i < 11; ++i) {
        SensorBlockWriter g;
        addZda(g, 43 + i, QTime(10, 0, 2).addSecs(i));
        g.addRecord(SensorBlockWriter::PositionPort1, { 43 + i, 0, 100 }, ggaAt(tod(10, 0, 2 + i)));
        feed(d, g.block(), 43 + i, 0);
        QCOMPARE(d.senorData()->snapshot().presence.headingPresent, i < 10);
    }
    QVERIFY(d.senorData()->snapshot().presence.ggaPresent);
}

// ---------------------------------------------------------------------------

void TestProcessSenorData::velocity()
{
    ProcessSenorData d;
    anchor(d);
    QSignalSpy spy(&d, &ProcessSenorData::SendTBMessage);
    SensorBlockWriter w;
    addZda(w, 42, QTime(10, 0, 1));
    w.addRecord(SensorBlockWriter::SoundVelocity, { 42, 3, 100 }, SensorBlockWriter::soundVelocity(1500.25));
    w.addRecord(SensorBlockWriter::SoundVelocity, { 42, 3, 900 }, " 1501.5 12.3 35.0");
    feed(d, w.block(), 42, 0);
    SenorLists l = d.senorData()->snapshot();
    QCOMPARE(l.velList.size(), 2);
    QCOMPARE(l.velList.at(0).soundVelocity, 1500.25f);
    // The stored text starts behind the leading space and keeps the carriage return, but not the
    // line feed.
    QCOMPARE(l.velList.at(0).sentence, QStringLiteral("1500.25\r"));
    QCOMPARE(l.velList.at(0).ppsMillisecond, 100);
    QCOMPARE(l.velList.at(0).tagSpare, 3);
    QCOMPARE(l.velList.at(1).soundVelocity, 1501.5f); // first field of a longer line
    QVERIFY(l.presence.velPresent);

    // The next non-empty section replaces the list; an empty one keeps it.
    w.clear();
    addZda(w, 43, QTime(10, 0, 2));
    // The velocity section of this block is empty. The two old records stay available, so a pause
    // of the probe does not take away the last measured value, and the miss counter goes to 1.
    feed(d, w.block(), 43, 0);
    QCOMPARE(d.senorData()->snapshot().velList.size(), 2);
    QCOMPARE(d.missCounters().vel, 1);
    w.clear();
    addZda(w, 44, QTime(10, 0, 3));
    w.addRecord(SensorBlockWriter::SoundVelocity, { 44, 0, 100 }, SensorBlockWriter::soundVelocity(1490));
    feed(d, w.block(), 44, 0);
    l = d.senorData()->snapshot();
    // One record, not three: velocity records are replaced block by block, unlike GGA and motion
    // records, which accumulate up to a bound.
    QCOMPARE(l.velList.size(), 1);
    QCOMPARE(l.velList.at(0).soundVelocity, 1490.0f);
    QCOMPARE(d.missCounters().vel, 0);

    // 999 m/s has no marker: rejected, the section ends, the list is empty.
    w.clear();
    addZda(w, 45, QTime(10, 0, 4));
    w.addRecord(SensorBlockWriter::SoundVelocity, { 45, 0, 100 }, " 999.00");
    // This valid record is not read, because the rejected one before it ends the section. The list
    // had already been emptied for the new section, so nothing is left in it.
    w.addRecord(SensorBlockWriter::SoundVelocity, { 45, 0, 200 }, SensorBlockWriter::soundVelocity(1490));
    feed(d, w.block(), 45, 0);
    QVERIFY(d.senorData()->snapshot().velList.isEmpty());
    QCOMPARE(d.missCounters().vel, 1);
    QCOMPARE(countMessages(spy, QStringLiteral("声速数据丢失...")), 0);
}

void TestProcessSenorData::velocityMarkerInTag()
{
    // PPS count 12576 is 20 31 00 00 on the wire: " 1" inside the tag.
    ProcessSenorData d;
    anchor(d);
    SensorBlockWriter w;
    addZda(w, 42, QTime(10, 0, 1));
    // The search for the marker has to start behind the 12-byte tag. If it began at the start of
    // the record, it would stop inside the PPS count and read the velocity from the wrong bytes.
    w.addRecord(SensorBlockWriter::SoundVelocity, { 12576, 0, 100 }, SensorBlockWriter::soundVelocity(1500));
    feed(d, w.block(), 42, 0);
    const SenorLists l = d.senorData()->snapshot();
    QCOMPARE(l.velList.size(), 1);
    QCOMPARE(l.velList.at(0).ppsCount, 12576);
    QCOMPARE(l.velList.at(0).soundVelocity, 1500.0f);
}

// ---------------------------------------------------------------------------

void TestProcessSenorData::checkModeEcho_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("expected");
    // The echo carries the text as the decoder stores it, so the expected strings differ by
    // sensor: GGA, heading and ZDA keep their line end, and a motion record is cut to its last 17
    // characters.
    const QString gga = QString::fromLatin1(ggaAt(tod(10, 0, 0, 500)) + "\r\n");
    const QString hdt = QString::fromLatin1(SensorBlockWriter::hdt(12.5) + "\r\n");
    const QString tss = QString::fromLatin1(SensorBlockWriter::tss1(0.5, 1, 2).right(17));
    const QString zda
        = QString::fromLatin1(SensorBlockWriter::zda(QDateTime(QDate(2026, 3, 7), QTime(10, 0, 1), Qt::UTC)) + "\r\n");
    QTest::newRow("none") << 0 << QStringList();
    QTest::newRow("attitude") << 1 << QStringList { tss };
    QTest::newRow("velocity") << 2 << QStringList { QStringLiteral("1500.00\r") };
    QTest::newRow("GGA") << 3 << QStringList { gga };
    QTest::newRow("ZDA") << 4 << QStringList { zda };
    QTest::newRow("heading") << 5 << QStringList { hdt };
}

void TestProcessSenorData::checkModeEcho()
{
    QFETCH(int, mode);
    QFETCH(QStringList, expected);
    ProcessSenorData d;
    anchor(d);
    // Set after anchor(), so the two ZDA records fed there are not echoed. The block below holds a
    // record of each kind, and in any mode other than 0 exactly one of them may come through.
    d.checkMode = mode;
    QSignalSpy spy(&d, &ProcessSenorData::SendSenorToCheck);
    SensorBlockWriter w;
    addZda(w, 42, QTime(10, 0, 1));
    w.addRecord(SensorBlockWriter::PositionPort1, { 42, 0, 100 }, ggaAt(tod(10, 0, 0, 500)));
    w.addRecord(SensorBlockWriter::PositionPort1, { 42, 0, 110 }, SensorBlockWriter::hdt(12.5));
    w.addRecord(SensorBlockWriter::Motion, { 42, 0, 100 }, SensorBlockWriter::tss1(0.5, 1, 2));
    w.addRecord(SensorBlockWriter::SoundVelocity, { 42, 0, 100 }, SensorBlockWriter::soundVelocity(1500));
    feed(d, w.block(), 42, 0);
    QStringList got;
    for (const QList<QVariant>& args : spy)
        got << args.at(0).toString();
    QCOMPARE(got, expected);
}

// ---------------------------------------------------------------------------

void TestProcessSenorData::lengthWords_data()
{
    QTest::addColumn<int>("l1");
    QTest::addColumn<bool>("expectZdaSeen");
    // A negative length counts as an empty section, so the ZDA section behind it is found where it
    // really is. The lowest int is tested as well, since it has no positive counterpart and
    // negating it would overflow.
    QTest::newRow("negative L1") << -5 << true;
    QTest::newRow("most negative L1") << std::numeric_limits<int>::min() << true;
    // Adding an offset to this length overflows a 32-bit int, and the sum could turn negative and
    // pass a comparison with the block size. A length that reaches beyond the block gives up the
    // sections behind it, so no ZDA is seen.
    QTest::newRow("huge L1") << 0x7FFFFFFF << false;
    QTest::newRow("L1 one beyond") << 10000 << false;
}

void TestProcessSenorData::lengthWords()
{
    QFETCH(int, l1);
    QFETCH(bool, expectZdaSeen);
    // A block with an empty section 1 whose length word is then corrupted.
    SensorBlockWriter w;
    addZda(w, 1, QTime(10, 0, 0));
    QByteArray b = w.block();
    // The length word of section 1 is at byte 8. Section 1 is empty in this block, so changing the
    // word does not cut into a record.
    QVERIFY(le::put<qint32>(b, 8, l1));
    ProcessSenorData d;
    feed(d, b, 1, 0);
    QCOMPARE(d.zdaSeen(), expectZdaSeen);
    // Negative counts as 0: the rest of the block still lines up.
    QCOMPARE(d.senorData()->snapshot().zdaList.size(), expectZdaSeen ? 1 : 0);
}

void TestProcessSenorData::everyPrefixOfAValidBlock()
{
    SensorBlockWriter w;
    addZda(w, 41, QTime(10, 0, 0));
    w.addRecord(SensorBlockWriter::PositionPort1, { 41, 0, 100 }, ggaAt(tod(10, 0, 0, 100)));
    w.addRecord(SensorBlockWriter::PositionPort1, { 41, 0, 150 }, SensorBlockWriter::hdt(33));
    w.addRecord(SensorBlockWriter::PositionPort2, { 41, 0, 160 }, ggaAt(tod(10, 0, 0, 150)));
    w.addRecord(SensorBlockWriter::Motion, { 41, 0, 100 }, SensorBlockWriter::tss1(0.1, -1, 2));
    w.addRecord(SensorBlockWriter::Motion, { 41, 0, 110 }, SensorBlockWriter::tss1(0.2, -1, 2));
    w.addRecord(SensorBlockWriter::SoundVelocity, { 41, 0, 100 }, SensorBlockWriter::soundVelocity(1500));
    const QByteArray full = w.block();

    ProcessSenorData shared; // one decoder through all prefixes, and a fresh one each time
    shared.checkMode = 3;
    for (int n = 0; n <= full.size(); ++n) {
        // Exactly n bytes on the heap so ASan sees any read past them.
        QByteArray prefix(full.constData(), n);
        // The shared decoder carries its lists, counters and clock from one cut block to the next,
        // which reaches states that a fresh one does not. The prefix of length 0 covers the empty
        // block.
        shared.ReceiveSenorData(&prefix, 41, n);
        ProcessSenorData fresh;
        fresh.ReceiveSenorData(&prefix, 41, n);
        const SenorLists l = fresh.senorData()->snapshot();
        // A cut block may give fewer records than the full one but not more. The full block has
        // two GGA, two motion records and one ZDA.
        QVERIFY(l.ggaList.size() <= 2 && l.poseList.size() <= 2 && l.zdaList.size() <= 1);
    }
    // The control: the uncut block must give every record put into it. Otherwise the loop above
    // might have passed on a block that the decoder refuses from the start.
    ProcessSenorData whole;
    QByteArray copy = full;
    whole.ReceiveSenorData(&copy, 41, 0);
    const SenorLists l = whole.senorData()->snapshot();
    QCOMPARE(l.zdaList.size(), 1);
    QCOMPARE(l.ggaList.size(), 2);
    QCOMPARE(l.headingList.size(), 1);
    QCOMPARE(l.poseList.size(), 2);
    QCOMPARE(l.velList.size(), 1);
}

void TestProcessSenorData::randomGarbage()
{
    // The fixed seed makes the sequence of damaged blocks the same on each run, so a failure can
    // be repeated.
    QRandomGenerator rng(20261220);
    SensorBlockWriter w;
    addZda(w, 41, QTime(10, 0, 0));
    w.addRecord(SensorBlockWriter::PositionPort1, { 41, 0, 100 }, ggaAt(tod(10, 0, 0, 100)));
    w.addRecord(SensorBlockWriter::Motion, { 41, 0, 100 }, SensorBlockWriter::tss1(0.1, -1, 2));
    w.addRecord(SensorBlockWriter::SoundVelocity, { 41, 0, 100 }, SensorBlockWriter::soundVelocity(1500));
    const QByteArray valid = w.block();
    ProcessSenorData d;
    // Switches on the echo of motion sentences, so damaged records also go through that path.
    d.checkMode = 1;
    for (int round = 0; round < 2000; ++round) {
        QByteArray b = valid;
        // Flip a few bytes, sometimes into delimiters, patterns or length words.
        const int flips = 1 + int(rng.bounded(8));
        for (int k = 0; k < flips; ++k) {
            const int at = int(rng.bounded(b.size()));
            // Four kinds of damage: a random byte, a byte that occurs in the delimiter, a whole
            // delimiter inserted, and a cut. The insertion shifts what follows by four bytes, so
            // the length words no longer fit the sections. Several can hit the same block.
            switch (rng.bounded(4)) {
            case 0:
                b[at] = char(rng.bounded(256));
                break;
            case 1:
                b[at] = '\xEE';
                break;
            case 2:
                b.replace(at, 0, QByteArray("\r\n\xEE\xEE", 4));
                break;
            default:
                b.truncate(at);
                break;
            }
            // A cut at position 0 leaves no byte to change, and the next round would write outside
            // the array.
            if (b.isEmpty())
                break;
        }
        // Both arguments cover the whole range of int, so negative edges and milliseconds far
        // above 999 reach the time arithmetic too. SymTime gets the same treatment directly, with
        // whatever ZDA state the damaged blocks have left.
        d.ReceiveSenorData(&b, int(rng.generate()), int(rng.generate()));
        d.SymTime(int(rng.generate()), int(rng.generate()));
    }
    const SenorLists l = d.senorData()->snapshot();
    // The content is arbitrary after such input, so only the sizes are checked: 100 for GGA and
    // motion, and two for ZDA, the previous and the latest.
    QVERIFY(l.ggaList.size() <= 100 && l.poseList.size() <= 100 && l.zdaList.size() <= 2);
}

void TestProcessSenorData::roundTrip()
{
    // Three pings of a realistic sensor mix, built by the writer.
    struct Gga
    {
        TimeOfDay t;
        double lat, lon;
        int q, sats;
        double hdop, alt, geoid;
    };
    ProcessSenorData d;
    const QVector<Gga> ggas { { tod(10, 0, 0, 50), 31.2345678, 121.4567891, 4, 14, 0.7, 12.34, 8.5 },
        { tod(10, 0, 0, 150), -12.5, -77.125, 5, 9, 1.3, -3.25, 20.0 },
        { tod(10, 0, 1, 50), 0.001, 179.999, 2, 7, 2.0, 0.0, 0.0 },
        { tod(10, 0, 2, 50), 45.0, -0.5, 1, 4, 9.9, 100.0, -30.0 } };
    // Walks through ggas across the pings: two records in the first ping and one in each of the
    // other two use up all four.
    int gi = 0;
    QVector<double> headings, rolls, pitches, heaves;
    for (int ping = 0; ping < 3; ++ping) {
        SensorBlockWriter w;
        const int edge = 1 + ping;
        addZda(w, edge, QTime(10, 0, 0).addSecs(ping), 30);
        for (int k = 0; k < (ping == 0 ? 2 : 1); ++k) {
            const Gga& g = ggas.at(gi++);
            w.addRecord(SensorBlockWriter::PositionPort1, { edge, 0, g.t.msec() },
                SensorBlockWriter::gga(g.t, g.lat, g.lon, g.q, g.sats, g.hdop, g.alt, g.geoid));
        }
        // Runs over north: 350, 357.25 and 364.5. The last one must come back as 4.5, hence the
        // remainder by 360 in the expected value.
        const double h = 350.0 + 7.25 * ping;
        headings << std::fmod(h, 360.0);
        w.addRecord(SensorBlockWriter::PositionPort2, { edge, 0, 500 }, SensorBlockWriter::hdt(h));
        for (int k = 0; k < 4; ++k) {
            rolls << -2.5 + k + ping;
            pitches << 1.25 - k;
            heaves << 0.01 * (k - 2);
            w.addRecord(SensorBlockWriter::Motion, { edge, 0, 100 + 20 * k },
                SensorBlockWriter::tss1(heaves.last(), rolls.last(), pitches.last(), 0.5, 9.8));
        }
        w.addRecord(SensorBlockWriter::SoundVelocity, { edge, 0, 700 }, SensorBlockWriter::soundVelocity(1480 + ping));
        feed(d, w.block(), edge, 800);
        // The ping time is the ZDA time of the edge plus the 800 ms passed to feed(). The ZDA
        // record itself arrives 30 ms after the edge, and this delay must not enter the result.
        QCOMPARE(d.pingTime(), tod(10, 0, ping, 800));
    }
    const SenorLists l = d.senorData()->snapshot();
    QCOMPARE(l.ggaList.size(), ggas.size());
    for (int i = 0; i < ggas.size(); ++i) {
        const GGAData& r = l.ggaList.at(i);
        const Gga& g = ggas.at(i);
        QCOMPARE(r.time, g.t);
        QVERIFY(qAbs(r.latitude - g.lat) < 1e-6);
        QVERIFY(qAbs(r.longitude - g.lon) < 1e-6);
        QCOMPARE(int(r.fixQuality), g.q);
        QCOMPARE(r.satellites, g.sats);
        // Repeats the decoder's narrowing to single precision before the cut. For 0.7 this gives
        // 6, since the nearest float lies just below 0.7; computing with the double alone could
        // give another digit.
        QCOMPARE(int(r.hdopTenths), int(double(float(g.hdop)) * 10.0));
        QVERIFY(qAbs(r.height - (g.alt + g.geoid)) < 1e-3);
    }
    QCOMPARE(l.headingList.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(qAbs(l.headingList.at(i).heading - headings.at(i)) < 1e-4);
        QCOMPARE(l.headingList.at(i).time, tod(10, 0, i, 500));
    }
    QCOMPARE(l.poseList.size(), rolls.size());
    for (int i = 0; i < rolls.size(); ++i) {
        const PoseData& p = l.poseList.at(i);
        QVERIFY(qAbs(p.roll - rolls.at(i)) < 1e-5);
        QVERIFY(qAbs(p.pitch - pitches.at(i)) < 1e-5);
        QVERIFY(qAbs(p.heave - heaves.at(i)) < 1e-5);
        // Four motion records per ping: i / 4 is the ping and so the second, i % 4 the place
        // within it. Record 6 belongs to ping 1 and is its third, 10:00:01.140.
        QCOMPARE(p.time, tod(10, 0, i / 4, 100 + 20 * (i % 4)));
    }
    // Velocity is the one list that does not grow over the pings. It holds the record of the last
    // one, 1480 + 2.
    QCOMPARE(l.velList.size(), 1);
    QCOMPARE(l.velList.first().soundVelocity, 1482.0f);
    // Three ZDA records were fed but two are kept, so index 1 is the latest, 10:00:02. The digits
    // are those of the UTC sentence, although the value is marked as local time.
    QCOMPARE(l.zdaList.size(), 2);
    QCOMPARE(l.zdaList.at(1).dateTime, QDateTime(QDate(2026, 3, 7), QTime(10, 0, 2), Qt::LocalTime));
    QVERIFY(l.presence.ppsLocked && l.presence.zdaPresent && l.presence.ggaPresent && l.presence.headingPresent
        && l.presence.posePresent && l.presence.velPresent);
}

void TestProcessSenorData::directReceiverMayReadTheLists()
{
    // Signals leave after the lock is released: a directly connected
    // receiver that reads the lists must neither deadlock nor see half a ping.
    ProcessSenorData d;
    d.checkMode = 3;
    // Both start at -1, a size no list can have, so a receiver that was not called shows up in the
    // comparisons at the end.
    int ggaSeenByReceiver = -1;
    int zdaSeenByReceiver = -1;
    // With a direct connection the lambda runs inside the emit, still within ReceiveSenorData and
    // on the same thread. If the list lock were held at that point, snapshot() would wait for its
    // own caller.
    connect(
        &d, &ProcessSenorData::SendSenorToCheck, this,
        [&](const QString&) { ggaSeenByReceiver = d.senorData()->snapshot().ggaList.size(); }, Qt::DirectConnection);
    connect(
        &d, &ProcessSenorData::SendTBMessage, this,
        [&](const QByteArray&) {
            zdaSeenByReceiver = d.senorData()->read([](const SenorLists& l) { return l.zdaList.size(); });
        },
        Qt::DirectConnection);
    SensorBlockWriter w;
    addZda(w, 7, QTime(10, 0, 0)); // not edge 1: raises "ZDA数据丢失..."
    w.addRecord(SensorBlockWriter::PositionPort1, { 7, 0, 100 }, ggaAt(tod(10, 0, 0, 100)));
    w.addRecord(SensorBlockWriter::PositionPort1, { 7, 0, 200 }, ggaAt(tod(10, 0, 0, 200)));
    feed(d, w.block(), 7, 0);
    // Holds the size at the last echo. Both GGA records of the block are in the list by then, and
    // the ZDA receiver likewise finds the record whose edge raised the message.
    QCOMPARE(ggaSeenByReceiver, 2);
    QCOMPARE(zdaSeenByReceiver, 1);
}

QTEST_GUILESS_MAIN(TestProcessSenorData)
#include "tst_processsenordata.moc"
