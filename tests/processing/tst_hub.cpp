// Processing hub: trimming, the one-ping delay, loss counting, status
// reports, playback pausing, and the hand-over of pings to a receiver on
// another thread.
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include "ExportData.h"
#include "HubTestFrames.h"
#include "OperatorMessage.h"
#include "PanelApply.h"
#include "ProcessData.h"
#include "ProcessSenorData.h"
#include "ProcessSonarData.h"
#include "SenorData.h"
#include "SensorBlockWriter.h"
#include "SpyAccess.h"
#include "TestSupport.h"

#include <algorithm>

using namespace hubtest;

namespace {

using testsupport::operatorTexts;

_DataVector queueOf(const QVector<qint32>& numbers)
{
    _DataVector q = makeDataVector();
    for (qint32 n : numbers)
        q->append(buildFrame(n));
    return q;
}

// Records the ping of every image, acquiring it as a window does.
struct ImageLog
{
    QVector<qint32> pings;
    QVector<int> queueSizes;
};

void logImages(ProcessData* hub, ImageLog* log, _DataVector q = _DataVector())
{
    QObject::connect(
        hub, &ProcessData::SendImageData, hub, [hub, log, q](BottomCalculationResult*, PingData* ping, float) {
            hub->acquireImage();
            log->pings << ping->pingNumber;
            if (q)
                log->queueSizes << q->size();
        });
}

} // namespace

class TstHub : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void trimsThirtyFramesWithoutSkipping();
    void framesAppendedDuringPassAreTaken();
    void oneTwoThree();
    void withoutImagesEveryPingIsDetected();
    void lossMessages();
    void overloadSkipsOldestUndecoded_data();
    void overloadSkipsOldestUndecoded();
    void panelValuesReachTheLibrary_data();
    void panelValuesReachTheLibrary();
    void badFrameIsSkipped();
    void truncatedFrameYieldsWhatExists();
    void statusEveryTwentyFirstFrame();
    void nadirInputsFollowTheLatestPing();
    void exportsAndSensorImageAfterZda();
    void pausedPlaybackReadsNothing();
    void playbackDetectsEveryFramesOwnBeamData();
    void slowReceiverGetsLatestPing();
    void receiverSeesOnePingsValues();
    void sideScanFollowsTheLibrarysBlock();
    void attitudeSampleForEveryPing();

Q_SIGNALS:
    // The reader's path: a queued signal, arguments copied by the toolkit.
    void startPlayback(QVector<PingInfo>* index, QString file);

private:
    quint16 port_ = 0;
};

void TstHub::initTestCase()
{
    QVERIFY2(spy(), "libZelphSpy.so must lie next to the test");
    port_ = testsupport::freeUdpPort();
    QVERIFY(port_ != 0);
}

void TstHub::trimsThirtyFramesWithoutSkipping()
{
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    QVector<qint32> numbers;
    for (int i = 1; i <= 30; ++i)
        numbers << i;
    _DataVector q = queueOf(numbers);
    ImageLog log;
    logImages(&hub, &log, q);
    QSignalSpy messages(&hub, &ProcessData::SendTBMessage);
    const int calls = spy()->processCalls;
    hub.AnalyzeZelphData(q);

    QVector<qint32> expected;
    for (int i = 1; i <= 29; ++i)
        expected << i;
    QCOMPARE(log.pings, expected);
    // Images for pings 1..10 come while frames 2..11 are processed; frame
    // 12 (index 11) is reached after frames 0..10 were removed.
    QCOMPARE(log.queueSizes.mid(0, 10), QVector<int>(10, 30));
    QCOMPARE(log.queueSizes.mid(10), QVector<int>(19, 19));
    QCOMPARE(q->size(), 0);
    // The first frame's empty predecessor is skipped, not handed over.
    QCOMPARE(spy()->processCalls - calls, 29);
    QVERIFY(messages.isEmpty());
    QVERIFY(!hub.isBusy());
}

void TstHub::framesAppendedDuringPassAreTaken()
{
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    _DataVector q = queueOf({ 1, 2, 3 });
    ImageLog log;
    bool appended = false;
    connect(&hub, &ProcessData::SendImageData, &hub, [&](BottomCalculationResult*, PingData* ping, float) {
        hub.acquireImage();
        log.pings << ping->pingNumber;
        QVERIFY(hub.isBusy());
        if (!appended) {
            appended = true;
            q->append(buildFrame(4));
            q->append(buildFrame(5));
        }
    });
    hub.AnalyzeZelphData(q);
    QCOMPARE(log.pings, (QVector<qint32> { 1, 2, 3, 4 }));
    QCOMPARE(q->size(), 0);
}

