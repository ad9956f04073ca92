// The simulator's two sea-floor models: choosing one, what the line floor
// puts into the beam data, and the envelope reaching every element at its
// own time.
#include "EchoSynth.h"
#include "HeadModel.h"
#include "SimOptions.h"

#include <zelph/BeamDataFormat.h>

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace sim;

namespace {

double elementPower(const QByteArray& d, int k, int e)
{
    qint16 v[2];
    std::memcpy(v, d.constData() + beamdata::offsetOf(k, e), 4);
    return double(v[0]) * v[0] + double(v[1]) * v[1];
}

// Sample of the largest power of elements [e0, e1) summed, within [k0, k1).
int peakSample(const QByteArray& d, int e0, int e1, int k0, int k1)
{
    int best = k0;
    double bestP = -1;
    for (int k = k0; k < k1; ++k) {
        double p = 0;
        for (int e = e0; e < e1; ++e)
            p += elementPower(d, k, e);
        if (p > bestP) {
            bestP = p;
            best = k;
        }
    }
    return best;
}

} // namespace

class TestFloorModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void optionChoosesTheModel_data();
    void optionChoosesTheModel();
    void lineFloorLevelsAndEcho();
    void envelopeReachesEachElementAtItsOwnTime();
};

void TestFloorModel::optionChoosesTheModel_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("model");
    QTest::newRow("default") << QStringList {} << true << int(FloorModel::Dense);
    QTest::newRow("dense") << QStringList { "--floor-model", "dense" } << true << int(FloorModel::Dense);
    QTest::newRow("line") << QStringList { "--floor-model", "line" } << true << int(FloorModel::Line);
    QTest::newRow("other") << QStringList { "--floor-model", "sand" } << false << 0;
    QTest::newRow("empty") << QStringList { "--floor-model", "" } << false << 0;
}

void TestFloorModel::optionChoosesTheModel()
{
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    QFETCH(int, model);
    SimOptions o;
    QString message;
    const ParseResult r = parseSimOptions(QStringList { "sonarhead-sim" } + args, &o, &message);
    QCOMPARE(r == ParseResult::Ok, ok);
    if (!ok) {
        QVERIFY2(message.contains("--floor-model"), qPrintable(message));
        return;
    }
    QCOMPARE(int(o.floorModel), model);
    // The head renders its pings with it.
    o.range = 10;
    o.depthM = 6.0;
    SimulatedHead head(o);
    QCOMPARE(int(head.nextPing().scene.floorModel), model);
    SimOptions h;
    QCOMPARE(parseSimOptions({ "sonarhead-sim", "--help" }, &h, &message), ParseResult::Help);
    QVERIFY(message.contains("--floor-model"));
}

// The line floor's samples: scaled so that the 99.9th percentile of the
// element magnitudes is 9000, the nadir echo where the floor is, the noise
// set below the mean echo level, the same bytes for the same seed.
void TestFloorModel::lineFloorLevelsAndEcho()
{
    EchoScene scene;
    scene.floorModel = FloorModel::Line;
    scene.depthM = 10.0;
    scene.snrDb = 30.0;
    AcquisitionSettings acq;
    acq.range = 25;
    QByteArray a, b;
    renderSonarPart(scene, acq, 5, &a);
    renderSonarPart(scene, acq, 5, &b);
    QCOMPARE(a.size(), 25 * 13568);
    QVERIFY(a == b);
    const int nS = beamdata::samplesForBytes(a.size());
    std::vector<double> mags;
    for (int k = 0; k < nS; ++k)
        for (int e = 0; e < 128; ++e)
            mags.push_back(std::sqrt(elementPower(a, k, e)));
    std::nth_element(mags.begin(), mags.begin() + std::ptrdiff_t(0.999 * mags.size()), mags.end());
    QVERIFY2(std::fabs(mags[size_t(0.999 * mags.size())] - 9000.0) < 60.0,
        qPrintable(QString::number(mags[size_t(0.999 * mags.size())])));
    const int nadir = peakSample(a, 0, 128, 20, nS);
    QVERIFY2(std::abs(nadir - int(std::lround(10.0 / 0.0375))) <= 1, qPrintable(QString::number(nadir)));
    // Before the first echo only noise: 30 dB below the mean echo level,
    // which lies within a few dB of the echo after the nadir.
    double water = 0, echo = 0;
    for (int k = 50; k < 200; ++k)
        for (int e = 0; e < 128; ++e)
            water += elementPower(a, k, e);
    for (int k = 300; k < nS; ++k)
        for (int e = 0; e < 128; ++e)
            echo += elementPower(a, k, e);
    const double ratioDb = 10.0 * std::log10((echo / (nS - 300)) / (water / 150));
    QVERIFY2(ratioDb > 24.0 && ratioDb < 36.0, qPrintable(QString::number(ratioDb)));
}

// Sound from 60 degrees to starboard reaches the starboard end of the array
// some 5 samples before the port end (0.45 m of aperture times sin 60): a
// lone target of the dense model far above a floor beyond the range.
void TestFloorModel::envelopeReachesEachElementAtItsOwnTime()
{
    EchoScene scene;
    scene.noise = false;
    scene.depthM = 200.0;
    scene.targets.push_back({ 20.0 * std::sin(60.0 * M_PI / 180.0), 20.0 * std::cos(60.0 * M_PI / 180.0), 0.0 });
    AcquisitionSettings acq;
    acq.range = 40;
    acq.tvg = plainTvgTable(0.0);
    QByteArray d;
    renderSonarPart(scene, acq, 3, &d);
    const int k0 = int(std::lround(20.0 / 0.0375));
    const int port = peakSample(d, 0, 8, k0 - 40, k0 + 40);
    const int starboard = peakSample(d, 120, 128, k0 - 40, k0 + 40);
    const double expected = (beamdata::elementPosition(124) - beamdata::elementPosition(4))
        * std::sin(60.0 * M_PI / 180.0) / 1500.0 * 20000.0;
    qInfo() << "port end peaks at" << port << "starboard end at" << starboard << "expected apart" << expected;
    QVERIFY2(std::fabs((port - starboard) - expected) <= 1.5, qPrintable(QString("%1 %2").arg(port).arg(starboard)));
}

QTEST_GUILESS_MAIN(TestFloorModel)
#include "tst_floormodel.moc"
