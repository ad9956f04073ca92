#include "ProcessSenorData.h"

#include <QDate>
#include <QTime>
#include <cmath>
#include <limits>

#include "ByteIO.h"
#include "Logging.h"
#include "OperatorMessage.h"

namespace {

// A record's time tag: PPS count, a spare word, millisecond, 4 bytes each.
constexpr int kTagBytes = 12;
constexpr int kTagSpareOffset = 4;
constexpr int kTagMillisecondOffset = 8;
constexpr int kDelimiterBytes = 4;
// The block: 8 bytes the decoder does not use, then five sections, each
// after its 4-byte length word, in this order.
constexpr int kSections = 5;
constexpr qint64 kFirstLengthOffset = 8;
constexpr qint64 kLengthBytes = 4;
enum Section { kPositionSection, kSecondPositionSection, kAttitudeSection, kVelocitySection, kZdaSection };
// Values of checkMode: the sensor whose sentences go to the check dialog.
enum CheckMode { kCheckAttitude = 1, kCheckVelocity = 2, kCheckPosition = 3, kCheckZda = 4, kCheckHeading = 5 };
constexpr qint64 kHalfDayMs = TimeOfDay::kDayMs / 2;

void bump(int& counter)
{
    if (counter < std::numeric_limits<int>::max())
        ++counter;
}

// Splits and drops empty parts, as every sentence decoder does.
QList<QByteArray> parts(const QByteArray& text, const QByteArray& separator)
{
    QList<QByteArray> out;
    int start = 0;
    while (start < text.size()) {
        int hit = text.indexOf(separator, start);
        if (hit < 0)
            hit = text.size();
        if (hit > start)
            out.append(text.mid(start, hit - start));
        start = hit + separator.size();
    }
    return out;
}

// Truncation toward zero; 0 for NaN and values outside [lo, hi].
qint64 truncated(double v, qint64 lo, qint64 hi)
{
    if (!std::isfinite(v))
        return 0;
    const double t = std::trunc(v);
    if (t < double(lo) || t > double(hi))
        return 0;
    return qint64(t);
}

// A numeric field; 0 (and ok false) for anything that is not a finite number.
double number(const QByteArray& field, bool* ok = nullptr)
{
    bool good = false;
    double v = field.trimmed().toDouble(&good);
    if (!good || !std::isfinite(v)) {
        good = false;
        v = 0.0;
    }
    if (ok)
        *ok = good;
    return v;
}

int integer(const QByteArray& field)
{
    bool ok = false;
    const int v = field.trimmed().toInt(&ok);
    return ok ? v : 0;
}

// Gap from a to b in ms. A step back of more than half a day is a step over
// midnight, so the first records of a new day are not reported as lost.
qint64 gapMs(const TimeOfDay& a, const TimeOfDay& b)
{
    qint64 d = a.msecsTo(b);
    if (d < -kHalfDayMs)
        d += TimeOfDay::kDayMs;
    return d;
}

// Head clock of a time tag in ms; 64-bit, so garbage counters cannot overflow.
qint64 headMs(qint64 ppsCount, qint64 ppsMillisecond)
{
    return ppsCount * 1000 + ppsMillisecond;
}

// Age of a record at the ping. A record stamped after the ping by more
// than a second belongs to an earlier run of the head's counter (the head
// was restarted), so it counts as very old; jitter of less counts as 0.
constexpr qint64 kAgeUnknown = std::numeric_limits<qint64>::max();
qint64 ageMs(qint64 nowMs, qint64 recordMs)
{
    const qint64 age = nowMs - recordMs;
    if (age < -1000)
        return kAgeUnknown;
    return qMax<qint64>(0, age);
}

// A value that does not fit the record's float (an overflowing sentence
// field would reach the export as infinity).
bool fitsFloat(double v)
{
    return std::isfinite(v) && std::fabs(v) <= double(std::numeric_limits<float>::max());
}

bool gapLost(const TimeOfDay& previous, const TimeOfDay& current, qint64 maxGapMs)
{
    if (!previous.isValid() || !current.isValid())
        return false;
    const qint64 d = gapMs(previous, current);
    return d > maxGapMs || d < 0;
}

// The 12-byte time tag at offset (reads outside the piece give 0).
template <typename Record> void readTag(Record& r, const QByteArray& piece, qint64 offset)
{
    r.ppsCount = le::i32(piece, offset);
    r.tagSpare = le::i32(piece, offset + kTagSpareOffset);
    r.ppsMillisecond = le::i32(piece, offset + kTagMillisecondOffset);
}

// Sentence text of a record: from the pattern to the end of the record,
// without the head's two EE bytes (the line end stays, as the sensor sent it).
QByteArray sentenceFrom(const QByteArray& piece, int start)
{
    QByteArray text = piece.mid(start);
    if (text.endsWith("\xEE\xEE"))
        text.chop(2);
    return text;
}

// Patterns are looked for after the time tag: tag bytes that happen to
// spell one (a PPS count of 12576 holds " 1") must not hide the sentence.
int findEither(const QByteArray& piece, const QByteArray& a, const QByteArray& b)
{
    const int i = piece.indexOf(a, kTagBytes);
    return i >= 0 ? i : piece.indexOf(b, kTagBytes);
}

} // namespace

