#pragma once
// Helpers for the detector's tests and benchmark: a parameter block filled
// the way the console fills it at its default settings, a result record with
// its four buffers, and the true depth of a simulated floor.

#include <zelph/ZelphAbi.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zelphkit {

struct ParameterBlock
{
    std::vector<unsigned char> bytes = std::vector<unsigned char>(zelph::kParameterBlockBytes, 0);

    template <typename T>
    void put(int offset, T v) { std::memcpy(bytes.data() + offset, &v, sizeof(T)); }
    template <typename T>
    T get(int offset) const { T v; std::memcpy(&v, bytes.data() + offset, sizeof(T)); return v; }
    void* data() { return bytes.data(); }

    // Console defaults: quality 20 with the filter on, gate off, swath 140,
    // 256 equal-angle beams, side-lobe value 0.2, filter strength 0.01.
    ParameterBlock(int rangeM = 50, float soundSpeed = 1500.0f)
    {
        using namespace zelph::param;
        put(kQualityThreshold, 20.0f);
        put(kFixed4, 2.0f);
        put(kFixed8, 4.0f);
        put(kDepthGateMin, 0.0f);
        put(kDepthGateMax, 300.0f);
        put(kQualityThreshold2, 20.0f);
        put(kSoundVelocity, soundSpeed);
        put(kSwathAngle, 140.0f);
        put(kLeftHalfAngle, 70.0f);
        put(kRightHalfAngle, 70.0f);
        put(kQualityFilterSwitch, 1.0f);
        put(kRollSampleCount, 1);
        put(kRange, rangeM);
        put(kDepthGateMode, std::uint8_t(1));
        put(kSurveyMode, std::uint8_t(1));
        put(kFanImageWidth, zelph::kFanWidth);
        put(kFanImageHeight, zelph::kFanHeight);
        put(kContrast, 0.4f);
        put(kBeamCount, 256);
        put(kFixed8900, 2);
        put(kFixed8904, 1);
        put(kSidelobeElimination, 0.2f);
        put(kFixed8916, 200);
        put(kFilterStrength, 0.01f);
    }

    // Attitude samples every 10 ms around the ping time with a constant roll rate.
    void setRoll(float rollAtPing, float ratePerSample, int pingTimeMs = 36000000, int samples = 20)
    {
        using namespace zelph::param;
        for (int i = 0; i < samples; ++i) {
            const int t = pingTimeMs - 100 + 10 * i;
            put(kRollDegrees + 4 * i, rollAtPing + ratePerSample * (t - pingTimeMs) / 10.0f);
            put(kRollTimesMs + 4 * i, t);
        }
        put(kRollSampleCount, samples);
        put(kPingTimeMs, pingTimeMs);
    }
};

// A result record with its buffers, zero-filled as the ping decoder makes it.
struct Result
{
    BottomCalculationResult* rec;
    Result()
    {
        rec = static_cast<BottomCalculationResult*>(std::calloc(1, sizeof(BottomCalculationResult)));
        rec->workBufferA = static_cast<float*>(std::calloc(zelph::kWorkBufferAElements, 4));
        rec->fanImage = static_cast<std::uint8_t*>(std::calloc(zelph::kFanImageBytes, 1));
        rec->sideScanBlock = static_cast<float*>(std::calloc(zelph::kSideScanFloats, 4));
        rec->workBufferB = static_cast<float*>(std::calloc(zelph::kWorkBufferBElements, 4));
    }
    ~Result()
    {
        std::free(rec->workBufferA);
        std::free(rec->fanImage);
        std::free(rec->sideScanBlock);
        std::free(rec->workBufferB);
        std::free(rec);
    }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    BottomCalculationResult* operator->() { return rec; }
};

// True depth below the array along the world direction phi (degrees) of a
// floor at depth d under the array with an across-track slope (deeper to
// starboard for positive slopes).
inline double floorDepthAlong(double phiDeg, double depthM, double slopeDeg)
{
    const double phi = phiDeg * M_PI / 180.0, t = std::tan(slopeDeg * M_PI / 180.0);
    const double r = depthM / (std::cos(phi) - std::sin(phi) * t);
    return r * std::cos(phi);
}

inline double measuredDepth(float angleDeg, float travelTime, double soundSpeed)
{
    return travelTime / 20000.0 * soundSpeed / 2.0 * std::cos(angleDeg * M_PI / 180.0);
}

inline double s44SpecialOrder(double depthM)
{
    return std::sqrt(0.25 * 0.25 + (0.0075 * depthM) * (0.0075 * depthM));
}

} // namespace zelphkit
