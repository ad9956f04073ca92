// The coverage model driven directly: compliance per order and depth,
// density, holidays, the memory cap, clearing, and the colours painted.
#include <QtTest>

#include "CoverageModel.h"
#include "CoverageRenderer.h"

using namespace coverage;

namespace {

constexpr int kZone = 51;

// n soundings at the centre of the cell (e, n) of a 1 m grid.
CoveragePing pingAt(double e, double n, int count, float depth, float tvu, double rangeM = 50.0)
{
    CoveragePing p;
    p.zone = kZone;
    p.rangeM = rangeM;
    for (int i = 0; i < count; ++i)
        p.points.append({ e, n, depth, tvu });
    return p;
}

// A strip of covered cells along north, `width` cells wide, from x0.
void addStrip(CoverageModel& m, int x0, int width, int rows = 20)
{
    CoveragePing p = pingAt(0, 0, 0, 20.0f, 0.1f);
    for (int y = 0; y < rows; ++y)
        for (int x = x0; x < x0 + width; ++x)
            p.points.append({ x + 0.5, y + 0.5, 20.0f, 0.1f });
    m.addPing(p);
}

} // namespace

class tst_coverage : public QObject
{
    Q_OBJECT
private slots:
    void orderTolerances_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<double>("depth");
        QTest::addColumn<double>("tvu");
        QTest::newRow("exclusive 10 m") << int(Order::Exclusive) << 10.0 << std::sqrt(0.15 * 0.15 + 0.075 * 0.075);
        QTest::newRow("special 30 m") << int(Order::Special) << 30.0 << std::sqrt(0.0625 + 0.225 * 0.225);
        QTest::newRow("1a 100 m") << int(Order::Order1a) << 100.0 << std::sqrt(0.25 + 1.3 * 1.3);
        QTest::newRow("1b 40 m") << int(Order::Order1b) << 40.0 << std::sqrt(0.25 + 0.52 * 0.52);
        QTest::newRow("2 200 m") << int(Order::Order2) << 200.0 << std::sqrt(1.0 + 4.6 * 4.6);
    }
    void orderTolerances()
    {
        QFETCH(int, order);
        QFETCH(double, depth);
        QFETCH(double, tvu);
        QVERIFY(std::abs(allowedTvu(Order(order), depth) - tvu) < 1e-9);
    }

    // One cell of five soundings at a depth and uncertainty, against each order.
    void complianceAtDepths_data()
    {
        QTest::addColumn<double>("depth");
        QTest::addColumn<double>("tvu");
        QTest::addColumn<QString>("compliant"); // one letter an order, strictest first: y or n
        QTest::newRow("5 m, 0.15") << 5.0 << 0.15 << "yyyyy";
        QTest::newRow("5 m, 0.20") << 5.0 << 0.20 << "nyyyy";
        QTest::newRow("30 m, 0.30") << 30.0 << 0.30 << "nyyyy";
        QTest::newRow("30 m, 0.40") << 30.0 << 0.40 << "nnyyy";
        QTest::newRow("100 m, 0.80") << 100.0 << 0.80 << "nnyyy";
        QTest::newRow("100 m, 1.50") << 100.0 << 1.50 << "nnnny";
        QTest::newRow("100 m, 3.00") << 100.0 << 3.00 << "nnnnn";
    }
    void complianceAtDepths()
    {
        QFETCH(double, depth);
        QFETCH(double, tvu);
        QFETCH(QString, compliant);
        CoverageModel m;
        m.setCellSize(1.0);
        m.addPing(pingAt(10.5, 10.5, 5, float(depth), float(tvu)));
        for (int o = 0; o < kOrderCount; ++o) {
            const CellState want = compliant[o] == QLatin1Char('y') ? CellState::Compliant : CellState::NotCompliant;
            QCOMPARE(m.stateAt(10.5, 10.5, Order(o)), want);
            QCOMPARE(m.compliance(Order(o)).covered, 1);
            QCOMPARE(m.compliance(Order(o)).compliant, want == CellState::Compliant ? 1 : 0);
        }
    }

    // The uncertainty of a cell is the root mean square of its soundings':
    // one poor sounding among good ones can pass, many cannot.
    void cellUncertaintyCombinesItsSoundings()
    {
        CoverageModel m;
        m.setCellSize(1.0);
        CoveragePing p = pingAt(0.5, 0.5, 4, 30.0f, 0.2f);
        p.points.append({ 0.5, 0.5, 30.0f, 0.5f });
        m.addPing(p);
        const Cell* c = m.cellAt(0.5, 0.5);
        QVERIFY(c);
        QCOMPARE(c->count, quint16(5));
        QVERIFY(std::abs(c->tvu95() - std::sqrt((4 * 0.04f + 0.25f) / 5)) < 1e-5);
        QCOMPARE(m.stateAt(0.5, 0.5, Order::Special), CellState::Compliant);
        m.addPing(pingAt(0.5, 0.5, 5, 30.0f, 0.5f));
        QCOMPARE(m.stateAt(0.5, 0.5, Order::Special), CellState::NotCompliant);
        QCOMPARE(m.compliance(Order::Special).compliant, 0);
    }

    // Too few soundings in a cell: not compliant for the orders that ask
    // for full coverage, compliant for those that do not.
    void densityPerOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("compliant");
        QTest::newRow("1") << 1 << "nnnyy";
        QTest::newRow("2") << 2 << "nnyyy";
        QTest::newRow("3") << 3 << "nyyyy";
        QTest::newRow("5") << 5 << "yyyyy";
    }
    void densityPerOrder()
    {
        QFETCH(int, count);
        QFETCH(QString, compliant);
        CoverageModel m;
        m.setCellSize(1.0);
        m.addPing(pingAt(3.5, 3.5, count, 10.0f, 0.05f));
        for (int o = 0; o < kOrderCount; ++o)
            QCOMPARE(m.stateAt(3.5, 3.5, Order(o)) == CellState::Compliant, compliant[o] == QLatin1Char('y'));
        QCOMPARE(m.cellAt(3.5, 3.5)->count, quint16(count));
    }

    // Empty cells between covered ones within reach are holidays, along a
    // row or a column, across tile edges too; the open sea beside a swath
    // and a gap wider than the reach are not.
    void holidays_data()
    {
        QTest::addColumn<int>("firstStrip");
        QTest::addColumn<int>("gap");
        QTest::addColumn<bool>("holiday");
        QTest::newRow("5 cells inside a tile") << 10 << 5 << true;
        QTest::newRow("across a tile edge") << kTileCells - 12 << 8 << true;
        QTest::newRow("as wide as the reach") << 10 << 32 << true;
        QTest::newRow("wider than the reach") << 10 << 40 << false;
    }
    void holidays()
    {
        QFETCH(int, firstStrip);
        QFETCH(int, gap);
        QFETCH(bool, holiday);
        CoverageModel m;
        m.setCellSize(1.0);
        QCOMPARE(m.holidayReach(), 32);
        addStrip(m, firstStrip, 10);
        addStrip(m, firstStrip + 10 + gap, 10);
        QVERIFY(m.refreshHolidays() > 0);
        const double mid = firstStrip + 10 + gap / 2.0 + 0.5;
        const Cell* c = m.cellAt(mid, 5.5);
        QCOMPARE(c && cellState(*c, Order::Special) == CellState::Holiday, holiday);
        QCOMPARE(m.compliance(Order::Special).holidays, holiday ? qint64(gap) * 20 : 0);
        // Beside the swaths, and north of them, open sea.
        QCOMPARE(m.stateAt(firstStrip - 3.5, 5.5, Order::Special), CellState::Empty);
        QCOMPARE(m.stateAt(firstStrip + 5.5, 25.5, Order::Special), CellState::Empty);
        QCOMPARE(m.refreshHolidays(), 0);
        // Filling the gap ends the holidays.
        addStrip(m, firstStrip + 10, gap);
        m.refreshHolidays();
        QCOMPARE(m.compliance(Order::Special).holidays, 0);
    }

    // A hole in a swath is a holiday along its column as well.
    void holidayAlongAColumn()
    {
        CoverageModel m;
        m.setCellSize(1.0);
        CoveragePing p = pingAt(0, 0, 0, 20.0f, 0.1f);
        for (int y = 0; y < 30; ++y)
            if (y < 10 || y > 14)
                p.points.append({ 40.5, y + 0.5, 20.0f, 0.1f });
        m.addPing(p);
        m.refreshHolidays();
        QCOMPARE(m.stateAt(40.5, 12.5, Order::Special), CellState::Holiday);
        QCOMPARE(m.compliance(Order::Special).holidays, 5);
    }

    // The memory stays within the cap: the tile touched longest ago goes,
    // and the figures forget its cells.
    void tilesAreCapped()
    {
        const qint64 cap = 6 * CoverageModel::tileBytes() + 64 * 1024;
        CoverageModel m(cap);
        m.setCellSize(1.0);
        const double tile = kTileCells;
        for (int i = 0; i < 20; ++i) {
            m.addPing(pingAt(i * tile + 5.5, 5.5, 5, 20.0f, 0.1f));
            QVERIFY2(m.bytes() <= cap, qPrintable(QString::number(m.bytes())));
        }
        QVERIFY(m.tiles().size() <= 6);
        QCOMPARE(m.tilesDropped(), 20 - m.tiles().size());
        QCOMPARE(m.compliance(Order::Special).covered, m.tiles().size());
        QCOMPARE(m.compliance(Order::Special).compliant, m.tiles().size());
        // The newest are kept.
        QVERIFY(m.cellAt(19 * tile + 5.5, 5.5));
        QVERIFY(!m.cellAt(5.5, 5.5));
        QCOMPARE(m.soundings(), 100);
    }

    void clearStartsAfresh()
    {
        CoverageModel m;
        CoveragePing p = pingAt(100.5, 200.5, 5, 20.0f, 0.1f, 100.0);
        p.hasShip = true;
        p.shipEastingM = 100.0;
        p.shipNorthingM = 190.0;
        m.addPing(p);
        QCOMPARE(m.cellSize(), 2.0); // follows the range
        QCOMPARE(m.zone(), kZone);
        QVERIFY(m.hasShip());
        QCOMPARE(m.track().size(), 1);
        m.clear();
        QCOMPARE(m.tiles().size(), 0);
        QCOMPARE(m.bytes() < CoverageModel::tileBytes(), true);
        QCOMPARE(m.compliance(Order::Special).covered, 0);
        QCOMPARE(m.zone(), 0);
        QVERIFY(!m.hasShip());
        QVERIFY(m.track().isEmpty());
        QVERIFY(!m.cellAt(100.5, 200.5));
        // The next range sets the cell again.
        m.addPing(pingAt(100.5, 200.5, 5, 20.0f, 0.1f, 10.0));
        QCOMPARE(m.cellSize(), 0.2);
        // A cell size set holds whatever the range, and starts afresh.
        m.setCellSize(0.5);
        QCOMPARE(m.tiles().size(), 0);
        m.addPing(pingAt(100.5, 200.5, 5, 20.0f, 0.1f, 300.0));
        QCOMPARE(m.cellSize(), 0.5);
    }

    void cellFollowsTheRange_data()
    {
        QTest::addColumn<double>("range");
        QTest::addColumn<double>("cell");
        QTest::newRow("5 m") << 5.0 << 0.1;
        QTest::newRow("20 m") << 20.0 << 0.5;
        QTest::newRow("50 m") << 50.0 << 1.0;
        QTest::newRow("100 m") << 100.0 << 2.0;
        QTest::newRow("125 m") << 125.0 << 2.5;
        QTest::newRow("200 m") << 200.0 << 5.0;
        QTest::newRow("300 m") << 300.0 << 10.0;
    }
    void cellFollowsTheRange()
    {
        QFETCH(double, range);
        QFETCH(double, cell);
        QCOMPARE(CoverageModel::cellForRange(range), cell);
    }

    // Pings of another zone than the map's are counted, not placed.
    void oneZonePerMap()
    {
        CoverageModel m;
        m.setCellSize(1.0);
        m.addPing(pingAt(0.5, 0.5, 3, 20.0f, 0.1f));
        CoveragePing other = pingAt(0.5, 0.5, 3, 20.0f, 0.1f);
        other.zone = kZone + 1;
        m.addPing(other);
        QCOMPARE(m.cellAt(0.5, 0.5)->count, quint16(3));
        QCOMPARE(m.soundingsOutsideZone(), 3);
    }

    // Each layer paints the cells' colours, north up; only changed cells
    // are painted again.
    void renderedColours()
    {
        CoverageModel m;
        m.setCellSize(1.0);
        m.addPing(pingAt(2.5, 1.5, 5, 20.0f, 0.1f)); // compliant at Special
        m.addPing(pingAt(6.5, 1.5, 5, 20.0f, 0.5f)); // not (1a: yes)
        m.refreshHolidays();
        CoverageRenderer r;
        r.setLayer(Layer::Compliance);
        r.setOrder(Order::Special);
        QCOMPARE(r.update(m), 1);
        const Tile* t = m.tileAt(0.5, 0.5);
        QVERIFY(t);
        const int top = kTileCells - 1;
        QCOMPARE(t->image.pixel(2, top - 1), kCompliantColour);
        QCOMPARE(t->image.pixel(6, top - 1), kNotCompliantColour);
        QCOMPARE(t->image.pixel(4, top - 1), kHolidayColour);
        QCOMPARE(qAlpha(t->image.pixel(20, top - 1)), 0);
        QCOMPARE(r.update(m), 0);
        // The order changes what is compliant.
        r.setOrder(Order::Order1a);
        QCOMPARE(r.update(m), 1);
        QCOMPARE(t->image.pixel(6, top - 1), kCompliantColour);
        // Depth: the shallow and the deep end of the scale differ.
        m.addPing(pingAt(10.5, 1.5, 5, 40.0f, 0.1f));
        r.setLayer(Layer::Depth);
        r.update(m);
        QVERIFY(r.scale().low <= 20.0 && r.scale().high >= 40.0);
        QCOMPARE(t->image.pixel(2, top - 1), r.rampColour((20.0 - r.scale().low) / (r.scale().high - r.scale().low)));
        QVERIFY(t->image.pixel(2, top - 1) != t->image.pixel(10, top - 1));
    }
};

QTEST_GUILESS_MAIN(tst_coverage)
#include "tst_coverage.moc"
