// Beamforming and sea-floor detection of one ping (docs/detector.md).
//
// 1. Every time sample: taper the 128 elements, zero-pad to 256 and FFT; the
//    bin nearest each beam's steering direction gives the beam's power
//    (stored per beam in workBufferA). Cheap, and good enough to find the echo.
// 2. Per beam: the strongest smoothed echo inside the search gate, after
//    removing power that is merely leakage of a much stronger beam at the same
//    instant, gives a window.
// 3. In that window the beam is formed again exactly at its direction, as two
//    half apertures: the centre of gravity of |P + S|^2 is the amplitude
//    detection, the zero crossing of a line fitted to arg(S conj P) the phase
//    detection. The one with the better quality is the sounding.
// 4. Quality threshold, depth gate and neighbour consistency set the flags;
//    the fan image and the side-scan / snippet rows come from the beam powers.
#include "Detector.h"

#include <zelph/BeamDataFormat.h>

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// The fine beamformer is worth an AVX2 copy, picked at load time. Not under
// ThreadSanitizer: its run time is not up yet when the loader picks.
#if defined(__SANITIZE_THREAD__)
#define ZELPH_CLONES
#else
#define ZELPH_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace zelph {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr int kE = beamdata::kElements;
constexpr int kFft = 256;
constexpr int kBlock = 16;             // FFTs per FFTW call
constexpr int kMaxBeams = 256;
constexpr int kMaxWindow = 2048;        // samples analysed finely per beam
constexpr int kFanPixels = kFanWidth * kFanHeight;
constexpr int kRadialBins = 528; // fan pixels from the transducer to a corner
// workBufferA: beam powers [beam][sample], per-sample maxima and background,
// then the fan pixel map and the radial byte table.
constexpr int kPowerCapacity = 2560000;
constexpr int kFanMapOffset = kWorkBufferAElements - 2 * kFanPixels - 16;
// fanImage buffer: image, then the byte history of the side-scan rows.
constexpr int kHistoryOffset = 271104;
constexpr int kMaxRowWidth = 16000;
constexpr std::uint32_t kMagic = 0x5A454C50; // private state is valid

static_assert(kPowerCapacity + kMaxWindow < kFanMapOffset, "work buffer A layout");
static_assert(kHistoryOffset >= kFanPixels, "fan buffer layout");
static_assert(kMaxBeams * kRadialBins + 1 <= kFanPixels * 4, "radial table fits behind the fan map");
static_assert(kHistoryOffset + kSideScanRows * kMaxRowWidth <= kFanImageBytes, "fan buffer layout");

// Library-private part of the result record, carried from ping to ping.
struct PrivateState
{
    std::uint32_t magic;
    std::int32_t historyWidth;     // values per side-scan row held in the history
    std::int32_t historyHead;      // ring slot of the newest row
    std::int32_t historyRows;      // rows held
    std::int32_t historySelection; // 1 snippets, 2 side-scan
    std::int32_t fanKeyValid;
    float fanKey[8];               // what the fan map was built for
};
static_assert(sizeof(PrivateState) <= sizeof(BottomCalculationResult::libraryPrivate));

// ---------------------------------------------------------------------------
// Shared read-only state: the FFT plan (FFTW's planner is not thread-safe).

std::once_flag g_once;
fftwf_plan g_plan = nullptr;

void buildShared()
{
    fftwf_complex* in = fftwf_alloc_complex(size_t(kFft) * kBlock);
    fftwf_complex* out = fftwf_alloc_complex(size_t(kFft) * kBlock);
    int n = kFft;
    g_plan = fftwf_plan_many_dft(1, &n, kBlock, in, nullptr, 1, kFft, out, nullptr, 1, kFft, FFTW_FORWARD,
                                 FFTW_ESTIMATE);
    fftwf_free(in);
    fftwf_free(out);
}

// Runs when the last binding unloads the library (or at exit): the plan and
// FFTW's planner memory go with it, so repeated load/unload cycles leak nothing.
struct SharedCleanup
{
    ~SharedCleanup()
    {
        if (g_plan) {
            fftwf_destroy_plan(g_plan);
            g_plan = nullptr;
            fftwf_cleanup();
        }
    }
} g_cleanup;

// ---------------------------------------------------------------------------

template <typename T>
T readAt(const std::uint8_t* p, int offset)
{
    T v;
    std::memcpy(&v, p + offset, sizeof(T));
    return v;
}

float validOr(float v, float lo, float hi, float fallback)
{
    return (std::isfinite(v) && v >= lo && v <= hi) ? v : fallback;
}

inline float fastLog2(float x)
{
    std::uint32_t i;
    std::memcpy(&i, &x, 4);
    const float e = float(int((i >> 23) & 255) - 127);
    i = (i & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &i, 4);
    return e + (-0.34484843f * m + 2.02466578f) * m - 0.67487759f;
}
// atan2 to about 1e-5 rad, far below the phase noise of any echo.
inline float fastAtan2(float y, float x)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float mx = std::max(ax, ay), mn = std::min(ax, ay);
    if (!(mx > 0.0f))
        return 0.0f;
    const float a = mn / mx, q = a * a;
    float r = ((-0.0464964749f * q + 0.15931422f) * q - 0.327622764f) * q * a + a;
    if (ay > ax)
        r = 1.57079637f - r;
    if (x < 0.0f)
        r = 3.14159274f - r;
    return y < 0.0f ? -r : r;
}

