// Detection library stand-in for the tests: records its calls and fills
// the result with the call number.
#include <zelph/ZelphAbi.h>

#include <cstring>

#include "ZelphSpy.h"

// Keeps one process-wide state that the exported calls write and a test reads or presets through
// the pointer from zelphSpyState. Each process call logs its inputs there and fills the result
// with predictable values. Nothing here resets the state, so counts and presets outlast a free
// call.
#define SPY_EXPORT extern "C" __attribute__((visibility("default")))

static ZelphSpyState g_state;

SPY_EXPORT ZelphSpyState* zelphSpyState()
{
    return &g_state;
}

SPY_EXPORT int zelphMalloc6530()
{
    ++g_state.mallocCalls;
    return 0;
}

SPY_EXPORT int zelphProcess6530(
    void* parameters, ZelphIqData* iq, BottomCalculationResult* r, const char* data, std::int32_t length)
{
    const int call = ++g_state.processCalls;
    g_state.lastLength = length;
    std::memcpy(g_state.lastParameters, parameters, sizeof(g_state.lastParameters));
    float word22 = 0;
    std::memcpy(&word22, static_cast<char*>(parameters) + zelph::param::kHeaderWord22, 4);
    // Call 1 fills slot 0; past 4096 calls the logs stop but counting goes on.
    if (call - 1 < 4096) {
        g_state.headerWords[call - 1] = word22;
        g_state.dataHashes[call - 1] = spyHash(data, length);
    }
    (void)iq;
    const float v = float(call);
    for (int i = 0; i < zelph::kMaxBeamEntries; ++i) {
        // A preset of 0 means unset and yields the call number, so a literal 0 cannot be
        // requested.
        r->beamAngles[i] = g_state.beamAngle != 0.0f ? g_state.beamAngle : v;
        r->travelTimes[i] = g_state.travelTime != 0.0f ? g_state.travelTime : v;
        r->qualityFlags[i] = 1;
    }
    r->nadirTravelTime = g_state.nadirTravelTime != 0.0f ? g_state.nadirTravelTime : v;
    // Only the low eight bits fit, so call 256 writes 0.
    std::memset(r->fanImage, call & 0xff, std::size_t(zelph::kFanWidth) * zelph::kFanHeight);
    std::int32_t range = 0;
    std::memcpy(&range, static_cast<char*>(parameters) + zelph::param::kRange, 4);
    std::int32_t selection = 0;
    std::memcpy(&selection, static_cast<char*>(parameters) + zelph::param::kSideScanSelection, 4);
    // Like the library: selection 0 writes no waterfall row.
    const int q = range * 13568 / 512;
    // Odd q drops to even before doubling: range 50 gives q = 1325, then 1324, so n = 2648.
    const int n = 2 * ((q % 2) ? q - 1 : q);
    for (int i = 0; selection != 0 && i < n && i < zelph::kSideScanFloats; ++i)
        r->sideScanBlock[i] = v;
    return 0;
}

SPY_EXPORT int zelphFree6530()
{
    ++g_state.freeCalls;
    return 0;
}
