#pragma once
// The hub's side of the coverage map: every detected ping is georeferenced
// on the hub's thread (installation, profile and zone as the headless
// soundings have them) and queued for the window, which is told through a
// NotifyGate: one notice in flight, however slow the window. The queue is
// bounded; a window that takes nothing for long loses the oldest pings and
// is told how many.

#include <QString>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>

#include "CoverageModel.h"
#include "Georeferencer.h"
#include "Guarded.h"
#include "PingObserver.h"

namespace coverage {

class CoverageFeed : public PingObserver
{
public:
    // 200 s at 10 pings/s, 50 s at 48: some 10 MB at most.
    static constexpr int kMaxPending = 2400;

    // notify runs on the hub's thread when pings wait and no notice is
    // outstanding; it must only post to the window.
    explicit CoverageFeed(std::function<void()> notify = {}, int maxPending = kMaxPending);
    ~CoverageFeed() override;

    // Any thread; the next ping is georeferenced with them. A zone of 0 is
    // chosen from the first position and kept for the feed's life; a zone
    // set replaces it.
    void setSettings(const soundings::GeoreferenceSettings& settings);
    // Off: pings are let pass (settings the soundings cannot be placed with).
    void setEnabled(bool on) { enabled_.store(on); }
    bool isEnabled() const { return enabled_.load(); }

    void pingDetected(const PingData& ping, const BottomCalculationResult& result, const std::uint8_t* parameters,
        const SenorLists& sensors) override;

    // The window's thread: every ping waiting, oldest first. Releases the
    // gate before taking them, so a ping queued meanwhile is told again.
    QVector<CoveragePing> take();
    qint64 pingsDropped() const
    {
        return dropped_.read([](const qint64& n) { return n; });
    }

    // Georeferences one ping (the hub's work, for tests and benchmarks).
    static CoveragePing convert(const soundings::Georeferencer& geo, const soundings::PingInput& in);

private:
    struct HubSide
    {
        soundings::GeoreferenceSettings settings;
        bool settingsChanged = true;
        int zone = 0;
        std::unique_ptr<soundings::Georeferencer> geo;
    };
    Guarded<HubSide> hub_;
    Guarded<QVector<CoveragePing>> pending_;
    Guarded<qint64> dropped_ { 0 };
    NotifyGate gate_;
    std::atomic<bool> enabled_ { true };
    std::function<void()> notify_;
    int maxPending_;
};

} // namespace coverage
