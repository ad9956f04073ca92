#pragma once
// Bathymetry fan: the latest ping's fan image, bottom and quality points,
// swath handles, depth scale and the text overlay. The window stores records
// and values into the public fields and asks for a repaint; the widget
// reports handle drags with sendAngle.

#include <QColor>
#include <QOpenGLFunctions>

#include "GlView.h"
#include <QPen>
#include <QString>

class QPainter;
#include <cstdint>
#include <vector>

#include "GlSupport.h"
#include "PingRecords.h"
#include <zelph/ZelphAbi.h>

class Opengl_Widget : public GlView, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    explicit Opengl_Widget(QWidget* parent = nullptr);
    ~Opengl_Widget() override;

    const BottomCalculationResult* result = nullptr; // not owned
    const PingData* ping = nullptr;                  // not owned
    float soundVelocity = 1500.0f;
    bool showQuality = true;
    float pingRate = 0.0f;
    float roll = 0.0f, pitch = 0.0f, heave = 0.0f, heading = 0.0f;
    QString ggaText, zdaText;
    int leftHandle[2] = { 104, 217 };
    int rightHandle[2] = { 720, 217 };
    bool showSonarImage = false;
    int beamCount = 256;
    int colorStyle = 0;
    int appliedColorStyle = 0;
    bool appliedShowSonarImage = false; // the image switch the palette was built for
    QString surveyModeText;
    int bottomPointSize = 4;
    int qualityPointSize = 2;
    bool draggingHandle = false;
    int leftAngle = 70, rightAngle = 70;
    float nadirValue = 0.0f;
    bool showDepthGate = false;
    float gateMaxDepth = 300.0f, gateMinDepth = 0.0f;
    int hiddenQuality = 2;
    // Contrast factor the image was made with (the ping's parameters): the
    // level legend's dB values follow it.
    float contrast = 0.4f;
    bool fontListsPending = true;

    // Handle position for a half-angle in degrees (left side when left is true).
    static void handleForAngle(double angleDeg, bool left, int out[2]);

    // Image conversion buffers, allocated once.
    static constexpr int kBufferBytes = 3000000;
    std::vector<std::uint8_t> rgbDupBuffer, rgbBuffer;
    int fanImageSize[2] = { zelph::kFanWidth, zelph::kFanHeight };
    const std::uint8_t* paletteTables[3] = { nullptr, nullptr, nullptr }; // red, green, blue
    std::uint8_t palette[768] = {};
    QColor anchorColors[5];
    // Depths at the last frame: the outermost good sounding on each side and
    // beam beamCount / 2; NaN where there is none (shown as a dash).
    double midDepth = 0.0, leftDepth = 0.0, rightDepth = 0.0;
    // Across-track distance between the outermost good soundings, NaN without both.
    double swathWidth = 0.0;
    bool measuring = false;
    double measureStart[3] = { 0, 0, 0 }, measureEnd[3] = { 0, 0, 0 }; // world
    double mousePosition[2] = { 0, 0 };                                // widget pixels
    bool matricesStale = true;
    // First of the 128 glyph lists made last by any fan display.
    static unsigned fontListBase;

    // Fan-world point under a widget pixel, through the saved matrices.
    bool unproject(double px, double py, double out[3]) const;

signals:
    void sendAngle(int left, int right);

public slots:
    void Repaint();
    void ImageColorStyle();
    void DrawString(const char* str);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void changeEvent(QEvent* event) override;

private:
    void applyProjection(int w, int h);
    void saveMatrices();
    void drawFan(double range);
    void drawOverlay(double range);
    void drawScales(double range);
    void drawLegend(QPainter& painter);
    double worldY(double depth, double range) const;

    unsigned texture = 0;
    QPen pen;
    glsupport::GlyphLists glyphs_;
    double modelviewMatrix[16] = {};
    double projectionMatrix[16] = {};
    int viewport[4] = {};
    bool haveMatrices_ = false;
    int textureSize_[2] = { 0, 0 };
};
