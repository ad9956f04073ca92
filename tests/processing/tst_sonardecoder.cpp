// Ping decoder: the parameter block handed to the library, the data-amount
// check, the empty-input rule, roll samples and the library binding.
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <cstring>

#include "ByteIO.h"
#include "OperatorMessage.h"
#include "ProcessSonarData.h"
#include "SenorData.h"
#include "SpyAccess.h"
#include "TestSupport.h"

using namespace hubtest;
namespace p = zelph::param;

namespace {

using testsupport::operatorTexts;

PoseData pose(qint32 timeMs, float roll)
{
    PoseData d;
    d.valid = true;
    d.timeMs = timeMs;
    d.roll = roll;
    return d;
}

} // namespace

// The spy library's call counters run on from one decoder to the next, so a test compares them
// with the value they had before. spyParam reads the parameter block of the most recent call, so a
// field has to be checked before the next ping is fed.
class TstSonarDecoder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void rangeFieldFollowsData_data();
    void rangeFieldFollowsData();
    void fixedFieldsAndPingTime();
    void soundVelocityChoice_data();
    void soundVelocityChoice();
    void manualVelocityOutOfBoundsIsReset();
    void rollSamplesContiguous_data();
    void rollSamplesContiguous();
    void missingAttitude();
    void rollOffKeepsCountAndTime();
    void firstTenEmptyInputsSkipped();
    void operatorWritesReachTheLibrary();
    void libraryMissingReportsOnceConnected();
    void libraryMissingReportedBeforeHubThreadRuns();
    void bindsAndReleasesOncePerDecoder();
};

// Qt Test runs this before the other slots and skips them if it fails, so none of them goes on to
// use a null spy().
void TstSonarDecoder::initTestCase()
{
    QVERIFY2(spy(), "libZelphSpy.so must lie next to the test");
}

void TstSonarDecoder::rangeFieldFollowsData_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("sonarLength");
    QTest::addColumn<int>("expected");
    // The amount of data decides the range, at 13568 bytes per metre: 271360 / 13568 = 20, while
    // 135680 bytes give 10 although the header says 20. A remainder is dropped, so 3 * 13568 + 100
    // bytes still give 3. A different sonarLength does not change the result.
    QTest::newRow("20 m, matching") << 20 << 271360 << 271360 << 20;
    QTest::newRow("20 m header, 10 m of data") << 20 << 135680 << 135680 << 10;
    QTest::newRow("sonarLength disagrees") << 20 << 271360 << 135680 << 20;
    QTest::newRow("odd amount") << 50 << 13568 * 3 + 100 << 13568 * 3 + 100 << 3;
}

void TstSonarDecoder::rangeFieldFollowsData()
{
    QFETCH(int, range);
    QFETCH(int, bytes);
    QFETCH(int, sonarLength);
    QFETCH(int, expected);
    ProcessSonarData d(nullptr, QStringLiteral("ZelphSpy"));
    QVERIFY(d.libraryLoaded());
    SenorData s;
    PingData ping;
    ping.range = quint16(range);
    ping.sonarLength = sonarLength;
    const int before = spy()->processCalls;
    d.ReceiveSonarData(QByteArray(bytes, '\0'), &ping, &s, true);
    QCOMPARE(spy()->processCalls.load(), before + 1);
    QCOMPARE(spy()->lastLength, bytes);
    QCOMPARE(spyParam<qint32>(p::kRange), expected);
}

