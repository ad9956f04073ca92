#pragma once
// The simulated head without any networking: its PPS clock, the platform's
// motion, the sensor sentences arriving on its serial ports, and the ping
// frames it builds. Everything is a function of the options and the seed,
// so the same commands give the same bytes.

#include <QByteArray>
#include <QDateTime>

#include "EchoSynth.h"
#include "SensorBlockWriter.h"
#include "SimOptions.h"
#include "TimeOfDay.h"

namespace sim {

// Deterministic 64-bit mixing (splitmix64 finaliser).
quint64 mix64(quint64 x);
// A value in [0, 1) from a seed and up to two indices.
double unitRandom(quint64 seed, quint64 a, quint64 b = 0);

// Head time is counted in microseconds since the head powered up. PPS edge
// k (k >= 1) comes at firstEdgeUs + (k - 1) s and marks the UTC second
// utcOfFirstEdge + (k - 1) s.
class HeadClock
{
public:
    HeadClock(qint64 firstEdgeUs, const QDateTime& utcOfFirstEdge);

    qint64 firstEdgeUs() const { return firstEdgeUs_; }
    qint64 edgeUs(qint64 k) const { return firstEdgeUs_ + (k - 1) * 1000000; }
    // PPS count and milliseconds since the latest edge (since power-up before the first).
    SensorTimeTag tagAt(qint64 us) const;
    // UTC at a head time, to the millisecond.
    QDateTime utcAt(qint64 us) const;
    TimeOfDay timeOfDayAt(qint64 us) const;

private:
    qint64 firstEdgeUs_;
    QDateTime utcOfFirstEdge_;
};

struct Attitude
{
    double rollDeg = 0.0;  // positive: starboard down
    double pitchDeg = 0.0; // positive: bow up
    double heaveM = 0.0;   // positive: up
    double headingDeg = 0.0;
    double verticalAccel = 0.0;   // m/s^2, from the heave
    double horizontalAccel = 0.0; // m/s^2, magnitude
};

// Sinusoidal roll, pitch, heave and yaw about a straight survey line run at
// constant speed; phases from the seed.
class MotionModel
{
public:
    MotionModel(const SimOptions& options, quint64 seed);
    Attitude attitudeAt(double seconds) const;
    void positionAt(double seconds, double* latitudeDeg, double* longitudeDeg) const;
    // The reference point in metres east and north of the start of the line.
    void localPositionAt(double seconds, double* eastM, double* northM) const;
    // Where the GNSS antenna is, its lever arm turned by attitude and heading.
    void antennaPositionAt(double seconds, double* latitudeDeg, double* longitudeDeg) const;

private:
    SimOptions o_;
    double rollPhase_, pitchPhase_, heavePhase_, yawPhase_;
};

// The sentences of the sensors as they arrive at the head: ZDA once per
// second 30..50 ms after its PPS edge, GGA (port 1) and HDT (port 2) at
// 10 Hz, TSS1 at 100 Hz, the sound-velocity probe at 1 Hz unless the options
// set other rates. Nothing arrives before the first PPS edge.
class SensorScheduler
{
public:
    SensorScheduler(const SimOptions& options, const HeadClock& clock, const MotionModel& motion, quint64 seed);
    // Adds every sentence arriving in (fromUs, toUs] to the writer, in arrival
    // order within each section.
    void collect(qint64 fromUs, qint64 toUs, SensorBlockWriter* writer) const;

    // Arrival latencies after the event they belong to, microseconds.
    static constexpr qint64 kZdaDelayUs = 30000; // + 0..20 ms
    static constexpr qint64 kGgaDelayUs = 55000; // + 0..10 ms, after the 100 ms epoch
    static constexpr qint64 kHdtDelayUs = 20000; // + 0..10 ms
    static constexpr qint64 kTss1DelayUs = 2000; // after each 10 ms slot
    static constexpr qint64 kVelocityDelayUs = 500000;

private:
    double seconds(qint64 us) const { return double(us) / 1e6; }
    SimOptions o_;
    const HeadClock& clock_;
    const MotionModel& motion_;
    quint64 seed_;
};

// Ping frame: "<<ST", header, sonar part, sensor part, two spare bytes, "ED>>".
struct FrameHeader
{
    qint32 pingNumber = 0;
    quint16 range = 0;
    qint32 ppsCount = 0;
    qint32 ppsMillisecond = 0;
    qint16 headerWord4 = 0;
    qint16 headerWord12 = 0;
    qint16 headerWord22 = 0;
};
QByteArray buildFrame(const FrameHeader& header, const QByteArray& sonarPart, const QByteArray& sensorPart);

// The head's ping cycle.
class SimulatedHead
{
public:
    explicit SimulatedHead(const SimOptions& options);
    SimulatedHead(const SimulatedHead&) = delete;
    SimulatedHead& operator=(const SimulatedHead&) = delete;

    void setAcquisition(const AcquisitionSettings& a) { acq_ = a; }
    const AcquisitionSettings& acquisition() const { return acq_; }

    struct Ping
    {
        qint32 number = 0;
        qint64 timeUs = 0; // head time of the transmit
        int range = 0;
        EchoScene scene;
        QByteArray frame;
    };
    // Builds the next ping with the current settings and advances the cycle.
    Ping nextPing();

    // Time from one transmit to the next at a range: two-way travel plus kPingOverheadUs.
    qint64 pingIntervalUs(int range) const;
    // Transmit time of the next ping.
    qint64 nextPingUs() const { return nextPingUs_; }
    qint32 lastPingNumber() const { return pingNumber_; }

    const HeadClock& clock() const { return clock_; }
    const MotionModel& motion() const { return motion_; }
    // The scene the physics is given for a ping at a head time.
    EchoScene sceneAt(qint64 us) const;

    // Transmit and processing time between listening windows; keeps a 5 m
    // ping at about 48 a second, the rate of a real head.
    static constexpr qint64 kPingOverheadUs = 14000;
    // The first ping comes this long after the first PPS edge, and its frame
    // carries everything since power-up: two ZDA records, so a console can
    // time the very first sentences by their PPS counts (with a single ZDA
    // it could not tell the seconds apart).
    static constexpr qint64 kFirstPingAfterEdgeUs = 1500000;

private:
    SimOptions o_;
    quint64 seed_;
    HeadClock clock_;
    MotionModel motion_;
    SensorScheduler sensors_;
    AcquisitionSettings acq_;
    qint32 pingNumber_ = 0;
    qint64 nextPingUs_ = 0;
    qint64 lastPingUs_ = -1;
    SensorBlockWriter writer_;
    QByteArray sonar_;
};

} // namespace sim
