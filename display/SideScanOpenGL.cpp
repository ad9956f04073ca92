#include "SideScanOpenGL.h"

#include <GL/gl.h>
#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "GlSupport.h"
#include "ImageOps.h"
#include "Palette.h"
#include "Scales.h"

namespace {
constexpr int kMaxValues = 2 * SideScanOpenGL::kMaxHalfWidth;
constexpr double kImageTop = 1800, kImageBottom = 100;
constexpr double kRowHeight = (kImageTop - kImageBottom) / SideScanOpenGL::kRows;
constexpr float kLevelScale = 20.0f;

// Row-label spacing in rows: the first of these whose labels do not crowd.
constexpr int kLabelSteps[] = { 10, 20, 50, 100 };
} // namespace

SideScanOpenGL::SideScanOpenGL(QWidget* parent)
    : GlView(parent)
    , grayBuffer(size_t(kRows) * kMaxValues)
    , rowBuffer_(kMaxValues)
    , rowBytes_(kMaxValues)
{
    ImageColorStyle();
    pen = QPen(Qt::white);
}

SideScanOpenGL::~SideScanOpenGL()
{
    if (context() != nullptr && texture != 0) {
        makeCurrent();
        glDeleteTextures(1, &texture);
        doneCurrent();
    }
}

void SideScanOpenGL::Repaint()
{
    update();
}

void SideScanOpenGL::ImageColorStyle()
{
    palette::sideScanAnchors(anchorColors);
    palette::expand(anchorColors, palette);
    paletteTables[0] = palette;
    paletteTables[1] = palette + 256;
    paletteTables[2] = palette + 512;
    texValid_ = false;
}

void SideScanOpenGL::initializeGL()
{
    initializeOpenGLFunctions();
    texture = 0;
    glGenTextures(1, &texture);
    texValid_ = false;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
}

void SideScanOpenGL::applyProjection()
{
    const double dpr = devicePixelRatioF();
    glsupport::setWorld(int(width() * dpr), int(height() * dpr), 0, 2.0 * halfWidth + 20, 0, 2000, 10);
}

void SideScanOpenGL::resizeGL(int, int)
{
    applyProjection();
}

int SideScanOpenGL::wantedTextureWidth(int values) const
{
    // No more texels than the image has pixels, nor than GL takes.
    const double dpr = devicePixelRatioF();
    const int pixels = std::max(1, int(std::ceil(width() * dpr * values / (values + 20.0))));
    int limit = maxTextureSize_ > 0 ? maxTextureSize_ : kMaxValues;
    if (textureWidthLimit > 0)
        limit = std::min(limit, textureWidthLimit);
    return std::min({ values, pixels, limit });
}

void SideScanOpenGL::convertRow(int row, int values, std::uint8_t* out)
{
    const float* src = sideScanImage + size_t(row) * size_t(values);
    if (texWidth_ == values) {
        imageops::lnScaleToU8Rows(src, values, 1, kLevelScale, rowBuffer_.data(), out);
        return;
    }
    imageops::lnScaleToU8Rows(src, values, 1, kLevelScale, rowBuffer_.data(), rowBytes_.data());
    // The level is monotonic in the sample, so the brightest byte of a
    // pixel's samples is the level of its strongest echo.
    for (int t = 0; t < texWidth_; ++t) {
        const int from = int(qint64(t) * values / texWidth_), to = int(qint64(t + 1) * values / texWidth_);
        out[t] = *std::max_element(rowBytes_.data() + from, rowBytes_.data() + std::max(to, from + 1));
    }
}

