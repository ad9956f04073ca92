/*
 * Turns lists of timestamped sensor records into one set of values at a ping's time, and derives
 * UTM zones from positions. For each sensor, unusable records are dropped, times become offsets
 * from the ping, and valueAtPing evaluates the samples at offset zero. Position, heading and
 * attitude are handled in that order, and the first failure ends the call with its reason.
 */
#include "SensorsAtPing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace soundings {

namespace {

constexpr qint64 kDayMs = 86400000;

struct Sample
{
    double dt; // ms relative to the ping, midnight unwrapped
    double v[2];
};

// Both times are within a day, so a difference beyond half a day means midnight lies between them:
// for a ping at 86399900 and a record at 100, -86399800 becomes 200 ms.
double unwrapMs(qint64 t, qint32 ping)
{
    qint64 d = t - ping;
    if (d > kDayMs / 2)
        d -= kDayMs;
    else if (d < -kDayMs / 2)
        d += kDayMs;
    return double(d);
}

// Linear interpolation at dt = 0 between the newest sample before and the
// oldest after; outside them extrapolation from the two nearest, at most
// maxExtrapolateMs. Gaps wider than maxGapMs are not bridged. wrap: the
// values are angles in degrees.
bool valueAtPing(std::vector<Sample>& s, int dims, double maxGapMs, double maxExtrapolateMs, bool wrap, double out[2])
{
    std::stable_sort(s.begin(), s.end(), [](const Sample& x, const Sample& y) { return x.dt < y.dt; });
    // Repeated times add nothing and would make a zero span.
    s.erase(std::unique(s.begin(), s.end(), [](const Sample& x, const Sample& y) { return x.dt == y.dt; }), s.end());
    const int n = int(s.size());
    // k ends as the number of samples at or before the ping, so k - 1 and k are its neighbours.
    int k = 0;
    while (k < n && s[k].dt <= 0.0)
        ++k;
    int a = -1, b = -1;
    if (k > 0 && k < n) {
        a = k - 1;
        b = k;
    } else if (k == n && n >= 2 && -s[n - 1].dt <= maxExtrapolateMs) {
        a = n - 2;
        b = n - 1;
    } else if (k == 0 && n >= 2 && s[0].dt <= maxExtrapolateMs) {
        a = 0;
        b = 1;
    } else if (n >= 1 && k >= 1 && s[k - 1].dt == 0.0) {
        // Reached by a lone sample taken exactly at the ping, which needs no partner.
        for (int d = 0; d < dims; ++d)
            out[d] = s[k - 1].v[d];
        return true;
    } else {
        return false;
    }
    const double span = s[b].dt - s[a].dt;
    // The gap limit also applies to the pair used for extrapolation.
    if (span > maxGapMs)
        return false;
    // Samples at -30 and 70 ms give 0.3; extrapolating from -150 and -50 ms gives 1.5, beyond the
    // second sample.
    const double f = -s[a].dt / span;
    for (int d = 0; d < dims; ++d) {
        double delta = s[b].v[d] - s[a].v[d];
        // Takes the short way round: from 350 to 10 degrees is +20, not -340.
        if (wrap)
            delta = std::remainder(delta, 360.0);
        out[d] = s[a].v[d] + f * delta;
        if (wrap) {
            out[d] = std::fmod(out[d], 360.0);
            if (out[d] < 0)
                out[d] += 360.0;
        }
    }
    return true;
}

} // namespace

// The result is filled sensor by sensor, so after a failure it may already hold a new position or
// heading; use it only when true is returned.
bool sensorsAtTime(const SenorLists& l, qint32 ping, PingSensors* out, QString* why)
{
    if (ping < 0) {
        *why = QStringLiteral("ping time unknown");
        return false;
    }
    std::vector<Sample> s;
    s.reserve(100);
    for (const GGAData& g : l.ggaList) {
        if (!g.valid || g.fixQuality == 0 || !g.fixTime.isValid())
            continue;
        s.push_back({ unwrapMs(g.fixTime.ms(), ping), { g.latitude, g.longitude } });
    }
    // Longitude across the antimeridian: keep the samples on one side.
    for (Sample& x : s)
        if (!s.empty() && x.v[1] - s.front().v[1] > 180.0)
            x.v[1] -= 360.0;
        else if (!s.empty() && x.v[1] - s.front().v[1] < -180.0)
            x.v[1] += 360.0;
    double pos[2];
    if (!valueAtPing(s, 2, 2000.0, 1000.0, false, pos)) {
        *why = QStringLiteral("no position around the ping");
        return false;
    }
    out->latitudeDeg = pos[0];
    // Brings a shifted longitude back into range: samples at 179 and -179 are joined as 179 and
    // 181, and a result of 180.5 becomes -179.5.
    out->longitudeDeg = std::remainder(pos[1], 360.0);

    s.clear();
    for (const HeadingData& h : l.headingList) {
        if (!h.valid || !h.time.isValid())
            continue;
        s.push_back({ unwrapMs(h.time.ms(), ping), { h.heading, 0 } });
    }
    double hd[2];
    if (!valueAtPing(s, 1, 1000.0, 500.0, true, hd)) {
        *why = QStringLiteral("no heading around the ping");
        return false;
    }
    out->headingDeg = hd[0];

    s.clear();
    // A sample holds two values, taken by roll and pitch, so heave needs a list of its own.
    std::vector<Sample> heave;
    for (const PoseData& p : l.poseList) {
        if (!p.valid || p.timeMs == 0)
            continue;
        s.push_back({ unwrapMs(p.timeMs, ping), { p.roll, p.pitch } });
        heave.push_back({ unwrapMs(p.timeMs, ping), { p.heave, 0 } });
    }
    double rp[2], hv[2];
    if (!valueAtPing(s, 2, 200.0, 100.0, false, rp) || !valueAtPing(heave, 1, 200.0, 100.0, false, hv)) {
        *why = QStringLiteral("no attitude around the ping");
        return false;
    }
    out->rollDeg = rp[0];
    out->pitchDeg = rp[1];
    out->heaveM = hv[0];
    return true;
}

int utmZoneFor(double lat, double lon)
{
    lon = std::remainder(lon, 360.0);
    // Zones are 6 degrees wide, counted from -180: longitude 10 gives 32. Exactly 180 gives 61,
    // which the clamp turns into 60.
    int zone = int(std::floor((lon + 180.0) / 6.0)) + 1;
    zone = zone < 1 ? 1 : (zone > 60 ? 60 : zone);
    // The two standard exceptions: south-west Norway and Svalbard.
    if (lat >= 56.0 && lat < 64.0 && lon >= 3.0 && lon < 12.0)
        zone = 32;
    if (lat >= 72.0 && lat < 84.0 && lon >= 0.0 && lon < 42.0)
        zone = lon < 9.0 ? 31 : lon < 21.0 ? 33 : lon < 33.0 ? 35 : 37;
    return lat < 0.0 ? -zone : zone;
}

int zoneFromSensors(const SenorLists& l)
{
    // Searches from the end of the list and stops at the first usable position.
    for (int i = l.ggaList.size() - 1; i >= 0; --i) {
        const GGAData& g = l.ggaList[i];
        if (g.valid && g.fixQuality != 0 && std::isfinite(g.latitude) && std::isfinite(g.longitude))
            return utmZoneFor(g.latitude, g.longitude);
    }
    return 0;
}

} // namespace soundings
