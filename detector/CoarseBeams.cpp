// Coarse beams: every time sample's 128 elements, tapered and zero-padded
// to 256, through one complex FFT (16 samples per FFTW call); the bin nearest
// each beam's direction gives its power, divided by the background.
#include "Detector.h"
#include "Stages.h"

#include <fftw3.h>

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
    g_plan = fftwf_plan_many_dft(1, &n, kBlock, in, nullptr, 1, kFft, out, nullptr, 1, kFft, FFTW_FORWARD,
                                 FFTW_ESTIMATE);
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

void formCoarseBeams(const char* data, const Beam* beams, const float* taper, CoarsePowers* cp)
{
    const int N = cp->N, B = cp->B;
    float* power = cp->power;
    float* maxPower = cp->maxPower;
    float* noise = cp->noise;
    cp->clipped.assign(size_t(std::max(N, 0)), 0);
    if (N < 16 || !power)
        return;
    float taper2[2 * kE]; // per I and Q
    // Beam power of the converter's own quantisation noise (variance 1/12 a
    // component): the background never counts as quieter than that, or a
    // stray count in silent, zero-valued water would pass as an echo.
    float quantisationPower = 0.0f;
    for (int e = 0; e < kE; ++e) {
        taper2[2 * e] = taper2[2 * e + 1] = taper[e];
        quantisationPower += taper[e] * taper[e] * (2.0f / 12.0f);
    }
    alignas(64) fftwf_complex in[kBlock * kFft];
    alignas(64) fftwf_complex out[kBlock * kFft];
    std::memset(in, 0, sizeof(in));
    for (int k0 = 0; k0 < N; k0 += kBlock) {
        const int nb = std::min(kBlock, N - k0);
        for (int j = 0; j < nb; ++j) {
            const auto* raw = reinterpret_cast<const AliasedInt16*>(data + beamdata::offsetOf(k0 + j, 0));
            float* dst = in[j * kFft];
            int full = 0; // elements with I or Q at full scale
            for (int e = 0; e < kE; ++e) {
                dst[2 * e] = raw[2 * e] * taper2[2 * e];
                dst[2 * e + 1] = raw[2 * e + 1] * taper2[2 * e + 1];
                full += std::max(std::abs(int(raw[2 * e])), std::abs(int(raw[2 * e + 1]))) >= 32767;
            }
            cp->clipped[size_t(k0 + j)] = std::uint8_t(full);
        }
        fftwf_execute_dft(g_plan, in, out);
        // Beam powers of the block, normalised by the background: the
        // median over beams of the block means (the echo occupies few
        // beams at any instant; TVG makes the background grow with time).
        alignas(32) float blockPower[kMaxBeams][kBlock];
        float means[kMaxBeams];
        for (int b = 0; b < B; ++b) {
            const int bin = beams[b].bin;
            float sum = 0;
            for (int j = 0; j < nb; ++j) {
                const float* z = out[j * kFft + bin];
                const float pw = z[0] * z[0] + z[1] * z[1];
                blockPower[b][j] = pw;
                sum += pw;
            }
            means[b] = sum / nb;
        }
        // Every fourth beam is plenty for a median and four times cheaper.
        int nm = 0;
        for (int b = 0; b < B; b += (B >= 32 ? 4 : 1))
            means[nm++] = means[b];
        std::nth_element(means, means + nm / 2, means + nm);
        const float inv = 1.0f / std::max({means[nm / 2], quantisationPower, 1e-20f});
        float mx[kBlock] = {};
        for (int b = 0; b < B; ++b) {
            float* row = power + size_t(b) * N + k0;
            for (int j = 0; j < nb; ++j) {
                const float v = blockPower[b][j] * inv;
                row[j] = v;
                mx[j] = std::max(mx[j], v);
            }
        }
        for (int j = 0; j < nb; ++j) {
            maxPower[k0 + j] = mx[j];
            noise[k0 + j] = 1.0f / inv;
        }
    }
}

} // namespace zelph
