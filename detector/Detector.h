#pragma once
// Inside of the bottom-detection library: one call per ping, all state in
// the caller's result record and its buffers (docs/detector.md).

#include <zelph/ZelphAbi.h>

#include <cstdint>

namespace zelph {

// Builds the shared read-only tables and the FFT plan; safe to call from
// several threads and more than once.
void prepareShared();

// Processes one ping. Returns 0 when it ran, a negative value when the
// record or the parameter block was missing.
int processPing(const std::uint8_t* parameters, const ZelphIqData* iqData, BottomCalculationResult* result,
    const char* beamData, std::int32_t length);

} // namespace zelph
