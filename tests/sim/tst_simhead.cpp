// The simulated head without networking: clock, frames, sensor sentences
// (read back with the console's sensor decoder) and the acquisition
// settings reaching the echoes.
#include <QtTest>

#include <cmath>

#include <zelph/BeamDataFormat.h>

#include "HeadCommands.h"
#include "HeadModel.h"
#include "OperatorMessage.h"
#include "ProcessSenorData.h"
#include "SimTestUtil.h"

using namespace sim;

namespace {

// Zeroes only the four motion amplitudes. Heading, depth, range and the rest keep their defaults,
// which is why stillPlatform can expect exactly 45 degrees and 30 m.
SimOptions stillOptions()
{
    SimOptions o;
    o.rollAmplitudeDeg = o.pitchAmplitudeDeg = o.heaveAmplitudeM = o.yawAmplitudeDeg = 0.0;
    return o;
}

// Smallest angle between two headings, so that a pair on either side of north does not look far
// apart. Adding 540 (a full turn plus 180) keeps the operand of fmod positive for headings in 0 to
// 360, and taking 180 off again leaves a signed difference. For 359.9 and 0.1: 359.8 + 540 =
// 899.8, modulo 360 is 179.8, minus 180 is -0.2, so the result is 0.2.
double angleDiff(double a, double b)
{
    double d = std::fmod(a - b + 540.0, 360.0) - 180.0;
    return std::fabs(d);
}

} // namespace

// Every slot builds its own head or clock, so the tests share no state and can run singly. QtTest
// runs the slots in the order declared here, and a slot named with _data supplies the rows for the
// test of the same name.
class TestSimHead : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void clockTags();
    void frameLayout_data();
    void frameLayout();
    void sensorRates();
    void sensorRatesFromOptions_data();
    void sensorRatesFromOptions();
    void sensorsDecodeToTheGivenMotion();
    void stillPlatform();
    void pingIntervalFollowsRange();
    void deterministicForSeed();
    void heaveMovesTheFloor();
    void tvgChangesAmplitude();
    void newSettingsReachNextPing();
};

// The clock is built from the time of its first PPS edge, 400000 us after the head's start, and
// the UTC that this edge stands for. Edges then follow each second at 1.4 s, 2.4 s and so on, and
// are numbered from 1.
void TestSimHead::clockTags()
{
    const QDateTime utc(QDate(2024, 5, 14), QTime(8, 30, 0), Qt::UTC);
    HeadClock c(400000, utc);
    // Before the first edge the count is 0 and the milliseconds run from the head's start: 100000
    // us reads as 100, not as 700 after an imagined earlier edge.
    QCOMPARE(c.tagAt(100000).ppsCount, 0);
    QCOMPARE(c.tagAt(100000).ppsMillisecond, 100);
    QCOMPARE(c.tagAt(400000).ppsCount, 1);
    QCOMPARE(c.tagAt(400000).ppsMillisecond, 0);
    // One microsecond before the second edge: milliseconds are cut off, not rounded, or the tag
    // would read 1000 with the old count.
    QCOMPARE(c.tagAt(1399999).ppsCount, 1);
    QCOMPARE(c.tagAt(1399999).ppsMillisecond, 999);
    // Edges have passed at 0.4, 1.4, 2.4 and 3.4 s, so the count is 4 and 250 ms remain. In UTC
    // that is 3.65 - 0.4 = 3.25 s after the first edge.
    QCOMPARE(c.tagAt(3650000).ppsCount, 4);
    QCOMPARE(c.tagAt(3650000).ppsMillisecond, 250);
    QCOMPARE(c.utcAt(3650000), utc.addMSecs(3250));
    QCOMPARE(c.utcAt(0), utc.addMSecs(-400));
    QCOMPARE(c.timeOfDayAt(c.edgeUs(3)), TimeOfDay::fromHms(8, 30, 2));
}

void TestSimHead::frameLayout_data()
{
    QTest::addColumn<int>("range");
    QTest::newRow("5 m") << 5;
    QTest::newRow("50 m") << 50;
    QTest::newRow("300 m") << 300;
}

