#pragma once
// Ping frames built in code for the hub, playback and export tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include "ByteIO.h"
#include "PingRecords.h"

namespace hubtest {

// The field values of one test frame.
struct FrameFields
{
    qint32 pingNumber = 1;
    quint16 range = 5;
    qint16 headerWord22 = 0;
    qint32 ppsCount = 0;
    qint32 ppsMillisecond = 0;
    int sonarBytes = -1;  // -1: range x 13568
    QByteArray senorPart; // sensor part (L2 bytes)
    char fill = 0;        // beam-data filler
};

// "<<ST", header, L1 beam bytes, L2, sensor part, two spare bytes, "ED>>".
inline QByteArray buildFrame(const FrameFields& s)
{
    const int l1 = s.sonarBytes >= 0 ? s.sonarBytes : int(pingderived::expectedSonarLength(s.range));
    QByteArray f(frame::kStartMark, 4);
    le::append<qint16>(f, 0);
    le::append<qint32>(f, s.pingNumber);
    le::append<quint16>(f, s.range);
    le::append<qint16>(f, 0);
    le::append<qint32>(f, s.ppsCount);
    le::append<qint32>(f, s.ppsMillisecond);
    le::append<qint16>(f, s.headerWord22);
    f.append(QByteArray(14, '\0')); // bytes 24..37
    le::append<qint32>(f, l1);
    f.append(QByteArray(l1, s.fill));
    le::append<qint32>(f, qint32(s.senorPart.size()));
    f.append(s.senorPart);
    f.append(QByteArray(2, '\0')); // not read
    f.append(frame::kEndMark, 4);
    return f;
}

inline QByteArray buildFrame(qint32 pingNumber, quint16 range = 5, int sonarBytes = -1)
{
    FrameFields s;
    s.pingNumber = pingNumber;
    s.range = range;
    s.headerWord22 = qint16(pingNumber);
    s.sonarBytes = sonarBytes;
    return buildFrame(s);
}

inline bool writeFile(const QString& name, const QVector<QByteArray>& frames)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const QByteArray& b : frames)
        if (f.write(b) != b.size())
            return false;
    return true;
}

// The playback index of frames written back to back from offset 0.
inline QVector<PingInfo> indexFor(const QVector<QByteArray>& frames)
{
    QVector<PingInfo> index;
    qint64 offset = 0;
    for (const QByteArray& f : frames) {
        PingInfo e;
        e.index = index.size();
        e.fileOffset = offset;
        e.beamBytes = le::i32(f, frame::kSonarLength);
        e.frameBytes = f.size() - 4;
        offset += f.size();
        index << e;
    }
    return index;
}

} // namespace hubtest
