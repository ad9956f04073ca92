// Bottom detection against the simulator's known sea floor, and the
// library's behaviour on bad input.
#include "EchoSynth.h"
#include "HeadModel.h"
#include "TestSupport.h"
#include "ZelphTestKit.h"

#include <zelph/BeamDataFormat.h>
#include <zelph/ZelphAbi.h>

#include <QDir>
#include <QLibrary>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

extern "C" {
int zelphMalloc6530();
int zelphProcess6530(void*, ZelphIqData*, BottomCalculationResult*, const char*, std::int32_t);
int zelphFree6530();
}

namespace {

QByteArray render(double depth, int range, double slope = 0, double roll = 0, quint64 seed = 1, double snr = 50,
    double gainDb = 0, sim::FloorModel model = sim::FloorModel::Dense)
{
    sim::EchoScene scene;
    scene.floorModel = model;
    scene.depthM = depth;
    scene.slopeDeg = slope;
    scene.rollDeg = roll;
    scene.snrDb = snr;
    sim::AcquisitionSettings acq;
    acq.range = range;
    acq.tvg = sim::plainTvgTable(gainDb);
    QByteArray data;
    sim::renderSonarPart(scene, acq, seed, &data);
    return data;
}

void run(zelphkit::ParameterBlock& p, zelphkit::Result& r, const QByteArray& data)
{
    ZelphIqData iq {};
    zelphProcess6530(p.data(), &iq, r.rec, data.constData(), data.size());
}

// Every entry past the beams in use and every flag is within its set.
void checkSane(zelphkit::Result& r, int beams)
{
    for (int i = 0; i < zelph::kMaxBeamEntries; ++i) {
        QVERIFY(std::isfinite(r->beamAngles[i]));
        QVERIFY(std::isfinite(r->travelTimes[i]));
        QVERIFY(r->qualityFlags[i] <= 2);
        if (i >= 3 * beams)
            QCOMPARE(int(r->qualityFlags[i]), 0);
    }
    QVERIFY(std::isfinite(r->nadirTravelTime));
}

} // namespace

class TestDetector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { zelphMalloc6530(); }
    void cleanupTestCase() { zelphFree6530(); }

    void accuracy_data();
    void accuracy();
    void beamGridFollowsSwathAndMode_data();
    void beamGridFollowsSwathAndMode();
    void badInputNeverCrashes_data();
    void badInputNeverCrashes();
    void nullBuffersAreSkipped();
    void depthGateAndQualityFilter();
    void floorBeyondRangeGivesNothing();
    void strayCountsInSilentWaterGiveNothing();
    void fanImageLinesUpWithSoundings();
    void sideScanRowsNewestFirst();
    void snippetsAroundDetections();
    void imageLevelsFollowGainAndContrast_data();
    void imageLevelsFollowGainAndContrast();
    void loadsByNameWithQLibrary();
    void saturatedPingStillDetected();
    void floorFromAHeightField();
    void shallowSimulatorPingsKeepTheirNadir_data();
    void shallowSimulatorPingsKeepTheirNadir();
    void echoSynthesisFollowsSettings();
    void manyPingsNoBadSoundingGood();
    void damagedSamplesGiveNoGoodBlunders_data();
    void damagedSamplesGiveNoGoodBlunders();
    void echoCutByTheRecordEndIsBad();
    void longFootprintsKeepTheirPhaseCrossings();
    void vectorAndPlainCodeAgree_data();
    void vectorAndPlainCodeAgree();
    void workBufferPlaceKeepsOutputs_data();
    void workBufferPlaceKeepsOutputs();
};

void TestDetector::accuracy_data()
{
    QTest::addColumn<double>("depth");
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("slope");
    QTest::addColumn<double>("roll");
    QTest::addColumn<double>("snr");
    QTest::addColumn<double>("gain");
    QTest::addColumn<bool>("line"); // the line floor of point scatterers
    QTest::newRow("flat 10 m") << 10.0 << 30 << 0.0 << 0.0 << 50.0 << 0.0 << false;
    QTest::newRow("flat 50 m") << 50.0 << 150 << 0.0 << 0.0 << 50.0 << 0.0 << false;
    QTest::newRow("flat 150 m") << 150.0 << 300 << 0.0 << 0.0 << 50.0 << 0.0 << false;
    QTest::newRow("slope 10 deg at 30 m") << 30.0 << 100 << 10.0 << 0.0 << 50.0 << 0.0 << false;
    QTest::newRow("roll +10 stabilised") << 30.0 << 80 << 0.0 << 10.0 << 50.0 << 0.0 << false;
    QTest::newRow("roll -10 stabilised") << 30.0 << 80 << 0.0 << -10.0 << 50.0 << 0.0 << false;
    // 10 dB more noise: the 60 degree echo some 16 dB below the element noise.
    QTest::newRow("flat 50 m, low signal") << 50.0 << 150 << 0.0 << 0.0 << 40.0 << 0.0 << false;
    // Shallow water with gain to spare: the nadir echo clips and must stay.
    QTest::newRow("flat 10 m, clipped nadir") << 10.0 << 20 << 0.0 << 0.0 << 50.0 << 20.0 << false;
    // The line floor: exact paths per element, the noise referenced to the
    // mean echo level; the outer beams need the envelopes lined up.
    for (double depth : { 10.0, 20.0, 50.0, 100.0 })
        for (double snr : { 25.0, 40.0 })
            QTest::newRow(qPrintable(QString("line floor %1 m, %2 dB").arg(depth).arg(snr)))
                << depth << int(2.5 * depth) << 0.0 << 0.0 << snr << 0.0 << true;
}

