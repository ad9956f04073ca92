// The coverage map's work on the window's thread per ping, and its memory
// over a long survey. Run with QT_QPA_PLATFORM=offscreen or on a display.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>

#include "CoverageMap.h"

using namespace coverage;

namespace {

constexpr int kBeams = 256;

// A ship on a straight line (heading in degrees, speed in m per ping) over
// a flat floor, 256 beams over +-65 degrees, the uncertainty growing outwards.
struct SyntheticSurvey
{
    double headingDeg = 45.0;
    double metresPerPing = 0.2;
    double depthM = 30.0;
    double rangeM = 100.0;
    qint64 ping = 0;
    double e0 = 450000.0, n0 = 3370000.0;

    CoveragePing next()
    {
        CoveragePing p;
        p.pingNumber = qint32(++ping);
        p.zone = 51;
        p.rangeM = rangeM;
        const double h = headingDeg * M_PI / 180.0;
        const double along = ping * metresPerPing;
        p.hasShip = true;
        p.shipEastingM = e0 + along * std::sin(h);
        p.shipNorthingM = n0 + along * std::cos(h);
        p.headingDeg = headingDeg;
        p.points.resize(kBeams);
        for (int b = 0; b < kBeams; ++b) {
            const double a = (-65.0 + 130.0 * b / (kBeams - 1)) * M_PI / 180.0;
            const double across = depthM * std::tan(a);
            CoveragePoint& q = p.points[b];
            q.eastingM = p.shipEastingM + across * std::cos(h);
            q.northingM = p.shipNorthingM - across * std::sin(h);
            q.depthM = float(depthM + 0.05 * std::sin(b * 0.7 + ping * 0.3));
            q.tvu95M = float(0.1 + 0.3 * std::pow(std::sin(a), 4));
        }
        return p;
    }
};

qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * 4096 : 0;
}

// Per ping at 48 pings/s: the slot that takes the ping and bins it; every
// fifth ping (the 100 ms repaint timer) the changed cells painted into the
// tiles, the holidays refreshed once a second, and the canvas painted.
void BM_PingOnWindowThread(benchmark::State& state)
{
    CoverageMap map;
    map.resize(900, 760);
    map.setLayer(Layer(state.range(0)));
    QImage canvas(map.canvas()->size(), QImage::Format_ARGB32_Premultiplied);
    SyntheticSurvey survey;
    survey.metresPerPing = 2.0 / 48.0;
    // A map that has run a while: 10 minutes of survey behind the ship.
    for (int i = 0; i < 48 * 600; ++i)
        map.addPings({ survey.next() });
    map.refresh();
    qint64 n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QVector<CoveragePing> one { survey.next() };
        state.ResumeTiming();
        map.addPings(one);
        if (++n % 5 == 0) {
            map.paintPending();
            map.canvas()->render(&canvas);
        }
    }
    state.counters["tiles"] = double(map.model().tiles().size());
    state.SetLabel("one ping of 256 soundings; tiles painted and canvas 900x730 every 5th");
}
BENCHMARK(BM_PingOnWindowThread)->DenseRange(0, kLayerCount - 1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The painting alone, a full canvas of tiles.
void BM_PaintCanvas(benchmark::State& state)
{
    CoverageMap map;
    map.resize(900, 760);
    SyntheticSurvey survey;
    for (int i = 0; i < 20000; ++i)
        map.addPings({ survey.next() });
    map.refresh();
    map.setFollowShip(false);
    map.setView(QPointF(survey.e0 + 1400, survey.n0 + 1400), map.canvas()->width() / double(state.range(0)));
    QImage canvas(map.canvas()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        map.canvas()->render(&canvas);
    state.SetLabel(QStringLiteral("%1 m across").arg(state.range(0)).toStdString());
}
BENCHMARK(BM_PaintCanvas)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

// Eight hours at 10 pings/s over 30 m at 4 kn: lines of 2 km, 110 m apart,
// or one straight line; cell as the range gives it (100 m: 2 m) or 1 m.
void BM_EightHourSurvey(benchmark::State& state)
{
    const bool lawnmower = state.range(0) != 0;
    const double cell = state.range(1) / 10.0;
    for (auto _ : state) {
        const qint64 rssBefore = residentBytes();
        CoverageModel model;
        model.setCellSize(cell);
        SyntheticSurvey survey;
        survey.metresPerPing = 2.06 / 10.0;
        const qint64 pings = 8ll * 3600 * 10;
        const qint64 perLine = qint64(2000.0 / survey.metresPerPing);
        int line = 0;
        for (qint64 i = 0; i < pings; ++i) {
            if (lawnmower && survey.ping >= perLine) {
                ++line;
                survey.ping = 0;
                survey.headingDeg = line % 2 ? 180.0 : 0.0;
                survey.e0 = 450000.0 + line * 110.0;
                survey.n0 = line % 2 ? 3372000.0 : 3370000.0;
            }
            model.addPing(survey.next());
            if (i % 10 == 0)
                model.refreshHolidays();
        }
        state.counters["model_MB"] = double(model.bytes()) / 1e6;
        state.counters["rss_growth_MB"] = double(residentBytes() - rssBefore) / 1e6;
        state.counters["tiles"] = double(model.tiles().size());
        state.counters["dropped"] = double(model.tilesDropped());
        state.counters["cells"] = double(model.coveredCells());
        state.counters["soundings_M"] = double(model.soundings()) / 1e6;
    }
    state.SetLabel(lawnmower ? "lines of 2 km" : "one straight line");
}
BENCHMARK(BM_EightHourSurvey)
    ->Args({ 1, 20 })
    ->Args({ 1, 10 })
    ->Args({ 0, 20 })
    ->Args({ 0, 10 })
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
