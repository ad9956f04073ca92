// Time synchronisation on PPS and ZDA: the continuity check, SymTime with one
// and two ZDA records, midnight, and the operator's ping-time offset.
#include <QtTest>

#include "SensorTestUtil.h"

using namespace sensortest;

// Feeds hand-made sensor blocks to a ProcessSenorData and checks the times and lock flags that
// result. The last two arguments of feed are the ping's own PPS count and milliseconds, which give
// pingTime(), while records are timed by the tags they carry. The decoder remembers ZDA times and
// counts from block to block, so the order of feeds within a test matters and a fresh decoder is
// made for each case. Results are read from a snapshot or from pingTime() and SymTime().
class TestTimeSync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void continuity_data();
    void continuity();
    void lateZdaIsNotLocked();
    void symTime_data();
    void symTime();
    void recordTimesFollowTheirTags();
    void singleZdaIgnoresPpsCount();
    void acrossMidnight();
    void timeOffsetMovesPingTimeOnly();
    void zdaWithTooFewFields();
    void pingTimeKeptWhileZdaAbsent();
};

void TestTimeSync::continuity_data()
{
    QTest::addColumn<QVector<int>>("counts");
    QTest::addColumn<int>("messages");
    QTest::addColumn<bool>("lockedAtEnd");
    // A new decoder accepts 1 as in sequence, as if the count before it had been 0. Any other
    // first count gives a message.
    QTest::newRow("first is 1") << QVector<int> { 1 } << 0 << true;
    QTest::newRow("first is 40") << QVector<int> { 40 } << 1 << false;
    QTest::newRow("40 then 41") << QVector<int> { 40, 41 } << 1 << true; // the message is the first's
    QTest::newRow("40 then 43") << QVector<int> { 40, 43 } << 2 << false;
    // A repeated count breaks the sequence just as a gap does: one message for starting at 43, one
    // for the repeat.
    QTest::newRow("43 then 43") << QVector<int> { 43, 43 } << 2 << false;
    // Only the step from 3 to 0 is reported. The 1 that follows is in sequence again and restores
    // the lock.
    QTest::newRow("restart") << QVector<int> { 1, 2, 3, 0, 1 } << 1 << true;
    QTest::newRow("skip, then in sequence") << QVector<int> { 1, 2, 5, 6 } << 1 << true;
}

void TestTimeSync::continuity()
{
    QFETCH(QVector<int>, counts);
    QFETCH(int, messages);
    QFETCH(bool, lockedAtEnd);
    ProcessSenorData d;
    QSignalSpy spy(&d, &ProcessSenorData::SendTBMessage);
    for (int i = 0; i < counts.size(); ++i)
        feed(d, zdaOnlyBlock(counts.at(i), QTime(10, 0, 0).addSecs(i)), counts.at(i), 500);
    QCOMPARE(countMessages(spy, QStringLiteral("ZDA数据丢失...")), messages);
    const SenorLists l = d.senorData()->snapshot();
    QCOMPARE(l.presence.ppsLocked, lockedAtEnd);
    // The lock state is kept twice, as the current presence flag and in the ZDA record itself, and
    // both must agree.
    QCOMPARE(l.zdaList.last().ppsLocked, lockedAtEnd);
    QVERIFY(l.presence.zdaPresent);
    // The count is stored even when it broke the sequence. Without that, 40 then 41 could not lock
    // again.
    QCOMPARE(d.lastZdaPpsCount(), qint64(counts.last()));
}

void TestTimeSync::lateZdaIsNotLocked()
{
    ProcessSenorData d;
    feed(d, zdaOnlyBlock(1, QTime(10, 0, 0), 100), 1, 500);
    QVERIFY(d.senorData()->snapshot().presence.ppsLocked);
    // Count 2 correctly follows 1, so only the delay can deny the lock here: 100 ms after the edge
    // was accepted above, 101 ms is too late.
    feed(d, zdaOnlyBlock(2, QTime(10, 0, 1), 101), 2, 500);
    QVERIFY(!d.senorData()->snapshot().presence.ppsLocked);
    QVERIFY(!d.senorData()->snapshot().zdaList.last().ppsLocked);
    // The light comes back with the next ZDA in time and in sequence.
    feed(d, zdaOnlyBlock(3, QTime(10, 0, 2), 5), 3, 500);
    QVERIFY(d.senorData()->snapshot().presence.ppsLocked);
}

