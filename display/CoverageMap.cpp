/*
 * Collects pings into a gridded model and shows them on a north-up map that can be dragged and
 * zoomed. Pings arrive through a queued call and enter the model at once, while drawing waits for
 * a single-shot timer; a change of layer, order or cell size redraws immediately. Both routes work
 * in the same order: holidays (on the timer route when due), renderer, figure text, canvas. The
 * canvas holds the view state, which the outer widget also writes directly, and reads the model
 * and renderer through its back pointer. Setters and their controls update each other, and the
 * exchange ends once the control shows the wanted value.
 */
#include "CoverageMap.h"

#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

using namespace coverage;

namespace {

constexpr int kRepaintMs = 100;
// Holidays are recomputed less often than the map is painted, so while pings stream in, the
// holiday count and colouring may lag by about a second.
constexpr int kHolidayRefreshMs = 1000;
const QColor kBackground(24, 32, 40);
const QColor kInk(235, 240, 245);

// 1, 2 or 5 times a power of ten, at most `most`.
double roundLengthBelow(double most)
{
    // Written as a negated comparison so that NaN also ends here; log10 below needs a positive
    // argument.
    if (!(most > 0.0))
        return 1.0;
    // For most = 37 the decade is 10: 50 is too long, 20 fits, so the result is 20. Trying 5
    // before 2 and 1 gives the longest round length.
    const double decade = std::pow(10.0, std::floor(std::log10(most)));
    for (double s : { 5.0, 2.0, 1.0 })
        if (s * decade <= most)
            return s * decade;
    // Reached if rounding in log10 or pow leaves the decade slightly above `most`.
    return decade;
}

QString metres(double v)
{
    // The 'g' format counts significant digits, not decimals: 2500 gives "2.5 km" and 0.5 gives
    // "0.5 m".
    return v >= 1000.0 ? QStringLiteral("%1 km").arg(v / 1000.0, 0, 'g', 3)
                       : QStringLiteral("%1 m").arg(v, 0, 'g', v < 10.0 ? 2 : 4);
}

QString zoneName(int zone)
{
    // The sign of the zone carries the hemisphere, positive for north; 0 means no zone and gives
    // an empty string.
    return zone == 0 ? QString() : QStringLiteral("UTM %1%2").arg(std::abs(zone)).arg(zone > 0 ? 'N' : 'S');
}

} // namespace

// The drawing surface and its mouse handling. It keeps the view but no survey data, so a repaint
// shows whatever the model and tile images hold at that moment.
class CoverageCanvas : public QWidget
{
public:
    explicit CoverageCanvas(CoverageMap* map)
        : QWidget(map)
        , map_(map)
    {
        setObjectName(QStringLiteral("coverageCanvas"));
        setMinimumSize(320, 240);
        // Qt does not clear the background with this attribute, so paintEvent has to cover the
        // whole rectangle itself, which its first fill does.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(false);
    }

    // Map position shown at the middle of the canvas, x easting and y northing in metres. Resizing
    // the widget therefore keeps the same spot in the middle.
    QPointF centre { 0.0, 0.0 };
    double scale = 1.0; // pixels per metre
    bool follow = true;
    bool placed = false; // the view was set, by the first ping or the operator

    QPointF toCanvas(double e, double n) const
    {
        // Canvas y grows downwards and northing upwards, hence the minus. toMap is the exact
        // inverse, and the two must be changed together.
        return QPointF(width() / 2.0 + (e - centre.x()) * scale, height() / 2.0 - (n - centre.y()) * scale);
    }
    QPointF toMap(const QPointF& p) const
    {
        return QPointF(centre.x() + (p.x() - width() / 2.0) / scale, centre.y() - (p.y() - height() / 2.0) / scale);
    }

protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent* e) override
    {
        const QPointF at = e->position();
        const QPointF before = toMap(at);
        // A usual wheel notch reports 120, and each notch zooms by 1.25: two notches from 1 pixel
        // per metre give 1.5625. Finer devices report fractions of a notch, which pow handles as
        // well.
        const double steps = e->angleDelta().y() / 120.0;
        scale = std::clamp(scale * std::pow(1.25, steps), 1e-3, 200.0);
        // The point under the cursor stays there.
        const QPointF after = toMap(at);
        centre += before - after;
        // Keeps the first ping from replacing the operator's zoom. Following stays on, so a later
        // ping may still recentre the map.
        placed = true;
        update();
        e->accept();
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton) {
            dragFrom_ = e->pos();
            dragging_ = true;
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!dragging_)
            return;
        const QPoint d = e->pos() - dragFrom_;
        dragFrom_ = e->pos();
        // Moves the centre against the drag so the ground sticks to the cursor: at 2 pixels per
        // metre, 10 pixels to the right shift the centre 5 m west, and 10 pixels down shift it 5 m
        // north.
        centre -= QPointF(d.x() / scale, -d.y() / scale);
        placed = true;
        // The operator looks elsewhere: the map stops following.
        if (follow && d != QPoint())
            map_->setFollowShip(false);
        update();
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

