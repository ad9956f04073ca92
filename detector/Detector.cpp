// One ping through the stages of Stages.h (docs/detector.md):
//  1. beam directions and taper;
//  2. coarse beams by FFT, powers relative to the background;
//  3. per beam the coarse echo and its window;
//  4. fine amplitude and phase detections in the window;
//  5. the sounding and its flag, the neighbour filter and the nadir time;
//  6. the fan image and the side-scan or snippet row.
#include "Detector.h"
#include "Stages.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zelph {
namespace {

void clearResult(BottomCalculationResult* r)
{
    std::memset(r->beamAngles, 0, sizeof(r->beamAngles));
    std::memset(r->travelTimes, 0, sizeof(r->travelTimes));
    std::memset(r->qualityFlags, 0, sizeof(r->qualityFlags));
    r->nadirTravelTime = 0.0f;
}

PrivateState loadState(const BottomCalculationResult* r)
{
    PrivateState st;
    std::memcpy(&st, r->libraryPrivate, sizeof(st));
    if (st.magic != kMagic) {
        std::memset(&st, 0, sizeof(st));
        st.magic = kMagic;
    }
    return st;
}

void storeState(BottomCalculationResult* r, const PrivateState& st)
{
    std::memcpy(r->libraryPrivate, &st, sizeof(st));
}

} // namespace

