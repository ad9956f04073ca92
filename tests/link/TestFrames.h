#pragma once
// Ping frames for the link and recorder tests: the real layout with a
// chosen ping number and part sizes; beam bytes are a pattern that may
// carry a "<<ST" inside, the way binary beam data can.

#include <QByteArray>
#include <QVector>
#include <algorithm>
#include <cstring>

namespace testframes {

inline QByteArray make(
    qint32 ping, int sonarBytes = 1000, int senorBytes = 120, bool startMarkInside = true, char fill = 0)
{
    QByteArray f;
    f.reserve(sonarBytes + senorBytes + 52);
    f.append("<<ST", 4);
    const qint16 w4 = 7;
    f.append(reinterpret_cast<const char*>(&w4), 2);
    f.append(reinterpret_cast<const char*>(&ping), 4);
    const quint16 range = quint16(std::max(1, sonarBytes / 13568));
    f.append(reinterpret_cast<const char*>(&range), 2);
    f.append(QByteArray(2, '\0'));
    const qint32 pps = ping / 2, ms = 1000 + ping;
    f.append(reinterpret_cast<const char*>(&pps), 4);
    f.append(reinterpret_cast<const char*>(&ms), 4);
    f.append(QByteArray(16, '\0')); // word 22 and the unread bytes up to 38
    const qint32 l1 = sonarBytes;
    f.append(reinterpret_cast<const char*>(&l1), 4);
    QByteArray beam(sonarBytes, fill);
    if (fill == 0) {
        for (int i = 0; i < sonarBytes; ++i)
            beam[i] = char((i * 31 + ping * 7) & 0xff);
    }
    if (startMarkInside && sonarBytes >= 200) {
        // A start marker followed by plausible lengths, and an end marker.
        std::memcpy(beam.data() + 100, "<<ST", 4);
        std::memcpy(beam.data() + sonarBytes - 60, "ED>>", 4);
    }
    f.append(beam);
    const qint32 l2 = senorBytes;
    f.append(reinterpret_cast<const char*>(&l2), 4);
    QByteArray senor(senorBytes, 'S');
    if (senorBytes >= 8)
        std::memcpy(senor.data() + 2, "<<ST", 4);
    f.append(senor);
    f.append(QByteArray(2, '\0'));
    f.append("ED>>", 4);
    return f;
}

// A version reply of 132 bytes with the given first FPGA group.
inline QByteArray versionReply(quint8 fpgaLast = 0x05)
{
    QByteArray r("<<SS");
    r += QByteArray::fromHex("201912");
    r += char(fpgaLast);
    r += QByteArray::fromHex("00000003000001500a0b0c0d00b2c3d4");
    r += QByteArray(132 - r.size(), '\0');
    return r;
}

} // namespace testframes
