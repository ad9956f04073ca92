#include "ImageOps.h"

#include <cmath>
#include <emmintrin.h>
#include <sleef.h>

namespace imageops {

void grayToRgb(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = src + std::ptrdiff_t(y) * srcStride;
        std::uint8_t* d = dst + std::ptrdiff_t(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            d[3 * x] = s[x];
            d[3 * x + 1] = s[x];
            d[3 * x + 2] = s[x];
        }
    }
}

void lookupRgb(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width, int height,
               const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue)
{
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = src + std::ptrdiff_t(y) * srcStride;
        std::uint8_t* d = dst + std::ptrdiff_t(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            d[3 * x] = red[s[3 * x]];
            d[3 * x + 1] = green[s[3 * x + 1]];
            d[3 * x + 2] = blue[s[3 * x + 2]];
        }
    }
}

// SLEEF's 3.5-ulp logarithm, four lanes at a time: the values end up as
// bytes, so the last ulps never show.
void lnInPlace(float* values, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(values + i, Sleef_logf4_u35(_mm_loadu_ps(values + i)));
    for (; i < count; ++i)
        values[i] = std::log(values[i]);
}

void lnInPlaceScalar(float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        values[i] = std::log(values[i]);
}

void mulInPlace(float* values, std::size_t count, float factor)
{
    for (std::size_t i = 0; i < count; ++i)
        values[i] *= factor;
}

namespace {
inline std::uint8_t toByte(float v)
{
    // The comparisons send NaN to 0 and clamp before the conversion.
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    return std::uint8_t(std::nearbyint(v));
}
} // namespace

void floatToU8(const float* src, int srcStride, std::uint8_t* dst, int dstStride, int width, int height)
{
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
    for (int y = 0; y < height; ++y) {
        const float* s = reinterpret_cast<const float*>(reinterpret_cast<const char*>(src) + std::ptrdiff_t(y) * srcStride);
        std::uint8_t* d = dst + std::ptrdiff_t(y) * dstStride;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            __m128i q[4];
            for (int k = 0; k < 4; ++k) {
                __m128 v = _mm_loadu_ps(s + x + 4 * k);
                v = _mm_and_ps(v, _mm_cmpgt_ps(v, zero)); // NaN and <= 0 -> 0
                v = _mm_min_ps(v, top);
                q[k] = _mm_cvtps_epi32(v); // nearest, halves to even
            }
            const __m128i lo = _mm_packs_epi32(q[0], q[1]);
            const __m128i hi = _mm_packs_epi32(q[2], q[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(lo, hi));
        }
        for (; x < width; ++x)
            d[x] = toByte(s[x]);
    }
}

} // namespace imageops
