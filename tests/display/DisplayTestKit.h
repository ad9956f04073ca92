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

// The level legends of the fan and the waterfall: the library's level 255
// is -30 dB re full scale, level 0 is 24 / contrast dB below (0.4 where the
// contrast is out of range). Rows: contrast, the labels expected.
inline void legendRows()
{
    QTest::addColumn<float>("contrast");
    QTest::addColumn<QList<double>>("labels");
    QTest::newRow("0.4 (the default)") << 0.4f << QList<double> { -40, -60, -80 };
    QTest::newRow("0.2") << 0.2f << QList<double> { -50, -100, -150 };
    QTest::newRow("1.0") << 1.0f << QList<double> { -30, -40, -50 };
    QTest::newRow("0, which the library takes as 0.4") << 0.0f << QList<double> { -40, -60, -80 };
}

// Empty when the labels right of a bar of barH rows from top, at the
// widget's right edge, sit on the rows of their levels; else what is off.
inline QString legendLabelsOff(
    const QImage& img, const QFont& font, float contrast, const QList<double>& labels, int top, int barH)
{
    const QFontMetrics fm(font);
    const double span = 24.0 / (contrast >= 0.01f ? contrast : 0.4f);
    int widest = 0;
    for (double db : labels)
        widest = std::max(widest, fm.horizontalAdvance(QString::number(db)));
    // The title lies above the top label.
    const QRect column(img.width() - widest - 2, top - fm.height() / 2, widest + 2, barH + fm.height());
    const QList<double> rows = rowRunCentres(img, column, isGreyText);
    if (rows.size() != labels.size())
        return QStringLiteral("%1 labels, want %2").arg(rows.size()).arg(labels.size());
    for (int i = 0; i < labels.size(); ++i) {
        const double want = top + (-30.0 - labels.at(i)) / span * barH;
        if (std::fabs(rows.at(i) - want) > 4)
            return QStringLiteral("%1 dB at row %2, its level at %3").arg(labels.at(i)).arg(rows.at(i)).arg(want);
    }
    return QString();
}

} // namespace displaytest
