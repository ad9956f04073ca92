#include "ProcessData.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <cstring>

#include "ByteIO.h"
#include "ExportData.h"
#include "Logging.h"
#include "OperatorMessage.h"
#include "ProcessSenorData.h"
#include "ProcessSonarData.h"
#include "SenorData.h"

namespace {

// Frames already decoded are cut from the front of a long queue once they
// are more than a third of it, so the queue does not keep them for the rest
// of the pass; the frame being decoded and the last one stay.
constexpr int kTrimFromFrames = 20;
constexpr int kTrimDoneShare = 3;
// The sensor lights are told every 21st frame: often enough for a light,
// rarely enough for the user-interface thread.
constexpr int kSensorStatusEveryFrames = 20;
// A run of skipped frames that goes on is reported this often.
constexpr qint64 kSkipReportMs = 10000;

// The bytes of `a` from offset (as le::slice cuts them) without copying
// them: valid while `a`'s data are, so the caller keeps `a`.
QByteArray viewInto(const QByteArray& a, qint64 offset, qint64 length)
{
    if (offset < 0 || length <= 0 || offset >= a.size())
        return QByteArray();
    const qint64 n = qMin<qint64>(length, a.size() - offset);
    return QByteArray::fromRawData(a.constData() + offset, int(n));
}

// The playback's frame buffers, reused: a new buffer per frame (680 kB at
// 50 m) has its pages faulted in and cleared again each time. A buffer
// still held elsewhere (the previous frame waits for its successor) is
// never written; when all are, a new one is made.
class FrameBuffers
{
public:
    // Like QIODevice::read(n): the bytes read, empty on error or at the end.
    QByteArray read(QFile& file, qint64 n)
    {
        QByteArray* buf = nullptr;
        for (QByteArray& b : buffers_) {
            if (b.isNull() || b.isDetached()) {
                buf = &b;
                break;
            }
        }
        QByteArray fresh;
        if (!buf)
            buf = &fresh;
        buf->resize(int(n));
        const qint64 got = file.read(buf->data(), n);
        if (got <= 0)
            return QByteArray();
        buf->resize(int(got));
        return *buf;
    }

private:
    QByteArray buffers_[3];
};

} // namespace

ProcessData::ProcessData(quint16 udpPort, QObject* parent, const QString& libraryName)
    : QObject(parent)
    , codec(QTextCodec::codecForName("GBK"))
    , playbackQueue(makeDataVector())
{
    registerPingRecordTypes();
    // The workers have no parent: they must follow the hub to its thread,
    // and moveToThread moves children along, so parent them to the hub.
    senorDecoder = new ProcessSenorData(this);
    sonarDecoder = new ProcessSonarData(this, libraryName);
    exporter = new ExportData(udpPort, this);
    header = new PingData();
    rateClock.write([](QElapsedTimer& t) { t.start(); });
    connect(this, &ProcessData::SendPingData, this, &ProcessData::AnalyzeZelphData, Qt::DirectConnection);
    connect(senorDecoder, &ProcessSenorData::SendSenorToCheck, this, &ProcessData::SendSenorToCheck);
    connect(this, &ProcessData::PlaybackQueued, this, &ProcessData::startQueuedPlayback, Qt::QueuedConnection);
}

ProcessData::~ProcessData()
{
    // Children (the decoders, the exporter) go with QObject's destructor;
    // the ping decoder releases the library exactly once there.
    delete header;
}

void ProcessData::restartRateMeasure()
{
    framesSinceRangeChange.store(0);
    rateClock.write([](QElapsedTimer& t) { t.restart(); });
}

double ProcessData::pingRate() const
{
    const qint64 ms = rateClock.read([](const QElapsedTimer& t) { return t.elapsed(); });
    return double(framesSinceRangeChange.load() + 1) * 1000.0 / double(ms);
}

NadirInputs ProcessData::latestNadirInputs() const
{
    return nadirInputs_.snapshot();
}

const PingImage& ProcessData::acquireImage(bool withSideScan)
{
    bool newer = false;
    const PingImage& img = imageHandOff_.acquire(withSideScan, &newer);
    // Pings that came while this one waited: the newest is notified from
    // the hub's thread (also after a playback has ended, so the last ping
    // is what stays on screen).
    if (newer)
        QMetaObject::invokeMethod(this, &ProcessData::notifyNewerImage, Qt::QueuedConnection);
    return img;
}

void ProcessData::notifyNewerImage()
{
    const PingHandOff::Notice n = imageHandOff_.catchUp();
    if (n.notify) {
        PingImage& front = imageHandOff_.front();
        Q_EMIT SendImageData(&front.result, &front.ping, n.vel);
    }
}

