#pragma once
// Prepares each ping's beam data for the bottom-detection library and has the
// library compute the ping's BottomCalculationResult. One per hub, used only
// from the hub's thread; the window writes operator fields of the parameter
// block through the thread-safe setters below.

#include <zelph/ZelphAbi.h>

#include <QByteArray>
#include <QLibrary>
#include <QObject>
#include <QString>
#include <QTextCodec>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <memory>

#include "Guarded.h"
#include "PingRecords.h"

class SenorData;

class ProcessSonarData : public QObject
{
    Q_OBJECT
public:
    // libraryName is handed to QLibrary ("Zelph" -> libZelph.so). The folder
    // of the executable is tried first, then the default search path.
    explicit ProcessSonarData(QObject* parent = nullptr, const QString& libraryName = QStringLiteral("Zelph"));
    ~ProcessSonarData() override;

    QLibrary library;
    ZelphMallocFn mallocFn = nullptr;
    ZelphProcessFn processFn = nullptr;
    ZelphFreeFn freeFn = nullptr;
    // The one result record. Written by the library on the hub thread; other
    // threads read the hub's published copy (ProcessData::acquireImage) or
    // ProcessData::latestNadirInputs(), never this record.
    BottomCalculationResult* result = nullptr;
    // Library input block (zelph::kParameterBlockBytes). Hub thread only;
    // other threads write through setParameter*().
    std::uint8_t* parameters = nullptr;
    std::atomic<float> manualSoundVelocity { 1500.0f };
    std::atomic<int> rollStabilisation { 1 };
    ZelphIqData* iqData = nullptr;
    int emptyCount = 0;
    QTextCodec* codec = nullptr;

    bool libraryLoaded() const { return processFn != nullptr; }
    // Whether the library processed the latest ping (it is skipped for the
    // first empty beam-data parts and when it is not loaded). Hub thread.
    bool libraryRanLastPing() const { return libraryRan_; }

    // Thread-safe writes of single parameter-block fields (window controls).
    // They reach the library's block before the next ping is processed.
    void setParameterFloat(int offset, float value);
    void setParameterInt(int offset, std::int32_t value);
    void setParameterByte(int offset, std::uint8_t value);
    // Copy of the block as the library saw it at the last ping (after the
    // pending operator writes have been applied). Hub thread or idle decoder.
    QByteArray parameterBlock() const;

    // Sets the first `count` beam angles and travel times of the result to
    // value (the window seeds 20.0 before the first ping). Runs on the
    // decoder's thread: queued when called from another one.
    void seedResult(float value, int count);

public Q_SLOTS:
    void ReceiveSonarData(QByteArray sonarDataByteArray, PingData* ping, SenorData* senorData, bool autovel);
    // Emits the messages that were raised while nobody listened (see
    // connectNotify); called automatically, public for tests.
    void flushPendingMessages();

Q_SIGNALS:
    void SendTBMessage(QByteArray message);

protected:
    // "DLL加载错误" is raised in the constructor, before the window has
    // connected SendTBMessage. Messages without a receiver are kept and
    // emitted as soon as the first receiver connects (posted to the
    // application's event loop), or before the next message.
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    void SetBathyParameter(PingData* ping, SenorData* senorData, bool autovel);
    bool checkRange(QByteArray sonarDataByteArray, PingData* ping);
    void applyPendingParameters();
    void message(const QString& text);
    bool loadLibrary(const QString& name);

    struct FieldWrite
    {
        int offset;
        int size;
        std::uint32_t bits;
    };
    Guarded<QVector<FieldWrite>> pendingWrites_;
    Guarded<QVector<QByteArray>> pendingMessages_;
    std::atomic<int> messageReceivers_ { 0 };
    bool libraryRan_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // guards the posted flush
};