void SideScanOpenGL::updateTexture(int values)
{
    const int tw = wantedTextureWidth(values);
    const bool tracked = rowsWritten > 0;
    const quint64 fresh = tracked && texValid_ && waterfall == texWaterfall_ && rowsWritten >= texRows_
            && tw == texWidth_ && halfWidth == texHalfWidth_
        ? rowsWritten - texRows_
        : quint64(kRows) + 1;
    rowsUploaded_ = 0;

    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The palette goes on as the grey levels are uploaded.
    GLfloat maps[3][256];
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            maps[c][v] = paletteTables[c][v] / 255.0f;
    glPixelMapfv(GL_PIXEL_MAP_R_TO_R, 256, maps[0]);
    glPixelMapfv(GL_PIXEL_MAP_G_TO_G, 256, maps[1]);
    glPixelMapfv(GL_PIXEL_MAP_B_TO_B, 256, maps[2]);
    glPixelTransferi(GL_MAP_COLOR, GL_TRUE);

    if (fresh > quint64(kRows)) {
        // The whole ring again: the newest row at slot 0.
        texWidth_ = tw;
        newestSlot_ = 0;
        for (int r = 0; r < kRows; ++r)
            convertRow(r, values, grayBuffer.data() + size_t(r) * size_t(tw));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, tw, kRows, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, grayBuffer.data());
        rowsUploaded_ = kRows;
    } else {
        // Each new row takes the slot above the newest, so the ring reads
        // newest first from newestSlot_ downwards.
        for (int r = int(fresh) - 1; r >= 0; --r) {
            newestSlot_ = (newestSlot_ + kRows - 1) % kRows;
            std::uint8_t* dst = grayBuffer.data() + size_t(newestSlot_) * size_t(tw);
            convertRow(r, values, dst);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, newestSlot_, tw, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE, dst);
            ++rowsUploaded_;
        }
    }
    glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    texValid_ = tracked;
    texWaterfall_ = waterfall;
    texRows_ = rowsWritten;
    texHalfWidth_ = halfWidth;
}

void SideScanOpenGL::drawImage()
{
    // Row k of the picture is slot newestSlot_ + k (mod 200). Texel centres
    // land on row centres; t repeats, so the rows either side of the ring's
    // seam blend as neighbours. The outer half rows keep the edge row's
    // colour, as clamping a texture of the rows in order would.
    const float right = float(2 * halfWidth + 10);
    const float first = (newestSlot_ + 0.5f) / kRows, last = (newestSlot_ + kRows - 0.5f) / kRows;
    const float top = float(kImageTop), bottom = float(kImageBottom), half = float(kRowHeight / 2);
    auto band = [&](float t1, float y1, float t2, float y2) {
        glTexCoord2f(0, t1);
        glVertex2f(10, y1);
        glTexCoord2f(1, t1);
        glVertex2f(right, y1);
        glTexCoord2f(1, t2);
        glVertex2f(right, y2);
        glTexCoord2f(0, t2);
        glVertex2f(10, y2);
    };
    glBegin(GL_QUADS);
    band(first, top, first, top - half);
    band(first, top - half, last, bottom + half);
    band(last, bottom + half, last, bottom);
    glEnd();
}

void SideScanOpenGL::drawProfile(int values)
{
    // Only row 0 and the first samples of row 1 fall inside the world; the
    // strip stops one point past its right edge.
    const int n = kRows * values;
    const int last = qMin(n - 1, values + 11);
    auto level = [&](int i) {
        const float s = sideScanImage[i];
        // A sample without a logarithm sits on the base line, as it is black in the image.
        const float v = s > 0.0f ? kLevelScale * std::log(s) : 0.0f;
        return std::isfinite(v) ? v : 0.0f;
    };
    auto vertex = [&](int i, float v) { glVertex2f(10.0f + float(i), 1800.0f + v); };
    const double perPixel = (values + 20.0) / std::max(1.0, width() * devicePixelRatioF());
    glColor3f(1, 1, 0);
    glBegin(GL_LINE_STRIP);
    if (perPixel < 2.0) {
        for (int i = 0; i <= last; ++i)
            vertex(i, level(i));
    } else {
        // Many samples to a pixel: the lowest and the highest of each
        // pixel's samples, in their order, draw the same strip with a
        // fraction of the segments.
        for (int from = 0; from <= last;) {
            const double column = std::floor((10.0 + from) / perPixel);
            const int to = std::clamp(int(std::ceil((column + 1.0) * perPixel)) - 10, from + 1, last + 1);
            int lo = from, hi = from;
            float vLo = level(from), vHi = vLo;
            for (int i = from + 1; i < to; ++i) {
                const float v = level(i);
                if (v < vLo) {
                    vLo = v;
                    lo = i;
                }
                if (v > vHi) {
                    vHi = v;
                    hi = i;
                }
            }
            vertex(std::min(lo, hi), lo < hi ? vLo : vHi);
            if (lo != hi)
                vertex(std::max(lo, hi), lo < hi ? vHi : vLo);
            from = to;
        }
    }
    glEnd();
}