void TstSonarDecoder::fixedFieldsAndPingTime()
{
    ProcessSonarData d(nullptr, QStringLiteral("ZelphSpy"));
    SenorData s;
    PingData ping;
    ping.range = 5;
    ping.sonarLength = 67840;
    ping.headerWord22 = -7;
    ping.pingTime = -1;
    // A single pose would take the path tested in missingAttitude, where the library gets ping
    // time 0 whatever the ping says. Two poses keep out of it, so the 0 below comes from pingTime
    // -1 and the later 12345678 can get through.
    s.write([](SenorLists& l) { l.poseList << pose(1000, 1.0f) << pose(1040, 2.0f); });
    d.ReceiveSonarData(QByteArray(67840, '\0'), &ping, &s, true);
    QCOMPARE(spyParam<float>(p::kFixed4), 2.0f);
    QCOMPARE(spyParam<float>(p::kFixed8), 4.0f);
    QCOMPARE(spyParam<qint32>(p::kFanImageWidth), 824);
    QCOMPARE(spyParam<qint32>(p::kFanImageHeight), 329);
    QCOMPARE(spyParam<qint32>(p::kFixed8900), 2);
    QCOMPARE(spyParam<qint32>(p::kFixed8904), 1);
    QCOMPARE(spyParam<qint32>(p::kFixed8916), 200);
    QCOMPARE(spyParam<float>(p::kHeaderWord22), -7.0f);
    QCOMPARE(spyParam<qint32>(p::kRange), 5);
    // An unknown ping time reaches the library as 0.
    QCOMPARE(spyParam<qint32>(p::kPingTimeMs), 0);
    ping.pingTime = 12345678;
    d.ReceiveSonarData(QByteArray(67840, '\0'), &ping, &s, true);
    QCOMPARE(spyParam<qint32>(p::kPingTimeMs), 12345678);
    // The IQ record the library receives.
    QCOMPARE(d.iqData->tag, 1919);
    QVERIFY(d.iqData->bufferA && d.iqData->bufferB);
}

// The measured value is taken when autovel is set, a velocity record exists and the value is below
// 2000, with 2000 itself excluded. In the other rows the library gets the manual 1510.
void TstSonarDecoder::soundVelocityChoice_data()
{
    QTest::addColumn<bool>("haveVel");
    QTest::addColumn<float>("measured");
    QTest::addColumn<bool>("autovel");
    QTest::addColumn<float>("expected");
    QTest::newRow("measured used") << true << 1480.5f << true << 1480.5f;
    QTest::newRow("2500 m/s rejected") << true << 2500.0f << true << 1510.0f;
    QTest::newRow("exactly 2000 rejected") << true << 2000.0f << true << 1510.0f;
    QTest::newRow("auto off") << true << 1480.5f << false << 1510.0f;
    QTest::newRow("no probe") << false << 0.0f << true << 1510.0f;
}

void TstSonarDecoder::soundVelocityChoice()
{
    QFETCH(bool, haveVel);
    QFETCH(float, measured);
    QFETCH(bool, autovel);
    QFETCH(float, expected);
    ProcessSonarData d(nullptr, QStringLiteral("ZelphSpy"));
    d.manualSoundVelocity = 1510.0f;
    SenorData s;
    if (haveVel) {
        s.write([&](SenorLists& l) {
            VelData v;
            v.valid = true;
            v.soundVelocity = measured;
            l.velList << v;
        });
    }
    PingData ping;
    ping.range = 5;
    ping.sonarLength = 67840;
    d.ReceiveSonarData(QByteArray(67840, '\0'), &ping, &s, autovel);
    QCOMPARE(spyParam<float>(p::kSoundVelocity), expected);
}

// The value 800 is replaced by 1500 in the member as well as in the parameter block, so whoever
// reads manualSoundVelocity afterwards sees the value in use. Passing autovel as false makes the
// manual value the one that is chosen.
void TstSonarDecoder::manualVelocityOutOfBoundsIsReset()
{
    ProcessSonarData d(nullptr, QStringLiteral("ZelphSpy"));
    d.manualSoundVelocity = 800.0f;
    SenorData s;
    PingData ping;
    ping.range = 5;
    d.ReceiveSonarData(QByteArray(67840, '\0'), &ping, &s, false);
    QCOMPARE(d.manualSoundVelocity.load(), 1500.0f);
    QCOMPARE(spyParam<float>(p::kSoundVelocity), 1500.0f);
}

