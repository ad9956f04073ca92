// The coarse stage's vector loops of SimdCoarse.h; called only where the
// processor has AVX2 and FMA.
#include "SimdCoarse.h"
#include "SimdTranspose.h"

#include <immintrin.h>
#include <limits>

namespace zelph::simd {

int blockMeansAvx2(const float* powers, int stride, int B, int step, float* means)
{
    // Per beam s[l] = p[l] + p[l + 8], a[i] = s[i] + s[i + 4], then
    // (a[0] + a[2]) + (a[1] + a[3]): eight beams at once, turned so that
    // each beam's sums lie in one lane.
    const __m256 n = _mm256_set1_ps(16.0f);
    int nm = 0, b = 0;
    for (; b + 7 * step < B; b += 8 * step, nm += 8) {
        __m256 s[8];
        for (int i = 0; i < 8; ++i) {
            const float* p = powers + std::ptrdiff_t(b + i * step) * stride;
            s[i] = _mm256_add_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8));
        }
        transpose8(s); // s[q] lane i: beam i's s[q]
        const __m256 a0 = _mm256_add_ps(s[0], s[4]), a1 = _mm256_add_ps(s[1], s[5]);
        const __m256 a2 = _mm256_add_ps(s[2], s[6]), a3 = _mm256_add_ps(s[3], s[7]);
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(a0, a2), _mm256_add_ps(a1, a3));
        _mm256_storeu_ps(means + nm, _mm256_div_ps(sum, n));
    }
    for (; b < B; b += step) {
        const float* p = powers + std::ptrdiff_t(b) * stride;
        float s[8];
        for (int l = 0; l < 8; ++l)
            s[l] = p[l] + p[l + 8];
        const float a0 = s[0] + s[4], a1 = s[1] + s[5], a2 = s[2] + s[6], a3 = s[3] + s[7];
        means[nm++] = ((a0 + a2) + (a1 + a3)) / 16.0f;
    }
    return nm;
}

namespace {

// Per lane of c: how many of v[0..n) are below it.
inline __m256i countBelow(const float* v, int n, __m256 c)
{
    __m256i less = _mm256_setzero_si256();
    for (int j = 0; j < n; ++j)
        less = _mm256_sub_epi32(less, _mm256_castps_si256(_mm256_cmp_ps(_mm256_broadcast_ss(v + j), c, _CMP_LT_OQ)));
    return less;
}

inline float horizontalMax(__m256 x)
{
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    return _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
}

inline float horizontalMin(__m256 x)
{
    __m128 m = _mm_min_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
    m = _mm_min_ps(m, _mm_movehl_ps(m, m));
    return _mm_cvtss_f32(_mm_min_ss(m, _mm_shuffle_ps(m, m, 1)));
}

} // namespace

bool kthSmallestAvx2(const float* v, int n, int k, float* kth)
{
    __m256 nan = _mm256_setzero_ps();
    for (int j = 0; j < n; j += 8)
        nan = _mm256_or_ps(nan, _mm256_cmp_ps(_mm256_loadu_ps(v + j), _mm256_loadu_ps(v + j), _CMP_UNORD_Q));
    if (!_mm256_testz_ps(nan, nan))
        return false;
    // The k-th smallest m is the largest value with at most k values below
    // it. Ranking eight of them brackets m (lo <= m < hi); then only the
    // few values inside the bracket need ranking.
    const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256i kk = _mm256_set1_epi32(k);
    __m256 c = _mm256_loadu_ps(v);
    __m256i above = _mm256_cmpgt_epi32(countBelow(v, n, c), kk); // more than k below
    const __m256 lo = _mm256_set1_ps(horizontalMax(_mm256_blendv_ps(c, -inf, _mm256_castsi256_ps(above))));
    const __m256 hi = _mm256_set1_ps(horizontalMin(_mm256_blendv_ps(inf, c, _mm256_castsi256_ps(above))));
    alignas(32) float inside[256 + 8];
    int ni = 0;
    for (int j = 0; j < n; j += 8) {
        const __m256 x = _mm256_loadu_ps(v + j);
        unsigned mask = unsigned(
            _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(x, lo, _CMP_GT_OQ), _mm256_cmp_ps(x, hi, _CMP_LT_OQ))));
        while (mask) {
            inside[ni++] = v[j + __builtin_ctz(mask)];
            mask &= mask - 1;
        }
    }
    // Below a value inside lie those up to lo and those inside below it.
    __m256i atMostLo = _mm256_setzero_si256();
    for (int j = 0; j < n; j += 8)
        atMostLo
            = _mm256_sub_epi32(atMostLo, _mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(v + j), lo, _CMP_LE_OQ)));
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(atMostLo), _mm256_extracti128_si256(atMostLo, 1));
    t = _mm_add_epi32(t, _mm_unpackhi_epi64(t, t));
    const __m256i base = _mm256_set1_epi32(_mm_cvtsi128_si32(_mm_add_epi32(t, _mm_shuffle_epi32(t, 1))));
    __m256 m = lo;
    for (int i = 0; i < ni; i += 8) {
        for (int l = ni; l < i + 8; ++l)
            inside[l] = -std::numeric_limits<float>::infinity(); // ranks 0, below every candidate
        c = _mm256_load_ps(inside + i);
        above = _mm256_cmpgt_epi32(_mm256_add_epi32(base, countBelow(inside, ni, c)), kk);
        m = _mm256_max_ps(m, _mm256_blendv_ps(c, -inf, _mm256_castsi256_ps(above)));
    }
    *kth = horizontalMax(m);
    return true;
}

void streamBlockRowsAvx2(
    const float* powers, int powerStride, int b0, int b1, float inv, float* rows, std::ptrdiff_t stride, float* mx)
{
    const __m256 k = _mm256_set1_ps(inv);
    __m256 m0 = _mm256_load_ps(mx), m1 = _mm256_load_ps(mx + 8);
    for (int b = b0; b < b1; ++b) {
        const float* p = powers + std::ptrdiff_t(b) * powerStride;
        float* row = rows + b * stride;
        const __m256 v0 = _mm256_mul_ps(_mm256_loadu_ps(p), k), v1 = _mm256_mul_ps(_mm256_loadu_ps(p + 8), k);
        _mm256_stream_ps(row, v0);
        _mm256_stream_ps(row + 8, v1);
        m0 = _mm256_max_ps(m0, v0); // std::max(m, v): v where equal, the same value
        m1 = _mm256_max_ps(m1, v1);
    }
    _mm256_store_ps(mx, m0);
    _mm256_store_ps(mx + 8, m1);
}

} // namespace zelph::simd
