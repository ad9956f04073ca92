// Automatic range against a modelled floor: where it settles, how often it
// changes the range, and which beams it believes.
#include "AppSettings.h"
#include "AutoRange.h"

#include <QtTest>
#include <cmath>
#include <deque>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kVel = 1500.0;
constexpr int kBeams = 256;
constexpr int kMaxIndex = 15;

double travelTime(double slantM)
{
    return slantM * 2.0 / kVel * 20000.0;
}

// A floor under the head: flat or sloping across-track, seen by 256 beams
// from -70 to 70 degrees. A beam detects when its slant range is inside the
// ping's range; at a range more than four times the depth the outer beams
// (beyond 60 degrees) are lost, as the head's long-range pings lose them.
struct Floor
{
    double depthM = 28.0;
    double slopeDeg = 0.0;
    double noiseM = 0.3;
    unsigned seed = 12345;
    int strayEvery = 0; // one beam far too deep on every n-th ping

    double noise()
    {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) % 2001 / 1000.0 - 1.0) * noiseM;
    }

    std::unique_ptr<BottomCalculationResult> ping(int rangeM, int pingIndex)
    {
        auto r = std::make_unique<BottomCalculationResult>();
        const double t = std::tan(slopeDeg * kPi / 180.0);
        for (int i = 0; i < kBeams; ++i) {
            const double a = (-70.0 + 140.0 * i / (kBeams - 1)) * kPi / 180.0;
            r->beamAngles[i] = float(a * 180.0 / kPi);
            // Ray (sin a, cos a) meets z = depth + x tan(slope).
            const double denom = std::cos(a) - std::sin(a) * t;
            const double slant = denom > 0 ? depthM / denom : 1e9;
            const bool lostOuter = rangeM > 4.0 * depthM && std::fabs(a) > 60.0 * kPi / 180.0;
            if (slant < 0.95 * rangeM && !lostOuter) {
                r->travelTimes[i] = float(travelTime(slant + noise()));
                r->qualityFlags[i] = 1;
            }
        }
        if (strayEvery > 0 && pingIndex % strayEvery == 0) {
            r->travelTimes[130] = float(travelTime(3.0 * depthM));
            r->qualityFlags[130] = 1;
        }
        return r;
    }
};

struct Run
{
    int index = 0;
    int changes = 0;
    int lastChangePing = -1;
};

// Pings reach the head's range one ping late: the ping after a change is
// still taken at the old range.
Run fly(Floor& floor, int startIndex, int pings)
{
    AutoRange ar;
    Run run;
    run.index = startIndex;
    std::deque<int> inFlight { appsettings::rangeMetres(startIndex) };
    for (int p = 0; p < pings; ++p) {
        const int pingRange = inFlight.front();
        inFlight.pop_front();
        inFlight.push_back(appsettings::rangeMetres(run.index));
        auto r = floor.ping(pingRange, p);
        const int next = ar.onPing(*r, kVel, kBeams, pingRange, run.index, kMaxIndex);
        if (next != run.index) {
            ++run.changes;
            run.lastChangePing = p;
            run.index = next;
        }
    }
    return run;
}

} // namespace

class TestAutoRange : public QObject
{
    Q_OBJECT
private slots:
    void settlesWithOneChangeAtMost_data()
    {
        QTest::addColumn<double>("depth");
        QTest::addColumn<double>("slope");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("settled"); // range in metres
        QTest::addColumn<int>("maxChanges");
        // 3 x 28 = 84: 90 m; 100 m is within the margin and stays.
        QTest::newRow("flat 28 m from 70 m") << 28.0 << 0.0 << 7 << 90 << 1;
        QTest::newRow("flat 28 m from 100 m") << 28.0 << 0.0 << 10 << 100 << 0;
        // 125 m is within 84 + 125 / 3: it stays.
        QTest::newRow("flat 28 m from 125 m") << 28.0 << 0.0 << 11 << 125 << 0;
        QTest::newRow("flat 28 m from 5 m") << 28.0 << 0.0 << 0 << 100 << 2;
        // 24 m wanted, down with headroom: 30 m, not 40 then 30.
        QTest::newRow("flat 8 m from 50 m") << 8.0 << 0.0 << 5 << 30 << 1;
        // On a slope the longer range shows more of the deep side: one more step.
        QTest::newRow("slope 8 deg, 30 m") << 30.0 << 8.0 << 7 << 125 << 2;
        QTest::newRow("slope 15 deg, 20 m") << 20.0 << 15.0 << 5 << 125 << 2;
        // Deeper than the range: nothing seen at 20 m, it looks out as far as
        // it goes and comes back.
        QTest::newRow("60 m floor from 20 m") << 60.0 << 0.0 << 2 << 250 << 1;
        QTest::newRow("floor beyond every range") << 400.0 << 0.0 << 7 << 250 << 2;
        QTest::newRow("flat 1 m at 5 m") << 1.0 << 0.0 << 0 << 5 << 0;
    }
    void settlesWithOneChangeAtMost()
    {
        QFETCH(double, depth);
        QFETCH(double, slope);
        QFETCH(int, start);
        QFETCH(int, settled);
        QFETCH(int, maxChanges);
        Floor floor;
        floor.depthM = depth;
        floor.slopeDeg = slope;
        const Run run = fly(floor, start, 2000);
        QCOMPARE(appsettings::rangeMetres(run.index), settled);
        QVERIFY2(run.changes <= maxChanges, qPrintable(QString::number(run.changes)));
        // Settled early and for good.
        QVERIFY2(run.lastChangePing < 100, qPrintable(QString::number(run.lastChangePing)));
    }

