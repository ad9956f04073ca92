/*
 * Converts grey and float rasters into display bytes and texels. lnScaleToU8Rows chains the float
 * routines: an AVX2 pass takes the front of each row where the processor allows it, and lnInPlace,
 * mulInPlace and floatToU8 finish the rest through a scratch row. The lookup routines map bytes
 * through three 256-entry colour tables. The only shared state is the processor check, which is
 * constant.
 */
#include "ImageOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <sleef.h>

namespace imageops {

namespace detail {
void lnInPlaceAvx2(float* values, std::size_t count);
// Returns how many values it finished from the front of the row; the caller has to convert the
// others.
std::size_t lnScaleToU8Avx2(const float* src, std::size_t count, float factor, std::uint8_t* dst);
} // namespace detail

namespace {
// Both features are tested because the AVX2 unit is built with FMA as well; an illegal instruction
// would follow if either were absent.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

void grayToRgb(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        // The row number is widened before the multiplication, so the offset of a large image
        // can't overflow int.
        const std::uint8_t* s = src + std::ptrdiff_t(y) * srcStride;
        std::uint8_t* d = dst + std::ptrdiff_t(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            d[3 * x] = s[x];
            d[3 * x + 1] = s[x];
            d[3 * x + 2] = s[x];
        }
    }
}

// Each channel has its own table: a pixel (10, 20, 30) becomes (red[10], green[20], blue[30]). A
// byte is read just before its own place is written, so src and dst may be the same image with
// equal strides.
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

// SLEEF's 3.5-ulp logarithm, eight lanes at a time where the processor has
// AVX2, else four: the values end up as bytes, so the last ulps never show.
void lnInPlace(float* values, std::size_t count)
{
    if (kHaveAvx2) {
        detail::lnInPlaceAvx2(values, count);
        return;
    }
    // Ten values make two groups of four, and std::log takes the last two.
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
    // In the default rounding mode halves go to the even neighbour, as in the vector path: 2.5
    // gives 2 and 3.5 gives 4.
    return std::uint8_t(std::nearbyint(v));
}
} // namespace

void floatToU8(const float* src, int srcStride, std::uint8_t* dst, int dstStride, int width, int height)
{
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
    for (int y = 0; y < height; ++y) {
        const float* s
            = reinterpret_cast<const float*>(reinterpret_cast<const char*>(src) + std::ptrdiff_t(y) * srcStride);
        std::uint8_t* d = dst + std::ptrdiff_t(y) * dstStride;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            __m128i q[4];
            for (int k = 0; k < 4; ++k) {
                __m128 v = _mm_loadu_ps(s + x + 4 * k);
                v = _mm_and_ps(v, _mm_cmpgt_ps(v, zero)); // NaN and <= 0 -> 0
                // The clamp must come before the conversion: 3e9 doesn't fit an int32, would
                // convert to the most negative one and end up as 0 instead of 255.
                v = _mm_min_ps(v, top);
                q[k] = _mm_cvtps_epi32(v); // nearest, halves to even
            }
            // The values are already within 0..255, so neither packing step changes them, and the
            // order of the 16 pixels is kept.
            const __m128i lo = _mm_packs_epi32(q[0], q[1]);
            const __m128i hi = _mm_packs_epi32(q[2], q[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(lo, hi));
        }
        for (; x < width; ++x)
            d[x] = toByte(s[x]);
    }
}

// With factor 50 a value of 100 gives 50 * 4.605 = 230.26, stored as 230. For a positive factor,
// zero becomes -inf and then byte 0.
void lnScaleToU8Rows(const float* src, int values, int rows, float factor, float* scratch, std::uint8_t* dst)
{
    for (int r = 0; r < rows; ++r) {
        const float* row = src + std::ptrdiff_t(r) * values;
        std::uint8_t* out = dst + std::ptrdiff_t(r) * values;
        // With AVX2 the whole chain runs in registers, reading the row in place.
        const int done = kHaveAvx2 ? int(detail::lnScaleToU8Avx2(row, std::size_t(values), factor, out)) : 0;
        const int rest = values - done;
        if (rest == 0)
            continue;
        // The logarithm works in place, so the remaining values are copied to keep src unchanged.
        std::copy(row + done, row + values, scratch);
        lnInPlace(scratch, std::size_t(rest));
        mulInPlace(scratch, std::size_t(rest), factor);
        floatToU8(scratch, 4 * rest, out + done, rest, rest, 1);
    }
}

void grayToRgbLookup(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, const std::uint8_t* red,
    const std::uint8_t* green, const std::uint8_t* blue)
{
    // On little-endian x86 the lowest byte is stored first, so red has to be in the low bits to
    // come out as R, G, B.
    std::uint32_t packed[256];
    for (int i = 0; i < 256; ++i)
        packed[i] = std::uint32_t(red[i]) | std::uint32_t(green[i]) << 8 | std::uint32_t(blue[i]) << 16;
    // Without this return, count - 1 below would wrap around for an empty image.
    if (count == 0)
        return;
    // Four bytes per pixel, each store's fourth byte overwritten by the next pixel.
    for (std::size_t i = 0; i + 1 < count; ++i)
        std::memcpy(dst + 3 * i, &packed[src[i]], 4);
    // The last pixel is written byte by byte because a four-byte store would run one byte past the
    // 3 * count bytes of dst.
    const std::size_t last = count - 1;
    dst[3 * last] = red[src[last]];
    dst[3 * last + 1] = green[src[last]];
    dst[3 * last + 2] = blue[src[last]];
}

void grayToBgraLookup(const std::uint8_t* src, std::uint32_t* dst, std::size_t count, const std::uint8_t* red,
    const std::uint8_t* green, const std::uint8_t* blue)
{
    std::uint32_t packed[256];
    // Red 0x12, green 0x34 and blue 0x56 pack to 0xff123456, with the alpha byte full.
    for (int i = 0; i < 256; ++i)
        packed[i] = 0xff000000u | std::uint32_t(red[i]) << 16 | std::uint32_t(green[i]) << 8 | std::uint32_t(blue[i]);
    for (std::size_t i = 0; i < count; ++i)
        dst[i] = packed[src[i]];
}

} // namespace imageops