void TestSimHead::frameLayout()
{
    QFETCH(int, range);
    SimOptions o;
    o.range = range;
    SimulatedHead head(o);
    for (int n = 1; n <= 3; ++n) {
        // Must be read before nextPing(), which moves the head on to the following ping. The tag
        // in the frame is compared with the clock at this transmit time.
        const qint64 t = head.nextPingUs();
        const SimulatedHead::Ping p = head.nextPing();
        QByteArray stream = p.frame;
        QVector<simtest::Frame> frames;
        QVERIFY(simtest::takeFrames(&stream, &frames));
        QCOMPARE(frames.size(), 1);
        QVERIFY(stream.isEmpty());
        const simtest::Frame& f = frames[0];
        QCOMPARE(f.pingNumber, n);
        QCOMPARE(int(f.range), range);
        QCOMPARE(qint64(f.sonarLength), beamdata::bytesForRange(range));
        // The 52 bytes surround the two variable blocks: 42 up to the start of the sonar data, 4
        // for the sensor length word that follows it, and 6 more at the end of the frame.
        QCOMPARE(f.bytes.size(), f.sonarLength + f.senorLength + 52);
        QCOMPARE(f.ppsCount, head.clock().tagAt(t).ppsCount);
        QCOMPARE(f.ppsMillisecond, head.clock().tagAt(t).ppsMillisecond);
        QVERIFY(f.senorLength > 8 + 5 * 4);
    }
}

void TestSimHead::sensorRates()
{
    const SimOptions o;
    HeadClock clock(500000, o.effectiveStartTime());
    MotionModel motion(o, 1);
    SensorScheduler s(o, clock, motion, 1);
    // Ten seconds from the first edge, cut into uneven windows: nothing is
    // lost or repeated at the seams.
    SensorBlockWriter whole, parts[3];
    // One scheduler answers the whole window and then the same time again in parts. So collect()
    // has to work out its records from the window it is given and not from where the last call
    // stopped. The inner limits fall between whole milliseconds, to catch a record that rounding
    // would put on both sides of a seam or on neither.
    s.collect(500000, 10500000, &whole);
    s.collect(500000, 3333333, &parts[0]);
    s.collect(3333333, 7000001, &parts[1]);
    s.collect(7000001, 10500000, &parts[2]);
    const QByteArray d = SensorBlockWriter::delimiter();
    // Counts records by their delimiters, which works because each record in a section carries
    // one.
    auto count = [&](const SensorBlockWriter& w, SensorBlockWriter::Section sec) { return w.section(sec).count(d); };
    QCOMPARE(count(whole, SensorBlockWriter::PositionPort1), 100); // GGA 10 Hz
    QCOMPARE(count(whole, SensorBlockWriter::PositionPort2), 100); // HDT 10 Hz
    QCOMPARE(count(whole, SensorBlockWriter::Motion), 1000);       // TSS1 100 Hz
    QCOMPARE(count(whole, SensorBlockWriter::SoundVelocity), 10);  // 1 Hz
    QCOMPARE(count(whole, SensorBlockWriter::DateTime), 10);       // ZDA 1 Hz
    for (int sec = 0; sec < 5; ++sec) {
        const auto section = SensorBlockWriter::Section(sec);
        // Compares the bytes and not only the counts, so a record whose contents depend on how the
        // time was cut also fails.
        QCOMPARE(
            parts[0].section(section) + parts[1].section(section) + parts[2].section(section), whole.section(section));
    }
    // Every ZDA arrives within 100 ms of the edge it names.
    const QList<QByteArray> zdas = ProcessSenorData::SplitData(whole.section(SensorBlockWriter::DateTime), d);
    for (int i = 0; i < zdas.size(); ++i) {
        // The record starts with the number of the edge it names, from 1 because the window opens
        // on the first edge. Its milliseconds after that edge stand at offset 8.
        QCOMPARE(le::i32(zdas[i], 0), i + 1);
        QVERIFY(le::i32(zdas[i], 8) < 100);
    }
    // Valid NMEA checksums.
    const QList<QByteArray> ggas = ProcessSenorData::SplitData(whole.section(SensorBlockWriter::PositionPort1), d);
    for (const QByteArray& g : ggas) {
        // Cuts away what surrounds the sentence in a record: 12 bytes in front and 4 behind.
        const QByteArray text = g.mid(12, g.size() - 16);
        const int star = text.indexOf('*');
        QVERIFY(text.startsWith("$GPGGA") && star > 0);
        // withChecksum() is given only the characters between the dollar sign and the star, which
        // are the ones an NMEA checksum covers. It has to rebuild the complete sentence, framing
        // included.
        QCOMPARE(SensorBlockWriter::withChecksum(text.mid(1, star - 1)), text);
    }
}

