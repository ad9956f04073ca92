// The floor fixed on the earth and the installation: the options, the true
// depth, and the scene the echo model is given (depth and across-track slope
// at nadir, the height field around it) for an array on a lever arm.
#include <QtTest>

#include <QProcess>

#include <cmath>

#include "HeadModel.h"
#include "SimOptions.h"
#include "TestSupport.h"
#include "WorldFloor.h"

namespace {
const double kDeg = M_PI / 180.0;
}

class TstWorldFloor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("slopes") << QStringList { "--slope-north", "2", "--slope-east", "-5" } << QString();
        QTest::newRow("mounds") << QStringList { "--mound", "10,20,3", "--mound", "-5,0,-2,4" } << QString();
        QTest::newRow("installation") << QStringList { "--transducer-offset", "0.5,1,2", "--antenna-offset", "0,-3,-6",
            "--mount-angles", "1,-0.5,2", "--waterline", "1.2" }
                                      << QString();
        QTest::newRow("steep") << QStringList { "--slope-east", "50" } << QString("--slope-east");
        QTest::newRow("mound sigma 0") << QStringList { "--mound", "1,2,3,0" } << QString("--mound");
        QTest::newRow("mound two fields") << QStringList { "--mound", "1,2" } << QString("--mound");
        QTest::newRow("offset two fields")
            << QStringList { "--transducer-offset", "1,2" } << QString("--transducer-offset");
        QTest::newRow("mount 40") << QStringList { "--mount-angles", "40,0,0" } << QString("--mount-angles");
        QTest::newRow("waterline text") << QStringList { "--waterline", "high" } << QString("--waterline");
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        sim::SimOptions o;
        QString message;
        const sim::ParseResult r = sim::parseSimOptions(QStringList { "sonarhead-sim" } + args, &o, &message);
        if (error.isEmpty()) {
            QVERIFY2(r == sim::ParseResult::Ok, qPrintable(message));
        } else {
            QCOMPARE(r, sim::ParseResult::Error);
            QVERIFY2(message.contains(error), qPrintable(message));
        }
    }

    void trueDepth()
    {
        sim::SimOptions o;
        QString message;
        QCOMPARE(sim::parseSimOptions({ "sim", "--depth", "20", "--slope-east", "5", "--slope-north", "-2", "--mound",
                                          "100,0,3,10", "--transducer-offset", "0,0,2.5", "--waterline", "0.5" },
                     &o, &message),
            sim::ParseResult::Ok);
        const sim::LocalPlane plane { o.latitudeDeg, o.longitudeDeg };
        double lat = 0, lon = 0;
        // At the start: --depth below the array plus its draft of 2 m.
        QVERIFY(std::fabs(sim::trueDepthAt(o, o.latitudeDeg, o.longitudeDeg) - 22.0) < 1e-9);
        plane.toLatLon(40.0, 30.0, &lat, &lon);
        QVERIFY(std::fabs(sim::trueDepthAt(o, lat, lon) - (22.0 + 40 * std::tan(5 * kDeg) - 30 * std::tan(2 * kDeg)))
            < 1e-6);
        // The mound's top stands 3 m above the plane.
        plane.toLatLon(100.0, 0.0, &lat, &lon);
        QVERIFY(std::fabs(sim::trueDepthAt(o, lat, lon) - (22.0 + 100 * std::tan(5 * kDeg) - 3.0)) < 1e-6);
        double e = 0, n = 0;
        plane.toLocal(lat, lon, &e, &n);
        QVERIFY(std::fabs(e - 100.0) < 1e-6 && std::fabs(n) < 1e-6);
    }

    void simulatorPrintsTrueDepth()
    {
        QProcess p;
        p.start(testsupport::binDir() + "/sonarhead-sim",
            { "--depth", "20", "--slope-east", "5", "--true-depth", "30.5,122.5", "--true-depth", "30.5,122.501" });
        QVERIFY2(p.waitForFinished(120000), "sonarhead-sim does not run");
        QCOMPARE(p.exitCode(), 0);
        const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QByteArray("20.000"));
        sim::SimOptions o;
        QString message;
        QCOMPARE(
            sim::parseSimOptions({ "sim", "--depth", "20", "--slope-east", "5" }, &o, &message), sim::ParseResult::Ok);
        QCOMPARE(lines[1], QByteArray::number(sim::trueDepthAt(o, 30.5, 122.501), 'f', 3));
        QVERIFY(lines[1].toDouble() > 28.0); // 96 m east on a 5 degree slope
    }

    // A still vessel heading east over a floor deepening to the east: the
    // array, 4 m forward and 3 m down on its lever arm, sees the floor at
    // its own easting, the across-track slope zero (starboard is south) and
    // the depth rising 5 degrees per metre forward.
    void sceneUnderTheArray()
    {
        sim::SimOptions o;
        o.depthM = 25.0;
        o.world.floor.slopeEastDeg = 5.0;
        o.world.worldSlopes = true;
        o.headingDeg = 90.0;
        o.rollAmplitudeDeg = o.pitchAmplitudeDeg = o.heaveAmplitudeM = o.yawAmplitudeDeg = 0.0;
        o.world.install.transducer = { 0.0, 4.0, 3.0 };
        o.world.install.waterlineM = 1.0;
        sim::SimulatedHead head(o);
        const qint64 us = 20000000; // 20 s into the run
        const sim::EchoScene s = head.sceneAt(us);
        double east = 0, north = 0;
        head.motion().localPositionAt(us / 1e6, &east, &north);
        const double draft = 3.0 - 1.0;
        const double expected = sim::worldFloorOf(o).depthAtLocal(east + 4.0, north) - draft;
        QVERIFY2(std::fabs(s.depthM - expected) < 1e-9, qPrintable(QString("%1 %2").arg(s.depthM).arg(expected)));
        QVERIFY(std::fabs(s.slopeDeg) < 1e-9);
        QVERIFY(std::fabs((s.floorDepth(0, 1) - s.floorDepth(0, 0)) - std::tan(5 * kDeg)) < 1e-9);
        // At rest at the start the array sees --depth below itself.
        QVERIFY(std::fabs(head.sceneAt(0).floorDepth(0, 0) - 25.0 - 4.0 * std::tan(5 * kDeg)) < 1e-9);
    }

    // Rolled and turned, the scene's across-track slope is the world
    // slope seen along the array's starboard axis.
    void acrossTrackSlopeFollowsHeading()
    {
        sim::SimOptions o;
        o.world.floor.slopeEastDeg = 5.0;
        o.world.worldSlopes = true;
        o.headingDeg = 45.0;
        o.rollAmplitudeDeg = o.pitchAmplitudeDeg = o.heaveAmplitudeM = o.yawAmplitudeDeg = 0.0;
        o.world.install.transducerHeadingDeg = 10.0;
        sim::SimulatedHead head(o);
        const sim::EchoScene s = head.sceneAt(5000000);
        // Starboard of an array heading 55 points to 145 degrees.
        const double expected = std::atan(std::tan(5 * kDeg) * std::sin(145 * kDeg)) / kDeg;
        QVERIFY2(std::fabs(s.slopeDeg - expected) < 1e-6, qPrintable(QString("%1 %2").arg(s.slopeDeg).arg(expected)));
    }
};

QTEST_GUILESS_MAIN(TstWorldFloor)
#include "tst_worldfloor.moc"
