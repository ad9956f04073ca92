#pragma once
// Console-side helpers for the simulator tests: the commands a console
// sends and a frame reader that follows the frame layout.

#include <QByteArray>
#include <QVector>
#include <array>

#include "ByteIO.h"

namespace simtest {

inline QByteArray sensorCommand()
{
    QByteArray c("<<SE");
    c += QByteArray::fromHex("0a0d47240a0d47240a0dff240a0dff3a0a0dff20");
    c += QByteArray(12, '\0');
    c += QByteArray::fromHex("00001311");
    c += "ED>>";
    return c;
}

inline QByteArray parameterCommand(int range, int gain, int absorption, int spreading,
    const std::array<quint16, 600>& tvg, int power = 220, int pulse = 50)
{
    QByteArray c("<<SP");
    le::append<qint32>(c, 1);
    le::append<qint32>(c, range);
    le::append<qint32>(c, gain);
    le::append<qint32>(c, absorption);
    le::append<qint32>(c, spreading);
    for (quint16 v : tvg)
        le::append<quint16>(c, v);
    le::append<qint32>(c, power);
    le::append<qint32>(c, 0);
    le::append<qint32>(c, pulse);
    le::append<qint32>(c, 63);
    le::append<qint32>(c, 1);
    c += QByteArray(16, '\0');
    le::append<qint32>(c, 0);
    c += "ED>>";
    return c;
}

inline std::array<quint16, 600> flatTvg(double db)
{
    std::array<quint16, 600> t {};
    t.fill(quint16(db * 39000.0 / 80.0));
    return t;
}

inline QByteArray upgradeCommand(const QByteArray& name, const QByteArray& address)
{
    QByteArray c("<<UP");
    le::append<quint32>(c, quint32(name.size()));
    c += name;
    le::append<quint32>(c, quint32(address.size()));
    c += address;
    c += "UD>>";
    return c;
}

struct Frame
{
    QByteArray bytes;
    qint32 pingNumber = 0;
    quint16 range = 0;
    qint32 ppsCount = 0;
    qint32 ppsMillisecond = 0;
    qint32 sonarLength = 0;
    qint32 senorLength = 0;
    QByteArray sonar() const { return bytes.mid(42, sonarLength); }
    QByteArray senor() const { return bytes.mid(46 + sonarLength, senorLength); }
};

// Takes whole frames off the front of a byte stream; a leading "<<SS"
// reply (132 bytes) is taken into *version. Returns false on bytes that are
// not a frame (the stream is then broken).
inline bool takeFrames(QByteArray* stream, QVector<Frame>* frames, QByteArray* version = nullptr)
{
    for (;;) {
        if (stream->startsWith("<<SS")) {
            if (stream->size() < 132)
                return true;
            if (version)
                *version = stream->left(132);
            stream->remove(0, 132);
            continue;
        }
        if (stream->size() < 42)
            return stream->isEmpty() || QByteArray("<<ST").startsWith(stream->left(4));
        if (!stream->startsWith("<<ST"))
            return false;
        const qint32 l1 = le::i32(*stream, 38);
        if (l1 < 0 || stream->size() < 46 + l1)
            return true;
        const qint32 l2 = le::i32(*stream, 42 + l1);
        const qint64 n = qint64(l1) + l2 + 52;
        if (stream->size() < n)
            return true;
        Frame f;
        f.bytes = stream->left(int(n));
        if (!f.bytes.endsWith("ED>>"))
            return false;
        f.pingNumber = le::i32(f.bytes, 6);
        f.range = le::u16(f.bytes, 10);
        f.ppsCount = le::i32(f.bytes, 14);
        f.ppsMillisecond = le::i32(f.bytes, 18);
        f.sonarLength = l1;
        f.senorLength = l2;
        frames->append(f);
        stream->remove(0, int(n));
    }
}

// Mean power of the int16 I/Q values in a byte range of a sonar part.
inline double meanPower(const QByteArray& sonar, int from = 0, int to = -1)
{
    if (to < 0 || to > sonar.size())
        to = sonar.size();
    const qint16* v = reinterpret_cast<const qint16*>(sonar.constData() + from);
    const int n = (to - from) / 2;
    double s = 0;
    for (int i = 0; i < n; ++i)
        s += double(v[i]) * v[i];
    return n > 0 ? s / n : 0.0;
}

} // namespace simtest
