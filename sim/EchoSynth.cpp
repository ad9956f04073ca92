// Placeholder until the echo physics lands: silence of the right size.
#include "EchoSynth.h"

#include <zelph/BeamDataFormat.h>

namespace sim {

void renderSonarPart(const EchoScene&, const AcquisitionSettings& acq, quint64, QByteArray* out)
{
    out->fill('\0', int(beamdata::bytesForRange(acq.range)));
}

} // namespace sim
