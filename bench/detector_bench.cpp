// One ping through zelphProcess6530 per iteration, for the ranges 5, 50, 150
// and 300 m (floor at half the range, 256 beams, console defaults), on one
// core. Also the element-level echo synthesis of the same pings.
#include "EchoSynth.h"
#include "ZelphTestKit.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <zelph/BeamDataFormat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

extern "C" {
int zelphMalloc6530();
int zelphProcess6530(void*, ZelphIqData*, BottomCalculationResult*, const char*, std::int32_t);
}

namespace {

sim::AcquisitionSettings settingsFor(int range)
{
    sim::AcquisitionSettings acq;
    acq.range = range;
    acq.tvg = sim::plainTvgTable(0.0);
    return acq;
}

// A ping with the floor at half the range.
QByteArray pingFor(int range)
{
    sim::EchoScene scene;
    scene.depthM = range / 2.0;
    QByteArray data;
    sim::renderSonarPart(scene, settingsFor(range), 7, &data);
    return data;
}

void BM_Detect(benchmark::State& state)
{
    const int range = int(state.range(0));
    const int selection = int(state.range(1));
    const QByteArray data = pingFor(range);
    zelphkit::ParameterBlock p(range);
    p.put(zelph::param::kSideScanSelection, selection);
    zelphkit::Result r;
    ZelphIqData iq {};
    zelphMalloc6530();
    zelphProcess6530(p.data(), &iq, r.rec, data.constData(), data.size()); // fan map built once per geometry
    for (auto _ : state) {
        zelphProcess6530(p.data(), &iq, r.rec, data.constData(), data.size());
        benchmark::DoNotOptimize(r->travelTimes[128]);
    }
    state.counters["ping_ms"] = range * 2.0 / 1.5; // two-way time of the range at 1500 m/s
}
BENCHMARK(BM_Detect)
    ->ArgsProduct({ { 5, 50, 150, 300 }, { 0 } })
    ->Args({ 300, 2 })
    ->Args({ 300, 1 })
    ->Unit(benchmark::kMillisecond);

// Thread CPU time: the ratios hold on a busy machine.
double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// The bare FFTs of a ping's samples: 128 elements zero-padded to 256
// points, 16 per FFTW call, the transforms alone (no conversion, no powers).
class BareFft
{
public:
    explicit BareFft(int samples)
        : samples_(samples)
    {
        in_ = fftwf_alloc_complex(256 * 16);
        out_ = fftwf_alloc_complex(256 * 16);
        int n = 256;
        plan_
            = fftwf_plan_many_dft(1, &n, 16, in_, nullptr, 1, 256, out_, nullptr, 1, 256, FFTW_FORWARD, FFTW_ESTIMATE);
        for (int i = 0; i < 256 * 16; ++i)
            in_[i][0] = in_[i][1] = (i % 256) < 128 ? float(i % 7) : 0.0f;
    }
    ~BareFft()
    {
        fftwf_destroy_plan(plan_);
        fftwf_free(in_);
        fftwf_free(out_);
    }
    BareFft(const BareFft&) = delete;
    BareFft& operator=(const BareFft&) = delete;
    void run()
    {
        for (int k = 0; k < samples_; k += 16)
            fftwf_execute_dft(plan_, in_, out_);
        benchmark::DoNotOptimize(out_[5][0]);
    }

private:
    int samples_;
    fftwf_complex* in_;
    fftwf_complex* out_;
    fftwf_plan plan_;
};

// The whole ping next to the bare FFTs of its samples, alternately in the
// same run. Reports both (thread CPU time) and the ratio.
void BM_PingVersusBareFft(benchmark::State& state)
{
    const int range = int(state.range(0));
    const int selection = int(state.range(1));
    const QByteArray data = pingFor(range);
    const int samples = beamdata::samplesForBytes(data.size());
    zelphkit::ParameterBlock p(range);
    p.put(zelph::param::kSideScanSelection, selection);
    zelphkit::Result r;
    ZelphIqData iq {};
    zelphMalloc6530();
    zelphProcess6530(p.data(), &iq, r.rec, data.constData(), data.size());
    BareFft fft(samples);
    double pingS = 0, fftS = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        zelphProcess6530(p.data(), &iq, r.rec, data.constData(), data.size());
        const double t1 = threadSeconds();
        fft.run();
        const double t2 = threadSeconds();
        benchmark::DoNotOptimize(r->travelTimes[128]);
        pingS += t1 - t0;
        fftS += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    const double iters = double(state.iterations());
    state.counters["ping_ms"] = 1e3 * pingS / iters;
    state.counters["fft_ms"] = 1e3 * fftS / iters;
    state.counters["ratio"] = fftS > 0 ? pingS / fftS : 0.0;
}
BENCHMARK(BM_PingVersusBareFft)
    ->ArgsProduct({ { 50, 150, 300 }, { 0, 2 } })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What side-scan adds to a ping, next to the floor its waterfall layout
// sets: the ping without and with side-scan, the bare FFTs and a bare
// memmove of the waterfall's 199 older rows (the bytes the ping moves, in
// its own block), alternately in one run. side_ratio: the ping's extra
// time with side-scan over the FFT time; move_ratio: the bare move's.
void BM_SideScanVersusBareMove(benchmark::State& state)
{
    const int range = int(state.range(0));
    const QByteArray data = pingFor(range);
    const int samples = beamdata::samplesForBytes(data.size());
    zelphkit::ParameterBlock bare(range), side(range);
    side.put(zelph::param::kSideScanSelection, 2);
    zelphkit::Result rb, rs;
    ZelphIqData iq {};
    zelphMalloc6530();
    zelphProcess6530(bare.data(), &iq, rb.rec, data.constData(), data.size());
    zelphProcess6530(side.data(), &iq, rs.rec, data.constData(), data.size());
    // The row's width, as the library sets it from the record's length.
    int halfWidth = std::min(data.size() / 512, 8000);
    halfWidth -= halfWidth % 2;
    const size_t width = 2 * size_t(halfWidth);
    BareFft fft(samples);
    double bareS = 0, sideS = 0, fftS = 0, moveS = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        zelphProcess6530(bare.data(), &iq, rb.rec, data.constData(), data.size());
        const double t1 = threadSeconds();
        zelphProcess6530(side.data(), &iq, rs.rec, data.constData(), data.size());
        const double t2 = threadSeconds();
        fft.run();
        const double t3 = threadSeconds();
        std::memmove(rs->sideScanBlock + width, rs->sideScanBlock, sizeof(float) * (zelph::kSideScanRows - 1) * width);
        const double t4 = threadSeconds();
        benchmark::DoNotOptimize(rs->sideScanBlock[width]);
        bareS += t1 - t0;
        sideS += t2 - t1;
        fftS += t3 - t2;
        moveS += t4 - t3;
        state.SetIterationTime(t2 - t1);
    }
    const double iters = double(state.iterations());
    state.counters["ping_ms"] = 1e3 * bareS / iters;
    state.counters["side_ms"] = 1e3 * sideS / iters;
    state.counters["fft_ms"] = 1e3 * fftS / iters;
    state.counters["move_ms"] = 1e3 * moveS / iters;
    state.counters["side_ratio"] = fftS > 0 ? (sideS - bareS) / fftS : 0.0;
    state.counters["move_ratio"] = fftS > 0 ? moveS / fftS : 0.0;
}
BENCHMARK(BM_SideScanVersusBareMove)->Arg(50)->Arg(150)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RenderSonarPart(benchmark::State& state)
{
    const int range = int(state.range(0));
    sim::EchoScene scene;
    scene.depthM = range / 2.0;
    QByteArray data;
    quint64 seed = 1;
    for (auto _ : state) {
        sim::renderSonarPart(scene, settingsFor(range), seed++, &data);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_RenderSonarPart)->Arg(50)->Arg(300)->Unit(benchmark::kMillisecond);

// The two ways of forming 256 beams from 128 elements for a 300 m ping
// (7950 samples), measured before choosing: FFT against a steering matrix.
constexpr int kSamples = 7950;

void BM_FormBeamsFft(benchmark::State& state)
{
    fftwf_complex* in = fftwf_alloc_complex(256 * 16);
    fftwf_complex* out = fftwf_alloc_complex(256 * 16);
    int n = 256;
    fftwf_plan plan
        = fftwf_plan_many_dft(1, &n, 16, in, nullptr, 1, 256, out, nullptr, 1, 256, FFTW_FORWARD, FFTW_ESTIMATE);
    for (int i = 0; i < 256 * 16; ++i)
        in[i][0] = in[i][1] = i % 128 < 128 ? float(i % 7) : 0.0f;
    for (auto _ : state) {
        for (int k = 0; k < kSamples; k += 16)
            fftwf_execute_dft(plan, in, out);
        benchmark::DoNotOptimize(out[5][0]);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_FormBeamsFft)->Unit(benchmark::kMillisecond);

void BM_FormBeamsSteeringMatrix(benchmark::State& state)
{
    std::vector<float> wr(128 * 256), wi(128 * 256), xr(128), xi(128), br(256), bi(256);
    for (int e = 0; e < 128; ++e) {
        xr[size_t(e)] = float(e % 5);
        xi[size_t(e)] = float(e % 3);
        for (int b = 0; b < 256; ++b) {
            const double ph = M_PI * std::sin((b - 128) / 128.0) * e;
            wr[size_t(e) * 256 + b] = float(std::cos(ph));
            wi[size_t(e) * 256 + b] = float(-std::sin(ph));
        }
    }
    for (auto _ : state) {
        for (int k = 0; k < kSamples; ++k) {
            std::fill(br.begin(), br.end(), 0.0f);
            std::fill(bi.begin(), bi.end(), 0.0f);
            for (int e = 0; e < 128; ++e) {
                const float a = xr[size_t(e)], c = xi[size_t(e)];
                const float* r = &wr[size_t(e) * 256];
                const float* i = &wi[size_t(e) * 256];
                for (int b = 0; b < 256; ++b) {
                    br[size_t(b)] += a * r[b] - c * i[b];
                    bi[size_t(b)] += a * i[b] + c * r[b];
                }
            }
            benchmark::DoNotOptimize(br[7]);
        }
    }
}
BENCHMARK(BM_FormBeamsSteeringMatrix)->Unit(benchmark::kMillisecond);

// --dump=FILE: every output of a fixed set of pings (soundings and flags as
// bits, hashes of the fan image and the side-scan block) as text, so that a
// change meant to keep the results can be checked with diff.
struct DumpCase
{
    int range;
    double depth, slope;
    sim::FloorModel model;
    int selection;
    bool gate;
};

std::uint64_t fnv(const void* p, size_t n)
{
    std::uint64_t h = 1469598103934665603ull;
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

int dumpOutputs(const char* path)
{
    std::FILE* f = std::fopen(path, "w");
    if (!f)
        return 1;
    const DumpCase cases[] = {
        { 5, 3, 0, sim::FloorModel::Dense, 0, false },
        { 10, 6, 0, sim::FloorModel::Dense, 2, false },
        { 25, 10, 0, sim::FloorModel::Dense, 0, false },
        { 50, 25, 0, sim::FloorModel::Dense, 0, false },
        { 50, 40, 0, sim::FloorModel::Dense, 1, false },
        { 50, 20, 0, sim::FloorModel::Line, 0, false },
        { 150, 75, 0, sim::FloorModel::Dense, 2, false },
        { 150, 60, 10, sim::FloorModel::Dense, 1, false },
        { 150, 100, 0, sim::FloorModel::Line, 0, true },
        { 300, 150, 0, sim::FloorModel::Dense, 2, false },
        { 300, 250, -8, sim::FloorModel::Dense, 0, false },
    };
    zelphMalloc6530();
    for (const DumpCase& dc : cases) {
        zelphkit::ParameterBlock p(dc.range);
        p.put(zelph::param::kSideScanSelection, dc.selection);
        if (dc.gate) {
            p.put(zelph::param::kDepthGateMode, std::uint8_t(2));
            p.put(zelph::param::kDepthGateMin, float(dc.depth * 0.8));
            p.put(zelph::param::kDepthGateMax, float(dc.depth * 1.2));
        }
        sim::EchoScene scene;
        scene.depthM = dc.depth;
        scene.slopeDeg = dc.slope;
        scene.floorModel = dc.model;
        zelphkit::Result r;
        ZelphIqData iq {};
        for (quint64 seed = 1; seed <= 3; ++seed) {
            QByteArray data;
            sim::renderSonarPart(scene, settingsFor(dc.range), seed, &data);
            zelphProcess6530(p.data(), &iq, r.rec, data.constData(), data.size());
            std::fprintf(f, "ping %d %.1f %.1f %d %d %d seed %d\n", dc.range, dc.depth, dc.slope, int(dc.model),
                dc.selection, int(dc.gate), int(seed));
            for (int b = 0; b < 3 * 256; ++b) {
                std::uint32_t bits;
                std::memcpy(&bits, &r->travelTimes[b], 4);
                std::fprintf(f, "%d %08x %d\n", b, bits, int(r->qualityFlags[b]));
            }
            std::uint32_t nadir;
            std::memcpy(&nadir, &r->nadirTravelTime, 4);
            std::fprintf(f, "nadir %08x fan %016llx side %016llx\n", nadir,
                (unsigned long long)fnv(r->fanImage, size_t(zelph::kFanImageBytes)),
                (unsigned long long)fnv(r->sideScanBlock, size_t(zelph::kSideScanFloats) * 4));
        }
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--dump=", 7) == 0)
            return dumpOutputs(argv[i] + 7);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
