/*
 * Draws the sonar fan picture with its soundings, angle handles, scales and text, and lets the
 * mouse turn the handles and measure distances. Each paintGL refreshes the colour tables if a
 * setting changed, sets the projection, and runs drawFan before drawOverlay, which prints the
 * depths and swath that drawFan has just worked out. Drawing is in a world whose transducer sits
 * near (412, 329) with depth running down to y = 0. Mouse handlers reach that world through
 * unproject and the matrices saved at the last resize or stale-matrix frame.
 */
#include "Opengl_Widget.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <QEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QPainter>
#include <cmath>

#include "ImageOps.h"
#include "Palette.h"
#include "Scales.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kW = zelph::kFanWidth, kH = zelph::kFanHeight;
constexpr double kArcRadius = 328.0;

// The world the fan needs, margins included; one scale for both axes.
constexpr double kWorldLeft = 0, kWorldRight = kW, kWorldBottom = -25, kWorldTop = 354;
// Across-track scale just above the transducer.
constexpr double kAcrossY = 333, kAcrossTick = 5;
// Only soundings with this flag feed the depth and swath readouts.
constexpr std::uint8_t kGood = 1;

QString fixed2(double v)
{
    return QString::number(v, 'f', 2);
}

// NaN stands for a side without a good sounding and shows as a dash.
QString depthText(double v)
{
    return std::isnan(v) ? QStringLiteral("\u2014") : fixed2(v) + QStringLiteral(" m");
}
} // namespace

// One value for all instances, overwritten whenever one of them builds its lists; DrawString draws
// through the widget's own glyphs_ instead.
unsigned Opengl_Widget::fontListBase = 0;

Opengl_Widget::Opengl_Widget(QWidget* parent)
    : GlView(parent)
    , rgbDupBuffer(kBufferBytes)
    , rgbBuffer(kBufferBytes)
{
    // Fills the tables and their pointers before the first frame, which looks up colours through
    // them.
    ImageColorStyle();
    pen = QPen(Qt::white);
}

Opengl_Widget::~Opengl_Widget()
{
    // The GL objects go while the context still exists, since the base class destructor deletes
    // it. The test keeps makeCurrent from creating a context just for this.
    if (context() != nullptr) {
        makeCurrent();
        if (texture != 0)
            glDeleteTextures(1, &texture);
        glyphs_.release();
        doneCurrent();
    }
}

// At 0 degrees both sides give (412, 1), the bottom of the arc. Fractions are dropped, so a handle
// can lie up to a unit off the arc.
void Opengl_Widget::handleForAngle(double angleDeg, bool left, int out[2])
{
    const double a = angleDeg * kPi / 180.0;
    out[0] = int(left ? 412 - kArcRadius * std::sin(a) : 412 + kArcRadius * std::sin(a));
    out[1] = int(329 - kArcRadius * std::cos(a));
}

void Opengl_Widget::Repaint()
{
    update();
}

// The palette is three runs of 256 bytes, red, green and blue; with the sonar image off they are
// all zero and the picture turns black. The applied values are recorded so that paintGL calls this
// again only after a change.
void Opengl_Widget::ImageColorStyle()
{
    palette::schemeAnchors(colorStyle, anchorColors);
    if (showSonarImage)
        palette::expand(anchorColors, palette);
    else
        std::fill(std::begin(palette), std::end(palette), std::uint8_t(0));
    paletteTables[0] = palette;
    paletteTables[1] = palette + 256;
    paletteTables[2] = palette + 512;
    appliedColorStyle = colorStyle;
    appliedShowSonarImage = showSonarImage;
}

void Opengl_Widget::DrawString(const char* str)
{
    // The lists live in this widget's context; outside a frame there is none to draw into.
    if (QOpenGLContext::currentContext() != context() || context() == nullptr)
        return;
    // The lists are built here, on first use after a font change, because building them needs the
    // context current.
    if (fontListsPending) {
        fontListsPending = false;
        fontListBase = glyphs_.make(font());
    }
    glyphs_.draw(str);
}