private:
    void paintLegend(QPainter& p);
    void paintScaleBar(QPainter& p);
    void paintNorthArrow(QPainter& p);

    CoverageMap* map_;
    QPoint dragFrom_;
    bool dragging_ = false;
};

void CoverageCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    const CoverageModel& m = map_->model_;
    if (m.cellSize() > 0.0) {
        const double ts = m.tileSize();
        // Built from the bottom-left and top-right canvas corners, so in map terms top() is the
        // southern edge and bottom() the northern one. The culling test below relies on this.
        const QRectF view(toMap(QPointF(0, height())), toMap(QPointF(width(), 0)));
        // Without smoothing, enlarged grid cells keep hard edges instead of blending into their
        // neighbours.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        for (const Tile* t : m.tiles()) {
            const double e0 = t->tx * ts, n0 = t->ty * ts;
            if (e0 > view.right() || e0 + ts < view.left() || n0 > view.bottom() || n0 + ts < view.top())
                continue;
            // A tile's origin is its south-west corner, while drawImage wants the upper left, so
            // one tile size is added to the northing.
            const QPointF tl = toCanvas(e0, n0 + ts);
            p.drawImage(QRectF(tl, QSizeF(ts * scale, ts * scale)), t->image);
        }
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    // Track: a point every two pixels or more.
    const QVector<TrackPoint>& track = m.track();
    p.setPen(QPen(QColor(250, 250, 250, 200), 1.5));
    QPolygonF line;
    QPointF last;
    // Runs one step past the end so that the last stretch of track is drawn by the same branch as
    // the others. The size test must come first, as it guards the array access. A non-finite
    // easting marks a gap and breaks the line.
    for (int i = 0; i <= track.size(); ++i) {
        if (i == track.size() || !std::isfinite(track[i].eastingM)) {
            if (line.size() > 1)
                p.drawPolyline(line);
            line.clear();
            continue;
        }
        const QPointF q = toCanvas(track[i].eastingM, track[i].northingM);
        // Distance is the sum of the x and y offsets from the last point kept. The newest point is
        // kept however close it is, so the line reaches the end of the track.
        if (line.isEmpty() || i == track.size() - 1 || std::abs(q.x() - last.x()) + std::abs(q.y() - last.y()) >= 2.0) {
            line << q;
            last = q;
        }
    }
    if (m.hasShip()) {
        const QPointF at = toCanvas(m.ship().eastingM, m.ship().northingM);
        p.save();
        p.translate(at);
        // With y pointing down a positive angle turns clockwise, so a heading in degrees fits as
        // it is; the symbol's bow points up, which is north at heading 0. Its size is in pixels
        // and does not change with the zoom.
        p.rotate(m.shipHeading());
        QPainterPath ship;
        ship.moveTo(0, -12);
        ship.lineTo(7, 9);
        ship.lineTo(0, 5);
        ship.lineTo(-7, 9);
        ship.closeSubpath();
        p.setPen(QPen(Qt::black, 1.5));
        p.setBrush(QColor(255, 255, 255));
        p.drawPath(ship);
        p.restore();
    }
    paintScaleBar(p);
    paintNorthArrow(p);
    paintLegend(p);
}

void CoverageCanvas::paintScaleBar(QPainter& p)
{
    // The bar takes at most a quarter of the width. With 800 pixels at 3 pixels per metre the
    // limit is 66.7 m, so the bar stands for 50 m and is 150 pixels long.
    const double len = roundLengthBelow(width() * 0.25 / scale);
    const double px = len * scale;
    const QPointF a(16, height() - 20);
    p.setPen(QPen(kInk, 2));
    p.drawLine(a, a + QPointF(px, 0));
    p.drawLine(a + QPointF(0, -5), a + QPointF(0, 5));
    p.drawLine(a + QPointF(px, -5), a + QPointF(px, 5));
    p.drawText(QRectF(a.x(), a.y() - 24, px + 80, 18), Qt::AlignLeft | Qt::AlignBottom, metres(len));
}

