// Playback reader: the index of a ".dat" file, corrupt length words, and a
// playback through the reader's own hub thread.
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <limits>

#include "ByteIO.h"
#include "HubTestFrames.h"
#include "OperatorMessage.h"
#include "PlayBackDat.h"
#include "ProcessData.h"
#include "TestSupport.h"

using namespace hubtest;

namespace {

// A frame with only its length words filled in, as the indexer sees it.
QByteArray lengthsOnly(qint32 l1, qint32 l2)
{
    // The array is sized from both lengths and stays zero apart from the two markers and the two
    // length words. That is enough for an indexer, but not for a playback.
    QByteArray f(int(frame::length(l1, l2)), '\0');
    f.replace(0, 4, frame::kStartMark);
    le::put<qint32>(f, frame::kSonarLength, l1);
    // The place of L2 moves with L1, so a wrong L1 also sends a reader to the wrong bytes for L2.
    le::put<qint32>(f, frame::senorLengthOffset(l1), l2);
    f.replace(f.size() - 4, 4, frame::kEndMark);
    return f;
}

} // namespace

// QtTest runs each private slot as a test and feeds it from the slot of the same name ending in
// _data, where there is one. The tests that play a file use buildFrame, because the hub has to
// decode those frames; pure index tests mostly get by with lengthsOnly. The class has no fields,
// so no test depends on what another left behind.
class TstPlayback : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void indexesThreeFrames();
    void damageIsSkipped_data();
    void damageIsSkipped();
    void corruptFrameInsideARecording_data();
    void corruptFrameInsideARecording();
    void cutLastFrameStillIndexed();
    void hugeLengthWordsStayIn64Bits();
    void missingFileKeepsPreviousIndex();
    void playsThroughOwnHubThread();
    void corruptLengthIsABadFrame();
    void restartPlaysOnlyTheNewFile();
};

void TstPlayback::indexesThreeFrames()
{
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("three.dat"));
    QVERIFY(writeFile(name, { lengthsOnly(1000, 200), lengthsOnly(1000, 0), lengthsOnly(500, 300) }));
    PlayBackDat player(testsupport::freeUdpPort(), QStringLiteral("ZelphSpy"));
    QSignalSpy progress(&player, &PlayBackDat::SendConnectProcessBarMessage);
    // The load is synchronous: pingIndex and the spy are read straight afterwards, with no event
    // loop run in between.
    player.LoadDebugDataIndex(name);
    // On null QVERIFY leaves the test here, before the reference below would use the pointer.
    QVERIFY(player.pingIndex);
    const QVector<PingInfo>& ix = *player.pingIndex;
    QCOMPARE(ix.size(), 3);
    // Each offset is the one before plus frameBytes plus 4: 0 + 1248 + 4 = 1252, then 1252 + 1048
    // + 4 = 2304.
    const qint64 offsets[] = { 0, 1252, 2304 };
    // frameBytes is L1 + L2 + 48, so 1000 + 200 + 48 = 1248. The second frame shows that L2 = 0 is
    // a valid length, while the rows of damageIsSkipped show that L1 = 0 is not.
    const int bytes[] = { 1248, 1048, 848 };
    const int l1[] = { 1000, 1000, 500 };
    const int l2[] = { 200, 0, 300 };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(ix[i].index, i);
        QCOMPARE(ix[i].fileOffset, offsets[i]);
        QCOMPARE(ix[i].frameBytes, bytes[i]);
        QCOMPARE(ix[i].beamBytes, l1[i]);
        QCOMPARE(ix[i].sensorBytes, l2[i]);
    }
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.at(0).at(0).toString(), QStringLiteral("数据开始解析..."));
    QCOMPARE(progress.at(0).at(1).toInt(), 40);
}

