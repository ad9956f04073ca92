#pragma once
// Binary interface of the bottom-detection library: the records the console
// passes to zelphProcess6530 and the result record the library fills. The
// layouts are fixed (the library writes straight into them), so every offset
// is pinned by a static_assert. Plain C++ without Qt: the library includes
// it as well as the console.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(sizeof(void*) == 8, "the record layouts assume 8-byte pointers");

namespace zelph {

inline constexpr int kMaxBeamEntries = 960; // three sets of up to 256 beams fit
inline constexpr int kFanWidth = 824;
inline constexpr int kFanHeight = 329;
inline constexpr int kWorkBufferAElements = 3124000;
inline constexpr int kFanImageBytes = 4000000;
inline constexpr int kSideScanFloats = 3200000;
inline constexpr int kWorkBufferBElements = 8000;
inline constexpr int kSideScanRows = 200;
inline constexpr int kParameterBlockBytes = 8924;
inline constexpr int kMaxRollSamples = 100;

} // namespace zelph

// Per-ping output of the library. The four buffers are supplied by the
// caller; the library keeps whatever it must carry between pings in them.
struct BottomCalculationResult
{
    float beamAngles[zelph::kMaxBeamEntries];  // degrees from vertical, port negative
    float travelTimes[zelph::kMaxBeamEntries]; // two-way, units of 1/20000 s
    std::uint8_t libraryPrivate[1280];
    float* workBufferA;                                // kWorkBufferAElements four-byte elements
    std::uint8_t* fanImage;                            // kFanWidth x kFanHeight, stride kFanWidth
    std::uint8_t qualityFlags[zelph::kMaxBeamEntries]; // 0 none, 1 good, 2 bad
    std::uint8_t reserved9936[4];
    float nadirTravelTime; // vertical two-way time of the nadir echo, 1/20000 s; depth = value x 0.0375 m

    float* sideScanBlock; // kSideScanRows rows of 2 x half width floats, newest first
    float* workBufferB;   // kWorkBufferBElements four-byte elements
};

static_assert(offsetof(BottomCalculationResult, beamAngles) == 0);
static_assert(offsetof(BottomCalculationResult, travelTimes) == 3840);
static_assert(offsetof(BottomCalculationResult, libraryPrivate) == 7680);
static_assert(offsetof(BottomCalculationResult, workBufferA) == 8960);
static_assert(offsetof(BottomCalculationResult, fanImage) == 8968);
static_assert(offsetof(BottomCalculationResult, qualityFlags) == 8976);
static_assert(offsetof(BottomCalculationResult, reserved9936) == 9936);
static_assert(offsetof(BottomCalculationResult, nadirTravelTime) == 9940);

namespace zelph {
// Depth in metres at 1500 m/s of a result's two-way nadirTravelTime: the one
// conversion the console uses (TVG curve, status line).
inline constexpr double nadirDepthMetres(float nadirTravelTime)
{
    return double(nadirTravelTime) * 0.0375;
}
} // namespace zelph
static_assert(offsetof(BottomCalculationResult, sideScanBlock) == 9944);
static_assert(offsetof(BottomCalculationResult, workBufferB) == 9952);
static_assert(sizeof(BottomCalculationResult) == 9960);

// Second argument of zelphProcess6530: two 256-byte buffers owned by the caller.
struct ZelphIqData
{
    std::uint8_t* bufferA;
    std::uint8_t* bufferB;
    std::int32_t tag; // 1919
    std::uint8_t padding[4];
};
static_assert(offsetof(ZelphIqData, bufferA) == 0);
static_assert(offsetof(ZelphIqData, bufferB) == 8);
static_assert(offsetof(ZelphIqData, tag) == 16);
static_assert(sizeof(ZelphIqData) == 24);

