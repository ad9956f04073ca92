/*
 * Reduces a ping's detections to one depth, collects those depths over a window of pings and picks
 * a range index from their median. The window belongs to one index: onPing empties it when the
 * index changes and after each decision. onPing only returns the index to ask for, and the new
 * window starts when a later call passes that index in.
 */
#include "AutoRange.h"

#include "AppSettings.h"

#include <algorithm>
#include <functional>

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint8_t kGood = 1;
// Beam positions for 256 beams.
constexpr int kCentreAbove = 2, kLeftFromCentre = 110, kRightFromHalf = 108;
constexpr int kOuterLeft = 5, kOuterLeftPartner = 10, kOuterRight = 251, kOuterRightPartner = 246;

// Both rules give 20 m at a range of 60 m, so the margin doesn't jump there. Integer division
// makes it 33 m at 100 m.
double margin(int rangeM)
{
    return rangeM >= AutoRange::kThirdFromM ? double(rangeM / 3) : AutoRange::kShortMargin;
}
} // namespace

AutoRange::Beams AutoRange::beamsFor(int n)
{
    // 256 beams give centre 130, left 20, right 235 and outer beams 5 and 251; 128 beams give 66,
    // 11, 117, 2 and 125.
    Beams b {};
    b.centre = n / 2 + kCentreAbove;
    b.left = b.centre - (kLeftFromCentre * n) / 256;
    b.right = n / 2 - 1 + (kRightFromHalf * n) / 256;
    b.outerLeft = (kOuterLeft * n) / 256;
    b.outerLeftPartner = (kOuterLeftPartner * n) / 256;
    b.outerRight = (kOuterRight * n) / 256;
    b.outerRightPartner = (kOuterRightPartner * n) / 256;
    return b;
}

double AutoRange::deepest(const BottomCalculationResult& r, double velocity, int beamCount)
{
    // With very few beams a position can fall outside the count (n = 1 puts the centre at 2); the
    // index check in depth turns that into NaN.
    const int n = std::clamp(beamCount, 1, zelph::kMaxBeamEntries);
    const Beams b = beamsFor(n);
    auto depth = [&](int i) {
        if (i < 0 || i >= n || r.qualityFlags[i] != kGood)
            return std::nan("");
        return std::fabs(
            std::cos(double(r.beamAngles[i]) * kPi / 180.0) * double(r.travelTimes[i]) * velocity / 20000.0 * 0.5);
    };
    const double centre = depth(b.centre), left = depth(b.left), right = depth(b.right);
    // An outer value far deeper than the beam inside it is a stray echo.
    auto held = [&](int outer, int partner, double inner) {
        // The two checks run in turn: an outer 60 with 45 inside and a partner at 30 first becomes
        // 45, then 30. A NaN neighbour changes nothing.
        double v = depth(outer);
        for (double p : { inner, depth(partner) })
            if (!std::isnan(v) && !std::isnan(p) && v - p > kOutlierM)
                v = p;
        return v;
    };
    const double values[] = { centre, left, right, held(b.outerLeft, b.outerLeftPartner, left),
        held(b.outerRight, b.outerRightPartner, right) };
    double best = std::nan("");
    for (double v : values)
        if (!std::isnan(v) && (std::isnan(best) || v > best))
            best = v;
    // On a slope the deep side may lie between those beams: all good
    // soundings count too, less the deepest few (stray echoes).
    std::vector<double> all;
    all.reserve(std::size_t(n));
    for (int i = 0; i < n - 1; ++i) {
        const double d = depth(i);
        if (!std::isnan(d))
            all.push_back(d);
    }
    if (!all.empty()) {
        // Of 200 good soundings the deepest 4 are passed over and the fifth is used; with fewer
        // than 50 none is passed over.
        const auto k = all.begin() + long(all.size() / kStrayShare);
        std::nth_element(all.begin(), k, all.end(), std::greater<double>());
        if (std::isnan(best) || *k > best)
            best = *k;
    }
    return best;
}

int AutoRange::targetIndex(double deepestM, int index, int maxIndex)
{
    const int top = std::min(maxIndex - 1, appsettings::kRangeCount - 1);
    if (std::isnan(deepestM) || index < 0 || index > appsettings::kRangeCount - 1)
        return index;
    const double need = kRangeFactor * deepestM;
    const int rangeM = appsettings::rangeMetres(index);
    auto firstReaching = [&](double metres) {
        for (int i = 0; i <= top; ++i)
            if (appsettings::rangeMetres(i) >= metres)
                return i;
        return top;
    };
    // Going up takes at least one step but stops at top; an index already at or above top stays.
    if (rangeM < need)
        return index < top ? std::max(index + 1, firstReaching(need)) : index;
    // At a range of 60 m a depth of 10 m needs 30 m, and 60 is more than 30 + 20. The first range
    // of at least 34.5 m is then taken, but never one above the current index.
    if (index > 0 && rangeM > need + margin(rangeM)) {
        const int lower = firstReaching(need * (1.0 + kDownHeadroom));
        return std::min(lower, index);
    }
    return index;
}

int AutoRange::onPing(
    const BottomCalculationResult& r, double velocity, int beamCount, int pingRangeM, int index, int maxIndex)
{
    if (index != windowIndex_) {
        depths_.clear();
        windowIndex_ = index;
    }
    // Pings still under way at the range before count for nothing.
    if (pingRangeM != appsettings::rangeMetres(index))
        return index;
    // A ping without a bottom is stored as NaN, so it still counts toward the window.
    depths_.push_back(deepest(r, velocity, beamCount));
    if (int(depths_.size()) < kWindowPings)
        return index;
    std::vector<double> seen;
    // NaN has no order and would upset nth_element, so it is dropped first. If 4 depths remain,
    // slot 2 is the deeper of the middle two.
    for (double d : depths_)
        if (!std::isnan(d))
            seen.push_back(d);
    depths_.clear();
    int next = index;
    if (seen.empty()) {
        // No bottom at this range: it may lie beyond any, so look as far
        // as the automatic range goes and come back from there.
        next = std::max(index, std::min(maxIndex - 1, appsettings::kRangeCount - 1));
    } else {
        std::nth_element(seen.begin(), seen.begin() + long(seen.size() / 2), seen.end());
        next = targetIndex(seen[seen.size() / 2], index, maxIndex);
    }
    return next;
}

void AutoRange::reset()
{
    depths_.clear();
    windowIndex_ = -1;
}
