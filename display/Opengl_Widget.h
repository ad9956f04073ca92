#pragma once
// Bathymetry fan: the latest ping's fan image, bottom and quality points,
// swath handles, depth scale and the text overlay. The window stores records
// and values into the public fields and asks for a repaint; the widget
// reports handle drags with sendAngle.

#include <QColor>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPen>
#include <QString>
#include <cstdint>
#include <vector>

#include "PingRecords.h"
#include <zelph/ZelphAbi.h>

class Opengl_Widget : public QOpenGLWidget, protected QOpenGLFunctions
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
    int leftHandle[2] = {104, 217};
    int rightHandle[2] = {720, 217};
    bool showSonarImage = false;
    int beamCount = 256;
    int colorStyle = 0;
    int appliedColorStyle = 0;
    QString surveyModeText;
    int bottomPointSize = 4;
    int qualityPointSize = 2;
    bool draggingHandle = false;
    int leftAngle = 70, rightAngle = 70;
    float nadirValue = 0.0f;
    bool showDepthGate = false;
    float gateMaxDepth = 300.0f, gateMinDepth = 0.0f;
    int hiddenQuality = 2;
    bool fontListsPending = true;

    // Handle position for a half-angle in degrees (left side when left is true).
    static void handleForAngle(double angleDeg, bool left, int out[2]);

signals:
    void sendAngle(int left, int right);

public slots:
    void Repaint();
    void ImageColorStyle();
    void DrawString(const char* str);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
};
