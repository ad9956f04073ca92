#pragma once
// Outputs written beside their final name and renamed over it: a reader
// sees the old file or the whole new one, never part of one.

#include <QString>

namespace soundings {

// "<path>.part-<pid>"
QString temporaryBeside(const QString& path);
// Renames `from` over `to` (replacing it); on failure removes `from` and
// says why in `error`.
bool renameOver(const QString& from, const QString& to, QString* error);

} // namespace soundings