// Within 60 degrees of nadir at least 95 % of the beams whose echo lies in the
// record are good and within the special-order vertical uncertainty; the
// beams within 15 degrees of nadir are all kept.
void TestDetector::accuracy()
{
    QFETCH(double, depth);
    QFETCH(int, range);
    QFETCH(double, slope);
    QFETCH(double, roll);
    QFETCH(double, snr);
    QFETCH(double, gain);
    QFETCH(bool, line);
    const QByteArray data
        = render(depth, range, slope, roll, 1, snr, gain, line ? sim::FloorModel::Line : sim::FloorModel::Dense);
    zelphkit::ParameterBlock p(range);
    if (roll != 0.0)
        p.setRoll(float(roll), 0.2f); // roll changing 0.2 deg per sample: interpolation matters
    zelphkit::Result r;
    run(p, r, data);
    checkSane(r, 256);

    const double maxSlant = (beamdata::samplesForBytes(data.size()) - 40) * 1500.0 / 40000.0;
    zelphkit::Accuracy acc;
    acc.add(r.rec, 256, depth, slope, maxSlant);
    QString table;
    for (int i = 0; i < 12; ++i)
        if (acc.binN[i])
            table += QString("  [%1,%2) good %3% rms %4 m bias %5 m\n")
                         .arg(i * 10 - 60)
                         .arg(i * 10 - 50)
                         .arg(100.0 * acc.binGood[i] / acc.binN[i], 0, 'f', 1)
                         .arg(acc.rms(i), 0, 'f', 3)
                         .arg(acc.bias(i), 0, 'f', 3);
    qInfo().noquote() << QTest::currentDataTag() << "beams" << acc.n << "good" << acc.good << "good and within"
                      << acc.special << "\n" + table;
    QVERIFY(acc.n > 150);
    QVERIFY2(acc.good >= 0.95 * acc.n, qPrintable(QString("%1 of %2 good").arg(acc.good).arg(acc.n)));
    QVERIFY2(acc.special >= 0.95 * acc.n, qPrintable(QString("%1 of %2 within tolerance").arg(acc.special).arg(acc.n)));
    QVERIFY2(acc.nadirGood >= acc.nadirBeams - 2,
        qPrintable(QString("%1 of %2 nadir beams good").arg(acc.nadirGood).arg(acc.nadirBeams)));
    // Nadir travel time: two-way vertical time to the floor.
    QVERIFY(std::fabs(zelph::nadirDepthMetres(r->nadirTravelTime) - depth) < zelphkit::s44SpecialOrder(depth));
}

void TestDetector::beamGridFollowsSwathAndMode_data()
{
    QTest::addColumn<int>("beams");
    QTest::addColumn<int>("mode");
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("right");
    QTest::newRow("256 equal angle") << 256 << 1 << 70.0f << 70.0f;
    QTest::newRow("128 equal angle asymmetric") << 128 << 1 << 45.0f << 60.0f;
    QTest::newRow("64 equidistant") << 64 << 2 << 60.0f << 60.0f;
}

void TestDetector::beamGridFollowsSwathAndMode()
{
    QFETCH(int, beams);
    QFETCH(int, mode);
    QFETCH(float, left);
    QFETCH(float, right);
    zelphkit::ParameterBlock p(50);
    p.put(zelph::param::kBeamCount, beams);
    p.put(zelph::param::kSurveyMode, std::uint8_t(mode));
    p.put(zelph::param::kLeftHalfAngle, left);
    p.put(zelph::param::kRightHalfAngle, right);
    zelphkit::Result r;
    run(p, r, render(20.0, 50));
    checkSane(r, beams);
    QVERIFY(std::fabs(r->beamAngles[0] + left) < 1e-3);
    QVERIFY(std::fabs(r->beamAngles[beams - 1] - right) < 1e-3);
    for (int b = 1; b < beams; ++b) {
        QVERIFY(r->beamAngles[b] > r->beamAngles[b - 1]);
        // Second and third sets repeat the beam directions.
        QCOMPARE(r->beamAngles[beams + b], r->beamAngles[b]);
        QCOMPARE(r->beamAngles[2 * beams + b], r->beamAngles[b]);
    }
    const double step0 = r->beamAngles[1] - r->beamAngles[0];
    const double stepMid = r->beamAngles[beams / 2] - r->beamAngles[beams / 2 - 1];
    if (mode == 1) {
        QVERIFY(std::fabs(step0 - stepMid) < 1e-3);
    } else {
        // Equidistant on a flat floor: across-track spacing constant.
        const double x0 = std::tan(r->beamAngles[1] * M_PI / 180) - std::tan(r->beamAngles[0] * M_PI / 180);
        const double xm
            = std::tan(r->beamAngles[beams / 2] * M_PI / 180) - std::tan(r->beamAngles[beams / 2 - 1] * M_PI / 180);
        QVERIFY(std::fabs(x0 - xm) < 1e-4);
        QVERIFY(step0 < stepMid);
    }
    int good = 0;
    for (int b = 0; b < beams; ++b)
        good += r->qualityFlags[b] == 1;
    QVERIFY(good > beams * 8 / 10);
}

void TestDetector::badInputNeverCrashes_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("garbage"); // 0 none, 1 NaN everywhere, 2 huge values, 3 random bytes
    QTest::addColumn<int>("beams");
    QTest::newRow("empty ping") << 50 << 0 << 0 << 256;
    QTest::newRow("tiny ping") << 50 << 1000 << 0 << 256;
    QTest::newRow("length shorter than range") << 100 << 135680 << 0 << 256;
    QTest::newRow("length not a sample multiple") << 10 << 135681 << 0 << 256;
    QTest::newRow("range field zero") << 0 << 135680 << 0 << 256;
    QTest::newRow("NaN parameters") << 10 << 135680 << 1 << 256;
    QTest::newRow("huge parameters") << 10 << 135680 << 2 << 256;
    QTest::newRow("random parameter bytes") << 10 << 135680 << 3 << 256;
    QTest::newRow("beam count 100") << 10 << 135680 << 0 << 100;
    QTest::newRow("beam count 0") << 10 << 135680 << 0 << 0;
    QTest::newRow("beam count 5000") << 10 << 135680 << 0 << 5000;
    QTest::newRow("beam count negative") << 10 << 135680 << 0 << -7;
}

void TestDetector::badInputNeverCrashes()
{
    QFETCH(int, range);
    QFETCH(int, bytes);
    QFETCH(int, garbage);
    QFETCH(int, beams);
    zelphkit::ParameterBlock p(range);
    p.put(zelph::param::kBeamCount, beams);
    p.put(zelph::param::kSideScanSelection, 2);
    if (garbage == 1) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (int off = 0; off + 4 <= zelph::kParameterBlockBytes; off += 4)
            p.put(off, nan);
    } else if (garbage == 2) {
        for (int off = 0; off + 4 <= zelph::kParameterBlockBytes; off += 4)
            p.put(off, off % 8 ? 3.0e38f : -3.0e38f);
    } else if (garbage == 3) {
        quint32 s = 12345;
        for (auto& byte : p.bytes) {
            s = s * 1664525u + 1013904223u;
            byte = static_cast<unsigned char>(s >> 24);
        }
    }
    QByteArray data = render(8.0, 10);
    data.resize(bytes); // zero-filled or cut short
    zelphkit::Result r;
    for (int i = 0; i < 3; ++i)
        run(p, r, data);
    const int used = (beams >= 2 && beams <= 256) ? beams : 256;
    checkSane(r, used);
    if (bytes < 512 * 16) {
        for (int i = 0; i < zelph::kMaxBeamEntries; ++i)
            QCOMPARE(int(r->qualityFlags[i]), 0);
        QCOMPARE(r->nadirTravelTime, 0.0f);
    }
}