// The column "written" holds the times expected in consecutive slots, "count" the number of
// samples the library is told. The two can differ: when the taken times go back, three samples
// stand in the block but the count drops to 1, and with no sample taken the count is still 1.
void TstSonarDecoder::rollSamplesContiguous_data()
{
    QTest::addColumn<QVector<int>>("times");
    QTest::addColumn<QVector<int>>("written");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("backwardMessages");
    // A repeated time stamp is skipped without leaving a hole.
    QTest::newRow("1000 1000 1040") << QVector<int> { 1000, 1000, 1040 } << QVector<int> { 1000, 1040 } << 2 << 0;
    QTest::newRow("increasing") << QVector<int> { 1000, 1010, 1020 } << QVector<int> { 1000, 1010, 1020 } << 3 << 0;
    QTest::newRow("zero times skipped") << QVector<int> { 0, 1000, 0, 1040 } << QVector<int> { 1000, 1040 } << 2 << 0;
    // 1000, 1040, (1000 skipped), 1020: the taken samples really go back.
    QTest::newRow("going back") << QVector<int> { 1000, 1040, 1000, 1020 } << QVector<int> { 1000, 1040, 1020 } << 1
                                << 1;
    QTest::newRow("none taken") << QVector<int> { 0, 0 } << QVector<int> {} << 1 << 0;
}

void TstSonarDecoder::rollSamplesContiguous()
{
    QFETCH(QVector<int>, times);
    QFETCH(QVector<int>, written);
    QFETCH(int, count);
    QFETCH(int, backwardMessages);
    ProcessSonarData d(nullptr, QStringLiteral("ZelphSpy"));
    QSignalSpy messages(&d, &ProcessSonarData::SendTBMessage);
    SenorData s;
    s.write([&](SenorLists& l) {
        for (int i = 0; i < times.size(); ++i)
            l.poseList << pose(times[i], float(i + 1));
    });
    PingData ping;
    ping.range = 5;
    ping.pingTime = 1050;
    d.ReceiveSonarData(QByteArray(67840, '\0'), &ping, &s, true);
    QCOMPARE(spyParam<qint32>(p::kRollSampleCount), count);
    for (int i = 0; i < written.size(); ++i)
        QCOMPARE(spyParam<qint32>(p::kRollTimesMs + 4 * i), written[i]);
    // The slot behind the last expected sample must read 0. This catches a sample written beyond
    // the expected ones, and in the row "none taken" it checks the very first slot.
    QCOMPARE(spyParam<qint32>(p::kRollTimesMs + 4 * written.size()), 0);
    QCOMPARE(spyParam<qint32>(p::kPingTimeMs), 1050);
    QCOMPARE(operatorTexts(messages).count(QStringLiteral("姿态数据时间回退,无法进行横摇稳定...")), backwardMessages);
}

// One pose is not enough for roll stabilisation. The decoder then writes a single substitute
// sample of 3.5 degrees at time 90, sets the count to 1 and the ping time to 0, so the ping's own
// 5000 does not reach the library, and tells the operator once.
void TstSonarDecoder::missingAttitude()
{
    ProcessSonarData d(nullptr, QStringLiteral("ZelphSpy"));
    QSignalSpy messages(&d, &ProcessSonarData::SendTBMessage);
    SenorData s;
    s.write([](SenorLists& l) { l.poseList << pose(1000, 1.0f); });
    PingData ping;
    ping.range = 5;
    ping.pingTime = 5000;
    d.ReceiveSonarData(QByteArray(67840, '\0'), &ping, &s, true);
    QCOMPARE(spyParam<qint32>(p::kRollSampleCount), 1);
    QCOMPARE(spyParam<float>(p::kRollDegrees), 3.5f);
    QCOMPARE(spyParam<qint32>(p::kRollTimesMs), 90);
    QCOMPARE(spyParam<qint32>(p::kPingTimeMs), 0);
    QCOMPARE(operatorTexts(messages), QStringList { QStringLiteral("缺少姿态数据,无法进行横摇稳定....") });
}

