/*
 * Turns head time, in microseconds since power-up, into finished ping frames. nextPing takes the
 * planned transmit time, gathers the sensor sentences that arrived since the previous ping,
 * derives the scene at that instant, renders the sonar data and packs both parts behind a header.
 * Clock, motion and sentence arrivals are computed afresh from the time and the seed, so they hold
 * no running state. What carries over between pings is the ping number, the last and next transmit
 * times and the acquisition settings.
 */
#include "HeadModel.h"

#include <zelph/BeamDataFormat.h>

#include <algorithm>
#include <cmath>

#include "ByteIO.h"
#include "HeadCommands.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadiusM = 6371000.0;
constexpr double kKnot = 1852.0 / 3600.0;

// C++ division truncates towards zero; this rounds down, which matters for times before a
// reference: floorDiv(-1, 1000) is -1, where -1 / 1000 is 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Calls onArrival(i, arrivalUs) for every event i >= 0 of a periodic series that
// arrives in (fromUs, toUs]; event i arrives at baseUs + i * periodUs +
// jitter(i), with 0 <= jitter(i) < maxJitterUs < periodUs.
template <typename Jitter, typename OnArrival>
void forEachArrival(
    qint64 fromUs, qint64 toUs, qint64 baseUs, qint64 periodUs, qint64 maxJitterUs, Jitter jitter, OnArrival onArrival)
{
    // Start at the earliest event whose largest jitter could still carry it past fromUs. With
    // fromUs 60000, baseUs 55000, a period of 100000 and a jitter bound of 10000 this gives -1,
    // raised to 0; event 0 with 7000 of jitter arrives at 62000 and is kept.
    qint64 i = qMax<qint64>(0, floorDiv(fromUs - baseUs - maxJitterUs, periodUs));
    for (; baseUs + i * periodUs <= toUs; ++i) {
        const qint64 a = baseUs + i * periodUs + jitter(i);
        // An event whose jitter pushes it past toUs is left for the next window. It is found there
        // because jitter(i) depends on i alone.
        if (a > fromUs && a <= toUs)
            onArrival(i, a);
    }
}

} // namespace

