#pragma once
// The part beams with 512-bit vectors (SimdFine512.cpp, built with AVX-512F
// and BW); called only where the processor has them.
#include <cstdint>

namespace zelph::simd {

// partBeamsAvx2 with a whole part (16 elements) per multiply-add: the same
// products, the same additions in the same order, so the same values.
void partBeamsAvx512(const char* rows, int n, int stride, const std::int16_t* weightsRe, const std::int16_t* weightsIm,
    float scale, float* outRe, float* outIm, int outStride);

} // namespace zelph::simd
