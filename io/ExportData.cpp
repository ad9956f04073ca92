/*
 * Packs a processed ping and the sensor records around it into little-endian payloads, types 1 to
 * 5, and sends each as a framed datagram to the local computer. UdpData is the entry point: it
 * sends the ping with its closest sensor values first, then the pose, heading and GGA records not
 * sent before, then a row of side-scan values. The sensor lists are touched inside the read and
 * write callbacks of SenorData, where payloads are built; sending follows once the callback has
 * returned. A record's exported flag carries over between pings and keeps it from going out twice.
 */
#include "ExportData.h"

#include <QHostAddress>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ByteIO.h"
#include "Logging.h"
#include "SenorData.h"

namespace {

// Zero bytes that end payload types 1 to 4; type 5 ends with the longer run below.
constexpr int kReserved = 3;
constexpr int kSnippetReserved = 20;
// One row of the library's side-scan block at most; also keeps a corrupt
// sonarLength from reading past the block or exceeding a datagram.
constexpr int kMaxSideScanValues = zelph::kSideScanFloats / zelph::kSideScanRows;

// Circular distance on the clock, so 23:59:59 and 00:00:01 are close.
qint64 clockDistance(qint32 a, qint32 b)
{
    // With 86399000 and 1000 the plain difference is 86398000 ms, and the way across midnight,
    // 2000 ms, wins.
    const qint64 d = std::llabs(qint64(a) - qint64(b));
    return std::min<qint64>(d, TimeOfDay::kDayMs - d);
}

// The record closest in time to the ping; the newest when the ping time or
// all record times are unknown.
template <typename T> const T* closestTo(const QVector<T>& list, qint32 pingTime)
{
    // The result points into the list, so it may be used only while the caller still holds that
    // list unchanged.
    if (list.isEmpty())
        return nullptr;
    const T* best = &list.last();
    if (pingTime < 0)
        return best;
    // Negative means no record with a known time has been seen yet, so the first such record
    // replaces the fallback.
    qint64 bestDistance = -1;
    for (const T& r : list) {
        if (!r.time.isValid())
            continue;
        const qint64 d = clockDistance(r.time.ms(), pingTime);
        // Ties go to the newer record (later in the list).
        if (bestDistance < 0 || d <= bestDistance) {
            bestDistance = d;
            best = &r;
        }
    }
    return best;
}

} // namespace

ExportData::ExportData(quint16 port, QObject* parent)
    : QObject(parent)
    , port_(port)
{
    // Child of the exporter so it follows the hub to its thread.
    socket_ = new QUdpSocket(this);
}

// Adds 9 bytes to the payload: 2 marker, 4 length, 1 checksum and 2 line end. The checksum covers
// the payload alone, so the payload 01 02 03 gets length 3 and checksum 0.
QByteArray ExportData::frameDatagram(const QByteArray& payload)
{
    QByteArray d;
    d.reserve(payload.size() + 9);
    d.append("ZL", 2);
    le::append<qint32>(d, qint32(payload.size()));
    d.append(payload);
    quint8 x = 0;
    for (char c : payload)
        x ^= quint8(c);
    d.append(char(x));
    d.append("\r\n", 2);
    return d;
}

// A failed or short write is logged and not repeated. The port is loaded for each datagram, so a
// change by setPort applies from the next one.
void ExportData::send(const QByteArray& payload)
{
    const QByteArray d = frameDatagram(payload);
    // Loopback only: the navigation package runs on this computer.
    if (socket_->writeDatagram(d, QHostAddress(QHostAddress::LocalHost), port_.load()) != d.size())
        qCDebug(lcIo) << "udp export:" << socket_->errorString();
}

// Gives 8 bytes whatever the input; an invalid date or time becomes zeros, so an unknown time
// reads like midnight. Seconds and milliseconds share one word: 59.999 s is 59999, which still
// fits 16 bits.
QByteArray ExportData::UpdTimeData(QDate date, QTime time)
{
    QByteArray b;
    le::append<quint16>(b, quint16(date.isValid() ? date.year() : 0));
    b.append(char(date.isValid() ? date.month() : 0));
    b.append(char(date.isValid() ? date.day() : 0));
    b.append(char(time.isValid() ? time.hour() : 0));
    b.append(char(time.isValid() ? time.minute() : 0));
    le::append<quint16>(b, quint16(time.isValid() ? time.second() * 1000 + time.msec() : 0));
    return b;
}