QVector<PoseData> ProcessData::takeAttitudeSamples()
{
    QVector<PoseData> out;
    attitudeSamples_.write([&](QVector<PoseData>& s) { out.swap(s); });
    return out;
}

void ProcessData::setUdpPort(quint16 port)
{
    exporter->setPort(port);
}

quint16 ProcessData::udpPort() const
{
    return exporter->port();
}

void ProcessData::message(const QString& text)
{
    Q_EMIT SendTBMessage(opmsg::toGbk(text));
}

void ProcessData::publishNadirInputs()
{
    const BottomCalculationResult* r = sonarDecoder->result;
    const qint32 range = le::read<qint32>(reinterpret_cast<const char*>(sonarDecoder->parameters),
        qint64(zelph::kParameterBlockBytes), qint64(zelph::param::kRange));
    nadirInputs_.write([&](NadirInputs& n) {
        std::memcpy(n.travelTimes, r->travelTimes, sizeof(n.travelTimes));
        std::memcpy(n.qualityFlags, r->qualityFlags, sizeof(n.qualityFlags));
        n.nadirTravelTime = r->nadirTravelTime;
        n.range = range;
    });
}

// The beam data held from the previous frame, with that frame's header in
// `ping` and the sensor lists as they now stand.
void ProcessData::detectPreviousFrame()
{
    SenorData* senorData = senorDecoder->senorData();
    const bool zda = senorDecoder->zdaSeen();
    const bool haveImage = !previousSonarBytes.isEmpty();

    if (zda && haveImage) {
        // The attitude curve takes one sample per ping, whether or not
        // the window keeps up with the notifications.
        PoseData sample;
        const bool havePose = senorData->read([&](const SenorLists& l) {
            if (!l.poseList.isEmpty())
                sample = l.poseList.first();
            return !l.poseList.isEmpty();
        });
        if (havePose)
            attitudeSamples_.write([&](QVector<PoseData>& s) { appendBounded(s, sample, kAttitudeSamplesKept); });
        if (senorImageThrottle_.shouldNotify())
            Q_EMIT SendSenorImage(senorData);
    }

    sonarDecoder->ReceiveSonarData(previousSonarBytes, &ping, senorData, autoVelocity.load());
    publishNadirInputs();

    if (zda && haveImage)
        exporter->UdpData(sonarDecoder->result, senorData, &ping, autoVelocity.load());

    if (haveImage) {
        float vel = sonarDecoder->manualSoundVelocity.load();
        if (autoVelocity.load()) {
            senorData->read([&](const SenorLists& l) {
                if (!l.velList.isEmpty())
                    vel = l.velList.first().soundVelocity;
            });
        }
        pingObserver_.read([&](PingObserver* o) {
            if (o)
                o->pingDetected(ping, *sonarDecoder->result, sonarDecoder->parameters, senorData->snapshot());
        });
        if (!imagesShown_.load()) {
            imagesProduced_.fetch_add(1);
            return;
        }
        const PingHandOff::Notice notice = imageHandOff_.publish(
            *sonarDecoder->result, ping, vel, sonarDecoder->parameters, sonarDecoder->libraryRanLastPing());
        imagesProduced_.fetch_add(1);
        if (notice.notify) {
            PingImage& front = imageHandOff_.front();
            Q_EMIT SendImageData(&front.result, &front.ping, notice.vel);
        }
    }
}

void ProcessData::AnalyzeZelphData(_DataVector frames)
{
    busy.store(true, std::memory_order_release);
    if (!frames || frames->isEmpty()) {
        busy.store(false, std::memory_order_release);
        return;
    }
    SenorData* senorData = senorDecoder->senorData();

    int i = 0;
    for (; i < frames->size(); ++i) {
        if (skipBacklog(frames, i) > 0)
            i = 0;
        const int n = frames->size();
        if (n >= kTrimFromFrames && n / kTrimDoneShare < i && i < n - 1) {
            frames->removeFirst(i);
            i = 0;
        }
        sonarBytes.clear();
        senorBytes.clear();
        framesSinceRangeChange.fetch_add(1);

        const QByteArray f = frames->at(i);
        header->frameMark = f.left(frame::kMarkBytes);
        if (header->frameMark != QByteArray(frame::kStartMark)) {
            message(QStringLiteral("数据错误..."));
            qCDebug(lcProcessing) << "PingError";
            continue;
        }

        readFrameHeader(f, header);
        if (sequenceStart_.exchange(false)) {
            // The first frame of a file or connection continues nothing.
            lostPingCount = 0;
        } else if (qint64(header->pingNumber) - qint64(lastHubPingNumber) != 1) {
            ++lostPingCount;
            message(QStringLiteral("数据丢包 ：") + QString::number(header->pingNumber) + QStringLiteral("   ")
                + QString::number(lastHubPingNumber) + QStringLiteral("共丢失:  ") + QString::number(lostPingCount));
        }
        lastHubPingNumber = header->pingNumber;

        // The beam data (most of the frame) are read in place; the frame
        // is held with them until they are detected with the next frame.
        sonarBytes = viewInto(f, frame::kSonarPart, header->sonarLength);
        senorBytes = le::slice(f, frame::senorPartOffset(header->sonarLength), header->senorLength);

        senorDecoder->ReceiveSenorData(&senorBytes, header->ppsCount, header->ppsMillisecond);
        detectPreviousFrame();

        if (++statusCounter > kSensorStatusEveryFrames) {
            if (senorStatusThrottle_.shouldNotify())
                Q_EMIT SendSenorStatus(senorData);
            statusCounter = 0;
        }

        const TimeOfDay t = senorDecoder->pingTime();
        header->pingTime = t.isValid() ? t.ms() : -1;
        ping = *header;
        previousSonarBytes = sonarBytes;
        previousFrame_ = f;
    }
    // Frames appended after the last one was finished stay for the next pass.
    frames->removeFirst(i);
    if (skippedInRun_ > 0)
        reportSkipped();
    busy.store(false, std::memory_order_release);
}