ProcessSenorData::ProcessSenorData(QObject* parent)
    : QObject(parent)
    , delimiter_("\r\n\xEE\xEE", kDelimiterBytes)
    , ggaGp_("$GPGGA")
    , ggaGn_("$GNGGA")
    , zdaGp_("$GPZDA")
    , zdaGn_("$GNZDA")
    , hdtGp_("$GPHDT")
    , hdtHe_("$HEHDT")
    , velMarker_(" 1")
{
    senorData_.write([](SenorLists& l) {
        l.ggaList.reserve(senorbounds::kGga + 1);
        l.poseList.reserve(senorbounds::kPose + 1);
        l.headingList.reserve(senorbounds::kHeading + 1);
        l.velList.reserve(64);
        l.zdaList.reserve(senorbounds::kZda + 1);
    });
}

ProcessSenorData::~ProcessSenorData() = default;

void ProcessSenorData::Arrivals::note(qint64 ms)
{
    if (any && ms > lastMs)
        intervalMs = ms - lastMs;
    else if (any && ms < lastMs)
        intervalMs = 0; // the head's counter restarted
    if (!any || ms != lastMs)
        lastMs = ms;
    any = true;
}

void ProcessSenorData::RecentGaps::note(const TimeOfDay& t)
{
    if (!t.isValid())
        return;
    if (last.isValid()) {
        const qint64 d = gapMs(last, t);
        if (d > 0) {
            gaps[next] = d;
            next = (next + 1) % kKept;
            count = qMin(count + 1, kKept);
        }
    }
    last = t;
}

qint64 ProcessSenorData::RecentGaps::limitMs(int partLimitMs) const
{
    if (count == 0)
        return partLimitMs;
    qint64 smallest = gaps[0];
    for (int i = 1; i < count; ++i)
        smallest = qMin(smallest, gaps[i]);
    return qMax<qint64>(partLimitMs, qint64(std::ceil(kGapFactor * double(smallest))));
}

bool ProcessSenorData::Arrivals::staleAt(qint64 nowMs) const
{
    if (!any)
        return true;
    const qint64 age = ageMs(nowMs, lastMs);
    const qint64 limit = qMax<qint64>(kStaleMinMs, qint64(std::ceil(kStaleFactor * double(intervalMs))));
    return age > limit;
}

bool ProcessSenorData::zdaSeen() const
{
    return senorData_.read([](const SenorLists& l) { return l.presence.zdaSeen; });
}

TimeOfDay ProcessSenorData::pingTime() const
{
    const qint32 ms = pingTimeMs_.load(std::memory_order_acquire);
    return ms == TimeOfDay::kInvalid ? TimeOfDay() : TimeOfDay::fromMs(ms);
}

// ---------------------------------------------------------------------------
// Helpers