int processPing(
    const std::uint8_t* p, const ZelphIqData*, BottomCalculationResult* r, const char* data, std::int32_t length)
{
    if (!r)
        return -1;
    clearResult(r);
    if (!p)
        return -2;
    prepareShared();
    const Settings s = readSettings(p);
    PrivateState st = loadState(r);
    const int B = s.beams;
    const double c = s.soundSpeed;
    const double metresPerSample = c / (2.0 * beamdata::kSampleRateHz);

    int N = (data && length > 0) ? beamdata::samplesForBytes(length) : 0;
    N = std::min(N, kPowerCapacity / (B + 2));
    float* A = r->workBufferA;
    if (!A)
        N = 0;
    // Display range for the fan image: the block's, or what the data cover.
    const double rangeM = (s.rangeM > 0 && s.rangeM <= 1000) ? double(s.rangeM) : std::max(1.0, N * metresPerSample);
    const int halfWidth = [&] {
        int hw = (data && length > 0) ? length / 512 : 0;
        if (hw % 2)
            --hw;
        return std::clamp(hw, 0, kMaxRowWidth / 2);
    }();

    static const bool profile = std::getenv("ZELPH_PROFILE") != nullptr;
    auto tick = std::chrono::steady_clock::now();
    auto lap = [&](const char* what) {
        if (!profile)
            return;
        const auto now = std::chrono::steady_clock::now();
        std::fprintf(stderr, "%s %.2f ms\n", what, std::chrono::duration<double, std::milli>(now - tick).count());
        tick = now;
    };

    Beam beams[kMaxBeams];
    buildBeams(s, c, beams);
    float taper[kE];
    buildTaper(s.sidelobe, taper);
    const double phaseScale = kPi * beamdata::kNominalSoundSpeed / c; // phase step per element at sin = 1

    CoarsePowers cp;
    cp.N = N;
    cp.B = B;
    cp.power = A;
    cp.stride = N;
    if (A) {
        // Rows on whole cache lines where they fit: the coarse stage then
        // writes them past the caches (else each line is read first).
        const int pad = int((64 - (reinterpret_cast<std::uintptr_t>(A) & 63)) & 63) / int(sizeof(float));
        const std::ptrdiff_t lined = (N + 15) / 16 * 16;
        if (pad + B * lined + 2 * std::ptrdiff_t(N) <= kPowerCapacity
            && reinterpret_cast<std::uintptr_t>(A) % sizeof(float) == 0) {
            cp.power = A + pad;
            cp.stride = lined;
        }
    }
    cp.maxPower = A ? cp.power + B * cp.stride : nullptr;
    cp.noise = A ? cp.maxPower + N : nullptr;
    cp.sideSums = s.selection == 2 && r->sideScanBlock;
    formCoarseBeams(data, beams, taper, &cp);
    lap("fft");
    const DbScale scale = levelScale(taper, s.contrast);
    // The fan's radial table is made beam by beam here, each row while the
    // search has just read it (else the fan reads every power again).
    const bool fanRows = N >= 16 && r->fanImage && A;
    FanBins fanBinsOfPing;
    if (fanRows)
        fanBins(rangeM, metresPerSample, N, &fanBinsOfPing);
    if (N >= 16) {
        std::vector<double> prefix;
        long analysed = 0, analysedAgain = 0; // samples analysed finely, and a second time
        std::uint8_t* radial = fanRows ? fanRadialTable(r) : nullptr;
        FineScratch fine;
        // Eight beams' rows of the fan at once, the samples turned into
        // columns behind the powers.
        float* fanScratch = (cp.noise + 9 * std::ptrdiff_t(N)) - A <= kPowerCapacity ? cp.noise + N : nullptr;
        for (int b = 0; b < B; ++b) {
            EchoWindow w;
            const bool found = findCoarseEcho(cp, s, beams[b], b, metresPerSample, &prefix, &w);
            // The next beam's powers come from memory while this beam is
            // analysed finely (its search otherwise waits for them): all at
            // once the prefetches waited for each other.
            if (b + 1 < B) {
                fine.ahead = reinterpret_cast<const char*>(cp.row(b + 1));
                fine.aheadLines = int((size_t(N) * sizeof(float) + 63) / 64);
            }
            if (fanRows && ((b & 7) == 7 || b == B - 1))
                fanRadialRows(cp, fanBinsOfPing, scale, beams, b & ~7, b - (b & ~7) + 1, fanScratch, radial);
            if (!found) {
                prefetchAhead(&fine);
                continue;
            }
            detectFine(data, cp, w, taper, phaseScale, &beams[b], &fine, false);
            prefetchAhead(&fine);
            analysed += w.w1 - w.w0 + 1;
            // The strongest part of an oblique footprint lies early, and a
            // window capped around it may end before the echo's centre: when
            // it held no phase crossing, the centre lies late in it and the
            // record goes on, look again around that centre.
            const int len = w.w1 - w.w0 + 1;
            if (beams[b].amp && !beams[b].phase && w.w1 < N - 2 && beams[b].tAmp > 0.5f * (w.w0 + w.w1) + 0.25f * len) {
                const int w0 = std::clamp(int(beams[b].tAmp) - len / 2, 0, std::max(0, N - len));
                EchoWindow again = w;
                again.w0 = w0;
                again.w1 = std::min(N - 1, w0 + len - 1);
                Beam retry = beams[b];
                retry.amp = retry.phase = false;
                detectFine(data, cp, again, taper, phaseScale, &retry, &fine, true);
                analysedAgain += again.w1 - again.w0 + 1;
                if (retry.phase) {
                    beams[b] = retry;
                    w = again;
                }
            }
            rateBeam(s, cp, b, w, metresPerSample, &beams[b]);
        }
        filterNeighbours(s, metresPerSample, beams, B);
        if (profile)
            std::fprintf(stderr, "window samples %ld, again %ld\n", analysed, analysedAgain);
    }
    rejectBlunders(metresPerSample, beams, B);
    lap("detect");

    // Soundings, then amplitude and phase detections as quality points.
    for (int b = 0; b < B; ++b) {
        const Beam& bm = beams[b];
        r->beamAngles[b] = bm.angleDeg;
        r->beamAngles[B + b] = bm.angleDeg;
        r->beamAngles[2 * B + b] = bm.angleDeg;
        r->travelTimes[b] = bm.flag ? bm.t : 0.0f;
        r->qualityFlags[b] = bm.flag;
        r->travelTimes[B + b] = bm.amp ? bm.tAmp : r->travelTimes[b];
        r->qualityFlags[B + b] = bm.amp ? 1 : 0;
        r->travelTimes[2 * B + b] = bm.phase ? bm.tPhase : r->travelTimes[b];
        r->qualityFlags[2 * B + b] = bm.phase ? 1 : 0;
    }
    r->nadirTravelTime = nadirTravelTime(beams, B);

    drawFanImage(r, &st, s, beams, cp, scale, rangeM, metresPerSample, fanRows);
    lap("fan");
    writeSideScanRow(r, &st, s, beams, cp, scale, halfWidth);
    storeState(r, st);
    return 0;
}

} // namespace zelph
