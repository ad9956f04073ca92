#pragma once
// Side-scan (or snippet) waterfall: 200 rows of echo amplitudes as a colour
// image with the newest row's profile, ping-number and distance labels.
// The rows live in a ring texture of grey levels; only rows new since the
// last frame are converted and uploaded, and the palette is applied by GL
// as they go up. Wider rows than the widget has pixels (or GL allows) are
// shrunk by the maximum of each pixel's samples, so small strong targets
// stay visible. The record behind sideScanImage is only read.

#include <QColor>
#include <QList>
#include <QOpenGLFunctions>

#include "GlView.h"
#include <QPen>

class QPainter;
#include <cstdint>
#include <vector>

class SideScanOpenGL : public GlView, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    explicit SideScanOpenGL(QWidget* parent = nullptr);
    ~SideScanOpenGL() override;

    const float* sideScanImage = nullptr; // 200 rows of 2 x halfWidth, newest first, not owned
    int halfWidth = 0;
    int pingNumber = 0;
    quint16 range = 0;
    // The ping of each row that holds data, newest first (from the hand-over).
    QList<int> pingNumbers;
    // Which waterfall the rows belong to and how many rows it has had: with
    // rowsWritten set only the rows new since the last frame are converted;
    // 0 converts all 200 every frame.
    quint64 waterfall = 0;
    quint64 rowsWritten = 0;
    // Contrast factor the image was made with (the ping's parameters): the
    // level legend's dB values follow it.
    float contrast = 0.4f;
    // Widest texture to use; 0: what GL allows.
    int textureWidthLimit = 0;

    static constexpr int kRows = 200;
    static constexpr int kMaxHalfWidth = 8000;
    // Grey levels of the ring texture, texture-wide rows in slot order.
    std::vector<std::uint8_t> grayBuffer;
    QColor anchorColors[5];
    int lastHalfWidth = 0;
    const std::uint8_t* paletteTables[3] = { nullptr, nullptr, nullptr };
    std::uint8_t palette[768] = {};
    // Texture width of the last frame (samples, or pixels when shrunk).
    int textureWidth() const { return texWidth_; }
    // Rows converted and uploaded by the last frame, and the time that took.
    int rowsUploaded() const { return rowsUploaded_; }
    qint64 imageWorkNs() const { return imageWorkNs_; }

public slots:
    void Repaint();
    void ImageColorStyle();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void applyProjection();
    int wantedTextureWidth(int values) const;
    void convertRow(int row, int values, std::uint8_t* out);
    void updateTexture(int values);
    void drawImage();
    void drawProfile(int values);
    void drawLabels();
    void drawLegend(QPainter& painter);
    void drawAxis();

    unsigned texture = 0;
    QPen pen;
    std::vector<float> rowBuffer_;       // one row while it is converted
    std::vector<std::uint8_t> rowBytes_; // the same row as grey levels
    int maxTextureSize_ = 0;
    int texWidth_ = 0;
    bool texValid_ = false;
    int texHalfWidth_ = 0;
    quint64 texWaterfall_ = 0, texRows_ = 0;
    int newestSlot_ = 0;
    int rowsUploaded_ = 0;
    qint64 imageWorkNs_ = 0;
};
