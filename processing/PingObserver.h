#pragma once
// Sees every detected ping on the hub's thread, before the next frame is
// decoded: nothing is skipped, unlike the window's latest-wins hand-off.
// Used to write soundings while surveying or replaying.

#include <cstdint>

#include "PingRecords.h"

struct SenorLists;

class PingObserver
{
public:
    virtual ~PingObserver() = default;
    // ping: the header with its ping time; result and parameters: the
    // library's record and the block it was given; sensors: the lists at
    // detection (records up to the following ping). Valid for the call only.
    virtual void pingDetected(const PingData& ping, const BottomCalculationResult& result,
        const std::uint8_t* parameters, const SenorLists& sensors)
        = 0;
};
