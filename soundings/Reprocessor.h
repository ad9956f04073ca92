#pragma once
// Reprocesses a ".dat" recording to soundings on every core: the frames are
// read and their sensor blocks decoded in order (time synchronisation needs
// that), pings are detected and georeferenced by several workers at once,
// each with its own detection record, and the results go out in ping order.
// The soundings are those a playback hub with a HubSoundings observer gives,
// byte for byte.

#include <QString>
#include <functional>

#include "Georeferencer.h"

class ProcessSonarData;

namespace soundings {

class SoundingOutput;

struct ReprocessSettings
{
    int jobs = 0; // workers; 0: one per core
    QString libraryName = QStringLiteral("Zelph");
    // Applies the operator's detection parameters to each worker's decoder.
    std::function<void(ProcessSonarData*)> configureDecoder;
    bool autoVelocity = true;
    GeoreferenceSettings geo; // utmZone 0: from the first position
    // Detects only the frames [firstFrame, endFrame) of the file's index
    // (endFrame < 0: to the end). The sensor blocks before them are still
    // decoded, so each ping gets the lists it gets in a run over the whole
    // file: parts of a file give the soundings of the whole, byte for byte.
    qint64 firstFrame = 0;
    qint64 endFrame = -1;
};

struct ReprocessStats
{
    qint64 frames = 0;
    qint64 pings = 0;
    qint64 soundings = 0;
    int jobs = 0;
    qint64 indexedFrames = 0;                 // in the whole file
    qint64 firstPingMs = -1, lastPingMs = -1; // ping times detected (time of day), -1: none
};

// False with a message when the file cannot be read, holds no frame or the
// detection library is missing.
bool reprocess(const QString& datFile, const ReprocessSettings& settings, SoundingOutput* output, ReprocessStats* stats,
    QString* error);

// The UTM zone of the first position a recording holds, its sensor blocks
// decoded in order as a replay does; 0 when it holds none or cannot be read.
int firstZone(const QString& datFile);

} // namespace soundings
