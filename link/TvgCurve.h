#pragma once
// The time-varied-gain table that every "<<SP" command carries: 600 codes,
// one per millisecond of two-way travel, following the operator's gain,
// absorption and spreading and the nadir depth of the latest detection.
// A plain class so it can be driven without a link or a thread; the link
// owns one and calls it on its own thread.

#include <QVector>
#include <cstdint>

struct NadirInputs; // the hub's latest result, ProcessData.h

// What the curve needs from the latest detection result.
struct TvgNadirInput
{
    float nadirTravelTime = 0.0f;       // two-way vertical, 1/20000 s (zelph::nadirDepthMetres)
    const float* travelTimes = nullptr; // at least 138 entries, or null
    const unsigned char* qualityFlags = nullptr;
    double blockRange = 0.0; // range of the detection parameter block, metres
};

class TvgCurve
{
public:
    static constexpr int kPoints = 600;
    static constexpr int kHoldFrom = 400;
    static constexpr int kFirstNadirBeam = 118;
    static constexpr int kNadirBeams = 20;

    // Settings (copied in by the link from its settings snapshot).
    float maxGain = 80.0f;
    int maxTvgCode = 41414;
    int caValue = 50;
    float bsdValue = -20.0f;
    bool autoGain = false;

    // State carried between calls (the hysteresis).
    float bs0Value = -10.0f;
    float bsnValue = -0.0f;
    int nadirDepth = 20;
    int previousNadir = 0;
    int nadirScratch[kNadirBeams] = {};

    // Spreading actually used by the last table (differs from the
    // argument when automatic gain is on); for tests and the log.
    int lastSpreading = 0;
    // Points of the last table: nadir point l and angle point m.
    int lastNadirPoint = 0;
    int lastAnglePoint = 0;

    // Nadir depth estimate in metres from the 20 central beams; 5 when
    // none of the middle ten of them has a good detection.
    int CalNadirValue(const float* toa, const unsigned char* quality);

    // Returns Ndot codes (an empty table when Ndot is not positive).
    QVector<quint16> TVG_make2(
        double aefa, int Ndot, int Yazhidot, int Fangkaidot, int kuozhan, int OffsetdB, const TvgNadirInput& nadir);
};

namespace tvg {
// The curve's view of a hub's latest result; points into `latest`.
TvgNadirInput inputFrom(const NadirInputs& latest);

// Truncation toward zero that never overflows: non-finite input gives 0,
// values beyond the int range are clamped.
int truncToInt(double v);
} // namespace tvg
