// One ping to soundings by hand: beam geometry under roll (stabilised or
// not), pitch, heave, waterline, lever arms and mounting angles; a wrong
// lever-arm sign; sensors interpolated to the ping time; UTM zones.
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Georeferencer.h"
#include "Rotation.h"

using namespace soundings;

namespace {

constexpr qint32 kPingMs = (8 * 3600 + 30 * 60 + 5) * 1000; // 08:30:05.000
constexpr double kLat = 30.5, kLon = 122.5;

struct Motion
{
    double roll = 0, pitch = 0, heave = 0, heading = 0;
};

// Records 50 ms either side of the ping, changing linearly through it, so
// the values at the ping are those given (the nearest record is not).
SenorLists listsAt(const Motion& m, double latitude = kLat, double longitude = kLon)
{
    SenorLists l;
    for (int k = -1; k <= 1; k += 2) {
        GGAData g;
        g.valid = true;
        g.fixQuality = 4;
        g.fixTime = TimeOfDay::fromMs(kPingMs + 50 * k);
        g.latitude = latitude + k * 1e-6;
        g.longitude = longitude + k * 2e-6;
        l.ggaList.append(g);
        HeadingData h;
        h.valid = true;
        h.time = TimeOfDay::fromMs(kPingMs + 50 * k);
        h.heading = float(std::fmod(m.heading + 2.0 * k + 360.0, 360.0));
        l.headingList.append(h);
        PoseData p;
        p.valid = true;
        p.timeMs = kPingMs + 5 * k;
        p.roll = float(m.roll + 0.25 * k);
        p.pitch = float(m.pitch - 0.25 * k);
        p.heave = float(m.heave + 0.01 * k);
        l.poseList.append(p);
    }
    ZDAData z;
    z.valid = true;
    z.dateTime = QDateTime(QDate(2024, 5, 14), QTime(8, 30, 0));
    z.time = TimeOfDay::fromHms(8, 30, 0);
    l.zdaList.append(z);
    return l;
}

struct Ping
{
    PingData header;
    std::unique_ptr<BottomCalculationResult> result = std::make_unique<BottomCalculationResult>();
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(zelph::kParameterBlockBytes, 0);
    SenorLists lists;

    Ping(double angleDeg, double slantM, double steeredRollDeg)
    {
        header.pingNumber = 7;
        header.pingTime = kPingMs;
        const float speed = 1500.0f;
        const std::int32_t beams = 2;
        std::memcpy(block.data() + zelph::param::kSoundVelocity, &speed, 4);
        std::memcpy(block.data() + zelph::param::kBeamCount, &beams, 4);
        if (steeredRollDeg != 0.0) {
            // One sample at the ping time: the library steers by exactly it.
            const float r = float(steeredRollDeg);
            const std::int32_t one = 1;
            std::memcpy(block.data() + zelph::param::kRollDegrees, &r, 4);
            std::memcpy(block.data() + zelph::param::kRollTimesMs, &kPingMs, 4);
            std::memcpy(block.data() + zelph::param::kRollSampleCount, &one, 4);
            std::memcpy(block.data() + zelph::param::kPingTimeMs, &kPingMs, 4);
        }
        result->beamAngles[0] = float(angleDeg);
        result->travelTimes[0] = float(2.0 * slantM / 1500.0 * 20000.0);
        result->qualityFlags[0] = 1;
        result->beamAngles[1] = 10.0f; // flag 2: never a sounding
        result->travelTimes[1] = 800.0f;
        result->qualityFlags[1] = 2;
    }
    PingInput input() const { return PingInput{&header, result.get(), block.data(), &lists}; }
};

PingSoundings run(const GeoreferenceSettings& g, Ping& p)
{
    return Georeferencer(g).process(p.input());
}

void antennaEN(double* e, double* n)
{
    UtmProjection utm(51);
    QVERIFY(utm.forward(kLat, kLon, e, n));
}

} // namespace