void ProcessData::setUndecodedBounds(int frames, qint64 bytes)
{
    maxUndecodedFrames_.store(frames);
    maxUndecodedBytes_.store(bytes);
}

// Overload (a slow PC, a head at its fastest rate): the frames not reached
// yet must not grow without end. The link has recorded them already, so
// only decoding and display miss them.
int ProcessData::skipBacklog(const _DataVector& frames, int processed)
{
    QByteArray last;
    const int skipped = frames->trimBacklog(processed, maxUndecodedFrames_.load(), maxUndecodedBytes_.load(), &last);
    if (skipped <= 0)
        return 0;
    // The frame after the skipped ones is no gap in the numbering.
    lastHubPingNumber = le::i32(last, frame::kPingNumber);
    pingsNotProcessed_.fetch_add(skipped);
    if (skippedInRun_ == 0)
        skipRunClock_.start();
    skippedInRun_ += skipped;
    // Once per run; a run that goes on is reported every ten seconds.
    if (skipRunClock_.elapsed() >= kSkipReportMs)
        reportSkipped();
    return skipped;
}

void ProcessData::setDetectorFloat(int field, float value)
{
    sonarDecoder->setParameterFloat(field, value);
}

void ProcessData::setDetectorInt(int field, qint32 value)
{
    sonarDecoder->setParameterInt(field, value);
}

void ProcessData::setDetectorByte(int field, quint8 value)
{
    sonarDecoder->setParameterByte(field, value);
}

void ProcessData::setBeamCount(int n)
{
    sonarDecoder->setParameterInt(zelph::param::kBeamCount, n);
    exporter->setBeamCount(n);
}

void ProcessData::setManualSoundVelocity(float metresPerSecond)
{
    sonarDecoder->manualSoundVelocity.store(metresPerSecond);
    exporter->manualSoundVelocity.store(metresPerSecond);
}

void ProcessData::setRollStabilisation(bool on)
{
    sonarDecoder->rollStabilisation.store(on ? 1 : 0);
    exporter->rollFlag.store(on ? 0 : 1);
}

void ProcessData::setSensorTimeOffset(int ms)
{
    senorDecoder->timeOffsetMs.store(ms);
}

void ProcessData::setSensorCheckMode(int mode)
{
    senorDecoder->checkMode.store(mode);
}

void ProcessData::seedResult(float value, int count)
{
    sonarDecoder->seedResult(value, count);
}

SenorPresence ProcessData::sensorPresence() const
{
    return senorDecoder->senorData()->read([](const SenorLists& l) { return l.presence; });
}

void ProcessData::reportSkipped()
{
    message(QStringLiteral("数据未处理 ：") + QString::number(skippedInRun_) + QStringLiteral("Ping   共未处理:  ")
        + QString::number(pingsNotProcessed_.load()));
    qCWarning(lcProcessing) << skippedInRun_ << "pings not processed (hub behind the link)";
    skippedInRun_ = 0;
}

void ProcessData::queuePlayback(const QVector<PingInfo>& index, const QString& fileName)
{
    const quint64 generation = playbackGeneration_.fetch_add(1) + 1;
    queuedPlayback_.write([&](QueuedPlayback& q) {
        q.index = index;
        q.fileName = fileName;
        q.generation = generation;
        q.pending = true;
    });
    Q_EMIT PlaybackQueued();
}

