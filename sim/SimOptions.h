#pragma once
// Command-line options of sonarhead-sim. Parsing lives in the library so the
// tests check misuse without starting a process.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include "EchoSynth.h"
#include "WorldFloor.h"

namespace sim {

struct HeadVersions
{
    QString fpga = "20240115-2-1-00a1b2c3";                    // part1-part2-part3-hex
    QString spartan = "0000b201";                              // hex
    QString linuxVersion = "20231201-1-0-4-0000c0de-00000001"; // p1-p2-p3-p4-hex5-hex6
};

struct SimOptions
{
    // Link
    quint16 port = 8000;
    quint16 tftpPort = 69;
    bool rateMax = false;
    // Pings a second at most at the physical rate; 0: no cap.
    double pingRateCapHz = 0.0;

    // Scene
    double depthM = 30.0;
    double slopeDeg = 0.0;
    double soundSpeed = 1500.0;
    double snrDb = EchoScene().snrDb; // the echo model's default
    FloorModel floorModel = FloorModel::Dense;
    QVector<WaterTarget> targets;

    // Platform motion
    double rollAmplitudeDeg = 3.0;
    double rollPeriodS = 8.0;
    double pitchAmplitudeDeg = 1.5;
    double pitchPeriodS = 6.0;
    double heaveAmplitudeM = 0.3;
    double heavePeriodS = 7.0;
    double headingDeg = 45.0;
    double yawAmplitudeDeg = 0.5;
    double yawPeriodS = 20.0;
    double speedKnots = 4.0;
    double latitudeDeg = 30.5;
    double longitudeDeg = 122.5;

    // Clock
    QDateTime startTime; // UTC of the first PPS edge; invalid: the default
    bool startNow = false;
    quint64 seed = 1;

    // Acquisition used until a console commands otherwise (and by --write-dat)
    int range = 50;
    int gainDb = 0;
    int absorptionDbKm = 50;
    int spreading = 20;

    // Offline
    QString writeDat;
    int pings = 0;

    // Faults
    int dropAfter = 0;
    int duplicateEvery = 0;
    int skipEvery = 0;
    int chunkBytes = 0;
    int stallMs = 0;
    int stallEvery = 1;

    HeadVersions versions;

    // Sensor rates, Hz; ZDA stays at 1 Hz. Real installations often run
    // GNSS at 1 Hz, heading at 1..5 Hz and the probe at 0.2..1 Hz.
    double ggaRateHz = 10.0;
    double hdtRateHz = 10.0;
    double tss1RateHz = 100.0;
    double velocityRateHz = 1.0;

    // Floor fixed on the earth and the head's installation on the vessel
    WorldOptions world;

    // The UTC of the first PPS edge that the clock uses.
    QDateTime effectiveStartTime() const;
};

// The default UTC of the first PPS edge: fixed, so runs repeat exactly.
QDateTime defaultStartTime();

enum class ParseResult { Ok, Help, Error };

// Parses argv-style arguments (args[0] is the program name). On Error,
// *message says what was wrong; on Help, *message holds the help text.
ParseResult parseSimOptions(const QStringList& args, SimOptions* options, QString* message);

} // namespace sim
