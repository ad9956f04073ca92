#pragma once
// Hand-over of decoded pings from the hub thread to a receiver on another
// thread (the window). The hub publishes every ping into a guarded "latest"
// record. When it notifies, it pins that ping: the notification's values
// (the sound velocity in the signal) and everything acquire() copies into
// the receiver's front record then belong to the same ping, however late
// the receiver runs. At most one pinned ping is outstanding: a slow
// receiver skips pings; once it has taken the pinned one and newer pings
// exist, the owner is told to notify again (see acquire()).
//
// The side-scan waterfall is kept as a ring of rows (one row copied per
// ping that the library wrote a row for, not the whole block); acquire()
// lays it out newest first, the row layout the library uses, into the
// front record's own buffer. The ring follows the library's block: no row
// while the library writes none (selection 0, no library), a fresh
// waterfall when the row width or the kind (snippets / side-scan) changes.

#include <zelph/ZelphAbi.h>

#include <QElapsedTimer>
#include <cstring>
#include <vector>

#include "Guarded.h"
#include "PingRecords.h"
#include "ZeroedArray.h"

// At most one notification in flight (NotifyGate); a receiver that never
// releases is still re-notified at most once a second. Used for the
// SenorData notifications (the record itself is guarded: SenorData is a
// Guarded<SenorLists>).
class NotifyThrottle
{
public:
    bool shouldNotify();
    void release() { gate_.release(); }

private:
    NotifyGate gate_;
    QElapsedTimer armedFor_; // producer thread only
};

// What is copied of one ping at each stage of the hand-over.
struct PingCopy
{
    BottomCalculationResult result {};
    PingData ping;
    float vel = 0.0f;     // the sound velocity notified with this ping
    quint64 sequence = 0; // 0: nothing published yet
    std::vector<std::uint8_t> fan;
    // The library's parameter block as it was for this ping (the operator's
    // writes applied), zelph::kParameterBlockBytes.
    std::vector<std::uint8_t> parameters;

    // A field of the parameter block (offsets in zelph::param).
    template <typename T> T parameter(int offset) const
    {
        T v {};
        if (offset >= 0 && std::size_t(offset) + sizeof(T) <= parameters.size())
            std::memcpy(&v, parameters.data() + offset, sizeof(T));
        return v;
    }
};

// The receiver's front record; result.fanImage and result.sideScanBlock
// point into it.
struct PingImage : PingCopy
{
    // Room for twice the rows: result.sideScanBlock points at the 200 rows,
    // newest first, rows of 2 x half width. New rows go in above the block
    // and the pointer moves up, so a ping costs its new rows, not all 200.
    ZeroedArray<float> sideScan;
    int sideScanRowValues = 0;         // 2 x half width of the rows
    int sideScanRows = 0;              // rows that hold data (<= zelph::kSideScanRows)
    int sideScanKind = 0;              // 1 snippets, 2 side-scan, 0 no rows yet
    std::vector<qint32> sideScanPings; // ping number of each row that holds data, newest first
    // Which waterfall the rows belong to (a new one starts with a new width
    // or kind) and how many rows it has had up to this ping: the receiver
    // tells from these how many rows are new since it last looked.
    quint64 sideScanWaterfall = 0;
    quint64 sideScanRowsWritten = 0;
};

class PingHandOff
{
public:
    PingHandOff();

    struct Notice
    {
        bool notify = false;
        float vel = 0.0f; // of the pinned ping
    };
    // Hub thread: copies one ping (result record, fan image, parameter
    // block, the newest side-scan row if the library wrote one: it ran and
    // its selection was 1 or 2). Says whether to notify the receiver now,
    // and the sound velocity of the ping the notification is about. A
    // receiver that never acquires is re-notified (same ping) at most once
    // a second.
    Notice publish(const BottomCalculationResult& result, const PingData& ping, float vel,
        const std::uint8_t* parameters, bool libraryRan);
    // Hub thread: pins the newest ping and says to notify when nothing is
    // outstanding and a ping newer than the last pinned one exists.
    Notice catchUp();

    // Receiver thread: copies the pinned ping into the front record and
    // releases it. withSideScan = false skips the waterfall layout. Returns
    // the front record (stable until the next acquire). *newerWaiting is set
    // when the receiver is now free and a newer ping waits: the owner then
    // has the hub thread call catchUp().
    const PingImage& acquire(bool withSideScan, bool* newerWaiting);
    PingImage& front() { return front_; }

    quint64 publishedCount() const;

private:
    struct Pinned : PingCopy
    {
        quint64 rowsWritten = 0; // ring rows up to this ping
        quint64 waterfall = 0;   // which waterfall those rows belong to
        int rowValues = 0;
        int kind = 0;
    };
    struct Latest : Pinned
    {
        ZeroedArray<float> ring;       // kRingSlots slots of rowValues
        std::vector<qint32> ringPings; // the ping of each slot
        Pinned pin;
        int outstanding = 0; // notifications of the pin not yet acquired
    };
    void pinLatest(Latest& l);

    void layOutSideScan(const Latest& l);

    Guarded<Latest> latest_;
    QElapsedTimer renotify_; // hub thread only
    PingImage front_;        // receiver thread only
    // What front_.sideScan holds (receiver thread only): the block's first
    // row, and the waterfall, width and row count it was laid out for.
    std::size_t frontOffset_ = 0;
    bool frontValid_ = false;
    quint64 frontWaterfall_ = 0, frontRows_ = 0;
    int frontRowValues_ = 0;
};
