#pragma once
// Hand-over of decoded pings from the hub thread to a receiver on another
// thread (the window). The hub publishes every ping into a guarded "latest"
// record; the receiver, when notified, copies it into a front record that
// only the receiver's thread touches, and reads that at leisure (repaints
// included) until its next acquire. At most one notification is in flight
// (NotifyGate): a slow receiver skips pings and always gets the newest.
//
// The side-scan waterfall is kept as a ring of rows (one row copied per
// ping, not the whole block); acquire() lays it out newest first, the row
// layout the library uses, into the front record's own buffer.

#include <zelph/ZelphAbi.h>

#include <QElapsedTimer>
#include <vector>

#include "Guarded.h"
#include "PingRecords.h"

// At most one notification in flight (NotifyGate); a receiver that never
// releases is still re-notified at most once a second. Used for the ping
// hand-over below and for the SenorData notifications (the record itself is
// guarded: SenorData is a Guarded<SenorLists>).
class NotifyThrottle
{
public:
    bool shouldNotify();
    void release() { gate_.release(); }

private:
    NotifyGate gate_;
    QElapsedTimer armedFor_; // producer thread only
};

struct PingImage
{
    BottomCalculationResult result{}; // fanImage and sideScanBlock point into this record
    PingData ping;
    float vel = 0.0f;
    quint64 sequence = 0; // 0: nothing published yet
    std::vector<std::uint8_t> fan;
    std::vector<float> sideScan; // newest row first, rows of 2 x half width
    int sideScanRowValues = 0;   // 2 x half width of the rows
    int sideScanRows = 0;        // rows that hold data (<= zelph::kSideScanRows)
};

class PingHandOff
{
public:
    PingHandOff();

    // Hub thread: copies one ping (result record, fan image and the newest
    // side-scan row).
    void publish(const BottomCalculationResult& result, const PingData& ping, float vel);
    // Hub thread: true when the receiver should be notified now. A receiver
    // that never acquires is re-notified at most once a second.
    bool shouldNotify();

    // Receiver thread: copies the latest ping into the front record and
    // re-opens the gate. withSideScan = false skips the waterfall layout.
    // Returns the front record (stable until the next acquire).
    const PingImage& acquire(bool withSideScan = true);
    PingImage& front() { return front_; }

    quint64 publishedCount() const;

private:
    struct Latest
    {
        BottomCalculationResult result{};
        PingData ping;
        float vel = 0.0f;
        quint64 sequence = 0;
        std::vector<std::uint8_t> fan;
        std::vector<float> ring; // kSideScanRows slots of rowValues
        int rowValues = 0;
        int head = -1;  // slot of the newest row
        int rows = 0;
    };
    Guarded<Latest> latest_;
    NotifyThrottle throttle_;
    PingImage front_; // receiver thread only
};
