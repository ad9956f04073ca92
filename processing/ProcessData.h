#pragma once
// Processing hub: takes queued ping frames one by one, decodes the header,
// drives the sensor decoder, the ping decoder and the UDP export, counts lost
// pings and hands the results to the window. One hub per link and one per
// playback reader, each on its own thread.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTextCodec>
#include <QVector>
#include <atomic>
#include <functional>

#include "Guarded.h"
#include "PingHandOff.h"
#include "PingObserver.h"
#include "PingRecords.h"
#include "SenorData.h"

class ProcessSenorData;
class ProcessSonarData;
class ExportData;

// What the link's TVG curve needs of the latest decoded ping.
struct NadirInputs
{
    float travelTimes[256] = {};
    quint8 qualityFlags[256] = {};
    float nadirTravelTime = 0.0f;
    int range = 0; // range field of the parameter block at that ping
};

class ProcessData : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultUdpPort = 1998;

    explicit ProcessData(quint16 udpPort = kDefaultUdpPort, QObject* parent = nullptr,
        const QString& libraryName = QStringLiteral("Zelph"));
    ~ProcessData() override;

    // Set by the playback window; PlayDebugData holds while set.
    std::atomic<bool> paused { false };
    ProcessSenorData* senorDecoder = nullptr;
    ProcessSonarData* sonarDecoder = nullptr;
    // Frames taken since the last range change; reset by the window.
    std::atomic<int> framesSinceRangeChange { 0 };
    std::atomic<bool> busy { false };
    std::atomic<bool> autoVelocity { true };
    ExportData* exporter = nullptr;

    bool isBusy() const { return busy.load(std::memory_order_acquire); }

    // Any thread: operator settings of the hub's own workers. Each reaches
    // the decoders and the exporter before the next ping is processed.
    void setDetectorFloat(int field, float value);
    void setDetectorInt(int field, qint32 value);
    void setDetectorByte(int field, quint8 value);
    // Beams per ping, in the detection parameters and in the export.
    void setBeamCount(int n);
    // The manual sound velocity, for the decoder and the export.
    void setManualSoundVelocity(float metresPerSecond);
    void setRollStabilisation(bool on);
    void setSensorTimeOffset(int ms);
    // Which sensor's sentences go to the check dialog (0: none).
    void setSensorCheckMode(int mode);
    // The first `count` beam angles and travel times of the result, before
    // the first detection (so the automatic range has values to work on).
    void seedResult(float value, int count);
    // Any thread: the sensor presence flags of the latest ping.
    SenorPresence sensorPresence() const;

    // The window's ping-rate measure: (frames + 1) x 1000 / elapsed ms.
    void restartRateMeasure();
    double pingRate() const;

    // Thread-safe: latest ping's detections for the link's TVG curve.
    NadirInputs latestNadirInputs() const;

    // Receiver side of SendImageData: call first thing in the slot, on the
    // receiving thread. Copies the notified ping (the one whose sound
    // velocity the signal carries) into the record the signal's pointers
    // point at; if newer pings came meanwhile the newest is notified next.
    const PingImage& acquireImage(bool withSideScan = true);
    // Off where nothing shows pings (the headless replay): no ping is then
    // copied for a receiver, and SendImageData is never emitted. Any thread.
    void setImagesShown(bool on) { imagesShown_.store(on); }
    // Every ping's attitude sample (element 0 of poseList at that ping, the
    // one the attitude curve takes) since the previous call, oldest first,
    // at most the curve's 100. Any thread; one reader per hub.
    QVector<PoseData> takeAttitudeSamples();
    static constexpr int kAttitudeSamplesKept = 100;
    // Receivers of SendSenorImage / SendSenorStatus call these once they
    // have read the SenorData (through its read()/snapshot()).
    void releaseSenorImage() { senorImageThrottle_.release(); }
    void releaseSenorStatus() { senorStatusThrottle_.release(); }

    // Any thread: stops the running playback after the current frame (also
    // when paused) and cancels every playback queued before this call.
    void stopPlayback() { playbackGeneration_.fetch_add(1); }
    // Receiver side: a ping of a playback that was stopped (notices of it
    // may still be queued when the next file is opened or starts).
    bool fromStoppedPlayback(const PingImage& img) const { return img.sequence <= stoppedPlaybackPings_.load(); }
    // Any thread: queues a playback of `index` on the hub's thread and
    // cancels every playback started or queued before it. The hub keeps its
    // own (shared) copy of the index, so the caller may replace or free its
    // index at once; a queued playback that was cancelled never runs.
    void queuePlayback(const QVector<PingInfo>& index, const QString& fileName);

    // Any thread: playback pace as a multiple of the recorded ping times
    // (PPS count and millisecond of each frame); 0 or less: as fast as the
    // frames can be decoded.
    void setPlaybackSpeed(double factor) { playbackSpeed_.store(factor); }
    double playbackSpeed() const { return playbackSpeed_.load(); }
    // A pause between two recorded pings longer than this is a gap in the
    // recording, not a wait.
    static constexpr qint64 kMaxPacedGapMs = 2000;

    // Any thread: the next frame starts a new sequence of ping numbers (a
    // new connection, a new file), so its number is no gap.
    void startPingSequence() { sequenceStart_.store(true); }

    // Bounds of the frames the hub has not reached yet. Past either the hub
    // skips the oldest of them (the recording keeps every frame) down to
    // half the bound, and counts them.
    static constexpr int kMaxUndecodedFrames = 500;
    static constexpr qint64 kMaxUndecodedBytes = 128LL * 1024 * 1024;
    void setUndecodedBounds(int frames, qint64 bytes);

    void setUdpPort(quint16 port);
    quint16 udpPort() const;

    // Every detected ping goes to the observer as well (null: none); it is
    // called on the hub's thread under the slot's lock, so once this returns
    // the previous observer is no longer in use and may go.
    void setPingObserver(PingObserver* observer) { pingObserver_.set(observer); }

    // Counters for tests and the headless replay.
    int lostPings() const { return lostPingCount; }
    quint64 imagesProduced() const { return imagesProduced_.load(); }
    // Frames skipped undecoded because the hub fell behind (any thread).
    qint64 pingsNotProcessed() const { return pingsNotProcessed_.load(); }