QList<QByteArray> ProcessSenorData::SplitData(const QByteArray& array, const QByteArray& byte)
{
    QList<QByteArray> out;
    if (byte.isEmpty())
        return out;
    int start = 0;
    for (;;) {
        const int a = array.indexOf(byte, start);
        if (a < 0)
            break;
        const int end = a + byte.size();
        out.append(array.mid(start, end - start));
        start = end;
    }
    return out;
}

double ProcessSenorData::StringToBL(const QString& BLStr)
{
    bool ok = false;
    const double x = BLStr.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(x))
        return 0.0;
    const double d = std::trunc(std::trunc(x) / 100.0);
    return d + (x - 100.0 * d) / 60.0;
}

TimeOfDay ProcessSenorData::StringToTimeOfDay(const QByteArray& field)
{
    const QByteArray f = field.trimmed();
    if (f.size() < 6)
        return TimeOfDay();
    for (int i = 0; i < 6; ++i)
        if (f.at(i) < '0' || f.at(i) > '9')
            return TimeOfDay();
    const int h = f.mid(0, 2).toInt();
    const int m = f.mid(2, 2).toInt();
    const int s = f.mid(4, 2).toInt();
    int ms = 0;
    if (f.size() > 6) {
        bool ok = false;
        const double frac = ("0" + f.mid(6)).toDouble(&ok);
        if (!ok || !(frac >= 0.0) || frac >= 1.0)
            return TimeOfDay();
        // Double precision and a small guard: in single precision ".251"
        // truncates to 250 ms.
        ms = int(std::floor(frac * 1000.0 + 1e-6));
        if (ms > 999)
            ms = 999;
    }
    return TimeOfDay::fromHms(h, m, s, ms);
}

QDateTime ProcessSenorData::StringToTime(
    const QString& timeStr, const QString& dayStr, const QString& monthStr, const QString& yearStr)
{
    bool okD = false, okM = false, okY = false;
    const int day = dayStr.trimmed().toInt(&okD);
    const int month = monthStr.trimmed().toInt(&okM);
    const int year = yearStr.trimmed().toInt(&okY);
    const QDate date(year, month, day);
    const TimeOfDay t = StringToTimeOfDay(timeStr.toLatin1());
    if (!okD || !okM || !okY || !date.isValid() || !t.isValid())
        return QDateTime();
    return QDateTime(date, t.toQTime(), Qt::LocalTime);
}

// ---------------------------------------------------------------------------
// Time synchronisation

TimeOfDay ProcessSenorData::symTime(const SenorLists& l, qint64 ppsCount, qint64 millisecond)
{
    if (l.zdaList.isEmpty())
        return TimeOfDay();
    if (l.zdaList.size() == 1)
        return l.zdaList.first().time.addMs(millisecond);
    const ZDAData& z = l.zdaList.at(1);
    return z.time.addMs((ppsCount - qint64(z.ppsCount)) * 1000 + millisecond);
}

TimeOfDay ProcessSenorData::SymTime(int PPS_cnt, int millisecond)
{
    return senorData_.read([&](const SenorLists& l) { return symTime(l, PPS_cnt, millisecond); });
}

// ---------------------------------------------------------------------------
// Block

void ProcessSenorData::ReceiveSenorData(QByteArray* senorBytes, int sonar_PPS_Cnt, int sonar_Millisecond)
{
    static const QByteArray none;
    const QByteArray& block = senorBytes ? *senorBytes : none;
    blockCheckMode_ = checkMode.load(std::memory_order_relaxed);
    const qint64 previousPingMs = nowHeadMs_;
    nowHeadMs_ = headMs(sonar_PPS_Cnt, sonar_Millisecond);
    // A pause in pinging (a new connection, a restarted head) is no heading
    // outage: the heading sensor's silence is timed from the first ping after.
    const qint64 sincePing = nowHeadMs_ - previousPingMs;
    if (pinged_ && headingRecordSeen_ && (sincePing > kHeadingOutageMs || sincePing < 0))
        lastHeadingRecordMs_ = nowHeadMs_;
    pinged_ = true;
    senorData_.write([&](SenorLists& l) {
        decodeBlock(l, block, sonar_PPS_Cnt, qint64(sonar_Millisecond) + timeOffsetMs.load(std::memory_order_relaxed));
    });
    checkHeadingOutage();
    flush();
}

