#include "Reprocessor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "ByteIO.h"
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
    qint64 sonarOffset = 0; // in the file; the worker reads the beam data itself
    qint64 sonarBytes = 0;
    SenorLists sensors;
    int zone = 0; // 0: no position yet, nothing to georeference
};

struct Worker
{
    std::unique_ptr<QFile> file;
    QByteArray sonar;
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
    w.sonar.clear();
    if (job.sonarBytes > 0 && w.file->seek(job.sonarOffset))
        w.sonar = w.file->read(job.sonarBytes);
    w.sensors.set(job.sensors);
    w.decoder->ReceiveSonarData(w.sonar, &job.ping, &w.sensors, autoVelocity);
    return w.geo->process(PingInput { &job.ping, w.decoder->result, w.decoder->parameters, &job.sensors });
}

// What the hub takes from a frame, read without the beam data: the header,
// the sensor part, and where the beam data lie. Same bounds as slicing the
// whole frame (PingRecords.h): the frame ends at its length or the file's.
struct FramePieces
{
    PingData header;
    QByteArray senor;
    qint64 sonarOffset = 0;
    qint64 sonarBytes = 0;
};

bool readFramePieces(QFile& file, qint64 fileSize, const PingInfo& e, FramePieces* out)
{
    const qint64 avail = std::min<qint64>(e.frameBytes, fileSize - e.fileOffset);
    if (e.fileOffset < 0 || avail <= 0 || !file.seek(e.fileOffset))
        return false;
    const QByteArray head = file.read(std::min<qint64>(avail, frame::kSonarPart));
    if (head.left(frame::kMarkBytes) != QByteArray(frame::kStartMark))
        return false;
    PingData& h = out->header;
    readFrameHeader(head, &h); // all but the sensor length lie in the head
    const qint64 l1 = h.sonarLength;
    const qint64 l2At = frame::senorLengthOffset(l1);
    h.senorLength = 0;
    if (l2At >= 0 && l2At + 4 <= avail && file.seek(e.fileOffset + l2At))
        h.senorLength = le::i32(file.read(4), 0);
    out->senor.clear();
    const qint64 senorAt = frame::senorPartOffset(l1);
    if (senorAt >= 0 && h.senorLength > 0 && senorAt < avail && file.seek(e.fileOffset + senorAt))
        out->senor = file.read(std::min<qint64>(h.senorLength, avail - senorAt));
    out->sonarOffset = e.fileOffset + frame::kSonarPart;
    out->sonarBytes = (l1 > 0 && frame::kSonarPart < avail) ? std::min<qint64>(l1, avail - frame::kSonarPart) : 0;
    return true;
}

} // namespace

