#pragma once
// Colour schemes of the fan display and the waterfall: five anchors
// expanded into red, green and blue tables of 256 entries.

#include <QColor>
#include <QFontMetrics>
#include <QImage>

class QPainter;
#include <cstdint>

namespace palette {

// Anchors of fan scheme `style`; any value other than 1..3 is scheme 0.
void schemeAnchors(int style, QColor anchors[5]);
// The waterfall's fixed anchors (those of fan scheme 1).
void sideScanAnchors(QColor anchors[5]);

// table[64k + j] = anchor_k + j * (anchor_k+1 - anchor_k) / 64, truncated
// towards zero, per channel: red in out[0..255], green, then blue.
void expand(const QColor anchors[5], std::uint8_t out[768]);

// A 1 x 256 legend of the tables, level 255 at the top.
QImage legendBar(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue);

// Widest label of a level legend for this contrast (dB values).
int levelLabelWidth(const QFontMetrics& fm, double contrast);
// The round dB values of the level scale from x on, each level beside
// the row of the bar (top .. top + height) that shows it.
void drawLevelLabels(QPainter& painter, int x, int top, int height, double contrast);

} // namespace palette
