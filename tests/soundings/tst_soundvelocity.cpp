// Sound-velocity profiles: the file format with its faults, and ray tracing
// through constant-gradient layers against a path computed by hand.
#include <QtTest>

#include <cmath>

#include "SoundVelocityProfile.h"
#include "TestSupport.h"

using soundings::RayEnd;
using soundings::SoundVelocityProfile;

// The parser is tested with small texts, the tracing with rays whose end is known in another way:
// from a formula, from step-by-step integration, from a differently sampled profile or from stored
// numbers. Angles are measured from the vertical and passed in radians, times are one way, and
// depths count downwards in metres.
class TstSoundVelocity : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The expected number of points also says whether the text is accepted: zero or more means
    // yes, -1 means no. The third column matters only for rejected texts.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("points");        // -1: rejected
        QTest::addColumn<QString>("errorPart"); // part of the message when rejected
        // Blank lines, a comment line and a comment after the values are skipped, so five lines
        // give three points.
        QTest::newRow("spaces and comments")
            << QByteArray("# cast 1\n0 1500.5\n\n10  1498 # thermocline\n40 1490\n") << 3 << QString();
        QTest::newRow("commas, tabs, CR LF") << QByteArray("0,1500\r\n5\t1501\r\n") << 2 << QString();
        QTest::newRow("unsorted") << QByteArray("0 1500\n20 1495\n10 1497\n") << -1 << QString("line 3");
        // An equal depth is refused as well as a smaller one. Two speeds at one depth would make a
        // layer of no thickness, and its gradient a division by zero.
        QTest::newRow("repeated depth") << QByteArray("0 1500\n10 1497\n10 1496\n") << -1 << QString("sorted");
        QTest::newRow("empty") << QByteArray("") << -1 << QString("no depth");
        QTest::newRow("comments only") << QByteArray("# nothing\n   \n") << -1 << QString("no depth");
        QTest::newRow("one field") << QByteArray("0 1500\n12\n") << -1 << QString("line 2");
        QTest::newRow("three fields") << QByteArray("0 1500 7\n") << -1 << QString("line 1");
        QTest::newRow("not a number") << QByteArray("0 fast\n") << -1 << QString("line 1");
        QTest::newRow("speed out of range") << QByteArray("0 150\n") << -1 << QString("sound speed");
        QTest::newRow("negative depth") << QByteArray("-3 1500\n") << -1 << QString("depth");
        // Text conversion can accept nan as a number, and NaN compares false with any limit, so a
        // plain test for too small or too large would let it through.
        QTest::newRow("nan") << QByteArray("0 nan\n") << -1 << QString("line 1");
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, points);
        QFETCH(QString, errorPart);
        SoundVelocityProfile p;
        QString error;
        const bool ok = SoundVelocityProfile::parse(text, &p, &error);
        // Acceptance must agree with the table in both directions, so a faulty text that parses
        // fails here before its message is looked at.
        QCOMPARE(ok, points >= 0);
        if (ok) {
            QCOMPARE(p.points().size(), points);
        } else {
            QVERIFY2(error.contains(errorPart), qPrintable(error));
            QVERIFY(p.isEmpty()); // a rejected file leaves nothing half read
        }
    }

    void loadNamesTheFile()
    {
        testsupport::IsolatedWorkDir dir;
        SoundVelocityProfile p;
        QString error;
        QVERIFY(!SoundVelocityProfile::load(dir.file("missing.svp"), &p, &error));
        QVERIFY(error.contains("missing.svp"));
        QFile f(dir.file("bad.svp"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("0 1500\n5 1490\n3 1491\n");
        f.close();
        QVERIFY(!SoundVelocityProfile::load(dir.file("bad.svp"), &p, &error));
        QVERIFY2(error.contains("bad.svp") && error.contains("line 3"), qPrintable(error));
    }

    // Layer 1, 0..20 m at 1500 m/s; layer 2, 20..60 m from 1500 to 1580
    // m/s (g = 2 /s). A ray leaving 2 m at 45 degrees for 40 ms (one way):
    //   layer 1: 18 m down, 18 m across, 18 sqrt2 / 1500 = 16.97056 ms;
    //   layer 2: Snell's p = sin45 / 1500, 23.02944 ms left; on the arc
    //   tan(theta/2) = tan(22.5 deg) exp(g t) -> theta = 46.89642 deg;
    //   c = sin(theta) / p = 1548.8174 m/s, (c - 1500) / g = 24.4087 m down;
    //   (cos45 - cos theta) / (p g) = 25.2303 m across.
    // Ends at 44.4087 m depth and 43.2303 m across; a straight ray at
    // 1500 m/s would end at 44.4264 m and 42.4264 m, 0.8 m nearer.
    void twoLayerRayByHand()
    {
        SoundVelocityProfile p;
        QString error;
        QVERIFY(SoundVelocityProfile::parse("0 1500\n20 1500\n60 1580\n", &p, &error));
        // The arguments are the angle, the one-way time, the starting depth and the sound speed at
        // the start, which together with the angle fixes Snell's constant.
        const RayEnd e = p.trace(45.0 * M_PI / 180.0, 0.040, 2.0, 1500.0);
        QVERIFY(e.ok);
        // The exponent holds the gradient, 2 per second, times the time left after the 18 m of
        // constant speed.
        const double theta
            = 2 * std::atan(std::tan(22.5 * M_PI / 180.0) * std::exp(2.0 * (0.040 - 18 * std::sqrt(2.0) / 1500)));
        const double pc = std::sin(M_PI / 4) / 1500.0;
        const double depth = 20.0 + (std::sin(theta) / pc - 1500.0) / 2.0;
        const double across = 18.0 + (std::cos(M_PI / 4) - std::cos(theta)) / (pc * 2.0);
        // The formulas are first held against the numbers worked out by hand, then the traced ray
        // against the formulas with a much tighter limit. A failure in the first pair points to
        // the test, in the second to the tracing.
        QVERIFY2(std::fabs(depth - 44.4087) < 5e-4, qPrintable(QString::number(depth, 'f', 5)));
        QVERIFY2(std::fabs(across - 43.2303) < 5e-4, qPrintable(QString::number(across, 'f', 5)));
        QVERIFY2(std::fabs(e.depthM - depth) < 1e-6, qPrintable(QString::number(e.depthM, 'f', 6)));
        QVERIFY2(std::fabs(e.horizontalM - across) < 1e-6, qPrintable(QString::number(e.horizontalM, 'f', 6)));
    }

    // The same path by small steps of Snell's law, across several layers
    // and down to the open water below the profile.
    void raysAgreeWithStepIntegration_data()
    {
        QTest::addColumn<double>("angleDeg");
        QTest::addColumn<double>("seconds");
        // Straight down Snell's constant is zero, and the arc formula of the test above would
        // divide by it. The next row, at 0.01 degrees, comes close enough to zero for differences
        // of cosines to lose digits.
        QTest::newRow("nadir") << 0.0 << 0.05;
        QTest::newRow("near nadir") << 0.01 << 0.05;
        QTest::newRow("30 deg") << 30.0 << 0.06;
        // About 300 m of path at 60 degrees goes down some 150 m, far below the last point at 60
        // m.
        QTest::newRow("60 deg past the profile") << 60.0 << 0.2;
        QTest::newRow("70 deg") << 70.0 << 0.08;
    }
    void raysAgreeWithStepIntegration()
    {
        QFETCH(double, angleDeg);
        QFETCH(double, seconds);
        SoundVelocityProfile p;
        QString error;
        QVERIFY(SoundVelocityProfile::parse("0 1510\n8 1505\n25 1492\n60 1488\n", &p, &error));
        // The starting speed is deliberately distinct from the profile, which has 1510 - 5 * 3 / 8
        // = 1508.125 m/s at 3 m. The ray must take Snell's constant from the speed passed in, not
        // from the profile.
        const double start = 3.0, c0 = 1507.0;
        const RayEnd e = p.trace(angleDeg * M_PI / 180.0, seconds, start, c0);
        QVERIFY(e.ok);
        const double snell = std::sin(angleDeg * M_PI / 180.0) / c0;
        double z = start, x = 0.0;
        const double dt = 1e-6;
        // The half step taken off the limit absorbs the rounding that builds up in t, so 0.05 s
        // gives 50000 steps and not one more.
        for (double t = 0; t < seconds - dt / 2; t += dt) {
            // Midpoint step.
            auto rate = [&](double zz, double* dx, double* dz) {
                // Snell's constant times the local speed is the sine of the ray's angle at this
                // depth. It splits the speed into a horizontal and a vertical part.
                const double c = p.speedAt(zz), s = snell * c;
                *dx = c * s;
                *dz = c * std::sqrt(1 - s * s);
            };
            double dx1, dz1, dx2, dz2;
            rate(z, &dx1, &dz1);
            // The rates are taken half a step further down, not at the start of the step, which
            // makes the error shrink with the square of dt. Only the depth is needed for that, as
            // the speed does not change sideways.
            rate(z + dz1 * dt / 2, &dx2, &dz2);
            x += dx2 * dt;
            z += dz2 * dt;
        }
        // The 2 mm allow for the error of the stepping. The tighter limits are in the tests that
        // have exact ends to compare with.
        QVERIFY2(std::fabs(e.depthM - z) < 2e-3, qPrintable(QString("%1 %2").arg(e.depthM).arg(z)));
        QVERIFY2(std::fabs(e.horizontalM - x) < 2e-3, qPrintable(QString("%1 %2").arg(e.horizontalM).arg(x)));
    }

    // A profile sampled finely along the same straight pieces describes the
    // same water: every ray ends where it ends through the coarse one.
    void finelySampledProfileGivesTheSameRays_data()
    {
        QTest::addColumn<double>("stepM");
        QTest::newRow("1 m") << 1.0;
        QTest::newRow("0.1 m") << 0.1;
        QTest::newRow("0.01 m") << 0.01;
    }
    void finelySampledProfileGivesTheSameRays()
    {
        QFETCH(double, stepM);
        const double knots[][2] = { { 0, 1510 }, { 8, 1505 }, { 25, 1492 }, { 60, 1488 }, { 140, 1497 } };
        QByteArray coarseText, fineText;
        for (const auto& k : knots)
            coarseText += QByteArray::number(k[0]) + ' ' + QByteArray::number(k[1], 'f', 6) + '\n';
        // Rounded rather than cut off, because 140 / 0.1 may come out just below 1400 in floating
        // point.
        const int steps = int(std::lround(140.0 / stepM));
        for (int i = 0; i <= steps; ++i) {
            const double z = i * stepM;
            int k = 0;
            // Finds the straight piece that holds z. A depth exactly on a knot stays with the
            // piece above it, where the interpolation gives the knot's own speed. The limit of 3
            // keeps k + 1 within the five knots.
            while (k < 3 && z > knots[k + 1][0])
                ++k;
            const double c
                = knots[k][1] + (knots[k + 1][1] - knots[k][1]) * (z - knots[k][0]) / (knots[k + 1][0] - knots[k][0]);
            // Nine decimals are needed because the tracing works with gradients. At a spacing of
            // 0.01 m, speeds rounded to three decimals could change a gradient by 0.1 per second.
            fineText += QByteArray::number(z, 'f', 4) + ' ' + QByteArray::number(c, 'f', 9) + '\n';
        }
        SoundVelocityProfile coarse, fine;
        QString error;
        QVERIFY(SoundVelocityProfile::parse(coarseText, &coarse, &error));
        QVERIFY2(SoundVelocityProfile::parse(fineText, &fine, &error), qPrintable(error));
        // Both ends are sampled, so a step of 1 m gives 141 points.
        QCOMPARE(fine.points().size(), steps + 1);
        for (double angle : { 0.0, 0.01, 20.0, 45.0, 65.0 }) {
            // The times run from about 6 m of path, which stays in the top layers, to about 300 m,
            // which leaves the 140 m profile at the steeper angles.
            for (double seconds : { 0.004, 0.03, 0.09, 0.2 }) {
                const RayEnd a = coarse.trace(angle * M_PI / 180.0, seconds, 2.5, 1506.0);
                const RayEnd b = fine.trace(angle * M_PI / 180.0, seconds, 2.5, 1506.0);
                const QString where = QString("%1 deg, %2 s: coarse %3 %4, fine %5 %6")
                                          .arg(angle)
                                          .arg(seconds)
                                          .arg(a.depthM, 0, 'f', 7)
                                          .arg(a.horizontalM, 0, 'f', 7)
                                          .arg(b.depthM, 0, 'f', 7)
                                          .arg(b.horizontalM, 0, 'f', 7);
                QVERIFY2(a.ok == b.ok, qPrintable(where));
                QVERIFY2(std::fabs(a.depthM - b.depthM) < 1e-6 && std::fabs(a.horizontalM - b.horizontalM) < 1e-6,
                    qPrintable(where));
            }
        }
        // Includes a knot, points between knots, one just short of a knot, and 200 m, which lies
        // below the last sample.
        for (double z : { 0.0, 3.33, 8.0, 24.99, 139.0, 200.0 })
            QVERIFY(std::fabs(coarse.speedAt(z) - fine.speedAt(z)) < 1e-6);
    }

    // Rays through a 1 m profile (a thermocline over 200 m) end where they
    // ended before the tracing was made linear in the layers crossed: these
    // ends were taken from that version.
    void oneMetreProfileKeepsItsRays()
    {
        QByteArray text;
        for (int i = 0; i <= 200; ++i) {
            // The speed drops by about 40 m/s around 30 m depth and otherwise rises by 0.016 m/s
            // per metre. At 30 m the tanh term is zero, which leaves 1500.48 m/s.
            const double z = i, c = 1500.0 - 20.0 * std::tanh((z - 30.0) / 10.0) + 0.016 * z;
            // The stored ends belong to speeds with six decimals. Another rounding shifts a speed
            // by up to 5e-7 m/s, which over 0.11 s could move an end by more than the 1e-8 m
            // allowed below.
            text += QByteArray::number(z, 'f', 6) + ' ' + QByteArray::number(c, 'f', 6) + '\n';
        }
        SoundVelocityProfile p;
        QString error;
        QVERIFY(SoundVelocityProfile::parse(text, &p, &error));
        const double ends[][5] = { // angle, seconds, ok, depth, horizontal
            { 0.0, 0.01, 1, 17.890974480, 0.000000000 }, { 0.0, 0.05, 1, 77.454563010, 0.000000000 },
            { 0.0, 0.11, 1, 166.371602976, 0.000000000 }, { 0.3, 0.01, 1, 17.890764017, 0.080018626 },
            { 0.3, 0.05, 1, 77.453567620, 0.387591542 }, { 0.3, 0.11, 1, 166.369432078, 0.844509737 },
            { 17.0, 0.01, 1, 17.219751581, 4.468686510 }, { 17.0, 0.05, 1, 74.280296698, 21.661236323 },
            { 17.0, 0.11, 1, 159.454013097, 47.172381438 }, { 41.0, 0.01, 1, 14.112973742, 10.031417541 },
            { 41.0, 0.05, 1, 59.572699489, 48.861918854 }, { 41.0, 0.11, 1, 127.600082532, 106.078732305 },
            { 63.0, 0.01, 1, 9.425294659, 13.628335414 }, { 63.0, 0.05, 1, 36.883028265, 67.375934614 },
            { 63.0, 0.11, 1, 80.014363108, 145.133675010 }
        };
        for (const auto& e : ends) {
            // The starting depth of 2.7 m and the speed of 1510 m/s belong to the stored ends.
            // With other values the table has to be computed anew.
            const RayEnd r = p.trace(e[0] * M_PI / 180.0, e[1], 2.7, 1510.0);
            const QString where = QString("%1 deg, %2 s: %3 %4")
                                      .arg(e[0])
                                      .arg(e[1])
                                      .arg(r.depthM, 0, 'f', 9)
                                      .arg(r.horizontalM, 0, 'f', 9);
            QVERIFY2(r.ok == (e[2] == 1), qPrintable(where));
            QVERIFY2(std::fabs(r.depthM - e[3]) < 1e-8 && std::fabs(r.horizontalM - e[4]) < 1e-8, qPrintable(where));
        }
    }

    // With no gradient the radius of the arc would be infinite, so this case needs the
    // straight-line form. The path is 1500 * 0.03 = 45 m long, split by the sine and cosine of 50
    // degrees, with the starting depth of 1 m added to the vertical part.
    void constantProfileIsStraight()
    {
        SoundVelocityProfile p;
        QString error;
        QVERIFY(SoundVelocityProfile::parse("0 1500\n200 1500\n", &p, &error));
        const RayEnd e = p.trace(50.0 * M_PI / 180.0, 0.03, 1.0, 1500.0);
        QVERIFY(e.ok);
        QVERIFY(std::fabs(e.horizontalM - 45.0 * std::sin(50.0 * M_PI / 180.0)) < 1e-9);
        QVERIFY(std::fabs(e.depthM - 1.0 - 45.0 * std::cos(50.0 * M_PI / 180.0)) < 1e-9);
    }

    void turningRayIsRefused()
    {
        // Speed rising fast with depth bends a grazing ray back up.
        SoundVelocityProfile p;
        QString error;
        QVERIFY(SoundVelocityProfile::parse("0 1500\n10 1700\n", &p, &error));
        // The gradient is 20 per second, and the ray turns level where the speed reaches 1500 /
        // sin(80 deg) = 1523.1 m/s, about 1.16 m down. It gets there in about 9 ms, long before
        // the 0.5 s are over, so the trace must report failure through ok.
        const RayEnd e = p.trace(80.0 * M_PI / 180.0, 0.5, 0.0, 1500.0);
        QVERIFY(!e.ok);
    }
};

QTEST_GUILESS_MAIN(TstSoundVelocity)
#include "tst_soundvelocity.moc"
