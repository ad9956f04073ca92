#include "PingHandOff.h"

#include <algorithm>

namespace {
constexpr qint64 kRenotifyMs = 1000;
constexpr int kMaxRowValues = zelph::kSideScanFloats / zelph::kSideScanRows;
// Twice the rows the library keeps, so the pinned ping's 200 rows survive
// while the hub goes on adding rows for up to 200 newer pings.
constexpr int kRingSlots = 2 * zelph::kSideScanRows;

// Points the copied record's buffers at the copy's own storage, so a reader
// never follows a pointer into the decoder's working buffers.
void redirect(BottomCalculationResult& r, std::vector<std::uint8_t>& fan, ZeroedArray<float>& sideScan)
{
    r.fanImage = fan.data();
    r.sideScanBlock = sideScan.empty() ? nullptr : sideScan.data();
    r.workBufferA = nullptr;
    r.workBufferB = nullptr;
}

int selectionOf(const std::uint8_t* parameters)
{
    if (!parameters)
        return 0;
    std::int32_t s = 0;
    std::memcpy(&s, parameters + zelph::param::kSideScanSelection, sizeof(s));
    return (s == 1 || s == 2) ? s : 0;
}
} // namespace

PingHandOff::PingHandOff()
{
    latest_.write([](Latest& l) {
        l.fan.assign(std::size_t(zelph::kFanWidth) * zelph::kFanHeight, 0);
        l.parameters.assign(std::size_t(zelph::kParameterBlockBytes), 0);
        l.pin.fan.assign(l.fan.size(), 0);
        l.pin.parameters.assign(l.parameters.size(), 0);
        l.ring.reset(std::size_t(kRingSlots) * kMaxRowValues);
        l.ringPings.assign(std::size_t(kRingSlots), 0);
    });
    front_.fan.assign(std::size_t(zelph::kFanWidth) * zelph::kFanHeight, 0);
    front_.parameters.assign(std::size_t(zelph::kParameterBlockBytes), 0);
    front_.sideScan.reset(2 * std::size_t(zelph::kSideScanFloats));
    front_.sideScanPings.reserve(std::size_t(zelph::kSideScanRows));
    redirect(front_.result, front_.fan, front_.sideScan);
}

void PingHandOff::pinLatest(Latest& l)
{
    // Same sizes on both sides: the vectors copy without allocating.
    l.pin = static_cast<const Pinned&>(l);
    l.outstanding = 1;
    renotify_.start();
}

PingHandOff::Notice PingHandOff::publish(const BottomCalculationResult& result, const PingData& ping, float vel,
    const std::uint8_t* parameters, bool libraryRan)
{
    const int rowValues = std::min(pingderived::sideScanValues(ping.sonarLength), kMaxRowValues);
    const int kind = libraryRan ? selectionOf(parameters) : 0;
    return latest_.write([&](Latest& l) {
        l.result = result;
        l.ping = ping;
        l.vel = vel;
        ++l.sequence;
        if (result.fanImage)
            std::memcpy(l.fan.data(), result.fanImage, l.fan.size());
        if (parameters)
            std::memcpy(l.parameters.data(), parameters, l.parameters.size());
        // Like the library: no row while it writes none; a new width or a
        // switch between snippets and side-scan starts a new waterfall.
        if (kind != 0 && rowValues > 0 && result.sideScanBlock) {
            if (rowValues != l.rowValues || kind != l.kind) {
                l.rowValues = rowValues;
                l.kind = kind;
                l.rowsWritten = 0;
                ++l.waterfall;
            }
            const std::size_t slot = std::size_t(l.rowsWritten % kRingSlots);
            std::memcpy(l.ring.data() + slot * std::size_t(rowValues), result.sideScanBlock,
                std::size_t(rowValues) * sizeof(float));
            l.ringPings[slot] = ping.pingNumber;
            ++l.rowsWritten;
        }

        Notice n;
        if (l.outstanding == 0) {
            pinLatest(l);
            n.notify = true;
        } else if (renotify_.isValid() && renotify_.elapsed() >= kRenotifyMs) {
            // A receiver that never acquires still hears now and then; of
            // the same ping, so every notification matches what it acquires.
            ++l.outstanding;
            renotify_.start();
            n.notify = true;
        }
        n.vel = l.pin.vel;
        return n;
    });
}