void ProcessSenorData::checkHeadingOutage()
{
    if (!headingRecordSeen_ || headingOutageReported_)
        return;
    if (ageMs(nowHeadMs_, lastHeadingRecordMs_) <= kHeadingOutageMs)
        return;
    headingOutageReported_ = true;
    qCDebug(lcSensors) << "Heading Lose";
    message(QStringLiteral("航向数据丢失..."));
}

void ProcessSenorData::decodeBlock(SenorLists& l, const QByteArray& block, qint64 pps, qint64 ms)
{
    if (block.isEmpty()) {
        bump(miss_.block);
        if (miss_.block > kBlockMissLimit) {
            SenorPresence& p = l.presence;
            if (zdaArrivals_.staleAt(nowHeadMs_))
                p.zdaPresent = p.ppsLocked = false;
            if (headingArrivals_.staleAt(nowHeadMs_))
                p.headingPresent = false;
            if (poseArrivals_.staleAt(nowHeadMs_))
                p.posePresent = false;
            if (ggaArrivals_.staleAt(nowHeadMs_))
                p.ggaPresent = false;
            if (velArrivals_.staleAt(nowHeadMs_))
                p.velPresent = false;
        }
        return;
    }
    miss_.block = 0;

    // A length word that does not lie wholly inside the block reads as 0;
    // negative ones count as 0; a section is cut at the end of the block.
    QByteArray section[kSections];
    qint64 offset = kFirstLengthOffset;
    for (QByteArray& s : section) {
        const qint64 length = qMax<qint64>(0, le::i32(block, offset));
        offset += kLengthBytes;
        s = le::slice(block, offset, length);
        offset += length;
    }

    if (!section[kZdaSection].isEmpty())
        l.presence.zdaSeen = true;
    if (!l.presence.zdaSeen)
        return;
    zdaSection(l, section[kZdaSection]);
    if (!l.presence.zdaPresent)
        return;

    const TimeOfDay t = symTime(l, pps, ms);
    pingTimeMs_.store(t.ms(), std::memory_order_release);

    headingPieceSeen_ = false;
    ggaSection(l, section[kPositionSection]);
    poseSection(l, section[kAttitudeSection]);
    velSection(l, section[kVelocitySection]);
    ggaSection(l, section[kSecondPositionSection]);
    // Without this a heading sensor that falls silent would keep its light on.
    if (!headingPieceSeen_)
        missHeading(l);
}

// ---------------------------------------------------------------------------
// Misses

void ProcessSenorData::missGga(SenorLists& l)
{
    bump(miss_.gga);
    if (miss_.gga > kGgaMissLimit && ggaArrivals_.staleAt(nowHeadMs_))
        l.presence.ggaPresent = false;
}

void ProcessSenorData::missPose(SenorLists& l)
{
    bump(miss_.pose);
    if (miss_.pose > kPoseMissLimit && poseArrivals_.staleAt(nowHeadMs_))
        l.presence.posePresent = false;
}

void ProcessSenorData::missHeading(SenorLists& l)
{
    bump(miss_.heading);
    if (miss_.heading > kHeadingMissLimit && headingArrivals_.staleAt(nowHeadMs_))
        l.presence.headingPresent = false;
}

void ProcessSenorData::missVel(SenorLists& l)
{
    bump(miss_.vel);
    if (miss_.vel > kVelMissLimit && velArrivals_.staleAt(nowHeadMs_))
        l.presence.velPresent = false;
}

void ProcessSenorData::missZda(SenorLists& l)
{
    bump(miss_.zda);
    if (miss_.zda > kZdaMissLimit && zdaArrivals_.staleAt(nowHeadMs_)) {
        l.presence.zdaPresent = false;
        l.presence.ppsLocked = false;
    }
}

// ---------------------------------------------------------------------------
// Sections