void CoverageCanvas::paintNorthArrow(QPainter& p)
{
    const QPointF c(width() - 30, 46);
    QPainterPath arrow;
    arrow.moveTo(c + QPointF(0, -22));
    arrow.lineTo(c + QPointF(9, 10));
    arrow.lineTo(c + QPointF(0, 4));
    arrow.lineTo(c + QPointF(-9, 10));
    arrow.closeSubpath();
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(kInk);
    p.drawPath(arrow);
    p.drawText(QRectF(c.x() - 10, c.y() - 42, 20, 18), Qt::AlignCenter, QStringLiteral("N"));
    // The painter is shared with the legend drawn next, so the fill is switched off again.
    p.setBrush(Qt::NoBrush);
}

void CoverageCanvas::paintLegend(QPainter& p)
{
    const CoverageRenderer& r = map_->renderer_;
    const QFontMetrics fm(font());
    const int x = width() - 110, top = 90;
    p.setPen(kInk);
    if (r.layer() == Layer::Compliance) {
        const std::pair<QRgb, QString> rows[] = {
            { kCompliantColour, CoverageMap::tr("符合") },
            { kNotCompliantColour, CoverageMap::tr("不符合") },
            { kHolidayColour, CoverageMap::tr("漏测") },
        };
        int y = top;
        for (const auto& row : rows) {
            p.fillRect(QRect(x, y, 16, 16), QColor(row.first));
            p.drawText(QRect(x + 22, y, 90, 16), Qt::AlignLeft | Qt::AlignVCenter, row.second);
            y += 22;
        }
    } else {
        // The lower bound of 60 keeps the ramp readable on a low canvas and the divisor h - 1
        // above zero. A height of 400 leaves 250, which is capped at 200.
        const int h = std::max(60, std::min(200, height() - top - 60));
        // Row 0 is the low end of the scale, so low values stand at the top of the ramp, matching
        // the labels beside it.
        for (int i = 0; i < h; ++i)
            p.fillRect(QRect(x, top + i, 16, 1), QColor(r.rampColour(double(i) / (h - 1))));
        const ColourScale s = r.scale();
        const QString unit = r.layer() == Layer::Density ? QString() : QStringLiteral(" m");
        p.drawText(QRect(x + 22, top - 2, 90, fm.height()), Qt::AlignLeft | Qt::AlignTop,
            QString::number(s.low, 'g', 4) + unit);
        p.drawText(QRect(x + 22, top + h - fm.height() + 2, 90, fm.height()), Qt::AlignLeft | Qt::AlignBottom,
            QString::number(s.high, 'g', 4) + unit);
        p.fillRect(QRect(x, top + h + 8, 16, 16), QColor(kHolidayColour));
        p.drawText(QRect(x + 22, top + h + 8, 90, 16), Qt::AlignLeft | Qt::AlignVCenter, CoverageMap::tr("漏测"));
    }
    const QString zone = zoneName(map_->model_.zone());
    if (!zone.isEmpty())
        p.drawText(QRect(10, 8, 200, fm.height()), Qt::AlignLeft | Qt::AlignTop, zone);
}

