/*
 * Converts one ping's travel times and beam angles into positioned depths, each with an
 * uncertainty, and the matching CSV lines. Sensor values at the ping time give the rotations and
 * lever arms once; each beam is then turned into world axes (x east, y north, z down), traced to
 * the bottom, placed on the ellipsoid from the antenna's fix and projected to UTM. A problem with
 * the whole ping ends it with a reason in skipped, while a bad beam is just left out.
 */
#include "Georeferencer.h"

#include <QDateTime>

#include <cmath>
#include <cstring>
#include <utility>

#include "GeoModules.h"
#include "Rotation.h"

namespace soundings {

namespace {

using rot::Vec3;

constexpr double kTravelTimeUnit = 1.0 / 20000.0; // seconds per unit of travelTimes

// One-sigma terms of the vertical uncertainty (docs/soundings.md).
constexpr double kRollSigmaDeg = 0.02;
constexpr double kBeamPointingSigmaDeg = 0.05;
constexpr double kSurfaceSpeedSigma = 0.5;   // m/s, probe at the array
constexpr double kProfileSpeedSigma = 0.5;   // m/s, with a measured profile
constexpr double kNoProfileSpeedSigma = 2.0; // m/s, straight rays without one
constexpr double kHeaveSigmaM = 0.05;
constexpr double kHeaveSigmaFraction = 0.05;
constexpr double kDraftSigmaM = 0.02;

// At 3 decimals the limit is 0.0005: -0.0004 becomes 0.000, while -0.0006 is still written as
// -0.001.
void appendNumber(QByteArray& line, double v, int decimals)
{
    // Never "-0.000": the same sounding reads the same whatever the rounding.
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals))
        v = 0.0;
    line += QByteArray::number(v, 'f', decimals);
}

// Fields in the order of csvHeader().
void appendCsvLine(
    QByteArray& line, const QByteArray& utc, const QByteArray& ping, const Sounding& d, const QByteArray& zone)
{
    line += utc;
    line += ',';
    line += ping;
    line += ',';
    line += QByteArray::number(d.beam);
    const std::pair<double, int> numbers[] = { { d.latitudeDeg, 8 }, { d.longitudeDeg, 8 }, { d.eastingM, 3 },
        { d.northingM, 3 }, { d.depthM, 3 }, { d.acrossM, 3 }, { d.alongM, 3 } };
    for (const auto& n : numbers) {
        line += ',';
        appendNumber(line, n.first, n.second);
    }
    line += ',';
    line += QByteArray::number(d.quality);
    line += ',';
    appendNumber(line, d.tvu95M, 3);
    line += ',';
    line += zone;
    line += '\n';
}

// Takes the date from the newest valid ZDA record and the time of day from the ping. More than
// half a day between the two means midnight lies between them: a record at 23:59:59 and a ping at
// 00:00:01 differ by -86398 s, so the date moves on one day.
QString utcOfPing(const SenorLists& l, qint32 pingMs)
{
    if (pingMs < 0)
        return {};
    for (int i = l.zdaList.size() - 1; i >= 0; --i) {
        const ZDAData& z = l.zdaList[i];
        if (!z.valid || !z.dateTime.isValid() || !z.time.isValid())
            continue;
        QDate date = z.dateTime.date();
        const qint64 d = qint64(pingMs) - z.time.ms();
        if (d < -TimeOfDay::kDayMs / 2)
            date = date.addDays(1);
        else if (d > TimeOfDay::kDayMs / 2)
            date = date.addDays(-1);
        const TimeOfDay t = TimeOfDay::fromMs(pingMs);
        return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T') + t.toString() + QLatin1Char('Z');
    }
    return {};
}

} // namespace

QByteArray csvHeader()
{
    return QByteArrayLiteral("utc,ping,beam,latitude_deg,longitude_deg,easting_m,northing_m,depth_m,across_m,along_m,"
                             "quality,tvu95_m,utm_zone\n");
}

Georeferencer::Georeferencer(const GeoreferenceSettings& settings)
    : settings_(settings)
    , utm_(settings.utmZone)
{ }