void Opengl_Widget::initializeGL()
{
    initializeOpenGLFunctions();
    // A new context: the old one took its texture and lists with it.
    glyphs_ = glsupport::GlyphLists();
    fontListsPending = true;
    texture = 0;
    glGenTextures(1, &texture);
    // A zero size makes the next uploadBgra allocate storage for the new texture.
    textureSize_[0] = textureSize_[1] = 0;
}

void Opengl_Widget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        fontListsPending = true;
    GlView::changeEvent(event);
}

// The world is 379 units high, centred at y = 164.5. When a height of 758 pixels is the limit, the
// scale is 2 and half the height is 189.5, which gives back -25..354, and the width then shows w /
// 2 units around the centre.
void Opengl_Widget::applyProjection(int w, int h)
{
    // Slopes are read off the fan: one scale on both axes, the whole world
    // fitted and centred, the spare room on the longer side.
    if (h <= 0 || w <= 0) {
        // An empty side would make the scale zero and the divisions below meaningless, so the bare
        // world is set instead.
        glsupport::setWorld(qMax(w, 0), qMax(h, 0), kWorldLeft, kWorldRight, kWorldBottom, kWorldTop, 10);
        return;
    }
    const double scale = std::min(w / (kWorldRight - kWorldLeft), h / (kWorldTop - kWorldBottom));
    const double cx = (kWorldLeft + kWorldRight) / 2, cy = (kWorldBottom + kWorldTop) / 2;
    const double halfW = w / scale / 2, halfH = h / scale / 2;
    glsupport::setWorld(w, h, cx - halfW, cx + halfW, cy - halfH, cy + halfH, 10);
}

void Opengl_Widget::resizeGL(int w, int h)
{
    applyProjection(w, h);
    matricesStale = true;
    saveMatrices();
}

// Keeps copies that mouse handlers can use between frames, when the context need not be current.
void Opengl_Widget::saveMatrices()
{
    glGetDoublev(GL_MODELVIEW_MATRIX, modelviewMatrix);
    glGetDoublev(GL_PROJECTION_MATRIX, projectionMatrix);
    glGetIntegerv(GL_VIEWPORT, viewport);
    haveMatrices_ = true;
    matricesStale = false;
}

bool Opengl_Widget::unproject(double px, double py, double out[3]) const
{
    if (!haveMatrices_)
        return false;
    const double dpr = devicePixelRatioF();
    // GL counts window rows from the bottom and the mouse from the top, hence the subtraction: row
    // 100 of a 400 pixel viewport becomes 300 at ratio 1. Depth 0.0 is the near plane; in this
    // straight-down orthographic view x and y are the same at any depth.
    return gluUnProject(px * dpr, viewport[3] - py * dpr, 0.0, modelviewMatrix, projectionMatrix, viewport, &out[0],
               &out[1], &out[2])
        == GL_TRUE;
}

// Depth 0 lies at y = kH and a depth equal to the range at y = 0. The sign of the depth is
// ignored, and the range must not be zero.
double Opengl_Widget::worldY(double depth, double range) const
{
    return kH - std::fabs(depth) * kH / range;
}

void Opengl_Widget::paintGL()
{
    glsupport::resetAfterPainter(this);
    if (colorStyle != appliedColorStyle || showSonarImage != appliedShowSonarImage)
        ImageColorStyle();
    const double dpr = devicePixelRatioF();
    // Repeated every frame because GlView sets its own viewport before each paintGL and calls
    // resizeGL only when the size changes.
    applyProjection(int(width() * dpr), int(height() * dpr));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // No record or no range: nothing to scale the picture by.
    if (result == nullptr || ping == nullptr || ping->range == 0)
        return;
    const double range = ping->range;
    drawFan(range);
    drawOverlay(range);
}