void TestSimHead::sensorRatesFromOptions_data()
{
    QTest::addColumn<double>("gga");
    QTest::addColumn<double>("hdt");
    QTest::addColumn<double>("tss1");
    QTest::addColumn<double>("vel");
    QTest::newRow("real installation") << 1.0 << 1.0 << 100.0 << 0.2;
    QTest::newRow("mixed") << 2.0 << 5.0 << 20.0 << 0.5;
    QTest::newRow("fast") << 50.0 << 50.0 << 200.0 << 10.0;
}

void TestSimHead::sensorRatesFromOptions()
{
    QFETCH(double, gga);
    QFETCH(double, hdt);
    QFETCH(double, tss1);
    QFETCH(double, vel);
    SimOptions o;
    o.ggaRateHz = gga;
    o.hdtRateHz = hdt;
    o.tss1RateHz = tss1;
    o.velocityRateHz = vel;
    HeadClock clock(500000, o.effectiveStartTime());
    MotionModel motion(o, 1);
    SensorScheduler s(o, clock, motion, 1);
    SensorBlockWriter w;
    s.collect(500000, 20500000, &w); // 20 s
    const QByteArray d = SensorBlockWriter::delimiter();
    // Records arrive some time after their epochs (the probe 500 ms), so
    // the window's start holds none of a fast sensor.
    auto near = [&](SensorBlockWriter::Section sec, double hz) {
        const int n = int(w.section(sec).count(d));
        const int expected = int(std::lround(20 * hz));
        // The count may fall short by one record plus half a second's worth, the delay of the
        // slowest sensor. At 100 Hz that allows 1949 to 2000 records, and at 0.2 Hz, where 4 are
        // expected, 2 to 4.
        return n <= expected && n >= expected - 1 - int(std::ceil(0.5 * hz));
    };
    QVERIFY(near(SensorBlockWriter::PositionPort1, gga));
    QVERIFY(near(SensorBlockWriter::PositionPort2, hdt));
    QVERIFY(near(SensorBlockWriter::Motion, tss1));
    QVERIFY(near(SensorBlockWriter::SoundVelocity, vel));
    QCOMPARE(int(w.section(SensorBlockWriter::DateTime).count(d)), 20); // ZDA stays at 1 Hz
    // A 1 Hz GNSS reports the whole seconds of the PPS edges.
    if (gga == 1.0) {
        const QList<QByteArray> g = ProcessSenorData::SplitData(w.section(SensorBlockWriter::PositionPort1), d);
        // After the 12 bytes in front of the sentence, "$GPGGA," takes 7 characters and hhmmss
        // takes 6, so the fraction of the second starts 13 characters in.
        for (const QByteArray& piece : g)
            QVERIFY2(piece.mid(12).startsWith("$GPGGA,") && piece.mid(12 + 13, 4) == ".00,", piece.constData() + 12);
    }
}

