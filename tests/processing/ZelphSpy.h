#pragma once
// State of the spy detection library (libZelphSpy.so) that the hub tests load
// in place of the real one. The spy fills every result with the number of
// the call, so a reader can tell whether it sees one ping's values.

#include <atomic>
#include <cstdint>

struct ZelphSpyState
{
    std::atomic<int> mallocCalls { 0 };
    std::atomic<int> processCalls { 0 };
    std::atomic<int> freeCalls { 0 };
    std::int32_t lastLength = -1;
    std::uint8_t lastParameters[8924] = {};
    // headerWord22 (parameter block offset 8864) of every call.
    float headerWords[4096] = {};
    // Beam angle written for beam 0; 0 keeps the call number everywhere.
    float beamAngle = 0.0f;
    float travelTime = 0.0f;
    // Nadir travel time written; 0 keeps the call number.
    float nadirTravelTime = 0.0f;
};

extern "C" {
typedef ZelphSpyState* (*ZelphSpyStateFn)();
}