public Q_SLOTS:
    void AnalyzeZelphData(_DataVector pingVector);
    void PlayDebugData(QVector<PingInfo>* pingInfo, QString FileName);

Q_SIGNALS:
    void SendPingData(_DataVector pingVector);
    // Pointers into the receiver's front record (see acquireImage()).
    void SendImageData(BottomCalculationResult* result, PingData* ping, float vel);
    void SendPlaybackSliderValue(int value);
    void SendSenorStatus(SenorData* senorData);
    void SendSenorImage(SenorData* senorData);
    void SendTBMessage(QByteArray message);
    // Raw sentences of the sensor under check (see setSensorCheckMode).
    void SendSenorToCheck(QString sentence);
    // After "数据读取完成;" (or a stop request): the playback loop has ended.
    void PlaybackFinished(int framesRead);
    // Internal: a playback was queued (connected once, queued to the hub's
    // thread, so no per-call slot object crosses threads).
    void PlaybackQueued();

private:
    void message(const QString& text);
    void publishNadirInputs();
    void detectPreviousFrame();
    void play(const QVector<PingInfo>& entries, const QString& fileName, quint64 generation);
    int skipBacklog(const _DataVector& frames, int processed);
    void reportSkipped();
    void notifyNewerImage();
    void startQueuedPlayback();
    // Playback pace: the recorded time of the first frame of a run and the
    // clock since it was played.
    struct Pacer
    {
        bool started = false;
        double speed = 0.0;
        qint64 firstMs = 0;
        qint64 lastMs = 0;
        QElapsedTimer clock;
    };
    // Waits until `frame` is due at the playback speed; false when the
    // playback is being stopped.
    bool pace(const QByteArray& frame, Pacer* p, const std::function<bool()>& stopping);

    QByteArray sonarBytes;
    int lostPingCount = -1;
    QByteArray senorBytes;
    QByteArray previousSonarBytes; // points into previousFrame_
    QByteArray previousFrame_;
    PingData* header = nullptr;
    PingData ping;
    QTextCodec* codec = nullptr;
    int statusCounter = 0;
    _DataVector playbackQueue;
    int lastHubPingNumber = 0;

    Guarded<QElapsedTimer> rateClock;
    Guarded<NadirInputs> nadirInputs_;
    PingHandOff imageHandOff_;
    Guarded<QVector<PoseData>> attitudeSamples_;
    NotifyThrottle senorImageThrottle_;
    NotifyThrottle senorStatusThrottle_;
    std::atomic<quint64> playbackGeneration_ { 0 };
    std::atomic<quint64> stoppedPlaybackPings_ { 0 };
    struct QueuedPlayback
    {
        QVector<PingInfo> index;
        QString fileName;
        quint64 generation = 0;
        bool pending = false;
    };
    Guarded<QueuedPlayback> queuedPlayback_;
    std::atomic<bool> sequenceStart_ { true };
    std::atomic<double> playbackSpeed_ { 0.0 };
    std::atomic<int> maxUndecodedFrames_ { kMaxUndecodedFrames };
    std::atomic<qint64> maxUndecodedBytes_ { kMaxUndecodedBytes };
    std::atomic<qint64> pingsNotProcessed_ { 0 };
    qint64 skippedInRun_ = 0;
    QElapsedTimer skipRunClock_;
    std::atomic<quint64> imagesProduced_ { 0 };
    std::atomic<bool> imagesShown_ { true };
    Guarded<PingObserver*> pingObserver_ { nullptr };
};
