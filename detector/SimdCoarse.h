#pragma once
// The coarse stage's vector loops beyond those of Simd.h (SimdCoarse.cpp,
// built with AVX2 and FMA), picked by simd::haveAvx2.
#include <cstddef>

namespace zelph::simd {

// Means of the 16 powers of beams 0, step, 2 step, ... below B (beam b's at
// powers + b * stride), summed in the order the AVX2 build sums such a
// block; returns how many.
int blockMeansAvx2(const float* powers, int stride, int B, int step, float* means);

// In kth the k-th smallest of n values (n a multiple of 8, at most 256): the
// value kthSmallest picks, but for the sign of a zero; false (and nothing
// in kth) where one of them is NaN.
bool kthSmallestAvx2(const float* v, int n, int k, float* kth);

// Rows b0..b1 of a block of 16 samples: row b (at rows + b * stride,
// 64-byte aligned) gets powers[b * powerStride + j] * inv, stored past the
// caches (no fence); mx[j] (32-byte aligned) the maximum of it and them.
void streamBlockRowsAvx2(
    const float* powers, int powerStride, int b0, int b1, float inv, float* rows, std::ptrdiff_t stride, float* mx);

} // namespace zelph::simd
