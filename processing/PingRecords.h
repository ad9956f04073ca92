#pragma once
// Records that carry a ping through the system: the frame queue between the
// link (or the playback loop) and the hub, the decoded ping header, the
// detection result (layout in zelph/ZelphAbi.h) and the playback index entry.

#include <zelph/ZelphAbi.h>

#include <QByteArray>
#include <QMetaType>
#include <QSharedPointer>
#include <QVector>

#include "Guarded.h"

// Frame layout, "<<ST" ... "ED>>", L1 + L2 + 52 bytes.
namespace frame {
inline constexpr char kStartMark[] = "<<ST";
inline constexpr char kEndMark[] = "ED>>";
inline constexpr int kMarkBytes = 4;
inline constexpr int kHeaderWord4 = 4;       // int16
inline constexpr int kPingNumber = 6;        // int32
inline constexpr int kRange = 10;            // uint16 metres
inline constexpr int kHeaderWord12 = 12;     // int16
inline constexpr int kPpsCount = 14;         // int32
inline constexpr int kPpsMillisecond = 18;   // int32
inline constexpr int kHeaderWord22 = 22;     // int16
inline constexpr int kSonarLength = 38;      // int32 L1
inline constexpr int kSonarPart = 42;        // L1 bytes from here
inline constexpr int kOverheadBytes = 52;    // frame = L1 + L2 + 52
inline constexpr int kPlaybackOverhead = 48; // playback reads the frame without "ED>>"

// What a frame can be: the beam data at 300 m, a sensor part as large as
// the link accepts, the overhead. A larger claim is a corrupt length word.
inline constexpr qint64 kMaxSonarBytes = 300LL * 13568;
inline constexpr qint64 kMaxSenorBytes = 4LL * 1024 * 1024;
inline constexpr qint64 kMaxFrameBytes = kMaxSonarBytes + kMaxSenorBytes + kOverheadBytes;

// 64-bit so corrupt length words cannot overflow.
inline constexpr qint64 length(qint64 l1, qint64 l2)
{
    return l1 + l2 + kOverheadBytes;
}
inline constexpr qint64 senorLengthOffset(qint64 l1)
{
    return kSonarPart + l1;
}
inline constexpr qint64 senorPartOffset(qint64 l1)
{
    return kSonarPart + l1 + 4;
}
} // namespace frame

// The frame queue: the vector of frames and the lock that serialises every
// append, read and trim. Only the hub removes frames.
class FrameQueue
{
public:
    void append(const QByteArray& frame);
    int size() const;
    bool isEmpty() const { return size() == 0; }
    // Frame i, or an empty array when i is out of range.
    QByteArray at(int i) const;
    // Removes frames 0 .. n-1 (clipped to the size).
    void removeFirst(int n);
    void clear();
    // Drops frames 0 .. processed-1 and, when the frames from `processed` on
    // exceed maxFrames or maxBytes, the oldest of those too, until they fit
    // in half of each. Returns how many unprocessed frames went; *last gets
    // the last of them.
    int trimBacklog(int processed, int maxFrames, qint64 maxBytes, QByteArray* last);

private:
    Guarded<QVector<QByteArray>> frames_;
};

// A shared handle: copies share the one queue, copying never copies frames.
using _DataVector = QSharedPointer<FrameQueue>;
Q_DECLARE_METATYPE(_DataVector)

// Registers _DataVector (and QVector<PingInfo>*) for queued connections;
// safe to call more than once.
void registerPingRecordTypes();
_DataVector makeDataVector();

struct PingData
{
    QByteArray frameMark; // "<<ST" for a valid frame
    qint16 headerWord4 = 0;
    qint32 pingNumber = 0;
    quint16 range = 0; // metres
    qint16 headerWord12 = 0;
    qint32 ppsCount = 0;
    qint32 ppsMillisecond = 0;
    qint16 headerWord22 = 0;
    qint32 sonarLength = 0;
    qint32 senorLength = 0;
    qint32 pingTime = -1; // ms since midnight, -1 while unknown
};

// Header fields of a frame whose start mark has been checked (everything
// but frameMark and pingTime); length words beyond a short frame read 0.
void readFrameHeader(const QByteArray& frame, PingData* header);
// The sonar and sensor parts; parts beyond the end of a short frame yield
// only what exists.
void sliceFrame(const QByteArray& frame, const PingData& header, QByteArray* sonar, QByteArray* senor);

// Quantities every consumer derives from a ping, defined once.
namespace pingderived {
// Side-scan half width: sonarLength / 512, reduced by 1 when odd.
inline constexpr int sideScanHalfWidth(qint64 sonarLength)
{
    const qint64 q = sonarLength > 0 ? sonarLength / 512 : 0;
    return int((q % 2) ? q - 1 : q);
}
// Values in one side-scan row of the ping (port and starboard).
inline constexpr int sideScanValues(qint64 sonarLength)
{
    return 2 * sideScanHalfWidth(sonarLength);
}
inline constexpr qint64 expectedSonarLength(qint64 range)
{
    return range * 13568;
}
} // namespace pingderived

struct PingInfo
{
    qint32 index = 0;       // position in the index
    qint32 sensorBytes = 0; // L2
    qint64 fileOffset = 0;  // offset of the frame's "<<ST"
    qint32 frameBytes = 0;  // L1 + L2 + 48
    qint32 beamBytes = 0;   // L1
};
Q_DECLARE_METATYPE(PingInfo)
Q_DECLARE_METATYPE(QVector<PingInfo>*)