void TstPlayback::damageIsSkipped_data()
{
    QTest::addColumn<QByteArray>("tail");
    // The rows built this way start from a whole 1000/10 frame and overwrite one length word. The
    // array keeps its size, and that size is the number of skipped bytes the test expects.
    QByteArray zeroL1 = lengthsOnly(1000, 10);
    le::put<qint32>(zeroL1, frame::kSonarLength, 0);
    QTest::newRow("L1 = 0") << zeroL1;
    QByteArray negL1 = lengthsOnly(1000, 10);
    le::put<qint32>(negL1, frame::kSonarLength, -5);
    QTest::newRow("L1 negative") << negL1;
    QTest::newRow("L2 negative") << lengthsOnly(1000, -1).left(1100);
    QByteArray hugeL1 = lengthsOnly(1000, 10);
    le::put<qint32>(hugeL1, frame::kSonarLength, 0x7fffff00);
    QTest::newRow("L1 0x7fffff00") << hugeL1;
    QByteArray hugeL2 = lengthsOnly(1000, 10);
    le::put<qint32>(hugeL2, frame::senorLengthOffset(1000), 0x7fffffff);
    QTest::newRow("L2 0x7fffffff") << hugeL2;
    // The end marker stays where L2 = 10 put it, 7 bytes behind the place where a length of 3
    // makes the indexer look for it.
    QByteArray shortL2 = lengthsOnly(1000, 10);
    le::put<qint32>(shortL2, frame::senorLengthOffset(1000), 3);
    QTest::newRow("no ED>> where L2 says") << shortL2;
    QTest::newRow("L1 word cut") << QByteArray("<<ST", 4) + QByteArray(30, '\0');
    // There is no start marker in these 5000 bytes, so the search has to run through all of them
    // to reach the next frame.
    QTest::newRow("not a recording") << QByteArray(5000, 'x');
}

// Damage between whole frames is passed over up to the next "<<ST" that
// starts a whole frame; every whole frame is indexed, the bytes skipped
// are counted.
void TstPlayback::damageIsSkipped()
{
    QFETCH(QByteArray, tail);
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("t.dat"));
    // The damage lies between whole frames. Two frames follow it, to show that indexing finds a
    // marker again and then carries on from frame to frame.
    QVERIFY(writeFile(name, { lengthsOnly(100, 20), tail, lengthsOnly(100, 20), lengthsOnly(300, 0) }));
    // Both start values are ones the checks below reject, so a buildIndex that left either
    // untouched would fail.
    bool ok = false;
    qint64 skipped = -1;
    const QVector<PingInfo> ix = PlayBackDat::buildIndex(name, &ok, &skipped);
    QVERIFY(ok);
    QCOMPARE(ix.size(), 3);
    QCOMPARE(skipped, qint64(tail.size()));
    // The first frame takes 100 + 20 + 52 = 172 bytes. With the 5000-byte tail the next two frames
    // therefore start at 5172 and 5344.
    QCOMPARE(ix[1].fileOffset, qint64(172 + tail.size()));
    QCOMPARE(ix[2].fileOffset, qint64(172 + tail.size() + 172));
    QCOMPARE(ix[2].frameBytes, 348);
}

void TstPlayback::corruptFrameInsideARecording_data()
{
    QTest::addColumn<int>("l1");
    QTest::addColumn<int>("l2");
    QTest::addColumn<QByteArray>("junkBefore");
    // 67840 is the L1 of the frames from buildFrame. A row holding it leaves L1 alone and damages
    // L2 instead; a row with junk bytes uses neither number.
    QTest::newRow("L2 0x7fffffff") << 67840 << 0x7fffffff << QByteArray();
    QTest::newRow("L1 0x7fffff00") << 0x7fffff00 << 0 << QByteArray();
    QTest::newRow("L2 negative") << 67840 << -7 << QByteArray();
    QTest::newRow("zero-length frame") << 0 << 0 << QByteArray();
    QTest::newRow("junk before the first frame") << 67840 << 0 << QByteArray("\r\n$GPZDA,junk", 14);
}

