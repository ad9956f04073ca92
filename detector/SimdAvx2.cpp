// The detector's AVX2 inner loops; called only where the processor has
// AVX2 and FMA (simd::haveAvx2, Simd.cpp: this file's code may use
// them anywhere).
#include "Simd.h"
#include "SimdTranspose.h"

#include <algorithm>
#include <cstddef>
#include <immintrin.h>

namespace zelph::simd {

int convertSampleAvx2(const std::int16_t* raw, const float* taper2, float* dst, float* sumSq, float* maxSq)
{
    // x ^ (x >> 15) is 32767 only for 32767 and -32768
    const __m256i top = _mm256_set1_epi16(32767);
    __m256i full = _mm256_setzero_si256(); // per lane, how many at full scale
    __m256 sum = _mm256_setzero_ps(), mx = _mm256_setzero_ps();
    for (int i = 0; i < 256; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + i));
        full = _mm256_sub_epi16(full, _mm256_cmpeq_epi16(_mm256_xor_si256(v, _mm256_srai_epi16(v, 15)), top));
        const __m256 lo = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)));
        const __m256 hi = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)));
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(lo, _mm256_loadu_ps(taper2 + i)));
        _mm256_storeu_ps(dst + i + 8, _mm256_mul_ps(hi, _mm256_loadu_ps(taper2 + i + 8)));
        const __m256 sl = _mm256_mul_ps(lo, lo), sh = _mm256_mul_ps(hi, hi);
        sum = _mm256_add_ps(sum, _mm256_add_ps(sl, sh));
        mx = _mm256_max_ps(mx, _mm256_hadd_ps(sl, sh)); // I^2 + Q^2 of the eight elements
    }
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(mx), _mm256_extractf128_ps(mx, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    *sumSq = _mm_cvtss_f32(s);
    *maxSq = _mm_cvtss_f32(m);
    const __m256i n = _mm256_madd_epi16(full, _mm256_set1_epi16(1));
    __m128i c = _mm_add_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
    c = _mm_add_epi32(c, _mm_unpackhi_epi64(c, c));
    return _mm_cvtsi128_si32(_mm_add_epi32(c, _mm_shuffle_epi32(c, 1)));
}

namespace {

// Lanes 0..7 of the result: the sums of a[0..7] (each eight lanes).
inline __m256 sumsOfEight(const __m256* a)
{
    const __m256 t = _mm256_hadd_ps(_mm256_hadd_ps(a[0], a[1]), _mm256_hadd_ps(a[2], a[3]));
    const __m256 u = _mm256_hadd_ps(_mm256_hadd_ps(a[4], a[5]), _mm256_hadd_ps(a[6], a[7]));
    return _mm256_add_ps(_mm256_permute2f128_ps(t, u, 0x20), _mm256_permute2f128_ps(t, u, 0x31));
}

} // namespace

namespace {

// The eight parts' beams of one sample, re and im, parts in the lanes:
// pairs of int16 products summed exactly in int32 (weights below 2^14,
// values below 2^15), then in float.
inline void partsOfSample(const __m256i* raw, const __m256i* wa, const __m256i* wb, __m256* re, __m256* im)
{
    __m256 accR[8], accI[8];
    for (int q = 0; q < 8; ++q) {
        const __m256i v0 = _mm256_loadu_si256(raw + 2 * q), v1 = _mm256_loadu_si256(raw + 2 * q + 1);
        const __m256 r0 = _mm256_cvtepi32_ps(_mm256_madd_epi16(v0, _mm256_load_si256(wa + 2 * q)));
        const __m256 r1 = _mm256_cvtepi32_ps(_mm256_madd_epi16(v1, _mm256_load_si256(wa + 2 * q + 1)));
        const __m256 m0 = _mm256_cvtepi32_ps(_mm256_madd_epi16(v0, _mm256_load_si256(wb + 2 * q)));
        const __m256 m1 = _mm256_cvtepi32_ps(_mm256_madd_epi16(v1, _mm256_load_si256(wb + 2 * q + 1)));
        accR[q] = _mm256_add_ps(r0, r1);
        accI[q] = _mm256_add_ps(m0, m1);
    }
    *re = sumsOfEight(accR);
    *im = sumsOfEight(accI);
}

} // namespace

void partBeamsAvx2(const char* rows, int n, int stride, const std::int16_t* weightsRe, const std::int16_t* weightsIm,
    float scale, float* outRe, float* outIm, int outStride)
{
    const auto* wa = reinterpret_cast<const __m256i*>(weightsRe);
    const auto* wb = reinterpret_cast<const __m256i*>(weightsIm);
    const __m256 k = _mm256_set1_ps(scale);
    int i = 0;
    // One part and one of re / im over eight samples at a time: its two
    // weight vectors and eight sums stay in registers, and the sums of
    // eight come out with the samples in the lanes (the same additions in
    // the same order as a sample's parts, so the same values).
    for (; i + 8 <= n; i += 8) {
        const char* at = rows + std::ptrdiff_t(i) * stride;
        for (int q = 0; q < 8; ++q) {
            for (int c = 0; c < 2; ++c) {
                const __m256i* w = c == 0 ? wa : wb;
                const __m256i w0 = _mm256_load_si256(w + 2 * q), w1 = _mm256_load_si256(w + 2 * q + 1);
                __m256 acc[8];
                for (int s = 0; s < 8; ++s) {
                    const auto* raw = reinterpret_cast<const __m256i*>(at + std::ptrdiff_t(s) * stride) + 2 * q;
                    const __m256 p0 = _mm256_cvtepi32_ps(_mm256_madd_epi16(_mm256_loadu_si256(raw), w0));
                    const __m256 p1 = _mm256_cvtepi32_ps(_mm256_madd_epi16(_mm256_loadu_si256(raw + 1), w1));
                    acc[s] = _mm256_add_ps(p0, p1);
                }
                float* out = (c == 0 ? outRe : outIm) + std::ptrdiff_t(q) * outStride + i;
                _mm256_storeu_ps(out, _mm256_mul_ps(sumsOfEight(acc), k));
            }
        }
    }
    for (; i < n; ++i) {
        __m256 re, im;
        partsOfSample(reinterpret_cast<const __m256i*>(rows + std::ptrdiff_t(i) * stride), wa, wb, &re, &im);
        alignas(32) float r[8], m[8];
        _mm256_store_ps(r, _mm256_mul_ps(re, k));
        _mm256_store_ps(m, _mm256_mul_ps(im, k));
        for (int q = 0; q < 8; ++q) {
            outRe[std::ptrdiff_t(q) * outStride + i] = r[q];
            outIm[std::ptrdiff_t(q) * outStride + i] = m[q];
        }
    }
}