void TestDetector::nullBuffersAreSkipped()
{
    zelphkit::ParameterBlock p(20);
    p.put(zelph::param::kSideScanSelection, 2);
    const QByteArray data = render(8.0, 20);
    ZelphIqData iq {};
    QCOMPARE(zelphProcess6530(p.data(), &iq, nullptr, data.constData(), data.size()) < 0, true);
    zelphkit::Result r;
    QVERIFY(zelphProcess6530(nullptr, &iq, r.rec, data.constData(), data.size()) < 0);
    for (int i = 0; i < zelph::kMaxBeamEntries; ++i)
        QCOMPARE(int(r->qualityFlags[i]), 0);
    QCOMPARE(zelphProcess6530(p.data(), nullptr, r.rec, nullptr, data.size()), 0);
    float* a = r->workBufferA;
    std::uint8_t* fan = r->fanImage;
    float* ss = r->sideScanBlock;
    r->workBufferA = nullptr;
    r->fanImage = nullptr;
    r->sideScanBlock = nullptr;
    QCOMPARE(zelphProcess6530(p.data(), &iq, r.rec, data.constData(), data.size()), 0);
    r->workBufferA = a;
    QCOMPARE(zelphProcess6530(p.data(), &iq, r.rec, data.constData(), data.size()), 0); // no fan, no side-scan
    r->fanImage = fan;
    r->sideScanBlock = ss;
    run(p, r, data);
    int good = 0;
    for (int b = 0; b < 256; ++b)
        good += r->qualityFlags[b] == 1;
    QVERIFY(good > 200);
}

void TestDetector::depthGateAndQualityFilter()
{
    const QByteArray data = render(30.0, 60);
    zelphkit::Result r;
    // A gate that excludes the floor leaves nothing detected.
    zelphkit::ParameterBlock gated(60);
    gated.put(zelph::param::kDepthGateMode, std::uint8_t(2));
    gated.put(zelph::param::kDepthGateMin, 2.0f);
    gated.put(zelph::param::kDepthGateMax, 20.0f);
    run(gated, r, data);
    for (int b = 0; b < 256; ++b)
        QVERIFY(r->qualityFlags[b] != 1);
    // Gate around the floor: detections come back.
    gated.put(zelph::param::kDepthGateMax, 40.0f);
    run(gated, r, data);
    int good = 0;
    for (int b = 0; b < 256; ++b)
        good += r->qualityFlags[b] == 1;
    QVERIFY(good > 200);
    // An impossible quality threshold marks every detection bad; with the
    // filter switched off the same threshold is ignored.
    zelphkit::ParameterBlock strict(60);
    strict.put(zelph::param::kQualityThreshold, 90.0f);
    run(strict, r, data);
    int bad = 0;
    for (int b = 0; b < 256; ++b) {
        QVERIFY(r->qualityFlags[b] != 1);
        bad += r->qualityFlags[b] == 2;
    }
    QVERIFY(bad > 200);
    strict.put(zelph::param::kQualityFilterSwitch, 0.0f);
    run(strict, r, data);
    good = 0;
    for (int b = 0; b < 256; ++b)
        good += r->qualityFlags[b] == 1;
    QVERIFY(good > 200);
}

// Only background noise in the record: no echo may be invented.
void TestDetector::floorBeyondRangeGivesNothing()
{
    for (quint64 seed = 1; seed <= 3; ++seed) {
        zelphkit::ParameterBlock p(50);
        zelphkit::Result r;
        run(p, r, render(80.0, 50, 0, 0, seed));
        int any = 0;
        for (int b = 0; b < 256; ++b) {
            QVERIFY(r->qualityFlags[b] != 1);
            any += r->qualityFlags[b] != 0;
        }
        QVERIFY(any <= 2);
        QCOMPARE(r->nadirTravelTime, 0.0f);
    }
}

// Low gain in quiet water leaves the converter at zero with the odd count of
// one: that is quantisation, not an echo.
void TestDetector::strayCountsInSilentWaterGiveNothing()
{
    QByteArray data(int(beamdata::bytesForRange(50)), '\0');
    quint64 x = 12345;
    for (int n = 0; n < 40; ++n) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const qint64 at = qint64((x >> 33) % quint64(data.size() / 2)) * 2;
        const qint16 v = (x >> 20) & 1 ? 1 : -1;
        std::memcpy(data.data() + at, &v, 2);
    }
    zelphkit::ParameterBlock p(50);
    zelphkit::Result r;
    run(p, r, data);
    checkSane(r, 256);
    for (int b = 0; b < 256; ++b)
        QVERIFY2(r->qualityFlags[b] != 1, qPrintable(QString("beam %1").arg(b)));
    QCOMPARE(r->nadirTravelTime, 0.0f);
}

// The pixel the fan display puts a sounding on is bright in the fan image.
void TestDetector::fanImageLinesUpWithSoundings()
{
    const int range = 50;
    zelphkit::ParameterBlock p(range);
    zelphkit::Result r;
    run(p, r, render(30.0, range));
    double onFloor = 0, above = 0;
    int n = 0;
    for (int b = 10; b < 246; b += 5) {
        if (r->qualityFlags[b] != 1)
            continue;
        const double th = r->beamAngles[b] * M_PI / 180.0;
        const double rho = r->travelTimes[b] * 1500.0 / 20000.0 * 0.5;
        const double h = rho * std::sin(th), d = rho * std::cos(th);
        // Display world position, then the image pixel drawn there (first
        // column at the right edge, first row at the top).
        const double X = 413.0 + h * 329.0 / range, Y = 329.0 - d * 329.0 / range;
        const int col = std::clamp(int(824.0 - X), 0, 823), row = std::clamp(int(329.0 - Y), 0, 328);
        const int rowAbove = std::max(0, row - 40);
        onFloor += std::max({ r->fanImage[row * 824 + col], r->fanImage[std::max(0, row - 1) * 824 + col],
            r->fanImage[std::min(328, row + 1) * 824 + col] });
        above += r->fanImage[rowAbove * 824 + col];
        ++n;
    }
    QVERIFY(n > 30);
    qInfo() << "fan image mean at soundings" << onFloor / n << "40 pixels above" << above / n;
    QVERIFY(onFloor / n > above / n + 60);
}

