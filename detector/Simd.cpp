// The run-time choice of the vector code, in a file built for any x86-64.
#include "Simd.h"

namespace zelph::simd {

bool haveAvx2()
{
#if defined(ZELPH_PLAIN)
    return false; // the build that tests compare the vector code with
#else
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return have;
#endif
}

} // namespace zelph::simd
