#include "GlView.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QWindow>

#include "GlSupport.h"
#include "Logging.h"

namespace glview {

// The native window: draws at every expose and requested frame, and hands
// mouse input to the widget, as if the widget itself had been clicked.
class Surface : public QWindow
{
public:
    explicit Surface(GlView* view)
        : view_(view)
    {
        setSurfaceType(QSurface::OpenGLSurface);
        setFormat(glsupport::compatibilityFormat());
    }

    GlView* view_; // null once the widget is going away

protected:
    void exposeEvent(QExposeEvent*) override
    {
        if (view_ && isExposed())
            view_->drawFrame(true);
    }

    bool event(QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::UpdateRequest:
            if (view_) {
                view_->updatePending_ = false;
                if (isExposed())
                    view_->drawFrame(true);
            }
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            forwardMouse(static_cast<QMouseEvent*>(e));
            return true;
        case QEvent::Wheel:
            if (view_)
                QCoreApplication::sendEvent(view_, e);
            return true;
        default:
            return QWindow::event(e);
        }
    }

private:
    void forwardMouse(QMouseEvent* e)
    {
        if (!view_)
            return;
        // A widget without tracking sees moves only while a button is held.
        if (e->type() == QEvent::MouseMove && e->buttons() == Qt::NoButton && !view_->hasMouseTracking())
            return;
        QCoreApplication::sendEvent(view_, e);
        // Widgets on X11 get their context menu on the press; it goes up
        // to the parents that offer one.
        if (e->type() == QEvent::MouseButtonPress && e->button() == Qt::RightButton) {
            QContextMenuEvent menu(QContextMenuEvent::Mouse, e->pos(), e->globalPos(), e->modifiers());
            QCoreApplication::sendEvent(view_, &menu);
        }
    }
};

} // namespace glview

GlView::GlView(QWidget* parent)
    : QWidget(parent)
    , surface_(new glview::Surface(this))
{
    container_ = QWidget::createWindowContainer(surface_, this);
    container_->setFocusPolicy(Qt::NoFocus);
    container_->setGeometry(rect());
}

GlView::~GlView()
{
    surface_->view_ = nullptr;
    if (context_ != nullptr) {
        makeCurrent();
        delete paintDevice_;
        paintDevice_ = nullptr;
        doneCurrent();
        delete context_;
        context_ = nullptr;
    }
    delete container_; // and the native window with it
}

void GlView::update()
{
    if (updatePending_)
        return;
    updatePending_ = true;
    QCoreApplication::postEvent(surface_, new QEvent(QEvent::UpdateRequest));
}

bool GlView::ensureContext()
{
    if (context_ != nullptr)
        return context_->isValid();
    context_ = new QOpenGLContext(this);
    context_->setFormat(surface_->requestedFormat());
    if (!context_->create()) {
        qCWarning(lcDisplay, "no GL context for %s", metaObject()->className());
        return false;
    }
    return true;
}

void GlView::makeCurrent()
{
    if (!ensureContext())
        return;
    // Before the native window exists (a widget never shown) a frame can
    // still be drawn offscreen.
    if (surface_->handle() != nullptr) {
        context_->makeCurrent(surface_);
        return;
    }
    if (offscreen_ == nullptr) {
        offscreen_ = new QOffscreenSurface(nullptr, this);
        offscreen_->setFormat(context_->format());
        offscreen_->create();
    }
    context_->makeCurrent(offscreen_);
}

void GlView::doneCurrent()
{
    if (context_ != nullptr)
        context_->doneCurrent();
}

QWindow* GlView::glWindow() const
{
    return surface_;
}

QPaintDevice* GlView::paintDevice() const
{
    return paintDevice_;
}

void GlView::beginPainter(QPainter& painter) const
{
    painter.begin(paintDevice_);
    painter.setFont(font()); // a painter on a widget starts with the widget's font
}

void GlView::drawFrame(bool onScreen)
{
    if (onScreen) {
        if (!ensureContext() || !context_->makeCurrent(surface_))
            return;
    } else if (QOpenGLContext::currentContext() != context_) {
        return;
    }
    if (paintDevice_ == nullptr)
        paintDevice_ = new QOpenGLPaintDevice; // belongs to the current context
    if (!initialized_) {
        initialized_ = true;
        initializeGL();
    }
    if (size() != glSize_) {
        glSize_ = size();
        resizeGL(width(), height());
    }
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = size() * dpr;
    paintDevice_->setSize(pixels);
    paintDevice_->setDevicePixelRatio(dpr);
    // Text in the widget's own resolution, so fonts come out as on the widget.
    paintDevice_->setDotsPerMeterX(logicalDpiX() / 0.0254);
    paintDevice_->setDotsPerMeterY(logicalDpiY() / 0.0254);
    context_->functions()->glViewport(0, 0, pixels.width(), pixels.height());
    paintGL();
    if (onScreen) {
        // The GL window hangs on the top-level window: a native sibling made
        // after it (a dock, the central widget) would cover it.
        surface_->raise();
        context_->swapBuffers(surface_);
        emit frameSwapped();
    }
}

QImage GlView::grabFramebuffer()
{
    makeCurrent();
    if (context_ == nullptr || QOpenGLContext::currentContext() != context_)
        return QImage();
    QOpenGLFramebufferObject fbo(size() * devicePixelRatioF());
    fbo.bind();
    drawFrame(false);
    QImage img = fbo.toImage();
    fbo.release();
    return img;
}

void GlView::resizeEvent(QResizeEvent* event)
{
    container_->setGeometry(rect());
    QWidget::resizeEvent(event);
}