void TestTimeSync::symTime_data()
{
    QTest::addColumn<int>("pps");
    QTest::addColumn<int>("ms");
    QTest::addColumn<TimeOfDay>("expected");
    // Latest ZDA 10:00:00.000 on edge 41.
    QTest::newRow("after the edge") << 43 << 250 << tod(10, 0, 2, 250);
    // Counts below the latest edge work backwards: (40 - 41) * 1000 + 900 = -100 ms, which is
    // 9:59:59.900.
    QTest::newRow("before the latest edge") << 40 << 900 << tod(9, 59, 59, 900);
    QTest::newRow("on the edge") << 41 << 0 << tod(10, 0, 0);
    // Milliseconds may exceed 999 and simply run on into the next second.
    QTest::newRow("millisecond past a second") << 41 << 1500 << tod(10, 0, 1, 500);
}

void TestTimeSync::symTime()
{
    QFETCH(int, pps);
    QFETCH(int, ms);
    QFETCH(TimeOfDay, expected);
    ProcessSenorData d;
    QVERIFY(!d.SymTime(pps, ms).isValid()); // no ZDA yet
    anchor(d);
    QCOMPARE(d.SymTime(pps, ms), expected);
}

void TestTimeSync::recordTimesFollowTheirTags()
{
    ProcessSenorData d;
    anchor(d); // latest 10:00:00 on 41
    SensorBlockWriter w;
    // Section 5 left empty here: the anchor stays, and an empty ZDA section
    // only counts a miss.
    w.addRecord(SensorBlockWriter::PositionPort1, { 43, 0, 250 }, SensorBlockWriter::hdt(1));
    w.addRecord(SensorBlockWriter::PositionPort1, { 40, 0, 900 }, SensorBlockWriter::hdt(2));
    w.addRecord(SensorBlockWriter::Motion, { 42, 0, 10 }, SensorBlockWriter::tss1(0, 0, 0));
    // The ping's tag 45 and 120 ms applies to pingTime() alone: four edges after 41, so
    // 10:00:04.120.
    feed(d, w.block(), 45, 120);
    const SenorLists l = d.senorData()->snapshot();
    QCOMPARE(l.headingList.size(), 2);
    QCOMPARE(l.headingList.at(0).time, tod(10, 0, 2, 250));
    // Records stay in the order they arrived, even though this one is earlier than the one before
    // it.
    QCOMPARE(l.headingList.at(1).time, tod(9, 59, 59, 900));
    QCOMPARE(l.poseList.size(), 1);
    QCOMPARE(l.poseList.at(0).time, tod(10, 0, 1, 10));
    QCOMPARE(l.poseList.at(0).timeMs, tod(10, 0, 1, 10).ms());
    QCOMPARE(d.pingTime(), tod(10, 0, 4, 120));
}

void TestTimeSync::singleZdaIgnoresPpsCount()
{
    ProcessSenorData d;
    SensorBlockWriter w;
    addZda(w, 41, QTime(10, 0, 0));
    w.addRecord(SensorBlockWriter::Motion, { 44, 0, 30 }, SensorBlockWriter::tss1(0, 0, 0));
    // With only one ZDA received, the edge difference is left out and just the milliseconds are
    // added to 10:00:00. Counting edges would have put the ping at 10:00:04.120 and the attitude
    // record at 10:00:03.030.
    feed(d, w.block(), 45, 120);
    QCOMPARE(d.senorData()->snapshot().zdaList.size(), 1);
    QCOMPARE(d.pingTime(), tod(10, 0, 0, 120));
    QCOMPARE(d.senorData()->snapshot().poseList.first().time, tod(10, 0, 0, 30));
}