// Closes the loop: the head writes its motion model into sensor sentences, the console's decoder
// reads them back, and each decoded value is compared with the model at the record's own time. An
// error in the values, the units or the time stamps of either side shows up as a difference.
void TestSimHead::sensorsDecodeToTheGivenMotion()
{
    SimOptions o;
    o.rollAmplitudeDeg = 5.0;
    o.pitchAmplitudeDeg = 2.0;
    o.heaveAmplitudeM = 0.8;
    o.headingDeg = 130.0;
    o.speedKnots = 6.0;
    o.soundSpeed = 1512.5;
    o.range = 30;
    SimulatedHead head(o);
    ProcessSenorData decoder;
    // Attached before the first block is decoded, so that a message raised by the first frame is
    // also recorded.
    QSignalSpy messages(&decoder, &ProcessSenorData::SendTBMessage);
    int checkedPoses = 0;
    int checkedGga = 0;
    int checkedHeadings = 0;
    for (int i = 0; i < 60; ++i) { // about 3.5 s of pings
        const SimulatedHead::Ping p = head.nextPing();
        QByteArray stream = p.frame;
        QVector<simtest::Frame> frames;
        QVERIFY(simtest::takeFrames(&stream, &frames));
        QByteArray block = frames[0].senor();
        // The decoder needs the frame's own PPS tag along with the block, since the tag is what
        // places the ping in time relative to the records.
        decoder.ReceiveSenorData(&block, frames[0].ppsCount, frames[0].ppsMillisecond);
        if (i == 0)
            QVERIFY2(decoder.zdaSeen(), "the first frame carries the ZDA records");
        // The ping time is the head clock's UTC at the transmit.
        QCOMPARE(decoder.pingTime(), head.clock().timeOfDayAt(p.timeUs));

        const SenorLists l = decoder.senorData()->snapshot();
        QVERIFY(l.presence.zdaPresent && l.presence.ppsLocked);
        // From the first frame on the records are timed by their PPS counts:
        // the times only move forward.
        if (i == 0)
            QCOMPARE(l.zdaList.size(), 2);
        for (int k = 1; k < l.poseList.size(); ++k)
            QVERIFY(l.poseList[k].time.ms() > l.poseList[k - 1].time.ms());
        for (int k = 1; k < l.headingList.size(); ++k)
            QVERIFY(l.headingList[k].time.ms() > l.headingList[k - 1].time.ms());
        for (const PoseData& pose : l.poseList) {
            // A pose without a usable time cannot be looked up in the model. The floor on
            // checkedPoses below keeps this skip from emptying the test.
            if (!pose.valid || !pose.time.isValid())
                continue;
            // The model takes seconds since the head's start while the decoder gives a time of
            // day, so the time of day at head time 0 is subtracted.
            const double t = double(pose.time.ms() - head.clock().timeOfDayAt(0).ms()) / 1000.0;
            const Attitude a = head.motion().attitudeAt(t);
            // TSS1 carries roll and pitch in hundredths of a degree and heave in centimetres.
            // Rounding alone can therefore cost 0.005, and 0.006 leaves little room for an error
            // in time.
            QVERIFY2(
                std::fabs(pose.roll - a.rollDeg) <= 0.006, qPrintable(QString("%1 %2").arg(pose.roll).arg(a.rollDeg)));
            QVERIFY(std::fabs(pose.pitch - a.pitchDeg) <= 0.006);
            QVERIFY(std::fabs(pose.heave - a.heaveM) <= 0.006);
            ++checkedPoses;
        }
        for (const HeadingData& h : l.headingList) {
            const double t = double(h.time.ms() - head.clock().timeOfDayAt(0).ms()) / 1000.0;
            QVERIFY(angleDiff(h.heading, head.motion().attitudeAt(t).headingDeg) <= 0.006);
            ++checkedHeadings;
        }
        for (const GGAData& g : l.ggaList) {
            const double t = double(g.time.ms() - head.clock().timeOfDayAt(0).ms()) / 1000.0;
            double lat = 0, lon = 0;
            head.motion().positionAt(t, &lat, &lon);
            // Five decimals of minutes: under 2 cm.
            QVERIFY(std::fabs(g.latitude - lat) < 2e-7);
            // Half a unit in the fifth decimal is 0.000005 minutes, or 8.3e-8 degrees. The limit
            // passes that rounding but would not pass the loss of one more digit, 8.3e-7.
            QVERIFY(std::fabs(g.longitude - lon) < 2e-7);
            // Quality 4 is the GGA code for an RTK fixed solution.
            QCOMPARE(g.fixQuality, quint8(4));
            ++checkedGga;
        }
        // The sound velocity probe reports once a second. Pings at 30 m are about 54 ms apart, so
        // 20 of them cover 1.08 s and a value must have come by then.
        QVERIFY(!l.velList.isEmpty() || i < 20);
        if (!l.velList.isEmpty())
            QCOMPARE(l.velList.first().soundVelocity, 1512.5f);
    }
    // These are floors on comparisons made, not on distinct records: a record that is still in the
    // decoder's lists is counted again at each ping. They make sure that the loops above did not
    // pass by having nothing to check.
    QVERIFY(checkedPoses > 1000);
    QVERIFY(checkedHeadings > 100);
    QVERIFY(checkedGga > 100);
    // The boat moves along its line.
    const SenorLists l = decoder.senorData()->snapshot();
    QVERIFY(l.ggaList.last().latitude < l.ggaList.first().latitude);   // course 130: southward
    QVERIFY(l.ggaList.last().longitude > l.ggaList.first().longitude); // and eastward
    // A steady head raises no loss messages (the first ZDA names edge 1).
    QStringList texts;
    for (const QList<QVariant>& m : messages)
        texts << opmsg::fromGbk(m.at(0).toByteArray());
    QVERIFY2(texts.isEmpty(), qPrintable(texts.join(" | ")));
}

