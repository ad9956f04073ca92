// Accuracy table of the detection library on simulated floors: for each case
// a few pings (seeds 1..N), every beam within 60 degrees of nadir, the share
// of good soundings within the special and exclusive orders, and RMS and
// bias of the depth error per 10 degree bin. Run by hand:
//     detector_accuracy [pings] [line]
// Each case runs at the simulator's default level, with the noise set so that
// the echo at the slant range of the weaker 60 degree beam stands 10 dB above
// the element noise, and with ten times the default noise.
#include "EchoSynth.h"
#include "ZelphTestKit.h"

#include <zelph/BeamDataFormat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
int zelphMalloc6530();
int zelphProcess6530(void*, ZelphIqData*, BottomCalculationResult*, const char*, std::int32_t);
}

namespace {

struct Case
{
    const char* name;
    double depth;
    int range;
    double slope;
    double roll;
    double gainDb = 0.0; // TVG gain: high gain in shallow water clips the echo
    sim::FloorModel model = sim::FloorModel::Dense;
};

const Case kCases[] = {
    { "flat 10 m", 10, 30, 0, 0 },
    { "flat 50 m", 50, 150, 0, 0 },
    { "flat 150 m", 150, 300, 0, 0 },
    { "slope 10 deg 30 m", 30, 100, 10, 0 },
    { "roll +10 30 m", 30, 80, 0, 10 },
    { "roll -10 30 m", 30, 80, 0, -10 },
    { "flat 10 m, range 20", 10, 20, 0, 0 },
    { "flat 10 m, +20 dB gain (clipped)", 10, 20, 0, 0, 20 },
    { "flat 5 m, +20 dB gain (clipped)", 5, 10, 0, 0, 20 },
};

// The line floor (docs/simulator.md): a still array over flat floors.
const Case kLineCases[] = {
    { "line 10 m", 10, 25, 0, 0, 0, sim::FloorModel::Line },
    { "line 20 m", 20, 50, 0, 0, 0, sim::FloorModel::Line },
    { "line 50 m", 50, 125, 0, 0, 0, sim::FloorModel::Line },
    { "line 100 m", 100, 250, 0, 0, 0, sim::FloorModel::Line },
};

sim::EchoScene sceneOf(const Case& c, double snr)
{
    sim::EchoScene s;
    s.floorModel = c.model;
    s.depthM = c.depth;
    s.slopeDeg = c.slope;
    s.rollDeg = c.roll;
    s.snrDb = snr;
    return s;
}

sim::AcquisitionSettings acqOf(const Case& c)
{
    sim::AcquisitionSettings a;
    a.range = c.range;
    a.tvg = sim::plainTvgTable(c.gainDb);
    return a;
}

double elementPower(const QByteArray& d, int k0, int k1, const QByteArray* minus = nullptr)
{
    double sum = 0;
    int n = 0;
    const int nS = beamdata::samplesForBytes(d.size());
    for (int k = std::max(0, k0); k <= std::min(nS - 1, k1); ++k)
        for (int e = 0; e < 128; ++e) {
            qint16 v[2], w[2] = { 0, 0 };
            std::memcpy(v, d.constData() + beamdata::offsetOf(k, e), 4);
            if (minus)
                std::memcpy(w, minus->constData() + beamdata::offsetOf(k, e), 4);
            const double i = v[0] - w[0], q = v[1] - w[1];
            sum += i * i + q * q;
            ++n;
        }
    return n ? sum / n : 0.0;
}

long clippedValues(const QByteArray& d)
{
    long n = 0;
    for (int i = 0; i + 1 < d.size(); i += 2) {
        qint16 v;
        std::memcpy(&v, d.constData() + i, 2);
        n += v == 32767 || v == -32768;
    }
    return n;
}

// Echo-to-noise ratio per element at the slant range of the weaker 60 degree beam, dB.
double echoToNoiseAt60(const Case& c, double snr)
{
    sim::EchoScene s = sceneOf(c, snr);
    const sim::AcquisitionSettings a = acqOf(c);
    QByteArray noisy, clean;
    sim::renderSonarPart(s, a, 1, &noisy);
    s.noise = false;
    sim::renderSonarPart(s, a, 1, &clean);
    double worst = 1e300;
    const double maxSlant = (beamdata::samplesForBytes(clean.size()) - 40) * 1500.0 / 40000.0;
    for (int side = -1; side <= 1; side += 2) {
        const double phi = side * 60.0;
        // The outermost beam counted when 60 degrees lie beyond the record.
        const double slant
            = std::min(maxSlant - 0.3, zelphkit::floorDepthAlong(phi, c.depth, c.slope) / std::cos(phi * M_PI / 180.0));
        const int k = int(std::lround(slant / 0.0375));
        const double echo = elementPower(clean, k - 4, k + 4);
        const double noise = elementPower(noisy, k - 4, k + 4, &clean);
        worst = std::min(worst, 10.0 * std::log10(echo / noise));
    }
    return worst;
}

// Element echo-to-noise ratio (power) at the slant range of direction phi.
double echoToNoiseAt(const Case& c, double snr, double phiDeg, const QByteArray& noisy, const QByteArray& clean)
{
    const double slant = zelphkit::floorDepthAlong(phiDeg, c.depth, c.slope) / std::cos(phiDeg * M_PI / 180.0);
    const int k = int(std::lround(slant / 0.0375));
    if (k + 4 >= beamdata::samplesForBytes(clean.size()))
        return 0.0;
    (void)snr;
    return elementPower(clean, k - 4, k + 4) / std::max(1e-30, elementPower(noisy, k - 4, k + 4, &clean));
}

// Standard deviation (m) of the depth from the phase ramp's zero crossing on
// a flat floor: the split-aperture phase (half centres 64 elements apart)
// sweeps k D cos(theta) times the beam width over the footprint F; a line
// fitted over the +-pi/2 around the crossing holds M = pi / slope samples,
// one independent sample per pulse length (one sample); per sample the phase
// varies by the noise of two half-aperture beams (element SNR times 64) and
// by the angular spread of the floor within one sample.
double phaseBound(double phiDeg, double depth, double snrElement)
{
    const double th = std::fabs(phiDeg) * M_PI / 180.0, mps = 0.0375;
    const double t = depth / std::cos(th) / mps;
    const double bw = 0.886 * 2.0 / (128.0 * std::cos(th));
    const double footprint = std::max(1.0, t * std::tan(th) * bw);
    const double kd = 64.0 * M_PI * std::cos(th); // phase per unit of angle
    const double slope = kd * bw / footprint;     // radians per sample
    const double m = std::max(1.0, M_PI / slope);
    const double cell = 1.0 / (t * std::tan(th)); // angle one sample spans
    const double snrHalf = std::max(1e-3, snrElement * 64.0);
    const double phaseVar = 1.0 / snrHalf + std::pow(kd * cell, 2.0) / 12.0;
    return std::sqrt(phaseVar) / (slope * std::sqrt(m)) * mps * std::cos(th);
}

void runCase(const Case& c, double snr, int pings)
{
    QByteArray noisyRef, cleanRef;
    {
        sim::EchoScene s = sceneOf(c, snr);
        sim::renderSonarPart(s, acqOf(c), 1, &noisyRef);
        s.noise = false;
        sim::renderSonarPart(s, acqOf(c), 1, &cleanRef);
    }
    zelphkit::Accuracy acc, whole;
    double nadir = 0;
    long clipped = 0;
    zelphkit::Result r;
    ZelphIqData iq {};
    for (int seed = 1; seed <= pings; ++seed) {
        QByteArray data;
        sim::renderSonarPart(sceneOf(c, snr), acqOf(c), quint64(seed), &data);
        zelphkit::ParameterBlock p(c.range);
        if (c.roll != 0.0)
            p.setRoll(float(c.roll), 0.2f);
        zelphProcess6530(p.data(), &iq, r.rec, data.constData(), data.size());
        const double maxSlant = (beamdata::samplesForBytes(data.size()) - 40) * 1500.0 / 40000.0;
        acc.add(r.rec, 256, c.depth, c.slope, maxSlant);
        whole.add(r.rec, 256, c.depth, c.slope, maxSlant, 1500.0, true);
        nadir += zelph::nadirDepthMetres(r->nadirTravelTime);
        clipped += clippedValues(data);
    }
    std::printf("| %s | %.1f | %ld | %.1f | %.1f | %.1f | %.1f | %d/%d | %.2f |", c.name, snr, clipped / pings,
        100.0 * acc.good / acc.n, 100.0 * acc.special / acc.n, 100.0 * acc.exclusive / acc.n,
        whole.n ? 100.0 * whole.special / whole.n : 0.0, acc.nadirGood, acc.nadirBeams, nadir / pings);
    for (int i = 0; i < 12; ++i) {
        // The bound at the bin's outer edge side (its centre angle).
        const double centre = i * 10 - 55;
        const double snrEl = echoToNoiseAt(c, snr, centre, noisyRef, cleanRef);
        std::printf(
            " %.3f/%+.3f/%.0f%%", acc.rms(i), acc.bias(i), acc.binN[i] ? 100.0 * acc.binGood[i] / acc.binN[i] : 0.0);
        if (std::fabs(centre) >= 15 && snrEl > 0)
            std::printf(" (bound %.3f) |", phaseBound(centre, c.depth, snrEl));
        else
            std::printf(" |");
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const int pings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    const bool line = argc > 2 && std::strcmp(argv[2], "line") == 0;
    zelphMalloc6530();
    std::printf(
        "| case | snr | clipped values | good %% | special %% | exclusive %% | special %%, whole echo in the record | "
        "good within 15 deg | nadir depth m |");
    for (int i = 0; i < 12; ++i)
        std::printf(" %d..%d rms/bias m/good (bound m) |", i * 10 - 60, i * 10 - 50);
    std::printf("\n");
    if (line) {
        // Noise referenced to the mean echo level: 25, 40 and 60 dB below it.
        for (const Case& c : kLineCases)
            for (double snr : { 25.0, 40.0, 60.0 })
                runCase(c, snr, pings);
        return 0;
    }
    for (const Case& c : kCases) {
        const double deflt = sim::EchoScene().snrDb;
        runCase(c, deflt, pings);
        // Noise power scales as 10^(-snr/10): one step lands on 10 dB.
        const double low = deflt - (echoToNoiseAt60(c, deflt) - 10.0);
        runCase(c, low, pings);
        runCase(c, deflt - 10.0, pings); // ten times the noise of the default
    }
    return 0;
}
