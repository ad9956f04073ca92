// Eight lanes of SLEEF's logarithm; built with AVX2 and FMA enabled and
// called only on processors that have them.
#include <cmath>
#include <cstddef>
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

} // namespace imageops::detail