PingSoundings Georeferencer::process(const PingInput& in) const
{
    PingSoundings out;
    if (!in.ping || !in.result || !in.parameters || !in.sensors) {
        out.skipped = QStringLiteral("incomplete ping");
        return out;
    }
    out.pingNumber = in.ping->pingNumber;
    if (!utm_.isValid()) {
        out.skipped = QStringLiteral("no UTM zone");
        return out;
    }
    PingSensors s;
    if (!sensorsAtTime(*in.sensors, in.ping->pingTime, &s, &out.skipped))
        return out;
    out.utc = utcOfPing(*in.sensors, in.ping->pingTime);

    const InstallationOffsets& o = settings_.offsets;
    const bool attitude = settings_.useAttitude;
    const double roll = attitude ? s.rollDeg : 0.0;
    const double pitch = attitude ? s.pitchDeg : 0.0;
    const double heave = attitude ? s.heaveM : 0.0;

    float speedF = 0.0f;
    std::memcpy(&speedF, in.parameters + zelph::param::kSoundVelocity, 4);
    // NaN and speeds outside 1000 to 2000 m/s fall back to 1500, so c can be divided by below.
    const double c = (std::isfinite(speedF) && speedF >= 1000.0f && speedF <= 2000.0f) ? speedF : 1500.0;
    std::int32_t beams = 0;
    std::memcpy(&beams, in.parameters + zelph::param::kBeamCount, 4);
    if (beams < 2 || beams > 256)
        beams = 256;
    // The library's angles are the array's minus the roll it steered by.
    const double steeredRoll = attitude ? double(zelph::appliedRollDegrees(in.parameters)) : 0.0;

    const rot::Mat3 vessel = rot::vesselToWorld(roll, pitch, s.headingDeg);
    // The right-hand factor acts first: the mounting angles turn a beam into the vessel frame,
    // then attitude and heading turn that into the world.
    const rot::Mat3 arrayToWorld
        = vessel * rot::vesselToWorld(o.transducerRollDeg, o.transducerPitchDeg, o.transducerHeadingDeg);
    // Undoes the heading alone, so across and along stay horizontal distances whatever the roll
    // and pitch.
    const rot::Mat3 worldToLevel = rot::heading(s.headingDeg).transposed();
    const Vec3 transducer = vessel * o.transducer; // from the reference point, world axes
    const Vec3 antenna = vessel * o.antenna;
    // Positive heave lifts the array: with z 3.0, waterline 0.5 and heave 0.2 it lies 2.3 m deep.
    // Profile tracing starts at this depth, and the ray's vertical part is added to it for the
    // sounding.
    const double transducerDepth = transducer.z - o.waterlineM - heave;

    double antennaE = 0, antennaN = 0;
    if (!utm_.forward(s.latitudeDeg, s.longitudeDeg, &antennaE, &antennaN)) {
        out.skipped = QStringLiteral("position outside the projection");
        return out;
    }
    const bool profile = !settings_.profile.isEmpty();
    const double speedSigma = profile ? kProfileSpeedSigma : kNoProfileSpeedSigma;
    const QByteArray ping = QByteArray::number(out.pingNumber);
    const QByteArray utc = out.utc.toLatin1();
    const QByteArray zone = utm_.zoneName().toLatin1();
    const BottomCalculationResult& r = *in.result;

    // Loaded: the projection is valid.
    const SonarProjApi* const geo = projApi();
    out.soundings.reserve(beams);
    out.csv.reserve(beams * 120);
    for (int b = 0; b < beams; ++b) {
        const double tt = r.travelTimes[b];
        if (r.qualityFlags[b] != 1 || !std::isfinite(tt) || tt <= 0.0 || !std::isfinite(r.beamAngles[b]))
            continue;
        // Travel times are two-way: 2000 units are 0.1 s, so 0.05 s one way, or 75 m at 1500 m/s.
        const double oneWay = tt * kTravelTimeUnit / 2.0;
        const double theta = (double(r.beamAngles[b]) + steeredRoll) * rot::kDeg;
        const Vec3 v = arrayToWorld * Vec3 { std::sin(theta), 0.0, std::cos(theta) };
        if (v.z <= 0.0)
            continue; // looking up: no floor there
        const double horizontal = std::hypot(v.x, v.y);
        Vec3 ray;
        if (profile) {
            // Rounding can leave v.z just above 1, where acos would give NaN.
            const RayEnd e = settings_.profile.trace(std::acos(std::fmin(1.0, v.z)), oneWay, transducerDepth, c);
            if (!e.ok)
                continue;
            const double ux = horizontal > 0 ? v.x / horizontal : 0.0, uy = horizontal > 0 ? v.y / horizontal : 0.0;
            // The traced depth includes the array's own; subtracting that makes the ray relative
            // to the array, as in the straight case.
            ray = { e.horizontalM * ux, e.horizontalM * uy, e.depthM - transducerDepth };
        } else {
            ray = (c * oneWay) * v;
        }
        const Vec3 fromReference = transducer + ray;
        // The fix is the antenna's, so the position is reckoned from there, whereas across and
        // along use the reference point.
        const Vec3 fromAntenna = fromReference - antenna;

        Sounding d;
        d.beam = b;
        // The offset is in true east and north metres: off the central
        // meridian the grid's north is turned from true north and its
        // metres are scaled, so the sounding is placed on the ellipsoid
        // first and projected after.
        const double azimuthDeg = std::atan2(fromAntenna.x, fromAntenna.y) / rot::kDeg;
        geo->geodDirect(s.latitudeDeg, s.longitudeDeg, azimuthDeg, std::hypot(fromAntenna.x, fromAntenna.y),
            &d.latitudeDeg, &d.longitudeDeg);
        if (!utm_.forward(d.latitudeDeg, d.longitudeDeg, &d.eastingM, &d.northingM))
            continue;
        d.depthM = transducerDepth + ray.z;
        const Vec3 level = worldToLevel * fromReference;
        d.acrossM = level.x;
        d.alongM = level.y;
        d.quality = r.qualityFlags[b];

        // Vertical uncertainty: range detection, pointing, sound speed, heave, draft.
        const double range = c * oneWay;
        const double cosw = v.z, sinw = horizontal;
        // Treats the timing error as uniform over one unit, whose sigma is the width over the
        // square root of 12: 0.0375 m at 1500 m/s gives 0.011 m.
        double rangeSigma = c * kTravelTimeUnit / 2.0 / std::sqrt(12.0);
        // Two more blocks of the same length follow the first in these arrays, so with 256 beams
        // the index reaches 767. Where both hold a good detection, half their disagreement joins
        // the range error: 4 units apart give 0.075 m at 1500 m/s.
        const int amp = beams + b, pha = 2 * beams + b;
        if (r.qualityFlags[amp] == 1 && r.qualityFlags[pha] == 1)
            rangeSigma = std::hypot(
                rangeSigma, c * kTravelTimeUnit / 2.0 * std::fabs(r.travelTimes[amp] - r.travelTimes[pha]) / 2.0);
        const double angleSigma = std::hypot(kRollSigmaDeg, kBeamPointingSigmaDeg) * rot::kDeg;
        const double tanw = cosw > 0.05 ? sinw / cosw : 20.0;
        // The two speed errors add directly, not as squares. At 75 m range, 60 degrees and 1500
        // m/s without a profile they are 0.0125 and 0.15 m.
        const double speedTerm = range * cosw * kSurfaceSpeedSigma / c + range * sinw * tanw * speedSigma / c;
        // The fraction takes over from the fixed floor beyond 1 m of heave.
        const double heaveSigma = std::fmax(kHeaveSigmaM, kHeaveSigmaFraction * std::fabs(heave));
        const double sigma = std::sqrt(std::pow(rangeSigma * cosw, 2) + std::pow(range * sinw * angleSigma, 2)
            + speedTerm * speedTerm + heaveSigma * heaveSigma + kDraftSigmaM * kDraftSigmaM);
        d.tvu95M = 1.96 * sigma;
        // Each rejection in the loop comes before this line, so the list and the CSV stay in step.
        out.soundings.append(d);

        appendCsvLine(out.csv, utc, ping, d, zone);
    }
    if (out.soundings.isEmpty() && out.skipped.isEmpty())
        out.skipped = QStringLiteral("no good beam");
    return out;
}

} // namespace soundings
