#pragma once
// Shows a display widget as a real window and reads its pixels back.

#include <QImage>
#include <QtTest>
#include <dlfcn.h>

#include "GlView.h"

namespace displaytest {

// The GL driver allocates a little it never frees and is unloaded before
// the leak check runs, which then cannot tell whose it was. Kept mapped,
// its frames carry its name and the suppression list matches them.
inline const bool kDriverPinned = [] {
    for (const char* path : { "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so" })
        if (dlopen(path, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL) != nullptr)
            return true;
    return false;
}();

// Shows w as a top-level window of the given size and waits until its GL
// window has drawn a frame.
inline bool showAt(GlView* w, int width, int height)
{
    w->setFixedSize(width, height);
    w->show();
    return QTest::qWaitForWindowExposed(w) && QTest::qWaitFor([w] { return w->isValid(); }, 20000);
}

// A fresh frame of the widget (grabFramebuffer() renders it once).
inline QImage grabFrame(GlView* w)
{
    return w->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

inline QRgb at(const QImage& img, double x, double y)
{
    return img.pixel(int(x), int(y));
}

// Pixels in the box whose colour satisfies pred.
template <typename Pred> int count(const QImage& img, QRect box, Pred pred)
{
    box = box.intersected(img.rect());
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            n += pred(img.pixel(x, y)) ? 1 : 0;
    return n;
}

// Centres of the runs of rows in box that hold a pixel satisfying pred:
// one per line of text when the box holds a column of labels.
template <typename Pred> QList<double> rowRunCentres(const QImage& img, QRect box, Pred pred)
{
    box = box.intersected(img.rect());
    QList<double> centres;
    int from = -1;
    for (int y = box.top(); y <= box.bottom() + 1; ++y) {
        const bool hit = y <= box.bottom() && count(img, QRect(box.left(), y, box.width(), 1), pred) > 0;
        if (hit && from < 0)
            from = y;
        if (!hit && from >= 0) {
            centres << (from + y - 1) / 2.0;
            from = -1;
        }
    }
    return centres;
}

inline bool isColour(QRgb c, int r, int g, int b, int tol = 40)
{
    return qAbs(qRed(c) - r) <= tol && qAbs(qGreen(c) - g) <= tol && qAbs(qBlue(c) - b) <= tol;
}
// White text and its antialiased edge: grey, as no palette colour is.
inline bool isGreyText(QRgb c)
{
    return qRed(c) > 100 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
}
inline bool isBlack(QRgb c)
{
    return qRed(c) < 8 && qGreen(c) < 8 && qBlue(c) < 8;
}

} // namespace displaytest
