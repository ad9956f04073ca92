// Entry points of the bottom-detection library.
#include "Detector.h"

#include <zelph/ZelphAbi.h>

#define ZELPH_EXPORT extern "C" __attribute__((visibility("default")))

ZELPH_EXPORT int zelphMalloc6530()
{
    zelph::prepareShared();
    return 0;
}

ZELPH_EXPORT int zelphProcess6530(
    void* parameters, ZelphIqData* iqData, BottomCalculationResult* result, const char* beamData, std::int32_t length)
{
    return zelph::processPing(static_cast<const std::uint8_t*>(parameters), iqData, result, beamData, length);
}

// The plan and tables are shared by every binding in the process and live
// until the library is unloaded, so releasing one binding frees nothing.
ZELPH_EXPORT int zelphFree6530()
{
    return 0;
}