void ProcessSenorData::ggaSection(SenorLists& l, const QByteArray& sectionBytes)
{
    const QList<QByteArray> pieces = SplitData(sectionBytes, delimiter_);
    if (pieces.isEmpty()) {
        // Empty, or bytes without a single complete record.
        missGga(l);
        return;
    }
    TimeOfDay previous;
    bool havePrevious = false;
    for (const QByteArray& piece : pieces) {
        if (piece.size() < kHeadingPieceLimit) {
            headingPiece(l, piece);
            continue;
        }
        const int at = findEither(piece, ggaGp_, ggaGn_);
        if (at < kTagBytes) {
            missGga(l);
            return;
        }
        l.presence.ggaPresent = true;
        GGAData r;
        readTag(r, piece, at - kTagBytes);
        ggaArrivals_.note(headMs(r.ppsCount, r.ppsMillisecond));
        const QByteArray text = piece.mid(at);
        r.sentence = QString::fromLatin1(sentenceFrom(piece, at));
        echo(kCheckPosition, sentenceFrom(piece, at));

        const QList<QByteArray> halves = parts(text, "GGA");
        if (halves.size() < 2)
            continue;
        const QList<QByteArray> f = parts(halves.at(1), ",");
        if (f.size() < 11)
            continue;
        r.fixTime = StringToTimeOfDay(f.at(0));
        r.time = r.fixTime;
        r.latitude = StringToBL(QString::fromLatin1(f.at(1)));
        if (f.at(2) != "N")
            r.latitude = -r.latitude;
        r.longitude = StringToBL(QString::fromLatin1(f.at(3)));
        if (f.at(4) != "E")
            r.longitude = -r.longitude;
        r.fixQuality = quint8(integer(f.at(5)) & 0xFF);
        r.satellites = integer(f.at(6));
        // Read in single precision and truncated, as the navigation package
        // has always received it ("0.9" gives 8).
        r.hdopTenths = qint16(truncated(double(float(number(f.at(7)))) * 10.0, -32768, 32767));
        const double height = number(f.at(8)) + number(f.at(10));
        if (!fitsFloat(height))
            continue;
        r.height = float(height);
        r.valid = true;
        r.exported = false;
        appendBounded(l.ggaList, r, senorbounds::kGga);

        // The protocol's 150 ms assume a 10 Hz GNSS; a 5 Hz one is not
        // losing data at every ping that holds two of its records.
        const qint64 ggaLimit = ggaGaps_.limitMs(kGgaMaxGapMs);
        ggaGaps_.note(r.time);
        if (havePrevious && gapLost(previous, r.time, ggaLimit)) {
            qCDebug(lcSensors) << "GGA Lose";
            message(QStringLiteral("GNSS数据丢失..."));
        }
        previous = r.time;
        havePrevious = true;
    }
    miss_.gga = 0;
}

void ProcessSenorData::headingPiece(SenorLists& l, const QByteArray& piece)
{
    headingPieceSeen_ = true;
    const int at = findEither(piece, hdtGp_, hdtHe_);
    if (at < kTagBytes) {
        missHeading(l);
        return;
    }
    l.presence.headingPresent = true;
    miss_.heading = 0;
    HeadingData r;
    readTag(r, piece, at - kTagBytes);
    const qint64 arrival = headMs(r.ppsCount, r.ppsMillisecond);
    headingArrivals_.note(arrival);
    const QByteArray text = piece.mid(at);
    r.sentence = QString::fromLatin1(sentenceFrom(piece, at));
    echo(kCheckHeading, sentenceFrom(piece, at));

    const QList<QByteArray> halves = parts(text, "HDT");
    if (halves.size() < 2)
        return;
    const QList<QByteArray> f = parts(halves.at(1), ",");
    if (f.size() < 2)
        return;
    const double heading = number(f.at(0));
    if (!fitsFloat(heading))
        return;
    r.heading = float(heading);
    r.time = symTime(l, r.ppsCount, r.ppsMillisecond);
    r.exported = false;
    r.valid = true;
    appendBounded(l.headingList, r, senorbounds::kHeading);

    // Heading sensors run at 1 Hz as well as at 20, so a loss is a stretch
    // without any record (checked per ping), reported once until they return.
    headingRecordSeen_ = true;
    lastHeadingRecordMs_ = arrival;
    headingOutageReported_ = false;
}

