// Interim bodies so the window can place the displays; drawing comes later.
#include <cmath>

#include "Opengl_Widget.h"
#include "SenorOpengl.h"
#include "SideScanOpenGL.h"

Opengl_Widget::Opengl_Widget(QWidget* parent) : QOpenGLWidget(parent) {}
Opengl_Widget::~Opengl_Widget() = default;
// The handle sits on an arc of radius 328 around (412, 329), the angle measured from straight
// down. At 45 degrees the right handle is (643, 97) and the left one (180, 97), since int() drops
// the fraction of 643.93, 180.07 and 97.07.
void Opengl_Widget::handleForAngle(double angleDeg, bool left, int out[2])
{
    const double a = angleDeg * 3.14159265358979323846 / 180.0;
    out[0] = int(left ? 412 - 328 * std::sin(a) : 412 + 328 * std::sin(a));
    out[1] = int(329 - 328 * std::cos(a));
}
void Opengl_Widget::Repaint() { update(); }
void Opengl_Widget::ImageColorStyle() { appliedColorStyle = colorStyle; }
void Opengl_Widget::DrawString(const char*) {}
// The inherited GL functions must be resolved while the context is current, which QOpenGLWidget
// guarantees in this call.
void Opengl_Widget::initializeGL() { initializeOpenGLFunctions(); }
void Opengl_Widget::resizeGL(int, int) {}
// No clear colour is set, so the frame gets GL's default, black.
void Opengl_Widget::paintGL() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }

SideScanOpenGL::SideScanOpenGL(QWidget* parent) : QOpenGLWidget(parent) {}
SideScanOpenGL::~SideScanOpenGL() = default;
void SideScanOpenGL::Repaint() { update(); }
void SideScanOpenGL::ImageColorStyle() {}
void SideScanOpenGL::initializeGL() { initializeOpenGLFunctions(); }
void SideScanOpenGL::resizeGL(int, int) {}
void SideScanOpenGL::paintGL() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }

SenorOpengl::SenorOpengl(QWidget* parent) : QOpenGLWidget(parent) {}
SenorOpengl::~SenorOpengl() = default;
void SenorOpengl::initializeGL() { initializeOpenGLFunctions(); }
void SenorOpengl::resizeGL(int, int) {}
void SenorOpengl::paintGL() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }
