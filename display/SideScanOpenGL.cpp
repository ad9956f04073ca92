#include "SideScanOpenGL.h"

#include <GL/gl.h>
#include <QPainter>
#include <cmath>

#include "GlSupport.h"
#include "ImageOps.h"
#include "Palette.h"

namespace {
constexpr int kMaxValues = 2 * SideScanOpenGL::kMaxHalfWidth;
} // namespace

SideScanOpenGL::SideScanOpenGL(QWidget* parent)
    : QOpenGLWidget(parent), grayBuffer(size_t(kRows) * kMaxValues), rgbDupBuffer(3 * grayBuffer.size()),
      rgbBuffer(3 * grayBuffer.size()), rowBuffer_(kMaxValues)
{
    setFormat(glsupport::compatibilityFormat());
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

void SideScanOpenGL::Repaint() { update(); }

void SideScanOpenGL::ImageColorStyle()
{
    palette::sideScanAnchors(anchorColors);
    palette::expand(anchorColors, palette);
    paletteTables[0] = palette;
    paletteTables[1] = palette + 256;
    paletteTables[2] = palette + 512;
}

void SideScanOpenGL::initializeGL()
{
    initializeOpenGLFunctions();
    texture = 0;
    glGenTextures(1, &texture);
    textureSize_[0] = textureSize_[1] = 0;
}

void SideScanOpenGL::applyProjection()
{
    const double dpr = devicePixelRatioF();
    glsupport::setWorld(int(width() * dpr), int(height() * dpr), 0, 2.0 * halfWidth + 20, 0, 2000, 10);
}

void SideScanOpenGL::resizeGL(int, int) { applyProjection(); }

void SideScanOpenGL::drawProfile(int values)
{
    // Only row 0 and the first samples of row 1 fall inside the world; the
    // strip stops one point past its right edge.
    const int n = kRows * values;
    const int last = qMin(n - 1, values + 11);
    glColor3f(1, 1, 0);
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i <= last; ++i) {
        const float s = sideScanImage[i];
        // A sample without a logarithm sits on the base line, as it is black in the image.
        const float v = s > 0.0f ? 20.0f * std::log(s) : 0.0f;
        glVertex2f(10.0f + float(i), 1800.0f + (std::isfinite(v) ? v : 0.0f));
    }
    glEnd();
}

void SideScanOpenGL::drawLabels()
{
    // One entry per ping: a repaint of the same ping (expose, resize) leaves the list alone.
    if (pingNumbers.isEmpty() || pingNumbers.front() != pingNumber) {
        if (pingNumbers.size() >= kRows)
            pingNumbers.removeAt(kRows - 1);
        pingNumbers.prepend(pingNumber);
    }
    const int w = width(), h = height();
    QPainter painter(this);
    painter.setPen(pen);
    const int d = pingNumbers.size();
    for (int j = 1; j < d / 10 - 2; ++j)
        painter.drawText(5, (h / 20) * (j + 2), QString::number(pingNumbers.at(10 * j)));
    painter.drawText(w / 2, h, QStringLiteral("0"));
    painter.drawText(int(w * 0.95), h, tr("(m)"));
    const int tenth = range / 10;
    const int pairs[4][2] = {{8, 2}, {6, 4}, {4, 6}, {2, 8}};
    for (const auto& pe : pairs) {
        const QString text = QString::number(pe[0] * tenth);
        painter.drawText(pe[1] * (w / 20), h, text);
        painter.drawText((pe[0] + 10) * (w / 20), h, text);
    }
    painter.end();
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
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Beyond 8000 a row would not fit the buffers.
    if (sideScanImage == nullptr || halfWidth <= 0 || halfWidth > kMaxHalfWidth)
        return;
    const int values = 2 * halfWidth;

    glColor3f(1, 1, 1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Converted through a row of our own: the record stays as it was, so a
    // second repaint of it gives the same picture.
    imageops::lnScaleToRgbRows(sideScanImage, values, kRows, 20.0f, rowBuffer_.data(), grayBuffer.data(),
                               rgbDupBuffer.data(), rgbBuffer.data(), paletteTables[0], paletteTables[1],
                               paletteTables[2]);
    glsupport::uploadRgb(values, kRows, rgbBuffer.data(), textureSize_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(10, 1800);
    glTexCoord2f(1, 0);
    glVertex2f(values + 10, 1800);
    glTexCoord2f(1, 1);
    glVertex2f(values + 10, 100);
    glTexCoord2f(0, 1);
    glVertex2f(10, 100);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);

    drawProfile(values);
    drawLabels();
    glsupport::resetAfterPainter(this);
    applyProjection();
    drawAxis();
    glFlush();
}
