// The side-scan or snippet row of the ping and the waterfall history it
// joins.
#include "Stages.h"

#include <array>
#include <vector>

namespace zelph {
namespace {

// Makes the row the newest of the block, the older ones moved down by one:
// they are kept as written (the reader takes only the newest). A change of
// width or selection starts a fresh, black waterfall.
void pushSideScanRow(BottomCalculationResult* r, PrivateState* st, int selection, const std::uint8_t* row, int width)
{
    float* block = r->sideScanBlock;
    if (!block || width <= 0)
        return;
    static const auto table = [] {
        std::array<float, 256> t {};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = float(std::exp(i / 20.0));
        return t;
    }();
    if (st->historyWidth != width || st->historySelection != selection) {
        st->historyWidth = width;
        st->historySelection = selection;
        std::fill(block, block + size_t(kSideScanRows) * width, 1.0f);
    } else {
        std::memmove(block + width, block, sizeof(float) * size_t(kSideScanRows - 1) * width);
    }
    for (int j = 0; j < width; ++j)
        block[j] = table[row[j]];
}

} // namespace

void writeSideScanRow(BottomCalculationResult* r, PrivateState* stp, const Settings& s, const Beam* beams,
    const CoarsePowers& cp, const DbScale& scale, int halfWidth)
{
    const int N = cp.N, B = cp.B;
    const float* power = cp.power;
    const bool havePower = N >= 16 && power;
    PrivateState& st = *stp;
    if (s.selection != 0 && r->sideScanBlock && halfWidth > 0) {
        const int width = 2 * halfWidth;
        std::uint8_t row[kMaxRowWidth];
        std::memset(row, 0, size_t(width));
        if (havePower && s.selection == 2) {
            // Port to the left, far range outermost; each side the mean power of its beams.
            int firstStbd = 0;
            while (firstStbd < B && beams[firstStbd].angleDeg < 0.0f)
                ++firstStbd;
            const int nPort = firstStbd, nStbd = B - firstStbd;
            const int n = std::min(halfWidth, N);
            std::vector<float> sp, ss;
            if (cp.sideSums) { // summed by the coarse stage
                sp.assign(cp.portSum.begin(), cp.portSum.begin() + n);
                ss.assign(cp.stbdSum.begin(), cp.stbdSum.begin() + n);
            } else {
                sp.assign(size_t(n), 0.0f);
                ss.assign(size_t(n), 0.0f);
                for (int b = 0; b < B; ++b) {
                    const float* pw = cp.row(b);
                    float* acc = b < firstStbd ? sp.data() : ss.data();
                    for (int k = 0; k < n; ++k)
                        acc[k] += pw[k];
                }
            }
            for (int k = 0; k < n; ++k) {
                sp[size_t(k)] *= cp.noise[k];
                ss[size_t(k)] *= cp.noise[k];
            }
            for (int k = 0; k < n; ++k) {
                if (nPort)
                    row[halfWidth - 1 - k] = std::uint8_t(scale.byteOf(powerDb(sp[size_t(k)] / nPort)));
                if (nStbd)
                    row[halfWidth + k] = std::uint8_t(scale.byteOf(powerDb(ss[size_t(k)] / nStbd)));
            }
        } else if (havePower && s.selection == 1) {
            // Snippets: each beam its slot of samples centred on its detection.
            const int slot = width / B;
            for (int b = 0; b < B && slot > 0; ++b) {
                if (!beams[b].flag)
                    continue;
                const int centre = int(std::lround(beams[b].t));
                for (int i = 0; i < slot; ++i) {
                    const int k = centre - slot / 2 + i;
                    if (k >= 0 && k < N)
                        row[b * slot + i] = std::uint8_t(scale.byteOf(powerDb(cp.row(b)[k] * cp.noise[k])));
                }
            }
        }
        pushSideScanRow(r, &st, s.selection, row, width);
    }
}

} // namespace zelph
