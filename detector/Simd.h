#pragma once
// Hand-vectorised inner loops (SimdAvx2.cpp, built with AVX2 and FMA) and
// the run-time check that picks them; each has a plain counterpart in the
// stage that calls it.
#include <cstddef>
#include <cstdint>

namespace zelph::simd {

bool haveAvx2();

// One sample's 128 elements as floats times the taper (taper2 per I and Q)
// into dst; the sum and maximum of the elements' squared magnitudes; returns
// how many I and Q values are at full scale.
int convertSampleAvx2(const std::int16_t* raw, const float* taper2, float* dst, float* sumSq, float* maxSq);

} // namespace zelph::simd

namespace zelph::simd {

// Beams of the eight 16-element parts of the aperture for the samples of
// rows (n samples, stride bytes apart). Weights (32-byte aligned) per I and
// Q value, as integers of scale times their value: re part (wr, -wi, ...),
// im part (wi, wr, ...). Out: part q of sample i at q * outStride + i.
void partBeamsAvx2(const char* rows, int n, int stride, const std::int16_t* weightsRe, const std::int16_t* weightsIm,
    float scale, float* outRe, float* outIm, int outStride);

} // namespace zelph::simd

namespace zelph::simd {

// out[i] = table[index[i]] for n values; reads up to 3 bytes past each
// indexed byte.
void gatherBytesAvx2(const std::uint8_t* table, const std::uint32_t* index, int n, std::uint8_t* out);

} // namespace zelph::simd

namespace zelph::simd {

// Powers |z|^2 of the bins of 16 transforms of 256 points (out, complex),
// for B beams: beam b's 16 at powers + b * stride.
void beamPowersAvx2(const float* out, const int* bins, int B, float* powers, int stride);

} // namespace zelph::simd

namespace zelph::simd {

// Sums over bins of count[j] samples, one after the other from sample 0,
// of rows[l * stride + k] * noise[k] for eight rows l, each in order
// (multiply, then add): bin j's sum of row l at sums[l * sumsStride + j].
// columns: scratch of 8 floats per sample of the bins.
void shortBinSums8Avx2(const float* rows, int stride, const float* noise, const int* count, int bins, float* columns,
    float* sums, int sumsStride);

} // namespace zelph::simd
