// Reading the parameter block: a missing, NaN or out-of-range value falls
// back to its default; the roll at the ping time as the console reads it too.
#include "Stages.h"

namespace zelph {

Settings readSettings(const std::uint8_t* p)
{
    Settings s {};
    s.soundSpeed = validOr(readAt<float>(p, param::kSoundVelocity), 1000.0f, 2000.0f, 1500.0f);
    const int beams = readAt<std::int32_t>(p, param::kBeamCount);
    // A count out of range becomes kMaxBeams, not the nearest limit: 1 gives kMaxBeams, not 2. The
    // upper bound matters, as later stages keep per-beam arrays of kMaxBeams.
    s.beams = (beams >= 2 && beams <= kMaxBeams) ? beams : kMaxBeams;
    const float swath = validOr(readAt<float>(p, param::kSwathAngle), 1.0f, 170.0f, 140.0f);
    // Half the swath stands in for a bad side angle: a swath of 120 gives 60. Swaths of 1 to 170
    // halve to 0.5 to 85, the limits used here.
    s.leftDeg = validOr(readAt<float>(p, param::kLeftHalfAngle), 0.5f, 85.0f, swath / 2);
    s.rightDeg = validOr(readAt<float>(p, param::kRightHalfAngle), 0.5f, 85.0f, swath / 2);
    s.equidistant = readAt<std::uint8_t>(p, param::kSurveyMode) == 2;
    s.qualityThreshold = validOr(readAt<float>(p, param::kQualityThreshold), -100.0f, 100.0f, 20.0f);
    s.qualityFilter = validOr(readAt<float>(p, param::kQualityFilterSwitch), -1e9f, 1e9f, 0.0f) >= 0.5f;
    s.gate = readAt<std::uint8_t>(p, param::kDepthGateMode) == 2;
    s.gateMin = validOr(readAt<float>(p, param::kDepthGateMin), 0.0f, 1e4f, 0.0f);
    s.gateMax = validOr(readAt<float>(p, param::kDepthGateMax), 0.0f, 1e4f, 1e4f);
    // With minimum 50 and maximum 20 every depth fails one test in rateBeam, which would clear all
    // flags.
    if (s.gateMax <= s.gateMin)
        s.gate = false;
    s.contrast = validOr(readAt<float>(p, param::kContrast), 0.01f, 10.0f, 0.4f);
    s.sidelobe = validOr(readAt<float>(p, param::kSidelobeElimination), 0.0f, 1.0f, 0.2f);
    const int sel = readAt<std::int32_t>(p, param::kSideScanSelection);
    s.selection = (sel == 1 || sel == 2) ? sel : 0;
    // Zero turns filterNeighbours off; 0.5 tolerates 1% of the median depth plus 0.1 m.
    s.filterStrength = validOr(readAt<float>(p, param::kFilterStrength), 0.0f, 1.0f, 0.0f);
    s.rangeM = readAt<std::int32_t>(p, param::kRange);
    s.rollDeg = appliedRollDegrees(p);
    return s;
}

} // namespace zelph
