// Eight lanes of SLEEF's logarithm; built with AVX2 and FMA enabled and
// called only on processors that have them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>
#include <sleef.h>

namespace imageops::detail {

void lnInPlaceAvx2(float* values, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(values + i, Sleef_logf8_u35avx2(_mm256_loadu_ps(values + i)));
    for (; i < count; ++i)
        values[i] = std::log(values[i]);
}

// factor * ln(v) to bytes in one pass: the same rounding and saturation as
// floatToU8 (NaN and <= 0 to 0, nearest with halves to even, at most 255).
// Returns how many values it did (a multiple of 8).
std::size_t lnScaleToU8Avx2(const float* src, std::size_t count, float factor, std::uint8_t* dst)
{
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f), k = _mm256_set1_ps(factor);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 v = _mm256_mul_ps(Sleef_logf8_u35avx2(_mm256_loadu_ps(src + i)), k);
        v = _mm256_and_ps(v, _mm256_cmp_ps(v, zero, _CMP_GT_OQ));
        v = _mm256_min_ps(v, top);
        const __m256i q = _mm256_cvtps_epi32(v);
        const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(w, w));
    }
    return i;
}

} // namespace imageops::detail
