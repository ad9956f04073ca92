// Reading the parameter block: a missing, NaN or out-of-range value falls
// back to its default; the roll at the ping time from the attitude samples.
#include "Stages.h"

namespace zelph {
namespace {

// Roll at the ping time from the attitude samples of the block; 0 without a
// usable time base (the console then sends a placeholder sample).
float rollAtPing(const std::uint8_t* p)
{
    const int count = std::clamp(readAt<std::int32_t>(p, param::kRollSampleCount), 0, kMaxRollSamples);
    const int pingTime = readAt<std::int32_t>(p, param::kPingTimeMs);
    if (count < 1 || pingTime <= 0)
        return 0.0f;
    float roll[kMaxRollSamples];
    std::int32_t time[kMaxRollSamples];
    std::memcpy(roll, p + param::kRollDegrees, sizeof(roll));
    std::memcpy(time, p + param::kRollTimesMs, sizeof(time));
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

} // namespace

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
    s.rollDeg = rollAtPing(p);
    return s;
}

} // namespace zelph
