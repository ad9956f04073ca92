// Echo physics of one ping. The floor is cut into strips across track, each
// at most one slant-range sample wide and holding ten scatterers at random
// positions in the fan's footprint, each with a Rayleigh amplitude from the
// sonar equation; every scatterer adds its pulse envelope times the
// plane-wave phase ramp of its arrival direction to the 128 elements.
// Noise, TVG and int16 quantisation come last. Model details:
// docs/beam-data.md.
#include "EchoSynth.h"

#include <zelph/BeamDataFormat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// The per-scatterer sums are worth an AVX2 copy, picked at load time (not
// under ThreadSanitizer, whose run time is not up when the loader picks).
#if defined(__SANITIZE_THREAD__)
#define SIM_CLONES
#else
#define SIM_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// Counts = pressure x 10^((tvgDb - kCalibrationDb) / 20): a 30 m nadir echo at
// 220 dB and 30 dB of TVG lands near 4000 counts.
constexpr double kCalibrationDb = 97.5;

struct Rng
{
    quint64 s;
    explicit Rng(quint64 seed)
        : s(seed * 0x9E3779B97F4A7C15ull + 0xD1B54A32D192ED03ull)
    { }
    quint64 next()
    {
        quint64 z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Unit normal deviates by table look-up: 2 M of them per 300 m ping.
struct GaussTable
{
    float v[65536];
    GaussTable()
    {
        // Inverse normal CDF at the bin centres (Acklam's rational approximation).
        for (int i = 0; i < 65536; ++i) {
            const double p = (i + 0.5) / 65536.0;
            v[i] = float(inverseNormal(p));
        }
    }
    static double inverseNormal(double p)
    {
        static const double a[] = { -3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
            1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00 };
        static const double b[] = { -5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
            6.680131188771972e+01, -1.328068155288572e+01 };
        static const double c[] = { -7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
            -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00 };
        static const double d[]
            = { 7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00, 3.754408661907416e+00 };
        const double pl = 0.02425;
        if (p < pl) {
            const double q = std::sqrt(-2 * std::log(p));
            return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5])
                / ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
        }
        if (p > 1 - pl) {
            const double q = std::sqrt(-2 * std::log(1 - p));
            return -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5])
                / ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
        }
        const double q = p - 0.5, r = q * q;
        return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q
            / (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    }
};

const GaussTable& gaussTable()
{
    static const GaussTable table; // thread-safe initialisation
    return table;
}

// Backscatter strength in dB: Lambert-like cos^2 plus a specular lobe at
// normal incidence.
double backscatterDb(double incidenceRad)
{
    const double c = std::cos(incidenceRad);
    const double lambert = 1e-3 * c * c; // -30 dB at normal incidence
    const double x = incidenceRad / (10.0 * kDeg);
    const double specular = std::pow(10.0, -1.8) * std::exp(-x * x); // -18 dB lobe, 10 deg wide
    return 10.0 * std::log10(std::max(lambert + specular, 1e-12));
}

struct Scatterer
{
    double delay;    // two-way delay in samples
    double u;        // direction cosine along the array axis
    float amplitude; // expected (rms) pressure amplitude
    bool fluctuating;
};

// Along-track width of the transmit beam (-3 dB, one way); the receive
// elements hear the whole of it. Scatterers are spread to 1.2 widths either
// side of its axis (-17 dB).
constexpr double kAlongBeamDeg = 1.0;
constexpr double kAlongSpread = 1.2;
// Scatterers per strip; a strip is at most one slant-range sample and 0.2
// degrees of arrival angle, so a sample cell holds ten or more, many more near
// normal incidence where one sample spans degrees.
constexpr int kPerStrip = 10;
constexpr double kStripAngle = 0.2 * kDeg;
constexpr size_t kMaxScatterers = 4000000;

struct FloorGeometry
{
    double dr;       // slant metres per sample
    double rMax;     // slant range beyond which nothing reaches the record
    double tanPitch; // fan tilted fore and aft
    double sinRoll, cosRoll;
    double sinMax;    // farthest array-frame direction formed
    double sl, alpha; // source level, absorption dB/km
    double c, fs;
};

