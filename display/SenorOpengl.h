#pragma once
// Attitude plot: roll and pitch (degrees, right-hand scale) and heave
// (metres, its own left-hand scale) of the recent motion records, the
// newest values written above the plot and the records' times below it.

#include <QList>
#include <QOpenGLFunctions>

#include "GlView.h"

#include "SenorData.h"

class SenorOpengl : public GlView, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    explicit SenorOpengl(QWidget* parent = nullptr);
    ~SenorOpengl() override;

    QList<PoseData> poseHistory; // arrival order; the window keeps at most 100
    bool showRoll = true, showPitch = true, showHeave = true;

    // The plot (x 0..100 samples, y -10..10 degrees) inside these margins, pixels.
    static constexpr int kLeftMargin = 48, kRightMargin = 44, kTopMargin = 18, kBottomMargin = 16;
    // Heave at the top of the plot: the smallest of these that holds the history.
    static double heaveFullScale(const QList<PoseData>& history);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
};
