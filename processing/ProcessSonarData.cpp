/*
 * Owns the records shared with the detection library and runs that library once per ping. The
 * constructor allocates zeroed buffers and resolves the library's entry points; ReceiveSonarData
 * then fills the parameter block, corrects the range against the real data length and calls the
 * library, which gets the result record. Operator writes from other threads wait in a queue and
 * reach the block at the start of the next fill. Operator messages are held back while nobody is
 * connected. The destructor calls the library's free function before releasing the buffers.
 */
#include "ProcessSonarData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMetaObject>
#include <QThread>
#include <cstdlib>
#include <cstring>

#include "ByteIO.h"
#include "Logging.h"
#include "OperatorMessage.h"
#include "SenorData.h"
#include "ZeroedArray.h"

namespace {

using namespace zelph;

constexpr int kAlign = 64;
constexpr int kIqBufferBytes = 256;
constexpr int kMaxPendingMessages = 64;

void* alignedZero(std::size_t bytes)
{
    return zeroed::allocate(bytes, kAlign);
}

// The template type sets how many bytes are written and in which form, so callers name it
// explicitly: 2.0f as float and 2 as int32 leave different bytes in the block.
template <typename T> void putField(std::uint8_t* block, int offset, T v)
{
    le::put<T>(block, qint64(kParameterBlockBytes), qint64(offset), v);
}

} // namespace

ProcessSonarData::ProcessSonarData(QObject* parent, const QString& libraryName)
    : QObject(parent)
    , codec(QTextCodec::codecForName("GBK"))
{
    // Records exist whether or not the library loads.
    result = static_cast<BottomCalculationResult*>(alignedZero(sizeof(BottomCalculationResult)));
    // Element counts are turned into bytes with 4 per float; the casts to size_t keep the product
    // out of int arithmetic.
    result->workBufferA = static_cast<float*>(alignedZero(std::size_t(kWorkBufferAElements) * 4));
    result->fanImage = static_cast<std::uint8_t*>(alignedZero(kFanImageBytes));
    result->sideScanBlock = static_cast<float*>(alignedZero(std::size_t(kSideScanFloats) * 4));
    result->workBufferB = static_cast<float*>(alignedZero(std::size_t(kWorkBufferBElements) * 4));
    parameters = static_cast<std::uint8_t*>(alignedZero(kParameterBlockBytes));
    iqData = static_cast<ZelphIqData*>(alignedZero(sizeof(ZelphIqData)));
    iqData->bufferA = static_cast<std::uint8_t*>(alignedZero(kIqBufferBytes));
    iqData->bufferB = static_cast<std::uint8_t*>(alignedZero(kIqBufferBytes));
    iqData->tag = 1919;

    if (loadLibrary(libraryName)) {
        // Called once, after all three entry points are resolved and the records above exist.
        mallocFn();
    } else {
        // With null pointers libraryLoaded() is false and ReceiveSonarData skips the library call,
        // but parameters are still prepared for each ping that gets that far.
        mallocFn = nullptr;
        processFn = nullptr;
        freeFn = nullptr;
        message(QStringLiteral("DLL加载错误"));
    }
}

// Tries each candidate until one loads and has all three entry points. A relative name gives two
// candidates, the executable's folder first; an absolute one gives just itself.
bool ProcessSonarData::loadLibrary(const QString& name)
{
    QStringList candidates;
    if (QCoreApplication::instance() && !QFileInfo(name).isAbsolute())
        candidates << QDir(QCoreApplication::applicationDirPath()).filePath(name);
    candidates << name;
    for (const QString& c : candidates) {
        library.setFileName(c);
        if (!library.load()) {
            qCDebug(lcProcessing) << "detection library" << c << library.errorString();
            continue;
        }
        mallocFn = reinterpret_cast<ZelphMallocFn>(library.resolve("zelphMalloc6530"));
        processFn = reinterpret_cast<ZelphProcessFn>(library.resolve("zelphProcess6530"));
        freeFn = reinterpret_cast<ZelphFreeFn>(library.resolve("zelphFree6530"));
        if (mallocFn && processFn && freeFn) {
            qCDebug(lcProcessing) << "detection library" << library.fileName();
            return true;
        }
        qCWarning(lcProcessing) << "detection library" << c << "lacks its entry points";
        // Cleared before the unload, so that no pointer into an unloaded library survives if this
        // was the last candidate.
        mallocFn = nullptr;
        processFn = nullptr;
        freeFn = nullptr;
        library.unload();
    }
    return false;
}