void TestDetector::sideScanRowsNewestFirst()
{
    zelphkit::ParameterBlock p(20);
    p.put(zelph::param::kSideScanSelection, 2);
    zelphkit::Result r;
    const QByteArray shallow = render(8.0, 20, 0, 0, 1);
    const QByteArray deep = render(14.0, 20, 0, 0, 2);
    const int half = (shallow.size() / 512) & ~1;
    const int width = 2 * half;
    run(p, r, shallow);
    // The reader takes the newest row; the older rows move down unchanged.
    std::vector<float> firstRow(r->sideScanBlock, r->sideScanBlock + width);
    r->sideScanBlock[width + 7] = 42.0f; // a mark in row 1: moved, never rebuilt
    run(p, r, deep);
    for (int i = 0; i < width; ++i)
        QCOMPARE(r->sideScanBlock[width + i], firstRow[size_t(i)]);
    QCOMPARE(r->sideScanBlock[2 * width + 7], 42.0f);
    r->sideScanBlock[2 * width + 7] = 1.0f;
    for (int i = 0; i < 200 * width; ++i) {
        QVERIFY(r->sideScanBlock[i] >= 1.0f);
        QVERIFY(20.0f * std::log(r->sideScanBlock[i]) <= 255.5f);
    }
    // Rows 2.. are still empty (black), the first two are not.
    QCOMPARE(r->sideScanBlock[2 * width + 5], 1.0f);
    // Port is mirrored: the floor echo sits symmetrically about the centre,
    // nearer the centre for the shallow (older) row.
    auto echoOffset = [&](const float* row) {
        const int k = int(std::max_element(row + half, row + width) - (row + half));
        const int kp = int(half - 1 - (std::max_element(row, row + half) - row));
        return std::make_pair(kp, k);
    };
    const auto older = echoOffset(r->sideScanBlock + width);
    const auto newer = echoOffset(r->sideScanBlock);
    QVERIFY(std::abs(older.first - older.second) < 5);
    QVERIFY(std::abs(older.second - int(8.0 / 0.0375)) < 8);
    QVERIFY(std::abs(newer.second - int(14.0 / 0.0375)) < 8);
    for (int i = 0; i < 250; ++i)
        run(p, r, deep);
    QVERIFY(r->sideScanBlock[199 * width + half + int(14.0 / 0.0375)] > 1.0f); // 200 rows kept
}

void TestDetector::snippetsAroundDetections()
{
    zelphkit::ParameterBlock p(20);
    p.put(zelph::param::kSideScanSelection, 1);
    zelphkit::Result r;
    const QByteArray data = render(10.0, 20);
    run(p, r, data);
    const int width = 2 * ((data.size() / 512) & ~1);
    const int slot = width / 256;
    QVERIFY(slot >= 2);
    int lit = 0;
    for (int b = 0; b < 256; ++b)
        if (r->qualityFlags[b] == 1)
            lit += r->sideScanBlock[b * slot + slot / 2] > 1.0f;
    QVERIFY(lit > 200);
}

void TestDetector::imageLevelsFollowGainAndContrast_data()
{
    QTest::addColumn<double>("gain");
    QTest::addColumn<float>("contrast");
    QTest::addColumn<double>("expectedStep"); // bytes brighter than without it
    QTest::newRow("+10 dB") << 10.0 << 0.4f << 10.0 * 255 / 60;
    QTest::newRow("+20 dB") << 20.0 << 0.4f << 20.0 * 255 / 60;
    QTest::newRow("+20 dB, lowest contrast") << 20.0 << 0.2f << 20.0 * 255 / 120;
}

// The fan image and the side-scan row show echo level on a fixed scale: more
// TVG gain makes the water column and the floor brighter by its dB on the
// span the contrast sets, as on the head's own data.
void TestDetector::imageLevelsFollowGainAndContrast()
{
    QFETCH(double, gain);
    QFETCH(float, contrast);
    QFETCH(double, expectedStep);
    const int range = 50;
    const double depth = 30.0;
    auto levels = [&](double g, double* fanWater, double* sideWater) {
        zelphkit::ParameterBlock p(range);
        p.put(zelph::param::kContrast, contrast);
        p.put(zelph::param::kSideScanSelection, 2);
        zelphkit::Result r;
        run(p, r, render(depth, range, 0, 0, 4, 50, g));
        // Water column straight below, from 5 m to two thirds of the depth.
        double sum = 0;
        int n = 0;
        for (int row = int(5.0 / range * 329); row < int(depth * 0.66 / range * 329); ++row)
            for (int col = 390; col < 430; ++col, ++n)
                sum += r->fanImage[row * 824 + col];
        *fanWater = sum / n;
        const int half = (int(beamdata::bytesForRange(range)) / 512) & ~1;
        sum = 0;
        n = 0;
        for (int k = int(5.0 / 0.0375); k < int(depth * 0.66 / 0.0375); ++k, ++n)
            sum += 20.0 * std::log(r->sideScanBlock[half + k]);
        *sideWater = sum / n;
    };
    double fan0, side0, fan1, side1;
    // From 10 dB of gain: at 0 dB the quiet water column lies below the span.
    levels(10.0, &fan0, &side0);
    levels(10.0 + gain, &fan1, &side1);
    qInfo() << "fan water column" << fan0 << "->" << fan1 << "side-scan" << side0 << "->" << side1 << "expected step"
            << expectedStep;
    QVERIFY2(std::fabs((fan1 - fan0) - expectedStep) < 0.25 * expectedStep, "fan image");
    QVERIFY2(std::fabs((side1 - side0) - expectedStep) < 0.25 * expectedStep, "side-scan row");
}

void TestDetector::loadsByNameWithQLibrary()
{
    QLibrary lib(QDir(testsupport::binDir()).filePath("Zelph"));
    QVERIFY2(lib.load(), qPrintable(lib.errorString()));
    auto m = reinterpret_cast<ZelphMallocFn>(lib.resolve("zelphMalloc6530"));
    auto pr = reinterpret_cast<ZelphProcessFn>(lib.resolve("zelphProcess6530"));
    auto f = reinterpret_cast<ZelphFreeFn>(lib.resolve("zelphFree6530"));
    QVERIFY(m && pr && f);
    m();
    m(); // a second binding before either release
    zelphkit::ParameterBlock p(20);
    zelphkit::Result r;
    ZelphIqData iq {};
    const QByteArray data = render(6.0, 20);
    pr(p.data(), &iq, r.rec, data.constData(), data.size());
    int good = 0;
    for (int b = 0; b < 256; ++b)
        good += r->qualityFlags[b] == 1;
    QVERIFY(good > 200);
    f();
    f();
}

