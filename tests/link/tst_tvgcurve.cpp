// The TVG table of the "<<SP" command: clamping, nadir hysteresis, the
// nadir estimate, automatic gain and the three pieces of the curve.
#include <QtTest>

#include <cmath>

#include "HubTestFrames.h"
#include "ProcessData.h"
#include "SpyAccess.h"
#include "TestSupport.h"
#include "TvgCurve.h"

namespace {
// A two-way nadir travel time whose depth truncates to d metres.
float travelTimeForDepth(int d)
{
    return float((d + 0.5) / 0.0375);
}

struct Beams
{
    float toa[256] = {};
    unsigned char quality[256] = {};
};

TvgNadirInput input(float nadirTravelTime, double range, const Beams* b = nullptr)
{
    TvgNadirInput in;
    in.nadirTravelTime = nadirTravelTime;
    in.blockRange = range;
    if (b) {
        in.travelTimes = b->toa;
        in.qualityFlags = b->quality;
    }
    return in;
}

QVector<quint16> table(TvgCurve& c, const TvgNadirInput& in, int gain = 0, int absorption = 15, int spreading = 15)
{
    return c.TVG_make2(absorption, 600, 0, 400, spreading, gain, in);
}

int code(double g, double maxGain = 80.0)
{
    g = std::min(std::max(g, 0.0), maxGain);
    return int(g * 39000 / maxGain);
}
} // namespace

