#pragma once
// Side-scan (or snippet) waterfall: 200 rows of echo amplitudes as a colour
// image with the newest row's profile, ping-number and distance labels.
// The rows are converted into the widget's own buffers; the record behind
// sideScanImage is only read, so repainting it again gives the same picture.

#include <QColor>
#include <QList>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPen>
#include <cstdint>
#include <vector>

class SideScanOpenGL : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    explicit SideScanOpenGL(QWidget* parent = nullptr);
    ~SideScanOpenGL() override;

    const float* sideScanImage = nullptr; // 200 rows of 2 x halfWidth, not owned
    int halfWidth = 0;
    int pingNumber = 0;
    quint16 range = 0;
    QList<int> pingNumbers; // newest first, at most 200

    static constexpr int kRows = 200;
    static constexpr int kMaxHalfWidth = 8000;
    std::vector<std::uint8_t> grayBuffer, rgbDupBuffer, rgbBuffer; // allocated once
    QColor anchorColors[5];
    int lastHalfWidth = 0;
    const std::uint8_t* paletteTables[3] = {nullptr, nullptr, nullptr};
    std::uint8_t palette[768] = {};

public slots:
    void Repaint();
    void ImageColorStyle();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void applyProjection();
    void drawProfile(int values);
    void drawLabels();
    void drawAxis();

    unsigned texture = 0;
    QPen pen;
    std::vector<float> rowBuffer_; // one row while it is converted
    int textureSize_[2] = {0, 0};
};
