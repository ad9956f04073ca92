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
};

struct ReprocessStats
{
    qint64 frames = 0;
    qint64 pings = 0;
    qint64 soundings = 0;
    int jobs = 0;
};

// False with a message when the file cannot be read, holds no frame or the
// detection library is missing.
bool reprocess(const QString& datFile, const ReprocessSettings& settings, SoundingOutput* output, ReprocessStats* stats,
    QString* error);

} // namespace soundings