void ProcessData::startQueuedPlayback()
{
    QueuedPlayback q;
    queuedPlayback_.write([&](QueuedPlayback& pending) {
        q = pending;
        pending = QueuedPlayback();
    });
    // Only the newest queued playback is kept; later notices find nothing.
    if (q.pending)
        play(q.index, q.fileName, q.generation);
}

void ProcessData::PlayDebugData(QVector<PingInfo>* pingInfo, QString FileName)
{
    const quint64 generation = playbackGeneration_.fetch_add(1) + 1;
    play(pingInfo ? *pingInfo : QVector<PingInfo>(), FileName, generation);
}

bool ProcessData::pace(const QByteArray& frame, Pacer* p, const std::function<bool()>& stopping)
{
    const double speed = playbackSpeed_.load();
    if (speed <= 0.0 || !frame.startsWith(frame::kStartMark)) {
        p->started = false;
        return !stopping();
    }
    PingData h;
    readFrameHeader(frame, &h);
    const qint64 t = qint64(h.ppsCount) * 1000 + h.ppsMillisecond;
    const qint64 due = qint64(double(t - p->firstMs) / speed);
    // A new start: the first frame, a changed speed, time going back or a
    // gap in the recording.
    if (!p->started || speed != p->speed || t < p->lastMs || t - p->lastMs > kMaxPacedGapMs
        || due - p->clock.elapsed() > kMaxPacedGapMs) {
        p->started = true;
        p->speed = speed;
        p->firstMs = t;
        p->lastMs = t;
        p->clock.start();
        return !stopping();
    }
    p->lastMs = t;
    while (!stopping() && !paused.load()) {
        const qint64 left = qint64(double(t - p->firstMs) / speed) - p->clock.elapsed();
        if (left <= 0)
            break;
        QThread::msleep(ulong(std::min<qint64>(left, 5)));
    }
    return !stopping();
}

void ProcessData::play(const QVector<PingInfo>& entries, const QString& FileName, quint64 generation)
{
    auto stopping = [this, generation] {
        return playbackGeneration_.load() != generation || QThread::currentThread()->isInterruptionRequested();
    };
    // Stopped or replaced before it could start: it never ran.
    if (playbackGeneration_.load() != generation)
        return;
    startPingSequence();
    // The beam data still held belong to the previous file's last frame:
    // decoded with this file's first frame they would be played as its ping.
    previousSonarBytes.clear();
    previousFrame_.clear();

    QFile file(QString::fromLocal8Bit(FileName.toLocal8Bit()));
    if (!file.open(QIODevice::ReadOnly)) {
        message(QStringLiteral("数据文件无法打开: ") + FileName);
        Q_EMIT PlaybackFinished(0);
        return;
    }
    const qint64 fileSize = file.size();

    int read = 0;
    bool stopped = false;
    Pacer pacer;
    FrameBuffers frameBuffers;
    for (int i = 0; i < entries.size(); ++i) {
        // Paused: poll the flag at a gentle rate instead of spinning.
        if (paused.load())
            pacer.started = false; // the time paused is not owed afterwards
        while (paused.load() && !stopping())
            QThread::msleep(5);
        if (stopping()) {
            stopped = true;
            break;
        }
        const PingInfo& e = entries.at(i);
        // A corrupt length word must not make us allocate or read more
        // than a frame can be, or than the file holds.
        if (e.frameBytes > frame::kMaxFrameBytes || e.frameBytes <= 0) {
            message(QStringLiteral("数据错误..."));
            qCDebug(lcProcessing) << "frame" << i << "claims" << e.frameBytes << "bytes";
            Q_EMIT SendPlaybackSliderValue(i);
            continue;
        }
        const qint64 available = fileSize - e.fileOffset;
        const qint64 want = std::min<qint64>(e.frameBytes, available);
        QByteArray bytes;
        if (e.fileOffset >= 0 && want > 0 && file.seek(e.fileOffset))
            bytes = frameBuffers.read(file, want);
        if (!pace(bytes, &pacer, stopping)) {
            stopped = true;
            break;
        }
        playbackQueue->append(bytes);
        Q_EMIT SendPingData(playbackQueue);
        // A frame the hub could not take (empty read) must not pile up.
        playbackQueue->clear();
        ++read;
        Q_EMIT SendPlaybackSliderValue(i);
    }
    file.close();
    // The last frame has no successor to carry its beam data through the
    // loop: detect it here, so every frame of a file is a ping.
    if (!stopped && !previousSonarBytes.isEmpty()) {
        detectPreviousFrame();
        previousSonarBytes.clear();
        previousFrame_.clear();
    }
    if (stopped)
        stoppedPlaybackPings_.store(imageHandOff_.publishedCount());
    else
        message(QStringLiteral("数据读取完成;"));
    Q_EMIT PlaybackFinished(read);
}
