// The part beams with 512-bit vectors; called only where the processor has
// AVX-512F and BW (this file's code may use them anywhere).
#include "Simd.h"
#include "SimdFine.h"

#include <cstddef>
// GCC 12 takes the intrinsics' deliberately undefined source vectors for
// uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace zelph::simd {
namespace {

// hadd of a and b in each 256-bit half: [a0 + a1, a2 + a3, b0 + b1, b2 + b3]
// in each 128-bit lane, the same sums.
inline __m512 hadd(__m512 a, __m512 b)
{
    return _mm512_add_ps(_mm512_shuffle_ps(a, b, 0x88), _mm512_shuffle_ps(a, b, 0xDD));
}

} // namespace

void partBeamsAvx512(const char* rows, int n, int stride, const std::int16_t* weightsRe, const std::int16_t* weightsIm,
    float scale, float* outRe, float* outIm, int outStride)
{
    const __m512 k = _mm512_set1_ps(scale);
    int i = 0;
    // One part over eight samples at a time, re and im from the same load
    // and summed side by side (re in the low half, im in the high): pairs
    // j and j + 8 of the sixteen pair products first, then the eight lanes
    // as partBeamsAvx2 adds them.
    for (; i + 8 <= n; i += 8) {
        const char* at = rows + std::ptrdiff_t(i) * stride;
        for (int q = 0; q < 8; ++q) {
            const __m512i wa = _mm512_loadu_si512(weightsRe + 32 * q), wb = _mm512_loadu_si512(weightsIm + 32 * q);
            __m512 z[8];
            for (int s = 0; s < 8; ++s) {
                const __m512i v = _mm512_loadu_si512(at + std::ptrdiff_t(s) * stride + 64 * q);
                const __m512 pr = _mm512_cvtepi32_ps(_mm512_madd_epi16(v, wa));
                const __m512 pi = _mm512_cvtepi32_ps(_mm512_madd_epi16(v, wb));
                z[s] = _mm512_add_ps(_mm512_shuffle_f32x4(pr, pi, 0x44), _mm512_shuffle_f32x4(pr, pi, 0xEE));
            }
            const __m512 t = hadd(hadd(z[0], z[1]), hadd(z[2], z[3])); // re | im
            const __m512 u = hadd(hadd(z[4], z[5]), hadd(z[6], z[7]));
            const __m512 lo = _mm512_shuffle_f32x4(t, u, _MM_SHUFFLE(2, 0, 2, 0));
            const __m512 hi = _mm512_shuffle_f32x4(t, u, _MM_SHUFFLE(3, 1, 3, 1));
            const __m512 sum = _mm512_mul_ps(_mm512_add_ps(lo, hi), k);
            const __m512 out = _mm512_shuffle_f32x4(sum, sum, _MM_SHUFFLE(3, 1, 2, 0));
            const std::ptrdiff_t at0 = std::ptrdiff_t(q) * outStride + i;
            _mm256_storeu_ps(outRe + at0, _mm512_castps512_ps256(out));
            _mm256_storeu_ps(outIm + at0, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(out), 1)));
        }
    }
    if (i < n)
        partBeamsAvx2(rows + std::ptrdiff_t(i) * stride, n - i, stride, weightsRe, weightsIm, scale, outRe + i,
            outIm + i, outStride);
}

} // namespace zelph::simd