void TstHub::oneTwoThree()
{
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    ImageLog log;
    logImages(&hub, &log);
    QSignalSpy messages(&hub, &ProcessData::SendTBMessage);
    hub.AnalyzeZelphData(queueOf({ 1 }));
    QVERIFY(log.pings.isEmpty());
    hub.AnalyzeZelphData(queueOf({ 2, 3 }));
    QCOMPARE(log.pings, (QVector<qint32> { 1, 2 }));
    QVERIFY(messages.isEmpty());
    QCOMPARE(hub.lostPings(), 0);
    // The library saw frame 1's beam data with frame 1's header.
    QCOMPARE(spy()->headerWords[spy()->processCalls - 2], 1.0f);
    QCOMPARE(spy()->headerWords[spy()->processCalls - 1], 2.0f);
}

void TstHub::withoutImagesEveryPingIsDetected()
{
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    hub.setImagesShown(false);
    ImageLog log;
    logImages(&hub, &log);
    const int calls = spy()->processCalls;
    hub.AnalyzeZelphData(queueOf({ 1, 2, 3 }));
    QCOMPARE(spy()->processCalls - calls, 2);
    QCOMPARE(hub.imagesProduced(), quint64(2));
    QVERIFY(log.pings.isEmpty());
    // Shown again: the next ping reaches the receiver.
    hub.setImagesShown(true);
    hub.AnalyzeZelphData(queueOf({ 4 }));
    QCOMPARE(log.pings, (QVector<qint32> { 3 }));
}

void TstHub::lossMessages()
{
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    QSignalSpy messages(&hub, &ProcessData::SendTBMessage);
    // The first frame of a hub continues nothing: no gap.
    hub.AnalyzeZelphData(queueOf({ 5, 6 }));
    QVERIFY(messages.isEmpty());
    hub.AnalyzeZelphData(queueOf({ 7, 9 }));
    QCOMPARE(operatorTexts(messages), QStringList { QStringLiteral("数据丢包 ：9   7共丢失:  1") });
    QCOMPARE(hub.lostPings(), 1);
    // A new connection or file (a rollover file starts mid-survey) starts
    // a new numbering and a new count.
    messages.clear();
    hub.startPingSequence();
    hub.AnalyzeZelphData(queueOf({ 47351, 47352, 47354 }));
    QCOMPARE(operatorTexts(messages), QStringList { QStringLiteral("数据丢包 ：47354   47352共丢失:  1") });
}

void TstHub::overloadSkipsOldestUndecoded_data()
{
    QTest::addColumn<int>("maxFrames");
    QTest::addColumn<qint64>("maxBytes");
    const qint64 frameBytes = buildFrame(1).size();
    QTest::newRow("frame bound") << 10 << (qint64(1) << 40);
    QTest::newRow("byte bound") << 100000 << 12 * frameBytes;
}

void TstHub::overloadSkipsOldestUndecoded()
{
    QFETCH(int, maxFrames);
    QFETCH(qint64, maxBytes);
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    hub.setUndecodedBounds(maxFrames, maxBytes);
    QSignalSpy messages(&hub, &ProcessData::SendTBMessage);
    _DataVector q = makeDataVector();
    const int total = 300;
    int next = 1;
    for (; next <= 40; ++next)
        q->append(buildFrame(next));
    // The link keeps delivering faster than the hub decodes.
    int longest = 0;
    QVector<qint32> decoded;
    connect(&hub, &ProcessData::SendImageData, &hub, [&](BottomCalculationResult*, PingData* p, float) {
        hub.acquireImage(false);
        decoded << p->pingNumber;
        for (int k = 0; k < 3 && next <= total; ++k, ++next)
            q->append(buildFrame(next));
        longest = std::max(longest, q->size());
    });
    hub.AnalyzeZelphData(q);
    QVERIFY(q->isEmpty());
    const qint64 skipped = hub.pingsNotProcessed();
    QVERIFY(skipped > 0);
    // Every frame was either decoded or counted; none twice.
    QCOMPARE(qint64(hub.framesSinceRangeChange.load()) + skipped, qint64(total));
    QVERIFY(std::is_sorted(decoded.begin(), decoded.end()));
    QVERIFY(std::adjacent_find(decoded.begin(), decoded.end()) == decoded.end());
    QVERIFY2(longest <= 30, qPrintable(QString::number(longest)));
    // One report for the run, and the skip is no gap in the numbering.
    QCOMPARE(
        operatorTexts(messages), QStringList { QStringLiteral("数据未处理 ：%1Ping   共未处理:  %1").arg(skipped) });
    QCOMPARE(hub.lostPings(), 0);
}

