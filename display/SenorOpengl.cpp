#include "SenorOpengl.h"

#include <GL/gl.h>
#include <QPainter>

#include "GlSupport.h"

SenorOpengl::SenorOpengl(QWidget* parent) : QOpenGLWidget(parent)
{
    setFormat(glsupport::compatibilityFormat());
}

SenorOpengl::~SenorOpengl() = default;

void SenorOpengl::initializeGL() { initializeOpenGLFunctions(); }

void SenorOpengl::resizeGL(int, int) {}

void SenorOpengl::paintGL()
{
    glsupport::resetAfterPainter(this);
    const double dpr = devicePixelRatioF();
    glsupport::setWorld(int(width() * dpr), int(height() * dpr), 0, 100, -10, 10, 1);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const int count = poseHistory.size();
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
    if (showHeave)
        curve(1, 1, 0, [](const PoseData& p) { return p.heave * 10.0f; });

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

    QPainter painter(this);
    painter.setPen(QColor(255, 0, 0));
    painter.drawText(10, 15, QStringLiteral("Roll "));
    painter.setPen(QColor(0, 255, 0));
    painter.drawText(10, 33, QStringLiteral("Pitch"));
    painter.setPen(QColor(255, 255, 0));
    painter.drawText(10, 48, QStringLiteral("Heave"));
    QFont small = painter.font();
    small.setPointSize(8);
    painter.setFont(small);
    painter.setPen(Qt::white);
    const int h = height(), w = width();
    for (int k = 1, n = 4; k <= 11; ++k, --n)
        painter.drawText(w - 40, k * (h / 10), QString::number(n * 2.0, 'f', 1));
    painter.end();
    glFlush();
}
