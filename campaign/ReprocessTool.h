#pragma once
// sonar-reprocess: the C++ side of a campaign. One program, four uses:
//   a unit:        --recording F --part K/N --csv OUT --sums OUT
//   the zone:      --zone-of F
//   the merge:     --merge LIST --grid OUT.tif --grid OUT.bag
//   one machine:   --root DIR --out DIR (every recording, every core)
// with the settings of the headless soundings (--config, --svp, --cell,
// --zone, --jobs). Every output is written to a temporary name and renamed.

#include <QStringList>

namespace campaign {

// Exit codes: 0 done, 1 a recording or output failed, 2 bad command line.
int runReprocessTool(const QStringList& arguments);

// The recordings under a folder, by relative path with '/' (".dat", any case).
QStringList recordingsUnder(const QString& root);

} // namespace campaign