void TstHub::panelValuesReachTheLibrary_data()
{
    QTest::addColumn<bool>("playback");
    QTest::newRow("survey") << false;
    QTest::newRow("playback") << true;
}

void TstHub::panelValuesReachTheLibrary()
{
    namespace p = zelph::param;
    QFETCH(bool, playback);
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    appsettings::PanelValues v;
    v.surveyMode = 2;
    v.contrast = 3;
    v.filterStrengthIndex = 1;
    v.qualityThreshold = 33.0f;
    v.qualityFilter = false;
    v.rollStabilisation = false;
    v.swathAngle = 120.0f;
    v.soundVelocity = 1480.0f;
    v.autoVelocity = false;
    applyPanelValues(&hub, v, playback ? PanelUse::Playback : PanelUse::Survey);
    hub.AnalyzeZelphData(queueOf({ 1, 2 }));
    QCOMPARE(spyParam<quint8>(p::kSurveyMode), quint8(playback ? 1 : 2));
    QCOMPARE(spyParam<float>(p::kContrast), 3 * 0.2f);
    QCOMPARE(spyParam<float>(p::kFilterStrength), 0.18f);
    QCOMPARE(spyParam<float>(p::kQualityThreshold), 33.0f);
    QCOMPARE(spyParam<float>(p::kQualityThreshold2), 33.0f);
    QCOMPARE(spyParam<float>(p::kQualityFilterSwitch), 0.0f);
    QCOMPARE(spyParam<float>(p::kSwathAngle), 120.0f);
    QCOMPARE(spyParam<float>(p::kLeftHalfAngle), 60.0f);
    QCOMPARE(spyParam<float>(p::kRightHalfAngle), 60.0f);
    QCOMPARE(spyParam<float>(p::kDepthGateMax), 300.0f);
    QCOMPARE(spyParam<qint32>(p::kBeamCount), 256);
    QCOMPARE(hub.sonarDecoder->rollStabilisation.load(), 0);
    QCOMPARE(int(hub.exporter->rollFlag.load()), 1);
    QCOMPARE(hub.sonarDecoder->manualSoundVelocity.load(), 1480.0f);
    QVERIFY(!hub.autoVelocity.load());
}

void TstHub::badFrameIsSkipped()
{
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    ImageLog log;
    logImages(&hub, &log);
    QSignalSpy messages(&hub, &ProcessData::SendTBMessage);
    _DataVector q = makeDataVector();
    q->append(buildFrame(1));
    QByteArray bad = buildFrame(2);
    bad[2] = 'X';
    q->append(bad);
    q->append(QByteArray());
    q->append(buildFrame(2));
    q->append(buildFrame(3));
    hub.AnalyzeZelphData(q);
    QCOMPARE(operatorTexts(messages).count(QStringLiteral("数据错误...")), 2);
    QCOMPARE(log.pings, (QVector<qint32> { 1, 2 }));
    QCOMPARE(q->size(), 0);
}

void TstHub::truncatedFrameYieldsWhatExists()
{
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    ImageLog log;
    logImages(&hub, &log);
    _DataVector q = makeDataVector();
    QByteArray cut = buildFrame(1, 20);
    cut.truncate(1000); // claims 271360 bytes of beam data
    q->append(cut);
    QByteArray huge = buildFrame(2);
    le::put<qint32>(huge, frame::kSonarLength, 0x7fffffff);
    q->append(huge);
    q->append(buildFrame(3));
    hub.AnalyzeZelphData(q);
    QCOMPARE(log.pings, (QVector<qint32> { 1, 2 }));
    // Frame 1's beam data: what the frame held after the header.
    QCOMPARE(spy()->lastLength, int(buildFrame(2).size()) - frame::kSonarPart);
}

