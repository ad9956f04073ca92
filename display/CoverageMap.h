#pragma once
// The plan-view coverage map: the tiles of the coverage model as pictures,
// the ship's track, its position and heading, a scale bar, a north arrow
// (grid north is up), the colour legend and the compliance figure; wheel
// zoom, drag to pan, follow the ship. Pings come from the feed on the hubs'
// side; this widget only bins and paints them, on its own thread.

#include <QPointF>
#include <QWidget>
#include <memory>

#include "CoverageFeed.h"
#include "CoverageModel.h"
#include "CoverageRenderer.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

class CoverageCanvas;

class CoverageMap : public QWidget
{
    Q_OBJECT
public:
    explicit CoverageMap(QWidget* parent = nullptr);
    ~CoverageMap() override;

    // Observer for the hubs; it posts to this widget.
    coverage::CoverageFeed* feed() const { return feed_.get(); }
    coverage::CoverageModel& model() { return model_; }
    const coverage::CoverageRenderer& renderer() const { return renderer_; }

    // Takes every ping the feed holds (its notice lands here).
    void takeFromFeed();
    void addPings(const QVector<coverage::CoveragePing>& pings);
    // Brings the tile pictures and holidays up to date and repaints now.
    void refresh();
    // What the repaint timer does a tenth of a second after new pings: the
    // changed cells painted, the holidays refreshed once a second.
    void paintPending();

    void setLayer(coverage::Layer layer);
    void setOrder(coverage::Order order);
    // 0: follows the range. A change starts afresh.
    void setCellSize(double metres);
    void clear();
    void setFollowShip(bool on);
    bool followShip() const;

    // View: the map point at the canvas's centre and the scale.
    void setView(const QPointF& centreEN, double pixelsPerMetre);
    QPointF viewCentre() const;
    double pixelsPerMetre() const;
    // Canvas pixel of a map point, and back.
    QPointF toCanvas(double eastingM, double northingM) const;
    QPointF toMap(const QPointF& canvasPoint) const;
    QWidget* canvas() const;

    // The compliance figure as shown.
    QString figureText() const;

    QComboBox* layerBox = nullptr;
    QComboBox* orderBox = nullptr;
    QDoubleSpinBox* cellBox = nullptr;
    QToolButton* followButton = nullptr;
    QPushButton* clearButton = nullptr;
    QLabel* figureLabel = nullptr;

protected:
    void changeEvent(QEvent* e) override;

private:
    friend class CoverageCanvas;
    void retranslate();
    void updateFigure();
    void scheduleRepaint();

    coverage::CoverageModel model_;
    coverage::CoverageRenderer renderer_;
    std::unique_ptr<coverage::CoverageFeed> feed_;
    CoverageCanvas* canvas_ = nullptr;
    QTimer* repaintTimer_ = nullptr;
    qint64 lastHolidayRefreshMs_ = -1;
};