// Cuts the floor across track into strips, marching out from below the
// array on each side, and fills each strip with scatterers at random
// across- and along-track positions inside the fan's footprint. Every
// scatterer takes its depth from the scene's floor at its own position, so
// any smooth height field gives its echo.
void addFloor(const EchoScene& scene, const FloorGeometry& g, Rng& rng, std::vector<Scatterer>* all)
{
    // Each side comes out in about increasing delay; merged, the sums below
    // walk the samples in order and stay in cache.
    std::vector<Scatterer> sides[2];
    const double bw = kAlongBeamDeg * kDeg;
    const double tanSpread = std::tan(kAlongSpread * bw);
    const double txK = 4.0 * std::log(2.0) / (bw * bw);
    const double tanSlope = std::tan(scene.slopeDeg * kDeg);
    auto depthAt = [&](double x, double y) {
        // The plain plane without a tangent per call.
        return scene.floorDepth ? floorDepthAt(scene, x, y) : scene.depthM + x * tanSlope;
    };
    // The fan's axis meets the floor at y = z tan(pitch): bow up tilts the
    // array's face, and with it the fan, forward (as the attitude's rotation
    // in common/Rotation.h has it).
    auto axisY = [&](double x) { return g.tanPitch == 0.0 ? 0.0 : depthAt(x, 0.0) * g.tanPitch; };
    auto sonarLevelDb
        = [&](double r) { return g.sl - 40.0 * std::log10(std::max(r, 0.1)) - 2.0 * g.alpha * r / 1000.0; };
    for (int side = -1; side <= 1; side += 2) {
        std::vector<Scatterer>* out = &sides[side > 0];
        out->reserve(all->capacity() / 2);
        double x = 0.0;
        double y = axisY(x), z = depthAt(x, y);
        if (!std::isfinite(z))
            continue;
        double zx;
        {
            const double h = 0.01 * std::max(1.0, std::fabs(z));
            const double x1 = side * h, y1 = axisY(x1);
            zx = (depthAt(x1, y1) - z) / x1;
        }
        for (int strip = 0; strip < 2000000 && out->size() < kMaxScatterers / 2; ++strip) {
            if (!(z > 0.01) || !std::isfinite(zx))
                break;
            const double r = std::sqrt(x * x + y * y + z * z);
            // Outward rate of slant range and of arrival angle along the floor.
            const double drdx = side * (x + z * zx * (1.0 + g.tanPitch * g.tanPitch)) / r;
            const double dphidx = std::fabs(z - x * zx) / (x * x + z * z);
            double dx = kStripAngle / std::max(dphidx, 1e-12);
            dx = std::min(dx, g.dr / std::max(std::fabs(drdx), 1e-9));
            dx = std::clamp(dx, 1e-4, std::max(1e-4, 0.05 * r));
            const double uNode = (x * g.cosRoll + z * g.sinRoll) / r;
            if (side * uNode > g.sinMax || std::fabs(x) > g.rMax + 1.0)
                break;
            if (r > g.rMax + 1.0 && drdx > 0.0)
                break; // beyond the record and only getting farther
            const double xn = x + side * dx, yn = axisY(xn), zn = depthAt(xn, yn);
            const double zxNext = (zn - z) / (xn - x);
            if (r < g.rMax + 1.0) {
                // Along-track slope and incidence at the strip.
                const double halfY = r * tanSpread;
                const double zy = (depthAt(x, y + halfY) - depthAt(x, y - halfY)) / (2.0 * halfY);
                const double zxs = 0.5 * (zx + zxNext);
                const double norm = std::sqrt(1.0 + zxs * zxs + zy * zy);
                const double cosInc = (z - x * zxs - y * zy) / (r * norm);
                if (cosInc > 1e-3 && std::isfinite(zy)) {
                    const double inc = std::acos(std::min(1.0, cosInc));
                    const double levelDb = sonarLevelDb(r) + backscatterDb(inc);
                    // Floor area of one scatterer: strip width times the along-track spread.
                    const double area
                        = dx * std::sqrt(1.0 + zxs * zxs) * 2.0 * halfY * std::sqrt(1.0 + zy * zy) / kPerStrip;
                    const double energy0 = std::pow(10.0, levelDb / 10.0) * area;
                    for (int i = 0; i < kPerStrip; ++i) {
                        const double xs = x + side * dx * (i + rng.uniform()) / kPerStrip;
                        const double along = (2.0 * rng.uniform() - 1.0) * halfY;
                        const double ys = y + along;
                        const double zs = depthAt(xs, ys);
                        if (!(zs > 0.01) || !std::isfinite(zs))
                            continue;
                        const double rs = std::sqrt(xs * xs + ys * ys + zs * zs);
                        const double u = (xs * g.cosRoll + zs * g.sinRoll) / rs;
                        if (std::fabs(u) > g.sinMax || rs > g.rMax)
                            continue;
                        const double psi = along / r; // off the transmit axis
                        const double energy = energy0 * std::exp(-txK * psi * psi) * std::sqrt(1.0 - u * u);
                        out->push_back({ 2.0 * rs / g.c * g.fs, u, float(std::sqrt(energy)), true });
                    }
                }
            }
            x = xn;
            y = yn;
            z = zn;
            zx = zxNext;
        }
    }
    all->resize(sides[0].size() + sides[1].size());
    std::merge(sides[0].begin(), sides[0].end(), sides[1].begin(), sides[1].end(), all->begin(),
        [](const Scatterer& a, const Scatterer& b) { return a.delay < b.delay; });
}

