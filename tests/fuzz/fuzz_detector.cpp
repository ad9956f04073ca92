// The detection library's entry point with a fuzzed parameter block and
// fuzzed samples, one or two pings in a row (the library carries state in the
// result's buffers). Always: no fault; every used beam entry holds finite
// angles and travel times, quality flags are 0, 1 or 2, the entries past the
// three beam sets stay zero and the nadir time is finite and not negative.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "ZelphTestKit.h"

extern "C" {
int zelphMalloc6530();
int zelphProcess6530(
    void* parameters, ZelphIqData* iq, BottomCalculationResult* r, const char* data, std::int32_t length);
}

namespace {
constexpr int kMaxFuzzRange = 12; // metres: keeps a run at thousands of pings

float anyFloat(FuzzedDataProvider& in, float sane)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return sane;
    case 1:
        return in.ConsumeFloatingPointInRange(-2.0f * std::fabs(sane) - 1.0f, 2.0f * std::fabs(sane) + 1.0f);
    case 2: {
        const float special[] = { NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e-38f, 3e38f, -3e38f };
        return special[in.ConsumeIntegralInRange<size_t>(0, 7)];
    }
    default:
        return in.ConsumeFloatingPoint<float>();
    }
}

void fuzzBlock(FuzzedDataProvider& in, zelphkit::ParameterBlock& b, int* rangeM)
{
    using namespace zelph::param;
    *rangeM = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, kMaxFuzzRange) : in.ConsumeIntegral<std::int32_t>();
    b.put(kRange, *rangeM);
    b.put(kSoundVelocity, anyFloat(in, 1500.0f));
    const int beamCounts[] = { 256, 128, 64 };
    b.put(kBeamCount, in.ConsumeBool() ? beamCounts[in.ConsumeIntegralInRange(0, 2)] : in.ConsumeIntegral<int>());
    b.put(kSwathAngle, anyFloat(in, 140.0f));
    b.put(kLeftHalfAngle, anyFloat(in, 70.0f));
    b.put(kRightHalfAngle, anyFloat(in, 70.0f));
    b.put(kSurveyMode, in.ConsumeIntegral<std::uint8_t>());
    b.put(kDepthGateMode, in.ConsumeIntegral<std::uint8_t>());
    b.put(kDepthGateMin, anyFloat(in, 2.0f));
    b.put(kDepthGateMax, anyFloat(in, 10.0f));
    b.put(kQualityThreshold, anyFloat(in, 20.0f));
    b.put(kQualityFilterSwitch, anyFloat(in, 1.0f));
    b.put(kContrast, anyFloat(in, 0.4f));
    b.put(kSidelobeElimination, anyFloat(in, 0.2f));
    b.put(kSideScanSelection, in.ConsumeIntegralInRange(-1, 3));
    b.put(kFilterStrength, anyFloat(in, 0.01f));
    if (in.ConsumeBool())
        b.setRoll(anyFloat(in, 5.0f), anyFloat(in, 0.1f), in.ConsumeIntegral<int>(), in.ConsumeIntegralInRange(0, 100));
    b.put(kRollSampleCount, in.ConsumeBool() ? b.get<std::int32_t>(kRollSampleCount) : in.ConsumeIntegral<int>());
    // A few bytes anywhere in the block, as a damaged block would have them.
    const int raw = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < raw; ++i)
        b.bytes[in.ConsumeIntegralInRange<size_t>(0, b.bytes.size() - 1)] = in.ConsumeIntegral<std::uint8_t>();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int prepared = zelphMalloc6530();
    (void)prepared;
    static std::uint8_t iqA[256], iqB[256];
    static ZelphIqData iq { iqA, iqB, 1919, {} };

    FuzzedDataProvider in(data, size);
    zelphkit::ParameterBlock block;
    int rangeM = 0;
    fuzzBlock(in, block, &rangeM);
    const int maxBytes = kMaxFuzzRange * 13568;
    int length = (rangeM >= 1 && rangeM <= kMaxFuzzRange && in.ConsumeBool()) ? rangeM * 13568
                                                                              : in.ConsumeIntegralInRange(0, maxBytes);
    const int pings = in.ConsumeBool() ? 2 : 1;
    // Samples: the rest of the input, repeated to the length.
    const std::string seed = in.ConsumeRemainingBytesAsString();
    std::vector<char> samples(static_cast<size_t>(length));
    if (!seed.empty())
        for (int i = 0; i < length; ++i)
            samples[size_t(i)] = seed[size_t(i) % seed.size()];
    // One record for every run, as a ping decoder keeps its own: a fresh one
    // (29 MB) each run would cost more than the pings and empty the fan map.
    static zelphkit::Result result;
    for (int ping = 0; ping < pings; ++ping) {
        zelphProcess6530(block.data(), &iq, result.rec, samples.empty() ? nullptr : samples.data(), length);
        const BottomCalculationResult* r = result.rec;
        int beams = block.get<std::int32_t>(zelph::param::kBeamCount);
        beams = (beams >= 2 && beams <= 256) ? beams : 256;
        for (int i = 0; i < zelph::kMaxBeamEntries; ++i) {
            FUZZ_CHECK(r->qualityFlags[i] <= 2);
            FUZZ_CHECK(std::isfinite(r->beamAngles[i]) && std::isfinite(r->travelTimes[i]));
            if (i >= 3 * beams)
                FUZZ_CHECK(r->beamAngles[i] == 0.0f && r->travelTimes[i] == 0.0f && r->qualityFlags[i] == 0);
        }
        FUZZ_CHECK(std::isfinite(r->nadirTravelTime) && r->nadirTravelTime >= 0.0f);
    }
    return 0;
}
