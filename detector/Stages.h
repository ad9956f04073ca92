#pragma once
// The stages of one ping, in the order processPing runs them; each can be
// read and tested on its own (docs/detector.md).

#include "DetectorCommon.h"

#include <vector>

namespace zelph {

// Parameters.cpp: the parameter block, every value checked.
Settings readSettings(const std::uint8_t* parameters);

// BeamDirections.cpp: world angles, array-frame steering and FFT bins of
// s.beams beams; the Kaiser taper of the side-lobe setting.
void buildBeams(const Settings& s, double soundSpeed, Beam* beams);
void buildTaper(float sidelobe, float* taper);

// CoarseBeams.cpp: every sample's beam powers by FFT, relative to the
// background, with the per-sample maxima and the count of full-scale values.
struct CoarsePowers
{
    int N = 0, B = 0;
    float* power = nullptr;    // [beam][sample], rows stride floats apart
    std::ptrdiff_t stride = 0; // N, or N padded to whole cache lines
    const float* row(int beam) const { return power + beam * stride; }
    float* maxPower = nullptr;         // per sample, over beams
    float* noise = nullptr;            // per sample, the background the powers were divided by
    std::vector<std::uint8_t> clipped; // per sample, I and Q values at full scale (at most 255)
    std::vector<std::int16_t>
        damaged; // per sample, the element left out as a lone spike, kE for the whole sample, or -1
    // With sideSums: per sample the sums of the powers of the port beams
    // (angle below 0) and of the starboard beams, for the side-scan row.
    bool sideSums = false;
    std::vector<float> portSum, stbdSum;
};
void formCoarseBeams(const char* data, const Beam* beams, const float* taper, CoarsePowers* cp);

// CoarseEcho.cpp: the candidate echo of one beam and the window around it.
struct EchoWindow
{
    int w0 = 0, w1 = 0;  // samples analysed finely
    int halfSmooth = 1;  // half the smoothing box of the fine analysis
    int peak = 0;        // sample of the strongest box
    float footprint = 0; // expected echo length on a flat floor, samples
};
// index: the beam's row in cp.power; prefixBuffer: scratch kept across beams.
bool findCoarseEcho(const CoarsePowers& cp, const Settings& s, const Beam& b, int index, double metresPerSample,
    std::vector<double>* prefixBuffer, EchoWindow* window);

// FineDetection.cpp: amplitude and phase detections in the window.
// Split-aperture weights of one beam: taper x conjugate steering, real and
// imaginary parts.
struct FineWeights
{
    alignas(32) float re[kE];
    alignas(32) float im[kE];
    // Per I and Q value, (re, -im) and (im, re) in units of 2^-14, for the
    // vector path: 14 bits are far below any echo's or noise's spread.
    alignas(32) std::int16_t a[2 * kE];
    alignas(32) std::int16_t b[2 * kE];
};
// The beam's weights and aperture-part beams, kept for a second look at
// the same beam (again), which forms only the samples the first window did
// not hold.
struct FineScratch
{
    static constexpr int kParts = 8;
    FineWeights w;
    // Part beams of samples k0 .. k0 + n - 1 at index i - k0. Rows a
    // multiple of 4 KB apart would all fall into one set of the first-level
    // cache (the part beams are stored to all sixteen at once).
    static constexpr int kRowStride = kMaxWindow + 16;
    alignas(32) float qr[kParts][kRowStride];
    alignas(32) float qi[kParts][kRowStride];
    int k0 = 0, n = 0;
    // Lines still to prefetch (the next beam's powers): spread over the
    // part beams, whose arithmetic hides their wait.
    const char* ahead = nullptr;
    int aheadLines = 0;
};
// Prefetches up to lines of the scratch's queued lines (all with -1).
void prefetchAhead(FineScratch* scratch, int lines = -1);
void detectFine(const char* data, const CoarsePowers& cp, const EchoWindow& window, const float* taper,
    double phaseScale, Beam* b, FineScratch* scratch, bool again);

// Quality.cpp: the sounding of each beam and its flag, the neighbour
// filter, and the nadir time.
void rateBeam(
    const Settings& s, const CoarsePowers& cp, int index, const EchoWindow& window, double metresPerSample, Beam* b);
void filterNeighbours(const Settings& s, double metresPerSample, Beam* beams, int count);
// Good soundings far from what their neighbours across the swath predict,
// or that nothing confirms, become bad.
void rejectBlunders(double metresPerSample, Beam* beams, int count);
float nadirTravelTime(const Beam* beams, int count);

// FanImage.cpp: the fixed dB scale of echo level and the fan image.
DbScale levelScale(const float* taper, float contrast);
// The fan's radial bins of one pixel: each bin's first sample and count.
struct FanBins
{
    double samplesPerBin = 0;
    int lastBin = 0;    // bins the samples reach
    int contiguous = 0; // the first bins, one after the other from sample 0
    int first[kRadialBins], count[kRadialBins];
    float countF[kRadialBins];
};
void fanBins(double rangeM, double metresPerSample, int N, FanBins* bins);
// The table of each beam's levels over the radial bins, as bytes
// (kRadialBins apart), in workBufferA.
std::uint8_t* fanRadialTable(BottomCalculationResult* r);
// Beam index's row of that table; the detection makes it right after
// searching the beam, while its powers are in cache.
void fanRadialRow(
    const CoarsePowers& cp, const FanBins& bins, const DbScale& scale, float angleDeg, int index, std::uint8_t* out);
// The rows of count beams from b0; scratch: 8 N floats, or null.
void fanRadialRows(const CoarsePowers& cp, const FanBins& bins, const DbScale& scale, const Beam* beams, int b0,
    int count, float* scratch, std::uint8_t* radial);
// With radialDone the table holds every beam's row of this ping.
void drawFanImage(BottomCalculationResult* r, PrivateState* st, const Settings& s, const Beam* beams,
    const CoarsePowers& cp, const DbScale& scale, double rangeM, double metresPerSample, bool radialDone);

// SideScan.cpp: the side-scan or snippet row of the ping, kept in the
// waterfall history.
void writeSideScanRow(BottomCalculationResult* r, PrivateState* st, const Settings& s, const Beam* beams,
    const CoarsePowers& cp, const DbScale& scale, int halfWidth);

} // namespace zelph
