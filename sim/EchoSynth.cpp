// Echo physics of one ping. The floor is cut into scatterers along the
// across-track line, one or more per slant-range sample, each with a Rayleigh
// amplitude from the sonar equation; every scatterer adds its pulse envelope
// times the plane-wave phase ramp of its arrival angle to the 128 elements.
// Noise, TVG and int16 quantisation come last. Model details:
// docs/beam-data.md.
#include "EchoSynth.h"

#include <zelph/BeamDataFormat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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
    explicit Rng(quint64 seed) : s(seed * 0x9E3779B97F4A7C15ull + 0xD1B54A32D192ED03ull) {}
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
        static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                   1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
        static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                   6.680131188771972e+01, -1.328068155288572e+01};
        static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                   -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
        static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                   3.754408661907416e+00};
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
    const double lambert = 1e-3 * c * c;                       // -30 dB at normal incidence
    const double x = incidenceRad / (10.0 * kDeg);
    const double specular = std::pow(10.0, -1.8) * std::exp(-x * x); // -18 dB lobe, 10 deg wide
    return 10.0 * std::log10(std::max(lambert + specular, 1e-12));
}

struct Scatterer
{
    double delay;  // two-way delay in samples
    double sinTheta; // arrival angle in the array frame
    float amplitude; // expected (rms) pressure amplitude
    bool fluctuating;
};

} // namespace

