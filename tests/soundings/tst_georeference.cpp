// One ping to soundings by hand: beam geometry under roll (stabilised or
// not), pitch, heave, waterline, lever arms and mounting angles; a wrong
// lever-arm sign; sensors interpolated to the ping time; UTM zones; true
// azimuths off the central meridian.
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Georeferencer.h"
#include "InstallationOffsets.h"
#include "Rotation.h"
#include "TestGeodesy.h"
#include "TestSupport.h"

using namespace soundings;

namespace {

// These tests build one synthetic ping, run it through Georeferencer and compare the soundings
// with positions and depths worked out independently by trigonometry or geodesics. listsAt makes
// sensor records that straddle the ping time, Ping holds the sonar data and lends it out as a
// PingInput, and run processes it under given settings. Later tests call the sensor interpolation,
// the UTM projection and the settings functions directly. The fixtures share the ping time and a
// default antenna position. Each ping carries one good beam and one rejected beam, so a processed
// ping should give exactly one sounding.
constexpr qint32 kPingMs = (8 * 3600 + 30 * 60 + 5) * 1000; // 08:30:05.000
constexpr double kLat = 30.5, kLon = 122.5;

// Roll, pitch and heading are in degrees and heave is in metres. Positive roll is starboard down,
// positive pitch is bow up and positive heave is up, as the expected values in geometry_data show.
struct Motion
{
    double roll = 0, pitch = 0, heave = 0, heading = 0;
};

// Records 50 ms either side of the ping, changing linearly through it, so
// the values at the ping are those given (the nearest record is not).
SenorLists listsAt(const Motion& m, double latitude = kLat, double longitude = kLon)
{
    SenorLists l;
    // With k = -1 and +1, each offset below cancels at the midpoint, so linear interpolation
    // returns the requested value. Taking the nearest record instead would be wrong by 2 degrees
    // of heading or 0.25 degrees of roll.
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
        // The wrap keeps headings within 0 to 360. A requested heading of 0 gives records at 358
        // and 2, so a plain average would point south (180) instead of north.
        h.heading = float(std::fmod(m.heading + 2.0 * k + 360.0, 360.0));
        l.headingList.append(h);
        PoseData p;
        p.valid = true;
        // Attitude records lie only 5 ms either side of the ping, closer than the 50 ms of
        // position and heading.
        p.timeMs = kPingMs + 5 * k;
        p.roll = float(m.roll + 0.25 * k);
        p.pitch = float(m.pitch - 0.25 * k);
        p.heave = float(m.heave + 0.01 * k);
        l.poseList.append(p);
    }
    // The clock record supplies the date and is five seconds older than the ping. The expected UTC
    // text therefore combines its date with the ping's own time of day.
    ZDAData z;
    z.valid = true;
    z.dateTime = QDateTime(QDate(2024, 5, 14), QTime(8, 30, 0));
    z.time = TimeOfDay::fromHms(8, 30, 0);
    l.zdaList.append(z);
    return l;
}

// Owns every buffer that a PingInput points to, so the Ping must outlive any use of that input.
// Tests fill in lists after construction.
struct Ping
{
    PingData header;
    std::unique_ptr<BottomCalculationResult> result = std::make_unique<BottomCalculationResult>();
    // The zeroed block leaves the roll sample count at 0 unless the constructor sets it, which is
    // how a ping without roll steering is described.
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(zelph::kParameterBlockBytes, 0);
    SenorLists lists;

