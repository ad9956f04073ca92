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
    QByteArray f(int(frame::length(l1, l2)), '\0');
    f.replace(0, 4, frame::kStartMark);
    le::put<qint32>(f, frame::kSonarLength, l1);
    le::put<qint32>(f, frame::senorLengthOffset(l1), l2);
    f.replace(f.size() - 4, 4, frame::kEndMark);
    return f;
}

} // namespace

class TstPlayback : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void indexesThreeFrames();
    void indexEnds_data();
    void indexEnds();
    void cutLastFrameStillIndexed();
    void hugeLengthWordsStayIn64Bits();
    void missingFileKeepsPreviousIndex();
    void playsThroughOwnHubThread();
    void hugeFrameReadsOnlyWhatExists();
};

void TstPlayback::indexesThreeFrames()
{
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("three.dat"));
    QVERIFY(writeFile(name, {lengthsOnly(1000, 200), lengthsOnly(1000, 0), lengthsOnly(500, 300)}));
    PlayBackDat player(testsupport::freeUdpPort(), QStringLiteral("ZelphSpy"));
    QSignalSpy progress(&player, &PlayBackDat::SendConnectProcessBarMessage);
    player.LoadDebugDataIndex(name);
    QVERIFY(player.pingIndex);
    const QVector<PingInfo>& ix = *player.pingIndex;
    QCOMPARE(ix.size(), 3);
    const qint64 offsets[] = {0, 1252, 2304};
    const int bytes[] = {1248, 1048, 848};
    const int l1[] = {1000, 1000, 500};
    const int l2[] = {200, 0, 300};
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

void TstPlayback::indexEnds_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<int>("entries");
    QByteArray zeroL1 = lengthsOnly(1000, 10);
    le::put<qint32>(zeroL1, frame::kSonarLength, 0);
    QTest::newRow("L1 = 0") << zeroL1 << 1;
    QByteArray negL1 = lengthsOnly(1000, 10);
    le::put<qint32>(negL1, frame::kSonarLength, -5);
    QTest::newRow("L1 negative") << negL1 << 1;
    QTest::newRow("L2 negative") << lengthsOnly(1000, -1).left(1100) << 1;
    QTest::newRow("L1 word cut") << QByteArray("<<ST", 4) + QByteArray(30, '\0') << 1;
    QTest::newRow("not a recording") << QByteArray(5000, 'x') << 1;
}

void TstPlayback::indexEnds()
{
    QFETCH(QByteArray, tail);
    QFETCH(int, entries);
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("t.dat"));
    QVERIFY(writeFile(name, {lengthsOnly(100, 20), tail, lengthsOnly(100, 20)}));
    bool ok = false;
    const QVector<PingInfo> ix = PlayBackDat::buildIndex(name, &ok);
    QVERIFY(ok);
    QCOMPARE(ix.size(), entries);
}

void TstPlayback::cutLastFrameStillIndexed()
{
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("cut.dat"));
    // Both length words of the second frame lie inside; its data do not.
    QVERIFY(writeFile(name, {lengthsOnly(100, 20), lengthsOnly(1000, 300).left(1050)}));
    const QVector<PingInfo> ix = PlayBackDat::buildIndex(name);
    QCOMPARE(ix.size(), 2);
    QCOMPARE(ix[1].fileOffset, qint64(172));
    QCOMPARE(ix[1].frameBytes, 1348);
    // Cut before its L2 word: not indexed.
    QVERIFY(writeFile(name, {lengthsOnly(100, 20), lengthsOnly(1000, 300).left(1000)}));
    QCOMPARE(PlayBackDat::buildIndex(name).size(), 1);
}

void TstPlayback::hugeLengthWordsStayIn64Bits()
{
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("huge.dat"));
    const qint32 l1 = 0x7ffffff0;
    const qint32 l2 = 0x7ffffff0;
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Sparse: only the two words are written.
        QVERIFY(f.resize(qint64(l1) + 100));
        QVERIFY(f.seek(frame::kSonarLength));
        QVERIFY(f.write(reinterpret_cast<const char*>(&l1), 4) == 4);
        QVERIFY(f.seek(frame::senorLengthOffset(l1)));
        QVERIFY(f.write(reinterpret_cast<const char*>(&l2), 4) == 4);
    }
    const QVector<PingInfo> ix = PlayBackDat::buildIndex(name);
    QFile::remove(name);
    // L1 + L2 + 52 wraps in 32 bits; in 64 the next frame lies past the end.
    QCOMPARE(ix.size(), 1);
    QCOMPARE(ix[0].fileOffset, qint64(0));
    QCOMPARE(ix[0].frameBytes, std::numeric_limits<qint32>::max());
}

void TstPlayback::missingFileKeepsPreviousIndex()
{
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("one.dat"));
    QVERIFY(writeFile(name, {lengthsOnly(100, 20)}));
    PlayBackDat player(testsupport::freeUdpPort(), QStringLiteral("ZelphSpy"));
    player.LoadDebugDataIndex(name);
    QVERIFY(player.pingIndex);
    QVector<PingInfo>* before = player.pingIndex;
    player.LoadDebugDataIndex(dir.file(QStringLiteral("absent.dat")));
    QCOMPARE(player.pingIndex, before);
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
    QStringList messages;
    connect(player.hub, &ProcessData::SendTBMessage, this,
            [&messages](const QByteArray& b) { messages << opmsg::fromGbk(b); });
    QVector<int> slider;
    connect(player.hub, &ProcessData::SendPlaybackSliderValue, this, [&slider](int v) { slider << v; });
    QVector<qint32> pings;
    connect(player.hub, &ProcessData::SendImageData, this, [&](BottomCalculationResult*, PingData* p, float) {
        player.hub->acquireImage(false);
        pings << p->pingNumber;
    });
    player.LoadDebugDataIndex(name);
    QCOMPARE(player.pingIndex->size(), 6);
    player.SendDatData();
    QVERIFY(player.playbackStarted());
    QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QStringLiteral("数据读取完成;")), 10000);
    QCOMPARE(slider, (QVector<int>{0, 1, 2, 3, 4, 5}));
    QVERIFY(!pings.isEmpty());
    QVERIFY(pings.last() == 5);
    player.stopPlayback();
    QVERIFY(!player.hubThread->isRunning());

    // The same reader plays a second file after a stop.
    messages.clear();
    slider.clear();
    player.LoadDebugDataIndex(name);
    player.SendDatData();
    QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QStringLiteral("数据读取完成;")), 10000);
    QCOMPARE(slider.size(), 6);
}

void TstPlayback::hugeFrameReadsOnlyWhatExists()
{
    testsupport::IsolatedWorkDir dir;
    const QString name = dir.file(QStringLiteral("corrupt.dat"));
    // A real frame whose L2 word claims 2 GB.
    QByteArray f = buildFrame(1);
    le::put<qint32>(f, frame::senorLengthOffset(67840), 0x7fff0000);
    QVERIFY(writeFile(name, {buildFrame(0), f}));
    const QVector<PingInfo> ix = PlayBackDat::buildIndex(name);
    QCOMPARE(ix.size(), 2);
    QVERIFY(ix[1].frameBytes > 0x7fff0000);
    ProcessData hub(testsupport::freeUdpPort(), nullptr, QStringLiteral("ZelphSpy"));
    QSignalSpy finished(&hub, &ProcessData::PlaybackFinished);
    QVector<PingInfo> entries = ix;
    hub.PlayDebugData(&entries, name); // direct: runs here
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 2);
}

QTEST_GUILESS_MAIN(TstPlayback)
#include "tst_playback.moc"
