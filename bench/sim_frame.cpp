// One ping of the simulated head: echoes, sensor sentences and framing.
// A 300 m ping has to be built well within its 414 ms ping interval.
#include <benchmark/benchmark.h>

#include "HeadModel.h"

namespace {

void BM_Frame(benchmark::State& state)
{
    sim::SimOptions o;
    o.range = int(state.range(0));
    sim::SimulatedHead head(o);
    qint64 bytes = 0;
    for (auto _ : state) {
        const sim::SimulatedHead::Ping p = head.nextPing();
        bytes += p.frame.size();
        benchmark::DoNotOptimize(p.frame.constData());
    }
    state.SetBytesProcessed(bytes);
    state.counters["interval_ms"] = double(head.pingIntervalUs(o.range)) / 1000.0;
}
BENCHMARK(BM_Frame)->Arg(50)->Arg(150)->Arg(300)->Unit(benchmark::kMillisecond);

// Everything but the echoes: sensor sentences of one 300 m ping and framing.
void BM_SensorsAndFraming(benchmark::State& state)
{
    sim::SimOptions o;
    sim::HeadClock clock(500000, o.effectiveStartTime());
    sim::MotionModel motion(o, 1);
    sim::SensorScheduler sensors(o, clock, motion, 1);
    SensorBlockWriter w;
    const QByteArray sonar(300 * 13568, '\0');
    qint64 t = 1000000;
    for (auto _ : state) {
        w.clear();
        sensors.collect(t, t + 414000, &w);
        t += 414000;
        const QByteArray f = sim::buildFrame(sim::FrameHeader {}, sonar, w.block());
        benchmark::DoNotOptimize(f.constData());
    }
}
BENCHMARK(BM_SensorsAndFraming)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