void TstHub::statusEveryTwentyFirstFrame()
{
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    int status = 0;
    connect(&hub, &ProcessData::SendSenorStatus, &hub, [&](SenorData* s) {
        QVERIFY(s == hub.senorDecoder->senorData());
        ++status;
        hub.releaseSenorStatus();
    });
    QVector<qint32> n;
    for (int i = 1; i <= 20; ++i)
        n << i;
    hub.AnalyzeZelphData(queueOf(n));
    QCOMPARE(status, 0);
    hub.AnalyzeZelphData(queueOf({ 21 }));
    QCOMPARE(status, 1);
    n.clear();
    for (int i = 22; i <= 63; ++i)
        n << i;
    hub.AnalyzeZelphData(queueOf(n));
    QCOMPARE(status, 3);
}

void TstHub::nadirInputsFollowTheLatestPing()
{
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    hub.AnalyzeZelphData(queueOf({ 1, 2, 3 }));
    const NadirInputs n = hub.latestNadirInputs();
    const float call = float(spy()->processCalls.load());
    QCOMPARE(n.nadirTravelTime, call);
    QCOMPARE(n.travelTimes[0], call);
    QCOMPARE(n.travelTimes[255], call);
    QCOMPARE(int(n.qualityFlags[128]), 1);
    QCOMPARE(n.range, 5);
}

void TstHub::exportsAndSensorImageAfterZda()
{
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    QUdpSocket rx;
    QVERIFY(rx.bind(QHostAddress(QHostAddress::LocalHost), 0));
    hub.setUdpPort(rx.localPort());

    const QDateTime utc(QDate(2026, 12, 20), QTime(10, 0, 0), Qt::UTC);
    auto sensorPart = [&](int i) {
        SensorBlockWriter w;
        SensorTimeTag tag;
        tag.ppsCount = i;
        w.addRecord(SensorBlockWriter::DateTime, tag, SensorBlockWriter::zda(utc.addSecs(i)));
        w.addRecord(SensorBlockWriter::PositionPort1, tag,
            SensorBlockWriter::gga(TimeOfDay::fromQTime(utc.addSecs(i).time()), 30.5, 120.25, 4, 12, 0.8, 10.0, 5.0));
        return w.block();
    };
    _DataVector q = makeDataVector();
    for (int i = 1; i <= 4; ++i) {
        FrameFields s;
        s.pingNumber = i;
        s.ppsCount = i;
        s.senorPart = sensorPart(i);
        q->append(buildFrame(s));
    }
    int senorImages = 0;
    connect(&hub, &ProcessData::SendSenorImage, &hub, [&](SenorData*) {
        ++senorImages;
        hub.releaseSenorImage();
    });
    hub.AnalyzeZelphData(q);
    QVERIFY2(hub.senorDecoder->zdaSeen(), "the sensor decoder decoded none of the ZDA sentences");
    QVERIFY(senorImages >= 1);
    int types[6] = {};
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2000 && (types[1] < 3 || types[5] < 3)) {
        if (!rx.hasPendingDatagrams() && !rx.waitForReadyRead(200))
            continue;
        while (rx.hasPendingDatagrams()) {
            const QByteArray d = rx.receiveDatagram().data();
            QVERIFY(d.startsWith("ZL"));
            const int type = quint8(d.at(6));
            QVERIFY(type >= 1 && type <= 5);
            ++types[type];
        }
    }
    // One synthesis and one side-scan datagram per ping after the first.
    QCOMPARE(types[1], 3);
    QCOMPARE(types[5], 3);
    QVERIFY(types[4] >= 1);
}

void TstHub::playbackDetectsEveryFramesOwnBeamData()
{
    // The beam data wait for the next frame while it is read: frames of
    // unlike sizes and contents show any buffer written while still held.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("b.dat"));
    QVector<QByteArray> frames;
    QVector<std::uint32_t> hashes;
    for (int i = 1; i <= 9; ++i) {
        FrameFields s;
        s.pingNumber = i;
        s.sonarBytes = 13568 * (1 + i % 4);
        s.fill = char('a' + i);
        frames << buildFrame(s);
        hashes << spyHash(frames.last().constData() + frame::kSonarPart, s.sonarBytes);
    }
    QVector<PingInfo> index = indexFor(frames);
    QVERIFY(writeFile(file, frames));
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    hub.setImagesShown(false);
    const int calls = spy()->processCalls;
    hub.PlayDebugData(&index, file);
    QCOMPARE(spy()->processCalls - calls, frames.size());
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(spy()->dataHashes[calls + i], hashes.at(i));
}