CoverageMap::CoverageMap(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("coverageMap"));
    // The queued call makes takeFromFeed run later from this widget's event loop, whichever thread
    // the feed calls back on, so the model and widgets are touched from one thread.
    feed_ = std::make_unique<CoverageFeed>(
        [this]() { QMetaObject::invokeMethod(this, &CoverageMap::takeFromFeed, Qt::QueuedConnection); });
    layerBox = new QComboBox(this);
    layerBox->setObjectName(QStringLiteral("coverageLayer"));
    orderBox = new QComboBox(this);
    orderBox->setObjectName(QStringLiteral("coverageOrder"));
    // Empty entries to be named by retranslate. An entry's index is the enum value, since the
    // handlers cast it straight to Layer or Order.
    for (int i = 0; i < kLayerCount; ++i)
        layerBox->addItem(QString());
    for (int i = 0; i < kOrderCount; ++i)
        orderBox->addItem(QString());
    // Done before the signals are connected, so setOrder does not run and the renderer is not
    // told; its own initial order has to agree with this.
    orderBox->setCurrentIndex(int(Order::Special));
    cellBox = new QDoubleSpinBox(this);
    cellBox->setObjectName(QStringLiteral("coverageCell"));
    // The minimum, 0, stands for automatic size: the spin box shows its special text there instead
    // of a number.
    cellBox->setRange(0.0, 100.0);
    cellBox->setDecimals(2);
    cellBox->setSingleStep(0.5);
    cellBox->setSuffix(QStringLiteral(" m"));
    // A size typed takes effect at Enter, not at each key: a new size starts afresh.
    cellBox->setKeyboardTracking(false);
    followButton = new QToolButton(this);
    followButton->setObjectName(QStringLiteral("coverageFollow"));
    followButton->setCheckable(true);
    followButton->setChecked(true);
    clearButton = new QPushButton(this);
    clearButton->setObjectName(QStringLiteral("coverageClear"));
    figureLabel = new QLabel(this);
    figureLabel->setObjectName(QStringLiteral("coverageFigure"));
    canvas_ = new CoverageCanvas(this);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 4, 0);
    bar->addWidget(layerBox);
    bar->addWidget(orderBox);
    bar->addWidget(cellBox);
    bar->addWidget(followButton);
    bar->addWidget(clearButton);
    bar->addStretch(1);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    box->addLayout(bar);
    box->addWidget(figureLabel);
    box->addWidget(canvas_, 1);

    repaintTimer_ = new QTimer(this);
    repaintTimer_->setSingleShot(true);
    repaintTimer_->setInterval(kRepaintMs);
    connect(repaintTimer_, &QTimer::timeout, this, &CoverageMap::paintPending);
    connect(layerBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this](int i) { setLayer(Layer(std::clamp(i, 0, kLayerCount - 1))); });
    connect(orderBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this](int i) { setOrder(Order(std::clamp(i, 0, kOrderCount - 1))); });
    connect(cellBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &CoverageMap::setCellSize);
    connect(followButton, &QToolButton::toggled, this, &CoverageMap::setFollowShip);
    connect(clearButton, &QPushButton::clicked, this, &CoverageMap::clear);
    // Comes last because it writes to the controls and, through updateFigure, to the figure label,
    // so all of them must exist.
    retranslate();
}

CoverageMap::~CoverageMap() = default;

void CoverageMap::retranslate()
{
    // The texts here and in `orders` must follow the order of the enum values, as they are
    // assigned by index. Changing item texts leaves the selection alone.
    const QString layers[kLayerCount] = { tr("深度"), tr("垂直不确定度 (95%)"), tr("测点密度"), tr("IHO S-44 符合性") };
    for (int i = 0; i < kLayerCount; ++i)
        layerBox->setItemText(i, layers[i]);
    const QString orders[kOrderCount] = { tr("专属级"), tr("特级"), tr("1a 级"), tr("1b 级"), tr("2 级") };
    for (int i = 0; i < kOrderCount; ++i)
        orderBox->setItemText(i, orders[i]);
    cellBox->setSpecialValueText(tr("网格: 自动"));
    cellBox->setPrefix(tr("网格: "));
    cellBox->setToolTip(tr("网格大小"));
    followButton->setText(tr("跟随船"));
    clearButton->setText(tr("清除"));
    updateFigure();
}

void CoverageMap::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(e);
}

void CoverageMap::takeFromFeed()
{
    addPings(feed_->take());
}

void CoverageMap::addPings(const QVector<CoveragePing>& pings)
{
    if (pings.isEmpty())
        return;
    for (const CoveragePing& ping : pings)
        model_.addPing(ping);
    // Uses the ship position after the whole batch, so the view moves once per batch. An unplaced
    // view is centred even when following is off.
    if (model_.hasShip() && (canvas_->follow || !canvas_->placed)) {
        canvas_->centre = QPointF(model_.ship().eastingM, model_.ship().northingM);
        if (!canvas_->placed) {
            // About six ranges across the canvas to start with.
            const double range = pings.last().rangeM > 0 ? pings.last().rangeM : 50.0;
            // A 600 pixel canvas side and a range of 50 m give 600 / 300 = 2 pixels per metre. The
            // shorter side decides, and this happens once until the map is cleared.
            canvas_->scale = std::min(canvas_->width(), canvas_->height()) / (6.0 * range);
            canvas_->placed = true;
        }
    }
    scheduleRepaint();
}