ProcessSonarData::~ProcessSonarData()
{
    // Drops the owning reference, so a flush still waiting in the application's event loop finds
    // its weak pointer expired and does nothing.
    alive_.reset();
    // The library lets go of the buffers before they are freed.
    if (freeFn)
        freeFn();
    // The inner buffers go before the record, because their addresses are stored in it.
    zeroed::release(result->workBufferA);
    zeroed::release(result->fanImage);
    zeroed::release(result->sideScanBlock);
    zeroed::release(result->workBufferB);
    zeroed::release(result);
    zeroed::release(iqData->bufferA);
    zeroed::release(iqData->bufferB);
    zeroed::release(iqData);
    zeroed::release(parameters);
    if (library.isLoaded())
        library.unload();
}

void ProcessSonarData::setParameterFloat(int offset, float value)
{
    // The queue carries raw 32-bit patterns, so floats and ints share one entry type: 1.0f travels
    // as 0x3F800000 and is copied into the block unchanged.
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    pendingWrites_.write([&](QVector<FieldWrite>& w) { w.append({ offset, 4, bits }); });
}

void ProcessSonarData::setParameterInt(int offset, std::int32_t value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    pendingWrites_.write([&](QVector<FieldWrite>& w) { w.append({ offset, 4, bits }); });
}

void ProcessSonarData::setParameterByte(int offset, std::uint8_t value)
{
    pendingWrites_.write([&](QVector<FieldWrite>& w) { w.append({ offset, 1, value }); });
}

void ProcessSonarData::applyPendingParameters()
{
    // Takes the whole queue in one swap and does the copying outside the guarded section, so
    // setters on other threads wait only briefly. Entries are applied in queue order; the last
    // write to an offset wins.
    QVector<FieldWrite> writes;
    pendingWrites_.write([&](QVector<FieldWrite>& w) { writes.swap(w); });
    for (const FieldWrite& f : writes) {
        // Out-of-range writes are dropped silently. Subtracting the size from the block length
        // avoids the overflow that offset + size could hit with a huge offset.
        if (f.offset < 0 || f.offset > kParameterBlockBytes - f.size)
            continue;
        if (f.size == 1)
            parameters[f.offset] = std::uint8_t(f.bits);
        else
            std::memcpy(parameters + f.offset, &f.bits, 4);
    }
}

QByteArray ProcessSonarData::parameterBlock() const
{
    return QByteArray(reinterpret_cast<const char*>(parameters), kParameterBlockBytes);
}

void ProcessSonarData::seedResult(float value, int count)
{
    // Captures value and count by copy because the call may run later, after this function has
    // returned. The count is clamped, so a negative one writes nothing and a large one stops at
    // kMaxBeamEntries.
    auto apply = [this, value, count] {
        const int n = qBound(0, count, kMaxBeamEntries);
        for (int i = 0; i < n; ++i) {
            result->beamAngles[i] = value;
            result->travelTimes[i] = value;
        }
    };
    if (QThread::currentThread() == thread())
        apply();
    else
        QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection);
}

void ProcessSonarData::message(const QString& text)
{
    const QByteArray bytes = opmsg::toGbk(text);
    if (messageReceivers_.load() > 0) {
        flushPendingMessages(); // keeps the order
        Q_EMIT SendTBMessage(bytes);
        return;
    }
    pendingMessages_.write([&](QVector<QByteArray>& m) {
        // Once 64 messages wait, new ones are dropped and the earliest are kept.
        if (m.size() < kMaxPendingMessages)
            m.append(bytes);
    });
}

