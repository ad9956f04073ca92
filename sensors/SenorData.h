#pragma once
// Sensor state of one processing hub: the bounded lists of decoded records.
// The hub thread is the only writer; readers on other threads take a
// consistent copy through the Guarded wrapper (snapshot()), which is cheap
// because the lists are implicitly shared.

#include <QDateTime>
#include <QString>
#include <QVector>
#include <cstdint>

#include "Guarded.h"
#include "TimeOfDay.h"

struct GGAData
{
    qint32 ppsMillisecond = 0;
    bool valid = false;
    qint32 ppsCount = 0;
    qint32 tagSpare = 0;
    TimeOfDay fixTime;
    TimeOfDay time;
    double latitude = 0.0;  // degrees, south negative
    double longitude = 0.0; // degrees, west negative
    float height = 0.0f;    // antenna altitude + geoid separation
    qint32 satellites = 0;
    qint16 hdopTenths = 0;
    quint8 fixQuality = 0;
    QString sentence;
    bool exported = false;
};

struct PoseData
{
    bool valid = false;
    qint32 ppsCount = 0;
    qint32 tagSpare = 0;
    TimeOfDay time;
    qint32 ppsMillisecond = 0;
    float roll = 0.0f;  // degrees
    float pitch = 0.0f; // degrees
    float unused = 0.0f;
    float heave = 0.0f; // metres
    qint32 timeMs = 0;  // time in ms since midnight, 0 when invalid
    QString sentence;
    bool exported = false;
};

struct HeadingData
{
    bool valid = false;
    qint32 ppsCount = 0;
    qint32 tagSpare = 0;
    qint32 ppsMillisecond = 0;
    TimeOfDay time;
    float heading = 0.0f; // degrees
    QString sentence;
    bool exported = false;
};

struct VelData
{
    bool valid = false;
    qint32 ppsCount = 0;
    qint32 tagSpare = 0;
    qint32 ppsMillisecond = 0;
    float soundVelocity = 0.0f; // m/s
    QString sentence;
};

struct ZDAData
{
    bool valid = false;
    bool ppsLocked = false;
    qint32 ppsCount = 0;
    qint32 tagSpare = 0;
    qint32 ppsMillisecond = 0;
    QDateTime dateTime; // the sentence's date and time, held as local time
    TimeOfDay time;
    QString sentence;
};

namespace senorbounds {
inline constexpr int kGga = 100;
inline constexpr int kPose = 100;
inline constexpr int kHeading = 100;
inline constexpr int kZda = 2;
} // namespace senorbounds

// Appends v, removing the oldest elements while the list is over its bound.
template <typename T> inline void appendBounded(QVector<T>& list, const T& v, int bound)
{
    list.append(v);
    while (list.size() > bound)
        list.removeFirst();
}

// The presence flags the window shows as status lights.
struct SenorPresence
{
    bool zdaSeen = false;
    bool zdaPresent = false;
    bool ppsLocked = false;
    bool headingPresent = false;
    bool posePresent = false;
    bool ggaPresent = false;
    bool velPresent = false;
};

struct SenorLists
{
    QVector<GGAData> ggaList;
    QVector<PoseData> poseList;
    QVector<HeadingData> headingList;
    QVector<VelData> velList;
    QVector<ZDAData> zdaList; // element 0 the previous, element 1 the latest ZDA
    SenorPresence presence;
};

// Handed by pointer to the exporter, the ping decoder and the window.
class SenorData : public Guarded<SenorLists>
{ };
