// Display costs: the per-ping image work of the fan and the waterfall (and
// the logarithm alone, scalar against SLEEF), then a whole repaint of the
// three widgets in one window (upload, draw, swap) on the platform's GL.
//
// usage: bench_display [benchmark options]   (needs an X display, e.g. xvfb-run)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QWindow>
#include <cmath>
#include <memory>
#include <vector>

#include "DisplayWindow.h"
#include "ImageOps.h"

namespace {

constexpr int kFanW = zelph::kFanWidth, kFanH = zelph::kFanHeight;

// A ramp that wraps at 256, so each shift gives a valid palette with no repeated entry. With
// shifts 0, 1 and 2 for red, green and blue, grey 10 becomes (10, 11, 12) and grey 255 becomes
// (255, 0, 1).
std::vector<std::uint8_t> table(int shift)
{
    std::vector<std::uint8_t> t(256);
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = std::uint8_t((i + shift) & 255);
    return t;
}

// 200 rows of 2 * halfWidth floats. The values run from exp(0) = 1 to exp(12.5), about 268,000, so
// each logarithm is finite and lies between 0 and 12.5; times 20 it gives back i % 251, which fits
// a byte. Neither 264 nor 16,000 is a multiple of 251, so neighbouring rows differ.
std::vector<float> sideScanBlock(int halfWidth)
{
    std::vector<float> b(size_t(200) * size_t(2 * halfWidth));
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = std::exp(float(i % 251) / 20.0f);
    return b;
}

void BM_FanImageWork(benchmark::State& state)
{
    // The fixed 3,000,000 bytes have to cover 3 * kFanW * kFanH; a larger fan image needs larger
    // buffers here.
    std::vector<std::uint8_t> grey(size_t(kFanW) * kFanH), dup(3000000), rgb(3000000);
    // 7 is odd, so the products modulo 256 run through all 256 grey levels before repeating.
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = std::uint8_t(i * 7);
    const auto r = table(0), g = table(1), b = table(2);
    for (auto _ : state) {
        // Two passes per image: the grey byte is first written three times into dup, then each
        // channel goes through its own table into rgb. The second pass reads what the first wrote,
        // so the order is fixed.
        imageops::grayToRgb(grey.data(), kFanW, dup.data(), 3 * kFanW, kFanW, kFanH);
        imageops::lookupRgb(dup.data(), 3 * kFanW, rgb.data(), 3 * kFanW, kFanW, kFanH, r.data(), g.data(), b.data());
        benchmark::DoNotOptimize(rgb.data());
    }
}
BENCHMARK(BM_FanImageWork)->Unit(benchmark::kMicrosecond);

// log, scale, convert, duplicate, palette: the waterfall's five passes.
void BM_WaterfallImageWork(benchmark::State& state)
{
    const int hw = int(state.range(0)), values = 2 * hw;
    const auto block = sideScanBlock(hw);
    // One row long, while the block has 200: the logarithms need somewhere to go, since the block
    // is const and must be the same input in every iteration.
    std::vector<float> scratch(static_cast<size_t>(values));
    // Sized for the widest case: 16,000 values times 200 rows is 3,200,000 grey bytes and three
    // times that in RGB. A half width above 8000 would overrun them.
    std::vector<std::uint8_t> grey(3200000), dup(9600000), rgb(9600000);
    const auto r = table(0), g = table(1), b = table(2);
    for (auto _ : state) {
        imageops::lnScaleToU8Rows(block.data(), values, 200, 20.0f, scratch.data(), grey.data());
        // Both branches start from the same grey rows and fill the same rgb buffer, so the two
        // cases at half width 8000 differ only in how the palette is applied.
        if (state.range(1) == 0) {
            imageops::grayToRgb(grey.data(), values, dup.data(), 3 * values, values, 200);
            imageops::lookupRgb(
                dup.data(), 3 * values, rgb.data(), 3 * values, values, 200, r.data(), g.data(), b.data());
        } else {
            imageops::grayToRgbLookup(grey.data(), rgb.data(), size_t(values) * 200, r.data(), g.data(), b.data());
        }
        benchmark::DoNotOptimize(rgb.data());
    }
    state.SetLabel(
        state.range(1) == 0 ? "duplicate, then three tables" : "grey through the tables at once (the widget's)");
}
BENCHMARK(BM_WaterfallImageWork)->Args({ 132, 1 })->Args({ 8000, 0 })->Args({ 8000, 1 })->Unit(benchmark::kMillisecond);

void BM_Log3200k(benchmark::State& state)
{
    const auto block = sideScanBlock(8000);
    std::vector<float> v(block.size());
    for (auto _ : state) {
        // The logarithm overwrites its input, so every iteration needs fresh values. Without the
        // copy, a value of 1 would become 0, then minus infinity, then NaN, and later iterations
        // would time special cases. The copy is inside the timed loop for both variants and adds
        // the same cost to each.
        std::copy(block.begin(), block.end(), v.begin());
        if (state.range(0) == 0)
            imageops::lnInPlaceScalar(v.data(), v.size());
        else
            imageops::lnInPlace(v.data(), v.size());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetLabel(state.range(0) == 0 ? "std::log" : "SLEEF (8 lanes with AVX2, else 4)");
}
BENCHMARK(BM_Log3200k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Each pass alone over the largest waterfall (200 x 16,000).
void BM_WaterfallPass(benchmark::State& state)
{
    const int values = 16000, rows = 200;
    const size_t n = size_t(values) * rows;
    auto f = sideScanBlock(8000);
    // grey and dup are filled beforehand so that each pass has input without the pass before it
    // having run.
    std::vector<std::uint8_t> grey(n, 7), dup(3 * n, 7), rgb(3 * n);
    const auto r = table(0), g = table(1), b = table(2);
    const char* names[] = { "mul", "floatToU8", "grayToRgb", "lookupRgb", "grayToRgbLookup" };
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            // A factor of 1 leaves the data as it was, so repeated iterations neither grow nor
            // shrink the values.
            imageops::mulInPlace(f.data(), n, 1.0f);
            break;
        case 1:
            // The strides are in bytes: 4 * 16,000 = 64,000 for a row of floats, 16,000 for a row
            // of grey.
            imageops::floatToU8(f.data(), 4 * values, grey.data(), values, values, rows);
            break;
        case 2:
            imageops::grayToRgb(grey.data(), values, dup.data(), 3 * values, values, rows);
            break;
        case 3:
            imageops::lookupRgb(
                dup.data(), 3 * values, rgb.data(), 3 * values, values, rows, r.data(), g.data(), b.data());
            break;
        default:
            imageops::grayToRgbLookup(grey.data(), rgb.data(), n, r.data(), g.data(), b.data());
        }
        // The cases write to different buffers, so one barrier over all memory stands in for a
        // DoNotOptimize per case.
        benchmark::ClobberMemory();
    }
    // The names follow the order of the switch; DenseRange(0, 4) includes 4, which is the default
    // branch and the last name. A new pass needs a case, a name and a wider range.
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_WaterfallPass)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The three widgets as the operator window lays them out.
struct Window : DisplayWindow
{
    // The widgets get raw pointers to result, ping and block, and result points into fanImage. A
    // Window therefore has to stay where it was built, and the vectors must not be resized
    // afterwards.
    BottomCalculationResult result {};
    PingData ping;
    std::vector<std::uint8_t> fanImage = std::vector<std::uint8_t>(size_t(kFanW) * kFanH);
    std::vector<float> block;

