// Entry points of the bottom-detection library (placeholder until the
// beamformer lands: accepts the calls and leaves the result untouched).
#include <zelph/ZelphAbi.h>

#define ZELPH_EXPORT extern "C" __attribute__((visibility("default")))

ZELPH_EXPORT int zelphMalloc6530()
{
    return 0;
}

ZELPH_EXPORT int zelphProcess6530(void*, ZelphIqData*, BottomCalculationResult*, const char*, std::int32_t)
{
    return 0;
}

ZELPH_EXPORT int zelphFree6530()
{
    return 0;
}
