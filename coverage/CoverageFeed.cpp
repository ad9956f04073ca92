/*
 * Turns each detected ping into map points and a ship position under the hub lock, then queues the
 * result under a separate lock and notifies the receiver if no notice is outstanding. New settings
 * only raise a flag; the next ping rebuilds the georeferencer. The receiver empties the whole
 * queue at once with take().
 */
#include "CoverageFeed.h"

#include "SensorsAtPing.h"
#include "SoundingOutput.h"

#include <algorithm>

namespace coverage {

CoverageFeed::CoverageFeed(std::function<void()> notify, int maxPending)
    : notify_(std::move(notify))
    , maxPending_(std::max(1, maxPending))
{ }

CoverageFeed::~CoverageFeed() = default;

void CoverageFeed::setSettings(const soundings::GeoreferenceSettings& settings)
{
    hub_.write([&](HubSide& h) {
        h.settings = settings;
        h.settingsChanged = true;
    });
}

CoveragePing CoverageFeed::convert(const soundings::Georeferencer& geo, const soundings::PingInput& in)
{
    CoveragePing out;
    out.pingNumber = in.ping->pingNumber;
    out.zone = geo.projection().zone();
    out.rangeM = in.ping->range;
    const soundings::PingSoundings s = geo.process(in);
    out.points.reserve(s.soundings.size());
    for (const soundings::Sounding& d : s.soundings) {
        CoveragePoint p;
        p.eastingM = d.eastingM;
        p.northingM = d.northingM;
        p.depthM = float(d.depthM);
        p.tvu95M = float(d.tvu95M);
        out.points.append(p);
    }
    // Without a position for the ping time the points are still kept; hasShip just stays false.
    soundings::PingSensors at;
    QString why;
    if (soundings::sensorsAtTime(*in.sensors, in.ping->pingTime, &at, &why)
        && geo.projection().forward(at.latitudeDeg, at.longitudeDeg, &out.shipEastingM, &out.shipNorthingM)) {
        out.hasShip = true;
        out.headingDeg = at.headingDeg;
    }
    return out;
}

void CoverageFeed::pingDetected(const PingData& ping, const BottomCalculationResult& result,
    const std::uint8_t* parameters, const SenorLists& sensors)
{
    if (!enabled_.load())
        return;
    CoveragePing converted;
    const bool placed = hub_.write([&](HubSide& h) {
        if (h.settingsChanged) {
            h.settingsChanged = false;
            h.geo.reset();
            // A zone set takes over; one chosen from a position is kept.
            if (h.settings.utmZone != 0)
                h.zone = h.settings.utmZone;
        }
        // The zone outlives the georeferencer, so new settings without a zone rebuild it on the
        // same grid.
        if (!h.geo) {
            if (h.zone == 0)
                h.zone = soundings::chooseZone(h.settings.utmZone, sensors);
            if (h.zone == 0)
                return false; // no position yet
            soundings::GeoreferenceSettings s = h.settings;
            s.utmZone = h.zone;
            h.geo = std::make_unique<soundings::Georeferencer>(s);
        }
        converted = convert(*h.geo, soundings::PingInput { &ping, &result, parameters, &sensors });
        return true;
    });
    if (!placed)
        return;
    // Makes room for one more: with 2400 waiting and a limit of 2400, n is 1 and the oldest ping
    // goes.
    const int lost = pending_.write([&](QVector<CoveragePing>& q) {
        int n = 0;
        if (q.size() >= maxPending_) {
            n = q.size() - maxPending_ + 1;
            q.erase(q.begin(), q.begin() + n);
        }
        q.append(std::move(converted));
        return n;
    });
    if (lost)
        dropped_.write([lost](qint64& n) { n += lost; });
    if (notify_ && gate_.arm())
        notify_();
}

QVector<CoveragePing> CoverageFeed::take()
{
    // A ping queued between the release and the swap is taken now and also notified, so a later
    // take() may return nothing.
    gate_.release();
    QVector<CoveragePing> out;
    pending_.write([&](QVector<CoveragePing>& q) { out.swap(q); });
    return out;
}

} // namespace coverage
