#pragma once
// Little-endian field access for frames, records and datagrams. Readers never
// touch bytes outside the buffer: a field that does not lie wholly inside it
// reads as the fallback (0 unless the caller says otherwise).

#include <QByteArray>
#include <cstdint>
#include <cstring>

namespace le {

template <typename T> inline bool fits(qint64 size, qint64 offset)
{
    return offset >= 0 && offset <= size - qint64(sizeof(T));
}

template <typename T> inline T read(const char* data, qint64 size, qint64 offset, T fallback = T())
{
    if (!data || !fits<T>(size, offset))
        return fallback;
    T v;
    std::memcpy(&v, data + offset, sizeof(T)); // host is little-endian (x86-64, ARM)
    return v;
}

template <typename T> inline T read(const QByteArray& a, qint64 offset, T fallback = T())
{
    return read<T>(a.constData(), a.size(), offset, fallback);
}

inline qint16 i16(const QByteArray& a, qint64 off)
{
    return read<qint16>(a, off);
}
inline quint16 u16(const QByteArray& a, qint64 off)
{
    return read<quint16>(a, off);
}
inline qint32 i32(const QByteArray& a, qint64 off)
{
    return read<qint32>(a, off);
}
inline quint32 u32(const QByteArray& a, qint64 off)
{
    return read<quint32>(a, off);
}
inline float f32(const QByteArray& a, qint64 off)
{
    return read<float>(a, off);
}
inline double f64(const QByteArray& a, qint64 off)
{
    return read<double>(a, off);
}

// The part [offset, offset + length) clipped to the buffer; empty when the
// offset lies outside or the length is not positive.
QByteArray slice(const QByteArray& a, qint64 offset, qint64 length);

template <typename T> inline void append(QByteArray& a, T v)
{
    a.append(reinterpret_cast<const char*>(&v), int(sizeof(T)));
}

// Overwrites a field inside the buffer; does nothing when it does not fit.
// GCC 12 measures QByteArray::data() against the 24-byte array header and
// reports a bogus overflow once the size check is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
template <typename T> inline bool put(QByteArray& a, qint64 offset, T v)
{
    if (!fits<T>(a.size(), offset))
        return false;
    std::memcpy(a.data() + offset, &v, sizeof(T));
    return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <typename T> inline bool put(void* data, qint64 size, qint64 offset, T v)
{
    if (!data || !fits<T>(size, offset))
        return false;
    std::memcpy(static_cast<char*>(data) + offset, &v, sizeof(T));
    return true;
}

} // namespace le