void gatherBytesAvx2(const std::uint8_t* table, const std::uint32_t* index, int n, std::uint8_t* out)
{
    const auto* base = reinterpret_cast<const int*>(table);
    const __m256i low = _mm256_set1_epi32(255);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + i));
        const __m256i v = _mm256_and_si256(_mm256_i32gather_epi32(base, at, 1), low);
        const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(w, w));
    }
    for (; i < n; ++i)
        out[i] = table[index[i]];
}

// Not fused: each square rounded, then their sum, as the plain code does.
__attribute__((optimize("fp-contract=off"))) void beamPowersAvx2(
    const float* out, const int* bins, int B, float* powers, int stride)
{
    // Every bin's power once, in tiles of eight bins by eight transforms
    // turned so that each bin's 16 lie together (gathers are slow), then
    // each beam's 16 by two loads.
    alignas(32) float byBin[256 * 16];
    for (int j0 = 0; j0 < 16; j0 += 8) {
        for (int bin = 0; bin < 256; bin += 8) {
            __m256 tile[8];
            for (int j = 0; j < 8; ++j) {
                const float* z = out + 2 * (256 * (j0 + j) + bin);
                const __m256 a = _mm256_loadu_ps(z), b = _mm256_loadu_ps(z + 8);
                // re and im of bins 0 1 4 5 | 2 3 6 7
                const __m256 re = _mm256_shuffle_ps(a, b, 0x88), im = _mm256_shuffle_ps(a, b, 0xDD);
                tile[j] = _mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im));
            }
            transpose8(tile);
            static constexpr int kBinOfLane[8] = { 0, 1, 4, 5, 2, 3, 6, 7 };
            for (int q = 0; q < 8; ++q)
                _mm256_store_ps(byBin + 16 * (bin + kBinOfLane[q]) + j0, tile[q]);
        }
    }
    for (int b = 0; b < B; ++b) {
        const float* src = byBin + 16 * bins[b];
        float* dst = powers + std::ptrdiff_t(b) * stride;
        _mm256_storeu_ps(dst, _mm256_load_ps(src));
        _mm256_storeu_ps(dst + 8, _mm256_load_ps(src + 8));
    }
}

// No fused multiply-add: the fan's plain sums round the product first.
__attribute__((optimize("fp-contract=off"))) void shortBinSums8Avx2(const float* rows, int stride, const float* noise,
    const int* count, int bins, float* columns, float* sums, int sumsStride)
{
    int K = 0;
    for (int j = 0; j < bins; ++j)
        K += count[j];
    // Eight samples of the eight rows at a time, turned into columns.
    int k0 = 0;
    for (; k0 + 8 <= K; k0 += 8) {
        __m256 t[8];
        for (int l = 0; l < 8; ++l)
            t[l] = _mm256_loadu_ps(rows + std::ptrdiff_t(l) * stride + k0);
        transpose8(t);
        for (int i = 0; i < 8; ++i)
            _mm256_storeu_ps(columns + 8 * (k0 + i), t[i]);
    }
    for (; k0 < K; ++k0)
        for (int l = 0; l < 8; ++l)
            columns[8 * k0 + l] = rows[std::ptrdiff_t(l) * stride + k0];
    // Eight bins at a time, turned back into rows.
    int k = 0;
    for (int j0 = 0; j0 < bins; j0 += 8) {
        __m256 acc[8];
        const int nj = std::min(8, bins - j0);
        for (int j = 0; j < nj; ++j) {
            acc[j] = _mm256_setzero_ps();
            for (int i = 0; i < count[j0 + j]; ++i, ++k)
                acc[j]
                    = _mm256_add_ps(acc[j], _mm256_mul_ps(_mm256_loadu_ps(columns + 8 * k), _mm256_set1_ps(noise[k])));
        }
        if (nj == 8) {
            transpose8(acc);
            for (int l = 0; l < 8; ++l)
                _mm256_storeu_ps(sums + std::ptrdiff_t(l) * sumsStride + j0, acc[l]);
        } else {
            alignas(32) float lanes[8];
            for (int j = 0; j < nj; ++j) {
                _mm256_store_ps(lanes, acc[j]);
                for (int l = 0; l < 8; ++l)
                    sums[std::ptrdiff_t(l) * sumsStride + j0 + j] = lanes[l];
            }
        }
    }
}

} // namespace zelph::simd