// With zero amplitudes there is nothing to round on the way through the sentences, so exact
// comparison is right here, unlike in the test with motion. An offset added by the encoder or the
// decoder would show.
void TestSimHead::stillPlatform()
{
    SimulatedHead head(stillOptions());
    ProcessSenorData decoder;
    for (int i = 0; i < 10; ++i) {
        SimulatedHead::Ping p = head.nextPing();
        QCOMPARE(p.scene.rollDeg, 0.0);
        QCOMPARE(p.scene.pitchDeg, 0.0);
        QCOMPARE(p.scene.depthM, 30.0);
        QByteArray stream = p.frame;
        QVector<simtest::Frame> frames;
        QVERIFY(simtest::takeFrames(&stream, &frames));
        QByteArray block = frames[0].senor();
        decoder.ReceiveSenorData(&block, frames[0].ppsCount, frames[0].ppsMillisecond);
    }
    const SenorLists l = decoder.senorData()->snapshot();
    QVERIFY(!l.poseList.isEmpty());
    for (const PoseData& p : l.poseList)
        QVERIFY(p.roll == 0.0f && p.pitch == 0.0f && p.heave == 0.0f);
    for (const HeadingData& h : l.headingList)
        QCOMPARE(h.heading, 45.0f);
}

void TestSimHead::pingIntervalFollowsRange()
{
    SimOptions o;
    SimulatedHead head(o);
    // The interval is the two-way travel time at 1500 m/s plus 14 ms: 600 m take 400 ms, giving
    // 414000 us, and 100 m take 66.667 ms, giving 80667 us.
    QCOMPARE(head.pingIntervalUs(300), qint64(414000));
    QCOMPARE(head.pingIntervalUs(50), qint64(80667));
    AcquisitionSettings a = head.acquisition();
    a.range = 300;
    head.setAcquisition(a);
    const qint64 t1 = head.nextPing().timeUs;
    a.range = 10;
    head.setAcquisition(a);
    // The range is changed after the 300 m ping has gone out. The gap that follows still belongs
    // to that ping, and the shorter interval (13.333 + 14 ms at 10 m) first appears between the
    // second and third pings.
    const qint64 t2 = head.nextPing().timeUs;
    const qint64 t3 = head.nextPing().timeUs;
    QCOMPARE(t2 - t1, qint64(414000)); // the 300 m ping listened 400 ms
    QCOMPARE(t3 - t2, head.pingIntervalUs(10));

    // A rate cap slows the short ranges only.
    o.pingRateCapHz = 10.0;
    SimulatedHead capped(o);
    // At 5 m the travel time would allow a ping every 20667 us, so the cap of 10 Hz stretches it
    // to 100000. At 300 m the head is already slower than the cap.
    QCOMPARE(capped.pingIntervalUs(5), qint64(100000));
    QCOMPARE(capped.pingIntervalUs(300), qint64(414000));
}

