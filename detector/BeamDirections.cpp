// Beam directions: equal angles or equal across-track spacing on a flat
// floor, steered in the array frame at the world angle plus the roll.
#include "Stages.h"

namespace zelph {
namespace {

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

} // namespace

void buildBeams(const Settings& s, double c, Beam* beams)
{
    const int B = s.beams;
    const double L = s.leftDeg * kDeg, R = s.rightDeg * kDeg;
    const double phaseScale = kPi * beamdata::kNominalSoundSpeed / c; // phase step per element at sin = 1
    for (int b = 0; b < B; ++b) {
        const double f = double(b) / (B - 1);
        double phi;
        if (s.equidistant)
            phi = std::atan(-std::tan(L) + f * (std::tan(L) + std::tan(R)));
        else
            phi = -L + f * (L + R);
        Beam& bm = beams[b];
        bm = Beam {};
        bm.angleDeg = float(phi / kDeg);
        const double body = phi + s.rollDeg * kDeg;
        bm.steerable = std::fabs(body) < 88.0 * kDeg;
        bm.sinBody = float(std::sin(body));
        const double u = phaseScale * bm.sinBody; // radians per element
        int bin = int(std::lround(u * kFft / (2.0 * kPi)));
        bm.bin = ((bin % kFft) + kFft) % kFft;
    }
}

// Kaiser, beta from the side-lobe value.
void buildTaper(float sidelobe, float* taper)
{
    const double beta = 2.0 + 8.0 * sidelobe;
    const double i0b = besselI0(beta);
    for (int e = 0; e < kE; ++e) {
        const double x = 2.0 * e / (kE - 1) - 1.0;
        taper[e] = float(besselI0(beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / i0b);
    }
}

} // namespace zelph