inline float powerDb(float p)
{
    return p > 1e-30f ? 3.01029996f * fastLog2(p) : -300.0f;
}

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

struct Settings
{
    float soundSpeed;
    int beams;
    float leftDeg, rightDeg;
    bool equidistant;
    float qualityThreshold;
    bool qualityFilter;
    bool gate;
    float gateMin, gateMax;
    float contrast;
    float sidelobe;
    int selection;
    float filterStrength;
    int rangeM;
    float rollDeg;
};

Settings readSettings(const std::uint8_t* p)
{
    Settings s{};
    s.soundSpeed = validOr(readAt<float>(p, param::kSoundVelocity), 1000.0f, 2000.0f, 1500.0f);
    const int beams = readAt<std::int32_t>(p, param::kBeamCount);
    s.beams = (beams >= 2 && beams <= kMaxBeams) ? beams : kMaxBeams;
    const float swath = validOr(readAt<float>(p, param::kSwathAngle), 1.0f, 170.0f, 140.0f);
    s.leftDeg = validOr(readAt<float>(p, param::kLeftHalfAngle), 0.5f, 85.0f, swath / 2);
    s.rightDeg = validOr(readAt<float>(p, param::kRightHalfAngle), 0.5f, 85.0f, swath / 2);
    s.equidistant = readAt<std::uint8_t>(p, param::kSurveyMode) == 2;
    s.qualityThreshold = validOr(readAt<float>(p, param::kQualityThreshold), -100.0f, 100.0f, 20.0f);
    s.qualityFilter = validOr(readAt<float>(p, param::kQualityFilterSwitch), -1e9f, 1e9f, 0.0f) >= 0.5f;
    s.gate = readAt<std::uint8_t>(p, param::kDepthGateMode) == 2;
    s.gateMin = validOr(readAt<float>(p, param::kDepthGateMin), 0.0f, 1e4f, 0.0f);
    s.gateMax = validOr(readAt<float>(p, param::kDepthGateMax), 0.0f, 1e4f, 1e4f);
    if (s.gateMax <= s.gateMin)
        s.gate = false;
    s.contrast = validOr(readAt<float>(p, param::kContrast), 0.01f, 10.0f, 0.4f);
    s.sidelobe = validOr(readAt<float>(p, param::kSidelobeElimination), 0.0f, 1.0f, 0.2f);
    const int sel = readAt<std::int32_t>(p, param::kSideScanSelection);
    s.selection = (sel == 1 || sel == 2) ? sel : 0;
    s.filterStrength = validOr(readAt<float>(p, param::kFilterStrength), 0.0f, 1.0f, 0.0f);
    s.rangeM = readAt<std::int32_t>(p, param::kRange);
    s.rollDeg = zelph::appliedRollDegrees(p);
    return s;
}

struct Beam
{
    float angleDeg;   // world, from vertical, port negative
    float sinBody;    // steering direction in the array frame
    int bin;          // nearest FFT bin
    bool steerable;
    // detections (travel time in samples; quality in dB of t / sigma)
    float tAmp, qAmp;
    float tPhase, qPhase;
    bool amp, phase;
    float t, q;
    std::uint8_t flag;
};

// The beam data are read in place as little-endian int16 (the only byte
// order this library is built for); may_alias keeps that legal on a char buffer.
typedef std::int16_t __attribute__((may_alias)) AliasedInt16;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "beam data are little-endian");

// Split-aperture weights of one beam: taper x conjugate steering, real and
// imaginary parts.
struct Weights
{
    alignas(32) float re[kE];
    alignas(32) float im[kE];
};

void makeWeights(const float* taper, double phaseStep, Weights* w)
{
    // Rotation recurrence from the array centre outwards, refreshed every
    // 16 elements so float rounding cannot build up.
    const double wr = std::cos(-phaseStep), wi = std::sin(-phaseStep);
    for (int e0 = 0; e0 < kE; e0 += 16) {
        const double ph0 = -phaseStep * (e0 - (kE - 1) / 2.0);
        double cr = std::cos(ph0), ci = std::sin(ph0);
        for (int e = e0; e < e0 + 16; ++e) {
            w->re[e] = float(taper[e] * cr);
            w->im[e] = float(taper[e] * ci);
            const double t = cr * wr - ci * wi;
            ci = cr * wi + ci * wr;
            cr = t;
        }
    }
}