void TestTimeSync::acrossMidnight()
{
    ProcessSenorData d;
    feed(d, zdaOnlyBlock(1, QTime(23, 59, 58, 800)), 1, 0);
    feed(d, zdaOnlyBlock(2, QTime(23, 59, 59, 800)), 2, 500);
    // 23:59:59.800 plus 500 ms wraps to 00:00:00.300 instead of running past 24 hours.
    QCOMPARE(d.pingTime(), tod(0, 0, 0, 300));
    // One edge back from the latest ZDA, plus 100 ms: 23:59:59.800 - 1000 ms + 100 ms.
    QCOMPARE(d.SymTime(1, 100), tod(23, 59, 58, 900));
}

void TestTimeSync::timeOffsetMovesPingTimeOnly()
{
    for (int offset : { 0, -200 }) {
        ProcessSenorData d;
        d.timeOffsetMs = offset;
        anchor(d);
        SensorBlockWriter w;
        addZda(w, 42, QTime(10, 0, 1));
        w.addRecord(SensorBlockWriter::PositionPort1, { 42, 0, 300 }, SensorBlockWriter::hdt(5));
        w.addRecord(SensorBlockWriter::Motion, { 42, 0, 300 }, SensorBlockWriter::tss1(0, 0, 0));
        feed(d, w.block(), 42, 100);
        // With -200 the ping moves from 10:00:01.100 to 10:00:00.900. The record times and
        // SymTime() below must be the same for both offsets.
        QCOMPARE(d.pingTime(), tod(10, 0, 1, 100).addMs(offset));
        const SenorLists l = d.senorData()->snapshot();
        QCOMPARE(l.headingList.last().time, tod(10, 0, 1, 300));
        QCOMPARE(l.poseList.last().time, tod(10, 0, 1, 300));
        QCOMPARE(d.SymTime(42, 100), tod(10, 0, 1, 100));
    }
}

void TestTimeSync::zdaWithTooFewFields()
{
    ProcessSenorData d;
    SensorBlockWriter w;
    // The sentence stops after the day, so it holds no complete date. Its tag, count 1 at 10 ms,
    // is still good enough for the lock.
    w.addRecord(SensorBlockWriter::DateTime, { 1, 0, 10 }, SensorBlockWriter::withChecksum("GPZDA,100000.00,07"));
    feed(d, w.block(), 1, 100);
    const SenorLists l = d.senorData()->snapshot();
    QVERIFY(l.presence.zdaSeen && l.presence.zdaPresent && l.presence.ppsLocked);
    // Presence and lock come from the arrival of the sentence, but no list entry is made, so there
    // is nothing to derive a time from.
    QVERIFY(l.zdaList.isEmpty());
    QVERIFY(!d.pingTime().isValid());
    QVERIFY(!d.SymTime(1, 100).isValid());
}

void TestTimeSync::pingTimeKeptWhileZdaAbsent()
{
    ProcessSenorData d;
    anchor(d);
    QCOMPARE(d.pingTime(), tod(10, 0, 0, 500));
    // 53 blocks 100 ms apart with empty ZDA sections end zdaPresent (the
    // last ZDA is 5 s old by then); from then on the ping time keeps its
    // last value.
    SensorBlockWriter w;
    w.addRecord(SensorBlockWriter::Motion, { 41, 0, 10 }, SensorBlockWriter::tss1(0, 0, 0));
    for (int i = 0; i < 53; ++i) {
        // t is the time since edge 41, split into a count and a remainder. The 52nd block has i =
        // 51 and t = 5700, so its tag is 46 and 700 ms, or 10:00:05.700.
        const int t = 600 + 100 * i;
        feed(d, w.block(), 41 + t / 1000, t % 1000);
    }
    QVERIFY(!d.senorData()->snapshot().presence.zdaPresent);
    QVERIFY(!d.senorData()->snapshot().presence.ppsLocked);
    const TimeOfDay kept = d.pingTime();
    QCOMPARE(kept, tod(10, 0, 5, 700)); // the 52nd block was the last decoded
    const int poses = d.senorData()->snapshot().poseList.size();
    // Decoding this block would move the ping time to 10:00:00.900 and add one attitude record, so
    // the two unchanged values show that it was skipped.
    feed(d, w.block(), 41, 900);
    QCOMPARE(d.pingTime(), kept);
    QCOMPARE(d.senorData()->snapshot().poseList.size(), poses); // nothing decoded
}

QTEST_GUILESS_MAIN(TestTimeSync)
#include "tst_timesync.moc"