QDate ExportData::exportDate(const SenorLists& l, const QTime& time) const
{
    if (l.zdaList.isEmpty())
        return QDate();
    const QDateTime& z = l.zdaList.first().dateTime;
    QDate date = z.date();
    // Around midnight the ZDA's date belongs to the other side of it: a time
    // more than half a day away from the ZDA's time is on the adjacent day.
    if (time.isValid() && z.time().isValid()) {
        // ZDA at 23:59:59 and a record at 00:00:01 give -86398000 ms, below minus half a day, so
        // the record belongs to the next day.
        const qint64 diff = qint64(time.msecsSinceStartOfDay()) - z.time().msecsSinceStartOfDay();
        if (diff < -TimeOfDay::kDayMs / 2)
            date = date.addDays(1);
        else if (diff > TimeOfDay::kDayMs / 2)
            date = date.addDays(-1);
    }
    return date;
}

// Takes the list states in one read, which ends before the methods below access the lists
// themselves.
void ExportData::UdpData(BottomCalculationResult* result, SenorData* senorData, PingData* ping, bool autovel)
{
    if (!senorData || !result || !ping)
        return;
    bool haveZda = false, havePose = false, haveHeading = false, haveGga = false;
    senorData->read([&](const SenorLists& l) {
        haveZda = !l.zdaList.isEmpty();
        havePose = !l.poseList.isEmpty();
        haveHeading = !l.headingList.isEmpty();
        haveGga = !l.ggaList.isEmpty();
    });
    // Leaving here marks nothing as exported, so records still in the lists can go out once a ZDA
    // has arrived.
    if (!haveZda)
        return;
    UdpSynData(result, senorData, ping, autovel);
    if (havePose)
        UdpPoseData(senorData);
    if (haveHeading)
        UdpHeadingData(senorData);
    if (haveGga)
        UdpGGAData(senorData);
    // Does not depend on a GGA record, unlike the synchronised datagram, which is left out without
    // one.
    UpdSnippetData(result, ping, senorData);
}

void ExportData::UdpSynData(BottomCalculationResult* result, SenorData* senorData, PingData* ping, bool autovel)
{
    QByteArray p;
    // Read once, because another thread may change the beam count while the count word and the
    // arrays must agree.
    const int n = beamCount();
    bool ok = senorData->read([&](const SenorLists& l) {
        if (l.ggaList.isEmpty())
            return false;
        const qint32 pt = ping->pingTime;
        const GGAData* gga = closestTo(l.ggaList, pt);
        const HeadingData* hdg = closestTo(l.headingList, pt);
        const PoseData* pose = closestTo(l.poseList, pt);
        // Exact size: 64 fixed bytes and 25 per beam (five 4-byte floats in single arrays would be
        // 20, here four make 16, plus 1 flag byte and an 8-byte pair). 256 beams give 6464 bytes.
        p.reserve(64 + 25 * n);
        p.append(char(1));
        // An unknown ping time stays an invalid QTime: the time bytes become zero and the date is
        // the ZDA's, unshifted.
        const QTime pingTime = pt >= 0 ? TimeOfDay::fromMs(pt).toQTime() : QTime();
        p.append(UpdTimeData(exportDate(l, pingTime), pingTime));
        le::append<qint32>(p, ping->pingNumber);
        le::append<double>(p, gga->latitude);
        le::append<double>(p, gga->longitude);
        le::append<float>(p, gga->height);
        p.append(char(gga->fixQuality));
        le::append<float>(p, 1.0f);
        le::append<float>(p, hdg ? hdg->heading : 0.0f);
        le::append<float>(p, pose ? pose->roll : 0.0f);
        le::append<float>(p, pose ? pose->pitch : 0.0f);
        le::append<float>(p, pose ? pose->heave : 0.0f);
        const float sv
            = (!l.velList.isEmpty() && autovel) ? l.velList.first().soundVelocity : manualSoundVelocity.load();
        le::append<float>(p, sv);
        return true;
    });
    if (!ok)
        return;
    // The per-beam arrays follow one after another, not interleaved, so a reader needs this count
    // to find where each begins.
    le::append<quint16>(p, quint16(n));
    QVector<float> radians(n);
    for (int i = 0; i < n; ++i) {
        // The sign is turned as well as the unit: 60 degrees becomes about -1.047.
        radians[i] = float(-double(result->beamAngles[i]) * M_PI / 180.0);
        le::append<float>(p, radians[i]);
    }
    // A travel time of 400 goes out as 20.
    for (int i = 0; i < n; ++i)
        le::append<float>(p, result->travelTimes[i] / 20000.0f * 1000.0f);
    for (int i = 0; i < n; ++i) {
        const float a = result->beamAngles[i];
        // Written as a negated comparison so that a NaN travel time is also marked 0. Angles of
        // exactly 70 degrees pass.
        const bool bad = a > 70.0f || a < -70.0f || result->qualityFlags[i] == 2 || !(result->travelTimes[i] > 0.0f);
        p.append(char(bad ? 0 : 13));
    }
    for (int i = 0; i < n; ++i)
        le::append<float>(p, 0.0f);
    for (int i = 0; i < n; ++i)
        le::append<float>(p, radians[i]);
    for (int i = 0; i < n; ++i) {
        le::append<float>(p, 0.47123891f);
        le::append<float>(p, 0.02617994f);
    }
    p.append(char(rollFlag.load()));
    p.append(QByteArray(kReserved, '\0'));
    send(p);
}