// Fine analysis of one beam over [k0, k1]: amplitude and phase detections.
ZELPH_CLONES void analyseBeam(const char* data, int k0, int k1, const Weights& w, int halfSmooth, Beam* b)
{
    static_assert(kE == 128, "split halves of 64");
    const int n = k1 - k0 + 1;
    if (n < 3)
        return;
    float amp[kMaxWindow];
    float cre[kMaxWindow], cim[kMaxWindow];
    for (int i = 0; i < n; ++i) {
        const auto* raw = reinterpret_cast<const AliasedInt16*>(data + beamdata::offsetOf(k0 + i, 0));
        float pr = 0, pi = 0, sr = 0, si = 0;
        for (int e = 0; e < kE / 2; ++e) {
            const float xr = raw[2 * e], xi = raw[2 * e + 1];
            pr += xr * w.re[e] - xi * w.im[e];
            pi += xr * w.im[e] + xi * w.re[e];
        }
        for (int e = kE / 2; e < kE; ++e) {
            const float xr = raw[2 * e], xi = raw[2 * e + 1];
            sr += xr * w.re[e] - xi * w.im[e];
            si += xr * w.im[e] + xi * w.re[e];
        }
        const float fr = pr + sr, fi = pi + si;
        amp[i] = fr * fr + fi * fi;
        cre[i] = sr * pr + si * pi; // S conj P
        cim[i] = si * pr - sr * pi;
    }

    // Amplitude: centre of gravity of the half-power region around the peak.
    // Box smoothing over 2 halfSmooth + 1 samples (a tenth of the footprint
    // or so): averages speckle and noise, keeps the phase ramp straight.
    double pa[kMaxWindow + 1], pre[kMaxWindow + 1], pim[kMaxWindow + 1];
    pa[0] = pre[0] = pim[0] = 0.0;
    for (int i = 0; i < n; ++i) {
        pa[i + 1] = pa[i] + amp[i];
        pre[i + 1] = pre[i] + cre[i];
        pim[i + 1] = pim[i] + cim[i];
    }
    const int hs = std::max(1, halfSmooth);
    float sm[kMaxWindow];
    for (int i = 0; i < n; ++i) {
        const int a = std::max(0, i - hs), z = std::min(n - 1, i + hs);
        sm[i] = float((pa[z + 1] - pa[a]) / (z - a + 1));
    }
    const int imax = int(std::max_element(sm, sm + n) - sm);
    const float smax = sm[imax];
    if (!(smax > 0.0f))
        return;
    int lo = imax, hi = imax;
    while (lo > 0 && sm[lo - 1] >= 0.5f * smax)
        --lo;
    while (hi < n - 1 && sm[hi + 1] >= 0.5f * smax)
        ++hi;
    {
        double sw = 0, st = 0;
        for (int i = lo; i <= hi; ++i) {
            sw += amp[i];
            st += amp[i] * double(i);
        }
        if (sw > 0) {
            const double tc = st / sw;
            double var = 0;
            for (int i = lo; i <= hi; ++i)
                var += amp[i] * (i - tc) * (i - tc);
            var /= sw;
            // Spread of the whole echo (within 10 dB of the peak): a speckle
            // spot inside an oblique footprint must not look precise.
            int lo10 = imax, hi10 = imax;
            while (lo10 > 0 && sm[lo10 - 1] >= 0.1f * smax)
                --lo10;
            while (hi10 < n - 1 && sm[hi10 + 1] >= 0.1f * smax)
                ++hi10;
            double w10 = 0, t10 = 0, v10 = 0;
            for (int i = lo10; i <= hi10; ++i) {
                w10 += amp[i];
                t10 += amp[i] * double(i);
            }
            t10 /= w10;
            for (int i = lo10; i <= hi10; ++i)
                v10 += amp[i] * (i - t10) * (i - t10);
            v10 /= w10;
            const double width10 = hi10 - lo10 + 1;
            const double sigma = std::max(0.05, std::sqrt(std::max(var, v10) + 1.0 / 12.0)
                                                    / std::sqrt(std::max(1.0, width10 / 4.0)));
            b->tAmp = float(k0 + tc);
            b->qAmp = float(10.0 * std::log10(std::max(1.0, double(b->tAmp)) / sigma));
            b->amp = true;
        }
    }

    // Phase: zero crossing of arg(S conj P), smoothed over three samples.
    float ph[kMaxWindow], mag[kMaxWindow];
    for (int i = 0; i < n; ++i) {
        const int a = std::max(0, i - hs), z = std::min(n - 1, i + hs);
        const float re = float(pre[z + 1] - pre[a]);
        const float im = float(pim[z + 1] - pim[a]);
        ph[i] = fastAtan2(im, re);
        mag[i] = std::sqrt(re * re + im * im);
    }
    const float magMax = *std::max_element(mag, mag + n);
    if (!(magMax > 0.0f))
        return;
    int best = -1;
    float bestScore = 0.0f;
    for (int i = 0; i + 1 < n; ++i) {
        if ((ph[i] <= 0.0f) == (ph[i + 1] <= 0.0f))
            continue;
        if (std::fabs(ph[i]) > 1.2f || std::fabs(ph[i + 1]) > 1.2f)
            continue; // a wrap, not a crossing
        const float score = mag[i] + mag[i + 1];
        if (score > bestScore && score > 0.1f * magMax) {
            bestScore = score;
            best = i;
        }
    }
    if (best < 0)
        return;
    const float limit = 0.7f * float(kPi);
    int plo = best, phi = best + 1;
    while (plo > 0 && std::fabs(ph[plo - 1]) < limit && std::fabs(ph[plo - 1] - ph[plo]) < 1.0f
           && mag[plo - 1] > 0.03f * magMax)
        --plo;
    while (phi < n - 1 && std::fabs(ph[phi + 1]) < limit && std::fabs(ph[phi + 1] - ph[phi]) < 1.0f
           && mag[phi + 1] > 0.03f * magMax)
        ++phi;
    const int m = phi - plo + 1;
    if (m < 5)
        return;
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = plo; i <= phi; ++i) {
        const double wgt = mag[i], x = i - best;
        sw += wgt;
        sx += wgt * x;
        sy += wgt * ph[i];
        sxx += wgt * x * x;
        sxy += wgt * x * ph[i];
    }
    const double den = sw * sxx - sx * sx;
    if (!(sw > 0) || !(std::fabs(den) > 0))
        return;
    const double slope = (sw * sxy - sx * sy) / den;
    const double icpt = (sy - slope * sx) / sw;
    if (!(std::fabs(slope) > 1e-6))
        return;
    const double x0 = -icpt / slope;
    if (x0 < plo - best - 0.5 || x0 > phi - best + 0.5)
        return;
    double res = 0;
    for (int i = plo; i <= phi; ++i) {
        const double d = ph[i] - (icpt + slope * (i - best));
        res += mag[i] * d * d;
    }
    res /= sw;
    const double sigma = std::max(0.05, std::sqrt(res) / std::fabs(slope) / std::sqrt(std::max(1.0, m / (2.0 * hs + 1.0))));
    b->tPhase = float(k0 + best + x0);
    b->qPhase = float(10.0 * std::log10(std::max(1.0, double(b->tPhase)) / sigma));
    b->phase = true;
}