void TstHub::pausedPlaybackReadsNothing()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.dat"));
    QVector<QByteArray> frames;
    for (int i = 1; i <= 5; ++i)
        frames << buildFrame(i);
    QVector<PingInfo> index = indexFor(frames);
    QVERIFY(writeFile(file, frames));

    auto* hub = new ProcessData(port_, nullptr, QStringLiteral("ZelphSpy"));
    QThread thread;
    hub->moveToThread(&thread);
    connect(this, &TstHub::startPlayback, hub, &ProcessData::PlayDebugData, Qt::QueuedConnection);
    thread.start();
    // Queued to this thread: the hub emits from its own.
    QVector<int> slider;
    QVector<int> finished;
    QObject receiver; // goes first: no queued notice outlives the locals
    connect(hub, &ProcessData::SendPlaybackSliderValue, &receiver, [&slider](int v) { slider << v; });
    connect(hub, &ProcessData::PlaybackFinished, &receiver, [&finished](int n) { finished << n; });
    hub->paused = true;
    const int calls = spy()->processCalls;
    Q_EMIT startPlayback(&index, file);
    QTest::qWait(300);
    QCOMPARE(slider.size(), 0);
    QCOMPARE(spy()->processCalls.load(), calls);
    hub->paused = false;
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(slider, (QVector<int> { 0, 1, 2, 3, 4 }));
    QCOMPARE(finished.at(0), 5);

    // A stop request ends a paused playback without reading.
    finished.clear();
    slider.clear();
    hub->paused = true;
    Q_EMIT startPlayback(&index, file);
    QTest::qWait(100);
    hub->stopPlayback();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(finished.at(0), 0);
    QCOMPARE(slider.size(), 0);
    thread.quit();
    QVERIFY(thread.wait(5000));
    delete hub;
}

void TstHub::slowReceiverGetsLatestPing()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s.dat"));
    QVector<QByteArray> frames;
    const int n = 120;
    for (int i = 1; i <= n; ++i)
        frames << buildFrame(i);
    QVector<PingInfo> index = indexFor(frames);
    QVERIFY(writeFile(file, frames));

    auto* hub = new ProcessData(port_, nullptr, QStringLiteral("ZelphSpy"));
    QThread thread;
    hub->moveToThread(&thread);
    connect(this, &TstHub::startPlayback, hub, &ProcessData::PlayDebugData, Qt::QueuedConnection);
    int delivered = 0;
    QVector<qint32> seen;
    QObject receiver; // goes first: no queued notice outlives the locals
    connect(hub, &ProcessData::SendImageData, &receiver, [&](BottomCalculationResult*, PingData* p, float) {
        ++delivered;
        hub->acquireImage(false);
        seen << p->pingNumber;
    });
    thread.start();
    Q_EMIT startPlayback(&index, file);
    // The receiver is busy (no event processing) during the whole replay.
    QElapsedTimer t;
    t.start();
    // Every frame is a ping: the end of the file decodes the last one.
    while (hub->imagesProduced() < quint64(n) && t.elapsed() < 20000)
        QThread::msleep(5);
    const qint64 busyFor = t.elapsed();
    const bool allProduced = hub->imagesProduced() == quint64(n);
    // Once free, the receiver first takes the ping it was told about, then
    // hears of the newest one, which stays on screen after the replay.
    QTest::qWait(50);
    QTRY_COMPARE_WITH_TIMEOUT(seen.isEmpty() ? -1 : seen.last(), qint32(n), 30000);
    thread.quit();
    QVERIFY(thread.wait(5000));
    delete hub;
    QVERIFY(allProduced);
    QCOMPARE(seen.first(), 1);
    // One notification in flight, at most one more a second while it was
    // held, and the one for the newest ping.
    QVERIFY2(delivered >= 2 && delivered <= 3 + busyFor / 1000, qPrintable(QString::number(delivered)));
}