void CoverageMap::scheduleRepaint()
{
    // A running timer is left alone: restarting it with each batch would put off painting for as
    // long as batches came faster than the interval.
    if (!repaintTimer_->isActive())
        repaintTimer_->start();
}

void CoverageMap::paintPending()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A negative time means the holidays have not been refreshed yet. The refresh comes before the
    // renderer update, so the tiles and the figure use the new result.
    if (lastHolidayRefreshMs_ < 0 || now - lastHolidayRefreshMs_ >= kHolidayRefreshMs) {
        model_.refreshHolidays();
        lastHolidayRefreshMs_ = now;
    }
    renderer_.update(model_);
    updateFigure();
    canvas_->update();
}

// The immediate route for operator changes: it recomputes the holidays regardless of their age and
// paints before returning, since repaint, unlike update, does not wait for the event loop.
void CoverageMap::refresh()
{
    model_.refreshHolidays();
    lastHolidayRefreshMs_ = QDateTime::currentMSecsSinceEpoch();
    renderer_.update(model_);
    updateFigure();
    canvas_->repaint();
}

QString CoverageMap::figureText() const
{
    return figureLabel->text();
}

void CoverageMap::updateFigure()
{
    if (!model_.hasData()) {
        figureLabel->setText(tr("等待定位和测深数据"));
        return;
    }
    // Judged by the renderer's order rather than the box's, so the figure agrees with the colours
    // on the map.
    const ComplianceStats s = model_.compliance(renderer_.order());
    figureLabel->setText(tr("%1: %2 % 符合 (%3 个网格 %4, %5 处漏测)")
                             .arg(orderBox->itemText(int(renderer_.order())))
                             .arg(100.0 * s.share(), 0, 'f', 1)
                             .arg(s.covered)
                             .arg(metres(model_.cellSize()))
                             .arg(s.holidays));
}

void CoverageMap::setLayer(Layer layer)
{
    renderer_.setLayer(layer);
    // Called from code, this moves the box, whose signal calls setLayer again; by then the index
    // matches and the nested call goes no deeper. setOrder works the same way.
    if (layerBox->currentIndex() != int(layer))
        layerBox->setCurrentIndex(int(layer));
    refresh();
}

void CoverageMap::setOrder(Order order)
{
    renderer_.setOrder(order);
    if (orderBox->currentIndex() != int(order))
        orderBox->setCurrentIndex(int(order));
    refresh();
}

void CoverageMap::setCellSize(double metresWanted)
{
    model_.setCellSize(metresWanted);
    // The box rounds to two decimals and limits the range. If 0.333 changes it to 0.33, its signal
    // calls back with 0.33 and the model ends up with that size too.
    if (std::abs(cellBox->value() - metresWanted) > 1e-9)
        cellBox->setValue(metresWanted);
    renderer_.invalidate();
    refresh();
}

void CoverageMap::clear()
{
    model_.clear();
    renderer_.invalidate();
    // The next ping with a ship position then picks centre and zoom afresh, as at the start.
    canvas_->placed = false;
    refresh();
}

void CoverageMap::setFollowShip(bool on)
{
    canvas_->follow = on;
    if (followButton->isChecked() != on)
        followButton->setChecked(on);
    // Jumps to the ship at once instead of waiting for the next ping; the zoom is kept.
    if (on && model_.hasShip()) {
        canvas_->centre = QPointF(model_.ship().eastingM, model_.ship().northingM);
        canvas_->update();
    }
}

bool CoverageMap::followShip() const
{
    return canvas_->follow;
}

void CoverageMap::setView(const QPointF& centreEN, double pixelsPerMetre)
{
    // Following is not switched off here, so while it is on the next ping moves the centre back to
    // the ship and keeps this scale.
    canvas_->centre = centreEN;
    canvas_->scale = std::clamp(pixelsPerMetre, 1e-3, 200.0);
    canvas_->placed = true;
    canvas_->update();
}

QPointF CoverageMap::viewCentre() const
{
    return canvas_->centre;
}

double CoverageMap::pixelsPerMetre() const
{
    return canvas_->scale;
}

QPointF CoverageMap::toCanvas(double e, double n) const
{
    return canvas_->toCanvas(e, n);
}

QPointF CoverageMap::toMap(const QPointF& p) const
{
    return canvas_->toMap(p);
}

QWidget* CoverageMap::canvas() const
{
    return canvas_;
}