    // Beam 0 gets the angle and slant range under test. A steered roll of 0 means not stabilised,
    // and no roll sample is written then.
    Ping(double angleDeg, double slantM, double steeredRollDeg)
    {
        header.pingNumber = 7;
        header.pingTime = kPingMs;
        const float speed = 1500.0f;
        const std::int32_t beams = 2;
        // Values are copied bytewise at their offsets, because the parameter block is raw bytes
        // and not a struct.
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
        // Two-way travel time at 1500 m/s, scaled by 20000. A slant range of 30 m takes 0.04 s and
        // is stored as 800.
        result->travelTimes[0] = float(2.0 * slantM / 1500.0 * 20000.0);
        result->qualityFlags[0] = 1;
        result->beamAngles[1] = 10.0f; // flag 2: never a sounding
        // The same 800 stands for a plausible 30 m range, so only the quality flag can keep this
        // beam out of the result.
        result->travelTimes[1] = 800.0f;
        result->qualityFlags[1] = 2;
    }
    // The pointers are taken afresh on each call, so changes made to header or lists after
    // construction are seen.
    PingInput input() const { return PingInput { &header, result.get(), block.data(), &lists }; }
};

// A new Georeferencer for each call keeps state from one run out of the next, so the same Ping can
// be processed under two settings and compared.
PingSoundings run(const GeoreferenceSettings& g, Ping& p)
{
    return Georeferencer(g).process(p.input());
}

// True east and north metres of a sounding from the antenna at (kLat, kLon).
void offsetFromAntenna(const Sounding& s, double* e, double* n)
{
    // Measures from the fixed default position, so it suits only pings whose lists were made
    // without another latitude and longitude.
    testgeodesy::localOffset(kLat, kLon, s.latitudeDeg, s.longitudeDeg, e, n);
}

// The sounding's grid coordinates are its position projected.
bool projectedConsistently(const Sounding& s, int zone)
{
    // Projecting latitude and longitude again must give the stored easting and northing within 1
    // mm. This catches a correction applied to one pair of coordinates but not to the other.
    UtmProjection utm(zone);
    double e = 0, n = 0;
    return utm.forward(s.latitudeDeg, s.longitudeDeg, &e, &n) && std::fabs(e - s.eastingM) < 1e-3
        && std::fabs(n - s.northingM) < 1e-3;
}

} // namespace

