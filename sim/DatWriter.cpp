/*
 * Runs the simulated head and appends its frames to a QSaveFile, which replaces the target only at
 * commit(), so an earlier file of that name survives a failure.
 */
#include "DatWriter.h"

#include <QSaveFile>

#include "HeadModel.h"

namespace sim {

bool writeDatFile(const SimOptions& o, QString* error, int* framesWritten)
{
    int frames = 0;
    QSaveFile file(o.writeDat);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QString("cannot create %1: %2").arg(o.writeDat, file.errorString());
        return false;
    }
    SimulatedHead head(o);
    for (int i = 0; i < o.pings; ++i) {
        const SimulatedHead::Ping p = head.nextPing();
        // The head has already made the ping, so the numbers show the gap: with skipEvery 3, pings
        // 3 and 6 are missing.
        if (o.skipEvery > 0 && p.number % o.skipEvery == 0)
            continue;
        // The recorder keeps a repeated frame once, so a duplicate is not written.
        if (file.write(p.frame) != p.frame.size()) {
            *error = QString("cannot write %1: %2").arg(o.writeDat, file.errorString());
            file.cancelWriting();
            return false;
        }
        ++frames;
    }
    if (!file.commit()) {
        *error = QString("cannot write %1: %2").arg(o.writeDat, file.errorString());
        return false;
    }
    if (framesWritten)
        *framesWritten = frames;
    return true;
}

} // namespace sim