// With rollStabilisation at 0 the decoder leaves the sample count and the ping time as the last
// stabilised ping set them, here 3 and 7000 instead of 8000. The first ping is needed to put
// values there that can be told from those of the second.
void TstSonarDecoder::rollOffKeepsCountAndTime()
{
    ProcessSonarData d(nullptr, QStringLiteral("ZelphSpy"));
    QSignalSpy messages(&d, &ProcessSonarData::SendTBMessage);
    SenorData s;
    s.write([](SenorLists& l) { l.poseList << pose(1000, 1.0f) << pose(1010, 2.0f) << pose(1020, 3.0f); });
    PingData ping;
    ping.range = 5;
    ping.pingTime = 7000;
    d.ReceiveSonarData(QByteArray(67840, '\0'), &ping, &s, true);
    QCOMPARE(spyParam<qint32>(p::kRollSampleCount), 3);
    d.rollStabilisation = 0;
    ping.pingTime = 8000;
    d.ReceiveSonarData(QByteArray(67840, '\0'), &ping, &s, true);
    QCOMPARE(spyParam<qint32>(p::kRollSampleCount), 3);
    QCOMPARE(spyParam<qint32>(p::kPingTimeMs), 7000);
    // The samples themselves are cleared every ping.
    QCOMPARE(spyParam<qint32>(p::kRollTimesMs), 0);
    QVERIFY(messages.isEmpty());
}

// Ten empty inputs to a fresh decoder return before the library is called. The eleventh goes
// through with length 0, and the range then follows the data, 0 / 13568 = 0, in spite of the
// header's 5.
void TstSonarDecoder::firstTenEmptyInputsSkipped()
{
    ProcessSonarData d(nullptr, QStringLiteral("ZelphSpy"));
    SenorData s;
    PingData ping;
    ping.range = 5;
    const int before = spy()->processCalls;
    for (int i = 0; i < 10; ++i)
        d.ReceiveSonarData(QByteArray(), &ping, &s, true);
    QCOMPARE(spy()->processCalls.load(), before);
    d.ReceiveSonarData(QByteArray(), &ping, &s, true);
    QCOMPARE(spy()->processCalls.load(), before + 1);
    QCOMPARE(spy()->lastLength, 0);
    QCOMPARE(spyParam<qint32>(p::kRange), 0);
}

void TstSonarDecoder::operatorWritesReachTheLibrary()
{
    ProcessSonarData d(nullptr, QStringLiteral("ZelphSpy"));
    // Written from another thread, as the window does.
    QThread* writer = QThread::create([&d] {
        d.setParameterFloat(p::kQualityThreshold, 17.0f);
        d.setParameterFloat(p::kDepthGateMax, 123.5f);
        d.setParameterByte(p::kDepthGateMode, 2);
        d.setParameterInt(p::kBeamCount, 128);
        d.setParameterInt(p::kRange, 77);                      // the decoder's own field wins
        d.setParameterInt(zelph::kParameterBlockBytes - 2, 1); // out of the block: ignored
    });
    writer->start();
    // The join completes the writes before the ping reads them. It also has to come before the
    // delete, since the caller of QThread::create owns the thread object.
    QVERIFY(writer->wait(5000));
    delete writer;
    SenorData s;
    PingData ping;
    ping.range = 5;
    d.ReceiveSonarData(QByteArray(67840, '\0'), &ping, &s, true);
    QCOMPARE(spyParam<float>(p::kQualityThreshold), 17.0f);
    QCOMPARE(spyParam<float>(p::kDepthGateMax), 123.5f);
    QCOMPARE(spyParam<quint8>(p::kDepthGateMode), quint8(2));
    QCOMPARE(spyParam<qint32>(p::kBeamCount), 128);
    // The decoder fills in the range after taking the operator's values: 67840 / 13568 = 5
    // replaces the 77.
    QCOMPARE(spyParam<qint32>(p::kRange), 5);
    // Values persist for later pings.
    d.ReceiveSonarData(QByteArray(67840, '\0'), &ping, &s, true);
    QCOMPARE(spyParam<float>(p::kQualityThreshold), 17.0f);
}