// One scatterer added to the elements, each group of eight on the two
// samples around its own delay (rows[2g], rows[2g + 1] with weights wa[g],
// wb[g]): the envelope reaches the elements at their own times. Its
// plane-wave ramp is generated eight elements at a time from the first eight
// (s0) by the rotation of eight elements (r8).
SIM_CLONES void addScatterer(float* const* rows, const float* wa, const float* wb, float ar, float ai,
    const float* __restrict s0Re, const float* __restrict s0Im, float r8, float i8)
{
    constexpr int E = beamdata::kElements;
    float sr[8], si[8];
    for (int l = 0; l < 8; ++l) {
        sr[l] = s0Re[l];
        si[l] = s0Im[l];
    }
    for (int e0 = 0; e0 < E; e0 += 8) {
        float* __restrict rowA = rows[e0 / 4];
        float* __restrict rowB = rows[e0 / 4 + 1];
        const float aRe = ar * wa[e0 / 8], aIm = ai * wa[e0 / 8], bRe = ar * wb[e0 / 8], bIm = ai * wb[e0 / 8];
        for (int l = 0; l < 8; ++l) {
            const int e = e0 + l;
            rowA[e] += aRe * sr[l] - aIm * si[l];
            rowA[E + e] += aRe * si[l] + aIm * sr[l];
            rowB[e] += bRe * sr[l] - bIm * si[l];
            rowB[E + e] += bRe * si[l] + bIm * sr[l];
            const float t = sr[l] * r8 - si[l] * i8;
            si[l] = sr[l] * i8 + si[l] * r8;
            sr[l] = t;
        }
    }
}

// Element values of one sample: echo plus noise, gain, rounding and int16
// saturation, interleaved I/Q as the format has them.
SIM_CLONES void quantise(const float* re, const float* im, const float* noise, float sigma, float scale, qint16* out)
{
    constexpr int E = beamdata::kElements;
    alignas(32) float iv[E], qv[E];
    for (int e = 0; e < E; ++e) {
        iv[e] = std::nearbyint(std::clamp((re[e] + sigma * noise[e]) * scale, -32768.0f, 32767.0f));
        qv[e] = std::nearbyint(std::clamp((im[e] + sigma * noise[E + e]) * scale, -32768.0f, 32767.0f));
    }
    for (int e = 0; e < E; ++e) {
        out[2 * e] = qint16(iv[e]);
        out[2 * e + 1] = qint16(qv[e]);
    }
}

// The line floor: a scatterer every centimetre across track on the fan's
// axis (y = 0), each a complex Gaussian amplitude with the backscatter
// cos^2 i + 3 exp(-(i / 4 deg)^2) and element directivity cos(theta), no
// spreading or absorption (compensated), heard by every element over its
// own exact two-way path: transmit from the array centre, return to the
// element, the envelope a Gaussian of 50 us standard deviation. Element
// noise snrDb below the mean echo level; the int16 samples scaled so that
// the 99.9th percentile of the element magnitudes is 9000.
constexpr double kLineSpacing = 0.01; // metres between scatterers
constexpr double kLineSigmaUs = 50.0; // pulse envelope, standard deviation
constexpr double kLinePercentile = 9000.0;

