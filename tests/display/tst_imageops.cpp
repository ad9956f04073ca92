// The image routines against plain references: the vector paths give the
// same bytes as one std::log per value, and the one-pass palette lookup
// the same as duplicating and looking up.
#include "ImageOps.h"

#include <QtTest>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Slow but plain model of the 20 ln scale: one std::log per value, clamped to a byte.
// lnScaleMatchesOneLogPerValue holds the fast routine's output against it.
std::uint8_t referenceByte(float v, float factor)
{
    const float x = factor * std::log(v);
    // Written as a negated comparison so that NaN lands here too: the log of a negative is NaN,
    // the log of zero is minus infinity, and converting either to a byte would be undefined.
    if (!(x > 0.0f))
        return 0;
    if (x >= 255.0f)
        return 255;
    // Under the default rounding mode a tie goes to the even neighbour, so 2.5 gives 2 and 3.5
    // gives 4.
    return std::uint8_t(std::nearbyint(x));
}

} // namespace

class TestImageOps : public QObject
{
    Q_OBJECT
private slots:
    void lnScaleMatchesOneLogPerValue_data();
    void lnScaleMatchesOneLogPerValue();
    void onePassLookupMatchesTwoPasses();
    void floatToU8RoundsAndSaturates();
};

// Qt Test runs the test of the same name once per row added here; the column names must match its
// QFETCH names.
void TestImageOps::lnScaleMatchesOneLogPerValue_data()
{
    QTest::addColumn<int>("values");
    QTest::addColumn<int>("rows");
    QTest::newRow("whole vectors") << 64 << 3;
    QTest::newRow("tails of 1 and 7") << 17 << 2;
    QTest::newRow("shorter than a vector") << 5 << 4;
    QTest::newRow("largest row") << 16000 << 2;
}

void TestImageOps::lnScaleMatchesOneLogPerValue()
{
    QFETCH(int, values);
    QFETCH(int, rows);
    const float specials[]
        = { 0.0f, -1.0f, -0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(), 400000.0f, 1e30f };
    std::vector<float> src(size_t(values) * rows);
    // Every seventh value, from index 3 on, is the next special. The rest scale to (i % 300) *
    // 0.937: index 100 gives 93.7, so byte 94, and from 273 on the result saturates.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = i % 7 == 3 ? specials[(i / 7) % 10] : std::exp(float(i % 300) / 20.0f * 0.937f);
    const std::vector<float> before = src;
    // Working space for a single row, however many rows are converted.
    std::vector<float> scratch(static_cast<size_t>(values));
    std::vector<std::uint8_t> out(src.size(), 99);
    imageops::lnScaleToU8Rows(src.data(), values, rows, 20.0f, scratch.data(), out.data());
    QCOMPARE(std::memcmp(src.data(), before.data(), src.size() * sizeof(float)), 0); // read only
    int off = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        const int want = referenceByte(src[i], 20.0f);
        // A few ulps of the fast logarithm may move a value that lies on a
        // rounding boundary by one; never more.
        QVERIFY2(std::abs(int(out[i]) - want) <= 1,
            qPrintable(QString("%1 -> %2, want %3").arg(src[i]).arg(out[i]).arg(want)));
        off += out[i] != want;
    }
    // Integer division makes this strict for small inputs: 34 values allow no mismatch, 192 allow
    // one, 32000 allow 320.
    QVERIFY(off <= int(src.size()) / 100);
}

void TestImageOps::onePassLookupMatchesTwoPasses()
{
    std::uint8_t r[256], g[256], b[256];
    // Three different tables, so swapped channels show up: grey 0 maps to 255, 0, 90. The green
    // product wraps, 100 giving 300 - 256 = 44.
    for (int i = 0; i < 256; ++i) {
        r[i] = std::uint8_t(255 - i);
        g[i] = std::uint8_t(i * 3);
        b[i] = std::uint8_t(i ^ 0x5a);
    }
    for (int count : { 1, 2, 255, 256, 1001 }) {
        const size_t n = static_cast<size_t>(count);
        std::vector<std::uint8_t> grey(n), dup(3 * n), two(3 * n), one(3 * n + 1, 0xee);
        // 37 is odd, so 256 consecutive pixels take every grey level once before the pattern
        // repeats.
        for (int i = 0; i < count; ++i)
            grey[size_t(i)] = std::uint8_t(i * 37 + 11);
        imageops::grayToRgb(grey.data(), count, dup.data(), 3 * count, count, 1);
        imageops::lookupRgb(dup.data(), 3 * count, two.data(), 3 * count, count, 1, r, g, b);
        imageops::grayToRgbLookup(grey.data(), one.data(), grey.size(), r, g, b);
        QCOMPARE(std::memcmp(one.data(), two.data(), two.size()), 0);
        QCOMPARE(one.back(), std::uint8_t(0xee)); // nothing written past the image
        // The same colours as 32-bit texels, memory order blue, green, red, opaque.
        std::vector<std::uint32_t> texels(n + 1, 0xeeeeeeeeu);
        imageops::grayToBgraLookup(grey.data(), texels.data(), n, r, g, b);
        for (size_t i = 0; i < n; ++i) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&texels[i]);
            QCOMPARE(bytes[0], two[3 * i + 2]);
            QCOMPARE(bytes[1], two[3 * i + 1]);
            QCOMPARE(bytes[2], two[3 * i]);
            QCOMPARE(bytes[3], std::uint8_t(255));
        }
        QCOMPARE(texels.back(), 0xeeeeeeeeu);
    }
}

void TestImageOps::floatToU8RoundsAndSaturates()
{
    const float in[] = { -3.0f, 0.0f, 0.49f, 0.5f, 1.5f, 2.5f, 254.4f, 254.6f, 300.0f,
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 17.0f, 100.5f, 101.5f, 42.2f, 7.7f, 3.5f };
    // Ties go to even: 0.5 to 0, 2.5 to 2, 100.5 to 100, 101.5 to 102. NaN gives 0 and the
    // infinities saturate.
    const std::uint8_t want[] = { 0, 0, 0, 0, 2, 2, 254, 255, 255, 0, 255, 0, 17, 100, 102, 42, 8, 4 };
    constexpr int n = int(sizeof(in) / sizeof(in[0]));
    std::uint8_t out[n];
    // The source stride is in bytes, four per float. The tail gets 7.7 and 3.5, which truncation
    // would turn into 7 and 3.
    imageops::floatToU8(in, 4 * n, out, n, n, 1); // 16 through the vector path, 2 through the tail
    for (int i = 0; i < n; ++i)
        QCOMPARE(int(out[i]), int(want[i]));
}

// The guiless main creates no GUI application, so these tests run without a display.
QTEST_GUILESS_MAIN(TestImageOps)
#include "tst_imageops.moc"