quint64 mix64(quint64 x)
{
    // Without this addition an input of 0 would come out as 0, since the shifts and
    // multiplications keep zero.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

double unitRandom(quint64 seed, quint64 a, quint64 b)
{
    // The shift leaves 53 bits, as many as a double holds exactly, so the largest result is (2^53
    // - 1) / 2^53 and 1.0 is never reached.
    return double(mix64(mix64(seed ^ mix64(a)) + b) >> 11) / double(1ULL << 53);
}

HeadClock::HeadClock(qint64 firstEdgeUs, const QDateTime& utcOfFirstEdge)
    : firstEdgeUs_(firstEdgeUs)
    , utcOfFirstEdge_(utcOfFirstEdge.toUTC())
{ }

SensorTimeTag HeadClock::tagAt(qint64 us) const
{
    SensorTimeTag t;
    // Count 0 marks the time before the first edge; a negative time reads as 0 ms.
    if (us < firstEdgeUs_) {
        t.ppsCount = 0;
        t.ppsMillisecond = int(qMax<qint64>(0, us) / 1000);
        return t;
    }
    // An edge belongs to the second it starts. With the first edge at 350000, a time of 2400000
    // gives k = 2 + 1 = 3, and edge 3 lies at 2350000, so the tag is count 3, 50 ms.
    const qint64 k = (us - firstEdgeUs_) / 1000000 + 1;
    t.ppsCount = qint32(k);
    t.ppsMillisecond = qint32((us - edgeUs(k)) / 1000);
    return t;
}

QDateTime HeadClock::utcAt(qint64 us) const
{
    // Rounding down keeps times before the first edge in order: 1500 us before it is -2 ms, not
    // -1.
    return utcOfFirstEdge_.addMSecs(floorDiv(us - firstEdgeUs_, 1000));
}

TimeOfDay HeadClock::timeOfDayAt(qint64 us) const
{
    return TimeOfDay::fromQTime(utcAt(us).time());
}

// Each phase draws from its own index, distinct from those of the first edge (1) and the arrival
// jitter (201, 202, 205), so no two share a random value.
MotionModel::MotionModel(const SimOptions& options, quint64 seed)
    : o_(options)
    , rollPhase_(2 * kPi * unitRandom(seed, 101))
    , pitchPhase_(2 * kPi * unitRandom(seed, 102))
    , heavePhase_(2 * kPi * unitRandom(seed, 103))
    , yawPhase_(2 * kPi * unitRandom(seed, 104))
{ }

Attitude MotionModel::attitudeAt(double t) const
{
    Attitude a;
    const double wr = 2 * kPi / o_.rollPeriodS;
    const double wp = 2 * kPi / o_.pitchPeriodS;
    const double wh = 2 * kPi / o_.heavePeriodS;
    const double wy = 2 * kPi / o_.yawPeriodS;
    a.rollDeg = o_.rollAmplitudeDeg * std::sin(wr * t + rollPhase_);
    a.pitchDeg = o_.pitchAmplitudeDeg * std::sin(wp * t + pitchPhase_);
    a.heaveM = o_.heaveAmplitudeM * std::sin(wh * t + heavePhase_);
    // Second derivative of the heave above. An amplitude of 0.5 m and a period of 6 s peak at
    // about 0.55 m/s^2.
    a.verticalAccel = -o_.heaveAmplitudeM * wh * wh * std::sin(wh * t + heavePhase_);
    // Gravity seen across the tilted deck.
    a.horizontalAccel = 9.81 * std::fabs(std::sin(a.rollDeg * kPi / 180.0));
    // fmod keeps the sign of its first argument: a heading of 1 with a yaw of -3 gives -2, which
    // the correction below turns into 358.
    double h = std::fmod(o_.headingDeg + o_.yawAmplitudeDeg * std::sin(wy * t + yawPhase_), 360.0);
    if (h < 0)
        h += 360.0;
    a.headingDeg = h;
    return a;
}

void MotionModel::localPositionAt(double t, double* east, double* north) const
{
    // Distance along the line; the course is the set heading without yaw, so the track stays
    // straight. At 6 knots, 100 s make about 309 m.
    const double s = o_.speedKnots * kKnot * t;
    const double course = o_.headingDeg * kPi / 180.0;
    *north = s * std::cos(course);
    *east = s * std::sin(course);
}

void MotionModel::positionAt(double t, double* lat, double* lon) const
{
    double east = 0, north = 0;
    localPositionAt(t, &east, &north);
    LocalPlane { o_.latitudeDeg, o_.longitudeDeg }.toLatLon(east, north, lat, lon);
}

void MotionModel::antennaPositionAt(double t, double* lat, double* lon) const
{
    const Attitude a = attitudeAt(t);
    double east = 0, north = 0;
    localPositionAt(t, &east, &north);
    // Only the horizontal part of the turned arm is used; the antenna height in GGA comes from the
    // heave instead.
    const rot::Vec3 arm = rot::vesselToWorld(a.rollDeg, a.pitchDeg, a.headingDeg) * o_.world.install.antenna;
    LocalPlane { o_.latitudeDeg, o_.longitudeDeg }.toLatLon(east + arm.x, north + arm.y, lat, lon);
}

SensorScheduler::SensorScheduler(
    const SimOptions& options, const HeadClock& clock, const MotionModel& motion, quint64 seed)
    : o_(options)
    , clock_(clock)
    , motion_(motion)
    , seed_(seed)
{ }

// Windows that share a boundary deliver each sentence once, because the start is excluded and the
// end included.
void SensorScheduler::collect(qint64 fromUs, qint64 toUs, SensorBlockWriter* w) const
{
    const qint64 edge = clock_.firstEdgeUs();
    // Whole milliseconds, cut down: a range of 10 gives 0 to 9 ms, which stays below the 10000 us
    // bound passed with it. Change the two together.
    auto jitterMs = [this](quint64 stream, qint64 i, int rangeMs) {
        return qint64(unitRandom(seed_, stream, quint64(i)) * rangeMs) * 1000;
    };
    auto periodUs = [](double hz) { return qMax<qint64>(1000, std::llround(1e6 / hz)); };
    const qint64 ggaUs = periodUs(o_.ggaRateHz);
    const qint64 hdtUs = periodUs(o_.hdtRateHz);
    const qint64 tss1Us = periodUs(o_.tss1RateHz);
    const qint64 velUs = periodUs(o_.velocityRateHz);

    // Port 1: GGA, for the epoch it was computed at (on the PPS edges).
    forEachArrival(
        fromUs, toUs, edge + kGgaDelayUs, ggaUs, 10000, [&](qint64 i) { return jitterMs(201, i, 10); },
        [&](qint64 i, qint64 a) {
            // The position and heave belong to the epoch, the tag to the later arrival, so the
            // sentence carries the latency of a real receiver.
            const qint64 epoch = edge + i * ggaUs;
            double lat = 0, lon = 0;
            motion_.antennaPositionAt(seconds(epoch), &lat, &lon);
            const double heave = motion_.attitudeAt(seconds(epoch)).heaveM;
            w->addRecord(SensorBlockWriter::PositionPort1, clock_.tagAt(a),
                SensorBlockWriter::gga(clock_.timeOfDayAt(epoch), lat, lon, 4, 14, 0.8, 2.50 + heave, 8.30));
        });
    // Port 2: the heading sensor.
    forEachArrival(
        fromUs, toUs, edge + kHdtDelayUs, hdtUs, 10000, [&](qint64 i) { return jitterMs(202, i, 10); },
        [&](qint64, qint64 a) {
            w->addRecord(SensorBlockWriter::PositionPort2, clock_.tagAt(a),
                SensorBlockWriter::hdt(motion_.attitudeAt(seconds(a)).headingDeg));
        });
    // Motion sensor; the values are those at the arrival, so a decoder that
    // times records by their tag sees the motion without latency.
    forEachArrival(
        fromUs, toUs, edge + kTss1DelayUs, tss1Us, 1, [](qint64) { return qint64(0); },
        [&](qint64, qint64 a) {
            const Attitude m = motion_.attitudeAt(seconds(a));
            w->addRecord(SensorBlockWriter::Motion, clock_.tagAt(a),
                SensorBlockWriter::tss1(m.heaveM, m.rollDeg, m.pitchDeg, m.horizontalAccel, m.verticalAccel));
        });
    // Sound-velocity probe at the array.
    forEachArrival(
        fromUs, toUs, edge + kVelocityDelayUs, velUs, 1, [](qint64) { return qint64(0); },
        [&](qint64, qint64 a) {
            w->addRecord(
                SensorBlockWriter::SoundVelocity, clock_.tagAt(a), SensorBlockWriter::soundVelocity(o_.soundSpeed));
        });
    // ZDA for PPS edge i + 1, just after that edge.
    forEachArrival(
        fromUs, toUs, edge + kZdaDelayUs, 1000000, 20000, [&](qint64 i) { return jitterMs(205, i, 20); },
        [&](qint64 i, qint64 a) {
            // Edges count from 1 and events from 0, so event 0 names the UTC second of edge 1.
            w->addRecord(SensorBlockWriter::DateTime, clock_.tagAt(a),
                SensorBlockWriter::zda(clock_.utcAt(clock_.edgeUs(i + 1))));
        });
}

QByteArray buildFrame(const FrameHeader& h, const QByteArray& sonarPart, const QByteArray& sensorPart)
{
    QByteArray f;
    // 52 is everything around the two parts: 42 bytes up to and including the sonar length, 4 for
    // the sensor length, 2 spare and 4 for the trailer.
    f.reserve(sonarPart.size() + sensorPart.size() + 52);
    f.append("<<ST", 4);
    le::append<qint16>(f, h.headerWord4);
    le::append<qint32>(f, h.pingNumber);
    le::append<quint16>(f, h.range);
    le::append<qint16>(f, h.headerWord12);
    le::append<qint32>(f, h.ppsCount);
    le::append<qint32>(f, h.ppsMillisecond);
    le::append<qint16>(f, h.headerWord22);
    // Padding from offset 24 to 38, where the sonar length stands; the sonar part then starts at
    // 42.
    f.append(14, '\0');
    le::append<qint32>(f, sonarPart.size());
    f += sonarPart;
    le::append<qint32>(f, sensorPart.size());
    f += sensorPart;
    f.append(2, '\0');
    f.append("ED>>", 4);
    return f;
}

namespace {
qint64 firstEdgeFor(quint64 seed)
{
    // A whole number of milliseconds from 200 to 799 after power-up.
    return 200000 + qint64(unitRandom(seed, 1) * 600) * 1000;
}
} // namespace

// sensors_ keeps references to clock_ and motion_, so these must stay declared before it, and a
// copied head would refer to the members of the first.
SimulatedHead::SimulatedHead(const SimOptions& options)
    : o_(options)
    , seed_(options.seed)
    , clock_(firstEdgeFor(options.seed), options.effectiveStartTime())
    , motion_(options, options.seed)
    , sensors_(o_, clock_, motion_, options.seed)
    , acq_(defaultAcquisition(options))
{
    nextPingUs_ = clock_.firstEdgeUs() + kFirstPingAfterEdgeUs;
}

qint64 SimulatedHead::pingIntervalUs(int range) const
{
    // At 75 m and 1500 m/s the echo takes 100000 us, so the interval is 114000. A cap of 5 Hz
    // stretches it to 200000; a cap of 20 Hz changes nothing.
    const qint64 physical = std::llround(2.0 * range / o_.soundSpeed * 1e6) + kPingOverheadUs;
    if (o_.pingRateCapHz <= 0.0)
        return physical;
    return std::max(physical, qint64(std::llround(1e6 / o_.pingRateCapHz)));
}

EchoScene SimulatedHead::sceneAt(qint64 us) const
{
    const double t = double(us) / 1e6;
    const Attitude a = motion_.attitudeAt(t);
    EchoScene s;
    s.soundSpeed = o_.soundSpeed;
    s.snrDb = o_.snrDb;
    s.floorModel = o_.floorModel;

    // The array on the earth: its lever arm and mounting angles turned by
    // the vessel's attitude and heading; heave up lifts it away from the floor.
    const Installation& in = o_.world.install;
    const rot::Mat3 vessel = rot::vesselToWorld(a.rollDeg, a.pitchDeg, a.headingDeg);
    // The mounting rotation applies first and the vessel's attitude second; swapping the factors
    // would tilt the array about the wrong axes.
    const rot::Euler array = rot::toEuler(
        vessel * rot::vesselToWorld(in.transducerRollDeg, in.transducerPitchDeg, in.transducerHeadingDeg));
    double east = 0, north = 0;
    motion_.localPositionAt(t, &east, &north);
    // z counts downwards here: a heave of 0.5 m lowers at.z by 0.5, and floorDepth, which
    // subtracts it, grows by 0.5.
    const rot::Vec3 at = rot::Vec3 { east, north, -in.waterlineM - a.heaveM } + vessel * in.transducer;
    const double c = std::cos(array.headingDeg * kPi / 180.0), sn = std::sin(array.headingDeg * kPi / 180.0);
    const double tanSlope = std::tan(o_.slopeDeg * kPi / 180.0);
    const WorldFloor floor = worldFloorOf(o_);
    // Captures by value, since the function leaves with the returned scene. x runs to the array's
    // right and y ahead, turned by its heading into east and north; a slope of 10 degrees adds
    // about 3.5 m at x = 20.
    s.floorDepth = [floor, at, c, sn, tanSlope](double x, double y) {
        return floor.depthAtLocal(at.x + x * c + y * sn, at.y - x * sn + y * c) - at.z + x * tanSlope;
    };
    s.rollDeg = array.rollDeg;
    s.pitchDeg = array.pitchDeg;
    // The echo model reads the floor as a plane through nadir.
    s.depthM = s.floorDepth(0.0, 0.0);
    // Central difference over 2 m: depths of 30.1 and 29.9 give a gradient of 0.1, about 5.7
    // degrees.
    s.slopeDeg = std::atan((s.floorDepth(1.0, 0.0) - s.floorDepth(-1.0, 0.0)) / 2.0) * 180.0 / kPi;
    for (WaterTarget w : o_.targets) {
        w.depthM += a.heaveM;
        s.targets.push_back(w);
    }
    return s;
}

SimulatedHead::Ping SimulatedHead::nextPing()
{
    Ping p;
    p.number = ++pingNumber_;
    p.timeUs = nextPingUs_;
    p.range = acq_.range;
    // The first window opens at -1 so that time 0 itself is included.
    const qint64 from = lastPingUs_ < 0 ? -1 : lastPingUs_;
    writer_.clear();
    sensors_.collect(from, p.timeUs, &writer_);
    p.scene = sceneAt(p.timeUs);
    // The noise seed depends on the head's seed and the ping number, not on the settings.
    renderSonarPart(p.scene, acq_, mix64(seed_ ^ mix64(quint64(p.number))), &sonar_);

    const SensorTimeTag tag = clock_.tagAt(p.timeUs);
    FrameHeader h;
    h.pingNumber = p.number;
    h.range = quint16(acq_.range);
    h.ppsCount = tag.ppsCount;
    h.ppsMillisecond = tag.ppsMillisecond;
    p.frame = buildFrame(h, sonar_, writer_.block());

    lastPingUs_ = p.timeUs;
    // The next transmit is fixed now, from this ping's range; settings that arrive later shape the
    // next ping but do not move it.
    nextPingUs_ = p.timeUs + pingIntervalUs(acq_.range);
    return p;
}

} // namespace sim
