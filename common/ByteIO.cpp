/*
 * Copies a clipped byte range: offset 8, length 5 in 10 bytes gives 2.
 */
#include "ByteIO.h"

namespace le {

QByteArray slice(const QByteArray& a, qint64 offset, qint64 length)
{
    if (offset < 0 || length <= 0 || offset >= a.size())
        return QByteArray();
    const qint64 n = qMin<qint64>(length, a.size() - offset);
    return a.mid(int(offset), int(n));
}

} // namespace le