bool reprocess(const QString& datFile, const ReprocessSettings& settings, SoundingOutput* output, ReprocessStats* stats,
    QString* error)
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

    QElapsedTimer setup;
    setup.start();
    // Each worker's decoder clears some 70 MB of buffers: made side by side.
    // The first one loads the detection library, here, alone: later loads
    // only count a library already open, which is safe from any thread, and
    // a missing library is known before any more are made. The decoders are
    // handed to this thread, which owns them from now on.
    std::vector<Worker> workers(jobs);
    workers[0].file = std::make_unique<QFile>(datFile);
    workers[0].decoder = std::make_unique<ProcessSonarData>(nullptr, settings.libraryName);
    if (!workers[0].decoder->libraryLoaded()) {
        *error = QStringLiteral("the detection library %1 cannot be loaded").arg(settings.libraryName);
        return false;
    }
    {
        QThread* owner = QThread::currentThread();
        std::vector<std::thread> makers;
        for (size_t k = 1; k < workers.size(); ++k) {
            Worker& w = workers[k];
            makers.emplace_back([&w, &datFile, &settings, owner] {
                w.file = std::make_unique<QFile>(datFile);
                w.decoder = std::make_unique<ProcessSonarData>(nullptr, settings.libraryName);
                w.file->moveToThread(owner);
                w.decoder->moveToThread(owner);
            });
        }
        for (std::thread& t : makers)
            t.join();
    }
    for (Worker& w : workers) {
        if (!w.file->open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot open %1").arg(datFile);
            return false;
        }
        if (!w.decoder->libraryLoaded()) {
            *error = QStringLiteral("the detection library %1 cannot be loaded").arg(settings.libraryName);
            return false;
        }
        // The settings behind this may be read on one thread only.
        if (settings.configureDecoder)
            settings.configureDecoder(w.decoder.get());
    }

    // The hub's order of work per frame: decode this frame's sensors, then
    // detect the previous frame's beams with the lists as they now stand.
    ProcessSenorData senor;
    FramePieces piece, previous;
    bool havePrevious = false;
    qint64 previousFrame = -1;
    stats->indexedFrames = index.size();
    const qint64 firstFrame = std::max<qint64>(0, settings.firstFrame);
    const qint64 endFrame
        = settings.endFrame < 0 ? qint64(index.size()) : std::min<qint64>(settings.endFrame, index.size());
    // The frame after the last one detected is read for its sensors, the
    // hub's order; nothing after it.
    const qint64 lastRead = std::min<qint64>(endFrame, index.size() - 1);
    int zone = settings.geo.utmZone;
    const qint64 fileSize = file.size();
    int next = 0;
    auto detectPrevious = [&](std::vector<Job>& batch) {
        if (!havePrevious || previous.sonarBytes <= 0 || previousFrame < firstFrame || previousFrame >= endFrame)
            return;
        if (previous.header.pingTime >= 0) {
            if (stats->firstPingMs < 0)
                stats->firstPingMs = previous.header.pingTime;
            stats->lastPingMs = previous.header.pingTime;
        }
        Job j;
        j.ping = previous.header;
        j.sonarOffset = previous.sonarOffset;
        j.sonarBytes = previous.sonarBytes;
        j.sensors = senor.senorData()->snapshot();
        if (zone == 0)
            zone = chooseZone(0, j.sensors);
        j.zone = zone;
        batch.push_back(std::move(j));
    };
    auto readBatch = [&](std::vector<Job>& batch, int want) {
        batch.clear();
        // Past the range only while its last ping waits for a frame that reads.
        auto pending = [&] { return havePrevious && previousFrame >= firstFrame && previousFrame < endFrame; };
        while (next < index.size() && (next <= lastRead || pending()) && int(batch.size()) < want) {
            const qint64 frameAt = next;
            ++stats->frames;
            if (!readFramePieces(file, fileSize, index.at(next++), &piece))
                continue;
            PingData& header = piece.header;
            senor.ReceiveSenorData(&piece.senor, header.ppsCount, header.ppsMillisecond);
            detectPrevious(batch);
            const TimeOfDay t = senor.pingTime();
            header.pingTime = t.isValid() ? t.ms() : -1;
            previous = piece;
            previousFrame = frameAt;
            havePrevious = true;
        }
        // The last frame, as the playback hub detects it at the end of a file.
        if (next >= index.size() && havePrevious) {
            detectPrevious(batch);
            havePrevious = false;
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
    // Jobs carry no beam data, so batches can be long: the wait for the
    // slowest worker at each join is then a small share.
    const int batchSize = jobs == 1 ? 1 : jobs * 16;
    std::vector<Job> current, coming;
    std::vector<PingSoundings> results, ready;
    std::vector<int> readyZones;
    const qint64 setupNs = setup.nsecsElapsed();
    // SOUNDINGS_PROFILE=1: where the calling thread spends its time.
    const bool profile = qEnvironmentVariableIsSet("SOUNDINGS_PROFILE");
    QElapsedTimer clock;
    qint64 readNs = 0, writeNs = 0, waitNs = 0;
    clock.start();
    readBatch(current, batchSize);
    readNs += clock.nsecsElapsed();
    while (!current.empty()) {
        prepareWorkers(current.back().zone);
        results.assign(current.size(), PingSoundings());
        std::atomic<int> claim { 0 };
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
        qint64 t0 = clock.nsecsElapsed();
        for (size_t i = 0; i < ready.size(); ++i)
            output->add(ready[i], readyZones[i]);
        qint64 t1 = clock.nsecsElapsed();
        writeNs += t1 - t0;
        readBatch(coming, batchSize);
        t0 = clock.nsecsElapsed();
        readNs += t0 - t1;
        for (std::thread& t : threads)
            t.join();
        waitNs += clock.nsecsElapsed() - t0;
        ready.swap(results);
        readyZones.clear();
        for (const Job& j : current)
            readyZones.push_back(j.zone);
        current.swap(coming);
    }
    for (size_t i = 0; i < ready.size(); ++i)
        output->add(ready[i], readyZones[i]);
    if (profile)
        std::fprintf(stderr,
            "reprocess: workers set up in %.2f s; read and sensors %.2f s, output %.2f s, waiting for "
            "workers %.2f s\n",
            setupNs / 1e9, readNs / 1e9, writeNs / 1e9, waitNs / 1e9);
    stats->pings = output->pings();
    stats->soundings = output->soundings();
    stats->jobs = jobs;
    return true;
}

int firstZone(const QString& datFile)
{
    bool ok = false;
    const QVector<PingInfo> index = PlayBackDat::buildIndex(datFile, &ok);
    QFile file(datFile);
    if (!ok || !file.open(QIODevice::ReadOnly))
        return 0;
    ProcessSenorData senor;
    FramePieces piece;
    for (const PingInfo& e : index) {
        if (!readFramePieces(file, file.size(), e, &piece))
            continue;
        senor.ReceiveSenorData(&piece.senor, piece.header.ppsCount, piece.header.ppsMillisecond);
        if (const int z = chooseZone(0, senor.senorData()->snapshot()))
            return z;
    }
    return 0;
}

} // namespace soundings