class TstGeoreference : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // dE and dN are measured from the antenna, but across and along from the ship's reference
    // point. In the lever-arm row the array is 2 - (-1) = 3 m to starboard and 1 - (-4) = 5 m
    // ahead of the antenna, while across and along stay 2 and 1. The antenna's height of -10
    // leaves the depth at 30 + 3 = 33.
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
        QTest::addColumn<QVector<double>>("expect");  // dE dN depth across along (true dE, dN from the antenna)
        const QVector<double> none(10, 0.0);
        const double s30 = std::sin(30 * rot::kDeg), c30 = std::cos(30 * rot::kDeg);
        const double s10 = std::sin(10 * rot::kDeg), c10 = std::cos(10 * rot::kDeg);
        const double s5 = std::sin(5 * rot::kDeg), c5 = std::cos(5 * rot::kDeg);
        const double s2 = std::sin(2 * rot::kDeg), c2 = std::cos(2 * rot::kDeg);
        QTest::newRow("nadir, still") << 0.0 << 30.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << none
                                      << QVector<double> { 0, 0, 30, 0, 0 };
        // Heading east: starboard is south.
        QTest::newRow("30 deg starboard, heading 90") << 30.0 << 20.0 << 0.0 << 0.0 << 0.0 << 0.0 << 90.0 << none
                                                      << QVector<double> { 0, -20 * s30, 20 * c30, 20 * s30, 0 };
        // Starboard down turns the array's vertical to port.
        QTest::newRow("roll, not stabilised") << 0.0 << 30.0 << 0.0 << 10.0 << 0.0 << 0.0 << 0.0 << none
                                              << QVector<double> { -30 * s10, 0, 30 * c10, -30 * s10, 0 };
        // The array already steered its beams by the same 10 degrees, so the ship's roll must not
        // be applied a second time and the beam stays vertical.
        QTest::newRow("roll, stabilised")
            << 0.0 << 30.0 << 10.0 << 10.0 << 0.0 << 0.0 << 0.0 << none << QVector<double> { 0, 0, 30, 0, 0 };
        // Raising the bow swings the array's vertical forward, so the sounding lands 30 sin 5 =
        // 2.61 m ahead.
        QTest::newRow("bow up") << 0.0 << 30.0 << 0.0 << 0.0 << 5.0 << 0.0 << 0.0 << none
                                << QVector<double> { 0, 30 * s5, 30 * c5, 0, 30 * s5 };
        // Heave up and the waterline value both reduce the depth: 30 - 0.5 - 1.0 = 28.5.
        QTest::newRow("heave up, waterline")
            << 0.0 << 30.0 << 0.0 << 0.0 << 0.0 << 0.5 << 0.0 << QVector<double> { 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0 }
            << QVector<double> { 0, 0, 28.5, 0, 0 };
        // The array 3 m to starboard of and 5 m ahead of the antenna, east-bound:
        // 5 m east, 3 m south; 3 m below the reference point.
        QTest::newRow("lever arms, heading 90")
            << 0.0 << 30.0 << 0.0 << 0.0 << 0.0 << 0.0 << 90.0 << QVector<double> { 2, 1, 3, -1, -4, -10, 0, 0, 0, 0 }
            << QVector<double> { 5, -3, 33, 2, 1 };
        // A mounting roll acts with the same sign as the ship's roll: starboard down sends the
        // nadir beam to port, here by 30 sin 2 = 1.05 m.
        QTest::newRow("mounted 2 deg starboard down")
            << 0.0 << 30.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << QVector<double> { 0, 0, 0, 0, 0, 0, 2, 0, 0, 0 }
            << QVector<double> { -30 * s2, 0, 30 * c2, -30 * s2, 0 };
        // A 90 degree mounting heading turns the fan along the ship.
        QTest::newRow("mounted along the ship")
            << 30.0 << 20.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << QVector<double> { 0, 0, 0, 0, 0, 0, 0, 0, 90, 0 }
            << QVector<double> { 0, -20 * s30, 20 * c30, 0, -20 * s30 };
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
        // The indices follow the column order given beside the install column, and a row that
        // supplies its own vector must give all ten values.
        o.transducer = { install[0], install[1], install[2] };
        o.antenna = { install[3], install[4], install[5] };
        o.transducerRollDeg = install[6];
        o.transducerPitchDeg = install[7];
        o.transducerHeadingDeg = install[8];
        o.waterlineM = install[9];
        Ping p(angle, slant, steered);
        p.lists = listsAt(Motion { roll, pitch, heave, heading });
        const PingSoundings out = run(g, p);
        // An empty skipped text means the ping was accepted. Otherwise the text gives the reason
        // and becomes the failure message.
        QVERIFY2(out.skipped.isEmpty(), qPrintable(out.skipped));
        QCOMPARE(out.soundings.size(), 1); // the flag-2 beam gives none
        const Sounding& s = out.soundings.first();
        double de = 0, dn = 0;
        offsetFromAntenna(s, &de, &dn);
        const double tol = 1e-3;
        auto near = [tol](double a, double b) { return std::fabs(a - b) < tol; };
        const QString got = QString("dE %1 dN %2 depth %3 across %4 along %5")
                                .arg(de)
                                .arg(dn)
                                .arg(s.depthM)
                                .arg(s.acrossM)
                                .arg(s.alongM);
        QVERIFY2(near(de, expect[0]) && near(dn, expect[1]) && near(s.depthM, expect[2]) && near(s.acrossM, expect[3])
                && near(s.alongM, expect[4]),
            qPrintable(got));
        QVERIFY(projectedConsistently(s, 51));
        QCOMPARE(out.utc, QStringLiteral("2024-05-14T08:30:05.000Z"));
        QVERIFY(s.tvu95M > 0.0 && s.tvu95M < 1.0);
        // With a single sounding the CSV is one line, so its start shows the time and ping number
        // 7 and its end shows the zone and the newline.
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
    // Runs one ping with the correct arm and again with its horizontal part reversed, then
    // compares the difference with twice the arm rotated into world axes.
    void wrongLeverArmSign()
    {
        QFETCH(bool, antenna);
        const Motion m { 3.0, 2.0, 0.2, 30.0 };
        const rot::Vec3 arm { 1.5, -2.0, 2.5 };
        GeoreferenceSettings right, wrong;
        right.utmZone = wrong.utmZone = 51;
        (antenna ? right.offsets.antenna : right.offsets.transducer) = arm;
        (antenna ? wrong.offsets.antenna : wrong.offsets.transducer) = rot::Vec3 { -arm.x, -arm.y, arm.z };
        Ping p(25.0, 35.0, 0.0);
        p.lists = listsAt(m);
        const Sounding a = run(right, p).soundings.value(0);
        const Sounding b = run(wrong, p).soundings.value(0);
        // The difference in vessel axes is { 3, -4, 0 }, 5 m long. Rotating it by the same
        // attitude and heading gives the expected east, north and vertical shifts.
        const rot::Vec3 shift = rot::vesselToWorld(m.roll, m.pitch, m.heading) * rot::Vec3 { 2 * arm.x, 2 * arm.y, 0 };
        // The array's arm is added on the way from antenna to sounding and the antenna's arm is
        // subtracted, hence the opposite sign.
        const double sign = antenna ? -1.0 : 1.0;
        double de = 0, dn = 0;
        // The offset runs from the wrong sounding to the right one, matching the order used for
        // shift. Swapping the arguments would flip both signs.
        testgeodesy::localOffset(b.latitudeDeg, b.longitudeDeg, a.latitudeDeg, a.longitudeDeg, &de, &dn);
        QVERIFY2(std::fabs(de - sign * shift.x) < 1e-3 && std::fabs(dn - sign * shift.y) < 1e-3,
            qPrintable(QString("%1 %2 vs %3 %4").arg(de).arg(dn).arg(sign * shift.x).arg(sign * shift.y)));
        QVERIFY(std::hypot(de, dn) > 4.9); // 2 x 2.5 m, less the tilt
        // The depth moves only with the array's arm, by the tilt's share.
        QVERIFY(std::fabs((a.depthM - b.depthM) - (antenna ? 0.0 : shift.z)) < 1e-3);
    }

    // Away from the central meridian grid north is not true north (by up to
    // a few degrees at high latitudes) and grid metres are scaled: soundings
    // 60 m to either side must still lie where the geodesic from the antenna
    // along their true azimuth ends.
    void trueAzimuthOffTheCentralMeridian_data()
    {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<int>("zone");
        // Zone 32 has its central meridian at 9 E, so 11.7 E lies 2.7 degrees off. Grid north
        // there differs from true north by about 2.7 sin 62 = 2.4 degrees, which would displace a
        // sounding 60 m away by some 2.5 m.
        QTest::newRow("62N, 2.7 deg east of the meridian") << 62.0 << 11.7 << 32;
        QTest::newRow("62N, 2.7 deg west of the meridian") << 62.0 << 6.3 << 32;
        // A negative zone number means the southern hemisphere.
        QTest::newRow("33S, 2.6 deg west of the meridian") << -33.0 << 18.4 << -34;
        QTest::newRow("33S, 1.8 deg west of the meridian") << -33.0 << 151.2 << -56;
        QTest::newRow("30.5N, 0.5 deg west of the meridian") << 30.5 << 122.5 << 51;
    }
    void trueAzimuthOffTheCentralMeridian()
    {
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(int, zone);
        GeoreferenceSettings g;
        g.utmZone = zone;
        const double offset = 60.0, angle = 60.0;
        double worst = 0.0;
        for (double heading : { 0.0, 45.0, 137.0, 222.0, 290.0 }) {
            for (double side : { 1.0, -1.0 }) {
                // The slant range is chosen so that the horizontal distance is exactly 60 m: 60 /
                // sin 60 = 69.3 m. A negative angle puts the beam to port.
                Ping p(side * angle, offset / std::sin(angle * rot::kDeg), 0.0);
                p.lists = listsAt(Motion { 0, 0, 0, heading }, lat, lon);
                const PingSoundings out = run(g, p);
                QVERIFY2(out.soundings.size() == 1, qPrintable(out.skipped));
                const Sounding& s = out.soundings.first();
                double refLat = 0, refLon = 0;
                // The azimuth can leave 0 to 360, for example 0 - 90 = -90 or 290 + 90 = 380, so
                // the reference calculation has to accept such values.
                testgeodesy::direct(lat, lon, heading + side * 90.0, offset, &refLat, &refLon);
                const double miss = testgeodesy::separation(refLat, refLon, s.latitudeDeg, s.longitudeDeg);
                worst = std::max(worst, miss);
                // The 2 cm limit is far below the metres that mixing up grid north and true north
                // would cause at high latitude.
                QVERIFY2(miss < 0.02,
                    qPrintable(QString("heading %1 side %2: %3 m from the geodesic position")
                                   .arg(heading)
                                   .arg(side)
                                   .arg(miss)));
                QVERIFY(projectedConsistently(s, zone));
            }
        }
        // Reported for information only; the limit has already been checked for each beam.
        qInfo("worst %.3f mm", worst * 1000.0);
    }

    // The zone is a choice of map: it must not move a sounding on the earth.
    void adjacentZonesAgree()
    {
        const double lat = 62.0, lon = 11.9; // 2.9 deg from zone 32's meridian, 3.1 from 33's
        GeoreferenceSettings west, east;
        west.utmZone = 32;
        east.utmZone = 33;
        // Lever arms and attitude are nonzero, so any step done in grid axes without correction
        // would turn differently in the two zones and separate the results.
        west.offsets.transducer = east.offsets.transducer = { 1.2, 3.0, 2.0 };
        west.offsets.antenna = east.offsets.antenna = { -0.8, -4.0, -7.0 };
        for (double angle : { -60.0, -20.0, 0.0, 35.0, 65.0 }) {
            Ping p(angle, 60.0, 0.0);
            p.lists = listsAt(Motion { 3.0, -2.0, 0.3, 250.0 }, lat, lon);
            const Sounding a = run(west, p).soundings.value(0);
            const Sounding b = run(east, p).soundings.value(0);
            // value(0) returns a default Sounding when a ping is refused. Two of those would
            // coincide and pass the distance check, so real positions are required first.
            QVERIFY(a.latitudeDeg != 0.0 && b.latitudeDeg != 0.0);
            const double apart = testgeodesy::separation(a.latitudeDeg, a.longitudeDeg, b.latitudeDeg, b.longitudeDeg);
            QVERIFY2(apart < 0.01, qPrintable(QString("beam at %1 deg: %2 m apart").arg(angle).arg(apart)));
            QCOMPARE(a.depthM, b.depthM);
        }
    }

    void attitudeCanBeIgnored()
    {
        GeoreferenceSettings g;
        g.utmZone = 51;
        // With attitude applied, depth would be 30 cos 10 cos 5 - 0.5 = 28.93 m. Expecting exactly
        // 30 shows that heave is dropped along with roll and pitch.
        g.useAttitude = false;
        Ping p(0.0, 30.0, 0.0);
        p.lists = listsAt(Motion { 10.0, 5.0, 0.5, 0.0 });
        const Sounding s = run(g, p).soundings.value(0);
        QVERIFY(std::fabs(s.depthM - 30.0) < 1e-6);
        QVERIFY(std::fabs(s.acrossM) < 1e-6 && std::fabs(s.alongM) < 1e-6);
    }

    void sensorsAtThePingTime_data()
    {
        QTest::addColumn<QVector<double>>("times"); // ms relative to the ping
        QTest::addColumn<QVector<double>>("headings");
        QTest::addColumn<double>("expected"); // NaN: refused
        // The ping lies 80 ms into a 100 ms interval, so the heading is 80 + 0.8 x 10 = 88.
        QTest::newRow("between records") << QVector<double> { -80, 20 } << QVector<double> { 80, 90 } << 88.0;
        // Interpolation must take the short way through north: 358 to 364, halfway 361, which is
        // 1.
        QTest::newRow("across north") << QVector<double> { -50, 50 } << QVector<double> { 358, 4 } << 1.0;
        QTest::newRow("unsorted records")
            << QVector<double> { 50, -50, -150 } << QVector<double> { 100, 80, 70 } << 90.0;
        // Extrapolation is accepted over this short span: the heading gains 10 degrees in 100 ms
        // and reaches 30 at the ping.
        QTest::newRow("ahead of the records") << QVector<double> { -200, -100 } << QVector<double> { 10, 20 } << 30.0;
        QTest::newRow("too far ahead") << QVector<double> { -1700, -1600 } << QVector<double> { 10, 20 } << qQNaN();
        // The ping lies between the records, yet 1800 ms apart is too far to interpolate, so the
        // heading is refused.
        QTest::newRow("gap too wide") << QVector<double> { -900, 900 } << QVector<double> { 10, 20 } << qQNaN();
    }
    void sensorsAtThePingTime()
    {
        QFETCH(QVector<double>, times);
        QFETCH(QVector<double>, headings);
        QFETCH(double, expected);
        SenorLists l = listsAt(Motion {});
        // Only the heading records are replaced. Position and attitude remain usable, so a refusal
        // must come from heading, and the reason has to say so.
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
        // The remainder compares angles around the circle, so 359.99999 and 0 count as equal.
        QVERIFY2(std::fabs(std::remainder(s.headingDeg - expected, 360.0)) < 1e-4,
            qPrintable(QString::number(s.headingDeg)));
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
        // The ping is halfway between the records once the day wrap is allowed for: -30 ms and +70
        // ms around 20. Compared as plain times of day, they would seem almost a day apart.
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
        // The regular six-degree division would put 5.3 E in zone 31. Zone 32 is widened westward
        // off south-west Norway, so the exception has to be applied.
        QTest::newRow("Bergen") << 60.4 << 5.3 << 32;
        QTest::newRow("Svalbard") << 78.2 << 15.6 << 33;
        // These two points are 0.2 degrees apart across the date line but belong to the first and
        // last zones.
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
        // The round trip must return within 1e-9 degrees, about 0.1 mm on the ground.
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
        // EPSG codes for southern WGS 84 zones are 32700 plus the zone number.
        QCOMPARE(UtmProjection(-34).epsg(), 32734);
        // Zone 0 is not a projection; readUtmZone returns it when no usable zone is set.
        QVERIFY(!UtmProjection(0).isValid());
    }

    // A profile of constant speed gives the straight ray; one whose speed
    // rises with depth lengthens the vertical path of the nadir beam as
    // z = z0 + c0 / g (exp(g t) - 1).
    void profileRays()
    {
        GeoreferenceSettings straight, constant, gradient;
        straight.utmZone = constant.utmZone = gradient.utmZone = 51;
        // The array sits 2 m below the reference point, which makes z0 = 2 in the formula and
        // places it at the depth where the gradient profile starts to change.
        straight.offsets.transducer = constant.offsets.transducer = gradient.offsets.transducer = { 0, 0, 2.0 };
        QString error;
        QVERIFY(SoundVelocityProfile::parse("0 1500\n300 1500\n", &constant.profile, &error));
        // Speed rises by 100 m/s over 200 m, giving g = 0.5 per second, and is still 1500 m/s at
        // the array.
        QVERIFY(SoundVelocityProfile::parse("0 1500\n2 1500\n202 1600\n", &gradient.profile, &error));
        for (double angle : { 0.0, 35.0 }) {
            Ping p(angle, 30.0, 0.0);
            p.lists = listsAt(Motion { 2.0, 1.0, 0.0, 60.0 });
            const Sounding a = run(straight, p).soundings.value(0);
            const Sounding b = run(constant, p).soundings.value(0);
            QVERIFY(std::fabs(a.eastingM - b.eastingM) < 1e-6 && std::fabs(a.northingM - b.northingM) < 1e-6);
            QVERIFY(
                std::fabs(a.latitudeDeg - b.latitudeDeg) < 1e-10 && std::fabs(a.longitudeDeg - b.longitudeDeg) < 1e-10);
            QVERIFY(std::fabs(a.depthM - b.depthM) < 1e-6);
        }
        Ping p(0.0, 30.0, 0.0);
        p.lists = listsAt(Motion {});
        const Sounding g = run(gradient, p).soundings.value(0);
        // One-way time is 0.02 s, so depth is 2 + 3000 (exp(0.01) - 1) = 32.15 m, against 32 m for
        // a straight ray. expm1 avoids losing digits in the small difference.
        const double t = 30.0 / 1500.0;
        QVERIFY2(std::fabs(g.depthM - (2.0 + 1500.0 / 0.5 * std::expm1(0.5 * t))) < 1e-6,
            qPrintable(QString::number(g.depthM, 'f', 6)));
        QVERIFY(std::fabs(g.acrossM) < 1e-9);
    }

    void installationSettings()
    {
        testsupport::IsolatedWorkDir dir;
        QSettings s(dir.file("config.ini"), QSettings::IniFormat);
        QCOMPARE(readInstallation(s).transducer.z, 0.0); // every key defaults to 0
        QCOMPARE(readUtmZone(s), 0);
        InstallationOffsets o;
        o.transducer = { 0.25, 1.5, 2.75 };
        o.antenna = { -1.0, -4.0, -9.5 };
        o.transducerRollDeg = 0.4;
        o.transducerPitchDeg = -0.3;
        o.transducerHeadingDeg = 1.2;
        o.waterlineM = 0.8;
        writeInstallation(s, o);
        s.setValue(kUtmZoneKey, -34);
        s.sync();
        // Reading through a second QSettings object tests the stored keys and not the values still
        // held in o.
        QSettings again(dir.file("config.ini"), QSettings::IniFormat);
        const InstallationOffsets r = readInstallation(again);
        QCOMPARE(r.transducer.y, 1.5);
        QCOMPARE(r.antenna.z, -9.5);
        QCOMPARE(r.transducerHeadingDeg, 1.2);
        QCOMPARE(r.waterlineM, 0.8);
        // Checks the literal key name, because renaming it on both the read and write side would
        // still round-trip but would lose values in existing settings files.
        QCOMPARE(again.value("Installation/TransducerZ").toDouble(), 2.75);
        QCOMPARE(readUtmZone(again), -34);
        // Garbled values fall back to the defaults rather than moving soundings.
        again.setValue("Installation/AntennaX", "port side");
        // Qt converts the text "nan" to a number successfully, so a check for conversion failure
        // alone would let it through.
        again.setValue("Installation/Waterline", "nan");
        // UTM zones run from 1 to 60, so 61 is rejected and read as 0.
        again.setValue(kUtmZoneKey, 61);
        QCOMPARE(readInstallation(again).antenna.x, 0.0);
        QCOMPARE(readInstallation(again).waterlineM, 0.0);
        QCOMPARE(readUtmZone(again), 0);
    }

    void noPingTimeNoSoundings()
    {
        GeoreferenceSettings g;
        g.utmZone = 51;
        Ping p(0.0, 30.0, 0.0);
        p.lists = listsAt(Motion {});
        // Everything else in the ping is usable, so the time alone causes the refusal. The result
        // must be empty in both forms and give a reason.
        p.header.pingTime = -1;
        const PingSoundings out = run(g, p);
        QVERIFY(out.soundings.isEmpty());
        QVERIFY(out.csv.isEmpty());
        QVERIFY(!out.skipped.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstGeoreference)
#include "tst_georeference.moc"