void ProcessSenorData::poseSection(SenorLists& l, const QByteArray& sectionBytes)
{
    const QList<QByteArray> pieces = SplitData(sectionBytes, delimiter_);
    if (pieces.isEmpty()) {
        missPose(l);
        return;
    }
    TimeOfDay previous;
    bool havePrevious = false;
    for (const QByteArray& piece : pieces) {
        const int p = piece.lastIndexOf(delimiter_);
        if (p < 37) {
            missPose(l);
            return;
        }
        l.presence.posePresent = true;
        PoseData r;
        readTag(r, piece, p - 37);
        poseArrivals_.note(headMs(r.ppsCount, r.ppsMillisecond));
        const QByteArray text = piece.mid(p - 17, 17);
        r.sentence = QString::fromLatin1(text);
        echo(kCheckAttitude, text);

        bool okHeave = false, okRoll = false, okPitch = false;
        const double heave = number(piece.mid(p - 17, 5), &okHeave);
        const double roll = number(piece.mid(p - 11, 5), &okRoll);
        const double pitch = number(piece.mid(p - 5, 5), &okPitch);
        // A garbled number would feed 0 into roll stabilisation; skip it.
        if (!okHeave || !okRoll || !okPitch)
            continue;
        r.heave = float(heave * 0.01);
        r.roll = float(roll * 0.01);
        r.pitch = float(pitch * 0.01);
        r.time = symTime(l, r.ppsCount, r.ppsMillisecond);
        r.timeMs = r.time.isValid() ? r.time.ms() : 0;
        r.exported = false;
        r.valid = true;
        appendBounded(l.poseList, r, senorbounds::kPose);

        const qint64 poseLimit = poseGaps_.limitMs(kPoseMaxGapMs);
        poseGaps_.note(r.time);
        if (havePrevious && gapLost(previous, r.time, poseLimit)) {
            qCDebug(lcSensors) << "Pose Lose";
            message(QStringLiteral("姿态数据丢失..."));
        }
        previous = r.time;
        havePrevious = true;
    }
    miss_.pose = 0;
}

void ProcessSenorData::velSection(SenorLists& l, const QByteArray& sectionBytes)
{
    if (sectionBytes.isEmpty()) {
        missVel(l);
        return;
    }
    l.velList.clear();
    const QList<QByteArray> pieces = SplitData(sectionBytes, delimiter_);
    if (pieces.isEmpty()) {
        missVel(l);
        return;
    }
    for (const QByteArray& piece : pieces) {
        const int i = piece.indexOf(velMarker_, kTagBytes);
        if (i < kTagBytes) {
            missVel(l);
            return;
        }
        l.presence.velPresent = true;
        VelData r;
        readTag(r, piece, i - kTagBytes);
        velArrivals_.note(headMs(r.ppsCount, r.ppsMillisecond));
        const QByteArray text = piece.mid(i + 1, qMax(0, piece.size() - 16));
        r.sentence = QString::fromLatin1(text);
        echo(kCheckVelocity, text);
        // Probes may add fields after the velocity; the first one is it.
        const QList<QByteArray> tokens = text.simplified().split(' ');
        bool ok = false;
        const double v = number(tokens.value(0), &ok);
        if (!ok || !fitsFloat(v))
            continue;
        r.soundVelocity = float(v);
        r.valid = true;
        l.velList.append(r);
    }
    miss_.vel = 0;
}

