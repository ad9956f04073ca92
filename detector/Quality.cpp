// The sounding of each beam and its flag (1 good, 2 bad, 0 nothing), the
// neighbour filter, and the nadir time.
#include "Stages.h"

namespace zelph {

constexpr float kPlateau = 12.0f;
constexpr double kLeak = 0.01;

void rateBeam(const Settings& s, const CoarsePowers& cp, int index, const EchoWindow& window, double metresPerSample,
              Beam* b)
{
    if (!(b->amp || b->phase))
        return;
    const bool usePhase = b->phase && (!b->amp || b->qPhase >= b->qAmp);
    b->t = usePhase ? b->tPhase : b->tAmp;
    b->q = usePhase ? b->qPhase : b->qAmp;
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
    if (clipped > 0) {
        if (b->amp) {
            b->t = b->tAmp;
            b->q = b->qAmp;
        } else {
            reliable = false;
        }
        int lo = kc, hi = kc;
        while (lo > 0 && cp.clipped[size_t(lo - 1)])
            --lo;
        while (hi < cp.N - 1 && cp.clipped[size_t(hi + 1)])
            ++hi;
        if (hi - lo + 1 > std::max(kPlateau, 3.0f * window.footprint))
            reliable = false;
        const float* row = cp.power + size_t(index) * cp.N;
        double own = 0, strongest = 0;
        for (int k = std::max(0, kc - 3); k <= std::min(cp.N - 1, kc + 3); ++k) {
            own += row[k];
            strongest += cp.maxPower[k];
        }
        if (own < kLeak * strongest)
            reliable = false;
        // An echo cut short by the end of the record has no centre.
        if (b->t > cp.N - 1 - std::max(4.0f, window.footprint))
            reliable = false;
    }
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
        depth[b] = beams[b].flag == 1
            ? float(beams[b].t * metresPerSample * std::cos(beams[b].angleDeg * kDeg))
            : -1.0f;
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