// Byte offsets of the parameter block (kParameterBlockBytes, little-endian).
namespace zelph::param {
inline constexpr int kQualityThreshold = 0;       // float
inline constexpr int kFixed4 = 4;                 // float 2.0
inline constexpr int kFixed8 = 8;                 // float 4.0
inline constexpr int kDepthGateMin = 12;          // float metres; 0 while the gate is off
inline constexpr int kDepthGateMax = 16;          // float metres; 300 while the gate is off
inline constexpr int kFixed20 = 20;               // int32 0
inline constexpr int kFixed24 = 24;               // int32 0
inline constexpr int kQualityThreshold2 = 28;     // float, same control as offset 0
inline constexpr int kSoundVelocity = 32;         // float m/s
inline constexpr int kSwathAngle = 36;            // float degrees
inline constexpr int kLeftHalfAngle = 40;         // float degrees
inline constexpr int kRightHalfAngle = 44;        // float degrees
inline constexpr int kQualityFilterSwitch = 48;   // float 1.0 on, 0.0 off
inline constexpr int kFixed8052 = 8052;           // int32 0
inline constexpr int kRollDegrees = 8056;         // float[100]
inline constexpr int kRollTimesMs = 8456;         // int32[100], ms since midnight
inline constexpr int kRollSampleCount = 8856;     // int32, at least 1
inline constexpr int kPingTimeMs = 8860;          // int32, 0 when unknown
inline constexpr int kHeaderWord22 = 8864;        // float
inline constexpr int kRange = 8872;               // int32 metres
inline constexpr int kDepthGateMode = 8876;       // uint8: 1 off, 2 on
inline constexpr int kSurveyMode = 8877;          // uint8: 1 equal angle, 2 equal distance
inline constexpr int kFixed8878 = 8878;           // uint8 0
inline constexpr int kFixed8879 = 8879;           // uint8 0
inline constexpr int kFanImageWidth = 8880;       // int32 824
inline constexpr int kFanImageHeight = 8884;      // int32 329
inline constexpr int kContrast = 8888;            // float, contrast setting x 0.2
inline constexpr int kBeamCount = 8892;           // int32: 256, 128 or 64
inline constexpr int kFixed8896 = 8896;           // int32 0
inline constexpr int kFixed8900 = 8900;           // int32 2
inline constexpr int kFixed8904 = 8904;           // int32 1
inline constexpr int kSidelobeElimination = 8908; // float
inline constexpr int kSideScanSelection = 8912;   // int32: 0 nothing, 1 snippets, 2 side-scan
inline constexpr int kFixed8916 = 8916;           // int32 200
inline constexpr int kFilterStrength = 8920;      // float
} // namespace zelph::param

namespace zelph {
// The roll the library steers its beams by: the block's samples at its ping
// time, linearly interpolated (held at the first/last sample outside them);
// samples with time 0, a time not after the previous one or a roll beyond
// 90 degrees are skipped; 0 without samples or without a ping time. Callers
// that turn beam angles back into the array frame read it here.
inline float appliedRollDegrees(const std::uint8_t* block)
{
    std::int32_t count = 0, pingTime = 0;
    std::memcpy(&count, block + param::kRollSampleCount, 4);
    std::memcpy(&pingTime, block + param::kPingTimeMs, 4);
    count = count < 0 ? 0 : (count > kMaxRollSamples ? kMaxRollSamples : count);
    if (count < 1 || pingTime <= 0)
        return 0.0f;
    float roll[kMaxRollSamples];
    std::int32_t time[kMaxRollSamples];
    std::memcpy(roll, block + param::kRollDegrees, sizeof(roll));
    std::memcpy(time, block + param::kRollTimesMs, sizeof(time));
    int prev = -1;
    for (int i = 0; i < count; ++i) {
        if (time[i] <= 0 || !std::isfinite(roll[i]) || std::fabs(roll[i]) > 90.0f)
            continue;
        if (prev >= 0 && time[i] <= time[prev])
            continue;
        if (time[i] >= pingTime) {
            if (prev < 0)
                return roll[i];
            const double f = double(pingTime - time[prev]) / double(time[i] - time[prev]);
            return float(roll[prev] + f * (roll[i] - roll[prev]));
        }
        prev = i;
    }
    return prev >= 0 ? roll[prev] : 0.0f;
}
} // namespace zelph

extern "C" {
typedef int (*ZelphMallocFn)();
typedef int (*ZelphProcessFn)(
    void* parameters, ZelphIqData* iqData, BottomCalculationResult* result, const char* beamData, std::int32_t length);
typedef int (*ZelphFreeFn)();
}
