// Coarse beams: every time sample's 128 elements, tapered and zero-padded
// to 256, through one complex FFT (16 samples per FFTW call); the bin nearest
// each beam's direction gives its power, divided by the background.
#include "Detector.h"
#include "Simd.h"
#include "SimdCoarse.h"
#include "Stages.h"

#include <fftw3.h>

#include <cstdint>
#include <immintrin.h>
#include <mutex>

namespace zelph {
namespace {

// ---------------------------------------------------------------------------
// Shared read-only state: the FFT plan (FFTW's planner is not thread-safe).

std::once_flag g_once;
fftwf_plan g_plan = nullptr;

void buildShared()
{
    fftwf_complex* in = fftwf_alloc_complex(size_t(kFft) * kBlock);
    fftwf_complex* out = fftwf_alloc_complex(size_t(kFft) * kBlock);
    int n = kFft;
    g_plan
        = fftwf_plan_many_dft(1, &n, kBlock, in, nullptr, 1, kFft, out, nullptr, 1, kFft, FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_free(in);
    fftwf_free(out);
}

// Runs when the last binding unloads the library (or at exit): the plan and
// FFTW's planner memory go with it, so repeated load/unload cycles leak nothing.
struct SharedCleanup
{
    ~SharedCleanup()
    {
        if (g_plan) {
            fftwf_destroy_plan(g_plan);
            g_plan = nullptr;
            fftwf_cleanup();
        }
    }
} g_cleanup;

} // namespace

void prepareShared()
{
    std::call_once(g_once, buildShared);
}

ZELPH_CLONES void formCoarseBeams(const char* data, const Beam* beams, const float* taper, CoarsePowers* cp)
{
    const int N = cp->N, B = cp->B;
    float* power = cp->power;
    float* maxPower = cp->maxPower;
    float* noise = cp->noise;
    cp->clipped.assign(size_t(std::max(N, 0)), 0);
    cp->damaged.assign(size_t(std::max(N, 0)), std::int16_t(-1));
    if (cp->sideSums) {
        cp->portSum.assign(size_t(std::max(N, 0)), 0.0f);
        cp->stbdSum.assign(size_t(std::max(N, 0)), 0.0f);
    }
    if (N < 16 || !power)
        return;
    const bool avx2 = simd::haveAvx2();
    alignas(32) float taper2[2 * kE]; // per I and Q
    // Beam power of the converter's own quantisation noise (variance 1/12 a
    // component): the background never counts as quieter than that, or a
    // stray count in silent, zero-valued water would pass as an echo.
    float quantisationPower = 0.0f;
    for (int e = 0; e < kE; ++e) {
        taper2[2 * e] = taper2[2 * e + 1] = taper[e];
        quantisationPower += taper[e] * taper[e] * (2.0f / 12.0f);
    }
    int bins[kMaxBeams];
    for (int b = 0; b < B; ++b)
        bins[b] = beams[b].bin;
    alignas(64) fftwf_complex in[kBlock * kFft];
    alignas(64) fftwf_complex out[kBlock * kFft];
    std::memset(in, 0, sizeof(in));
    // Blocks go in groups of four: each beam's row is then written 64
    // samples at a time, not 16 (256 rows far apart in memory).
    constexpr int kGroup = 4 * kBlock;
    alignas(64) float groupPower[kMaxBeams][kGroup];
    float groupInv[kGroup / kBlock];
    // Rows on whole lines get a full block's 16 samples of a beam as one
    // line stored past the caches (not read first; 256 rows far apart would
    // only push the ping's samples out), a share of the beams after each
    // sample of the next block: the stores drain while the core works, not
    // in one burst. Other rows are written by groups.
    const bool linedRows = avx2 && cp->stride % 16 == 0 && reinterpret_cast<std::uintptr_t>(power) % 64 == 0;
    const int rowsPerSample = (B + kBlock - 1) / kBlock;
    struct Pending
    {
        int at = -1;          // the block's place in groupPower, or -1 for none
        int k0 = 0, next = 0; // its first sample, its next beam to write
        float inv = 0.0f;
        alignas(32) float mx[kBlock];
    } pending;
    auto writePending = [&](int upTo) {
        if (pending.at < 0 || pending.next >= upTo)
            return;
        simd::streamBlockRowsAvx2(&groupPower[0][0] + pending.at, kGroup, pending.next, upTo, pending.inv,
            power + pending.k0, cp->stride, pending.mx);
        pending.next = upTo;
    };
    auto finishPending = [&] {
        if (pending.at < 0)
            return;
        writePending(B);
        for (int j = 0; j < kBlock; ++j) {
            maxPower[pending.k0 + j] = pending.mx[j];
            noise[pending.k0 + j] = 1.0f / pending.inv;
        }
        pending.at = -1;
    };
    for (int g0 = 0; g0 < N; g0 += kGroup) {
        const int ng = std::min(kGroup, N - g0);
        int streamed = 0; // samples of the group whose rows are streamed
        for (int k0 = g0; k0 < g0 + ng; k0 += kBlock) {
            const int nb = std::min(kBlock, N - k0);
            for (int j = 0; j < nb; ++j) {
                // The next group's samples come from memory while this group
                // is worked on: a sample's lines at a time (all of a group's
                // at once stall on the misses outstanding).
                if (k0 + j + kGroup < N) {
                    const char* next = data + beamdata::offsetOf(k0 + j + kGroup, 0);
                    for (int at = 0; at < beamdata::kBytesPerSample; at += 64)
                        __builtin_prefetch(next + at, 0, 2);
                }
                const auto* raw = reinterpret_cast<const AliasedInt16*>(data + beamdata::offsetOf(k0 + j, 0));
                float* dst = in[j * kFft];
                int full = 0; // values at full scale
                float sumSq = 0.0f, maxSq = 0.0f;
                if (avx2) {
                    full = simd::convertSampleAvx2(raw, taper2, dst, &sumSq, &maxSq);
                } else {
                    for (int e = 0; e < kE; ++e) {
                        const float re = raw[2 * e], im = raw[2 * e + 1];
                        const float m = re * re + im * im;
                        sumSq += m;
                        maxSq = std::max(maxSq, m);
                        dst[2 * e] = re * taper2[2 * e];
                        dst[2 * e + 1] = im * taper2[2 * e + 1];
                        full += ((raw[2 * e] >= 32767) | (raw[2 * e] <= -32768))
                            + ((raw[2 * e + 1] >= 32767) | (raw[2 * e + 1] <= -32768));
                    }
                }
                // Sound reaches every element at once, so one element far above
                // all the others is a damaged value: it would otherwise ring in
                // every beam at that instant. It is left out here and finely.
                if (maxSq > kSpikeFloor && maxSq > kSpikeRatio * (sumSq - maxSq) / (kE - 1)) {
                    // Rare: find it, and whether it is alone (else the whole
                    // sample goes).
                    int e = 0;
                    while (
                        e < kE - 1 && float(raw[2 * e]) * raw[2 * e] + float(raw[2 * e + 1]) * raw[2 * e + 1] < maxSq)
                        ++e;
                    float restSq = 0.0f, secondSq = 0.0f;
                    for (int i = 0; i < kE; ++i) {
                        const float m = float(raw[2 * i]) * raw[2 * i] + float(raw[2 * i + 1]) * raw[2 * i + 1];
                        if (i != e) {
                            secondSq = std::max(secondSq, m);
                            restSq += m;
                        }
                    }
                    const bool alone
                        = !(secondSq > kSpikeFloor && secondSq > kSpikeRatio * (restSq - secondSq) / (kE - 2));
                    if (alone) {
                        dst[2 * e] = dst[2 * e + 1] = 0.0f;
                        full -= ((raw[2 * e] >= 32767) | (raw[2 * e] <= -32768))
                            + ((raw[2 * e + 1] >= 32767) | (raw[2 * e + 1] <= -32768));
                    } else {
                        std::fill(dst, dst + 2 * kE, 0.0f);
                        full = 0;
                        e = kE;
                    }
                    cp->damaged[size_t(k0 + j)] = std::int16_t(e);
                }
                cp->clipped[size_t(k0 + j)] = std::uint8_t(std::min(full, 255));
                writePending(std::min(B, (j + 1) * rowsPerSample));
            }
            finishPending();
            fftwf_execute_dft(g_plan, in, out);
            // Beam powers of the block, normalised by the background: the
            // median over beams of the block means (the echo occupies few
            // beams at any instant; TVG makes the background grow with time).
            // Every fourth beam is plenty for a median and four times cheaper.
            const int at = k0 - g0;
            const int step = B >= 32 ? 4 : 1;
            if (avx2 && nb == kBlock) {
                simd::beamPowersAvx2(&out[0][0], bins, B, &groupPower[0][0] + at, kGroup);
            } else {
                for (int b = 0; b < B; ++b) {
                    const int bin = bins[b];
                    float* blockPower = groupPower[b] + at;
                    for (int j = 0; j < nb; ++j) {
                        const float* z = out[j * kFft + bin];
                        blockPower[j] = z[0] * z[0] + z[1] * z[1];
                    }
                }
            }
            alignas(32) float means[kMaxBeams];
            int nm = 0;
            if (avx2 && nb == kBlock) {
                nm = simd::blockMeansAvx2(&groupPower[0][0] + at, kGroup, B, step, means);
            } else {
                for (int b = 0; b < B; b += step) {
                    const float* blockPower = groupPower[b] + at;
                    float sum = 0;
                    for (int j = 0; j < nb; ++j)
                        sum += blockPower[j];
                    means[nm++] = sum / nb;
                }
            }
            // (The sign of a zero median is lost in the maximum.)
            float median;
            if (!(avx2 && nm % 8 == 0 && simd::kthSmallestAvx2(means, nm, nm / 2, &median)))
                median = kthSmallest(means, nm, nm / 2);
            groupInv[at / kBlock] = 1.0f / std::max({ median, quantisationPower, 1e-20f });
            if (linedRows && nb == kBlock) {
                pending.at = at;
                pending.k0 = k0;
                pending.next = 0;
                pending.inv = groupInv[at / kBlock];
                std::fill(pending.mx, pending.mx + kBlock, 0.0f);
                streamed = at + kBlock;
            }
        }
        alignas(64) float mx[kGroup] = {};
        alignas(64) float inv[kGroup];
        for (int j = 0; j < ng; ++j)
            inv[j] = groupInv[j / kBlock];
        for (int b = 0; b < B; ++b) {
            float* row = power + b * cp->stride + g0;
            const float* gp = groupPower[b];
            for (int j = streamed; j < ng; ++j) {
                const float v = gp[j] * inv[j];
                row[j] = v;
                mx[j] = std::max(mx[j], v);
            }
            // The side-scan's sums while the group is at hand (beam by
            // beam, as the row once summed them from the whole ping).
            if (cp->sideSums) {
                float* acc = (beams[b].angleDeg < 0.0f ? cp->portSum.data() : cp->stbdSum.data()) + g0;
                for (int j = 0; j < ng; ++j)
                    acc[j] += gp[j] * inv[j];
            }
        }
        for (int j = streamed; j < ng; ++j) {
            maxPower[g0 + j] = mx[j];
            noise[g0 + j] = 1.0f / inv[j];
        }
    }
    finishPending();
    if (linedRows)
        _mm_sfence(); // the rows are read by the next stage
}

} // namespace zelph
