// The fan image: each pixel shows the beam nearest its direction at its
// range, on the dB scale of the ping's beam powers.
#include "Simd.h"
#include "Stages.h"

namespace zelph {

DbScale levelScale(const float* taper, float contrast)
{
    // A fixed scale of echo level, so gain, power and TVG show as they do
    // on the head's data: the top at 30 dB below the beam power of a plane
    // wave at full scale on every element, the span set by the contrast.
    double sum = 0.0;
    for (int e = 0; e < kE; ++e)
        sum += taper[e];
    const float top = float(20.0 * std::log10(32767.0 * sum)) - 30.0f;
    const float span = 24.0f / contrast;
    return { top - span, 255.0f / span };
}

namespace {

// Each radial bin's sum of levels (powers times their background): short
// bins one value after the other (vector code spends more on a bin's ends
// than on its values), long ones vectorised.
inline __attribute__((always_inline)) void sumBins(
    const float* row, const float* noise, const int* first, const int* count, int bins, float* sums)
{
    for (int j = 0; j < bins; ++j) {
        float sum = 0;
        for (int k = first[j]; k < first[j] + count[j]; ++k)
            sum += row[k] * noise[k];
        sums[j] = sum;
    }
}

__attribute__((optimize("no-tree-vectorize"))) void sumShortBins(
    const float* row, const float* noise, const int* first, const int* count, int bins, float* sums)
{
    sumBins(row, noise, first, count, bins, sums);
}

ZELPH_CLONES void sumLongBins(
    const float* row, const float* noise, const int* first, const int* count, int bins, float* sums)
{
    sumBins(row, noise, first, count, bins, sums);
}

} // namespace

void fanBins(double rangeM, double metresPerSample, int N, FanBins* fb)
{
    fb->samplesPerBin = rangeM / kFanHeight / metresPerSample;
    int edges[kRadialBins + 1];
    for (int j = 0; j <= kRadialBins; ++j)
        edges[j] = std::min(N, int(j * fb->samplesPerBin + 0.5));
    fb->lastBin = std::min(kRadialBins, int(std::ceil(N / fb->samplesPerBin)) + 1);
    for (int j = 0; j < kRadialBins; ++j) {
        fb->first[j] = std::min(edges[j], N - 1);
        fb->count[j] = std::max(fb->first[j] + 1, edges[j + 1]) - fb->first[j];
        fb->countF[j] = float(fb->count[j]);
    }
    // Bins one after the other from sample 0, each inside the samples.
    int j = 0;
    for (int at = 0; j < fb->lastBin && fb->first[j] == at && at + fb->count[j] <= N; ++j)
        at += fb->count[j];
    fb->contiguous = j;
}

std::uint8_t* fanRadialTable(BottomCalculationResult* r)
{
    return reinterpret_cast<std::uint8_t*>(r->workBufferA + kFanMapOffset + kFanPixels);
}

namespace {

// The bins inside the image for a beam's direction.
int binsInImage(const FanBins& fb, float angleDeg)
{
    const double ph = angleDeg * kDeg;
    const double rMax
        = std::min(kFanHeight / std::max(1e-3, std::cos(ph)), 411.0 / std::max(1e-3, std::fabs(std::sin(ph))));
    return std::min(fb.lastBin, int(rMax) + 2);
}

// The divisions and logarithms after the sums, in passes the compiler
// vectorises (each division waited for its sum).
ZELPH_CLONES void finishRadialRow(const FanBins& fb, const DbScale& scale, int bins, float* mean, std::uint8_t* out)
{
    for (int j = 0; j < bins; ++j)
        mean[j] /= fb.countF[j];
    for (int j = 0; j < bins; ++j)
        out[j] = std::uint8_t(scale.byteOf(powerDb(mean[j])));
    for (int j = bins; j < kRadialBins; ++j)
        out[j] = 0;
}

} // namespace

ZELPH_CLONES void fanRadialRow(
    const CoarsePowers& cp, const FanBins& fb, const DbScale& scale, float angleDeg, int index, std::uint8_t* out)
{
    const float* row = cp.row(index);
    const int bins = binsInImage(fb, angleDeg);
    float mean[kRadialBins];
    if (fb.samplesPerBin >= 8.0)
        sumLongBins(row, cp.noise, fb.first, fb.count, bins, mean);
    else
        sumShortBins(row, cp.noise, fb.first, fb.count, bins, mean);
    finishRadialRow(fb, scale, bins, mean, out);
}

void fanRadialRows(const CoarsePowers& cp, const FanBins& fb, const DbScale& scale, const Beam* beams, int b0,
    int count, float* scratch, std::uint8_t* radial)
{
    // Short bins of eight beams at once, a beam in each lane, each lane
    // summing its bin in order: the same sums as one beam at a time.
    const int jc = fb.contiguous;
    if (count != 8 || !scratch || fb.samplesPerBin >= 8.0 || jc < 1 || !simd::haveAvx2()) {
        for (int b = b0; b < b0 + count; ++b)
            fanRadialRow(cp, fb, scale, beams[b].angleDeg, b, radial + size_t(b) * kRadialBins);
        return;
    }
    float means[8][kRadialBins];
    simd::shortBinSums8Avx2(cp.row(b0), int(cp.stride), cp.noise, fb.count, jc, scratch, &means[0][0], kRadialBins);
    for (int l = 0; l < 8; ++l) {
        const int b = b0 + l;
        const int bins = binsInImage(fb, beams[b].angleDeg);
        float* mean = means[l];
        if (bins > jc)
            sumShortBins(cp.row(b), cp.noise, fb.first + jc, fb.count + jc, bins - jc, mean + jc);
        finishRadialRow(fb, scale, bins, mean, radial + size_t(b) * kRadialBins);
    }
}

ZELPH_CLONES void drawFanImage(BottomCalculationResult* r, PrivateState* stp, const Settings& s, const Beam* beams,
    const CoarsePowers& cp, const DbScale& scale, double rangeM, double metresPerSample, bool radialDone)
{
    const int N = cp.N, B = cp.B;
    const float* power = cp.power;
    const double c = s.soundSpeed;
    const bool havePower = N >= 16 && power;
    float* A = r->workBufferA;
    PrivateState& st = *stp;
    // Fan image: each pixel looks up (beam, sample) through a map built once
    // per geometry and kept in workBufferA.
    if (r->fanImage) {
        std::uint8_t* img = r->fanImage;
        if (!havePower) {
            std::memset(img, 0, size_t(kFanPixels));
        } else {
            auto* map = reinterpret_cast<std::uint32_t*>(A + kFanMapOffset);
            std::uint8_t* radial = fanRadialTable(r);
            auto* spans = reinterpret_cast<std::int16_t*>(radial + kFanSpanOffset);
            const float key[8] = { float(rangeM), float(N), float(B), float(c), s.leftDeg, s.rightDeg,
                s.equidistant ? 2.0f : 1.0f, 3.0f };
            if (!st.fanKeyValid || std::memcmp(key, st.fanKey, sizeof(key)) != 0) {
                const double pix = rangeM / kFanHeight; // metres per pixel
                const double a0 = beams[0].angleDeg * kDeg, a1 = beams[B - 1].angleDeg * kDeg;
                for (int row = 0; row < kFanHeight; ++row) {
                    const double d = (row + 0.5) * pix;
                    for (int col = 0; col < kFanWidth; ++col) {
                        // Column 0 is drawn at the right (starboard) edge.
                        const double h = (410.5 - col) * pix;
                        const double rho = std::sqrt(h * h + d * d);
                        const double phi = std::atan2(h, d);
                        std::uint32_t entry = kMaxBeams * kRadialBins; // a zero byte past the table
                        const int k = int(rho / pix);                  // radial bin of one pixel
                        if (phi >= a0 && phi <= a1 && k < kRadialBins && (k + 0.5) * pix < N * metresPerSample) {
                            int b;
                            if (s.equidistant) {
                                const double t0 = std::tan(a0), t1 = std::tan(a1);
                                b = int(std::lround((std::tan(phi) - t0) / (t1 - t0) * (B - 1)));
                            } else {
                                b = int(std::lround((phi - a0) / (a1 - a0) * (B - 1)));
                            }
                            b = std::clamp(b, 0, B - 1);
                            entry = std::uint32_t(b * kRadialBins + k);
                        }
                        map[row * kFanWidth + col] = entry;
                    }
                    // The fan covers one run of each row (inside the swath and
                    // the range); the rest is black.
                    const std::uint32_t* line = map + row * kFanWidth;
                    int c0 = 0, c1 = kFanWidth;
                    while (c0 < kFanWidth && line[c0] == kMaxBeams * kRadialBins)
                        ++c0;
                    while (c1 > c0 && line[c1 - 1] == kMaxBeams * kRadialBins)
                        --c1;
                    spans[2 * row] = std::int16_t(c0);
                    spans[2 * row + 1] = std::int16_t(c1);
                }
                std::memcpy(st.fanKey, key, sizeof(key));
                st.fanKeyValid = 1;
            }
            // Each beam averaged over radial bins of one pixel, as bytes: the
            // image then reads a 135 kB table instead of the whole ping.
            if (!radialDone) {
                FanBins fb;
                fanBins(rangeM, metresPerSample, N, &fb);
                for (int b = 0; b < B; ++b)
                    fanRadialRow(cp, fb, scale, beams[b].angleDeg, b, radial + size_t(b) * kRadialBins);
            }
            radial[kMaxBeams * kRadialBins] = 0;
            const bool avx2 = simd::haveAvx2();
            for (int row = 0; row < kFanHeight; ++row) {
                const int c0 = spans[2 * row], c1 = spans[2 * row + 1];
                std::uint8_t* out = img + row * kFanWidth;
                const std::uint32_t* line = map + row * kFanWidth;
                // The map comes from memory; asked for two rows ahead, the
                // lookups no longer wait for it.
                if (row + 2 < kFanHeight) {
                    const std::uint32_t* ahead = map + (row + 2) * kFanWidth;
                    for (int col = spans[2 * row + 4]; col < spans[2 * row + 5]; col += 16)
                        __builtin_prefetch(ahead + col, 0, 2);
                }
                std::memset(out, 0, size_t(c0));
                if (avx2) {
                    simd::gatherBytesAvx2(radial, line + c0, c1 - c0, out + c0);
                } else {
                    for (int col = c0; col < c1; ++col)
                        out[col] = radial[line[col]];
                }
                std::memset(out + c1, 0, size_t(kFanWidth - c1));
            }
        }
    }
}

} // namespace zelph