namespace {
// Frames whose sensor part carries a ZDA and a sound velocity that differs
// from ping to ping (1400 + ping number / 10 m/s).
QVector<QByteArray> framesWithVelocity(int count, quint16 range)
{
    QVector<QByteArray> frames;
    const QDateTime utc(QDate(2026, 12, 20), QTime(10, 0, 0), Qt::UTC);
    for (int i = 1; i <= count; ++i) {
        SensorBlockWriter w;
        const SensorTimeTag tag { i, 0, 30 };
        w.addRecord(SensorBlockWriter::DateTime, tag, SensorBlockWriter::zda(utc.addSecs(i)));
        w.addRecord(SensorBlockWriter::SoundVelocity, tag, SensorBlockWriter::soundVelocity(1400.0 + i / 10.0));
        FrameFields s;
        s.pingNumber = i;
        s.range = range;
        s.headerWord22 = qint16(i);
        s.ppsCount = i;
        s.ppsMillisecond = 500;
        s.senorPart = w.block();
        frames << buildFrame(s);
    }
    return frames;
}
} // namespace

void TstHub::receiverSeesOnePingsValues()
{
    // Everything a receiver reads for a ping - result, fan image, side-scan
    // rows, header, the signal's sound velocity, the parameter block - is
    // that ping's, while the hub races ahead on its own thread.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("c.dat"));
    const QVector<QByteArray> frames = framesWithVelocity(300, 10);
    QVector<PingInfo> index = indexFor(frames);
    QVERIFY(writeFile(file, frames));

    auto* hub = new ProcessData(port_, nullptr, QStringLiteral("ZelphSpy"));
    hub->sonarDecoder->setParameterInt(zelph::param::kSideScanSelection, 2);
    hub->sonarDecoder->setParameterInt(zelph::param::kBeamCount, 128);
    QThread thread;
    hub->moveToThread(&thread);
    connect(this, &TstHub::startPlayback, hub, &ProcessData::PlayDebugData, Qt::QueuedConnection);
    int acquired = 0;
    int velMismatches = 0;
    int paramMismatches = 0;
    bool consistent = true;
    QObject receiver; // goes first: no queued notice outlives the locals
    connect(hub, &ProcessData::SendImageData, &receiver, [&](BottomCalculationResult* r, PingData* p, float vel) {
        const PingImage& img = hub->acquireImage(true);
        ++acquired;
        const float v = r->beamAngles[0];
        for (int i = 0; i < zelph::kMaxBeamEntries; ++i)
            consistent = consistent && r->beamAngles[i] == v && r->travelTimes[i] == v;
        consistent = consistent && r->nadirTravelTime == v;
        const quint8 b = quint8(int(v) & 0xff);
        for (int i = 0; i < zelph::kFanWidth * zelph::kFanHeight; i += 97)
            consistent = consistent && r->fanImage[i] == b;
        // 10 m: half width 264, rows of 528 values, newest row first.
        consistent = consistent && img.sideScanRowValues == 528 && img.sideScanKind == 2 && r->sideScanBlock[0] == v
            && r->sideScanBlock[527] == v;
        consistent = consistent && p == &img.ping && p->range == 10;
        // The ping's velocity is the one decoded with the next frame (the
        // beam data are a frame late): 1400 + (ping + 1) / 10; the last
        // ping, decoded at the end of the file, keeps its own.
        const float expected = float(1400.0 + std::min(p->pingNumber + 1, frames.size()) / 10.0);
        if (vel != img.vel || vel != expected)
            ++velMismatches;
        // The block the library had for this ping carries its header word.
        if (img.parameter<float>(zelph::param::kHeaderWord22) != float(p->pingNumber)
            || img.parameter<std::int32_t>(zelph::param::kBeamCount) != 128)
            ++paramMismatches;
    });
    int finished = 0;
    connect(hub, &ProcessData::PlaybackFinished, &receiver, [&finished](int) { ++finished; });
    thread.start();
    Q_EMIT startPlayback(&index, file);
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 30000);
    QTest::qWait(50);
    thread.quit();
    QVERIFY(thread.wait(5000));
    delete hub;
    QVERIFY(acquired > 0);
    QVERIFY(consistent);
    QCOMPARE(velMismatches, 0);
    QCOMPARE(paramMismatches, 0);
}