void TstSonarDecoder::libraryMissingReportsOnceConnected()
{
    ProcessSonarData d(nullptr, QStringLiteral("NoSuchDetectionLibrary"));
    QVERIFY(!d.libraryLoaded());
    // The window connects after the decoder exists.
    QStringList seen;
    connect(&d, &ProcessSonarData::SendTBMessage, this, [&seen](const QByteArray& b) { seen << opmsg::fromGbk(b); });
    // The load has already failed in the constructor, when no receiver could be connected. The
    // report comes through the event loop, which this macro keeps running while it waits.
    QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList { QStringLiteral("DLL加载错误") }, 30000);
    SenorData s;
    PingData ping;
    ping.range = 5;
    // The bytes are 1 rather than 0, so the zero angles and travel times checked below cannot be a
    // copy of the input. The empty pose list adds the attitude message expected at the end.
    d.ReceiveSonarData(QByteArray(67840, '\1'), &ping, &s, true);
    const BottomCalculationResult* r = d.result;
    for (int i = 0; i < zelph::kMaxBeamEntries; ++i) {
        QCOMPARE(r->beamAngles[i], 0.0f);
        QCOMPARE(r->travelTimes[i], 0.0f);
    }
    // The block is still filled for the window's sake.
    QCOMPARE(le::read<qint32>(d.parameterBlock(), p::kRange), 5);
    QCoreApplication::processEvents();
    // Reported once; later messages go straight to the receiver.
    QCOMPARE(
        seen, (QStringList { QStringLiteral("DLL加载错误"), QStringLiteral("缺少姿态数据,无法进行横摇稳定....") }));
}

void TstSonarDecoder::libraryMissingReportedBeforeHubThreadRuns()
{
    // As in the survey window: the decoder already belongs to a hub thread
    // that starts only with the first ping.
    QThread hubThread;
    // An event posted to the decoder itself would wait until hubThread ran. That thread is not
    // started, so the arrival of the report shows that it travels through an event loop that is
    // already running.
    auto* d = new ProcessSonarData(nullptr, QStringLiteral("NoSuchDetectionLibrary"));
    d->moveToThread(&hubThread);
    QStringList seen;
    connect(d, &ProcessSonarData::SendTBMessage, this, [&seen](const QByteArray& b) { seen << opmsg::fromGbk(b); });
    QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList { QStringLiteral("DLL加载错误") }, 30000);
    QVERIFY(!hubThread.isRunning());
    delete d;
    // A decoder gone before the posted report runs is not touched.
    auto* e = new ProcessSonarData(nullptr, QStringLiteral("NoSuchDetectionLibrary"));
    connect(e, &ProcessSonarData::SendTBMessage, this, [&seen](const QByteArray& b) { seen << opmsg::fromGbk(b); });
    // The report for e is still waiting in the event loop when e is deleted. The count below stays
    // at the one message that came from d.
    delete e;
    QCoreApplication::processEvents();
    QCOMPARE(seen.size(), 1);
}

// The malloc counter rises by two on construction alone, without a ping. The inner block destroys
// both decoders before the last comparison, and the free counter moves only then, so each decoder
// pairs one call of the one kind with one of the other.
void TstSonarDecoder::bindsAndReleasesOncePerDecoder()
{
    const int m0 = spy()->mallocCalls, f0 = spy()->freeCalls;
    {
        ProcessSonarData a(nullptr, QStringLiteral("ZelphSpy"));
        ProcessSonarData b(nullptr, QStringLiteral("ZelphSpy"));
        QCOMPARE(spy()->mallocCalls.load(), m0 + 2);
        QCOMPARE(spy()->freeCalls.load(), f0);
    }
    QCOMPARE(spy()->freeCalls.load(), f0 + 2);
}

QTEST_GUILESS_MAIN(TstSonarDecoder)
#include "tst_sonardecoder.moc"
