#pragma once
// Offline recording: the frames the head would send, written straight into
// a ".dat" file (frames back to back, nothing between them).

#include <QString>

#include "SimOptions.h"

namespace sim {

// Writes options.pings pings at options.range to options.writeDat; with
// --skip-every the skipped pings are missing, as a recorder would have lost
// them. Returns false and says why on failure (nothing is left behind).
// *framesWritten, when given, receives the number of frames in the file.
bool writeDatFile(const SimOptions& options, QString* error, int* framesWritten = nullptr);

} // namespace sim