// Far too much gain clips most echo samples at int16: no crash, sane output,
// and nearly all that is passed as good
// within 60 degrees right (a flat 80 dB leaves the outer beams' echoes on a
// clipped plateau at the end of the record).
void TestDetector::saturatedPingStillDetected()
{
    sim::EchoScene scene;
    scene.depthM = 20.0;
    sim::AcquisitionSettings acq;
    acq.range = 40;
    acq.tvg.fill(39000);
    QByteArray data;
    sim::renderSonarPart(scene, acq, 3, &data);
    int clipped = 0;
    for (int i = 0; i + 1 < data.size(); i += 2) {
        qint16 v;
        std::memcpy(&v, data.constData() + i, 2);
        clipped += v == 32767 || v == -32768;
    }
    QVERIFY(clipped > 1000);
    zelphkit::ParameterBlock p(40);
    zelphkit::Result r;
    run(p, r, data);
    checkSane(r, 256);
    const double maxSlant = (beamdata::samplesForBytes(data.size()) - 40) * 1500.0 / 40000.0;
    zelphkit::Accuracy acc;
    acc.add(r.rec, 256, 20.0, 0.0, maxSlant);
    QVERIFY2(acc.special >= 0.9 * acc.good, qPrintable(QString("%1 of %2 good within").arg(acc.special).arg(acc.good)));
    QVERIFY(acc.good > 0.2 * acc.n);
    // The nadir echo is one long plateau here: no centre, so no nadir time
    // rather than a wrong one.
    const double nadir = zelph::nadirDepthMetres(r->nadirTravelTime);
    QVERIFY(nadir == 0.0 || std::fabs(nadir - 20.0) < zelphkit::s44SpecialOrder(20.0));
}

// A floor given as a height field reaches the echo: the plane written as one
// gives the very same ping, and rolling mounds are sounded where they are.
void TestDetector::floorFromAHeightField()
{
    sim::EchoScene plane;
    plane.depthM = 30.0;
    sim::EchoScene field = plane;
    field.floorDepth = [](double, double) { return 30.0; };
    sim::AcquisitionSettings acq;
    acq.range = 80;
    acq.tvg = sim::plainTvgTable(0.0);
    QByteArray a, b;
    sim::renderSonarPart(plane, acq, 5, &a);
    sim::renderSonarPart(field, acq, 5, &b);
    QVERIFY(a == b);

    // Mounds 2 m high every 50 m across track, a gentle rise forward.
    auto floor = [](double x, double y) { return 30.0 + 2.0 * std::sin(x / 8.0) + 0.05 * y; };
    field.floorDepth = floor;
    sim::renderSonarPart(field, acq, 5, &b);
    zelphkit::ParameterBlock p(80);
    zelphkit::Result r;
    run(p, r, b);
    const double maxSlant = (beamdata::samplesForBytes(b.size()) - 40) * 1500.0 / 40000.0;
    int n = 0, within = 0;
    for (int i = 0; i < 256; ++i) {
        const double phi = r->beamAngles[i] * M_PI / 180.0;
        if (std::fabs(phi) > 60.0 * M_PI / 180.0)
            continue;
        // Where the beam meets the floor: depth d with d = floor(d tan phi, 0).
        double d = 30.0;
        for (int it = 0; it < 60; ++it)
            d = 0.5 * d + 0.5 * floor(d * std::tan(phi), 0.0);
        if (d / std::cos(phi) > maxSlant)
            continue;
        ++n;
        if (r->qualityFlags[i] == 1
            && std::fabs(zelphkit::measuredDepth(r->beamAngles[i], r->travelTimes[i], 1500.0) - d)
                <= zelphkit::s44SpecialOrder(d))
            ++within;
    }
    qInfo() << "mounds: beams" << n << "good and within" << within;
    QVERIFY(n > 150);
    QVERIFY2(within >= 0.95 * n, qPrintable(QString("%1 of %2").arg(within).arg(n)));
}

void TestDetector::shallowSimulatorPingsKeepTheirNadir_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("depth");
    QTest::addColumn<int>("gain");
    QTest::newRow("5 m range, 3 m") << 5 << 3.0 << 20;
    QTest::newRow("10 m range, 8 m") << 10 << 8.0 << 20;
    QTest::newRow("50 m range, 10 m") << 50 << 10.0 << 10;
}

// Pings of the simulated head in shallow water, moving as it does by
// default, with gain to spare: the echo clips, the nadir depth stays.
void TestDetector::shallowSimulatorPingsKeepTheirNadir()
{
    QFETCH(int, range);
    QFETCH(double, depth);
    QFETCH(int, gain);
    sim::SimOptions o;
    o.range = range;
    o.depthM = depth;
    o.gainDb = gain;
    sim::SimulatedHead head(o);
    int clippedPings = 0;
    for (int i = 0; i < 4; ++i) {
        const sim::SimulatedHead::Ping ping = head.nextPing();
        const int bytes = int(beamdata::bytesForRange(ping.range));
        QVERIFY(ping.frame.size() > 42 + bytes);
        const QByteArray sonar = ping.frame.mid(42, bytes);
        int clipped = 0;
        for (int k = 0; k + 1 < sonar.size(); k += 2) {
            qint16 v;
            std::memcpy(&v, sonar.constData() + k, 2);
            clipped += v == 32767 || v == -32768;
        }
        clippedPings += clipped > 0;
        zelphkit::ParameterBlock p(ping.range);
        zelphkit::Result r;
        run(p, r, sonar);
        // The head's roll is not in the block: the nadir echo comes from
        // the roll angle, the beams within 3 degrees of it see the floor
        // slanted by at most a few per cent.
        const double nadir = zelph::nadirDepthMetres(r->nadirTravelTime);
        const double truth = ping.scene.depthM;
        QVERIFY2(std::fabs(nadir - truth) < 0.05 * truth + 0.25,
            qPrintable(QString("ping %1: nadir %2 m, floor %3 m").arg(i).arg(nadir).arg(truth)));
    }
    QVERIFY(clippedPings > 0);
}

namespace {
double rmsCounts(const QByteArray& d, int fromSample, int toSample)
{
    double sum = 0;
    int n = 0;
    for (int k = fromSample; k < toSample; ++k)
        for (int e = 0; e < 128; ++e) {
            qint16 iv, qv;
            std::memcpy(&iv, d.constData() + beamdata::offsetOf(k, e), 2);
            std::memcpy(&qv, d.constData() + beamdata::offsetOf(k, e) + 2, 2);
            sum += double(iv) * iv + double(qv) * qv;
            ++n;
        }
    return std::sqrt(sum / n);
}
} // namespace

