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

    template <typename T> void put(int offset, T v) { std::memcpy(bytes.data() + offset, &v, sizeof(T)); }
    template <typename T> T get(int offset) const
    {
        T v;
        std::memcpy(&v, bytes.data() + offset, sizeof(T));
        return v;
    }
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
            // Wraps like the head's 32-bit counter for a fuzzed ping time.
            const std::int32_t t = std::int32_t(std::uint32_t(pingTimeMs) - 100u + 10u * std::uint32_t(i));
            put(kRollDegrees + 4 * i, rollAtPing + ratePerSample * float(10 * i - 100) / 10.0f);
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

inline double s44ExclusiveOrder(double depthM)
{
    return std::sqrt(0.15 * 0.15 + (0.0075 * depthM) * (0.0075 * depthM));
}

// The 95 % vertical uncertainty a sounding of beam b gets from the result
// record, as the georeferencer reckons it for a still, level array with a
// measured sound-speed profile: range detection (quantisation and the
// disagreement of the amplitude and phase detections), pointing, sound
// speed, heave and draft (docs/soundings.md).
inline double reportedTvu95(const BottomCalculationResult* r, int beams, int b, double soundSpeed = 1500.0)
{
    const double unit = 1.0 / 20000.0, c = soundSpeed;
    const double oneWay = r->travelTimes[b] * unit / 2.0, range = c * oneWay;
    const double w = r->beamAngles[b] * M_PI / 180.0, cosw = std::cos(w), sinw = std::fabs(std::sin(w));
    double rangeSigma = c * unit / 2.0 / std::sqrt(12.0);
    if (r->qualityFlags[beams + b] == 1 && r->qualityFlags[2 * beams + b] == 1)
        rangeSigma = std::hypot(
            rangeSigma, c * unit / 2.0 * std::fabs(r->travelTimes[beams + b] - r->travelTimes[2 * beams + b]) / 2.0);
    const double angleSigma = std::hypot(0.02, 0.05) * M_PI / 180.0;
    const double tanw = cosw > 0.05 ? sinw / cosw : 20.0;
    const double speedTerm = range * cosw * 0.5 / c + range * sinw * tanw * 0.5 / c;
    const double sigma = std::sqrt(std::pow(rangeSigma * cosw, 2) + std::pow(range * sinw * angleSigma, 2)
        + speedTerm * speedTerm + 0.05 * 0.05 + 0.02 * 0.02);
    return 1.96 * sigma;
}

// Soundings of the beams within 60 degrees of nadir against a plane floor,
// in 10 degree bins from -60: counts, good ones, and the error of the good.
struct Accuracy
{
    int n = 0, good = 0, special = 0, exclusive = 0;
    int nadirBeams = 0, nadirGood = 0; // within 15 degrees
    int binN[12] = {}, binGood[12] = {};
    double binSum[12] = {}, binSq[12] = {};

    // maxSlant: beams whose echo lies beyond it (outside the record) are not
    // counted; with wholeEcho neither those whose echo the end of the record
    // cuts (its far half, half the flat-floor footprint of a beam 2.6 / 128
    // rad / cos wide, beyond maxSlant), which the library must flag bad.
    void add(const BottomCalculationResult* r, int beams, double depthM, double slopeDeg, double maxSlant,
        double soundSpeed = 1500.0, bool wholeEcho = false)
    {
        for (int b = 0; b < beams; ++b) {
            const float a = r->beamAngles[b];
            if (std::fabs(a) > 60.0f)
                continue;
            const double truth = floorDepthAlong(a, depthM, slopeDeg);
            const double cosA = std::cos(a * M_PI / 180.0), width = 2.6 / (128.0 * cosA);
            const double farEdge
                = wholeEcho ? 0.5 * (std::fabs(std::tan(a * M_PI / 180.0)) * width + width * width) : 0.0;
            if (!(truth > 0) || truth / cosA * (1.0 + farEdge) > maxSlant)
                continue;
            const int bin = a >= 60.0f ? 11 : int((a + 60.0) / 10.0);
            const bool nadir = std::fabs(a) <= 15.0f;
            ++n;
            ++binN[bin];
            nadirBeams += nadir;
            if (r->qualityFlags[b] != 1)
                continue;
            ++good;
            ++binGood[bin];
            nadirGood += nadir;
            const double err = measuredDepth(a, r->travelTimes[b], soundSpeed) - truth;
            binSum[bin] += err;
            binSq[bin] += err * err;
            special += std::fabs(err) <= s44SpecialOrder(truth);
            exclusive += std::fabs(err) <= s44ExclusiveOrder(truth);
        }
    }
    double rms(int bin) const { return binGood[bin] ? std::sqrt(binSq[bin] / binGood[bin]) : 0.0; }
    double bias(int bin) const { return binGood[bin] ? binSum[bin] / binGood[bin] : 0.0; }
};

} // namespace zelphkit