void ProcessSenorData::zdaSection(SenorLists& l, const QByteArray& sectionBytes)
{
    const QList<QByteArray> pieces = SplitData(sectionBytes, delimiter_);
    if (pieces.isEmpty()) {
        missZda(l);
        return;
    }
    for (const QByteArray& piece : pieces) {
        const int at = findEither(piece, zdaGp_, zdaGn_);
        if (at < kTagBytes) {
            missZda(l);
            return;
        }
        l.presence.zdaPresent = true;
        ZDAData r;
        r.valid = true;
        readTag(r, piece, at - kTagBytes);
        zdaArrivals_.note(headMs(r.ppsCount, r.ppsMillisecond));
        r.ppsLocked = r.ppsMillisecond >= 0 && r.ppsMillisecond < 101;
        l.presence.ppsLocked = r.ppsLocked;
        const QByteArray text = piece.mid(at);
        r.sentence = QString::fromLatin1(sentenceFrom(piece, at));
        echo(kCheckZda, sentenceFrom(piece, at));

        // PPS continuity: every ZDA belongs to the edge after the previous one.
        if (qint64(r.ppsCount) - lastZdaPpsCount_ != 1) {
            r.ppsLocked = false;
            l.presence.ppsLocked = false;
            qCDebug(lcSensors) << "ZDA Lose" << lastZdaPpsCount_ << r.ppsCount;
            message(QStringLiteral("ZDA数据丢失..."));
        }
        lastZdaPpsCount_ = r.ppsCount;

        const QList<QByteArray> halves = parts(text, "ZDA");
        if (halves.size() < 2)
            continue;
        const QList<QByteArray> f = parts(halves.at(1), ",");
        if (f.size() < 4)
            continue;
        r.dateTime = StringToTime(QString::fromLatin1(f.at(0)), QString::fromLatin1(f.at(1)),
            QString::fromLatin1(f.at(2)), QString::fromLatin1(f.at(3)));
        r.time = StringToTimeOfDay(f.at(0));
        appendBounded(l.zdaList, r, senorbounds::kZda);
    }
    miss_.zda = 0;
}

// ---------------------------------------------------------------------------
// Single sections from outside

void ProcessSenorData::AnalyzeGGAData(QByteArray GGAData)
{
    blockCheckMode_ = checkMode.load(std::memory_order_relaxed);
    senorData_.write([&](SenorLists& l) { ggaSection(l, GGAData); });
    flush();
}

void ProcessSenorData::AnalyzePoseData(QByteArray PoseData)
{
    blockCheckMode_ = checkMode.load(std::memory_order_relaxed);
    senorData_.write([&](SenorLists& l) { poseSection(l, PoseData); });
    flush();
}

void ProcessSenorData::AnalyzeHeadingData(QByteArray HeadingData)
{
    blockCheckMode_ = checkMode.load(std::memory_order_relaxed);
    senorData_.write([&](SenorLists& l) {
        const QList<QByteArray> pieces = SplitData(HeadingData, delimiter_);
        if (pieces.isEmpty()) {
            missHeading(l);
            return;
        }
        for (const QByteArray& piece : pieces)
            headingPiece(l, piece);
    });
    flush();
}

void ProcessSenorData::AnalyzeVelData(QByteArray VelData)
{
    blockCheckMode_ = checkMode.load(std::memory_order_relaxed);
    senorData_.write([&](SenorLists& l) { velSection(l, VelData); });
    flush();
}

void ProcessSenorData::AnalyzeZDAData(QByteArray ZDAData)
{
    blockCheckMode_ = checkMode.load(std::memory_order_relaxed);
    senorData_.write([&](SenorLists& l) { zdaSection(l, ZDAData); });
    flush();
}

// ---------------------------------------------------------------------------
// Signals, raised after the lock is released

void ProcessSenorData::echo(int mode, const QByteArray& text)
{
    if (blockCheckMode_ != mode)
        return;
    Pending p;
    p.toCheck = true;
    p.check = QString::fromLatin1(text);
    pending_.append(p);
}

void ProcessSenorData::message(const QString& text)
{
    Pending p;
    p.message = opmsg::toGbk(text);
    pending_.append(p);
}

void ProcessSenorData::flush()
{
    if (pending_.isEmpty())
        return;
    const QVector<Pending> out = std::move(pending_);
    pending_.clear();
    for (const Pending& p : out) {
        if (p.toCheck)
            Q_EMIT SendSenorToCheck(p.check);
        else
            Q_EMIT SendTBMessage(p.message);
    }
}