void ProcessSonarData::flushPendingMessages()
{
    if (messageReceivers_.load() <= 0)
        return;
    // The list is emptied before anything is emitted, so receivers run outside the guarded section
    // and a message is not sent twice.
    QVector<QByteArray> m;
    pendingMessages_.write([&](QVector<QByteArray>& p) { m.swap(p); });
    for (const QByteArray& b : m)
        Q_EMIT SendTBMessage(b);
}

void ProcessSonarData::connectNotify(const QMetaMethod& signal)
{
    if (signal != QMetaMethod::fromSignal(&ProcessSonarData::SendTBMessage))
        return;
    messageReceivers_.fetch_add(1);
    // Posted, not emitted here (connectNotify must not re-enter QObject).
    // Posted to the application thread, whose loop runs while the hub's
    // thread may not have started yet, so the operator sees the message now
    // rather than at the first ping.
    QObject* loop = QCoreApplication::instance();
    if (!loop)
        return; // flushed with the next message
    // The posted call holds only a weak reference, which lets the destructor cancel it.
    const std::weak_ptr<int> alive = alive_;
    QMetaObject::invokeMethod(
        loop,
        [this, alive] {
            if (alive.lock())
                flushPendingMessages();
        },
        Qt::QueuedConnection);
}

void ProcessSonarData::disconnectNotify(const QMetaMethod& signal)
{
    // An invalid method means "everything disconnected".
    if (!signal.isValid()) {
        messageReceivers_.store(0);
        return;
    }
    if (signal == QMetaMethod::fromSignal(&ProcessSonarData::SendTBMessage))
        messageReceivers_.fetch_sub(1);
}

void ProcessSonarData::ReceiveSonarData(QByteArray data, PingData* ping, SenorData* senorData, bool autovel)
{
    // Reset first, so an early return below also reports that the library did not run.
    libraryRan_ = false;
    // Ten empty parts in total are skipped, not ten in a row, since nothing here resets the
    // counter. The eleventh goes to the library with size 0. Queued operator writes stay queued
    // during a skip.
    if (data.isEmpty() && emptyCount < 10) {
        ++emptyCount;
        return;
    }
    // This order matters: SetBathyParameter writes the range from the ping, and checkRange may
    // then replace it.
    SetBathyParameter(ping, senorData, autovel);
    checkRange(data, ping);
    if (processFn) {
        processFn(parameters, iqData, result, data.constData(), std::int32_t(data.size()));
        libraryRan_ = true;
    }
}

bool ProcessSonarData::checkRange(QByteArray data, PingData* ping)
{
    const qint64 n = data.size();
    // If the ping is missing or its lengths disagree with the bytes received, the range is derived
    // from the bytes instead, rounded down: 1,356,800 bytes give 100, and so do 1,370,000.
    if (!ping || n != pingderived::expectedSonarLength(ping->range) || n != ping->sonarLength)
        putField<std::int32_t>(parameters, param::kRange, std::int32_t(n / 13568));
    return true;
}

