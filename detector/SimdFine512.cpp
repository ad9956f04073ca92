// The part beams with 512-bit vectors; called only where the processor has
// AVX-512F and BW (this file's code may use them anywhere).
#include "Simd.h"
#include "SimdFine.h"

#include <cstddef>
// GCC 12 takes the intrinsics' deliberately undefined source vectors for
// uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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
    // One part over eight samples at a time. Samples s and s + 4 side by
    // side: the first eight elements of both in one vector, the last eight
    // in another, so that the pair products of element j and j + 8 meet in
    // the same lane; then the eight lanes as partBeamsAvx2 adds them.
    for (; i + 8 <= n; i += 8) {
        const char* at = rows + std::ptrdiff_t(i) * stride;
        for (int q = 0; q < 8; ++q) {
            const auto* wr = reinterpret_cast<const __m256i*>(weightsRe + 32 * q);
            const auto* wi = reinterpret_cast<const __m256i*>(weightsIm + 32 * q);
            const __m512i waLo = _mm512_broadcast_i64x4(_mm256_loadu_si256(wr));
            const __m512i waHi = _mm512_broadcast_i64x4(_mm256_loadu_si256(wr + 1));
            const __m512i wbLo = _mm512_broadcast_i64x4(_mm256_loadu_si256(wi));
            const __m512i wbHi = _mm512_broadcast_i64x4(_mm256_loadu_si256(wi + 1));
            __m512 re[4], im[4]; // samples s | s + 4
            for (int s = 0; s < 4; ++s) {
                const auto* a = reinterpret_cast<const __m256i*>(at + std::ptrdiff_t(s) * stride + 64 * q);
                const auto* b = reinterpret_cast<const __m256i*>(at + std::ptrdiff_t(s + 4) * stride + 64 * q);
                const __m512i lo
                    = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(a)), _mm256_loadu_si256(b), 1);
                const __m512i hi = _mm512_inserti64x4(
                    _mm512_castsi256_si512(_mm256_loadu_si256(a + 1)), _mm256_loadu_si256(b + 1), 1);
                re[s] = _mm512_add_ps(
                    _mm512_cvtepi32_ps(_mm512_madd_epi16(lo, waLo)), _mm512_cvtepi32_ps(_mm512_madd_epi16(hi, waHi)));
                im[s] = _mm512_add_ps(
                    _mm512_cvtepi32_ps(_mm512_madd_epi16(lo, wbLo)), _mm512_cvtepi32_ps(_mm512_madd_epi16(hi, wbHi)));
            }
            const __m512 tr = hadd(hadd(re[0], re[1]), hadd(re[2], re[3])); // t | u of the 256-bit code
            const __m512 ti = hadd(hadd(im[0], im[1]), hadd(im[2], im[3]));
            const __m512 lo = _mm512_shuffle_f32x4(tr, ti, _MM_SHUFFLE(2, 0, 2, 0));
            const __m512 hi = _mm512_shuffle_f32x4(tr, ti, _MM_SHUFFLE(3, 1, 3, 1));
            const __m512 out = _mm512_mul_ps(_mm512_add_ps(lo, hi), k); // re | im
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
