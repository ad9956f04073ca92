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
    // FNV-1a of the beam data of every call.
    std::uint32_t dataHashes[4096] = {};
    // Beam angle written for beam 0; 0 keeps the call number everywhere.
    float beamAngle = 0.0f;
    float travelTime = 0.0f;
    // Nadir travel time written; 0 keeps the call number.
    float nadirTravelTime = 0.0f;
};

inline std::uint32_t spyHash(const char* data, long long length)
{
    std::uint32_t h = 2166136261u;
    for (long long i = 0; i < length; ++i)
        h = (h ^ std::uint8_t(data[i])) * 16777619u;
    return h;
}

extern "C" {
typedef ZelphSpyState* (*ZelphSpyStateFn)();
}