// Equal options must give equal bytes, sensor block included, and a different seed must change
// them. Three pings are compared because the later ones also depend on the state left by those
// before.
void TestSimHead::deterministicForSeed()
{
    SimOptions o;
    o.range = 20;
    o.seed = 5;
    SimulatedHead a(o), b(o);
    o.seed = 6;
    SimulatedHead c(o);
    for (int i = 0; i < 3; ++i) {
        const QByteArray fa = a.nextPing().frame;
        QCOMPARE(fa, b.nextPing().frame);
        QVERIFY(fa != c.nextPing().frame);
    }
}

void TestSimHead::heaveMovesTheFloor()
{
    SimOptions o = stillOptions();
    o.heaveAmplitudeM = 1.0;
    o.heavePeriodS = 4.0;
    SimulatedHead head(o);
    // At the default range of 50 m, 20 pings span 19 intervals of 80.667 ms, about 1.5 s. That is
    // over a third of the 4 s heave period, so the depth really varies during the loop.
    for (int i = 0; i < 20; ++i) {
        const SimulatedHead::Ping p = head.nextPing();
        const double heave = head.motion().attitudeAt(double(p.timeUs) / 1e6).heaveM;
        // Heave is positive up: the array rises away from the floor.
        QCOMPARE(p.scene.depthM, 30.0 + heave);
    }
}

void TestSimHead::tvgChangesAmplitude()
{
    SimOptions o = stillOptions();
    o.range = 50;
    auto powerWith = [&](double db) {
        // A fresh head for each gain, from the same options and seed. Both frames are then the
        // first ping of the same scene, and the gain is the only thing that differs.
        SimulatedHead head(o);
        AcquisitionSettings a = head.acquisition();
        a.tvg = simtest::flatTvg(db);
        head.setAcquisition(a);
        QByteArray s = head.nextPing().frame;
        QVector<simtest::Frame> f;
        simtest::takeFrames(&s, &f);
        return simtest::meanPower(f[0].sonar());
    };
    const double low = powerWith(10), high = powerWith(30);
    // Two silent frames would otherwise make the ratio 0 / 0, and the test would fail with nothing
    // but "nan" to explain it.
    QVERIFY2(low > 0.0 || high > 0.0, "the echo synthesis renders silence");
    // 20 dB more gain is 100 times the power, whatever the model's details.
    QVERIFY2(high / low > 30.0 && high / low < 300.0, qPrintable(QString::number(high / low)));
}

// Settings handed over between two pings must show in the very next one, both in the range it
// reports and in the size of its frame.
void TestSimHead::newSettingsReachNextPing()
{
    SimulatedHead head(SimOptions {});
    QCOMPARE(head.nextPing().range, 50);
    AcquisitionSettings a = head.acquisition();
    a.range = 125;
    head.setAcquisition(a);
    const SimulatedHead::Ping p = head.nextPing();
    QCOMPARE(p.range, 125);
    // The sonar data starts at byte 42 and takes 13568 bytes per metre, so the sensor length word
    // is at 42 + 125 * 13568 = 1696042. The sensor block varies in length, hence the size is
    // worked out from the frame's own word.
    QCOMPARE(p.frame.size(), int(beamdata::bytesForRange(125)) + le::i32(p.frame, 42 + 125 * 13568) + 52);
}

// The test needs no display: this main creates a QCoreApplication. The moc output is included
// below because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestSimHead)
#include "tst_simhead.moc"