void TestDetector::echoSynthesisFollowsSettings()
{
    sim::EchoScene scene;
    scene.depthM = 15.0;
    sim::AcquisitionSettings acq;
    acq.range = 30;
    acq.tvg = sim::plainTvgTable(0.0);
    QByteArray a, b, c;
    sim::renderSonarPart(scene, acq, 11, &a);
    sim::renderSonarPart(scene, acq, 11, &b);
    sim::renderSonarPart(scene, acq, 12, &c);
    QCOMPARE(a.size(), 30 * 13568);
    QVERIFY(a == b); // deterministic for a seed
    QVERIFY(a != c);
    // The nadir echo (15 m = sample 400) stands far above the water column.
    const double echo = rmsCounts(a, 395, 410), water = rmsCounts(a, 100, 300);
    QVERIFY(echo > 100.0 * water);
    // 20 dB more TVG: ten times the counts; 10 dB less power: a third.
    acq.tvg.fill(4875); // 10 dB
    sim::renderSonarPart(scene, acq, 11, &b);
    acq.tvg.fill(14625); // 30 dB
    sim::renderSonarPart(scene, acq, 11, &c);
    const double low = rmsCounts(b, 395, 410);
    QVERIFY(std::fabs(rmsCounts(c, 395, 410) / low - 10.0) < 0.5);
    acq.tvg.fill(4875);
    acq.transmitPower = 210;
    sim::renderSonarPart(scene, acq, 11, &c);
    QVERIFY(std::fabs(rmsCounts(c, 395, 410) / low - 0.316) < 0.03);
    acq.tvg = sim::plainTvgTable(0.0);
    // The echo of a water-column target at 5 m (sample 133) lasts as long as
    // the pulse: about 1 sample at 50 us, 10 at 500 us.
    acq.transmitPower = 220;
    scene.noise = false;
    scene.targets.push_back({ 0.0, 5.0, 0.0 });
    auto duration = [&](int pulseUs) {
        acq.pulseLength = pulseUs;
        QByteArray d;
        sim::renderSonarPart(scene, acq, 11, &d);
        const double peak = rmsCounts(d, 133, 134);
        int n = 0;
        for (int k = 110; k < 160; ++k)
            n += rmsCounts(d, k, k + 1) > 0.5 * peak;
        return n;
    };
    const int shortEcho = duration(50), longEcho = duration(500);
    QVERIFY2(
        shortEcho <= 2 && longEcho >= 9 && longEcho <= 11, qPrintable(QString("%1 %2").arg(shortEcho).arg(longEcho)));
    // Range 0 gives an empty ping.
    acq.range = 0;
    sim::renderSonarPart(scene, acq, 1, &b);
    QCOMPARE(b.size(), 0);
}

namespace {
// Pings over one floor, one after another into one record as a ping decoder
// has them.
struct Run
{
    double depth;
    int range;
    double slope;
    double roll;
    double snr;
};
} // namespace

// Over two thousand pings at ranges of 25 to 150 m, with the outer beams'
// floor inside the record and beyond it: no good sounding is outside three
// times the special-order uncertainty of the true depth (along the beam,
// also where the floor lies beyond the record), and the 95 % uncertainty the record implies
// covers the sounding's own error in 95 % of the good soundings per 10 degrees.
void TestDetector::manyPingsNoBadSoundingGood()
{
    std::vector<Run> runs;
    const int ranges[] = { 25, 40, 50, 75, 100, 125, 150 };
    const double fractions[] = { 0.2, 0.33, 0.5, 0.7, 0.9 };
    int k = 0;
    for (int range : ranges)
        for (double f : fractions) {
            const double slope = (k % 3 == 1) ? 8.0 : (k % 3 == 2 ? -5.0 : 0.0);
            const double roll = (k % 4 == 1) ? 6.0 : (k % 4 == 3 ? -4.0 : 0.0);
            runs.push_back({ f * range, range, slope, roll, (k % 2) ? 50.0 : 40.0 });
            ++k;
        }
    const int perRun = 58;    // 35 runs: 2030 pings
    constexpr int kBins = 14; // -70..70 in 10 degree bins
    struct Tally
    {
        long good[kBins] = {}, covered[kBins] = {};
        long pings = 0, goodTotal = 0, outside = 0, beyond = 0;
        double worstRatio = 0;
        QString worst;
    };
    // Each run in its own record, as each ping decoder has one, on several
    // threads: the library's calls on different records are independent.
    auto runOne = [&](size_t index, Tally* t) {
        const Run& run = runs[index];
        zelphkit::Result r;
        zelphkit::ParameterBlock p(run.range);
        for (int i = 0; i < perRun; ++i) {
            if (run.roll != 0.0)
                p.setRoll(float(run.roll), 0.2f);
            const QByteArray data = render(
                run.depth, run.range, run.slope, run.roll, quint64(1000 * (index * perRun + size_t(i)) + 7), run.snr);
            ZelphIqData iq {};
            zelphProcess6530(p.data(), &iq, r.rec, data.constData(), data.size());
            ++t->pings;
            const double lastSlant = beamdata::samplesForBytes(data.size()) * 1500.0 / 40000.0;
            for (int b = 0; b < 256; ++b) {
                if (r->qualityFlags[b] != 1)
                    continue;
                const float a = r->beamAngles[b];
                const double truth = zelphkit::floorDepthAlong(a, run.depth, run.slope);
                const double err = zelphkit::measuredDepth(a, r->travelTimes[b], 1500.0) - truth;
                ++t->goodTotal;
                t->beyond += !(truth > 0 && truth / std::cos(a * M_PI / 180.0) < lastSlant);
                const double ratio = std::fabs(err) / zelphkit::s44SpecialOrder(truth);
                if (ratio > 3.0) {
                    ++t->outside;
                    if (ratio > t->worstRatio) {
                        t->worstRatio = ratio;
                        t->worst = QString("depth %1 range %2 slope %3 roll %4 beam %5 (%6 deg): %7 m off")
                                       .arg(run.depth)
                                       .arg(run.range)
                                       .arg(run.slope)
                                       .arg(run.roll)
                                       .arg(b)
                                       .arg(a)
                                       .arg(err, 0, 'f', 2);
                    }
                }
                const int bin = std::clamp(int((a + 70.0f) / 10.0f), 0, kBins - 1);
                ++t->good[bin];
                t->covered[bin] += std::fabs(err) <= zelphkit::reportedTvu95(r.rec, 256, b);
            }
        }
    };
    constexpr int kThreads = 4;
    std::vector<Tally> tallies(kThreads);
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w)
        threads.emplace_back([&, w] {
            for (size_t i = size_t(w); i < runs.size(); i += kThreads)
                runOne(i, &tallies[size_t(w)]);
        });
    for (std::thread& t : threads)
        t.join();
    long good[kBins] = {}, covered[kBins] = {};
    long pings = 0, goodTotal = 0, outside = 0, beyond = 0;
    double worstRatio = 0;
    QString worst;
    for (const Tally& t : tallies) {
        for (int i = 0; i < kBins; ++i) {
            good[i] += t.good[i];
            covered[i] += t.covered[i];
        }
        pings += t.pings;
        goodTotal += t.goodTotal;
        outside += t.outside;
        beyond += t.beyond;
        if (t.worstRatio > worstRatio) {
            worstRatio = t.worstRatio;
            worst = t.worst;
        }
    }
    QString table;
    for (int i = 0; i < kBins; ++i)
        table += QString(" [%1,%2) %3/%4").arg(i * 10 - 70).arg(i * 10 - 60).arg(covered[i]).arg(good[i]);
    qInfo().noquote() << "pings" << pings << "good" << goodTotal << "outside 3 x special order" << outside
                      << "beyond the record" << beyond << "; covered by their uncertainty:" << table;
    QVERIFY(pings >= 2000);
    QVERIFY2(outside == 0, qPrintable(QString("%1 good soundings off, worst: %2").arg(outside).arg(worst)));
    for (int i = 0; i < kBins; ++i)
        if (good[i] > 0)
            QVERIFY2(covered[i] >= 0.95 * good[i],
                qPrintable(QString("bin %1: %2 of %3 covered").arg(i * 10 - 70).arg(covered[i]).arg(good[i])));
}

