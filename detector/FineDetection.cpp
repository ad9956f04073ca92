// Fine detection of one beam in its window: the beam formed again exactly
// at its direction as two half apertures P (elements 0..63) and S (64..127).
// Amplitude: centre of gravity of |P + S|^2 over the half-power region.
// Phase: the zero crossing of a line fitted to arg(S conj P).
#include "Simd.h"
#include "SimdFine.h"
#include "Stages.h"

namespace zelph {
namespace {

constexpr int kParts = 8;              // aperture parts whose envelopes are lined up
constexpr float kCrossingLevel = 0.1f; // of the window's peak, smoothed

using Weights = FineWeights;
constexpr float kWeightUnit = 1.0f / 16384.0f;

ZELPH_CLONES void makeWeights(const float* taper, double phaseStep, Weights* w)
{
    // Each group of 16 from its first element's phase times the rotation of
    // 0..15 elements, and each group's first phase from the last group's by
    // the rotation of 16 (recurrences of 15 and 7 steps in double: rounding
    // stays far below a float's, and the 128 products do not wait for each
    // other).
    double rr[17], ri[17];
    rr[0] = 1.0;
    ri[0] = 0.0;
    const double wr = std::cos(-phaseStep), wi = std::sin(-phaseStep);
    for (int k = 1; k <= 16; ++k) {
        rr[k] = rr[k - 1] * wr - ri[k - 1] * wi;
        ri[k] = rr[k - 1] * wi + ri[k - 1] * wr;
    }
    const double ph0 = phaseStep * (kE - 1) / 2.0;
    double gr[kE / 16], gi[kE / 16]; // each group's first phase
    gr[0] = std::cos(ph0);
    gi[0] = std::sin(ph0);
    for (int g = 1; g < kE / 16; ++g) {
        gr[g] = gr[g - 1] * rr[16] - gi[g - 1] * ri[16];
        gi[g] = gr[g - 1] * ri[16] + gi[g - 1] * rr[16];
    }
    // Four elements at a time (the compiler left this loop scalar).
    typedef double Four __attribute__((vector_size(32)));
    typedef float FourF __attribute__((vector_size(16)));
    for (int g = 0; g < kE / 16; ++g) {
        const double cr = gr[g], ci = gi[g];
        for (int k = 0; k < 16; k += 4) {
            Four r, i;
            FourF t;
            std::memcpy(&r, rr + k, sizeof(r));
            std::memcpy(&i, ri + k, sizeof(i));
            std::memcpy(&t, taper + 16 * g + k, sizeof(t));
            const Four td = __builtin_convertvector(t, Four);
            const FourF re = __builtin_convertvector(td * (cr * r - ci * i), FourF);
            const FourF im = __builtin_convertvector(td * (cr * i + ci * r), FourF);
            std::memcpy(w->re + 16 * g + k, &re, sizeof(re));
            std::memcpy(w->im + 16 * g + k, &im, sizeof(im));
        }
    }
    auto unit = [](float v) { // rounded half away from zero
        const float u = std::clamp(v, -1.0f, 1.0f) / kWeightUnit;
        return std::int16_t(u + (u >= 0.0f ? 0.5f : -0.5f));
    };
    // Rounded half away from zero, unit(-v) is -unit(v): each value once.
    std::int16_t ur[kE], ui[kE];
    for (int e = 0; e < kE; ++e) {
        ur[e] = unit(w->re[e]);
        ui[e] = unit(w->im[e]);
    }
    for (int e = 0; e < kE; ++e) {
        w->a[2 * e] = ur[e];
        w->a[2 * e + 1] = std::int16_t(-ui[e]);
        w->b[2 * e] = ui[e];
        w->b[2 * e + 1] = ur[e];
    }
}

// fastAtan2 without branches, so that loops over it vectorise; the same
// values.
inline float atan2Lanes(float y, float x)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float mx = std::max(ax, ay), mn = std::min(ax, ay);
    const float a = mn / (mx > 0.0f ? mx : 1.0f), q = a * a;
    float r = ((-0.0464964749f * q + 0.15931422f) * q - 0.327622764f) * q * a + a;
    r = ay > ax ? 1.57079637f - r : r;
    r = x < 0.0f ? 3.14159274f - r : r;
    r = y < 0.0f ? -r : r;
    return mx > 0.0f ? r : 0.0f;
}

bool haveAvx512()
{
#if defined(ZELPH_PLAIN)
    return false;
#else
    static const bool have
        = simd::haveAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return have;
#endif
}

constexpr int kQ = kE / kParts;
static_assert(kParts == FineScratch::kParts, "part beams of the scratch");

// The part beams of samples [k0 + i0, k0 + i1) into index i0 .. i1 - 1.
void formParts(const char* data, const std::int16_t* damaged, int k0, int i0, int i1, FineScratch* fs)
{
    const Weights& w = fs->w;
    auto& qr = fs->qr;
    auto& qi = fs->qi;
    const char* first = data + beamdata::offsetOf(k0, 0);
    if (i1 <= i0)
        return;
    if (simd::haveAvx2()) {
        // Chunks of whole groups of eight (each sample's sums do not depend
        // on where its chunk starts), the queued lines shared among them.
        constexpr int kChunk = 8;
        const int chunks = (i1 - i0 + kChunk - 1) / kChunk;
        const int share = (fs->aheadLines + chunks - 1) / chunks;
        for (int c0 = i0; c0 < i1; c0 += kChunk) {
            prefetchAhead(fs, share);
            const int c1 = std::min(i1, c0 + kChunk);
            (haveAvx512() ? simd::partBeamsAvx512 : simd::partBeamsAvx2)(first + beamdata::offsetOf(c0, 0), c1 - c0,
                beamdata::kBytesPerSample, w.a, w.b, kWeightUnit, &qr[0][c0], &qi[0][c0], FineScratch::kRowStride);
        }
    } else {
        prefetchAhead(fs);
        for (int i = i0; i < i1; ++i) {
            const auto* raw = reinterpret_cast<const AliasedInt16*>(first + beamdata::offsetOf(i, 0));
            for (int q = 0; q < kParts; ++q) {
                float ar = 0, ai = 0;
                for (int e = q * kQ; e < (q + 1) * kQ; ++e) {
                    const float xr = raw[2 * e], xi = raw[2 * e + 1];
                    ar += xr * w.re[e] - xi * w.im[e];
                    ai += xr * w.im[e] + xi * w.re[e];
                }
                qr[q][i] = ar;
                qi[q][i] = ai;
            }
        }
    }
    for (int i = i0; i < i1; ++i) {
        if (const int e = damaged[k0 + i]; e >= kE) {
            for (int q = 0; q < kParts; ++q)
                qr[q][i] = qi[q][i] = 0.0f; // the whole sample was left out
        } else if (e >= 0) {
            // The element the coarse stage left out.
            const auto* raw = reinterpret_cast<const AliasedInt16*>(first + beamdata::offsetOf(i, 0));
            const float xr = raw[2 * e], xi = raw[2 * e + 1];
            qr[e / kQ][i] -= xr * w.re[e] - xi * w.im[e];
            qi[e / kQ][i] -= xr * w.im[e] + xi * w.re[e];
        }
    }
}

// The part beams of [k0, k0 + n); again: those of the samples the last
// window of this beam held are moved, not formed anew.
void partBeamsOf(const char* data, const std::int16_t* damaged, int k0, int n, bool again, FineScratch* fs)
{
    int i0 = n, i1 = n; // [i0, i1): moved from the last window
    if (again && fs->n > 0) {
        const int lo = std::max(k0, fs->k0), hi = std::min(k0 + n, fs->k0 + fs->n);
        if (lo < hi) {
            i0 = lo - k0;
            i1 = hi - k0;
            const int from = lo - fs->k0;
            for (int q = 0; q < kParts; ++q) {
                std::memmove(&fs->qr[q][i0], &fs->qr[q][from], sizeof(float) * size_t(i1 - i0));
                std::memmove(&fs->qi[q][i0], &fs->qi[q][from], sizeof(float) * size_t(i1 - i0));
            }
        }
    }
    if (i0 < i1) {
        formParts(data, damaged, k0, 0, i0, fs);
        formParts(data, damaged, k0, i1, n, fs);
    } else {
        formParts(data, damaged, k0, 0, n, fs);
    }
    fs->k0 = k0;
    fs->n = n;
}

typedef float Eight __attribute__((vector_size(32)));
typedef int EightMask __attribute__((vector_size(32)));

// (Through a pointer: a vector returned by value changes the calling
// convention between the clones.)
inline void loadEight(const float* v, Eight* e)
{
    std::memcpy(e, v, sizeof(*e));
}

// The largest of n values, eight lanes at a time (each maximum no longer
// waits for the last; the same value).
inline float maxOf(const float* v, int n)
{
    float most = v[0];
    int i = 1;
    if (n >= 9) {
        Eight m, x;
        loadEight(v + 1, &m);
        for (i = 9; i + 8 <= n; i += 8) {
            loadEight(v + i, &x);
            m = m < x ? x : m;
        }
        for (int l = 0; l < 8; ++l)
            most = std::max(most, m[l]);
    }
    for (; i < n; ++i)
        most = std::max(most, v[i]);
    return most;
}

// Fine analysis of one beam over [k0, k1]: amplitude and phase detections.
ZELPH_CLONES void analyseBeam(const char* data, const std::int16_t* damaged, int k0, int k1, int halfSmooth,
    float envelopeShift, bool again, FineScratch* fs, Beam* b)
{
    static_assert(kE % (2 * kParts) == 0, "whole parts in each half");
    const int n = k1 - k0 + 1;
    if (n < 3) {
        fs->n = 0;
        return;
    }
    // Beams of parts of the aperture first: sound from an oblique direction reaches
    // the far quarters up to a few samples apart, and without lining their
    // envelopes up the two halves would hear different patches of an oblique
    // footprint (a phase noise no signal-to-noise ratio cures).
    partBeamsOf(data, damaged, k0, n, again, fs);
    const auto& qr = fs->qr;
    const auto& qi = fs->qi;
    // Part q's centre lies (q - (kParts - 1) / 2) parts from the array
    // centre; its envelope is early by that times envelopeShift samples.
    float amp[kMaxWindow];
    float cre[kMaxWindow], cim[kMaxWindow];
    int shiftInt[kParts];
    float shiftFrac[kParts];
    for (int q = 0; q < kParts; ++q) {
        const float sh = -(q - 0.5f * (kParts - 1)) * envelopeShift;
        shiftInt[q] = int(std::floor(sh));
        shiftFrac[q] = sh - float(shiftInt[q]);
    }
    // Part by part over the window, each a shifted copy of its beam; the
    // samples whose neighbours lie inside need no clamping and vectorise.
    alignas(32) float sum[4][kMaxWindow]; // P re, P im, S re, S im
    for (int c = 0; c < 4; ++c)
        std::fill(sum[c], sum[c] + n, 0.0f);
    for (int q = 0; q < kParts; ++q) {
        const int s0 = shiftInt[q];
        const float f = shiftFrac[q];
        float* __restrict outR = sum[q < kParts / 2 ? 0 : 2];
        float* __restrict outI = sum[q < kParts / 2 ? 1 : 3];
        const float* inR = qr[q];
        const float* inI = qi[q];
        const int iLo = std::clamp(-s0, 0, n), iHi = std::clamp(n - 1 - s0, iLo, n); // [iLo, iHi) unclamped
        auto edge = [&](int i) {
            const int j0 = std::clamp(i + s0, 0, n - 1), j1 = std::clamp(i + s0 + 1, 0, n - 1);
            outR[i] += inR[j0] + f * (inR[j1] - inR[j0]);
            outI[i] += inI[j0] + f * (inI[j1] - inI[j0]);
        };
        for (int i = 0; i < iLo; ++i)
            edge(i);
        for (int i = iLo; i < iHi; ++i) {
            outR[i] += inR[i + s0] + f * (inR[i + s0 + 1] - inR[i + s0]);
            outI[i] += inI[i + s0] + f * (inI[i + s0 + 1] - inI[i + s0]);
        }
        for (int i = iHi; i < n; ++i)
            edge(i);
    }
    for (int i = 0; i < n; ++i) {
        const float pr = sum[0][i], pi = sum[1][i], sr = sum[2][i], si = sum[3][i];
        const float fr = pr + sr, fi = pi + si;
        amp[i] = fr * fr + fi * fi;
        cre[i] = sr * pr + si * pi; // S conj P
        cim[i] = si * pr - sr * pi;
    }

    // Amplitude: centre of gravity of the half-power region around the peak.
    // Box smoothing over 2 halfSmooth + 1 samples (a tenth of the footprint
    // or so): averages speckle and noise, keeps the phase ramp straight.
    double pa[kMaxWindow + 1], pre[kMaxWindow + 1], pim[kMaxWindow + 1];
    pa[0] = pre[0] = pim[0] = 0.0;
    for (int i = 0; i < n; ++i) {
        pa[i + 1] = pa[i] + amp[i];
        pre[i + 1] = pre[i] + cre[i];
        pim[i + 1] = pim[i] + cim[i];
    }
    const int hs = std::max(1, halfSmooth);
    float sm[kMaxWindow];
    // Away from the window's ends every box is whole (vectorised).
    const int boxLo = std::min(hs, n), boxHi = std::max(boxLo, n - hs);
    auto boxAt = [&](int i) {
        const int a = std::max(0, i - hs), z = std::min(n - 1, i + hs);
        sm[i] = float((pa[z + 1] - pa[a]) / (z - a + 1));
    };
    for (int i = 0; i < boxLo; ++i)
        boxAt(i);
    const double boxLen = 2 * hs + 1;
    for (int i = boxLo; i < boxHi; ++i)
        sm[i] = float((pa[i + hs + 1] - pa[i - hs]) / boxLen);
    for (int i = boxHi; i < n; ++i)
        boxAt(i);
    const float smax = maxOf(sm, n);
    int imax = 0;
    while (sm[imax] != smax)
        ++imax;
    if (!(smax > 0.0f))
        return;
    int lo = imax, hi = imax;
    while (lo > 0 && sm[lo - 1] >= 0.5f * smax)
        --lo;
    while (hi < n - 1 && sm[hi + 1] >= 0.5f * smax)
        ++hi;
    {
        double sw = 0, st = 0;
        for (int i = lo; i <= hi; ++i) {
            sw += amp[i];
            st += amp[i] * double(i);
        }
        if (sw > 0) {
            const double tc = st / sw;
            double var = 0;
            for (int i = lo; i <= hi; ++i)
                var += amp[i] * (i - tc) * (i - tc);
            var /= sw;
            // Spread of the whole echo (within 10 dB of the peak): a speckle
            // spot inside an oblique footprint must not look precise.
            int lo10 = imax, hi10 = imax;
            while (lo10 > 0 && sm[lo10 - 1] >= 0.1f * smax)
                --lo10;
            while (hi10 < n - 1 && sm[hi10 + 1] >= 0.1f * smax)
                ++hi10;
            double w10 = 0, t10 = 0, v10 = 0;
            for (int i = lo10; i <= hi10; ++i) {
                w10 += amp[i];
                t10 += amp[i] * double(i);
            }
            t10 /= w10;
            for (int i = lo10; i <= hi10; ++i)
                v10 += amp[i] * (i - t10) * (i - t10);
            v10 /= w10;
            const double width10 = hi10 - lo10 + 1;
            const double sigma
                = std::max(0.05, std::sqrt(std::max(var, v10) + 1.0 / 12.0) / std::sqrt(std::max(1.0, width10 / 4.0)));
            b->tAmp = float(k0 + tc);
            b->sigmaAmp = float(sigma);
            b->qAmp = float(10.0 * std::log10(std::max(1.0, double(b->tAmp)) / sigma));
            b->amp = true;
        }
    }

    // Phase: zero crossing of arg(S conj P), smoothed over three samples.
    float ph[kMaxWindow], mag[kMaxWindow];
    auto phaseAt = [&](int i, int a, int z) {
        const float re = float(pre[z + 1] - pre[a]);
        const float im = float(pim[z + 1] - pim[a]);
        ph[i] = atan2Lanes(im, re);
        mag[i] = std::sqrt(re * re + im * im);
    };
    for (int i = 0; i < boxLo; ++i)
        phaseAt(i, std::max(0, i - hs), std::min(n - 1, i + hs));
    for (int i = boxLo; i < boxHi; ++i)
        phaseAt(i, i - hs, i + hs);
    for (int i = boxHi; i < n; ++i)
        phaseAt(i, std::max(0, i - hs), std::min(n - 1, i + hs));
    const float magMax = maxOf(mag, n);
    if (!(magMax > 0.0f))
        return;
    int best = -1;
    float bestScore = 0.0f;
    for (int i = 0; i + 1 < n; ++i) {
        // Eight places at a time where none is a crossing (most of them).
        if ((i & 7) == 0 && i + 9 <= n) {
            Eight a, z;
            loadEight(ph + i, &a);
            loadEight(ph + i + 1, &z);
            const Eight ax = a < 0.0f ? -a : a, zx = z < 0.0f ? -z : z;
            const EightMask candidate = ((a <= 0.0f) != (z <= 0.0f)) & ~(ax > 1.2f) & ~(zx > 1.2f);
            bool any = false;
            for (int l = 0; l < 8; ++l)
                any |= candidate[l] != 0;
            if (!any) {
                i += 7;
                continue;
            }
        }
        if ((ph[i] <= 0.0f) == (ph[i + 1] <= 0.0f))
            continue;
        if (std::fabs(ph[i]) > 1.2f || std::fabs(ph[i + 1]) > 1.2f)
            continue; // a wrap, not a crossing
        const float score = mag[i] + mag[i + 1];
        if (score > bestScore && score > 0.1f * magMax) {
            bestScore = score;
            best = i;
        }
    }
    if (best < 0)
        return;
    // The ramp bends away from its crossing (the arrival angle goes as an
    // arcsine of time): within half of pi either side a straight line still
    // fits it, with enough samples to carry weak echoes; farther out the
    // bend biases the crossing deep.
    const float limit = 0.5f * float(kPi);
    int plo = best, phi = best + 1;
    while (plo > 0 && std::fabs(ph[plo - 1]) < limit && std::fabs(ph[plo - 1] - ph[plo]) < 1.0f
        && mag[plo - 1] > 0.03f * magMax)
        --plo;
    while (phi < n - 1 && std::fabs(ph[phi + 1]) < limit && std::fabs(ph[phi + 1] - ph[phi]) < 1.0f
        && mag[phi + 1] > 0.03f * magMax)
        ++phi;
    const int m = phi - plo + 1;
    if (m < 5)
        return;
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = plo; i <= phi; ++i) {
        const double wgt = mag[i], x = i - best;
        sw += wgt;
        sx += wgt * x;
        sy += wgt * ph[i];
        sxx += wgt * x * x;
        sxy += wgt * x * ph[i];
    }
    const double den = sw * sxx - sx * sx;
    if (!(sw > 0) || !(std::fabs(den) > 0))
        return;
    const double slope = (sw * sxy - sx * sy) / den;
    const double icpt = (sy - slope * sx) / sw;
    if (!(std::fabs(slope) > 1e-6))
        return;
    const double x0 = -icpt / slope;
    if (x0 < plo - best - 0.5 || x0 > phi - best + 0.5)
        return;
    double res = 0;
    for (int i = plo; i <= phi; ++i) {
        const double d = ph[i] - (icpt + slope * (i - best));
        res += mag[i] * d * d;
    }
    res /= sw;
    const double sigma
        = std::max(0.05, std::sqrt(res) / std::fabs(slope) / std::sqrt(std::max(1.0, m / (2.0 * hs + 1.0))));
    // A crossing where the whole aperture hears little is a null of both
    // patterns: sound from a neighbouring direction, not from this beam's.
    {
        const int at = std::clamp(int(std::lround(best + x0)), 0, n - 1);
        if (sm[at] < kCrossingLevel * smax)
            return;
    }
    b->tPhase = float(k0 + best + x0);
    b->sigmaPhase = float(sigma);
    b->qPhase = float(10.0 * std::log10(std::max(1.0, double(b->tPhase)) / sigma));
    b->phase = true;
}

} // namespace

void prefetchAhead(FineScratch* fs, int lines)
{
    const int k = lines < 0 ? fs->aheadLines : std::min(lines, fs->aheadLines);
    for (int i = 0; i < k; ++i)
        __builtin_prefetch(fs->ahead + 64 * i, 0, 2);
    fs->ahead += 64 * k;
    fs->aheadLines -= k;
}

void detectFine(const char* data, const CoarsePowers& cp, const EchoWindow& window, const float* taper,
    double phaseScale, Beam* b, FineScratch* scratch, bool again)
{
    if (!again)
        makeWeights(taper, phaseScale * b->sinBody, &scratch->w);
    // Samples between the envelopes of neighbouring parts: a part of the
    // aperture's path difference, one way (phaseScale is pi 1500 / c).
    const double c = kPi * beamdata::kNominalSoundSpeed / phaseScale;
    const float shift = float(beamdata::kElementSpacing * (kE / kParts) * b->sinBody * beamdata::kSampleRateHz / c);
    analyseBeam(data, cp.damaged.data(), window.w0, window.w1, window.halfSmooth, shift, again, scratch, b);
}

} // namespace zelph