// 10 log10 mapping of beam powers onto 0..255: low end just above the
// background, span set by the contrast.
struct DbScale
{
    float low;
    float perDb;
    float byteOf(float db) const { return std::clamp((db - low) * perDb, 0.0f, 255.0f); }
};

DbScale backgroundScale(const float* power, int beams, int nSamples, float contrast)
{
    // Histogram of subsampled beam powers in half-dB bins.
    constexpr int kBins = 800; // -100 .. 300 dB
    int hist[kBins] = {};
    int total = 0;
    for (int b = 0; b < beams; b += 3)
        for (int k = 0; k < nSamples; k += 5) {
            const float db = powerDb(power[size_t(b) * nSamples + k]);
            const int bin = std::clamp(int((db + 100.0f) * 2.0f), 0, kBins - 1);
            ++hist[bin];
            ++total;
        }
    float low = 0.0f;
    int acc = 0;
    for (int i = 0; i < kBins; ++i) {
        acc += hist[i];
        if (acc * 4 >= total) {
            low = i / 2.0f - 100.0f;
            break;
        }
    }
    const float span = 24.0f / contrast;
    return {low + 3.0f, 255.0f / span};
}

void clearResult(BottomCalculationResult* r)
{
    std::memset(r->beamAngles, 0, sizeof(r->beamAngles));
    std::memset(r->travelTimes, 0, sizeof(r->travelTimes));
    std::memset(r->qualityFlags, 0, sizeof(r->qualityFlags));
    r->nadirTravelTime = 0.0f;
}

PrivateState loadState(const BottomCalculationResult* r)
{
    PrivateState st;
    std::memcpy(&st, r->libraryPrivate, sizeof(st));
    if (st.magic != kMagic) {
        std::memset(&st, 0, sizeof(st));
        st.magic = kMagic;
    }
    return st;
}

void storeState(BottomCalculationResult* r, const PrivateState& st)
{
    std::memcpy(r->libraryPrivate, &st, sizeof(st));
}

// Appends one row (bytes 0..255) to the history and rewrites the whole
// block from it: the waterfall turns the block into logarithms in place when
// it draws, so the rows kept between pings must live elsewhere.
void pushSideScanRow(BottomCalculationResult* r, PrivateState* st, int selection, const std::uint8_t* row, int width)
{
    float* block = r->sideScanBlock;
    if (!block || width <= 0)
        return;
    static const auto table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = float(std::exp(i / 20.0));
        return t;
    }();
    std::uint8_t* history = r->fanImage ? r->fanImage + kHistoryOffset : nullptr;
    if (!history) {
        for (int i = 0; i < width; ++i)
            block[i] = table[row[i]];
        return;
    }
    if (st->historyWidth != width || st->historySelection != selection) {
        st->historyWidth = width;
        st->historySelection = selection;
        st->historyRows = 0;
        st->historyHead = 0;
    }
    st->historyHead = (st->historyHead + 1) % kSideScanRows;
    st->historyRows = std::min(kSideScanRows, st->historyRows + 1);
    std::memcpy(history + size_t(st->historyHead) * width, row, size_t(width));
    for (int i = 0; i < kSideScanRows; ++i) {
        float* dst = block + size_t(i) * width;
        if (i < st->historyRows) {
            const std::uint8_t* src = history + size_t((st->historyHead - i + kSideScanRows) % kSideScanRows) * width;
            for (int j = 0; j < width; ++j)
                dst[j] = table[src[j]];
        } else {
            std::fill(dst, dst + width, 1.0f);
        }
    }
}

} // namespace

void prepareShared()
{
    std::call_once(g_once, buildShared);
}

