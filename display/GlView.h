#pragma once
// A widget drawn with GL in a native child window of its own. A
// QOpenGLWidget renders into an offscreen framebuffer that Qt then composes
// with the rest of the top-level window, in software on llvmpipe, at every
// frame; a native window is drawn and swapped in place, and the window
// around it stays a plain raster window. The displays derive from this and
// keep the shape of QOpenGLWidget: initializeGL / resizeGL / paintGL,
// update(), makeCurrent(), grabFramebuffer(), frameSwapped.

#include <QImage>
#include <QWidget>

class QOpenGLContext;
class QOpenGLPaintDevice;
class QOffscreenSurface;
class QPaintDevice;
class QPainter;
class QWindow;

namespace glview {
class Surface;
}

class GlView : public QWidget
{
    Q_OBJECT
public:
    explicit GlView(QWidget* parent = nullptr);
    ~GlView() override;

    // A frame at the next turn of the event loop; calls before it add nothing.
    void update();
    // The context exists and initializeGL has run in it.
    bool isValid() const { return initialized_; }
    QOpenGLContext* context() const { return context_; }
    void makeCurrent();
    void doneCurrent();
    // Draws one frame into an offscreen framebuffer of the widget's size
    // and returns it (the picture a swap would show).
    QImage grabFramebuffer();
    // The native window the frames go to (input on it reaches this widget).
    QWindow* glWindow() const;

signals:
    void frameSwapped();

protected:
    virtual void initializeGL() { }
    virtual void resizeGL(int, int) { }
    virtual void paintGL() { }
    // Where a QPainter draws during paintGL: the frame being drawn.
    QPaintDevice* paintDevice() const;
    // Starts painter on that frame with the widget's font.
    void beginPainter(QPainter& painter) const;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class glview::Surface;
    bool ensureContext();
    // One frame: into the native window and swapped, else into the bound
    // offscreen framebuffer.
    void drawFrame(bool onScreen);

    glview::Surface* surface_ = nullptr; // owned by the container
    QWidget* container_ = nullptr;
    QOpenGLContext* context_ = nullptr;
    QOffscreenSurface* offscreen_ = nullptr;
    QOpenGLPaintDevice* paintDevice_ = nullptr;
    bool initialized_ = false;
    bool updatePending_ = false;
    QSize glSize_;
};