// One damaged frame (4 of 30) of a real recording hides nothing behind it,
// and the reader says once how much it skipped.
void TstPlayback::corruptFrameInsideARecording()
{
    QFETCH(int, l1);
    QFETCH(int, l2);
    QFETCH(QByteArray, junkBefore);
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("line.dat"));
    QVector<QByteArray> frames;
    for (int i = 1; i <= 30; ++i)
        frames << buildFrame(i);
    const bool damageInside = junkBefore.isEmpty();
    qint64 lost = junkBefore.size();
    if (damageInside) {
        // Changing a length word does not change the frame's size, so the whole frame counts as
        // lost and 29 of 30 remain. Index 3 is frame 4 only as long as nothing has been prepended,
        // so the damage must be done before the prepend below.
        lost = frames[3].size();
        if (l1 != 67840)
            le::put<qint32>(frames[3], frame::kSonarLength, l1);
        else
            le::put<qint32>(frames[3], frame::senorLengthOffset(67840), l2);
    }
    frames.prepend(junkBefore);
    QVERIFY(writeFile(name, frames));
    PlayBackDat player(testsupport::freeUdpPort(), QStringLiteral("ZelphSpy"));
    QSignalSpy msgs(&player, &PlayBackDat::SendTBMessage);
    player.LoadDebugDataIndex(name);
    QVERIFY(player.pingIndex);
    QCOMPARE(player.pingIndex->size(), damageInside ? 29 : 30);
    QCOMPARE(msgs.count(), 1);
    QCOMPARE(opmsg::fromGbk(msgs.at(0).at(0).toByteArray()), QStringLiteral("数据错误... 跳过 %1 字节").arg(lost));
    // An intact file says nothing.
    QVector<QByteArray> intact;
    for (int i = 1; i <= 3; ++i)
        intact << buildFrame(i);
    // The same reader loads the same path again: the new index must replace the old one, and the
    // earlier skip count must not be reported a second time.
    QVERIFY(writeFile(name, intact));
    msgs.clear();
    player.LoadDebugDataIndex(name);
    QCOMPARE(player.pingIndex->size(), 3);
    QCOMPARE(msgs.count(), 0);
}

void TstPlayback::cutLastFrameStillIndexed()
{
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("cut.dat"));
    // Both length words of the second frame lie inside; its data do not.
    QVERIFY(writeFile(name, { lengthsOnly(100, 20), lengthsOnly(1000, 300).left(1050) }));
    const QVector<PingInfo> ix = PlayBackDat::buildIndex(name);
    QCOMPARE(ix.size(), 2);
    QCOMPARE(ix[1].fileOffset, qint64(172));
    // This is the length the frame claims, 1000 + 300 + 48, and not the 1050 bytes present. Code
    // that uses an entry must be ready for a read that comes up short.
    QCOMPARE(ix[1].frameBytes, 1348);
    // Cut before its L2 word: not indexed.
    QVERIFY(writeFile(name, { lengthsOnly(100, 20), lengthsOnly(1000, 300).left(1000) }));
    // The L2 word lies beyond byte 1000 but within the first 1050. Without it the frame's length
    // cannot be worked out, so only the first frame is left.
    QCOMPARE(PlayBackDat::buildIndex(name).size(), 1);
}

void TstPlayback::hugeLengthWordsStayIn64Bits()
{
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("huge.dat"));
    // This is 2147483632. Adding the 48 bytes of overhead gives 2147483680, which is above the
    // 32-bit maximum of 2147483647, so the sum has to be made in 64 bits.
    const qint32 l1 = 0x7ffffff0;
    // The good frame starts at byte 50331651. The odd offset means a search that moved in whole
    // words would step over its marker.
    const qint64 goodAt = 48LL * 1024 * 1024 + 3;
    const QByteArray good = lengthsOnly(100, 20);
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Sparse: a start marker with a huge L1, then a whole frame far on.
        QVERIFY(f.write(frame::kStartMark, 4) == 4);
        // Seeking past the end and writing there leaves a gap that reads back as zeros, so no
        // other marker lies before the good frame.
        QVERIFY(f.seek(frame::kSonarLength));
        QVERIFY(f.write(reinterpret_cast<const char*>(&l1), 4) == 4);
        QVERIFY(f.seek(goodAt));
        QVERIFY(f.write(good) == good.size());
    }
    qint64 skipped = 0;
    const QVector<PingInfo> ix = PlayBackDat::buildIndex(name, nullptr, &skipped);
    // The file is removed before the checks because a failing QCOMPARE returns from the test at
    // once.
    QFile::remove(name);
    QCOMPARE(ix.size(), 1);
    QCOMPARE(ix[0].fileOffset, goodAt);
    // The false marker at offset 0 counts as skipped too, so the total is exactly the offset of
    // the good frame.
    QCOMPARE(skipped, goodAt);
}

void TstPlayback::missingFileKeepsPreviousIndex()
{
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("one.dat"));
    QVERIFY(writeFile(name, { lengthsOnly(100, 20) }));
    PlayBackDat player(testsupport::freeUdpPort(), QStringLiteral("ZelphSpy"));
    player.LoadDebugDataIndex(name);
    QVERIFY(player.pingIndex);
    // The pointer is kept, not a copy of the entries: a failed load must leave the very same
    // vector in place.
    QVector<PingInfo>* before = player.pingIndex;
    player.LoadDebugDataIndex(dir.file(QStringLiteral("absent.dat")));
    QCOMPARE(player.pingIndex, before);
    // Unlike absent.dat this file exists and can be opened, but it has no frame to index. Both
    // cases must leave the earlier index alone.
    QFile empty(dir.file(QStringLiteral("empty.dat")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    player.LoadDebugDataIndex(empty.fileName());
    QCOMPARE(player.pingIndex, before);
    QCOMPARE(player.pingIndex->size(), 1);
}

void TstPlayback::playsThroughOwnHubThread()
{
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("play.dat"));
    QVector<QByteArray> frames;
    for (int i = 1; i <= 6; ++i)
        frames << buildFrame(i);
    QVERIFY(writeFile(name, frames));
    PlayBackDat player(testsupport::freeUdpPort(), QStringLiteral("ZelphSpy"));
    // These lists are declared after player and before receiver. Locals are destroyed in reverse
    // order, so receiver goes while the lists still exist, and the hub inside player can outlive
    // them without reaching them.
    QStringList messages;
    QVector<int> slider;
    QVector<qint32> pings;
    // Goes first, with its connections and any notice still queued for it:
    // no later event loop runs these lambdas on the locals of this test.
    QObject receiver;
    // The hub emits from its own thread and receiver lives in this one, so the lambdas are queued
    // and run here while the test waits. The lists therefore need no lock, and they stay empty
    // until an event loop runs.
    connect(player.hub, &ProcessData::SendTBMessage, &receiver,
        [&messages](const QByteArray& b) { messages << opmsg::fromGbk(b); });
    connect(player.hub, &ProcessData::SendPlaybackSliderValue, &receiver, [&slider](int v) { slider << v; });
    connect(player.hub, &ProcessData::SendImageData, &receiver, [&](BottomCalculationResult*, PingData* p, float) {
        player.hub->acquireImage(false);
        pings << p->pingNumber;
    });
    player.LoadDebugDataIndex(name);
    QCOMPARE(player.pingIndex->size(), 6);
    // The connections must be in place by now, since a signal sent before its connection is made
    // is not delivered later.
    player.SendDatData();
    QVERIFY(player.playbackStarted());
    QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QStringLiteral("数据读取完成;")), 10000);
    // Slider values are positions in the index and count from 0, whereas the ping numbers checked
    // below count from 1.
    QCOMPARE(slider, (QVector<int> { 0, 1, 2, 3, 4, 5 }));
    // Images are not counted: the test asks for at least one, and for the last to be ping 6.
    QVERIFY(!pings.isEmpty());
    QVERIFY(pings.last() == 6); // the last frame's ping too
    // stopPlayback returns only when the hub thread has ended, so the next check needs no wait.
    player.stopPlayback();
    QVERIFY(!player.hubThread->isRunning());

    // The same reader plays a second file after a stop.
    messages.clear();
    // Without the clearing, the first run's completion text would end the wait below at once, and
    // the slider list would grow to 12 values.
    slider.clear();
    player.LoadDebugDataIndex(name);
    player.SendDatData();
    QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QStringLiteral("数据读取完成;")), 10000);
    QCOMPARE(slider.size(), 6);
}