void ProcessSonarData::SetBathyParameter(PingData* ping, SenorData* senorData, bool autovel)
{
    // Operator writes go in first, so the fields set below win over a queued write to the same
    // offset.
    applyPendingParameters();
    putField<float>(parameters, param::kFixed4, 2.0f);
    putField<float>(parameters, param::kFixed8, 4.0f);
    putField<std::int32_t>(parameters, param::kFixed24, 0);
    putField<std::int32_t>(parameters, param::kFixed20, 0);

    float manual = manualSoundVelocity.load();
    // Limits are inclusive here. The corrected 1500 is stored back, so other readers of the
    // setting see the value in use.
    if (manual < 1000.0f || manual > 2000.0f) {
        manual = 1500.0f;
        manualSoundVelocity.store(manual);
    }

    // Copy what this ping needs of the sensor lists, then work unlocked.
    float measured = 0.0f;
    bool haveMeasured = false;
    QVector<float> rolls;
    QVector<qint32> times;
    if (senorData) {
        senorData->read([&](const SenorLists& l) {
            if (!l.velList.isEmpty()) {
                measured = l.velList.first().soundVelocity;
                haveMeasured = true;
            }
            rolls.reserve(l.poseList.size());
            times.reserve(l.poseList.size());
            for (const PoseData& p : l.poseList) {
                rolls.append(p.roll);
                times.append(p.timeMs);
            }
        });
    }
    // The measured velocity needs autovel and must lie strictly between 1000 and 2000; exactly
    // 1000 falls back to the manual value.
    const float velocity = (haveMeasured && autovel && measured > 1000.0f && measured < 2000.0f) ? measured : manual;
    putField<float>(parameters, param::kSoundVelocity, velocity);

    float* rollOut = reinterpret_cast<float*>(parameters + param::kRollDegrees);
    std::int32_t* timeOut = reinterpret_cast<std::int32_t*>(parameters + param::kRollTimesMs);
    // Both arrays are cleared so that samples of an earlier ping cannot remain behind a shorter
    // new list.
    std::memset(rollOut, 0, kMaxRollSamples * 4);
    std::memset(timeOut, 0, kMaxRollSamples * 4);

    const int m = qMin(int(rolls.size()), kMaxRollSamples);
    const bool stabilise = rollStabilisation.load() != 0;
    if (m > 1 && stabilise) {
        // Taken samples are written contiguously: the library reads `count`
        // entries, so holes would look like times going back to midnight.
        int count = 0;
        for (int k = 0; k < m; ++k) {
            // Each time is compared with its neighbour in the list, not with the last one taken.
            // Times 0, 100, 100, 90, 120 yield 100 and 120.
            const bool take = (k == 0) ? times[0] != 0 : (times[k - 1] < times[k] && times[k] != 0);
            if (!take)
                continue;
            rollOut[count] = rolls[k];
            // Passing through float rounds to 24 significant bits: 50,000,001 ms becomes
            // 50,000,000.
            timeOut[count] = std::int32_t(float(times[k]));
            ++count;
        }
        // If no sample was taken the count is still 1, which points at the zeroed first entry.
        putField<std::int32_t>(parameters, param::kRollSampleCount, count > 0 ? count : 1);
        for (int j = 0; j + 1 < count; ++j) {
            // Steps back can survive the selection above: 100, 50, 60 leaves 100 and 60. The count
            // then falls to 1.
            if (timeOut[j + 1] < timeOut[j]) {
                putField<std::int32_t>(parameters, param::kRollSampleCount, 1);
                message(QStringLiteral("姿态数据时间回退,无法进行横摇稳定..."));
            }
        }
        // A ping time of -1 stands for none and is sent as 0.
        const qint32 pt = ping ? ping->pingTime : -1;
        putField<std::int32_t>(parameters, param::kPingTimeMs, pt == -1 ? 0 : pt);
    } else if (m <= 1 && stabilise) {
        // With fewer than two samples a fixed placeholder is sent, replacing even a single real
        // one.
        putField<std::int32_t>(parameters, param::kRollSampleCount, 1);
        rollOut[0] = 3.5f;
        timeOut[0] = 90;
        putField<std::int32_t>(parameters, param::kPingTimeMs, 0);
        message(QStringLiteral("缺少姿态数据,无法进行横摇稳定...."));
    }

    putField<std::int32_t>(parameters, param::kFixed8052, 0);
    putField<float>(parameters, param::kHeaderWord22, ping ? float(ping->headerWord22) : 0.0f);
    putField<std::int32_t>(parameters, param::kRange, ping ? std::int32_t(ping->range) : 0);
    putField<std::uint8_t>(parameters, param::kFixed8879, 0);
    putField<std::uint8_t>(parameters, param::kFixed8878, 0);
    putField<std::int32_t>(parameters, param::kFanImageHeight, kFanHeight);
    putField<std::int32_t>(parameters, param::kFanImageWidth, kFanWidth);
    putField<std::int32_t>(parameters, param::kFixed8896, 0);
    putField<std::int32_t>(parameters, param::kFixed8900, 2);
    putField<std::int32_t>(parameters, param::kFixed8904, 1);
    putField<std::int32_t>(parameters, param::kFixed8916, 200);
}
