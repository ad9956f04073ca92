/*
 * Holds raw frames in a guarded queue and splits a frame into header fields and its two data
 * parts. Frames join at the back, are read by index and leave from the front, each call being one
 * access to the guarded list. sliceFrame relies on the lengths readFrameHeader has filled in.
 */
#include "PingRecords.h"

#include "ByteIO.h"

void FrameQueue::append(const QByteArray& f)
{
    frames_.write([&](QVector<QByteArray>& v) { v.append(f); });
}

int FrameQueue::size() const
{
    return frames_.read([](const QVector<QByteArray>& v) { return v.size(); });
}

QByteArray FrameQueue::at(int i) const
{
    // Returns a copy of the entry; an index out of range gives an empty array.
    return frames_.read(
        [i](const QVector<QByteArray>& v) { return (i >= 0 && i < v.size()) ? v.at(i) : QByteArray(); });
}

void FrameQueue::removeFirst(int n)
{
    frames_.write([n](QVector<QByteArray>& v) {
        const int k = qBound(0, n, v.size());
        if (k > 0)
            v.erase(v.begin(), v.begin() + k);
    });
}

int FrameQueue::trimBacklog(int processed, int maxFrames, qint64 maxBytes, QByteArray* last)
{
    return frames_.write([&](QVector<QByteArray>& v) {
        const int done = qBound(0, processed, v.size());
        qint64 bytes = 0;
        for (int k = done; k < v.size(); ++k)
            bytes += v.at(k).size();
        int frames = v.size() - done;
        if (frames <= maxFrames && bytes <= maxBytes)
            return 0;
        // Cuts to half of both limits, not just below them, so the next few frames don't trigger
        // another trim. With maxFrames 100 and 101 small frames waiting, 51 are skipped and 50
        // stay. The newest frame stays whatever its size.
        int skip = 0;
        while (frames > 1 && (frames > maxFrames / 2 || bytes > maxBytes / 2)) {
            bytes -= v.at(done + skip).size();
            ++skip;
            --frames;
        }
        // Must be copied before the erase, which also removes the processed frames; the returned
        // count leaves those out.
        if (skip > 0 && last)
            *last = v.at(done + skip - 1);
        v.erase(v.begin(), v.begin() + done + skip);
        return skip;
    });
}

void FrameQueue::clear()
{
    frames_.write([](QVector<QByteArray>& v) { v.clear(); });
}

void registerPingRecordTypes()
{
    qRegisterMetaType<_DataVector>("_DataVector");
    qRegisterMetaType<PingInfo>("PingInfo");
    qRegisterMetaType<QVector<PingInfo>*>("QVector<PingInfo>*");
}

_DataVector makeDataVector()
{
    return _DataVector::create();
}

void readFrameHeader(const QByteArray& f, PingData* h)
{
    h->headerWord4 = le::i16(f, frame::kHeaderWord4);
    h->pingNumber = le::i32(f, frame::kPingNumber);
    h->range = le::u16(f, frame::kRange);
    h->headerWord12 = le::i16(f, frame::kHeaderWord12);
    h->ppsCount = le::i32(f, frame::kPpsCount);
    h->ppsMillisecond = le::i32(f, frame::kPpsMillisecond);
    h->headerWord22 = le::i16(f, frame::kHeaderWord22);
    h->sonarLength = le::i32(f, frame::kSonarLength);
    // Sits behind the sonar part, so sonarLength must be read first.
    h->senorLength = le::i32(f, frame::senorLengthOffset(h->sonarLength));
}

void sliceFrame(const QByteArray& f, const PingData& h, QByteArray* sonar, QByteArray* senor)
{
    *sonar = le::slice(f, frame::kSonarPart, h.sonarLength);
    *senor = le::slice(f, frame::senorPartOffset(h.sonarLength), h.senorLength);
}
