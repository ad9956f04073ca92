#include "PingHandOff.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr qint64 kRenotifyMs = 1000;
constexpr int kMaxRowValues = zelph::kSideScanFloats / zelph::kSideScanRows;

// Points the copied record's buffers at the copy's own storage, so a reader
// never follows a pointer into the decoder's working buffers.
void redirect(BottomCalculationResult& r, std::vector<std::uint8_t>& fan, std::vector<float>& sideScan)
{
    r.fanImage = fan.data();
    r.sideScanBlock = sideScan.empty() ? nullptr : sideScan.data();
    r.workBufferA = nullptr;
    r.workBufferB = nullptr;
}
} // namespace

PingHandOff::PingHandOff()
{
    latest_.write([](Latest& l) {
        l.fan.assign(std::size_t(zelph::kFanWidth) * zelph::kFanHeight, 0);
        l.ring.assign(std::size_t(zelph::kSideScanFloats), 0.0f);
    });
    front_.fan.assign(std::size_t(zelph::kFanWidth) * zelph::kFanHeight, 0);
    front_.sideScan.assign(std::size_t(zelph::kSideScanFloats), 0.0f);
    redirect(front_.result, front_.fan, front_.sideScan);
}

void PingHandOff::publish(const BottomCalculationResult& result, const PingData& ping, float vel)
{
    const int rowValues = std::min(pingderived::sideScanValues(ping.sonarLength), kMaxRowValues);
    latest_.write([&](Latest& l) {
        l.result = result;
        l.ping = ping;
        l.vel = vel;
        ++l.sequence;
        if (result.fanImage)
            std::memcpy(l.fan.data(), result.fanImage, l.fan.size());
        // A new row width (range change) starts a new waterfall.
        if (rowValues != l.rowValues) {
            l.rowValues = rowValues;
            l.head = -1;
            l.rows = 0;
        }
        if (rowValues > 0 && result.sideScanBlock) {
            l.head = (l.head + 1) % zelph::kSideScanRows;
            std::memcpy(l.ring.data() + std::size_t(l.head) * rowValues, result.sideScanBlock,
                        std::size_t(rowValues) * sizeof(float));
            l.rows = std::min(l.rows + 1, zelph::kSideScanRows);
        }
    });
}

bool PingHandOff::shouldNotify()
{
    return throttle_.shouldNotify();
}

const PingImage& PingHandOff::acquire(bool withSideScan)
{
    latest_.read([&](const Latest& l) {
        front_.result = l.result;
        front_.ping = l.ping;
        front_.vel = l.vel;
        front_.sequence = l.sequence;
        std::memcpy(front_.fan.data(), l.fan.data(), front_.fan.size());
        front_.sideScanRowValues = l.rowValues;
        front_.sideScanRows = 0;
        if (withSideScan && l.rowValues > 0) {
            // Newest first, as the library keeps its block; rows never
            // filled stay zero.
            const std::size_t row = std::size_t(l.rowValues);
            for (int r = 0; r < zelph::kSideScanRows; ++r) {
                float* dst = front_.sideScan.data() + std::size_t(r) * row;
                if (r < l.rows) {
                    const int slot = (l.head - r + zelph::kSideScanRows) % zelph::kSideScanRows;
                    std::memcpy(dst, l.ring.data() + std::size_t(slot) * row, row * sizeof(float));
                } else {
                    std::memset(dst, 0, row * sizeof(float));
                }
            }
            front_.sideScanRows = l.rows;
        }
    });
    redirect(front_.result, front_.fan, front_.sideScan);
    throttle_.release();
    return front_;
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
