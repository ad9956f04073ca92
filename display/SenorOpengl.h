#pragma once
// Attitude plot: roll, pitch and heave of the recent motion records.

#include <QList>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include "SenorData.h"

class SenorOpengl : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    explicit SenorOpengl(QWidget* parent = nullptr);
    ~SenorOpengl() override;

    QList<PoseData> poseHistory; // arrival order; the window keeps at most 100
    bool showRoll = true, showPitch = true, showHeave = true;

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
};