class TstGeoreference : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void geometry_data()
    {
        QTest::addColumn<double>("angle");
        QTest::addColumn<double>("slant");
        QTest::addColumn<double>("steered");
        QTest::addColumn<double>("roll");
        QTest::addColumn<double>("pitch");
        QTest::addColumn<double>("heave");
        QTest::addColumn<double>("heading");
        QTest::addColumn<QVector<double>>("install"); // tx ty tz ax ay az mroll mpitch mheading waterline
        QTest::addColumn<QVector<double>>("expect");  // dE dN depth across along (dE, dN from the antenna)
        const QVector<double> none(10, 0.0);
        const double s30 = std::sin(30 * rot::kDeg), c30 = std::cos(30 * rot::kDeg);
        const double s10 = std::sin(10 * rot::kDeg), c10 = std::cos(10 * rot::kDeg);
        const double s5 = std::sin(5 * rot::kDeg), c5 = std::cos(5 * rot::kDeg);
        const double s2 = std::sin(2 * rot::kDeg), c2 = std::cos(2 * rot::kDeg);
        QTest::newRow("nadir, still") << 0.0 << 30.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << none
                                      << QVector<double>{0, 0, 30, 0, 0};
        // Heading east: starboard is south.
        QTest::newRow("30 deg starboard, heading 90") << 30.0 << 20.0 << 0.0 << 0.0 << 0.0 << 0.0 << 90.0 << none
                                                      << QVector<double>{0, -20 * s30, 20 * c30, 20 * s30, 0};
        // Starboard down turns the array's vertical to port.
        QTest::newRow("roll, not stabilised") << 0.0 << 30.0 << 0.0 << 10.0 << 0.0 << 0.0 << 0.0 << none
                                              << QVector<double>{-30 * s10, 0, 30 * c10, -30 * s10, 0};
        QTest::newRow("roll, stabilised") << 0.0 << 30.0 << 10.0 << 10.0 << 0.0 << 0.0 << 0.0 << none
                                          << QVector<double>{0, 0, 30, 0, 0};
        QTest::newRow("bow up") << 0.0 << 30.0 << 0.0 << 0.0 << 5.0 << 0.0 << 0.0 << none
                                << QVector<double>{0, 30 * s5, 30 * c5, 0, 30 * s5};
        QTest::newRow("heave up, waterline") << 0.0 << 30.0 << 0.0 << 0.0 << 0.0 << 0.5 << 0.0
                                             << QVector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0}
                                             << QVector<double>{0, 0, 28.5, 0, 0};
        // The array 3 m to starboard of and 5 m ahead of the antenna, east-bound:
        // 5 m east, 3 m south; 3 m below the reference point.
        QTest::newRow("lever arms, heading 90") << 0.0 << 30.0 << 0.0 << 0.0 << 0.0 << 0.0 << 90.0
                                                << QVector<double>{2, 1, 3, -1, -4, -10, 0, 0, 0, 0}
                                                << QVector<double>{5, -3, 33, 2, 1};
        QTest::newRow("mounted 2 deg starboard down") << 0.0 << 30.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0
                                                      << QVector<double>{0, 0, 0, 0, 0, 0, 2, 0, 0, 0}
                                                      << QVector<double>{-30 * s2, 0, 30 * c2, -30 * s2, 0};
        // A 90 degree mounting heading turns the fan along the ship.
        QTest::newRow("mounted along the ship") << 30.0 << 20.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0
                                                << QVector<double>{0, 0, 0, 0, 0, 0, 0, 0, 90, 0}
                                                << QVector<double>{0, -20 * s30, 20 * c30, 0, -20 * s30};
    }
    void geometry()
    {
        QFETCH(double, angle);
        QFETCH(double, slant);
        QFETCH(double, steered);
        QFETCH(double, roll);
        QFETCH(double, pitch);
        QFETCH(double, heave);
        QFETCH(double, heading);
        QFETCH(QVector<double>, install);
        QFETCH(QVector<double>, expect);
        GeoreferenceSettings g;
        g.utmZone = 51;
        InstallationOffsets& o = g.offsets;
        o.transducer = {install[0], install[1], install[2]};
        o.antenna = {install[3], install[4], install[5]};
        o.transducerRollDeg = install[6];
        o.transducerPitchDeg = install[7];
        o.transducerHeadingDeg = install[8];
        o.waterlineM = install[9];
        Ping p(angle, slant, steered);
        p.lists = listsAt(Motion{roll, pitch, heave, heading});
        const PingSoundings out = run(g, p);
        QVERIFY2(out.skipped.isEmpty(), qPrintable(out.skipped));
        QCOMPARE(out.soundings.size(), 1); // the flag-2 beam gives none
        const Sounding& s = out.soundings.first();
        double e0 = 0, n0 = 0;
        antennaEN(&e0, &n0);
        const double tol = 1e-3;
        auto near = [tol](double a, double b) { return std::fabs(a - b) < tol; };
        const QString got = QString("dE %1 dN %2 depth %3 across %4 along %5")
                                .arg(s.eastingM - e0)
                                .arg(s.northingM - n0)
                                .arg(s.depthM)
                                .arg(s.acrossM)
                                .arg(s.alongM);
        QVERIFY2(near(s.eastingM - e0, expect[0]) && near(s.northingM - n0, expect[1]) && near(s.depthM, expect[2])
                     && near(s.acrossM, expect[3]) && near(s.alongM, expect[4]),
                 qPrintable(got));
        QCOMPARE(out.utc, QStringLiteral("2024-05-14T08:30:05.000Z"));
        QVERIFY(s.tvu95M > 0.0 && s.tvu95M < 1.0);
        QVERIFY(out.csv.startsWith("2024-05-14T08:30:05.000Z,7,0,"));
        QVERIFY(out.csv.endsWith(",51N\n"));
    }

    // The wrong sign of a lever arm moves every sounding by twice the arm,
    // turned by attitude and heading; the array's and the antenna's arms
    // move them in opposite directions.
    void wrongLeverArmSign_data()
    {
        QTest::addColumn<bool>("antenna");
        QTest::newRow("transducer") << false;
        QTest::newRow("antenna") << true;
    }
    void wrongLeverArmSign()
    {
        QFETCH(bool, antenna);
        const Motion m{3.0, 2.0, 0.2, 30.0};
        const rot::Vec3 arm{1.5, -2.0, 2.5};
        GeoreferenceSettings right, wrong;
        right.utmZone = wrong.utmZone = 51;
        (antenna ? right.offsets.antenna : right.offsets.transducer) = arm;
        (antenna ? wrong.offsets.antenna : wrong.offsets.transducer) = rot::Vec3{-arm.x, -arm.y, arm.z};
        Ping p(25.0, 35.0, 0.0);
        p.lists = listsAt(m);
        const Sounding a = run(right, p).soundings.value(0);
        const Sounding b = run(wrong, p).soundings.value(0);
        const rot::Vec3 shift = rot::vesselToWorld(m.roll, m.pitch, m.heading) * rot::Vec3{2 * arm.x, 2 * arm.y, 0};
        const double sign = antenna ? -1.0 : 1.0;
        QVERIFY2(std::fabs((a.eastingM - b.eastingM) - sign * shift.x) < 1e-3
                     && std::fabs((a.northingM - b.northingM) - sign * shift.y) < 1e-3,
                 qPrintable(QString("%1 %2 vs %3 %4").arg(a.eastingM - b.eastingM).arg(a.northingM - b.northingM)
                                .arg(sign * shift.x).arg(sign * shift.y)));
        QVERIFY(std::hypot(a.eastingM - b.eastingM, a.northingM - b.northingM) > 4.9); // 2 x 2.5 m, less the tilt
        // The depth moves only with the array's arm, by the tilt's share.
        QVERIFY(std::fabs((a.depthM - b.depthM) - (antenna ? 0.0 : shift.z)) < 1e-3);
    }

    void attitudeCanBeIgnored()
    {
        GeoreferenceSettings g;
        g.utmZone = 51;
        g.useAttitude = false;
        Ping p(0.0, 30.0, 0.0);
        p.lists = listsAt(Motion{10.0, 5.0, 0.5, 0.0});
        const Sounding s = run(g, p).soundings.value(0);
        QVERIFY(std::fabs(s.depthM - 30.0) < 1e-6);
        QVERIFY(std::fabs(s.acrossM) < 1e-6 && std::fabs(s.alongM) < 1e-6);
    }

    void sensorsAtThePingTime_data()
    {
        QTest::addColumn<QVector<double>>("times");    // ms relative to the ping
        QTest::addColumn<QVector<double>>("headings");
        QTest::addColumn<double>("expected");          // NaN: refused
        QTest::newRow("between records") << QVector<double>{-80, 20} << QVector<double>{80, 90} << 88.0;
        QTest::newRow("across north") << QVector<double>{-50, 50} << QVector<double>{358, 4} << 1.0;
        QTest::newRow("unsorted records") << QVector<double>{50, -50, -150} << QVector<double>{100, 80, 70} << 90.0;
        QTest::newRow("ahead of the records") << QVector<double>{-200, -100} << QVector<double>{10, 20} << 30.0;
        QTest::newRow("too far ahead") << QVector<double>{-1700, -1600} << QVector<double>{10, 20} << qQNaN();
        QTest::newRow("gap too wide") << QVector<double>{-900, 900} << QVector<double>{10, 20} << qQNaN();
    }
    void sensorsAtThePingTime()
    {
        QFETCH(QVector<double>, times);
        QFETCH(QVector<double>, headings);
        QFETCH(double, expected);
        SenorLists l = listsAt(Motion{});
        l.headingList.clear();
        for (int i = 0; i < times.size(); ++i) {
            HeadingData h;
            h.valid = true;
            h.time = TimeOfDay::fromMs(qint64(kPingMs + times[i]));
            h.heading = float(headings[i]);
            l.headingList.append(h);
        }
        PingSensors s;
        QString why;
        const bool ok = sensorsAtTime(l, kPingMs, &s, &why);
        if (std::isnan(expected)) {
            QVERIFY(!ok);
            QVERIFY(why.contains("heading"));
            return;
        }
        QVERIFY2(ok, qPrintable(why));
        QVERIFY2(std::fabs(std::remainder(s.headingDeg - expected, 360.0)) < 1e-4, qPrintable(QString::number(s.headingDeg)));
        // Position and attitude between their records too.
        QVERIFY(std::fabs(s.latitudeDeg - kLat) < 1e-9 && std::fabs(s.longitudeDeg - kLon) < 1e-9);
        QVERIFY(std::fabs(s.rollDeg) < 1e-6 && std::fabs(s.heaveM) < 1e-6);
    }

    void sensorsOverMidnight()
    {
        // Ping at 00:00:00.020, records at 23:59:59.970 and 00:00:00.070.
        SenorLists l;
        auto add = [&](qint64 ms, double heading) {
            HeadingData h;
            h.valid = true;
            h.time = TimeOfDay::fromMs(ms);
            h.heading = float(heading);
            l.headingList.append(h);
            GGAData g;
            g.valid = true;
            g.fixQuality = 1;
            g.fixTime = h.time;
            g.latitude = kLat;
            g.longitude = kLon;
            l.ggaList.append(g);
            PoseData p;
            p.valid = true;
            p.timeMs = qint32(ms);
            l.poseList.append(p);
        };
        add(86399970, 10.0);
        add(70, 20.0);
        PingSensors s;
        QString why;
        QVERIFY2(sensorsAtTime(l, 20, &s, &why), qPrintable(why));
        QVERIFY(std::fabs(s.headingDeg - 15.0) < 1e-4);
    }

    void utm_data()
    {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<int>("zone");
        QTest::newRow("East China Sea") << 30.5 << 122.5 << 51;
        QTest::newRow("Cape Town") << -33.9 << 18.4 << -34;
        QTest::newRow("Bergen") << 60.4 << 5.3 << 32;
        QTest::newRow("Svalbard") << 78.2 << 15.6 << 33;
        QTest::newRow("date line west") << 10.0 << -179.9 << 1;
        QTest::newRow("date line east") << 10.0 << 179.9 << 60;
    }
    void utm()
    {
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(int, zone);
        QCOMPARE(utmZoneFor(lat, lon), zone);
        UtmProjection p(zone);
        QVERIFY(p.isValid());
        double e = 0, n = 0, lat2 = 0, lon2 = 0;
        QVERIFY(p.forward(lat, lon, &e, &n));
        QVERIFY(e > 100000 && e < 900000);
        QVERIFY(p.inverse(e, n, &lat2, &lon2));
        QVERIFY(std::fabs(lat2 - lat) < 1e-9 && std::fabs(lon2 - lon) < 1e-9);
    }

    void utmCentralMeridian()
    {
        // On the equator at a zone's central meridian: the false easting, northing 0.
        UtmProjection p(51);
        double e = 0, n = 0;
        QVERIFY(p.forward(0.0, 123.0, &e, &n));
        QVERIFY(std::fabs(e - 500000.0) < 1e-6 && std::fabs(n) < 1e-6);
        QCOMPARE(p.zoneName(), QStringLiteral("51N"));
        QCOMPARE(UtmProjection(-34).epsg(), 32734);
        QVERIFY(!UtmProjection(0).isValid());
    }

    void noPingTimeNoSoundings()
    {
        GeoreferenceSettings g;
        g.utmZone = 51;
        Ping p(0.0, 30.0, 0.0);
        p.lists = listsAt(Motion{});
        p.header.pingTime = -1;
        const PingSoundings out = run(g, p);
        QVERIFY(out.soundings.isEmpty());
        QVERIFY(out.csv.isEmpty());
        QVERIFY(!out.skipped.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstGeoreference)
#include "tst_georeference.moc"
