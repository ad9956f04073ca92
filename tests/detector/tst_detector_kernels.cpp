// The part-beam kernels against each other: the 512-bit one must give the
// 256-bit one's values bit for bit, for every length (whole groups of
// eight and the tail), any start of the rows and extreme sample values.
#include "Simd.h"
#include "SimdFine.h"

#include <QtTest>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

class TestDetectorKernels : public QObject
{
    Q_OBJECT
private slots:
    void partBeamsAgree_data();
    void partBeamsAgree();
};

void TestDetectorKernels::partBeamsAgree_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("offset"); // bytes from a 64-byte boundary
    QTest::addColumn<bool>("extremes");
    for (int n : { 1, 7, 8, 9, 15, 16, 17, 31, 64, 333 })
        for (int offset : { 0, 16, 20 })
            QTest::newRow(qPrintable(QString("%1 samples at +%2").arg(n).arg(offset))) << n << offset << false;
    QTest::newRow("full scale, 41 samples") << 41 << 4 << true;
}

void TestDetectorKernels::partBeamsAgree()
{
    QFETCH(int, n);
    QFETCH(int, offset);
    QFETCH(bool, extremes);
    // The library's vector paths need AVX2 and FMA; the 512-bit one AVX-512 too.
    QVERIFY2(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"), "the processor lacks AVX2 and FMA");
    const bool wide512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    constexpr int kStride = 512, kOut = 400;
    std::mt19937 rng(unsigned(n * 131 + offset));
    std::uniform_int_distribution<int> sample(-32768, 32767), weight(-16384, 16384);
    std::vector<char> buffer(std::size_t(n) * kStride + 128);
    char* rows = buffer.data() + ((64 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 64) % 64) + offset;
    for (int i = 0; i < n * kStride / 2; ++i) {
        const std::int16_t v = extremes ? std::int16_t(i % 3 == 0 ? -32768 : (i % 3 == 1 ? 32767 : sample(rng)))
                                        : std::int16_t(sample(rng));
        std::memcpy(rows + 2 * i, &v, sizeof(v));
    }
    alignas(64) std::int16_t wa[256], wb[256];
    for (int e = 0; e < 128; ++e) {
        const std::int16_t re = std::int16_t(extremes ? (e % 2 ? 16384 : -16384) : weight(rng));
        const std::int16_t im = std::int16_t(extremes ? 16384 : weight(rng));
        wa[2 * e] = re;
        wa[2 * e + 1] = std::int16_t(-im);
        wb[2 * e] = im;
        wb[2 * e + 1] = re;
    }
    std::vector<float> wide(16 * kOut, -1.0f), narrow(16 * kOut, -1.0f);
    const float scale = 1.0f / 16384.0f;
    zelph::simd::partBeamsAvx2(rows, n, kStride, wa, wb, scale, narrow.data(), narrow.data() + 8 * kOut, kOut);
    if (wide512) {
        zelph::simd::partBeamsAvx512(rows, n, kStride, wa, wb, scale, wide.data(), wide.data() + 8 * kOut, kOut);
    } else {
        // Without AVX-512 the library forms the window in chunks of eight
        // with the 256-bit kernel: a sample's sums must not depend on where
        // its chunk starts.
        for (int c0 = 0; c0 < n; c0 += 8)
            zelph::simd::partBeamsAvx2(rows + std::ptrdiff_t(c0) * kStride, std::min(8, n - c0), kStride, wa, wb, scale,
                wide.data() + c0, wide.data() + 8 * kOut + c0, kOut);
    }
    for (int c = 0; c < 16; ++c)
        for (int i = 0; i < kOut; ++i) {
            const float a = wide[std::size_t(c) * kOut + i], b = narrow[std::size_t(c) * kOut + i];
            if (std::memcmp(&a, &b, sizeof(a)) != 0)
                QFAIL(qPrintable(QString("row %1 sample %2: %3, 256-bit %4").arg(c).arg(i).arg(a).arg(b)));
        }
}

QTEST_GUILESS_MAIN(TestDetectorKernels)
#include "tst_detector_kernels.moc"
