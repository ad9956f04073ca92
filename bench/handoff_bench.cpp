// The hand-over of a ping from the hub to the window: what the hub thread
// pays per ping (publish, with a notification now and then) and what the
// window pays per acquire (fan image, parameter block, side-scan layout).
// The 5 m rows must fit 21 ms between pings, the 300 m rows 414 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "PingHandOff.h"

namespace {

struct Ping
{
    std::vector<std::uint8_t> fan = std::vector<std::uint8_t>(std::size_t(zelph::kFanImageBytes), 7);
    std::vector<float> sideScan = std::vector<float>(std::size_t(zelph::kSideScanFloats), 1.5f);
    std::vector<std::uint8_t> parameters = std::vector<std::uint8_t>(std::size_t(zelph::kParameterBlockBytes), 0);
    BottomCalculationResult result {};
    PingData ping;

    explicit Ping(int range)
    {
        result.fanImage = fan.data();
        result.sideScanBlock = sideScan.data();
        ping.range = quint16(range);
        ping.sonarLength = range * 13568;
        const std::int32_t side = 2;
        std::memcpy(parameters.data() + zelph::param::kSideScanSelection, &side, 4);
    }
};

// Hub side: every ping published, the receiver acquiring each notification.
void BM_PublishEveryPing(benchmark::State& state)
{
    Ping p(int(state.range(0)));
    PingHandOff h;
    for (auto _ : state) {
        ++p.ping.pingNumber;
        const PingHandOff::Notice n = h.publish(p.result, p.ping, 1500.0f, p.parameters.data(), true);
        benchmark::DoNotOptimize(n);
        state.PauseTiming();
        if (n.notify)
            h.acquire(false, nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PublishEveryPing)->Arg(5)->Arg(50)->Arg(300)->Unit(benchmark::kMicrosecond);

// Receiver side: one acquire with the waterfall laid out (200 full rows).
void BM_AcquireWithSideScan(benchmark::State& state)
{
    Ping p(int(state.range(0)));
    PingHandOff h;
    for (int i = 0; i < zelph::kSideScanRows; ++i) {
        h.publish(p.result, p.ping, 1500.0f, p.parameters.data(), true);
        h.acquire(false, nullptr);
    }
    for (auto _ : state) {
        state.PauseTiming();
        ++p.ping.pingNumber;
        h.publish(p.result, p.ping, 1500.0f, p.parameters.data(), true);
        state.ResumeTiming();
        const PingImage& img = h.acquire(state.range(1) != 0, nullptr);
        benchmark::DoNotOptimize(img.sideScan.data());
    }
}
BENCHMARK(BM_AcquireWithSideScan)
    ->Args({ 5, 1 })
    ->Args({ 50, 1 })
    ->Args({ 300, 1 })
    ->Args({ 300, 0 })
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
