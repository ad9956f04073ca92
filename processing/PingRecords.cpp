#include "PingRecords.h"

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
    return frames_.read([i](const QVector<QByteArray>& v) {
        return (i >= 0 && i < v.size()) ? v.at(i) : QByteArray();
    });
}

void FrameQueue::removeFirst(int n)
{
    frames_.write([n](QVector<QByteArray>& v) {
        const int k = qBound(0, n, v.size());
        if (k > 0)
            v.erase(v.begin(), v.begin() + k);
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