    explicit Window(int halfWidth)
        : block(sideScanBlock(halfWidth))
    {
        for (size_t i = 0; i < fanImage.size(); ++i)
            fanImage[i] = std::uint8_t(i % 253);
        result.fanImage = fanImage.data();
        for (int i = 0; i < 768; ++i) {
            // 768 is three runs of 256 beams, each spread evenly from -70 to +70.
            result.beamAngles[i] = -70.0f + 140.0f * float(i % 256) / 255.0f;
            // The two-way time over 30 m at 1500 m/s is 0.04 s; times 20000 that is 800, the same
            // for every beam.
            result.travelTimes[i] = 20000.0f * 2.0f * 30.0f / 1500.0f;
            result.qualityFlags[i] = std::uint8_t(1 + i % 2);
        }
        ping.range = 50;
        fan->result = &result;
        fan->ping = &ping;
        fan->showSonarImage = true;
        fan->ImageColorStyle();
        side->sideScanImage = block.data();
        side->halfWidth = halfWidth;
        side->range = 50;
        for (int i = 0; i < 100; ++i) {
            PoseData p;
            p.roll = float(3.0 * std::sin(i * 0.1));
            p.pitch = float(1.5 * std::sin(i * 0.13));
            p.heave = float(0.3 * std::sin(i * 0.07));
            attitude->poseHistory.append(p);
        }
        top.show();
        // Waits until the window is exposed and all three views have a valid GL context, so that
        // this start-up work stays out of the timings. windowHandle() is tested first because it
        // is null until the native window exists. The count of 200 keeps a display that never
        // exposes the window from blocking the run.
        for (int i = 0; i < 200
             && !(top.windowHandle() && top.windowHandle()->isExposed() && fan->isValid() && side->isValid()
                 && attitude->isValid());
             ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

// A new ping as the window shows it: the three widgets marked for update,
// then the event loop until the window has composed and swapped them.
void BM_RepaintAll(benchmark::State& state)
{
    Window w(int(state.range(0)));
    const int width = int(state.range(1)), height = width * 9 / 16;
    w.top.resize(width, height);
    // Lets the resize and the repaints it causes go through before timing starts.
    for (int i = 0; i < 50; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Each view swaps its own window: the frame is done when all three have.
    int swapped = 0;
    for (GlView* v : std::initializer_list<GlView*> { w.fan, w.side, w.attitude })
        QObject::connect(v, &GlView::frameSwapped, [&] { ++swapped; });
    w.side->waterfall = 1;
    int n = 0;
    for (auto _ : state) {
        w.ping.pingNumber = ++n;
        w.side->pingNumber = n;
        w.side->rowsWritten = quint64(n); // one new row per ping
        // Reset before the updates are requested, so that swaps left over from setup or the
        // previous ping are not counted for this one.
        swapped = 0;
        w.fan->update();
        w.side->update();
        w.attitude->update();
        // processEvents returns when nothing is pending, so the loop polls until the swaps are in.
        // The cap ends the iteration if a view does not swap, for example because its window is
        // hidden.
        for (int spins = 0; swapped < 3 && spins < 100000; ++spins)
            QApplication::processEvents(QEventLoop::AllEvents);
    }
    state.SetLabel(
        QStringLiteral("half width %1, window %2x%3").arg(state.range(0)).arg(width).arg(height).toStdString());
}
BENCHMARK(BM_RepaintAll)
    ->Args({ 132, 1600 })
    ->Args({ 8000, 1600 })
    ->Args({ 132, 1024 })
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The waterfall's per-ping image work inside the widget: the new row's
// levels, shrinking to the widget, upload through the palette (range 1:
// one new row per ping, as the hand-over says; 0: all 200 rows every time).
void BM_WaterfallPingWork(benchmark::State& state)
{
    Window w(int(state.range(0)));
    const bool newRowOnly = state.range(1) != 0;
    w.side->waterfall = 1;
    bool swapped = false;
    QObject::connect(w.side, &GlView::frameSwapped, [&] { swapped = true; });
    double workNs = 0;
    int n = 0;
    for (auto _ : state) {
        ++n;
        w.side->rowsWritten = newRowOnly ? quint64(n) : 0;
        swapped = false;
        w.side->update();
        for (int spins = 0; !swapped && spins < 100000; ++spins)
            QApplication::processEvents(QEventLoop::AllEvents);
        // Read after the swap, so the figure belongs to the repaint just finished. The benchmark's
        // own time also includes the drawing and the wait for the swap.
        workNs += double(w.side->imageWorkNs());
    }
    // Nanoseconds summed over the run become milliseconds per ping: 30,000,000 ns over 10 pings
    // gives 3 ms.
    state.counters["image_work_ms"] = benchmark::Counter(workNs / 1e6 / std::max(n, 1));
    state.SetLabel(QStringLiteral("half width %1, %2, texture %3 wide")
                       .arg(state.range(0))
                       .arg(newRowOnly ? "new row only" : "all rows")
                       .arg(w.side->textureWidth())
                       .toStdString());
}
BENCHMARK(BM_WaterfallPingWork)
    ->Args({ 8000, 1 })
    ->Args({ 8000, 0 })
    ->Args({ 132, 1 })
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// One widget alone (0 fan, 1 waterfall, 2 attitude), to see where a repaint goes.
void BM_RepaintOne(benchmark::State& state)
{
    Window w(8000);
    // The order has to match names below and the arguments 0 to 2.
    GlView* const widgets[] = { w.fan, w.side, w.attitude };
    GlView* one = widgets[state.range(0)];
    w.side->waterfall = 1;
    bool swapped = false;
    QObject::connect(one, &GlView::frameSwapped, [&] { swapped = true; });
    int n = 0;
    for (auto _ : state) {
        // The ping and row counts advance whichever widget is measured, so the waterfall gets one
        // new row per iteration; only the chosen widget is asked to repaint.
        w.ping.pingNumber = ++n;
        w.side->pingNumber = n;
        w.side->rowsWritten = quint64(n);
        swapped = false;
        one->update();
        for (int spins = 0; !swapped && spins < 100000; ++spins)
            QApplication::processEvents(QEventLoop::AllEvents);
    }
    const char* names[] = { "fan", "waterfall (half width 8000)", "attitude" };
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_RepaintOne)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The floor under a repaint: a native GL window of the same size that only
// clears and swaps (nothing composed), as one GL surface for all three views
// would start from.
struct BareWindow : QOpenGLWindow, protected QOpenGLFunctions
{
    // The GL functions have to be resolved with the context current before paintGL uses them; Qt
    // calls initializeGL once, ahead of the first paint.
    void initializeGL() override { initializeOpenGLFunctions(); }
    void paintGL() override
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

void BM_BareGlWindow(benchmark::State& state)
{
    BareWindow w;
    // The format has to be set before show(), which creates the native window with it.
    w.setFormat(glsupport::compatibilityFormat());
    // The same size as the 1600-wide cases of BM_RepaintAll, 1600 * 9 / 16 = 900, so the times can
    // be compared.
    w.resize(1600, 900);
    w.show();
    for (int i = 0; i < 200 && !w.isExposed(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    bool swapped = false;
    QObject::connect(&w, &QOpenGLWindow::frameSwapped, [&] { swapped = true; });
    for (auto _ : state) {
        swapped = false;
        w.update();
        for (int spins = 0; !swapped && spins < 100000; ++spins)
            QApplication::processEvents(QEventLoop::AllEvents);
    }
    state.SetLabel("clear and swap, 1600x900");
}
BENCHMARK(BM_BareGlWindow)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    // QApplication comes first: it takes Qt's own options out of argv before the benchmark library
    // parses the rest, and it must exist before any benchmark creates a widget or window.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