namespace {

// Walks a sensor list from its oldest record: skips what was sent, stops at
// the first record not yet valid, marks the rest sent and builds their
// payloads. Sending happens after the lock is released.
template <typename Record, typename Build>
QVector<QByteArray> takeNewRecords(QVector<Record>& list, char type, Build build)
{
    QVector<QByteArray> out;
    for (Record& r : list) {
        if (r.exported)
            continue;
        // Stops instead of skipping, so records leave in list order: a valid record behind an
        // unfinished one waits for a later call.
        if (!r.valid)
            break;
        // Set before the datagram is sent, so a record whose send fails is not tried again.
        r.exported = true;
        QByteArray p;
        p.append(type);
        build(r, p);
        p.append(QByteArray(kReserved, '\0'));
        out.append(p);
    }
    return out;
}

} // namespace

void ExportData::UdpPoseData(SenorData* senorData)
{
    // Needs write access because taking a record sets its flag. The payloads are copies and
    // outlive the callback.
    const QVector<QByteArray> out = senorData->write([&](SenorLists& l) {
        return takeNewRecords(l.poseList, char(2), [&](const PoseData& r, QByteArray& p) {
            p.append(UpdTimeData(exportDate(l, r.time.toQTime()), r.time.toQTime()));
            le::append<float>(p, r.roll);
            le::append<float>(p, r.pitch);
            le::append<float>(p, r.heave);
        });
    });
    for (const QByteArray& p : out)
        send(p);
}

void ExportData::UdpHeadingData(SenorData* senorData)
{
    const QVector<QByteArray> out = senorData->write([&](SenorLists& l) {
        return takeNewRecords(l.headingList, char(3), [&](const HeadingData& r, QByteArray& p) {
            p.append(UpdTimeData(exportDate(l, r.time.toQTime()), r.time.toQTime()));
            le::append<float>(p, r.heading);
        });
    });
    for (const QByteArray& p : out)
        send(p);
}

void ExportData::UdpGGAData(SenorData* senorData)
{
    const QVector<QByteArray> out = senorData->write([&](SenorLists& l) {
        return takeNewRecords(l.ggaList, char(4), [&](const GGAData& r, QByteArray& p) {
            p.append(UpdTimeData(exportDate(l, r.time.toQTime()), r.time.toQTime()));
            le::append<double>(p, r.latitude);
            le::append<double>(p, r.longitude);
            le::append<float>(p, r.height);
            p.append(char(r.fixQuality));
            // Keeps the low byte, so 300 would go out as 44.
            p.append(char(r.satellites & 0xff));
            le::append<qint16>(p, r.hdopTenths);
        });
    });
    for (const QByteArray& p : out)
        send(p);
}

void ExportData::UpdSnippetData(BottomCalculationResult* result, PingData* ping, SenorData* senorData)
{
    const int n = std::min(pingderived::sideScanValues(ping->sonarLength), kMaxSideScanValues);
    QByteArray p;
    // The 19 bytes are type 1, time 8, range 2, ping number 4 and value count 4.
    p.reserve(19 + 4 * n + kSnippetReserved);
    p.append(char(5));
    const qint32 pt = ping->pingTime;
    const QTime pingTime = pt >= 0 ? TimeOfDay::fromMs(pt).toQTime() : QTime();
    const QDate date = senorData->read([&](const SenorLists& l) { return exportDate(l, pingTime); });
    p.append(UpdTimeData(date, pingTime));
    le::append<quint16>(p, ping->range);
    le::append<qint32>(p, ping->pingNumber);
    le::append<qint32>(p, n);
    // Without a block the same number of zero bytes is sent, so the count written above still
    // matches the data.
    if (result->sideScanBlock)
        p.append(reinterpret_cast<const char*>(result->sideScanBlock), 4 * n);
    else
        p.append(QByteArray(4 * n, '\0'));
    p.append(QByteArray(kSnippetReserved, '\0'));
    send(p);
}
