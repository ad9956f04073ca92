// The waterfall side of the hand-over: each row keeps the ping it came
// from, and the receiver learns how many rows are new and when a new
// waterfall starts.
#include "PingHandOff.h"

#include <QtTest>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Hub
{
    PingHandOff handOff;
    BottomCalculationResult result {};
    std::vector<std::uint8_t> params = std::vector<std::uint8_t>(zelph::kParameterBlockBytes, 0);
    std::vector<float> block = std::vector<float>(zelph::kSideScanFloats, 0.0f);
    std::vector<std::uint8_t> fan = std::vector<std::uint8_t>(std::size_t(zelph::kFanWidth) * zelph::kFanHeight, 0);

    Hub()
    {
        result.sideScanBlock = block.data();
        result.fanImage = fan.data();
        kind(2);
    }
    void kind(std::int32_t k) { std::memcpy(params.data() + zelph::param::kSideScanSelection, &k, sizeof(k)); }
    // One ping whose newest row is filled with its ping number; range 10 m
    // gives rows of 528 values, 20 m of 1060.
    void ping(int number, int range = 10, bool libraryRan = true)
    {
        PingData p;
        p.pingNumber = number;
        p.range = quint16(range);
        p.sonarLength = range * 13568;
        std::fill(block.begin(), block.begin() + 2 * (p.sonarLength / 512), float(number));
        handOff.publish(result, p, 1500.0f, params.data(), libraryRan);
    }
    const PingImage& take() { return handOff.acquire(true, nullptr); }
};

std::vector<qint32> range(int newest, int oldest)
{
    std::vector<qint32> v;
    for (int n = newest; n >= oldest; --n)
        v.push_back(n);
    return v;
}

} // namespace

class TestPingHandOff : public QObject
{
    Q_OBJECT
private slots:
    void eachRowCarriesItsPing()
    {
        Hub h;
        for (int n = 100; n <= 104; ++n)
            h.ping(n);
        // The receiver only takes the first: later pings are waiting.
        const PingImage& first = h.take();
        QCOMPARE(first.sideScanPings, std::vector<qint32> { 100 });
        QCOMPARE(first.sideScanRowsWritten, quint64(1));
        h.handOff.catchUp();
        const PingImage& caught = h.take();
        QCOMPARE(caught.sideScanPings, range(104, 100));
        QCOMPARE(caught.sideScanRowsWritten, quint64(5));
        // A gap in the ping numbers: rows keep their own numbers, none is made up.
        h.ping(110);
        const PingImage& gap = h.take();
        std::vector<qint32> want { 110 };
        for (qint32 n : range(104, 100))
            want.push_back(n);
        QCOMPARE(gap.sideScanPings, want);
        QCOMPARE(gap.result.sideScanBlock[0], 110.0f);
        QCOMPARE(gap.result.sideScanBlock[528], 104.0f);
        const quint64 waterfall = gap.sideScanWaterfall;

        // A ping without a row (the library did not run) adds neither row nor number.
        h.ping(111, 10, false);
        const PingImage& none = h.take();
        QCOMPARE(none.sideScanPings, want);
        QCOMPARE(none.sideScanRowsWritten, quint64(6));
        QCOMPARE(none.sideScanWaterfall, waterfall);

        // A new row width starts a new waterfall with only its own rows.
        h.ping(112, 20);
        const PingImage& wider = h.take();
        QCOMPARE(wider.sideScanPings, std::vector<qint32> { 112 });
        QCOMPARE(wider.sideScanRowsWritten, quint64(1));
        QVERIFY(wider.sideScanWaterfall != waterfall);
    }

    // The block the receiver sees is the newest 200 rows in order, however
    // many pings came between two looks, with a look without the waterfall
    // in between, and however often the layout moved.
    void theBlockStaysInOrder()
    {
        Hub h;
        int n = 0;
        for (int step : { 1, 1, 3, 150, 1, 60, 199, 1, 200, 5, 201, 1, 7, 90, 90, 90, 1 }) {
            for (int k = 0; k < step; ++k) {
                h.ping(++n);
                h.handOff.acquire(false, nullptr);
            }
            const PingImage& img = h.handOff.acquire(true, nullptr);
            const int rows = std::min(n, zelph::kSideScanRows);
            QCOMPARE(img.sideScanRows, rows);
            for (int r = 0; r < zelph::kSideScanRows; ++r) {
                const float want = r < rows ? float(n - r) : 0.0f;
                QCOMPARE(img.result.sideScanBlock[std::size_t(r) * 528], want);
                QCOMPARE(img.result.sideScanBlock[std::size_t(r) * 528 + 527], want);
            }
        }
        // A new width starts afresh: one row, the rest zero.
        h.ping(++n, 20);
        const PingImage& wide = h.handOff.acquire(true, nullptr);
        QCOMPARE(wide.result.sideScanBlock[0], float(n));
        QCOMPARE(wide.result.sideScanBlock[1060], 0.0f);
    }

    void theNewest200RowsAreKept()
    {
        Hub h;
        for (int n = 1; n <= 450; ++n) {
            h.ping(n);
            h.take();
        }
        const PingImage& img = h.handOff.front();
        QCOMPARE(int(img.sideScanPings.size()), zelph::kSideScanRows);
        QCOMPARE(img.sideScanPings.front(), 450);
        QCOMPARE(img.sideScanPings.back(), 251);
        QCOMPARE(img.sideScanRowsWritten, quint64(450));
    }
};

QTEST_GUILESS_MAIN(TestPingHandOff)
#include "tst_pinghandoff.moc"