    // Depth right at a step: 3 x 33.3 = 100. The old rule went up and down
    // with every wobble of the depth across it.
    void aDepthAtAStepDoesNotToggle_data()
    {
        QTest::addColumn<double>("depth");
        for (double d : { 33.0, 33.3, 33.6, 41.5, 41.8 })
            QTest::newRow(qPrintable(QString::number(d))) << d;
    }
    void aDepthAtAStepDoesNotToggle()
    {
        QFETCH(double, depth);
        Floor floor;
        floor.depthM = depth;
        floor.noiseM = 0.6;
        const Run run = fly(floor, 10, 3000);
        QVERIFY2(run.changes <= 1, qPrintable(QString::number(run.changes)));
    }

    void aStrayDetectionMovesNothing()
    {
        Floor floor;
        floor.depthM = 18.0;
        floor.strayEvery = 7;
        const Run run = fly(floor, 4, 1000); // 40 m; 3 x 18 = 54 wants 60 m
        QCOMPARE(appsettings::rangeMetres(run.index), 60);
        QCOMPARE(run.changes, 1);
    }

    void aNewFloorGetsOneChange()
    {
        Floor floor;
        floor.depthM = 28.0;
        AutoRange ar;
        int index = 9; // 90 m
        int changes = 0;
        auto fly = [&](int pings) {
            for (int p = 0; p < pings; ++p) {
                auto r = floor.ping(appsettings::rangeMetres(index), p);
                const int next = ar.onPing(*r, kVel, kBeams, appsettings::rangeMetres(index), index, kMaxIndex);
                changes += next != index;
                index = next;
            }
        };
        fly(200);
        QCOMPARE(changes, 0);
        floor.depthM = 70.0; // 210 m wanted: straight to 250
        fly(200);
        QCOMPARE(changes, 1);
        QCOMPARE(appsettings::rangeMetres(index), 250);
        floor.depthM = 12.0; // 36 x 1.15: 50 m
        fly(200);
        QCOMPARE(changes, 2);
        QCOMPARE(appsettings::rangeMetres(index), 50);
    }

    void pingsAtAnotherRangeCountForNothing()
    {
        Floor floor;
        floor.depthM = 40.0;
        AutoRange ar;
        for (int p = 0; p < 50; ++p) {
            auto r = floor.ping(50, p);
            // Taken at 50 m while 100 m is asked for.
            QCOMPARE(ar.onPing(*r, kVel, kBeams, 50, 10, kMaxIndex), 10);
        }
    }

    void beamsScaleWithTheBeamCount_data()
    {
        QTest::addColumn<int>("beams");
        QTest::addColumn<int>("centre");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("outerRight");
        QTest::newRow("256") << 256 << 130 << 20 << 235 << 251;
        QTest::newRow("128") << 128 << 66 << 11 << 117 << 125;
        QTest::newRow("64") << 64 << 34 << 7 << 58 << 62;
    }
    void beamsScaleWithTheBeamCount()
    {
        QFETCH(int, beams);
        QFETCH(int, centre);
        QFETCH(int, left);
        QFETCH(int, right);
        QFETCH(int, outerRight);
        const AutoRange::Beams b = AutoRange::beamsFor(beams);
        QCOMPARE(b.centre, centre);
        QCOMPARE(b.left, left);
        QCOMPARE(b.right, right);
        QCOMPARE(b.outerRight, outerRight);
    }

    void onlyGoodDetectionsCount()
    {
        Floor floor;
        floor.depthM = 10.0;
        auto r = floor.ping(50, 1);
        QVERIFY(std::fabs(AutoRange::deepest(*r, kVel, kBeams) - 10.0) < 0.5);
        // A bad detection and a beam without one, far deeper, are not believed.
        r->travelTimes[130] = float(travelTime(80.0));
        r->qualityFlags[130] = 2;
        r->travelTimes[20] = float(travelTime(300.0));
        r->qualityFlags[20] = 0;
        QVERIFY(std::fabs(AutoRange::deepest(*r, kVel, kBeams) - 10.0) < 0.5);
        // An outer beam 30 m deeper than the beam inside it is held to it.
        r->travelTimes[5] = float(travelTime(40.0 / std::cos(double(r->beamAngles[5]) * kPi / 180.0)));
        QVERIFY(std::fabs(AutoRange::deepest(*r, kVel, kBeams) - 10.0) < 0.5);
        // With 128 beams nothing beyond beam 127 is read.
        auto few = std::make_unique<BottomCalculationResult>();
        few->qualityFlags[246] = few->qualityFlags[251] = 1;
        few->travelTimes[246] = few->travelTimes[251] = float(travelTime(200.0));
        QVERIFY(std::isnan(AutoRange::deepest(*few, kVel, 128)));
    }
};

QTEST_GUILESS_MAIN(TestAutoRange)
#include "tst_autorange.moc"
