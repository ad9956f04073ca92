#pragma once
// Where soundings go, in ping order: the CSV file (header line first) and,
// when asked, the depth grid written at the end.

#include <QFile>
#include <QString>
#include <memory>

#include "DepthGrid.h"
#include "Georeferencer.h"
#include "PingObserver.h"

namespace soundings {

class SoundingOutput
{
public:
    // csvPath empty: no CSV. cellM <= 0: no grid.
    bool open(const QString& csvPath, double cellM, QString* error);
    void add(const PingSoundings& ping, int zone);
    // Closes the CSV and writes the grid and its quick-look (gridPath empty: none).
    bool finish(const QString& gridPath, QString* error);

    qint64 pings() const { return pings_; }
    qint64 soundings() const { return soundings_; }
    qint64 pingsWithout() const { return pingsWithout_; }
    const DepthGrid* grid() const { return grid_.get(); }

private:
    QFile csv_;
    double cell_ = 0.0;
    std::unique_ptr<DepthGrid> grid_;
    qint64 pings_ = 0, soundings_ = 0, pingsWithout_ = 0;
    bool writeFailed_ = false;
};

// The UTM zone a run uses: the set one, else that of the first position.
int chooseZone(int configured, const SenorLists& sensors);

// Georeferences every ping a hub detects, on the hub's thread, into an output.
class HubSoundings : public PingObserver
{
public:
    HubSoundings(const GeoreferenceSettings& settings, SoundingOutput* output);
    void pingDetected(const PingData& ping, const BottomCalculationResult& result, const std::uint8_t* parameters,
        const SenorLists& sensors) override;

private:
    GeoreferenceSettings settings_;
    SoundingOutput* output_;
    std::unique_ptr<Georeferencer> geo_;
};

} // namespace soundings
