#pragma once
// Automatic range: picks the range from the deepest detected depth of the
// pings taken at the current range. The range is at least kRangeFactor
// times the deepest depth; it comes down only when the lower range keeps
// kDownHeadroom more than that and the current one is more than the margin
// too long, so a depth that wobbles around a step (outer beams lost at the
// longer range, noise) does not toggle it. Decisions wait for kWindowPings
// pings at the range last asked for; their median depth is used, so one
// stray detection moves nothing. It goes straight to the range the depth
// asks for: one change per floor, not one per ping. With no bottom in sight
// it goes to the longest automatic range and
// comes back from there.

#include <cmath>
#include <vector>

#include <zelph/ZelphAbi.h>

class AutoRange
{
public:
    static constexpr double kRangeFactor = 3.0;
    static constexpr double kDownHeadroom = 0.15;
    // Margin above kRangeFactor x depth before the range comes down: 20 m,
    // a third of the range from 60 m on.
    static constexpr double kShortMargin = 20.0;
    static constexpr int kThirdFromM = 60;
    static constexpr int kWindowPings = 5;
    // Of all good soundings the deepest 1 in kStrayShare are not believed.
    static constexpr int kStrayShare = 50;
    // A partner beam more than this much shallower marks an outer value as an outlier.
    static constexpr double kOutlierM = 10.0;

    // Beams looked at, for a beam count of N (their positions scale with N).
    struct Beams
    {
        int centre, left, right;
        int outerLeft, outerLeftPartner, outerRight, outerRightPartner;
    };
    static Beams beamsFor(int beamCount);

    // Deepest depth of this ping's good detections: among the beams above,
    // each outer value held to its partner's when more than kOutlierM
    // deeper, and of all soundings less the deepest few; NaN when no beam
    // has a good detection.
    static double deepest(const BottomCalculationResult& r, double velocity, int beamCount);

    // Range index the depth asks for at range index `index`; the automatic
    // range never goes above maxIndex - 1 (the top range only by hand).
    static int targetIndex(double deepestM, int index, int maxIndex);

    // One ping taken at pingRangeM while range index `index` is asked for.
    // Returns the index to ask for (== index: no change).
    int onPing(
        const BottomCalculationResult& r, double velocity, int beamCount, int pingRangeM, int index, int maxIndex);
    void reset();

private:
    std::vector<double> depths_; // of pings at windowIndex_, NaN for none
    int windowIndex_ = -1;
};
