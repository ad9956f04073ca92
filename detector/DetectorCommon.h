#pragma once
// What the stages of the detector share: limits, the buffer layout, the
// per-ping settings and beams, and small numeric helpers. Internal to the
// library (docs/detector.md).

#include <zelph/BeamDataFormat.h>
#include <zelph/ZelphAbi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The inner loops are worth AVX2 copies, picked at load time. Not under
// ThreadSanitizer (its run time is not up yet when the loader picks), nor
// in the plain build the tests compare with.
#if defined(__SANITIZE_THREAD__) || defined(ZELPH_PLAIN)
#define ZELPH_CLONES
#else
#define ZELPH_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace zelph {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr int kE = beamdata::kElements;
constexpr int kFft = 256;
constexpr int kBlock = 16; // FFTs per FFTW call
constexpr int kMaxBeams = 256;
constexpr int kMaxWindow = 2048; // samples analysed finely per beam
constexpr int kFanPixels = kFanWidth * kFanHeight;
constexpr int kRadialBins = 528; // fan pixels from the transducer to a corner
// workBufferA: beam powers [beam][sample], per-sample maxima and background,
// then the fan pixel map and the radial byte table.
constexpr int kPowerCapacity = 2560000;
constexpr int kFanMapOffset = kWorkBufferAElements - 2 * kFanPixels - 16;
constexpr int kMaxRowWidth = 16000;
// A lone element this far above the mean power of the others (and above a
// few counts) is a damaged sample value; speckle stays within about 10.
constexpr float kSpikeRatio = 40.0f;
constexpr float kSpikeFloor = 256.0f;
constexpr std::uint32_t kMagic = 0x5A454C50; // private state is valid

static_assert(kPowerCapacity + kMaxWindow < kFanMapOffset, "work buffer A layout");
// (+ 4: the vector gather reads a word at each byte)
static_assert(kMaxBeams * kRadialBins + 1 + 4 <= kFanPixels * 4, "radial table fits behind the fan map");
// Behind the radial table (bytes from its start): per image row the columns
// [first, end) the fan covers, as two int16.
constexpr int kFanSpanOffset = (kMaxBeams * kRadialBins + 1 + 4 + 15) / 16 * 16;
static_assert(kFanSpanOffset + 4 * kFanHeight <= kFanPixels * 4, "fan spans fit behind the radial table");
static_assert(kSideScanRows * kMaxRowWidth <= kSideScanFloats, "side-scan block layout");

// Library-private part of the result record, carried from ping to ping.
struct PrivateState
{
    std::uint32_t magic;
    std::int32_t historyWidth;     // values per row of the side-scan block
    std::int32_t historySelection; // 1 snippets, 2 side-scan
    std::int32_t fanKeyValid;
    float fanKey[8]; // what the fan map was built for
};
static_assert(sizeof(PrivateState) <= sizeof(BottomCalculationResult::libraryPrivate));

template <typename T> inline T readAt(const std::uint8_t* p, int offset)
{
    T v;
    std::memcpy(&v, p + offset, sizeof(T));
    return v;
}

inline float validOr(float v, float lo, float hi, float fallback)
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

// The k-th smallest of a few values, the one nth_element would pick,
// without reordering them: for some 64 values counting is several times
// faster than selecting (and vectorises).
inline float kthSmallest(const float* v, int n, int k)
{
    for (int i = 0; i < n; ++i) {
        int less = 0, notMore = 0;
        for (int j = 0; j < n; ++j) {
            less += v[j] < v[i];
            notMore += v[j] <= v[i];
        }
        if (less <= k && k < notMore)
            return v[i];
    }
    return v[k]; // only with NaN among them
}

inline float powerDb(float p)
{
    return p > 1e-30f ? 3.01029996f * fastLog2(p) : -300.0f;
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

struct Beam
{
    float angleDeg; // world, from vertical, port negative
    float sinBody;  // steering direction in the array frame
    int bin;        // nearest FFT bin
    bool steerable;
    // detections (travel time in samples; quality in dB of t / sigma)
    float tAmp, qAmp, sigmaAmp;
    float tPhase, qPhase, sigmaPhase;
    bool amp, phase;
    float t, q;
    float sigmaT;    // standard deviation of t, samples
    float footprint; // expected echo length on a flat floor, samples
    std::uint8_t flag;
};

// The beam data are read in place as little-endian int16 (the only byte
// order this library is built for); may_alias keeps that legal on a char buffer.
typedef std::int16_t __attribute__((may_alias)) AliasedInt16;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "beam data are little-endian");

// 10 log10 mapping of echo levels (beam powers in counts squared) onto
// 0..255, span set by the contrast.
struct DbScale
{
    float low;
    float perDb;
    float byteOf(float db) const { return std::clamp((db - low) * perDb, 0.0f, 255.0f); }
};

} // namespace zelph