int processPing(const std::uint8_t* p, const ZelphIqData*, BottomCalculationResult* r, const char* data,
                std::int32_t length)
{
    if (!r)
        return -1;
    clearResult(r);
    if (!p)
        return -2;
    prepareShared();
    const Settings s = readSettings(p);
    PrivateState st = loadState(r);
    const int B = s.beams;
    const double c = s.soundSpeed;
    const double metresPerSample = c / (2.0 * beamdata::kSampleRateHz);

    int N = (data && length > 0) ? beamdata::samplesForBytes(length) : 0;
    N = std::min(N, kPowerCapacity / (B + 2));
    float* A = r->workBufferA;
    if (!A)
        N = 0;
    // Display range for the fan image: the block's, or what the data cover.
    const double rangeM = (s.rangeM > 0 && s.rangeM <= 1000) ? double(s.rangeM) : std::max(1.0, N * metresPerSample);
    const int halfWidth = [&] {
        int hw = (data && length > 0) ? length / 512 : 0;
        if (hw % 2)
            --hw;
        return std::clamp(hw, 0, kMaxRowWidth / 2);
    }();

    // Beam directions.
    Beam beams[kMaxBeams];
    const double L = s.leftDeg * kDeg, R = s.rightDeg * kDeg;
    const double phaseScale = kPi * beamdata::kNominalSoundSpeed / c; // phase step per element at sin = 1
    for (int b = 0; b < B; ++b) {
        const double f = double(b) / (B - 1);
        double phi;
        if (s.equidistant)
            phi = std::atan(-std::tan(L) + f * (std::tan(L) + std::tan(R)));
        else
            phi = -L + f * (L + R);
        Beam& bm = beams[b];
        bm = Beam{};
        bm.angleDeg = float(phi / kDeg);
        const double body = phi + s.rollDeg * kDeg;
        bm.steerable = std::fabs(body) < 88.0 * kDeg;
        bm.sinBody = float(std::sin(body));
        const double u = phaseScale * bm.sinBody; // radians per element
        int bin = int(std::lround(u * kFft / (2.0 * kPi)));
        bm.bin = ((bin % kFft) + kFft) % kFft;
    }

    // Taper against side lobes: Kaiser, beta from the side-lobe value.
    float taper[kE];
    {
        const double beta = 2.0 + 8.0 * s.sidelobe;
        const double i0b = besselI0(beta);
        for (int e = 0; e < kE; ++e) {
            const double x = 2.0 * e / (kE - 1) - 1.0;
            taper[e] = float(besselI0(beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / i0b);
        }
    }

    static const bool profile = std::getenv("ZELPH_PROFILE") != nullptr;
    auto tick = std::chrono::steady_clock::now();
    auto lap = [&](const char* what) {
        if (!profile)
            return;
        const auto now = std::chrono::steady_clock::now();
        std::fprintf(stderr, "%s %.2f ms\n", what, std::chrono::duration<double, std::milli>(now - tick).count());
        tick = now;
    };
    float taper2[2 * kE]; // per I and Q
    // Beam power of the converter's own quantisation noise (variance 1/12 a
    // component): the background never counts as quieter than that, or a
    // stray count in silent, zero-valued water would pass as an echo.
    float quantisationPower = 0.0f;
    for (int e = 0; e < kE; ++e) {
        taper2[2 * e] = taper2[2 * e + 1] = taper[e];
        quantisationPower += taper[e] * taper[e] * (2.0f / 12.0f);
    }
    std::vector<std::uint8_t> clipped(size_t(std::max(N, 0)), 0); // some element at full scale
    float* power = A;                                 // [beam][sample], relative to the background
    float* maxPower = A ? A + size_t(B) * N : nullptr; // per sample, over beams
    float* noise = A ? maxPower + N : nullptr;         // per sample, typical beam power
    if (N >= 16) {
        // 1. Coarse beams by FFT, kBlock samples at a time.
        alignas(64) fftwf_complex in[kBlock * kFft];
        alignas(64) fftwf_complex out[kBlock * kFft];
        std::memset(in, 0, sizeof(in));
        for (int k0 = 0; k0 < N; k0 += kBlock) {
            const int nb = std::min(kBlock, N - k0);
            for (int j = 0; j < nb; ++j) {
                const auto* raw = reinterpret_cast<const AliasedInt16*>(data + beamdata::offsetOf(k0 + j, 0));
                float* dst = in[j * kFft];
                int peak = 0;
                for (int e = 0; e < 2 * kE; ++e) {
                    dst[e] = raw[e] * taper2[e];
                    peak = std::max(peak, std::abs(int(raw[e])));
                }
                clipped[size_t(k0 + j)] = peak >= 32767;
            }
            fftwf_execute_dft(g_plan, in, out);
            // Beam powers of the block, normalised by the background: the
            // median over beams of the block means (the echo occupies few
            // beams at any instant; TVG makes the background grow with time).
            alignas(32) float blockPower[kMaxBeams][kBlock];
            float means[kMaxBeams];
            for (int b = 0; b < B; ++b) {
                const int bin = beams[b].bin;
                float sum = 0;
                for (int j = 0; j < nb; ++j) {
                    const float* z = out[j * kFft + bin];
                    const float pw = z[0] * z[0] + z[1] * z[1];
                    blockPower[b][j] = pw;
                    sum += pw;
                }
                means[b] = sum / nb;
            }
            // Every fourth beam is plenty for a median and four times cheaper.
            int nm = 0;
            for (int b = 0; b < B; b += (B >= 32 ? 4 : 1))
                means[nm++] = means[b];
            std::nth_element(means, means + nm / 2, means + nm);
            const float inv = 1.0f / std::max({means[nm / 2], quantisationPower, 1e-20f});
            float mx[kBlock] = {};
            for (int b = 0; b < B; ++b) {
                float* row = power + size_t(b) * N + k0;
                for (int j = 0; j < nb; ++j) {
                    const float v = blockPower[b][j] * inv;
                    row[j] = v;
                    mx[j] = std::max(mx[j], v);
                }
            }
            for (int j = 0; j < nb; ++j) {
                maxPower[k0 + j] = mx[j];
                noise[k0 + j] = 1.0f / inv;
            }
        }

        lap("fft");
        // 2./3. Per beam: coarse echo, then fine detections.
        const float leak = 1e-3f * (1.0f + 9.0f * (1.0f - s.sidelobe)); // -30..-20 dB below the strongest beam
        const int smoothW = std::clamp(N / 200, 5, 41);
        const int blank = std::min(N / 4, 8);
        // Coarse search on cells of D samples, a third of the smoothing box:
        // the fine analysis refines the time anyway.
        const int D = std::max(1, smoothW / 3);
        const int cellsPerBox = std::max(1, (smoothW + D / 2) / D);
        const int boxLen = cellsPerBox * D;
        std::vector<double> prefix(size_t(N) + 2, 0.0);
        for (int b = 0; b < B; ++b) {
            Beam& bm = beams[b];
            if (!bm.steerable)
                continue;
            const double cosPhi = std::cos(bm.angleDeg * kDeg);
            int tLo = blank, tHi = N - 1;
            if (s.gate) {
                tLo = std::max(tLo, int(std::floor(s.gateMin / metresPerSample / cosPhi)));
                tHi = std::min(tHi, int(std::ceil(s.gateMax / metresPerSample / cosPhi)));
            }
            if (tHi - tLo < smoothW + 2)
                continue;
            const float* row = power + size_t(b) * N;
            // Power that is not leakage of a stronger beam, summed in cells of
            // D samples, then prefix sums over the cells.
            const int nd = (tHi - tLo + 1 + D - 1) / D;
            prefix[0] = 0.0;
            for (int cell = 0; cell < nd; ++cell) {
                const int a = tLo + cell * D, z = std::min(tHi + 1, a + D);
                float sum = 0.0f;
                for (int k = a; k < z; ++k)
                    sum += row[k] >= leak * maxPower[k] ? row[k] : 0.0f;
                prefix[size_t(cell) + 1] = prefix[size_t(cell)] + sum;
            }
            // Prefix up to sample k (exclusive), on the cell grid.
            auto P = [&](int k) { return prefix[size_t(std::clamp((k - tLo + D / 2) / D, 0, nd))]; };
            int peakK = -1;
            double peakV = 0;
            for (int cell = cellsPerBox; cell <= nd; ++cell) {
                const double v = prefix[size_t(cell)] - prefix[size_t(cell - cellsPerBox)];
                if (v > peakV) {
                    peakV = v;
                    peakK = tLo + (cell - cellsPerBox) * D + boxLen / 2;
                }
            }
            const double meanV = (prefix[size_t(nd)] - prefix[0]) / (tHi - tLo + 1) * boxLen;
            // Nine standard deviations of a box of background noise above it
            // (some 10^5 boxes per ping must not raise a false echo), and well
            // above the beam's own mean.
            const double needed = 1.0 + 9.0 / std::sqrt(double(boxLen));
            if (peakK < 0 || !(peakV > needed * boxLen) || !(peakV > 2.0 * meanV))
                continue;
            peakV *= double(smoothW) / boxLen; // per smoothW samples from here on
            // Window: where the smoothed power stays within 13 dB of the peak.
            auto boxAt = [&](int k) {
                const int a = std::max(tLo, k - smoothW / 2), z = std::min(tHi, k + smoothW / 2);
                return (P(z + 1) - P(a)) * smoothW / double(z - a + 1);
            };
            // No wider than a few footprints of this beam on a flat floor: the
            // fine analysis costs 128 multiply-adds per sample.
            const double beamWidth = 2.6 / (kE * std::max(0.17, std::sqrt(1.0 - double(bm.sinBody) * bm.sinBody)));
            const double tanPhi = std::fabs(std::tan(bm.angleDeg * kDeg));
            const int cap = std::clamp(int(peakK * (1.5 * tanPhi * beamWidth + beamWidth * beamWidth)) + 4 * smoothW,
                                       48, kMaxWindow);
            const int reach = std::min(kMaxWindow / 2, cap) - smoothW;
            int w0 = peakK, w1 = peakK;
            const double floorV = 0.05 * peakV;
            while (w0 > tLo && peakK - w0 < reach && boxAt(w0 - smoothW / 2) >= floorV)
                w0 -= std::max(1, smoothW / 2);
            while (w1 < tHi && w1 - peakK < reach && boxAt(w1 + smoothW / 2) >= floorV)
                w1 += std::max(1, smoothW / 2);
            w0 = std::max(tLo, w0 - smoothW);
            w1 = std::min(tHi, w1 + smoothW);
            if (w1 - w0 + 1 > cap) {
                w0 = std::max(std::max(tLo, w0), peakK - cap / 2);
                w1 = std::min(std::min(tHi, w1), w0 + cap - 1);
            }
            // The echo must stand out from the water column around it.
            {
                const int span = std::max(4 * smoothW, (w1 - w0) / 2);
                auto meanOver = [&](int a, int z) {
                    a = std::max(a, tLo);
                    z = std::min(z, tHi);
                    return z - a + 1 >= smoothW ? (P(z + 1) - P(a)) / (z - a + 1) : -1.0;
                };
                const double before = meanOver(w0 - span, w0 - 1), after = meanOver(w1 + 1, w1 + span);
                double background = before < 0 ? after : (after < 0 ? before : std::min(before, after));
                if (background < 0)
                    background = meanV / smoothW;
                if (!(peakV / smoothW > 2.0 * background))
                    continue;
            }
            const double footprint = peakK * (tanPhi * beamWidth + beamWidth * beamWidth);
            const int halfSmooth = std::clamp(int(footprint / 16.0), 1, 32);
            Weights w;
            makeWeights(taper, phaseScale * bm.sinBody, &w);
            analyseBeam(data, w0, w1, w, halfSmooth, &bm);
            if (bm.amp || bm.phase) {
                const bool usePhase = bm.phase && (!bm.amp || bm.qPhase >= bm.qAmp);
                bm.t = usePhase ? bm.tPhase : bm.tAmp;
                bm.q = usePhase ? bm.qPhase : bm.qAmp;
                bm.flag = (!s.qualityFilter || bm.q >= s.qualityThreshold) ? 1 : 2;
                // Clipped samples at the detection bias both methods.
                const int kc = int(bm.t);
                for (int k = std::max(0, kc - 3); k <= std::min(N - 1, kc + 3); ++k)
                    if (clipped[size_t(k)])
                        bm.flag = 2;
                if (s.gate) {
                    const double d = bm.t * metresPerSample * cosPhi;
                    if (d < s.gateMin || d > s.gateMax)
                        bm.flag = 0;
                }
            }
        }

        lap("detect");
        // 4. Neighbour consistency: depths far from the local median are bad.
        if (s.filterStrength > 0.0f) {
            const double tol = 0.005 / s.filterStrength;
            float depth[kMaxBeams];
            for (int b = 0; b < B; ++b)
                depth[b] = beams[b].flag == 1
                    ? float(beams[b].t * metresPerSample * std::cos(beams[b].angleDeg * kDeg))
                    : -1.0f;
            const int half = std::max(2, B / 50);
            for (int b = 0; b < B; ++b) {
                if (depth[b] < 0)
                    continue;
                float nb[kMaxBeams];
                int cnt = 0;
                for (int j = std::max(0, b - half); j <= std::min(B - 1, b + half); ++j)
                    if (j != b && depth[j] >= 0)
                        nb[cnt++] = depth[j];
                if (cnt < 2)
                    continue;
                std::nth_element(nb, nb + cnt / 2, nb + cnt);
                const float med = nb[cnt / 2];
                if (std::fabs(depth[b] - med) > tol * med + 0.1)
                    beams[b].flag = 2;
            }
        }
    }

    // Outputs: soundings, then amplitude and phase detections as quality points.
    double nadirSum[kMaxBeams];
    int nadirCount = 0;
    for (int b = 0; b < B; ++b) {
        const Beam& bm = beams[b];
        r->beamAngles[b] = bm.angleDeg;
        r->beamAngles[B + b] = bm.angleDeg;
        r->beamAngles[2 * B + b] = bm.angleDeg;
        r->travelTimes[b] = bm.flag ? bm.t : 0.0f;
        r->qualityFlags[b] = bm.flag;
        r->travelTimes[B + b] = bm.amp ? bm.tAmp : r->travelTimes[b];
        r->qualityFlags[B + b] = bm.amp ? 1 : 0;
        r->travelTimes[2 * B + b] = bm.phase ? bm.tPhase : r->travelTimes[b];
        r->qualityFlags[2 * B + b] = bm.phase ? 1 : 0;
        if (bm.flag == 1 && std::fabs(bm.angleDeg) <= 3.0f)
            nadirSum[nadirCount++] = bm.t * std::cos(bm.angleDeg * kDeg);
    }
    if (nadirCount > 0) {
        std::nth_element(nadirSum, nadirSum + nadirCount / 2, nadirSum + nadirCount);
        // Two-way, in the unit of travelTimes, as the result record defines it.
        r->nadirTravelTime = float(nadirSum[nadirCount / 2]);
    }

    const bool havePower = N >= 16;
    const DbScale scale = havePower ? backgroundScale(power, B, N, s.contrast) : DbScale{0.0f, 1.0f};

    // Fan image: each pixel looks up (beam, sample) through a map built once
    // per geometry and kept in workBufferA.
    if (r->fanImage) {
        std::uint8_t* img = r->fanImage;
        if (!havePower) {
            std::memset(img, 0, size_t(kFanPixels));
        } else {
            auto* map = reinterpret_cast<std::uint32_t*>(A + kFanMapOffset);
            const float key[8] = {float(rangeM), float(N), float(B), float(c), s.leftDeg, s.rightDeg,
                                  s.equidistant ? 2.0f : 1.0f, 3.0f};
            if (!st.fanKeyValid || std::memcmp(key, st.fanKey, sizeof(key)) != 0) {
                const double pix = rangeM / kFanHeight; // metres per pixel
                const double a0 = beams[0].angleDeg * kDeg, a1 = beams[B - 1].angleDeg * kDeg;
                for (int row = 0; row < kFanHeight; ++row) {
                    const double d = (row + 0.5) * pix;
                    for (int col = 0; col < kFanWidth; ++col) {
                        // Column 0 is drawn at the right (starboard) edge.
                        const double h = (410.5 - col) * pix;
                        const double rho = std::sqrt(h * h + d * d);
                        const double phi = std::atan2(h, d);
                        std::uint32_t entry = kMaxBeams * kRadialBins; // a zero byte past the table
                        const int k = int(rho / pix); // radial bin of one pixel
                        if (phi >= a0 && phi <= a1 && k < kRadialBins && (k + 0.5) * pix < N * metresPerSample) {
                            int b;
                            if (s.equidistant) {
                                const double t0 = std::tan(a0), t1 = std::tan(a1);
                                b = int(std::lround((std::tan(phi) - t0) / (t1 - t0) * (B - 1)));
                            } else {
                                b = int(std::lround((phi - a0) / (a1 - a0) * (B - 1)));
                            }
                            b = std::clamp(b, 0, B - 1);
                            entry = std::uint32_t(b * kRadialBins + k);
                        }
                        map[row * kFanWidth + col] = entry;
                    }
                }
                std::memcpy(st.fanKey, key, sizeof(key));
                st.fanKeyValid = 1;
            }
            // Each beam averaged over radial bins of one pixel, as bytes: the
            // image then reads a 135 kB table instead of the whole ping.
            auto* radial = reinterpret_cast<std::uint8_t*>(A + kFanMapOffset + kFanPixels);
            const double samplesPerBin = rangeM / kFanHeight / metresPerSample;
            int edges[kRadialBins + 1];
            for (int j = 0; j <= kRadialBins; ++j)
                edges[j] = std::min(N, int(j * samplesPerBin + 0.5));
            const int lastBin = std::min(kRadialBins, int(std::ceil(N / samplesPerBin)) + 1);
            for (int b = 0; b < B; ++b) {
                const float* row = power + size_t(b) * N;
                std::uint8_t* out = radial + size_t(b) * kRadialBins;
                // Only the bins inside the image for this direction.
                const double ph = beams[b].angleDeg * kDeg;
                const double rMax = std::min(kFanHeight / std::max(1e-3, std::cos(ph)),
                                             411.0 / std::max(1e-3, std::fabs(std::sin(ph))));
                const int bins = std::min(lastBin, int(rMax) + 2);
                float mean[kRadialBins];
                for (int j = 0; j < bins; ++j) {
                    const int a = std::min(edges[j], N - 1);
                    const int z = std::max(a + 1, edges[j + 1]);
                    float sum = 0;
                    for (int k = a; k < z; ++k)
                        sum += row[k];
                    mean[j] = sum / float(z - a);
                }
                for (int j = 0; j < bins; ++j)
                    out[j] = std::uint8_t(scale.byteOf(powerDb(mean[j])));
                for (int j = bins; j < kRadialBins; ++j)
                    out[j] = 0;
            }
            radial[kMaxBeams * kRadialBins] = 0;
            for (int i = 0; i < kFanPixels; ++i)
                img[i] = radial[map[i]];
        }
    }

    lap("fan");
    // Side-scan or snippet row.
    if (s.selection != 0 && r->sideScanBlock && halfWidth > 0) {
        const int width = 2 * halfWidth;
        std::uint8_t row[kMaxRowWidth];
        std::memset(row, 0, size_t(width));
        if (havePower && s.selection == 2) {
            // Port to the left, far range outermost; each side the mean power of its beams.
            int firstStbd = 0;
            while (firstStbd < B && beams[firstStbd].angleDeg < 0.0f)
                ++firstStbd;
            const int nPort = firstStbd, nStbd = B - firstStbd;
            const int n = std::min(halfWidth, N);
            std::vector<float> sp(size_t(n), 0.0f), ss(size_t(n), 0.0f);
            for (int b = 0; b < B; ++b) {
                const float* pw = power + size_t(b) * N;
                float* acc = b < firstStbd ? sp.data() : ss.data();
                for (int k = 0; k < n; ++k)
                    acc[k] += pw[k];
            }
            for (int k = 0; k < n; ++k) {
                if (nPort)
                    row[halfWidth - 1 - k] = std::uint8_t(scale.byteOf(powerDb(sp[size_t(k)] / nPort)));
                if (nStbd)
                    row[halfWidth + k] = std::uint8_t(scale.byteOf(powerDb(ss[size_t(k)] / nStbd)));
            }
        } else if (havePower && s.selection == 1) {
            // Snippets: each beam its slot of samples centred on its detection.
            const int slot = width / B;
            for (int b = 0; b < B && slot > 0; ++b) {
                if (!beams[b].flag)
                    continue;
                const int centre = int(std::lround(beams[b].t));
                for (int i = 0; i < slot; ++i) {
                    const int k = centre - slot / 2 + i;
                    if (k >= 0 && k < N)
                        row[b * slot + i] = std::uint8_t(scale.byteOf(powerDb(power[size_t(b) * N + k])));
                }
            }
        }
        pushSideScanRow(r, &st, s.selection, row, width);
    }
    storeState(r, st);
    return 0;
}

} // namespace zelph
