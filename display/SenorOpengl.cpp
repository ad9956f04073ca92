/*
 * Plots roll, pitch and heave from poseHistory against record index, oldest at the left. Each
 * paint picks a heave scale from the history, draws curves and grid with OpenGL in a viewport
 * inset by the margins, then writes values, scales and times with QPainter over the whole widget.
 * Both passes must map the same world, 0 to 100 across and -10 to 10 up, or the labels leave their
 * grid lines.
 */
#include "SenorOpengl.h"

#include <GL/gl.h>
#include <QPainter>
#include <QTime>
#include <cmath>

#include "GlSupport.h"
#include "Scales.h"

namespace {
constexpr double kDegreesFull = 10.0;
constexpr double kHeaveScales[] = { 0.5, 1.0, 2.0, 5.0, 10.0, 20.0 };
constexpr int kTimeLabels = 4;
constexpr double kHeaveHeadroom = 0.8;
} // namespace

SenorOpengl::SenorOpengl(QWidget* parent)
    : GlView(parent)
{ }

SenorOpengl::~SenorOpengl() = default;

double SenorOpengl::heaveFullScale(const QList<PoseData>& history)
{
    // Non-finite heaves are skipped, and an empty history leaves 0, which selects the 0.5 m scale.
    double most = 0.0;
    for (const PoseData& p : history)
        if (std::isfinite(p.heave))
            most = std::max(most, double(std::fabs(p.heave)));
    // Some room above the largest heave, so it never runs along the edge.
    for (double s : kHeaveScales)
        if (most <= kHeaveHeadroom * s)
            return s;
    // A peak of 0.9 m exceeds 0.8 of the 1 m scale and so gets 2 m; peaks above 16 m end here with
    // 20 m.
    return kHeaveScales[std::size(kHeaveScales) - 1];
}

void SenorOpengl::initializeGL()
{
    initializeOpenGLFunctions();
}

// Nothing to do here, because paintGL derives viewport and projection from the current size on
// every frame.
void SenorOpengl::resizeGL(int, int) { }

void SenorOpengl::paintGL()
{
    glsupport::resetAfterPainter(this);
    const double dpr = devicePixelRatioF();
    const int w = width(), h = height();
    // These are logical pixels, multiplied by dpr for OpenGL and used as they are by QPainter. The
    // lower bound of 1 keeps the plot from collapsing when the margins fill the widget.
    const int plotW = std::max(1, w - kLeftMargin - kRightMargin), plotH = std::max(1, h - kTopMargin - kBottomMargin);
    glViewport(0, 0, int(w * dpr), int(h * dpr));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glsupport::setWorld(int(plotW * dpr), int(plotH * dpr), 0, 100, -kDegreesFull, kDegreesFull, 1);
    glViewport(int(kLeftMargin * dpr), int(kBottomMargin * dpr), int(plotW * dpr), int(plotH * dpr));

    const double heaveFull = heaveFullScale(poseHistory);
    const int count = poseHistory.size();
    // Joins neighbouring records with separate segments, so fewer than two records draw nothing.
    // The value functor must return plot units, -10 to 10.
    auto curve = [&](float r, float g, float b, auto value) {
        glColor3f(r, g, b);
        glBegin(GL_LINES);
        for (int i = 0; i + 1 < count; ++i) {
            glVertex2f(float(i), value(poseHistory.at(i)));
            glVertex2f(float(i + 1), value(poseHistory.at(i + 1)));
        }
        glEnd();
    };
    if (showRoll)
        curve(1, 0, 0, [](const PoseData& p) { return p.roll; });
    if (showPitch)
        curve(0, 1, 0, [](const PoseData& p) { return p.pitch; });
    // Heave shares the degree axis: with a 2 m full scale, 1 m is drawn at 5.
    if (showHeave)
        curve(1, 1, 0, [&](const PoseData& p) { return float(p.heave / heaveFull * kDegreesFull); });

    glColor3f(1, 1, 1);
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(2, 0x5555);
    glBegin(GL_LINES);
    for (int y = -8; y <= 10; y += 2) {
        glVertex2i(0, y);
        glVertex2i(100, y);
    }
    glEnd();
    glDisable(GL_LINE_STIPPLE);
    // The text pass covers the margins too, so the viewport goes back to the full widget first.
    glViewport(0, 0, int(w * dpr), int(h * dpr));

    QPainter painter;
    beginPainter(painter);
    QFont small = painter.font();
    small.setPointSize(8);
    painter.setFont(small);
    const QFontMetrics fm = painter.fontMetrics();
    // Painter y grows downwards, so 10 maps to the top margin and -10 to plotH below it.
    auto yOf = [&](double v) { return kTopMargin + (kDegreesFull - v) / (2 * kDegreesFull) * plotH; };
    auto xOf = [&](double i) { return kLeftMargin + i / 100.0 * plotW; };
    // Names, units and the newest values on the line above the plot.
    const bool have = !poseHistory.isEmpty();
    const PoseData last = have ? poseHistory.constLast() : PoseData();
    auto value = [&](double v, int decimals, const QString& unit) {
        return have ? QString::number(v, 'f', decimals) + unit : QStringLiteral("\u2014");
    };
    int x = 10;
    auto item = [&](const QColor& c, const QString& s) {
        painter.setPen(c);
        painter.drawText(x, fm.ascent() + 2, s);
        x += fm.horizontalAdvance(s) + 16;
    };
    item(QColor(255, 0, 0), QStringLiteral("Roll ") + value(last.roll, 2, QStringLiteral("\u00b0")));
    item(QColor(0, 255, 0), QStringLiteral("Pitch ") + value(last.pitch, 2, QStringLiteral("\u00b0")));
    item(QColor(255, 255, 0), QStringLiteral("Heave ") + value(last.heave, 2, QStringLiteral(" m")));
    // Degrees on the right, heave in metres on the left, on the grid lines.
    for (int v = -8; v <= 8; v += 4) {
        painter.setPen(Qt::white);
        painter.drawText(
            int(xOf(100)) + 4, int(yOf(v) + fm.ascent() / 2.0), QString::number(v) + QStringLiteral("\u00b0"));
        painter.setPen(QColor(255, 255, 0));
        // The inverse of the curve's scaling: at a 2 m full scale, the line at 4 reads 0.8 m.
        const QString m = scales::label(v / kDegreesFull * heaveFull) + QStringLiteral(" m");
        painter.drawText(kLeftMargin - 4 - fm.horizontalAdvance(m), int(yOf(v) + fm.ascent() / 2.0), m);
    }
    // Time of the records along the bottom, when they carry one.
    painter.setPen(Qt::white);
    for (int k = 0; k <= kTimeLabels && count > 1; ++k) {
        // Spreads five labels from the oldest to the newest record: 100 records give indices 0,
        // 24, 49, 74 and 99.
        const int i = (count - 1) * k / kTimeLabels;
        const qint32 ms = poseHistory.at(i).timeMs;
        if (ms <= 0)
            continue;
        const QString t = QTime::fromMSecsSinceStartOfDay(ms).toString(QStringLiteral("hh:mm:ss"));
        // Centred under its record, then shifted inwards where the text would cross a widget edge.
        const double tx = std::clamp(xOf(i) - fm.horizontalAdvance(t) / 2.0, 0.0, double(w - fm.horizontalAdvance(t)));
        painter.drawText(int(tx), h - 3, t);
    }
    painter.end();
}
