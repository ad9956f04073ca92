/*
 * Turns five anchor colours into three 256-entry channel tables and draws the legend for them. The
 * anchors are filled first, expand blends them into the tables, and legendBar reads the tables
 * back as an image. The label functions use the contrast alone, and both take their ticks from
 * scales::levelTicks, so the measured width fits the text drawn later.
 */
#include "Palette.h"

#include <QPainter>

#include "Scales.h"

namespace palette {

namespace {
constexpr int kSchemes[4][5][3] = {
    { { 0, 0, 0 }, { 0, 0, 160 }, { 0, 128, 0 }, { 255, 255, 0 }, { 191, 0, 0 } },
    { { 0, 0, 0 }, { 127, 63, 16 }, { 191, 127, 32 }, { 255, 255, 64 }, { 255, 255, 255 } },
    { { 0, 0, 0 }, { 96, 0, 0 }, { 255, 0, 0 }, { 255, 255, 0 }, { 255, 255, 255 } },
    { { 0, 0, 0 }, { 0, 0, 127 }, { 0, 0, 255 }, { 0, 255, 255 }, { 255, 255, 255 } },
};
} // namespace

void schemeAnchors(int style, QColor anchors[5])
{
    const int s = (style >= 1 && style <= 3) ? style : 0;
    for (int k = 0; k < 5; ++k)
        anchors[k] = QColor(kSchemes[s][k][0], kSchemes[s][k][1], kSchemes[s][k][2]);
}

void sideScanAnchors(QColor anchors[5])
{
    schemeAnchors(1, anchors);
}

void expand(const QColor anchors[5], std::uint8_t out[768])
{
    for (int k = 0; k < 4; ++k) {
        const int from[3] = { anchors[k].red(), anchors[k].green(), anchors[k].blue() };
        const int to[3] = { anchors[k + 1].red(), anchors[k + 1].green(), anchors[k + 1].blue() };
        // j stops at 63, so the last anchor is approached but not reached: entry 255 of scheme 0
        // is (192, 4, 0), not (191, 0, 0).
        for (int j = 0; j < 64; ++j)
            for (int c = 0; c < 3; ++c)
                out[256 * c + 64 * k + j] = std::uint8_t(from[c] + (j * (to[c] - from[c])) / 64);
    }
}

QImage legendBar(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue)
{
    QImage bar(1, 256, QImage::Format_RGB32);
    for (int v = 0; v < 256; ++v)
        bar.setPixel(0, 255 - v, qRgb(red[v], green[v], blue[v]));
    return bar;
}

int levelLabelWidth(const QFontMetrics& fm, double contrast)
{
    int w = 0;
    for (const scales::LevelTick& t : scales::levelTicks(contrast))
        w = std::max(w, fm.horizontalAdvance(QString::number(t.db)));
    return w;
}

void drawLevelLabels(QPainter& painter, int x, int top, int height, double contrast)
{
    const QFontMetrics fm = painter.fontMetrics();
    // Contrast 0.4 spans 60 dB in steps of 20, giving -40, -60 and -80; on a bar 128 high, -40
    // sits 21 rows down.
    for (const scales::LevelTick& t : scales::levelTicks(contrast))
        painter.drawText(x, top + int(std::lround(t.fromTop * height)) + fm.ascent() / 2, QString::number(t.db));
}

} // namespace palette