void TestDetector::damagedSamplesGiveNoGoodBlunders_data()
{
    QTest::addColumn<int>("flips"); // single bits flipped over the recording
    QTest::addColumn<int>("bytes"); // random bytes written over the recording
    QTest::newRow("200 bit flips") << 200 << 0;
    QTest::newRow("5000 random bytes") << 0 << 5000;
}

// A recording of 100 pings over a flat 15 m floor with damaged samples: no
// good sounding disagrees with the floor beyond three times the
// special-order uncertainty, and the floor is still sounded.
void TestDetector::damagedSamplesGiveNoGoodBlunders()
{
    QFETCH(int, flips);
    QFETCH(int, bytes);
    const int pings = 100, range = 30;
    const double depth = 15.0;
    std::vector<QByteArray> rec;
    for (int i = 0; i < pings; ++i)
        rec.push_back(render(depth, range, 0, 0, quint64(i + 1)));
    const qint64 pingBytes = rec[0].size();
    quint64 x = 0x2545F4914F6CDD1Dull;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int i = 0; i < flips; ++i) {
        const quint64 at = next() % quint64(pingBytes * pings);
        char* byte = rec[size_t(at / pingBytes)].data() + at % quint64(pingBytes);
        *byte = char(*byte ^ (1 << (next() % 8)));
    }
    for (int i = 0; i < bytes; ++i) {
        const quint64 at = next() % quint64(pingBytes * pings);
        rec[size_t(at / pingBytes)].data()[at % quint64(pingBytes)] = char(next() & 0xFF);
    }
    zelphkit::ParameterBlock p(range);
    zelphkit::Result r;
    long beamsIn60 = 0, goodIn60 = 0, off = 0;
    double worst = 0;
    for (const QByteArray& data : rec) {
        run(p, r, data);
        checkSane(r, 256);
        for (int b = 0; b < 256; ++b) {
            const float a = r->beamAngles[b];
            const double truth = depth; // flat
            beamsIn60 += std::fabs(a) <= 60.0f;
            if (r->qualityFlags[b] != 1)
                continue;
            goodIn60 += std::fabs(a) <= 60.0f;
            const double err = std::fabs(zelphkit::measuredDepth(a, r->travelTimes[b], 1500.0) - truth);
            if (err > 3.0 * zelphkit::s44SpecialOrder(truth)) {
                ++off;
                worst = std::max(worst, err);
            }
        }
    }
    qInfo() << "good within 60 deg" << goodIn60 << "of" << beamsIn60 << "off" << off << "worst" << worst;
    QVERIFY2(off == 0, qPrintable(QString("%1 good soundings off, worst %2 m").arg(off).arg(worst)));
    QVERIFY(goodIn60 >= 0.9 * beamsIn60);
}

// The floor's echo at the outer beams starting just before the end of the
// record (its footprint runs off the end): never a good sounding there.
void TestDetector::echoCutByTheRecordEndIsBad()
{
    const int range = 75;
    for (double depth : { 24.0, 26.0, 28.0 }) {
        zelphkit::ParameterBlock p(range);
        zelphkit::Result r;
        run(p, r, render(depth, range, 0, 0, 3));
        const double lastSlant = beamdata::samplesForBytes(int(beamdata::bytesForRange(range))) * 1500.0 / 40000.0;
        for (int b = 0; b < 256; ++b) {
            const double phi = r->beamAngles[b] * M_PI / 180.0;
            const double slant = depth / std::cos(phi);
            if (r->qualityFlags[b] != 1)
                continue;
            const double err = zelphkit::measuredDepth(r->beamAngles[b], r->travelTimes[b], 1500.0) - depth;
            QVERIFY2(slant < lastSlant && std::fabs(err) <= zelphkit::s44SpecialOrder(depth),
                qPrintable(QString("depth %1 beam %2: slant %3 m of %4, error %5 m")
                               .arg(depth)
                               .arg(b)
                               .arg(slant)
                               .arg(lastSlant)
                               .arg(err)));
        }
    }
}

// Over a deep floor the oblique beams' echoes are long, and the amplitude
// centre lies up to half a footprint off the beam's axis: a phase crossing
// that far from it is still the sounding (a third of a footprint threw out
// beams at 21..32 degrees over 150 m in every ping).
void TestDetector::longFootprintsKeepTheirPhaseCrossings()
{
    zelphkit::ParameterBlock p(300);
    zelphkit::Result r;
    int beams = 0;
    QStringList lost;
    for (quint64 seed = 1; seed <= 4; ++seed) {
        run(p, r, render(150.0, 300, 0, 0, seed));
        for (int b = 0; b < 256; ++b) {
            const float a = std::fabs(r->beamAngles[b]);
            if (a < 20.0f || a > 50.0f)
                continue;
            ++beams;
            const double err = zelphkit::measuredDepth(r->beamAngles[b], r->travelTimes[b], 1500.0) - 150.0;
            if (r->qualityFlags[b] != 1 || std::fabs(err) > zelphkit::s44SpecialOrder(150.0))
                lost << QString("ping %1 beam %2 (%3 deg) flag %4")
                            .arg(seed)
                            .arg(b)
                            .arg(r->beamAngles[b])
                            .arg(int(r->qualityFlags[b]));
        }
    }
    QVERIFY(beams > 400);
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join("; ")));
}