std::array<quint16, 600> plainTvgTable(double gainDb)
{
    std::array<quint16, 600> t{};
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
    const double sl = std::clamp(double(acq.transmitPower), 150.0, 240.0);
    const double alpha = std::clamp(scene.absorptionDbPerKm, 0.0, 500.0);
    const double pulseSamples = std::clamp(double(acq.pulseLength), 10.0, 5000.0) * 1e-6 * fs;
    const double half = pulseSamples / 2.0;
    const double support = half + 0.5;
    const double roll = (std::isfinite(scene.rollDeg) ? std::clamp(scene.rollDeg, -80.0, 80.0) : 0.0) * kDeg;
    const double pitch = (std::isfinite(scene.pitchDeg) ? std::clamp(scene.pitchDeg, -60.0, 60.0) : 0.0) * kDeg;
    const double slope = (std::isfinite(scene.slopeDeg) ? std::clamp(scene.slopeDeg, -60.0, 60.0) : 0.0) * kDeg;
    const double depth = (std::isfinite(scene.depthM) ? std::max(scene.depthM, 0.5) : 30.0) / std::cos(pitch);
    // Phase step per element for sin(theta) = 1: 2 pi spacing f0 / c.
    const double kPhase = 2.0 * kPi * beamdata::kElementSpacing * beamdata::kCarrierHz / c;

    Rng rng(seed);
    std::vector<Scatterer> scat;
    scat.reserve(size_t(nS) * 3 + 64);

    auto sonarLevelDb = [&](double r) { return sl - 40.0 * std::log10(std::max(r, 0.1)) - 2.0 * alpha * r / 1000.0; };

    // Floor line z = depth + x tan(slope); distance of closest approach rMin,
    // foot point (xf, zf); points at along-floor offset s lie at range sqrt(rMin^2 + s^2).
    const double rMin = depth * std::cos(slope);
    const double xf = -depth * std::sin(slope) * std::cos(slope);
    const double zf = depth * std::cos(slope) * std::cos(slope);
    const double rMaxM = (nS + support + 1) * dr;
    const int j0 = int(std::floor(rMin / dr));
    for (int j = j0; (j + 0) * dr < rMaxM; ++j) {
        const double ra = std::max(j * dr, rMin), rb = (j + 1) * dr;
        if (rb <= rMin)
            continue;
        const double sa = std::sqrt(std::max(0.0, ra * ra - rMin * rMin));
        const double sb = std::sqrt(std::max(0.0, rb * rb - rMin * rMin));
        for (int side = -1; side <= 1; side += 2) {
            // Angular extent of the bin decides how finely it is cut.
            const double xa = xf + side * sa * std::cos(slope), za = zf + side * sa * std::sin(slope);
            const double xb = xf + side * sb * std::cos(slope), zb = zf + side * sb * std::sin(slope);
            const double dphi = std::fabs(std::atan2(xb, zb) - std::atan2(xa, za));
            const int nsub = std::clamp(int(std::ceil(dphi / (0.2 * kDeg))), 1, 64);
            const double ds = (sb - sa) / nsub;
            for (int m = 0; m < nsub; ++m) {
                const double s = sa + (m + 0.5) * ds;
                const double x = xf + side * s * std::cos(slope), z = zf + side * s * std::sin(slope);
                if (z <= 0.01)
                    continue;
                const double r = std::sqrt(rMin * rMin + s * s);
                const double phi = std::atan2(x, z);       // world angle from vertical
                const double theta = phi + roll;           // array-frame angle
                if (std::fabs(theta) > 88.0 * kDeg)
                    continue;
                const double inc = std::acos(std::clamp(rMin / r, -1.0, 1.0));
                const double levelDb = sonarLevelDb(r) + backscatterDb(inc);
                const double energy = std::pow(10.0, levelDb / 10.0) * ds * std::cos(theta);
                scat.push_back({2.0 * r / c * fs, std::sin(theta), float(std::sqrt(energy)), true});
            }
        }
    }
    for (const WaterTarget& t : scene.targets) {
        const double x = t.acrossM, z = t.depthM / std::cos(pitch);
        const double r = std::hypot(x, z);
        const double theta = std::atan2(x, z) + roll;
        if (!(r > 0.1) || std::fabs(theta) > 88.0 * kDeg)
            continue;
        const double energy = std::pow(10.0, (sonarLevelDb(r) + t.strengthDb) / 10.0) * std::cos(theta);
        scat.push_back({2.0 * r / c * fs, std::sin(theta), float(std::sqrt(energy)), false});
    }

    // Accumulate in float, per sample a block of 128 real parts then 128
    // imaginary parts, so the inner loops vectorise.
    std::vector<float> acc(size_t(nS) * E * 2, 0.0f);
    std::vector<float> expected(size_t(nS), 0.0f);
    const GaussTable& g = gaussTable();
    float steerRe[E], steerIm[E];
    for (const Scatterer& sc : scat) {
        const int k0 = std::max(0, int(std::ceil(sc.delay - support)));
        const int k1 = std::min(nS - 1, int(std::floor(sc.delay + support)));
        if (k0 > k1)
            continue;
        float ar, ai;
        if (sc.fluctuating) {
            const quint64 rv = rng.next();
            const float s = float(sc.amplitude * std::sqrt(0.5));
            ar = g.v[rv & 0xFFFF] * s;
            ai = g.v[(rv >> 16) & 0xFFFF] * s;
        } else {
            const double ph = -2.0 * kPi * beamdata::kCarrierHz * sc.delay / fs;
            ar = float(sc.amplitude * std::cos(ph));
            ai = float(sc.amplitude * std::sin(ph));
        }
        // Plane-wave ramp across the array, referenced to its centre.
        const double step = kPhase * sc.sinTheta;
        const double wr = std::cos(step), wi = std::sin(step);
        double pr = std::cos(-step * (E - 1) / 2.0), pi = std::sin(-step * (E - 1) / 2.0);
        for (int e = 0; e < E; ++e) {
            steerRe[e] = float(pr);
            steerIm[e] = float(pi);
            const double t = pr * wr - pi * wi;
            pi = pr * wi + pi * wr;
            pr = t;
        }
        for (int k = k0; k <= k1; ++k) {
            const double u = std::fabs(k - sc.delay);
            const float env = float(std::clamp(support - u, 0.0, 1.0));
            if (env <= 0.0f)
                continue;
            const float er = ar * env, ei = ai * env;
            float* re = &acc[size_t(k) * E * 2];
            float* im = re + E;
            for (int e = 0; e < E; ++e) {
                re[e] += er * steerRe[e] - ei * steerIm[e];
                im[e] += er * steerIm[e] + ei * steerRe[e];
            }
            expected[size_t(k)] += sc.amplitude * sc.amplitude * env * env;
        }
    }

    // Noise referenced to the strongest expected echo sample at 220 dB source level.
    const float peak = *std::max_element(expected.begin(), expected.end());
    const double snr = std::isfinite(scene.snrDb) ? std::clamp(scene.snrDb, -40.0, 140.0) : 30.0;
    const double noisePower = double(peak) * std::pow(10.0, (220.0 - sl) / 10.0) / std::pow(10.0, snr / 10.0);
    const float sigma = scene.noise ? float(std::sqrt(noisePower * 0.5)) : 0.0f;

    char* dst = out->data();
    for (int k = 0; k < nS; ++k) {
        const int ms = std::min(599, k / 20);
        const double gainDb = acq.tvg[size_t(ms)] * 80.0 / 39000.0;
        const float scale = float(std::pow(10.0, (gainDb - kCalibrationDb) / 20.0));
        const float* re = &acc[size_t(k) * E * 2];
        const float* im = re + E;
        for (int e = 0; e < E; e += 2) {
            const quint64 rv = rng.next();
            const float n[4] = {g.v[rv & 0xFFFF], g.v[(rv >> 16) & 0xFFFF], g.v[(rv >> 32) & 0xFFFF], g.v[rv >> 48]};
            for (int q = 0; q < 2; ++q) {
                const float iv = (re[e + q] + sigma * n[2 * q]) * scale;
                const float qv = (im[e + q] + sigma * n[2 * q + 1]) * scale;
                const qint16 i16 = qint16(std::lrint(std::clamp(iv, -32768.0f, 32767.0f)));
                const qint16 q16 = qint16(std::lrint(std::clamp(qv, -32768.0f, 32767.0f)));
                char* o = dst + beamdata::offsetOf(k, e + q);
                o[0] = char(quint16(i16) & 0xFF);
                o[1] = char(quint16(i16) >> 8);
                o[2] = char(quint16(q16) & 0xFF);
                o[3] = char(quint16(q16) >> 8);
            }
        }
    }
}

} // namespace sim