void SideScanOpenGL::drawLabels()
{
    const int w = width(), h = height();
    QPainter painter;
    beginPainter(painter);
    const QFontMetrics fm = painter.fontMetrics();
    auto text = [&](double x, double baseline, const QString& s) {
        // A dark edge keeps white text readable over a bright waterfall.
        painter.setPen(Qt::black);
        painter.drawText(QPointF(x + 1, baseline + 1), s);
        painter.setPen(pen);
        painter.drawText(QPointF(x, baseline), s);
    };
    // Ping numbers on the middle of their own rows.
    const double rowPixels = kRowHeight / 2000.0 * h;
    int step = kLabelSteps[0];
    for (int s : kLabelSteps) {
        step = s;
        if (s * rowPixels >= 1.3 * fm.height())
            break;
    }
    for (int k = step; k < pingNumbers.size() && k < kRows; k += step) {
        const double centre = (2000.0 - (kImageTop - (k + 0.5) * kRowHeight)) / 2000.0 * h;
        text(5, centre + fm.ascent() / 2.0 - 1, QString::number(pingNumbers.at(k)));
    }
    // Across-track distance at round steps, each centred on its place.
    const int values = 2 * halfWidth;
    auto xOf
        = [&](double metres) { return (10.0 + halfWidth + metres / double(range) * halfWidth) / (values + 20.0) * w; };
    auto centred = [&](double metres, const QString& s) {
        const double x
            = std::clamp(xOf(metres) - fm.horizontalAdvance(s) / 2.0, 0.0, double(w - fm.horizontalAdvance(s)));
        text(x, h - 2, s);
    };
    if (range > 0) {
        const double stepM = scales::niceStep(range, 5);
        centred(0, QStringLiteral("0"));
        for (int i = 1; i * stepM <= range * (1 + 1e-9); ++i) {
            const QString s = scales::label(i * stepM);
            centred(-i * stepM, s);
            centred(i * stepM, s);
        }
        painter.setPen(pen);
        painter.drawText(QPointF(w - fm.horizontalAdvance(tr("(m)")) - 2, h - 4 - fm.height()), tr("(m)"));
    }
    drawLegend(painter);
    painter.end();
}

void SideScanOpenGL::drawLegend(QPainter& painter)
{
    // Level to colour over the oldest rows at the bottom right, the lowest level at the bottom.
    const QImage bar = palette::legendBar(paletteTables[0], paletteTables[1], paletteTables[2]);
    const QFontMetrics fm = painter.fontMetrics();
    const int barW = 10, barH = qBound(30, height() / 5, 128);
    const int x = width() - barW - palette::levelLabelWidth(fm, contrast) - 6;
    const int top = int((2000.0 - kImageBottom) / 2000.0 * height()) - barH - 6 - fm.height();
    const QString title = QStringLiteral("dB");
    // The title clear of the top label, which is centred on the bar's top row.
    const int titleBaseline = top - fm.ascent() / 2 - fm.descent() - 2;
    const int boxTop = titleBaseline - fm.ascent() - 2;
    painter.fillRect(
        QRect(x - 3, boxTop, width() - x + 3, top + barH + fm.ascent() / 2 + 3 - boxTop), QColor(0, 0, 0, 160));
    painter.drawImage(QRect(x, top, barW, barH), bar);
    painter.setPen(pen);
    painter.drawText(x, titleBaseline, title);
    palette::drawLevelLabels(painter, x + barW + 3, top, barH, contrast);
}

void SideScanOpenGL::drawAxis()
{
    const int values = 2 * halfWidth;
    glColor3f(1, 1, 0);
    glBegin(GL_LINES);
    glVertex2i(0, 80);
    glVertex2i(values, 80);
    const int s = int(halfWidth * 0.1);
    if (s > 0) {
        for (int g = s; g <= values; g = int(halfWidth * 0.1 + g)) {
            glVertex2i(g, 80);
            glVertex2i(g, 60);
        }
    }
    glEnd();
}

void SideScanOpenGL::paintGL()
{
    glsupport::resetAfterPainter(this);
    applyProjection();
    lastHalfWidth = halfWidth;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    rowsUploaded_ = 0;
    imageWorkNs_ = 0;
    // Beyond 8000 a row would not fit the buffers.
    if (sideScanImage == nullptr || halfWidth <= 0 || halfWidth > kMaxHalfWidth)
        return;
    const int values = 2 * halfWidth;

    glColor3f(1, 1, 1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    QElapsedTimer work;
    work.start();
    updateTexture(values);
    imageWorkNs_ = work.nsecsElapsed();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    drawImage();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);

    drawProfile(values);
    drawLabels();
    glsupport::resetAfterPainter(this);
    applyProjection();
    drawAxis();
}