// The vector code paths (the ones this processor runs) against the plain
// build a processor without AVX2 runs: the same soundings, to float
// rounding, the same images.
void TestDetector::vectorAndPlainCodeAgree_data()
{
    QTest::addColumn<double>("depth");
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("slope");
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("selection");
    QTest::addColumn<int>("flips");
    QTest::addColumn<bool>("gate");
    QTest::newRow("flat 10 m") << 10.0 << 30 << 0.0 << int(sim::FloorModel::Dense) << 0 << 0 << false;
    QTest::newRow("flat 150 m, side-scan") << 150.0 << 300 << 0.0 << int(sim::FloorModel::Dense) << 2 << 0 << false;
    QTest::newRow("slope 30 m, snippets") << 30.0 << 100 << 10.0 << int(sim::FloorModel::Dense) << 1 << 0 << false;
    QTest::newRow("line floor 50 m") << 50.0 << 125 << 0.0 << int(sim::FloorModel::Line) << 0 << 0 << false;
    QTest::newRow("damaged samples 15 m") << 15.0 << 30 << 0.0 << int(sim::FloorModel::Dense) << 2 << 400 << false;
    QTest::newRow("depth gate 30 m") << 30.0 << 60 << 0.0 << int(sim::FloorModel::Dense) << 0 << 0 << true;
}

void TestDetector::vectorAndPlainCodeAgree()
{
    QFETCH(double, depth);
    QFETCH(int, range);
    QFETCH(double, slope);
    QFETCH(int, model);
    QFETCH(int, selection);
    QFETCH(int, flips);
    QFETCH(bool, gate);
    QLibrary plain(QDir(testsupport::binDir()).filePath("ZelphPlain"));
    QVERIFY2(plain.load(), qPrintable(plain.errorString()));
    auto plainMalloc = reinterpret_cast<ZelphMallocFn>(plain.resolve("zelphMalloc6530"));
    auto plainProcess = reinterpret_cast<ZelphProcessFn>(plain.resolve("zelphProcess6530"));
    QVERIFY(plainMalloc && plainProcess);
    plainMalloc();
    zelphkit::ParameterBlock p(range);
    p.put(zelph::param::kSideScanSelection, selection);
    if (gate) {
        p.put(zelph::param::kDepthGateMode, std::uint8_t(2));
        p.put(zelph::param::kDepthGateMin, float(depth / 2));
        p.put(zelph::param::kDepthGateMax, float(depth * 1.5));
    }
    zelphkit::Result vec, pl;
    int soundings = 0, timesApart = 0, flagsApart = 0, pixelsApart = 0;
    for (quint64 seed = 1; seed <= 3; ++seed) {
        QByteArray data = render(depth, range, slope, 0, seed, 50, 0, sim::FloorModel(model));
        quint64 x = 0x9E3779B97F4A7C15ull * seed;
        for (int i = 0; i < flips; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            char* byte = data.data() + x % quint64(data.size());
            *byte = char(*byte ^ (1 << (x >> 61)));
        }
        ZelphIqData iq {};
        zelphProcess6530(p.data(), &iq, vec.rec, data.constData(), data.size());
        plainProcess(p.data(), &iq, pl.rec, data.constData(), data.size());
        for (int i = 0; i < 3 * 256; ++i) {
            if (vec->qualityFlags[i] != pl->qualityFlags[i]) {
                ++flagsApart;
                continue;
            }
            if (!vec->qualityFlags[i])
                continue;
            ++soundings;
            timesApart += std::fabs(vec->travelTimes[i] - pl->travelTimes[i]) > 0.01f;
        }
        for (int i = 0; i < zelph::kFanWidth * zelph::kFanHeight; ++i)
            pixelsApart += std::abs(int(vec->fanImage[i]) - int(pl->fanImage[i])) > 1;
        if (selection)
            for (int i = 0; i < 2 * (data.size() / 512); ++i)
                QCOMPARE(vec->sideScanBlock[i], pl->sideScanBlock[i]);
    }
    QVERIFY(soundings > 500);
    // Rounding may tip a threshold for the odd beam, never for more.
    QVERIFY2(flagsApart <= 3 && timesApart <= 3,
        qPrintable(QStringLiteral("%1 flags and %2 of %3 times apart").arg(flagsApart).arg(timesApart).arg(soundings)));
    QCOMPARE(pixelsApart, 0);
}

void TestDetector::workBufferPlaceKeepsOutputs_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("selection");
    QTest::newRow("50 m, side-scan") << 50 << 2;
    QTest::newRow("300 m, snippets") << 300 << 1;
    // Longer than the padded rows fit: rows N apart, as before.
    QTest::newRow("400 m, cut to the buffer") << 400 << 2;
}

// The beam powers lie on whole cache lines of the caller's work buffer
// wherever it starts (and N apart where padded rows do not fit): the same
// soundings, fan image and side-scan row for every start.
void TestDetector::workBufferPlaceKeepsOutputs()
{
    QFETCH(int, range);
    QFETCH(int, selection);
    const QByteArray data = render(range / 2.0, range);
    zelphkit::ParameterBlock p(range);
    p.put(zelph::param::kSideScanSelection, selection);
    std::vector<float> buffer(size_t(zelph::kWorkBufferAElements) + 16);
    const int width = 2 * (data.size() / 512 / 2);
    zelphkit::Result first;
    run(p, first, data);
    QVERIFY(std::count(first->qualityFlags, first->qualityFlags + 256, 1) > 100);
    // Floats from a 64-byte boundary: each place a different padding.
    const std::uintptr_t lineStart = (64 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 64) % 64 / 4;
    for (int offset : { 1, 3, 8, 15 }) {
        zelphkit::Result r;
        float* own = r->workBufferA;
        r->workBufferA = buffer.data() + lineStart + offset;
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        run(p, r, data);
        r->workBufferA = own;
        for (int i = 0; i < 3 * 256; ++i) {
            QCOMPARE(r->qualityFlags[i], first->qualityFlags[i]);
            QCOMPARE(r->travelTimes[i], first->travelTimes[i]);
        }
        QVERIFY(std::equal(r->fanImage, r->fanImage + zelph::kFanWidth * zelph::kFanHeight, first->fanImage));
        QVERIFY(std::equal(r->sideScanBlock, r->sideScanBlock + width, first->sideScanBlock));
    }
}

QTEST_GUILESS_MAIN(TestDetector)
#include "tst_detector.moc"