void TstPlayback::corruptLengthIsABadFrame()
{
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("corrupt.dat"));
    QVERIFY(writeFile(name, { buildFrame(0), buildFrame(1) }));
    // The file itself is whole. Only the index entry is falsified below, so the refusal has to
    // come from the playback and not from the indexer.
    QVector<PingInfo> entries = PlayBackDat::buildIndex(name);
    QCOMPARE(entries.size(), 2);
    // An index entry claiming 2 GB (more than any frame can be) is neither
    // read nor allocated: a bad frame.
    entries[1].frameBytes = 0x7fff0000;
    ProcessData hub(testsupport::freeUdpPort(), nullptr, QStringLiteral("ZelphSpy"));
    // The playback call blocks until it is done, so both spies are already filled when it returns.
    QSignalSpy finished(&hub, &ProcessData::PlaybackFinished);
    QSignalSpy msgs(&hub, &ProcessData::SendTBMessage);
    hub.PlayDebugData(&entries, name); // direct: runs here
    QCOMPARE(finished.size(), 1);
    // The signal carries the number of frames played: the first went through, the second was
    // refused.
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(opmsg::fromGbk(msgs.at(0).at(0).toByteArray()), QStringLiteral("数据错误..."));
}

// Start, stop at once, index another file twice, start: the playback
// queued before the stop never runs, so exactly one playback, of the new
// file, reads only its own index.
void TstPlayback::restartPlaysOnlyTheNewFile()
{
    testsupport::IsolatedWorkDir dir;
    const QString a = dir.file(QStringLiteral("a.dat"));
    const QString b = dir.file(QStringLiteral("b.dat"));
    QVector<QByteArray> framesA, framesB;
    // Pings of A run from 1001 to 1040 and those of B from 1 to 3, so the ping number alone tells
    // which file an image came from.
    for (int i = 1; i <= 40; ++i)
        framesA << buildFrame(1000 + i);
    for (int i = 1; i <= 3; ++i)
        framesB << buildFrame(i);
    QVERIFY(writeFile(a, framesA));
    QVERIFY(writeFile(b, framesB));
    PlayBackDat player(testsupport::freeUdpPort(), QStringLiteral("ZelphSpy"));
    QVector<int> finished;
    int completed = 0;
    QVector<qint32> pings;
    QObject receiver; // goes first, see playsThroughOwnHubThread
    connect(player.hub, &ProcessData::PlaybackFinished, &receiver, [&finished](int n) { finished << n; });
    connect(player.hub, &ProcessData::SendTBMessage, &receiver, [&completed](const QByteArray& m) {
        completed += opmsg::fromGbk(m) == QStringLiteral("数据读取完成;") ? 1 : 0;
    });
    connect(player.hub, &ProcessData::SendImageData, &receiver, [&](BottomCalculationResult*, PingData* p, float) {
        player.hub->acquireImage(false);
        pings << p->pingNumber;
    });
    // Whether A's playback starts before the stop depends on thread timing, so the sequence is
    // repeated to give both outcomes a chance.
    for (int round = 0; round < 5; ++round) {
        finished.clear();
        completed = 0;
        pings.clear();
        // Paused, so a playback of A that did start reads nothing.
        player.hub->paused.store(true);
        player.LoadDebugDataIndex(a);
        player.SendDatData();
        player.stopPlayback();
        // Both loads come after stopPlayback, when no hub thread is running that could still read
        // the index being replaced.
        player.LoadDebugDataIndex(b);
        player.LoadDebugDataIndex(b);
        // Cleared only after the stop, or A could read frames; it must be cleared before the wait,
        // or B would never finish.
        player.hub->paused.store(false);
        player.SendDatData();
        QTRY_COMPARE_WITH_TIMEOUT(completed, 1, 30000);
        // The wait above ends as soon as completed reaches 1. These 50 ms let a second, unwanted
        // playback show itself before the count is checked again.
        QTest::qWait(50);
        QCoreApplication::processEvents();
        QCOMPARE(completed, 1);
        // A, if it started at all, stopped before its first frame.
        QVERIFY2(finished.size() <= 2 && finished.last() == 3, qPrintable(QString::number(finished.size())));
        if (finished.size() == 2)
            QCOMPARE(finished.first(), 0);
        for (qint32 p : pings)
            QVERIFY2(p < 1000, qPrintable(QString::number(p)));
        // Ends the hub thread, so that the next round begins without one, like the first.
        player.stopPlayback();
    }
}

// No display is needed, but the QCoreApplication this creates is: queued signals and the timed
// waits depend on its event loop.
QTEST_GUILESS_MAIN(TstPlayback)
#include "tst_playback.moc"
