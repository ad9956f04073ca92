/*
 * Builds a gain table from the nadir depth and the operator's gain, absorption and spreading.
 * TVG_make2 settles the depth first, by hysteresis on the detected nadir with CalNadirValue as the
 * fallback. It then fills a curve in three stretches (up to the nadir, on to the angle Ca, beyond
 * it), holds the far end and scales the result to codes. Depth and backscatter levels stay in
 * members, so a table depends on the calls before it.
 */
#include "TvgCurve.h"

#include <zelph/ZelphAbi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "ProcessData.h"

namespace tvg {
int truncToInt(double v)
{
    // The checks must come before the cast: converting a double that doesn't fit an int is
    // undefined.
    if (!std::isfinite(v))
        return 0;
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(v);
}

TvgNadirInput inputFrom(const NadirInputs& latest)
{
    TvgNadirInput in;
    in.nadirTravelTime = latest.nadirTravelTime;
    in.travelTimes = latest.travelTimes;
    in.qualityFlags = latest.qualityFlags;
    in.blockRange = latest.range;
    return in;
}
} // namespace tvg

int TvgCurve::CalNadirValue(const float* toa, const unsigned char* quality)
{
    for (int k = 0; k < kNadirBeams; ++k) {
        const int beam = kFirstNadirBeam + k;
        const bool good = toa && quality && quality[beam] == 1;
        nadirScratch[k] = good ? tvg::truncToInt(toa[beam]) : 0;
    }
    int sorted[kNadirBeams];
    std::copy(std::begin(nadirScratch), std::end(nadirScratch), sorted);
    // Descending order moves beams without a good detection, stored as 0, to the end. With 8 good
    // beams, slots 5 to 7 are averaged and the zeros after them are skipped.
    std::sort(std::begin(sorted), std::end(sorted), std::greater<int>());

    // The 6th to 15th largest: drops the outliers at both ends.
    qint64 sum = 0;
    qint64 count = 0;
    for (int k = 5; k <= 14; ++k) {
        if (sorted[k] != 0) {
            sum += sorted[k];
            ++count;
        }
    }
    if (count == 0)
        return 5;
    // 750 is half a sound speed of 1500 m/s: a mean time of 400 gives 15 m.
    return tvg::truncToInt(double(sum / count) * 750 / 20000.0);
}

// Automatic gain: shallow water gets less spreading and a weaker expected
// backscatter at the angle Ca.
static void autoGainFor(int h, int* spreading, float* bs0)
{
    static const int kSpread[] = { 9, 9, 10, 10, 11, 11, 12, 13, 14 };
    if (h >= 1 && h <= 9) {
        *spreading = kSpread[h - 1];
        *bs0 = float(-h);
    } else {
        *spreading = 15;
        *bs0 = -10.0f;
    }
}

QVector<quint16> TvgCurve::TVG_make2(
    double aefa, int Ndot, int Yazhidot, int Fangkaidot, int kuozhan, int OffsetdB, const TvgNadirInput& nadir)
{
    if (Ndot <= 0)
        return {};
    // Points 0 .. Y-1 stay at zero gain.
    QVector<double> g(Ndot, 0.0);

    // Nadir with hysteresis: changes under 2 m are ignored, jumps over 6 m rejected.
    const int d = tvg::truncToInt(zelph::nadirDepthMetres(nadir.nadirTravelTime));
    nadirDepth = d;
    // A held depth is replaced at once when it is unset, beyond 100 or beyond 0.8 of the block
    // range (a held 45 at range 50). Otherwise the jump limit below could keep a wrong depth for
    // good.
    if (previousNadir == 0 || previousNadir > 100 || previousNadir > 0.8 * nadir.blockRange)
        previousNadir = d;
    const qint64 diff = std::llabs(qint64(d) - qint64(previousNadir));
    if (diff >= 2 && diff <= 6)
        previousNadir = d;
    else
        nadirDepth = previousNadir;

    // The estimate goes into nadirDepth alone; previousNadir is left as it is, so the hysteresis
    // doesn't build on it.
    if (nadirDepth < 1)
        nadirDepth = CalNadirValue(nadir.travelTimes, nadir.qualityFlags);
    const int H = nadirDepth;

    int K = kuozhan;
    if (autoGain)
        autoGainFor(H, &K, &bs0Value);
    lastSpreading = K;
    if (bs0Value > bsnValue)
        bsnValue = bs0Value;

    const double pi = 3.14159265358979323846;
    const double ca = double(caValue);
    const double caRad = ca * pi / 180.0;
    // Point j stands for 0.75 * (j + 1) metres of slant range. H = 30 gives l = 40, and with Ca at
    // 50 degrees m = 62.
    const int l = tvg::truncToInt(2.0 * H / 1.5);
    const int m = tvg::truncToInt(2.0 * H / 1.5 / std::cos(caRad));
    lastNadirPoint = l;
    lastAnglePoint = m;

    const double absorb = 0.0015 * aefa;
    const double bs0 = bs0Value;
    const double bsn = bsnValue;
    const double bsd = bsdValue;
    auto inTable = [Ndot](qint64 j) { return j >= 0 && j < Ndot; };

    // Below the nadir: backscatter from 0 at the start to bsn at the nadir.
    for (qint64 j = std::max(0, Yazhidot); j <= qint64(l) - 2 && inTable(j); ++j) {
        const double t = double(j + 1);
        g[j] = K * std::log10(0.75 * t) - bsn * t / l + absorb * t;
    }
    // Nadir to the angle Ca: from bsn to bs0 with the incidence angle.
    for (qint64 j = std::max<qint64>(0, qint64(l) - 1); j <= qint64(m) - 2 && j < Ndot; ++j) {
        const double t = double(j + 1);
        // l is truncated, so the ratio can pass 1 at the first point (H = 10: l = 13, ratio
        // 1.026), where acos without the limit would give NaN.
        const double theta = std::acos(std::min(1.0, 2.0 * H / (1.5 * t))) * 180.0 / pi;
        g[j] = K * std::log10(0.75 * t) - (bsn + theta * (bs0 - bsn) / ca) + absorb * t;
    }
    // Beyond Ca: bsd dB per decade of range.
    for (qint64 j = std::max<qint64>(0, qint64(m) - 1); j <= 399 && j < Ndot; ++j) {
        const double t = double(j + 1);
        g[j] = K * std::log10(0.75 * t)
            - (bs0 - bsd * std::log10(2.0 * H / (1.5 * t)) + bsd * std::log10(2.0 * H / (1.5 * m))) + absorb * t;
    }
    // Hold the far end constant.
    if (Fangkaidot >= 1 && Fangkaidot <= Ndot) {
        for (int j = Fangkaidot; j < Ndot; ++j)
            g[j] = g[Fangkaidot - 1];
    }

    QVector<quint16> codes(Ndot, 0);
    const double maxG = maxGain;
    for (int j = 0; j < Ndot; ++j) {
        double v = g[j] + OffsetdB;
        if (!std::isfinite(v) || !(maxG > 0.0)) {
            codes[j] = 0;
            continue;
        }
        if (v > maxG)
            v = maxG;
        if (v < 0)
            v = 0;
        // Full gain maps to 39000, which fits quint16; 40 of 80 gives 19500.
        int c = int(quint16(tvg::truncToInt(v * 39000 / maxG)));
        if (c > maxTvgCode)
            c = maxTvgCode;
        codes[j] = quint16(c);
    }
    return codes;
}