void renderLineFloor(const EchoScene& scene, double c, int nS, quint64 seed, char* dst)
{
    constexpr int E = beamdata::kElements;
    const double fs = beamdata::kSampleRateHz;
    const double roll = (std::isfinite(scene.rollDeg) ? std::clamp(scene.rollDeg, -80.0, 80.0) : 0.0) * kDeg;
    const double ax = std::cos(roll), az = std::sin(roll); // array axis, starboard end down for positive roll
    const double sigma = kLineSigmaUs * 1e-6 * fs;         // samples
    const int reach = int(std::ceil(4.0 * sigma));
    const double rMax = (nS + reach + 2) * c / (2.0 * fs);
    const double k0 = 2.0 * kPi * beamdata::kCarrierHz / c; // radians per metre of path
    double pos[E];
    for (int e = 0; e < E; ++e)
        pos[e] = beamdata::elementPosition(e);
    Rng rng(seed);
    const GaussTable& gt = gaussTable();
    std::vector<float> acc(size_t(nS) * E * 2, 0.0f);
    EchoScene plane = scene;
    if (!plane.floorDepth) {
        plane.depthM = std::isfinite(scene.depthM) ? std::max(scene.depthM, 0.5) : 30.0;
        plane.slopeDeg = std::isfinite(scene.slopeDeg) ? std::clamp(scene.slopeDeg, -60.0, 60.0) : 0.0;
    }
    const int steps = int(std::ceil(rMax / kLineSpacing));
    for (int i = -steps; i <= steps; ++i) {
        const double x = i * kLineSpacing;
        const double z = floorDepthAt(plane, x, 0.0);
        if (!(z > 0.01) || !std::isfinite(z))
            continue;
        const double r = std::hypot(x, z);
        if (r > rMax)
            continue;
        const double zx = (floorDepthAt(plane, x + 0.005, 0.0) - floorDepthAt(plane, x - 0.005, 0.0)) / 0.01;
        const double cosInc = std::clamp((z - x * zx) / (r * std::sqrt(1.0 + zx * zx)), -1.0, 1.0);
        if (cosInc <= 0.0)
            continue;
        const double inc = std::acos(cosInc);
        const double bs = cosInc * cosInc + 3.0 * std::exp(-std::pow(inc / (4.0 * kDeg), 2.0));
        const double u = (x * ax + z * az) / r; // direction cosine along the array
        if (std::fabs(u) >= 1.0)
            continue;
        const double amp = std::sqrt(bs * kLineSpacing * 0.5) * std::sqrt(1.0 - u * u);
        const quint64 rv = rng.next();
        const double ar = gt.v[rv & 0xFFFF] * amp, ai = gt.v[(rv >> 16) & 0xFFFF] * amp;
        for (int e = 0; e < E; ++e) {
            const double ex = pos[e] * ax, ez = pos[e] * az;
            const double back = std::sqrt((x - ex) * (x - ex) + (z - ez) * (z - ez));
            const double path = r + back;
            const double d = path / c * fs; // two-way delay, samples
            const double ph = -k0 * path;
            const double cr = std::cos(ph), ci = std::sin(ph);
            const float vr = float(ar * cr - ai * ci), vi = float(ar * ci + ai * cr);
            const int kc = int(std::lround(d));
            for (int k = std::max(0, kc - reach); k <= std::min(nS - 1, kc + reach); ++k) {
                const double t = (k - d) / sigma;
                const float w = float(std::exp(-0.5 * t * t));
                float* row = &acc[size_t(k) * E * 2];
                row[e] += vr * w;
                row[E + e] += vi * w;
            }
        }
    }
    // Mean echo level: over the samples from the first echo on.
    double sum = 0.0;
    long n = 0;
    bool started = false;
    double peak = 0.0;
    for (int k = 0; k < nS; ++k) {
        const float* row = &acc[size_t(k) * E * 2];
        double p = 0.0;
        for (int e = 0; e < 2 * E; ++e)
            p += double(row[e]) * row[e];
        p /= E;
        peak = std::max(peak, p);
        started = started || p > 1e-3 * peak;
        if (started) {
            sum += p;
            ++n;
        }
    }
    const double meanLevel = n ? sum / n : 1.0;
    const double snr = std::isfinite(scene.snrDb) ? std::clamp(scene.snrDb, -40.0, 140.0) : 30.0;
    const float noiseSigma = scene.noise ? float(std::sqrt(meanLevel / std::pow(10.0, snr / 10.0) * 0.5)) : 0.0f;
    std::vector<float> noisy(acc.size());
    std::vector<float> mags;
    mags.reserve(size_t(nS) * E);
    for (int k = 0; k < nS; ++k) {
        const float* row = &acc[size_t(k) * E * 2];
        float* out = &noisy[size_t(k) * E * 2];
        for (int e = 0; e < 2 * E; e += 4) {
            const quint64 rv = rng.next();
            out[e] = row[e] + noiseSigma * gt.v[rv & 0xFFFF];
            out[e + 1] = row[e + 1] + noiseSigma * gt.v[(rv >> 16) & 0xFFFF];
            out[e + 2] = row[e + 2] + noiseSigma * gt.v[(rv >> 32) & 0xFFFF];
            out[e + 3] = row[e + 3] + noiseSigma * gt.v[rv >> 48];
        }
        for (int e = 0; e < E; ++e)
            mags.push_back(std::hypot(out[e], out[E + e]));
    }
    const size_t at = std::min(mags.size() - 1, size_t(0.999 * double(mags.size())));
    std::nth_element(mags.begin(), mags.begin() + std::ptrdiff_t(at), mags.end());
    const float scale = mags[at] > 0.0f ? float(kLinePercentile / mags[at]) : 1.0f;
    alignas(32) float zero[2 * E] = {};
    alignas(32) qint16 values[2 * E];
    for (int k = 0; k < nS; ++k) {
        const float* re = &noisy[size_t(k) * E * 2];
        quantise(re, re + E, zero, 0.0f, scale, values);
        std::memcpy(dst + beamdata::offsetOf(k, 0), values, sizeof(values));
    }
}

} // namespace