void TstHub::sideScanFollowsTheLibrarysBlock()
{
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    QVector<int> rows;
    QVector<int> kinds;
    QVector<float> newest;
    connect(&hub, &ProcessData::SendImageData, &hub, [&](BottomCalculationResult* r, PingData*, float) {
        const PingImage& img = hub.acquireImage(true);
        rows << img.sideScanRows;
        kinds << img.sideScanKind;
        newest << (img.sideScanRows > 0 ? r->sideScanBlock[0] : 0.0f);
    });
    int next = 1;
    auto run = [&](int selection, int frames) {
        hub.sonarDecoder->setParameterInt(zelph::param::kSideScanSelection, selection);
        QVector<qint32> n;
        for (int i = 0; i < frames; ++i)
            n << next++;
        hub.AnalyzeZelphData(queueOf(n));
    };
    run(0, 4); // images for pings 1..3 (the first frame gives none)
    run(2, 3); // the selection reaches the library with the next ping
    run(1, 3);
    run(0, 2);
    run(1, 1);
    const QVector<int> wantRows { 0, 0, 0, 1, 2, 3, 1, 2, 3, 3, 3, 4 };
    const QVector<int> wantKinds { 0, 0, 0, 2, 2, 2, 1, 1, 1, 1, 1, 1 };
    QCOMPARE(rows, wantRows);
    QCOMPARE(kinds, wantKinds);
    // While the library writes nothing the newest row stays its last one.
    QCOMPARE(newest.at(9), newest.at(8));
    QVERIFY(newest.at(11) > newest.at(10));

    // Without the library no row is ever written.
    ProcessData bare(port_, nullptr, QStringLiteral("NoSuchDetectionLibrary"));
    bare.sonarDecoder->setParameterInt(zelph::param::kSideScanSelection, 2);
    int bareRows = -1;
    connect(&bare, &ProcessData::SendImageData, &bare,
        [&](BottomCalculationResult*, PingData*, float) { bareRows = bare.acquireImage(true).sideScanRows; });
    bare.AnalyzeZelphData(queueOf({ 1, 2, 3 }));
    QCOMPARE(bareRows, 0);
}

void TstHub::attitudeSampleForEveryPing()
{
    // Nobody releases the sensor notifications: the samples still come one
    // per ping, element 0 of the attitude list at that ping.
    ProcessData hub(port_, nullptr, QStringLiteral("ZelphSpy"));
    int notifications = 0;
    connect(&hub, &ProcessData::SendSenorImage, &hub, [&](SenorData*) { ++notifications; });
    const QDateTime utc(QDate(2026, 12, 20), QTime(10, 0, 0), Qt::UTC);
    auto queue = [&](int from, int to) {
        _DataVector q = makeDataVector();
        for (int i = from; i <= to; ++i) {
            SensorBlockWriter w;
            w.addRecord(SensorBlockWriter::DateTime, { i, 0, 30 }, SensorBlockWriter::zda(utc.addSecs(i)));
            for (int k = 0; k < 4; ++k)
                w.addRecord(SensorBlockWriter::Motion, { i, 0, 100 + 20 * k },
                    SensorBlockWriter::tss1(0.0, 0.01 * (4 * i + k), 0.0));
            FrameFields s;
            s.pingNumber = i;
            s.ppsCount = i;
            s.ppsMillisecond = 500;
            s.senorPart = w.block();
            q->append(buildFrame(s));
        }
        return q;
    };
    hub.AnalyzeZelphData(queue(1, 30));
    QCOMPARE(notifications, 1);
    QVector<PoseData> samples = hub.takeAttitudeSamples();
    QCOMPARE(samples.size(), 29); // every ping with an image
    // 4 records a ping: the list holds 100 from ping 25 on, then element 0 moves.
    QCOMPARE(samples.first().roll, 0.04f);
    QCOMPARE(samples.last().roll, hub.senorDecoder->senorData()->snapshot().poseList.first().roll);
    QVERIFY(samples.last().roll > samples.first().roll);
    QVERIFY(hub.takeAttitudeSamples().isEmpty());

    hub.AnalyzeZelphData(queue(31, 180));
    samples = hub.takeAttitudeSamples();
    QCOMPARE(samples.size(), ProcessData::kAttitudeSamplesKept); // the curve's length, newest kept
    QCOMPARE(samples.last().roll, hub.senorDecoder->senorData()->snapshot().poseList.first().roll);
}

QTEST_GUILESS_MAIN(TstHub)
#include "tst_hub.moc"
