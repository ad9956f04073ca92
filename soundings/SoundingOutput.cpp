/*
 * Turns detected pings into soundings and collects them: CSV bytes are written as each ping
 * arrives, depths are gathered in a grid that is written at the end. The hub observer makes its
 * georeferencer once a UTM zone is known; until then it passes on empty pings, which are still
 * counted. open() must come before the pings and finish() after them, because a failed CSV write
 * is only remembered on the way and reported by finish().
 */
#include "SoundingOutput.h"

namespace soundings {

bool SoundingOutput::open(const QString& csvPath, double cellM, QString* error)
{
    cell_ = cellM;
    if (csvPath.isEmpty())
        return true;
    csv_.setFileName(csvPath);
    if (!csv_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write %1: %2").arg(csvPath, csv_.errorString());
        return false;
    }
    const QByteArray header = csvHeader();
    writeFailed_ = csv_.write(header) != header.size();
    return true;
}

void SoundingOutput::add(const PingSoundings& ping, int zone)
{
    ++pings_;
    if (ping.soundings.isEmpty())
        ++pingsWithout_;
    soundings_ += ping.soundings.size();
    if (csv_.isOpen() && !ping.csv.isEmpty() && csv_.write(ping.csv) != ping.csv.size())
        writeFailed_ = true;
    // The first ping with both soundings and a zone creates the grid and fixes its zone. A null
    // grid_ in finish() thus means that nothing was gridded.
    if (cell_ > 0.0 && zone != 0 && !ping.soundings.isEmpty()) {
        if (!grid_)
            grid_ = std::make_unique<DepthGrid>(cell_, zone);
        for (const Sounding& s : ping.soundings)
            grid_->add(s.eastingM, s.northingM, s.depthM, s.tvu95M);
    }
}

bool SoundingOutput::finish(const QString& gridPath, QString* error)
{
    if (csv_.isOpen()) {
        if (!csv_.flush())
            writeFailed_ = true;
        csv_.close();
        if (writeFailed_) {
            *error = QStringLiteral("writing %1 failed").arg(csv_.fileName());
            return false;
        }
    }
    if (gridPath.isEmpty())
        return true;
    if (!grid_) {
        *error = QStringLiteral("no soundings to grid");
        return false;
    }
    return grid_->write(gridPath, error);
}

int chooseZone(int configured, const SenorLists& sensors)
{
    return configured != 0 ? configured : zoneFromSensors(sensors);
}

HubSoundings::HubSoundings(const GeoreferenceSettings& settings, SoundingOutput* output)
    : settings_(settings)
    , output_(output)
{ }

void HubSoundings::pingDetected(const PingData& ping, const BottomCalculationResult& result,
    const std::uint8_t* parameters, const SenorLists& sensors)
{
    if (!geo_) {
        // The choice is kept in settings_, so a nonzero zone holds from then on, while 0 is looked
        // up again at the next ping.
        settings_.utmZone = chooseZone(settings_.utmZone, sensors);
        if (settings_.utmZone != 0)
            geo_ = std::make_unique<Georeferencer>(settings_);
    }
    if (!geo_) {
        PingSoundings none;
        none.pingNumber = ping.pingNumber;
        none.skipped = QStringLiteral("no position yet");
        output_->add(none, 0);
        return;
    }
    output_->add(geo_->process(PingInput { &ping, &result, parameters, &sensors }), settings_.utmZone);
}

} // namespace soundings