void Opengl_Widget::drawFan(double range)
{
    // World units per metre, used for both axes so that slopes stay true.
    const double scale = kH / range;
    // Texture colours are multiplied by the current colour under GL's default, so it has to be
    // white here.
    glColor3f(1, 1, 1);
    if (result->fanImage != nullptr) {
        // The byte buffer is reused as 32-bit texels, so it must hold four bytes for each of the
        // kW * kH pixels.
        auto* texels = reinterpret_cast<std::uint32_t*>(rgbBuffer.data());
        imageops::grayToBgraLookup(
            result->fanImage, texels, size_t(kW) * kH, paletteTables[0], paletteTables[1], paletteTables[2]);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glsupport::uploadBgra(kW, kH, texels, textureSize_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // The default minifying filter expects mipmaps; none are uploaded, and without this the
        // texture would be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glBegin(GL_QUADS);
        // The corners mirror the picture: its first column lands on the right edge, and its first
        // row at the top, y = kH.
        glTexCoord2f(0, 1);
        glVertex2f(kW, 0);
        glTexCoord2f(0, 0);
        glVertex2f(kW, kH);
        glTexCoord2f(1, 0);
        glVertex2f(0, kH);
        glTexCoord2f(1, 1);
        glVertex2f(0, 0);
        glEnd();
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }

    glEnable(GL_POINT_SMOOTH);
    auto position = [&](int i, double* depth) {
        const double theta = result->beamAngles[i] * kPi / 180.0;
        // Half the travel counts, as the echo goes out and back. A time of 2000 at 1500 m/s gives
        // 150 * 0.5 = 75 m of slant range; at 60 degrees that is about 65 m across and 37.5 m
        // deep.
        const double rho = result->travelTimes[i] * soundVelocity / 20000.0 * 0.5;
        const double h = rho * std::sin(theta), d = rho * std::cos(theta);
        if (depth != nullptr)
            *depth = d;
        return QPointF(413.0 + h * scale, kH - std::fabs(d) * scale);
    };
    // The last beam of the fan is left out.
    const int bottomEnd = qBound(0, beamCount - 1, zelph::kMaxBeamEntries);
    // With 256 beams, 0..127 are the left half and 128 starts the right one.
    const int half = beamCount / 2;
    // Reset every frame, so a side without a good sounding shows a dash and not the previous
    // ping's depth.
    leftDepth = rightDepth = midDepth = std::nan("");
    double leftAcross = std::nan(""), rightAcross = std::nan("");
    glPointSize(float(bottomPointSize));
    glBegin(GL_POINTS);
    for (int i = 0; i < bottomEnd; ++i) {
        double d = 0.0;
        const QPointF p = position(i, &d);
        const std::uint8_t q = result->qualityFlags[i];
        // Hiding a quality affects the drawing only: good soundings still count for the readouts
        // below when their flag is the hidden one.
        if (q != 0 && q != hiddenQuality) {
            if (q == 2)
                glColor3f(1, 0, 0);
            else
                glColor3f(0, 1, 0);
            glVertex2d(p.x(), p.y());
        }
        if (q != kGood)
            continue;
        // The outermost good sounding of each side: first from beam 0, last before the end.
        const double across = (p.x() - 413.0) / scale;
        // The NaN test keeps the first good beam, while the right side overwrites its value each
        // time and so keeps the last.
        if (i < half && std::isnan(leftDepth)) {
            leftDepth = d;
            leftAcross = across;
        }
        if (i >= half) {
            rightDepth = d;
            rightAcross = across;
        }
        // The middle depth needs this one beam to be good; a good neighbour doesn't stand in for
        // it.
        if (i == half)
            midDepth = d;
    }
    glEnd();
    // If either side is missing, the difference is NaN and the swath shows as a dash too.
    swathWidth = std::fabs(rightAcross - leftAcross);
    if (showQuality && beamCount > 0) {
        glPointSize(float(qualityPointSize));
        glColor3f(1, 1, 1);
        glBegin(GL_POINTS);
        for (int i = beamCount; i < zelph::kMaxBeamEntries; ++i) {
            // Two further sets follow the bottom entries, with entry 2 * beamCount skipped between
            // them: for 256 beams these are 256..511 and 513..767, as far as kMaxBeamEntries
            // allows.
            const bool inSet = (i <= 2 * beamCount - 1) || (i >= 2 * beamCount + 1 && i <= 3 * beamCount - 1);
            if (!inSet)
                continue;
            const QPointF p = position(i, nullptr);
            glVertex2d(p.x(), p.y());
        }
        glEnd();
    }

    glColor3f(1, 1, 1);
    glPointSize(30);
    glBegin(GL_POINTS);
    glVertex2i(rightHandle[0], rightHandle[1]);
    glVertex2i(leftHandle[0], leftHandle[1]);
    glEnd();

    // GL refuses a change of point size between glBegin and glEnd, so each size has a block of its
    // own.
    glPointSize(1);
    glBegin(GL_POINTS);
    if (showDepthGate) {
        const double yMax = worldY(gateMaxDepth, range), yMin = worldY(gateMinDepth, range);
        for (int x = 103; x <= 719; x += 2) {
            glVertex2d(x, yMax);
            glVertex2d(x, yMin);
        }
    }
    // Each arc is 151 points from straight down to the opening angle; at 60 degrees they are 0.4
    // degrees apart.
    for (int k = 0; k <= 150; ++k) {
        const double l = leftAngle * k / 150.0 * kPi / 180.0, r = rightAngle * k / 150.0 * kPi / 180.0;
        glVertex2d(412 - kArcRadius * std::sin(l), 329 - kArcRadius * std::cos(l));
        glVertex2d(412 + kArcRadius * std::sin(r), 329 - kArcRadius * std::cos(r));
    }
    glEnd();
    glDisable(GL_POINT_SMOOTH);

    if (matricesStale)
        saveMatrices();

    glEnable(GL_LINE_STIPPLE);
    // Each bit of the alternating pattern covers two pixels, giving dashes of two pixels on and
    // two off.
    glLineStipple(2, 0x5555);
    glBegin(GL_LINES);
    glVertex2i(412, 329);
    glVertex2i(leftHandle[0], leftHandle[1]);
    glVertex2i(rightHandle[0], rightHandle[1]);
    glVertex2i(412, 329);
    glVertex2i(412, 329);
    glVertex2i(412, 0);
    if (measuring) {
        glVertex2d(measureStart[0], measureStart[1]);
        glVertex2d(measureEnd[0], measureEnd[1]);
    }
    glEnd();

    // Called with the stipple still on, so the depth ticks come out dashed; drawScales turns it
    // off before the across-track scale.
    drawScales(range);
    glDisable(GL_LINE_STIPPLE);
}

void Opengl_Widget::drawScales(double range)
{
    // Depth ticks at round depths under the transducer.
    const double scale = kH / range;
    const double depthStep = scales::niceStep(range, 5);
    // The small tolerance keeps the tick at the full range when rounding puts it just above, as 3
    // * 0.1 does against 0.3.
    for (int i = 1; i * depthStep <= range * (1 + 1e-9); ++i) {
        const double y = worldY(i * depthStep, range);
        // Each tick closes its block before its label, because glRasterPos isn't allowed between
        // glBegin and glEnd.
        glBegin(GL_LINES);
        glVertex2d(392, y);
        glVertex2d(432, y);
        glEnd();
        glRasterPos2d(414, y + 4);
        DrawString(scales::label(i * depthStep).append('M').toLatin1().constData());
    }
    // Across-track distance along the surface, as far out as the range.
    glDisable(GL_LINE_STIPPLE);
    const double acrossStep = scales::niceStep(range, 5);
    // 412 / scale is the distance from the transducer to the world's left edge, so the scale line
    // stays inside the world even where the range would reach further.
    const double reach = std::min(range, 412.0 / scale);
    glBegin(GL_LINES);
    glVertex2d(412 - reach * scale, kAcrossY);
    glVertex2d(412 + reach * scale, kAcrossY);
    // The division is cut to whole steps: a reach of 50 with step 20 gives ticks from -40 to 40.
    for (int i = -int(reach / acrossStep); i <= int(reach / acrossStep); ++i) {
        const double x = 412 + i * acrossStep * scale;
        glVertex2d(x, kAcrossY);
        glVertex2d(x, kAcrossY + kAcrossTick);
    }
    glEnd();
    // No "0": the opening angle is written above the transducer.
    for (int i = -int(reach / acrossStep); i <= int(reach / acrossStep); ++i) {
        if (i == 0)
            continue;
        glRasterPos2d(412 + i * acrossStep * scale + 2, kAcrossY + kAcrossTick + 2);
        QString text = scales::label(std::fabs(i * acrossStep));
        // Only the outermost label on the right carries the unit.
        if (i == int(reach / acrossStep))
            text.append('m');
        DrawString(text.toLatin1().constData());
    }
}

void Opengl_Widget::drawOverlay(double range)
{
    // The painter works in the widget's logical pixels, unlike the projection, which is set in
    // device pixels.
    const int w = width(), h = height();
    QPainter painter;
    beginPainter(painter);
    painter.setPen(pen);
    const QString lines[] = {
        QStringLiteral("Survey Mode : ") + surveyModeText,
        QStringLiteral("Frequency : 200 KHz"),
        QStringLiteral("Range : %1 M").arg(int(range)),
        QStringLiteral("DataNum : %1").arg(ping->pingNumber),
        QStringLiteral("PingRate : ") + fixed2(pingRate) + QStringLiteral(" Ping/s"),
        QStringLiteral("GGA Info : ") + ggaText,
        QStringLiteral("ZDA Info : ") + zdaText,
        QStringLiteral("Roll : ") + fixed2(roll),
        QStringLiteral("Pitch : ") + fixed2(pitch),
        QStringLiteral("heave : ") + fixed2(heave),
        QStringLiteral("Heading : ") + fixed2(heading),
        QStringLiteral("Vel : ") + fixed2(soundVelocity) + QStringLiteral(" m/s"),
        QStringLiteral("NadirValue : ") + fixed2(nadirValue),
    };
    int baseline = 15;
    for (const QString& line : lines) {
        painter.drawText(10, baseline, line);
        baseline += 15;
    }
    painter.drawText(w / 2 - 240, h - 15,
        QStringLiteral("Left Depth : ") + depthText(leftDepth) + QStringLiteral("   Mid Depth : ") + depthText(midDepth)
            + QStringLiteral("   Right Depth : ") + depthText(rightDepth) + QStringLiteral("   Swath : ")
            + depthText(swathWidth));
    if (showSonarImage)
        drawLegend(painter);
    const QString opening = fixed2(double(leftAngle + rightAngle));
    // A tall window leaves spare room above the fan, so the text goes lower there: 800 x 300 puts
    // it at y = 28, 600 x 450 at y = 103.
    if (w >= 2 * h)
        painter.drawText(int((w / 2) * 0.97), int(h * 0.096), opening);
    else
        painter.drawText(w / 2, int(h * 0.23), opening);
    if (measuring) {
        auto off = [](double x) { return x > 0 ? x - 411 : 411 - x; };
        const double dx = off(measureStart[0]) / 329 * range - off(measureEnd[0]) / 329 * range;
        const double dy
            = std::trunc(range * std::fabs(measureStart[1]) / 329) - std::trunc(range * std::fabs(measureEnd[1]) / 329);
        painter.drawText(
            int(mousePosition[0]), int(mousePosition[1]), fixed2(std::sqrt(dx * dx + dy * dy)) + QStringLiteral("m"));
    }
    painter.end();
}

void Opengl_Widget::drawLegend(QPainter& painter)
{
    // Echo level to colour in dB re full scale, the lowest level at the bottom.
    const QImage bar = palette::legendBar(paletteTables[0], paletteTables[1], paletteTables[2]);
    const QFontMetrics fm = painter.fontMetrics();
    // A third of the height within limits: 600 gives 200, 90 gives 40 and 900 gives 256.
    const int barW = 12, barH = qBound(40, height() / 3, 256);
    const int x = width() - barW - palette::levelLabelWidth(fm, contrast) - 10, top = 20 + fm.height();
    const QString title = QStringLiteral("Level dB");
    // Clear of the top label, which is centred on the bar's top row.
    painter.drawText(
        std::min(x - 4, width() - 4 - fm.horizontalAdvance(title)), top - fm.ascent() / 2 - fm.descent() - 2, title);
    painter.drawImage(QRect(x, top, barW, barH), bar);
    // A one-pixel pen draws the right and bottom edges at x + width and y + height, so this frame
    // just encloses the bar without covering it.
    painter.drawRect(QRect(x - 1, top - 1, barW + 1, barH + 1));
    palette::drawLevelLabels(painter, x + barW + 4, top, barH, contrast);
}

void Opengl_Widget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        draggingHandle = false;
}