std::array<quint16, 600> plainTvgTable(double gainDb)
{
    std::array<quint16, 600> t {};
    for (int j = 0; j < 600; ++j) {
        const double r = 0.75 * (j + 1);
        double g = 20.0 * std::log10(r) + 2.0 * 50.0 * r / 1000.0 + gainDb;
        g = std::clamp(g, 0.0, 80.0);
        t[size_t(j)] = quint16(g * 39000.0 / 80.0);
    }
    return t;
}

void renderSonarPart(const EchoScene& scene, const AcquisitionSettings& acq, quint64 seed, QByteArray* out)
{
    if (!out)
        return;
    const int rangeM = std::clamp(acq.range, 0, 1000);
    const int bytes = int(beamdata::bytesForRange(rangeM));
    out->resize(bytes);
    const int nS = beamdata::samplesForBytes(bytes);
    if (nS <= 0)
        return;
    constexpr int E = beamdata::kElements;

    const double fs = beamdata::kSampleRateHz;
    const double c = (std::isfinite(scene.soundSpeed) && scene.soundSpeed > 1000 && scene.soundSpeed < 2000)
        ? scene.soundSpeed
        : 1500.0;
    const double dr = c / (2.0 * fs); // slant metres per sample
    if (scene.floorModel == FloorModel::Line) {
        renderLineFloor(scene, c, nS, seed, out->data());
        return;
    }
    const double sl = std::clamp(double(acq.transmitPower), 150.0, 240.0);
    const double alpha = std::clamp(scene.absorptionDbPerKm, 0.0, 500.0);
    const double pulseSamples = std::clamp(double(acq.pulseLength), 10.0, 5000.0) * 1e-6 * fs;
    // Rectangular pulse by a running box of whole samples after the one-sample
    // receive filter (linear interpolation of each delay onto the grid).
    const int box = std::max(1, int(std::lround(pulseSamples)));
    const double roll = (std::isfinite(scene.rollDeg) ? std::clamp(scene.rollDeg, -80.0, 80.0) : 0.0) * kDeg;
    const double pitch = (std::isfinite(scene.pitchDeg) ? std::clamp(scene.pitchDeg, -60.0, 60.0) : 0.0) * kDeg;
    // Phase step per element for u = 1: 2 pi spacing f0 / c.
    const double kPhase = 2.0 * kPi * beamdata::kElementSpacing * beamdata::kCarrierHz / c;

    // The plain plane with its values made safe; a caller's height field as given.
    EchoScene floor;
    floor.depthM = std::isfinite(scene.depthM) ? std::max(scene.depthM, 0.5) : 30.0;
    floor.slopeDeg = std::isfinite(scene.slopeDeg) ? std::clamp(scene.slopeDeg, -60.0, 60.0) : 0.0;
    floor.floorDepth = scene.floorDepth;

    Rng rng(seed);
    std::vector<Scatterer> scat;
    scat.reserve(size_t(nS) * 2 * kPerStrip + 1024);
    FloorGeometry g;
    g.dr = dr;
    g.rMax = (nS + box + 2) * dr;
    g.tanPitch = std::tan(pitch);
    g.sinRoll = std::sin(roll);
    g.cosRoll = std::cos(roll);
    g.sinMax = std::sin(88.0 * kDeg);
    g.sl = sl;
    g.alpha = alpha;
    g.c = c;
    g.fs = fs;
    addFloor(floor, g, rng, &scat);

    auto sonarLevelDb = [&](double r) { return sl - 40.0 * std::log10(std::max(r, 0.1)) - 2.0 * alpha * r / 1000.0; };
    for (const WaterTarget& t : scene.targets) {
        const double x = t.acrossM, z = t.depthM, y = z * g.tanPitch;
        const double r = std::sqrt(x * x + y * y + z * z);
        if (!(r > 0.1))
            continue;
        const double u = (x * g.cosRoll + z * g.sinRoll) / r;
        if (std::fabs(u) > g.sinMax)
            continue;
        const double energy = std::pow(10.0, (sonarLevelDb(r) + t.strengthDb) / 10.0) * std::sqrt(1.0 - u * u);
        scat.push_back({ 2.0 * r / c * fs, u, float(std::sqrt(energy)), false });
    }

    // Accumulate in float, per sample a block of 128 real parts then 128
    // imaginary parts, so the inner loops vectorise.
    std::vector<float> acc(size_t(nS) * E * 2, 0.0f);
    std::vector<float> expected(size_t(nS), 0.0f);
    const GaussTable& gt = gaussTable();
    alignas(32) float steerRe[8], steerIm[8];
    alignas(32) float scratch[4 * E]; // two rows, so the two never coincide
    // Receive delay of each group of eight elements for u = 1, samples (the
    // transmit leaves from the array centre).
    constexpr int kGroups = E / 8;
    double groupDelay[kGroups];
    for (int grp = 0; grp < kGroups; ++grp)
        groupDelay[grp] = (beamdata::elementPosition(8 * grp) + beamdata::elementPosition(8 * grp + 7)) / 2.0 * fs / c;
    float r8 = 1.0f, i8 = 0.0f;
    // An even box is centred half a sample late; impulses go half a sample early.
    const double boxShift = (box % 2 == 0) ? 0.5 : 0.0;
    for (const Scatterer& sc : scat) {
        const double d = sc.delay - boxShift;
        const int k0 = int(std::floor(d));
        if (k0 + 3 < 0 || k0 - box - 2 >= nS)
            continue;
        const float w1 = float(d - k0), w0 = 1.0f - w1;
        float ar, ai;
        if (sc.fluctuating) {
            const quint64 rv = rng.next();
            const float s = float(sc.amplitude * std::sqrt(0.5));
            ar = gt.v[rv & 0xFFFF] * s;
            ai = gt.v[(rv >> 16) & 0xFFFF] * s;
        } else {
            const double ph = -2.0 * kPi * beamdata::kCarrierHz * sc.delay / fs;
            ar = float(sc.amplitude * std::cos(ph));
            ai = float(sc.amplitude * std::sin(ph));
        }
        // Plane-wave ramp across the array, referenced to its centre: eight
        // lanes by recurrence, then whole lanes of eight by one rotation each.
        const double step = kPhase * sc.u;
        {
            // The first eight elements from two sincos, then the rotation
            // by eight elements from three squarings of one step.
            const float s1 = float(step), s0 = float(-step * (E - 1) / 2.0);
            float wr = std::cos(s1), wi = std::sin(s1), pr = std::cos(s0), pi = std::sin(s0);
            for (int e = 0; e < 8; ++e) {
                steerRe[e] = pr;
                steerIm[e] = pi;
                const float t = pr * wr - pi * wi;
                pi = pr * wi + pi * wr;
                pr = t;
            }
            r8 = wr;
            i8 = wi;
            for (int i = 0; i < 3; ++i) {
                const float t = r8 * r8 - i8 * i8;
                i8 = 2.0f * r8 * i8;
                r8 = t;
            }
        }
        // Each group of eight elements on the samples around its own delay:
        // the ends of the aperture hear an oblique echo up to 3 samples
        // before or after its centre. Samples outside the record
        // take their share in scratch rows.
        float* rows[2 * kGroups];
        float wa[kGroups], wb[kGroups];
        for (int grp = 0; grp < kGroups; ++grp) {
            const double dg = d - groupDelay[grp] * sc.u;
            const int kg = int(std::floor(dg));
            const float f = float(dg - kg);
            wa[grp] = 1.0f - f;
            wb[grp] = f;
            rows[2 * grp] = (kg >= 0 && kg < nS) ? &acc[size_t(kg) * E * 2] : scratch;
            rows[2 * grp + 1] = (kg + 1 >= 0 && kg + 1 < nS) ? &acc[size_t(kg + 1) * E * 2] : scratch + 2 * E;
        }
        addScatterer(rows, wa, wb, ar, ai, steerRe, steerIm, r8, i8);
        const float energy = sc.amplitude * sc.amplitude;
        if (k0 >= 0 && k0 < nS)
            expected[size_t(k0)] += energy * (box > 1 ? w0 : w0 * w0);
        if (k0 + 1 >= 0 && k0 + 1 < nS)
            expected[size_t(k0 + 1)] += energy * (box > 1 ? w1 : w1 * w1);
    }
    if (box > 1) {
        // Running sum over the pulse: sample k gathers impulses k - box/2 .. k + (box - 1)/2.
        const int h0 = box / 2, h1 = box - 1 - h0;
        std::vector<float> run(size_t(nS) * E * 2, 0.0f);
        std::vector<float> runExp(size_t(nS), 0.0f);
        std::vector<float> sum(size_t(E) * 2, 0.0f);
        float sumExp = 0.0f;
        // Window for sample k: [k - h0, k + h1].
        for (int k = -h1; k < nS + h0; ++k) {
            const int in = k + h1, outK = k - h0 - 1;
            if (in >= 0 && in < nS) {
                const float* a = &acc[size_t(in) * E * 2];
                for (int i = 0; i < 2 * E; ++i)
                    sum[size_t(i)] += a[i];
                sumExp += expected[size_t(in)];
            }
            if (outK >= 0 && outK < nS) {
                const float* a = &acc[size_t(outK) * E * 2];
                for (int i = 0; i < 2 * E; ++i)
                    sum[size_t(i)] -= a[i];
                sumExp -= expected[size_t(outK)];
            }
            if (k >= 0 && k < nS) {
                std::copy(sum.begin(), sum.end(), run.begin() + std::ptrdiff_t(k) * E * 2);
                runExp[size_t(k)] = std::max(0.0f, sumExp);
            }
        }
        acc.swap(run);
        expected.swap(runExp);
    }

    // Noise referenced to the strongest expected echo sample at 220 dB source level.
    const float peak = *std::max_element(expected.begin(), expected.end());
    const double snr = std::isfinite(scene.snrDb) ? std::clamp(scene.snrDb, -40.0, 140.0) : 30.0;
    const double noisePower = double(peak) * std::pow(10.0, (220.0 - sl) / 10.0) / std::pow(10.0, snr / 10.0);
    const float sigma = scene.noise ? float(std::sqrt(noisePower * 0.5)) : 0.0f;

    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "beam data are little-endian");
    char* dst = out->data();
    alignas(32) float noise[2 * E];
    alignas(32) qint16 values[2 * E];
    for (int k = 0; k < nS; ++k) {
        const int ms = std::min(599, k / 20);
        const double gainDb = acq.tvg[size_t(ms)] * 80.0 / 39000.0;
        const float scale = float(std::pow(10.0, (gainDb - kCalibrationDb) / 20.0));
        const float* re = &acc[size_t(k) * E * 2];
        for (int e = 0; e < 2 * E; e += 4) {
            const quint64 rv = rng.next();
            noise[e] = gt.v[rv & 0xFFFF];
            noise[e + 1] = gt.v[(rv >> 16) & 0xFFFF];
            noise[e + 2] = gt.v[(rv >> 32) & 0xFFFF];
            noise[e + 3] = gt.v[rv >> 48];
        }
        quantise(re, re + E, noise, sigma, scale, values);
        // Little-endian int16 pairs, as the format stores them.
        std::memcpy(dst + beamdata::offsetOf(k, 0), values, sizeof(values));
    }
}

} // namespace sim
