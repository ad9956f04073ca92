#pragma once
// Side-scan (or snippet) waterfall: 200 rows of echo amplitudes as a colour
// image with the newest row's profile, ping-number and distance labels.

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QList>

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

public slots:
    void Repaint();
    void ImageColorStyle();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
};