class TstTvgCurve : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void gainAboveMaximumClampsEveryPoint()
    {
        TvgCurve c;
        const QVector<quint16> t = table(c, input(travelTimeForDepth(20), 50), 90);
        QCOMPARE(t.size(), 600);
        for (quint16 v : t)
            QCOMPARE(int(v), 39000);
    }

    void codesNeverExceedMaxTvgCode()
    {
        TvgCurve c;
        c.maxTvgCode = 30000;
        for (quint16 v : table(c, input(travelTimeForDepth(20), 50), 90))
            QCOMPARE(int(v), 30000);
    }

    void nadirHysteresis()
    {
        TvgCurve c;
        c.previousNadir = 20;
        table(c, input(travelTimeForDepth(21), 50));
        QCOMPARE(c.nadirDepth, 20); // under 2 m: ignored
        QCOMPARE(c.previousNadir, 20);
        table(c, input(travelTimeForDepth(24), 50));
        QCOMPARE(c.nadirDepth, 24); // taken
        QCOMPARE(c.previousNadir, 24);
        table(c, input(travelTimeForDepth(31), 50));
        QCOMPARE(c.nadirDepth, 24); // a jump of 7 m: rejected
        QCOMPARE(c.previousNadir, 24);
        table(c, input(travelTimeForDepth(30), 50));
        QCOMPARE(c.nadirDepth, 30); // exactly 6 m: taken
    }

    void previousNadirResetWhenBeyondRange()
    {
        TvgCurve c;
        c.previousNadir = 45; // more than 0.8 x 50 m
        table(c, input(travelTimeForDepth(12), 50));
        QCOMPARE(c.previousNadir, 12);
        QCOMPARE(c.nadirDepth, 12);
    }

    // A library that writes the two-way nadir time, as the result record
    // defines it, through a hub: the curve places the nadir at the true depth.
    void depthFromTheHubsTwoWayTime_data()
    {
        QTest::addColumn<float>("twoWay");
        QTest::addColumn<int>("rangeM");
        QTest::addColumn<int>("depth");
        QTest::newRow("30 m at 50 m") << 800.0f << 50 << 30;
        QTest::newRow("10 m at 20 m") << 267.0f << 20 << 10;
        QTest::newRow("100 m at 150 m") << 2668.0f << 150 << 100;
    }
    void depthFromTheHubsTwoWayTime()
    {
        QFETCH(float, twoWay);
        QFETCH(int, rangeM);
        QFETCH(int, depth);
        ZelphSpyState* spy = hubtest::spy();
        QVERIFY2(spy, "libZelphSpy.so must lie next to the test");
        spy->nadirTravelTime = twoWay;
        ProcessData hub(testsupport::freeUdpPort(), nullptr, QStringLiteral("ZelphSpy"));
        _DataVector q = makeDataVector();
        for (int i = 1; i <= 2; ++i) // beam data are decoded one frame late
            q->append(hubtest::buildFrame(i, quint16(rangeM)));
        hub.AnalyzeZelphData(q);
        spy->nadirTravelTime = 0.0f;
        const NadirInputs latest = hub.latestNadirInputs();
        QCOMPARE(latest.nadirTravelTime, twoWay);
        TvgCurve c;
        table(c, tvg::inputFrom(latest));
        QCOMPARE(c.nadirDepth, depth);
        QCOMPARE(c.lastNadirPoint, int(2.0 * depth / 1.5)); // the echo's two-way milliseconds
        QCOMPARE(int(zelph::nadirDepthMetres(latest.nadirTravelTime)), depth);
    }

    void noDetectionGivesFiveMetres()
    {
        TvgCurve c;
        Beams none;
        table(c, input(0.0f, 50, &none));
        QCOMPARE(c.nadirDepth, 5);
        QCOMPARE(c.lastNadirPoint, 6);
        QCOMPARE(c.lastAnglePoint, 10);
        // Without any result record at all the estimate is the same.
        TvgCurve c2;
        table(c2, input(0.0f, 50));
        QCOMPARE(c2.nadirDepth, 5);
    }

    void nadirEstimateUsesMiddleTenOfCentralBeams()
    {
        Beams b;
        // Beams 118..137 hold 100..119 samples; the 6th..15th largest are
        // 114 down to 105: mean 109 (integer) -> 109 x 750 / 20000 = 4.0875.
        for (int k = 0; k < 20; ++k) {
            b.toa[118 + k] = 100.0f + k + 0.7f;
            b.quality[118 + k] = 1;
        }
        b.toa[117] = 5000.0f; // outside the central beams
        b.quality[117] = 1;
        TvgCurve c;
        QCOMPARE(c.CalNadirValue(b.toa, b.quality), 4);
        QCOMPARE(c.nadirScratch[0], 100);

        // Bad and missing detections count as zero and drop out of the mean.
        Beams deep;
        for (int k = 0; k < 20; ++k) {
            deep.toa[118 + k] = 4000.0f;
            deep.quality[118 + k] = (k % 2) ? 1 : 2;
        }
        // Ten good values of 4000 sort first: positions 5..9 are 4000,
        // 10..14 zero -> mean 4000 -> 150 m.
        QCOMPARE(c.CalNadirValue(deep.toa, deep.quality), 150);
    }

    void autoGainAtSevenMetres()
    {
        TvgCurve c;
        c.autoGain = true;
        c.bsnValue = -9.0f;
        table(c, input(travelTimeForDepth(7), 50), 0, 15, 20);
        QCOMPARE(c.nadirDepth, 7);
        QCOMPARE(c.lastSpreading, 12);
        QCOMPARE(c.bs0Value, -7.0f);
        QCOMPARE(c.bsnValue, -7.0f);

        // bsnValue only follows upwards.
        TvgCurve up;
        up.autoGain = true;
        table(up, input(travelTimeForDepth(7), 50));
        QCOMPARE(up.bsnValue, -0.0f);
    }

    void autoGainOffUsesOperatorSpreading()
    {
        TvgCurve c;
        table(c, input(travelTimeForDepth(7), 50), 0, 15, 20);
        QCOMPARE(c.lastSpreading, 20);
        QCOMPARE(c.bs0Value, -10.0f);
    }

    void farPointsRepeatPoint399()
    {
        TvgCurve c;
        const QVector<quint16> t = table(c, input(travelTimeForDepth(30), 100), 5);
        for (int j = 400; j < 600; ++j)
            QCOMPARE(t[j], t[399]);
        QVERIFY(t[399] != 0);
    }

    void threePiecesOfTheCurve()
    {
        // H = 20 m: nadir point l = 26, angle point m = 41 at 50 degrees.
        TvgCurve c;
        const int K = 15, alpha = 30, G = 10;
        const QVector<quint16> t = table(c, input(travelTimeForDepth(20), 100), G, alpha, K);
        QCOMPARE(c.lastNadirPoint, 26);
        QCOMPARE(c.lastAnglePoint, 41);
        const double H = 20, bs0 = -10, bsn = 0, bsd = -20, ca = 50, pi = std::acos(-1.0);
        auto absorb = [&](double x) { return 0.0015 * alpha * x; };
        // Below the nadir (j = 10, t = 11).
        double tt = 11;
        double g = K * std::log10(0.75 * tt) - bsn * tt / 26 + absorb(tt) + G;
        QCOMPARE(int(t[10]), code(g));
        // Between nadir and Ca (j = 30, t = 31).
        tt = 31;
        const double theta = std::acos(std::min(1.0, 2 * H / (1.5 * tt))) * 180 / pi;
        g = K * std::log10(0.75 * tt) - (bsn + theta * (bs0 - bsn) / ca) + absorb(tt) + G;
        QCOMPARE(int(t[30]), code(g));
        // Beyond Ca (j = 200, t = 201).
        tt = 201;
        g = K * std::log10(0.75 * tt)
            - (bs0 - bsd * std::log10(2 * H / (1.5 * tt)) + bsd * std::log10(2 * H / (1.5 * 41))) + absorb(tt) + G;
        QCOMPARE(int(t[200]), code(g));
    }

    void yazhiPointsAreZero()
    {
        TvgCurve c;
        const QVector<quint16> t = c.TVG_make2(15, 600, 10, 400, 15, 20, input(travelTimeForDepth(20), 100));
        for (int j = 0; j < 10; ++j)
            QCOMPARE(int(t[j]), code(20)); // only the offset remains
        QVERIFY(t[10] != t[0]);
    }

    void hostileInputsGiveFiniteCodes_data()
    {
        QTest::addColumn<float>("nadir");
        QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("inf") << std::numeric_limits<float>::infinity();
        QTest::newRow("huge") << 3.0e38f;
        QTest::newRow("negative") << -4000.0f;
    }
    void hostileInputsGiveFiniteCodes()
    {
        QFETCH(float, nadir);
        Beams b;
        for (int k = 0; k < 20; ++k) {
            b.toa[118 + k] = std::numeric_limits<float>::quiet_NaN();
            b.quality[118 + k] = 1;
        }
        TvgCurve c;
        const QVector<quint16> t = table(c, input(nadir, 50, &b), 10);
        QCOMPARE(t.size(), 600);
        for (quint16 v : t)
            QVERIFY(v <= 39000);
    }
};

QTEST_GUILESS_MAIN(TstTvgCurve)
#include "tst_tvgcurve.moc"
