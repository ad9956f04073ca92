// The sounding of each beam and its flag (1 good, 2 bad, 0 nothing), the
// neighbour filter, and the nadir time.
#include "Stages.h"

namespace zelph {

constexpr float kPlateau = 12.0f;
constexpr int kPlateauValues = 64; // I and Q values at full scale
constexpr double kLeak = 0.01;
const float kMaxTrustedSin = float(std::sin(72.0 * kDeg));
constexpr float kLongFootprint = 24.0f; // samples
constexpr float kShortFootprint = 4.0f;
constexpr int kConfirmingPredictions = 3;
constexpr float kFootprintShare = 0.5f;
constexpr float kBlunderSigmas = 5.0f;
constexpr float kRingDown = 12.0f; // samples after the transmit (0.45 m)

void rateBeam(
    const Settings& s, const CoarsePowers& cp, int index, const EchoWindow& window, double metresPerSample, Beam* b)
{
    if (!(b->amp || b->phase))
        return;
    // The centre of a long oblique footprint is a poor estimate whatever its
    // spread says: there the phase crossing is the sounding.
    const bool usePhase = b->phase && (!b->amp || b->qPhase >= b->qAmp || window.footprint > kLongFootprint);
    b->t = usePhase ? b->tPhase : b->tAmp;
    b->q = usePhase ? b->qPhase : b->qAmp;
    b->sigmaT = usePhase ? b->sigmaPhase : b->sigmaAmp;
    // Elements at full scale near the detection flatten the echo's top but
    // keep it symmetric: the amplitude centre stays where it was, while the
    // split-aperture phase no longer follows the arrival angle. A clipped
    // echo keeps its amplitude detection. It is unreliable without one, when
    // the clipping lasts much longer than this beam's echo can (the centre of
    // a plateau says nothing), or when the beam is far weaker than the
    // strongest at that instant: clipping spreads the strong echo into every
    // direction, well above the usual side-lobe leakage.
    const int kc = std::clamp(int(b->t), 0, std::max(0, cp.N - 1));
    int clipped = 0;
    for (int k = std::max(0, kc - 3); k <= std::min(cp.N - 1, kc + 3); ++k)
        clipped = std::max(clipped, int(cp.clipped[size_t(k)]));
    bool reliable = true;
    // On a long footprint the two estimates must agree within half of it
    // (the centre lies off the beam's axis there, early where the
    // backscatter is stronger, late where the beam's skirt reaches
    // further; a third of a footprint threw out good crossings at 30
    // degrees over 150 m); without the phase crossing the centre alone is
    // not trusted.
    if (window.footprint > kLongFootprint) {
        if (!b->phase)
            reliable = false;
        else if (b->amp
            && std::fabs(b->tAmp - b->tPhase)
                > std::max(kBlunderSigmas * std::hypot(b->sigmaAmp, b->sigmaPhase), kFootprintShare * window.footprint))
            reliable = false;
    }
    if (clipped > 0) {
        reliable = true;
        if (b->amp) {
            b->t = b->tAmp;
            b->q = b->qAmp;
            b->sigmaT = b->sigmaAmp;
        } else {
            reliable = false;
        }
        int lo = kc, hi = kc;
        // The plateau: where a good part of the aperture is at full scale
        // (stray elements clip longer, the envelope reaching them apart).
        while (lo > 0 && cp.clipped[size_t(lo - 1)] >= kPlateauValues)
            --lo;
        while (hi < cp.N - 1 && cp.clipped[size_t(hi + 1)] >= kPlateauValues)
            ++hi;
        if (hi - lo + 1 > std::max(kPlateau, 3.0f * window.footprint))
            reliable = false;
        if (b->t > cp.N - 1 - std::max(4.0f, window.footprint))
            reliable = false;
    }
    // An oblique beam far weaker at its sounding than the strongest beam at
    // that instant hears that beam's echo through its side lobes (raised by
    // clipping, and by the envelope's spread over the aperture), not a floor
    // of its own.
    {
        const float* row = cp.row(index);
        double own = 0, strongest = 0;
        for (int k = std::max(0, kc - 3); k <= std::min(cp.N - 1, kc + 3); ++k) {
            own += row[k];
            strongest += cp.maxPower[k];
        }
        // Not below the oblique beams: near nadir the floor fills many
        // beams at once and a speckle peak in one of them stands out.
        if (own < kLeak * strongest && (clipped > 0 || window.footprint > kShortFootprint))
            reliable = false;
    }
    // Far out in the array frame the beam is too wide and its phase ramp
    // too steep for a sounding to be trusted.
    if (std::fabs(b->sinBody) > kMaxTrustedSin)
        reliable = false;
    // An echo cut short by the end of the record has no centre: for the
    // amplitude the power still high where the record ends or the sounding
    // within half its footprint of the end; a phase crossing needs its ramp
    // inside the record (a tenth of the footprint and the box past it). Nor
    // is anything inside the transmit's ring-down a floor.
    const int last = cp.N - 1;
    const bool cut = usePhase && !clipped
        ? b->t > last - std::max(4.0f, 0.1f * window.footprint) - 2.0f * window.halfSmooth
        : window.w1 >= last - 1 || window.peak >= last - 2 * window.halfSmooth
            || b->t > last - std::max(4.0f, 0.5f * window.footprint);
    if (cut || b->t < kRingDown)
        reliable = false;
    b->flag = (reliable && (!s.qualityFilter || b->q >= s.qualityThreshold)) ? 1 : 2;
    if (s.gate) {
        const double d = b->t * metresPerSample * std::cos(b->angleDeg * kDeg);
        if (d < s.gateMin || d > s.gateMax)
            b->flag = 0;
    }
}

// With strength s > 0 a good sounding whose depth differs from the median of
// its neighbours by more than 0.005 / s of that depth + 0.1 m is bad.
void filterNeighbours(const Settings& s, double metresPerSample, Beam* beams, int B)
{
    if (!(s.filterStrength > 0.0f))
        return;
    const double tol = 0.005 / s.filterStrength;
    float depth[kMaxBeams];
    for (int b = 0; b < B; ++b)
        depth[b]
            = beams[b].flag == 1 ? float(beams[b].t * metresPerSample * std::cos(beams[b].angleDeg * kDeg)) : -1.0f;
    const int half = std::max(2, B / 50);
    for (int b = 0; b < B; ++b) {
        if (depth[b] < 0)
            continue;
        float nb[kMaxBeams];
        int cnt = 0;
        for (int j = std::max(0, b - half); j <= std::min(B - 1, b + half); ++j)
            if (j != b && depth[j] >= 0)
                nb[cnt++] = depth[j];
        if (cnt < 2)
            continue;
        std::nth_element(nb, nb + cnt / 2, nb + cnt);
        const float med = nb[cnt / 2];
        if (std::fabs(depth[b] - med) > tol * med + 0.1)
            beams[b].flag = 2;
    }
}

namespace {
float medianOf(const float* v, int n)
{
    return kthSmallest(v, n, n / 2);
}
} // namespace

// A good sounding is a blunder when it disagrees with what its neighbours
// across the swath predict (the mean of each symmetric pair, or straight
// extrapolation from one side at the swath's edge) by far more than their
// spread and its own precision allow, or when nothing around it confirms it.
// Damaged samples, ring-down and side-lobe echoes end up there. Each ping is
// judged on its own, so any order of pings gives the same soundings.
void rejectBlunders(double metresPerSample, Beam* beams, int B)
{
    float depth[kMaxBeams], sigma[kMaxBeams];
    for (int b = 0; b < B; ++b) {
        const double cosPhi = std::cos(beams[b].angleDeg * kDeg);
        depth[b] = beams[b].flag == 1 ? float(beams[b].t * metresPerSample * cosPhi) : -1.0f;
        sigma[b] = float(std::max(0.05f, beams[b].sigmaT) * metresPerSample * cosPhi);
    }
    const int h = std::max(3, B / 32);
    bool blunder[kMaxBeams] = {};
    for (int b = 0; b < B; ++b) {
        if (depth[b] <= 0)
            continue;
        float pred[kMaxBeams];
        int n = 0;
        for (int o = 1; o <= h; ++o)
            if (b - o >= 0 && b + o < B && depth[b - o] > 0 && depth[b + o] > 0)
                pred[n++] = 0.5f * (depth[b - o] + depth[b + o]);
        if (n < kConfirmingPredictions)
            for (int o = 1; 2 * o <= h; ++o) {
                if (b - 2 * o >= 0 && depth[b - o] > 0 && depth[b - 2 * o] > 0)
                    pred[n++] = 2.0f * depth[b - o] - depth[b - 2 * o];
                if (b + 2 * o < B && depth[b + o] > 0 && depth[b + 2 * o] > 0)
                    pred[n++] = 2.0f * depth[b + o] - depth[b + 2 * o];
            }
        bool bad;
        if (n >= kConfirmingPredictions) {
            const float ref = medianOf(pred, n);
            float dev[kMaxBeams];
            for (int i = 0; i < n; ++i)
                dev[i] = std::fabs(pred[i] - ref);
            const float spread = 1.48f * medianOf(dev, n);
            const float tol = std::max(kBlunderSigmas * std::hypot(sigma[b], spread), 0.01f * ref + 0.2f);
            bad = std::fabs(depth[b] - ref) > tol;
        } else {
            // Nothing around it confirms it: an island of one or two beams
            // is a side-lobe echo, a water-column target or noise.
            bad = true;
        }
        blunder[b] = bad;
    }
    for (int b = 0; b < B; ++b)
        if (blunder[b])
            beams[b].flag = 2;
}

// Median over good beams within 3 degrees of the vertical of t cos(phi): the
// two-way vertical travel time of the nadir echo, 1/20000 s; 0 without one.
float nadirTravelTime(const Beam* beams, int B)
{
    double vertical[kMaxBeams];
    int n = 0;
    for (int b = 0; b < B; ++b)
        if (beams[b].flag == 1 && std::fabs(beams[b].angleDeg) <= 3.0f)
            vertical[n++] = beams[b].t * std::cos(beams[b].angleDeg * kDeg);
    if (n == 0)
        return 0.0f;
    std::nth_element(vertical, vertical + n / 2, vertical + n);
    return float(vertical[n / 2]);
}

} // namespace zelph
