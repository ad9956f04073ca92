#pragma once
// Decodes the sensor part of each ping frame into SenorData and computes the
// synchronised ping time. Runs on its processing hub's thread.
//
// One block is decoded under one lock of SenorData, so a reader's snapshot()
// always shows the lists and presence flags of whole pings. Signals are
// emitted after the lock is released, in the order the decoding raised them.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>

#include "SenorData.h"
#include "TimeOfDay.h"

class ProcessSenorData : public QObject
{
    Q_OBJECT
public:
    explicit ProcessSenorData(QObject* parent = nullptr);
    ~ProcessSenorData() override;

    // The sensor record handed to the exporter, the ping decoder and the window.
    SenorData* senorData() { return &senorData_; }
    bool zdaSeen() const;
    // Synchronised time of the latest ping; invalid until known.
    TimeOfDay pingTime() const;

    // Written by the user-interface thread, read at the next ping.
    std::atomic<int> timeOffsetMs { 0 };
    std::atomic<int> checkMode { 0 }; // 0 none, 1 attitude, 2 velocity, 3 GGA, 4 ZDA, 5 heading

    // Consecutive misses per kind; hub thread only (tests, diagnostics).
    struct MissCounters
    {
        int block = 0;
        int gga = 0;
        int pose = 0;
        int heading = 0;
        int vel = 0;
        int zda = 0;
    };
    MissCounters missCounters() const { return miss_; }
    qint64 lastZdaPpsCount() const { return lastZdaPpsCount_; }

    // Miss limits: a presence flag falls when its counter exceeds these.
    static constexpr int kBlockMissLimit = 20;
    static constexpr int kGgaMissLimit = 52;
    static constexpr int kVelMissLimit = 52;
    static constexpr int kZdaMissLimit = 52;
    static constexpr int kPoseMissLimit = 10;
    static constexpr int kHeadingMissLimit = 10;

    // Gaps between successive records above which data count as lost (ms).
    static constexpr int kGgaMaxGapMs = 150;
    static constexpr int kPoseMaxGapMs = 35;
    // A slower sensor's own interval stretches those limits: a gap counts
    // as a loss only beyond kGapFactor x the smallest of its recent gaps
    // (before the current one; with no history the limits above hold).
    static constexpr double kGapFactor = 1.5;

    // A piece of a position section shorter than this is a heading record.
    static constexpr int kHeadingPieceLimit = 40;

    // Past its miss limit a light still stays on while its sensor's last
    // record is younger than kStaleFactor x the interval between its last
    // two records, and at least kStaleMinMs (head clock): a 1 Hz sensor
    // misses most pings without being lost.
    static constexpr double kStaleFactor = 2.5;
    static constexpr qint64 kStaleMinMs = 2000;
    // No heading record for longer than this is one heading outage.
    static constexpr qint64 kHeadingOutageMs = 1500;

    // array cut after every occurrence of byte (each piece keeps it); bytes
    // after the last occurrence are dropped.
    static QList<QByteArray> SplitData(const QByteArray& array, const QByteArray& byte);
    // NMEA ddmm.mmm / dddmm.mmm to degrees.
    static double StringToBL(const QString& BLStr);
    // ZDA fields to a date and time kept as local time (the fields as sent,
    // no zone conversion); invalid when malformed.
    static QDateTime StringToTime(
        const QString& timeStr, const QString& dayStr, const QString& monthStr, const QString& yearStr);
    // NMEA hhmmss[.fff] to a time of day; invalid when malformed.
    static TimeOfDay StringToTimeOfDay(const QByteArray& field);

public Q_SLOTS:
    void ReceiveSenorData(QByteArray* senorBytes, int sonar_PPS_Cnt, int sonar_Millisecond);
    TimeOfDay SymTime(int PPS_cnt, int millisecond);

    // One section each; ReceiveSenorData calls the same code under its lock.
    void AnalyzeGGAData(QByteArray GGAData);
    void AnalyzePoseData(QByteArray PoseData);
    void AnalyzeHeadingData(QByteArray HeadingData);
    void AnalyzeVelData(QByteArray VelData);
    void AnalyzeZDAData(QByteArray ZDAData);

Q_SIGNALS:
    void SendSenorToCheck(QString a);
    void SendTBMessage(QByteArray message);

private:
    // When a sensor's records arrived, on the head's clock (PPS count x 1000
    // + ms of their tags), to tell a slow sensor from a silent one.
    struct Arrivals
    {
        bool any = false;
        qint64 lastMs = 0;
        qint64 intervalMs = 0; // between the last two; 0 while unknown
        void note(qint64 ms);
        bool staleAt(qint64 nowMs) const;
    };

    // The smallest of a sensor's last gaps between records (any block).
    struct RecentGaps
    {
        static constexpr int kKept = 8;
        qint64 gaps[kKept] = {};
        int count = 0;
        int next = 0;
        TimeOfDay last;
        void note(const TimeOfDay& t);
        // The loss limit for this sensor: partLimitMs, or more for a slow one.
        qint64 limitMs(int partLimitMs) const;
    };

    struct Pending
    {
        bool toCheck = false; // SendSenorToCheck, else SendTBMessage
        QString check;
        QByteArray message;
    };

    void decodeBlock(SenorLists& l, const QByteArray& block, qint64 pps, qint64 ms);
    void ggaSection(SenorLists& l, const QByteArray& section);
    void poseSection(SenorLists& l, const QByteArray& section);
    void headingPiece(SenorLists& l, const QByteArray& piece);
    void velSection(SenorLists& l, const QByteArray& section);
    void zdaSection(SenorLists& l, const QByteArray& section);

    static TimeOfDay symTime(const SenorLists& l, qint64 ppsCount, qint64 millisecond);

    // Counts one miss of a kind and lowers its flags past the limit.
    void missGga(SenorLists& l);
    void missPose(SenorLists& l);
    void missHeading(SenorLists& l);
    void missVel(SenorLists& l);
    void missZda(SenorLists& l);
    void checkHeadingOutage();

    void echo(int mode, const QByteArray& text);
    void message(const QString& text);
    void flush();

    SenorData senorData_;
    std::atomic<qint32> pingTimeMs_ { TimeOfDay::kInvalid };
    MissCounters miss_;
    qint64 lastZdaPpsCount_ = 0;
    qint64 nowHeadMs_ = 0; // head clock of the latest ping
    bool pinged_ = false;
    Arrivals ggaArrivals_, poseArrivals_, headingArrivals_, velArrivals_, zdaArrivals_;
    RecentGaps ggaGaps_, poseGaps_;
    bool headingRecordSeen_ = false;
    qint64 lastHeadingRecordMs_ = 0;
    bool headingOutageReported_ = false;
    bool headingPieceSeen_ = false; // a short piece reached the heading decoder in this block
    int blockCheckMode_ = 0;        // checkMode as read at the start of the block
    QVector<Pending> pending_;

    QByteArray delimiter_;
    QByteArray ggaGp_, ggaGn_, zdaGp_, zdaGn_, hdtGp_, hdtHe_, velMarker_;
};
