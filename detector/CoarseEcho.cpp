// Coarse echo of one beam: the strongest box-smoothed echo in the search
// gate, after dropping power that is only side-lobe leakage of a stronger
// beam at the same instant, and the window around it for the fine analysis.
#include "Stages.h"

namespace zelph {

namespace {

// Sums of n cells of D values each, one value after the other within a
// cell. Short cells of a length the compiler knows (each case below)
// vectorise across cells; long cells vectorise within.
inline __attribute__((always_inline)) void sumCellsOf(const float* v, int n, int D, float* sums)
{
    for (int c = 0; c < n; ++c) {
        float sum = 0.0f;
        for (int i = 0; i < D; ++i)
            sum += v[c * D + i];
        sums[c] = sum;
    }
}

ZELPH_CLONES void sumCells(const float* v, int n, int D, float* sums)
{
    switch (D) {
    case 1:
        return sumCellsOf(v, n, 1, sums);
    case 2:
        return sumCellsOf(v, n, 2, sums);
    case 3:
        return sumCellsOf(v, n, 3, sums);
    case 4:
        return sumCellsOf(v, n, 4, sums);
    case 5:
        return sumCellsOf(v, n, 5, sums);
    case 6:
        return sumCellsOf(v, n, 6, sums);
    case 7:
        return sumCellsOf(v, n, 7, sums);
    case 8:
        return sumCellsOf(v, n, 8, sums);
    case 9:
        return sumCellsOf(v, n, 9, sums);
    case 10:
        return sumCellsOf(v, n, 10, sums);
    case 11:
        return sumCellsOf(v, n, 11, sums);
    case 12:
        return sumCellsOf(v, n, 12, sums);
    case 13:
        return sumCellsOf(v, n, 13, sums);
    default:
        return sumCellsOf(v, n, D, sums);
    }
}

// The search with a box of smoothW samples on cells of D samples. With
// reuse the prefix sums of the previous search of this beam (same D) serve.
ZELPH_CLONES bool searchEcho(const CoarsePowers& cp, const Settings& s, const Beam& bm, int index,
    double metresPerSample, int smoothW, int D, bool reuse, std::vector<double>* prefixBuffer, EchoWindow* window)
{
    const int N = cp.N;
    const float* maxPower = cp.maxPower;
    const float leak = 1e-3f * (1.0f + 9.0f * (1.0f - s.sidelobe)); // -30..-20 dB below the strongest beam
    const int blank = std::min(N / 4, 8);
    const int cellsPerBox = std::max(1, (smoothW + D / 2) / D);
    const int boxLen = cellsPerBox * D;
    std::vector<double>& prefix = *prefixBuffer;
    if (prefix.size() < size_t(N) + 2)
        prefix.resize(size_t(N) + 2);
    if (!bm.steerable)
        return false;
    const double cosPhi = std::cos(bm.angleDeg * kDeg);
    int tLo = blank, tHi = N - 1;
    if (s.gate) {
        tLo = std::max(tLo, int(std::floor(s.gateMin / metresPerSample / cosPhi)));
        tHi = std::min(tHi, int(std::ceil(s.gateMax / metresPerSample / cosPhi)));
    }
    if (tHi - tLo < smoothW + 2)
        return false;
    const float* row = cp.row(index);
    // Power that is not leakage of a stronger beam, summed in cells of
    // D samples, then prefix sums over the cells.
    const int nd = (tHi - tLo + 1 + D - 1) / D;
    prefix[0] = 0.0;
    if (!reuse) {
        // The test first, over whole cells of a stretch at a time, in a
        // pass the compiler vectorises; then the cells' sums.
        constexpr int kStretch = 2048;
        float kept[kStretch];
        const int cellsPerStretch = std::max(1, kStretch / D);
        double run = 0.0; // in a register: through memory each cell waited for the last
        float cells[kStretch];
        for (int c0 = 0; c0 < nd; c0 += cellsPerStretch) {
            const int c1 = std::min(nd, c0 + cellsPerStretch);
            const int a0 = tLo + c0 * D, span = std::min(tHi + 1, tLo + c1 * D) - a0;
            for (int i = 0; i < span; ++i)
                kept[i] = row[a0 + i] >= leak * maxPower[a0 + i] ? row[a0 + i] : 0.0f;
            for (int i = span; i < (c1 - c0) * D; ++i)
                kept[i] = 0.0f; // the last cell may be short
            sumCells(kept, c1 - c0, D, cells);
            // Four cells per step of the running sum: one addition waits
            // for the last instead of four (the other sums round alike).
            int cell = c0;
            for (; cell + 4 <= c1; cell += 4) {
                const float* v = cells + (cell - c0);
                const double a = v[0], ab = a + v[1], abc = ab + v[2], abcd = abc + v[3];
                prefix[size_t(cell) + 1] = run + a;
                prefix[size_t(cell) + 2] = run + ab;
                prefix[size_t(cell) + 3] = run + abc;
                run += abcd;
                prefix[size_t(cell) + 4] = run;
            }
            for (; cell < c1; ++cell) {
                run += cells[cell - c0];
                prefix[size_t(cell) + 1] = run;
            }
        }
    }
    // Prefix up to sample k (exclusive), on the cell grid.
    auto P = [&](int k) { return prefix[size_t(std::clamp((k - tLo + D / 2) / D, 0, nd))]; };
    // The strongest box, the first of equals: the maximum in a pass the
    // compiler vectorises, then where it is.
    int peakK = -1;
    double peakV = 0;
    {
        const double* pf = prefix.data();
        // Stretch by stretch of kSpan boxes, noting the first stretch that
        // raised the maximum; then the first box in it that holds it.
        constexpr int kSpan = 64;
        double best = 0.0;
        int bestCell = -1;
        int cell = cellsPerBox;
        typedef double Four __attribute__((vector_size(32)));
        for (; cell + kSpan - 1 <= nd; cell += kSpan) {
            Four most = {}; // four at a time: each maximum waited for the last
            for (int c = cell; c < cell + kSpan; c += 4) {
                Four a, z;
                std::memcpy(&a, pf + c, sizeof(a));
                std::memcpy(&z, pf + c - cellsPerBox, sizeof(z));
                const Four v = a - z;
                most = most < v ? v : most; // std::max in each lane
            }
            const double m = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
            if (m > best) {
                best = m;
                bestCell = cell;
            }
        }
        const int tail = cell;
        double tailMost = 0.0;
        for (; cell <= nd; ++cell)
            tailMost = std::max(tailMost, pf[cell] - pf[cell - cellsPerBox]);
        if (tailMost > best) {
            best = tailMost;
            bestCell = tail;
        }
        if (best > 0.0) {
            cell = bestCell;
            while (!(pf[cell] - pf[cell - cellsPerBox] == best))
                ++cell;
            peakV = best;
            peakK = tLo + (cell - cellsPerBox) * D + boxLen / 2;
        }
    }
    const double meanV = (prefix[size_t(nd)] - prefix[0]) / (tHi - tLo + 1) * boxLen;
    // Nine standard deviations of a box of background noise above it
    // (some 10^5 boxes per ping must not raise a false echo), and well
    // above the beam's own mean.
    const double needed = 1.0 + 9.0 / std::sqrt(double(boxLen));
    if (peakK < 0 || !(peakV > needed * boxLen) || !(peakV > 2.0 * meanV))
        return false;
    peakV *= double(smoothW) / boxLen; // per smoothW samples from here on
    // Window: where the smoothed power stays within 13 dB of the peak.
    auto boxAt = [&](int k) {
        const int a = std::max(tLo, k - smoothW / 2), z = std::min(tHi, k + smoothW / 2);
        return (P(z + 1) - P(a)) * smoothW / double(z - a + 1);
    };
    // No wider than a few footprints of this beam on a flat floor: the
    // fine analysis costs 128 multiply-adds per sample.
    const double beamWidth = 2.6 / (kE * std::max(0.17, std::sqrt(1.0 - double(bm.sinBody) * bm.sinBody)));
    const double tanPhi = std::fabs(std::tan(bm.angleDeg * kDeg));
    const int cap
        = std::clamp(int(peakK * (1.5 * tanPhi * beamWidth + beamWidth * beamWidth)) + 4 * smoothW, 48, kMaxWindow);
    const int reach = std::min(kMaxWindow / 2, cap) - smoothW;
    int w0 = peakK, w1 = peakK;
    const double floorV = 0.05 * peakV;
    while (w0 > tLo && peakK - w0 < reach && boxAt(w0 - smoothW / 2) >= floorV)
        w0 -= std::max(1, smoothW / 2);
    while (w1 < tHi && w1 - peakK < reach && boxAt(w1 + smoothW / 2) >= floorV)
        w1 += std::max(1, smoothW / 2);
    w0 = std::max(tLo, w0 - smoothW);
    w1 = std::min(tHi, w1 + smoothW);
    if (w1 - w0 + 1 > cap) {
        w0 = std::max(std::max(tLo, w0), peakK - cap / 2);
        w1 = std::min(std::min(tHi, w1), w0 + cap - 1);
    }
    // The echo must stand out from the water column around it.
    {
        const int span = std::max(4 * smoothW, (w1 - w0) / 2);
        auto meanOver = [&](int a, int z) {
            a = std::max(a, tLo);
            z = std::min(z, tHi);
            return z - a + 1 >= smoothW ? (P(z + 1) - P(a)) / (z - a + 1) : -1.0;
        };
        const double before = meanOver(w0 - span, w0 - 1), after = meanOver(w1 + 1, w1 + span);
        double background = before < 0 ? after : (after < 0 ? before : std::min(before, after));
        if (background < 0)
            background = meanV / smoothW;
        if (!(peakV / smoothW > 2.0 * background))
            return false;
    }
    const double footprint = peakK * (tanPhi * beamWidth + beamWidth * beamWidth);
    const int halfSmooth = std::clamp(int(footprint / 16.0), 1, 32);
    window->w0 = w0;
    window->w1 = w1;
    window->halfSmooth = halfSmooth;
    window->peak = peakK;
    window->footprint = float(footprint);
    return true;
}

} // namespace

bool findCoarseEcho(const CoarsePowers& cp, const Settings& s, const Beam& bm, int index, double metresPerSample,
    std::vector<double>* prefixBuffer, EchoWindow* window)
{
    const int smoothW = std::clamp(cp.N / 200, 5, 41);
    // Coarse search on cells of D samples, a third of the smoothing box:
    // the fine analysis refines the time anyway.
    const int D = std::max(1, smoothW / 3);
    if (searchEcho(cp, s, bm, index, metresPerSample, smoothW, D, false, prefixBuffer, window))
        return true;
    // A weak oblique echo spreads over a long footprint: a box four times as
    // long gathers it, and its threshold, nine standard deviations of the
    // longer box, is lower in dB.
    const int longBox = std::min(4 * smoothW, cp.N / 8);
    if (std::fabs(bm.angleDeg) < 30.0f || longBox <= smoothW)
        return false;
    return searchEcho(cp, s, bm, index, metresPerSample, longBox, D, true, prefixBuffer, window);
}

} // namespace zelph