PingHandOff::Notice PingHandOff::catchUp()
{
    return latest_.write([&](Latest& l) {
        Notice n;
        if (l.outstanding == 0 && l.sequence > l.pin.sequence) {
            pinLatest(l);
            n.notify = true;
            n.vel = l.pin.vel;
        }
        return n;
    });
}

const PingImage& PingHandOff::acquire(bool withSideScan, bool* newerWaiting)
{
    bool newer = false;
    latest_.write([&](Latest& l) {
        const Pinned& p = l.pin;
        static_cast<PingCopy&>(front_) = p;
        front_.sideScanRowValues = p.rowValues;
        front_.sideScanKind = p.kind;
        front_.sideScanRows = 0;
        front_.sideScanPings.clear();
        front_.sideScanWaterfall = p.waterfall;
        front_.sideScanRowsWritten = p.rowsWritten;
        if (withSideScan && p.rowValues > 0)
            layOutSideScan(l);
        if (l.outstanding > 0)
            --l.outstanding;
        newer = l.outstanding == 0 && l.sequence > p.sequence;
    });
    redirect(front_.result, front_.fan, front_.sideScan);
    front_.result.sideScanBlock = front_.sideScan.data() + frontOffset_;
    if (newerWaiting)
        *newerWaiting = newer;
    return front_;
}

void PingHandOff::layOutSideScan(const Latest& l)
{
    // Newest first, as the library keeps its block, ending at the pinned
    // ping; rows lost since (a new waterfall, or more than the ring's newer
    // rows) and rows never filled stay zero.
    const Pinned& p = l.pin;
    const std::size_t row = std::size_t(p.rowValues);
    const bool same = p.waterfall == l.waterfall;
    const quint64 oldestKept = l.rowsWritten > quint64(kRingSlots) ? l.rowsWritten - kRingSlots : 0;
    auto have
        = [&](int r) { return same && quint64(r) < p.rowsWritten && p.rowsWritten - 1 - quint64(r) >= oldestKept; };
    auto slotOf = [&](int r) { return std::size_t((p.rowsWritten - 1 - quint64(r)) % kRingSlots); };
    int rows = 0;
    for (int r = 0; r < zelph::kSideScanRows && have(r); ++r) {
        front_.sideScanPings.push_back(l.ringPings[slotOf(r)]);
        rows = r + 1;
    }
    front_.sideScanRows = rows;

    // Rows new since the last layout of the same waterfall go in above it,
    // while there is room; otherwise all 200 again, in the lower half.
    const bool continues = frontValid_ && same && p.waterfall == frontWaterfall_ && int(row) == frontRowValues_
        && p.rowsWritten >= frontRows_;
    const quint64 fresh = continues ? p.rowsWritten - frontRows_ : quint64(zelph::kSideScanRows) + 1;
    bool incremental = fresh <= quint64(zelph::kSideScanRows) && fresh * row <= frontOffset_;
    for (quint64 r = 0; incremental && r < fresh; ++r)
        incremental = have(int(r));
    if (incremental) {
        frontOffset_ -= std::size_t(fresh) * row;
        for (int r = 0; r < int(fresh); ++r)
            std::memcpy(front_.sideScan.data() + frontOffset_ + std::size_t(r) * row, l.ring.data() + slotOf(r) * row,
                row * sizeof(float));
    } else {
        frontOffset_ = std::size_t(zelph::kSideScanRows) * row;
        for (int r = 0; r < zelph::kSideScanRows; ++r) {
            float* dst = front_.sideScan.data() + frontOffset_ + std::size_t(r) * row;
            if (have(r))
                std::memcpy(dst, l.ring.data() + slotOf(r) * row, row * sizeof(float));
            else
                std::memset(dst, 0, row * sizeof(float));
        }
    }
    frontValid_ = true;
    frontWaterfall_ = p.waterfall;
    frontRows_ = p.rowsWritten;
    frontRowValues_ = int(row);
}

quint64 PingHandOff::publishedCount() const
{
    return latest_.read([](const Latest& l) { return l.sequence; });
}

bool NotifyThrottle::shouldNotify()
{
    if (gate_.arm()) {
        armedFor_.start();
        return true;
    }
    // A receiver that never releases still hears of new data now and then.
    if (armedFor_.isValid() && armedFor_.elapsed() >= kRenotifyMs) {
        armedFor_.start();
        return true;
    }
    return false;
}