void Opengl_Widget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (!measuring) {
        // If the point can't be converted, measuring stays off and the next double click tries
        // again.
        if (!unproject(event->localPos().x(), event->localPos().y(), measureStart))
            return;
        measureEnd[0] = measureStart[0];
        measureEnd[1] = measureStart[1];
        measureEnd[2] = measureStart[2];
        mousePosition[0] = event->localPos().x();
        mousePosition[1] = event->localPos().y();
        measuring = true;
        // Without tracking, moves with no button held don't reach the widget and the line's end
        // would stand still.
        setMouseTracking(true);
    } else {
        measuring = false;
        setMouseTracking(false);
    }
    update();
}

void Opengl_Widget::mouseMoveEvent(QMouseEvent* event)
{
    const double px = event->localPos().x(), py = event->localPos().y();
    double p[3];
    if ((event->buttons() & Qt::LeftButton) && unproject(px, py, p)) {
        const double x = p[0], y = p[1];
        auto near = [&](const int handle[2]) { return std::fabs(handle[0] - x) < 10 && std::fabs(handle[1] - y) < 10; };
        // A handle is caught within 10 units on both axes. After that the flag holds until the
        // button is released, so a fast mouse can't lose it.
        if (near(rightHandle) || near(leftHandle))
            draggingHandle = true;
        if (draggingHandle) {
            // Above the transducer atan2 exceeds a right angle, so it is refused like a too wide one.
            const double phi = std::atan2(std::fabs(x - 412), 329 - y);
            // The limits are about 14.3 and 71 degrees; beyond them the handle and angle keep
            // their last values.
            if (phi < 0.25 || phi > 1.24)
                return;
            const bool right = x > 412;
            int* handle = right ? rightHandle : leftHandle;
            // The handle follows the exact direction while the angle is cut to steps of 5: phi =
            // 0.8 puts the right handle at (647, 100), and its 45.8 degrees are reported as 45.
            handle[0] = int(right ? 412 + kArcRadius * std::sin(phi) : 412 - kArcRadius * std::sin(phi));
            handle[1] = int(329 - kArcRadius * std::cos(phi));
            int a = int(phi * 180 / kPi);
            if (a >= 80)
                a = 80;
            else if (a <= 15)
                a = 15;
            else
                a = 5 * (a / 5);
            (right ? rightAngle : leftAngle) = a;
            // Sent for every accepted move, even when the rounded angle is the same as before.
            emit sendAngle(leftAngle, rightAngle);
            update();
        }
    }
    // The end point is kept in world units for the GL line, and the mouse position in widget
    // pixels for the painter's distance text.
    if (event->buttons() != Qt::LeftButton && measuring && unproject(px, py, measureEnd)) {
        mousePosition[0] = px;
        mousePosition[1] = py;
        update();
    }
}
