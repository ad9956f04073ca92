#include "Reprocessor.h"

#include <QFile>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "PlayBackDat.h"
#include "ProcessSenorData.h"
#include "ProcessSonarData.h"
#include "SenorData.h"
#include "SoundingOutput.h"

namespace soundings {

namespace {

struct Job
{
    PingData ping;
    QByteArray sonar;
    SenorLists sensors;
    int zone = 0; // 0: no position yet, nothing to georeference
};

struct Worker
{
    std::unique_ptr<ProcessSonarData> decoder;
    std::unique_ptr<Georeferencer> geo;
    SenorData sensors;
};

PingSoundings runJob(Worker& w, Job& job, bool autoVelocity)
{
    if (job.zone == 0) {
        PingSoundings none;
        none.pingNumber = job.ping.pingNumber;
        none.skipped = QStringLiteral("no position yet");
        return none;
    }
    w.sensors.set(job.sensors);
    w.decoder->ReceiveSonarData(job.sonar, &job.ping, &w.sensors, autoVelocity);
    return w.geo->process(PingInput{&job.ping, w.decoder->result, w.decoder->parameters, &job.sensors});
}

} // namespace

bool reprocess(const QString& datFile, const ReprocessSettings& settings, SoundingOutput* output,
               ReprocessStats* stats, QString* error)
{
    bool ok = false;
    const QVector<PingInfo> index = PlayBackDat::buildIndex(datFile, &ok);
    if (!ok) {
        *error = QStringLiteral("cannot read %1").arg(datFile);
        return false;
    }
    if (index.isEmpty()) {
        *error = QStringLiteral("%1 holds no ping frame").arg(datFile);
        return false;
    }
    QFile file(datFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1").arg(datFile);
        return false;
    }
    const int jobs = settings.jobs > 0 ? settings.jobs : std::max(1, QThread::idealThreadCount());

    std::vector<Worker> workers(jobs);
    for (Worker& w : workers) {
        w.decoder = std::make_unique<ProcessSonarData>(nullptr, settings.libraryName);
        if (!w.decoder->libraryLoaded()) {
            *error = QStringLiteral("the detection library %1 cannot be loaded").arg(settings.libraryName);
            return false;
        }
        if (settings.configureDecoder)
            settings.configureDecoder(w.decoder.get());
    }

    // The hub's order of work per frame: decode this frame's sensors, then
    // detect the previous frame's beams with the lists as they now stand.
    ProcessSenorData senor;
    PingData header, previous;
    QByteArray sonar, senorBytes, previousSonar;
    int zone = settings.geo.utmZone;
    const qint64 fileSize = file.size();
    int next = 0;
    auto readBatch = [&](std::vector<Job>& batch, int want) {
        batch.clear();
        while (next < index.size() && int(batch.size()) < want) {
            const PingInfo& e = index.at(next++);
            const qint64 bytes = std::min<qint64>(e.frameBytes, fileSize - e.fileOffset);
            QByteArray f;
            if (e.fileOffset >= 0 && bytes > 0 && file.seek(e.fileOffset))
                f = file.read(bytes);
            ++stats->frames;
            if (f.left(frame::kMarkBytes) != QByteArray(frame::kStartMark))
                continue;
            readFrameHeader(f, &header);
            sliceFrame(f, header, &sonar, &senorBytes);
            senor.ReceiveSenorData(&senorBytes, header.ppsCount, header.ppsMillisecond);
            if (!previousSonar.isEmpty()) {
                Job j;
                j.ping = previous;
                j.sonar = previousSonar;
                j.sensors = senor.senorData()->snapshot();
                if (zone == 0)
                    zone = chooseZone(0, j.sensors);
                j.zone = zone;
                batch.push_back(std::move(j));
            }
            const TimeOfDay t = senor.pingTime();
            header.pingTime = t.isValid() ? t.ms() : -1;
            previous = header;
            previousSonar = sonar;
        }
    };
    auto prepareWorkers = [&](int z) {
        if (z == 0)
            return;
        for (Worker& w : workers) {
            if (w.geo && w.geo->settings().utmZone == z)
                continue;
            GeoreferenceSettings g = settings.geo;
            g.utmZone = z;
            w.geo = std::make_unique<Georeferencer>(g);
        }
    };

    // Workers take pings of one batch by a shared counter into slots of
    // their own; the join hands the results over. While they work, this
    // thread reads the next batch and writes the previous one.
    const int batchSize = jobs == 1 ? 1 : jobs * 4;
    std::vector<Job> current, coming;
    std::vector<PingSoundings> results, ready;
    std::vector<int> readyZones;
    readBatch(current, batchSize);
    while (!current.empty()) {
        prepareWorkers(current.back().zone);
        results.assign(current.size(), PingSoundings());
        std::atomic<int> claim{0};
        auto work = [&](int w) {
            for (int i = claim.fetch_add(1); i < int(current.size()); i = claim.fetch_add(1))
                results[i] = runJob(workers[w], current[i], settings.autoVelocity);
        };
        std::vector<std::thread> threads;
        if (jobs == 1) {
            work(0);
        } else {
            for (int w = 0; w < jobs; ++w)
                threads.emplace_back(work, w);
        }
        for (size_t i = 0; i < ready.size(); ++i)
            output->add(ready[i], readyZones[i]);
        readBatch(coming, batchSize);
        for (std::thread& t : threads)
            t.join();
        ready.swap(results);
        readyZones.clear();
        for (const Job& j : current)
            readyZones.push_back(j.zone);
        current.swap(coming);
    }
    for (size_t i = 0; i < ready.size(); ++i)
        output->add(ready[i], readyZones[i]);
    stats->pings = output->pings();
    stats->soundings = output->soundings();
    stats->jobs = jobs;
    return true;
}

} // namespace soundings
