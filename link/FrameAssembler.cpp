#include "FrameAssembler.h"

#include "ByteIO.h"
#include "PingRecords.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr qint64 kHeaderToL1 = frame::kSonarPart; // "<<ST" .. L1 inclusive
constexpr qint64 kL2Guess = 64 * 1024;            // room reserved for the sensor part

qint64 i32At(const char* p, qint64 avail, qint64 offset)
{
    return le::read<qint32>(p, avail, offset, qint32(-1));
}

bool isMark(const char* p, const char* mark)
{
    return std::memcmp(p, mark, 4) == 0;
}
} // namespace

void FrameAssembler::feed(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    if (buffer_.isEmpty())
        buffer_ = chunk; // shares the caller's bytes; a whole frame then leaves without a copy
    else
        buffer_.append(chunk);
    process();
}

void FrameAssembler::feed(const char* data, qint64 n)
{
    if (!data || n <= 0)
        return;
    buffer_.append(data, int(n));
    process();
}

char* FrameAssembler::tail(qint64 n)
{
    tailBase_ = buffer_.size();
    buffer_.resize(int(tailBase_ + std::max<qint64>(0, n)));
    return buffer_.data() + tailBase_;
}

void FrameAssembler::commit(qint64 got)
{
    if (tailBase_ < 0)
        return;
    const qint64 keep = std::clamp<qint64>(got, 0, buffer_.size() - tailBase_);
    buffer_.resize(int(tailBase_ + keep));
    tailBase_ = -1;
    process();
}

qint64 FrameAssembler::bytesWanted() const
{
    const qint64 avail = qint64(buffer_.size()) - pos_;
    const char* p = buffer_.constData() + pos_;
    if (avail < 4)
        return kHeaderToL1 - avail;
    if (isMark(p, frame::kStartMark)) {
        if (!clean_)
            return 0; // after damage, read what is there: the look-ahead needs it
        if (avail < kHeaderToL1)
            return kHeaderToL1 - avail;
        const qint64 l1 = i32At(p, avail, frame::kSonarLength);
        if (l1 < 0 || l1 > kMaxSonarBytes)
            return 0;
        if (avail < frame::senorPartOffset(l1))
            return frame::senorPartOffset(l1) - avail;
        const qint64 l2 = i32At(p, avail, frame::senorLengthOffset(l1));
        if (l2 < 0 || l2 > kMaxSenorBytes)
            return 0;
        return std::max<qint64>(0, frame::length(l1, l2) - avail);
    }
    if (isMark(p, "<<SS"))
        return std::max<qint64>(0, kVersionReplyBytes - avail);
    return 0;
}

void FrameAssembler::clear()
{
    buffer_.clear();
    pos_ = 0;
    tailBase_ = -1;
    clean_ = true;
    scanned_ = 0;
    watched_.clear();
}

qint64 FrameAssembler::findMarker(qint64 from) const
{
    const qint64 size = buffer_.size();
    const char* d = buffer_.constData();
    while (from < size) {
        const void* hit = std::memchr(d + from, '<', size_t(size - from));
        if (!hit)
            return -1;
        const qint64 i = static_cast<const char*>(hit) - d;
        if (i + 1 >= size)
            return i; // maybe a marker split across reads
        if (d[i + 1] == '<') {
            if (i + 2 >= size || (d[i + 2] == 'S' && (i + 3 >= size || d[i + 3] == 'T' || d[i + 3] == 'S')))
                return i;
        }
        from = i + 1;
    }
    return -1;
}

void FrameAssembler::skipTo(qint64 next)
{
    skippedBytes_ += next - pos_;
    pos_ = next;
    clean_ = false;
    // Watched candidates behind the new position are gone.
    watched_.erase(
        std::remove_if(watched_.begin(), watched_.end(), [next](qint64 w) { return w <= next; }), watched_.end());
}

void FrameAssembler::reject()
{
    ++rejected_;
    skipTo(pos_ + 1);
}

FrameAssembler::Candidate FrameAssembler::candidateAt(qint64 at, qint64* len) const
{
    const qint64 avail = qint64(buffer_.size()) - at;
    const char* p = buffer_.constData() + at;
    if (avail < 4)
        return Candidate::Incomplete;
    if (!isMark(p, frame::kStartMark))
        return Candidate::Invalid;
    if (avail < kHeaderToL1)
        return Candidate::Incomplete;
    const qint64 l1 = i32At(p, avail, frame::kSonarLength);
    if (l1 < 0 || l1 > kMaxSonarBytes)
        return Candidate::Invalid;
    if (avail < frame::senorPartOffset(l1))
        return Candidate::Incomplete;
    const qint64 l2 = i32At(p, avail, frame::senorLengthOffset(l1));
    if (l2 < 0 || l2 > kMaxSenorBytes)
        return Candidate::Invalid;
    *len = frame::length(l1, l2);
    if (avail < *len)
        return Candidate::Incomplete;
    return isMark(p + *len - 4, frame::kEndMark) ? Candidate::Complete : Candidate::Invalid;
}

bool FrameAssembler::claimPlausible(qint64 at) const
{
    // The beam data of a ping are range x 13568 bytes and the sensor part
    // holds what a few serial lines deliver during one ping; a length word
    // that says otherwise is more likely damage than a frame still arriving.
    const qint64 avail = qint64(buffer_.size()) - at;
    const char* p = buffer_.constData() + at;
    if (avail < kHeaderToL1)
        return true; // nothing claimed yet
    const qint64 range = le::read<quint16>(p, avail, frame::kRange, quint16(0));
    const qint64 l1 = i32At(p, avail, frame::kSonarLength);
    if (range <= 0 || l1 != pingderived::expectedSonarLength(range))
        return false;
    if (avail < frame::senorPartOffset(l1))
        return true;
    const qint64 l2 = i32At(p, avail, frame::senorLengthOffset(l1));
    return l2 >= 0 && l2 <= kPlausibleSenorBytes;
}

bool FrameAssembler::lookAhead()
{
    // A candidate found by resynchronising may be a stray "<<ST" whose
    // length words point far ahead. Watch the start markers behind it: the
    // first one that forms a whole valid frame proves it wrong. (The other
    // way round, a whole valid frame hidden inside real beam data, would
    // need a start marker, consistent lengths and an end marker exactly
    // where they point.)
    qint64 len = 0;
    qint64 best = -1;
    for (int k = 0; k < watched_.size();) {
        const Candidate c = candidateAt(watched_[k], &len);
        if (c == Candidate::Complete) {
            best = best < 0 ? watched_[k] : std::min(best, watched_[k]);
            ++k;
        } else if (c == Candidate::Invalid) {
            watched_.remove(k);
        } else {
            ++k;
        }
    }
    const qint64 size = buffer_.size();
    qint64 q = std::max(scanned_, pos_ + 1);
    while (best < 0) {
        q = findMarker(q);
        if (q < 0 || q + 4 > size)
            break;
        const Candidate c = candidateAt(q, &len);
        if (c == Candidate::Complete)
            best = q;
        else if (c == Candidate::Incomplete && watched_.size() < kMaxWatched)
            watched_.append(q);
        ++q;
    }
    if (best >= 0) {
        ++rejected_;
        scanned_ = best + 1;
        skipTo(best);
        return true;
    }
    scanned_ = q < 0 ? std::max(pos_ + 1, size - 3) : q;
    return false;
}

void FrameAssembler::process()
{
    for (;;) {
        const qint64 size = buffer_.size();
        const qint64 avail = size - pos_;
        if (avail < 4)
            break;
        const char* p = buffer_.constData() + pos_;

        if (isMark(p, frame::kStartMark)) {
            qint64 len = 0;
            const Candidate c = candidateAt(pos_, &len);
            if (c == Candidate::Invalid) {
                reject();
                continue;
            }
            if (c == Candidate::Incomplete) {
                const bool plausible = claimPlausible(pos_);
                if ((!clean_ || !plausible) && lookAhead())
                    continue;
                // Room for the whole frame once its length is known and believable.
                if (plausible && avail >= kHeaderToL1) {
                    const qint64 l1 = i32At(p, avail, frame::kSonarLength);
                    const qint64 room = len > 0 ? pos_ + len : pos_ + frame::senorPartOffset(l1) + kL2Guess + 6;
                    if (buffer_.capacity() < room)
                        buffer_.reserve(int(room));
                }
                break;
            }
            QByteArray out;
            if (pos_ == 0 && len == size) {
                out = std::move(buffer_);
                buffer_ = QByteArray();
            } else {
                out = buffer_.mid(int(pos_), int(len));
                pos_ += len;
            }
            clean_ = true;
            scanned_ = 0;
            watched_.clear();
            if (onFrame)
                onFrame(std::move(out));
            continue;
        }

        if (clean_ && isMark(p, "<<SS")) {
            // Only where a reply can begin: damaged data may hold these bytes too.
            // The reply ends after its 132 bytes or where the next frame starts.
            qint64 frameAt = -1;
            bool partial = false;
            for (qint64 from = pos_ + 4;;) {
                const qint64 next = findMarker(from);
                if (next < 0)
                    break;
                if (next + 4 > size || isMark(buffer_.constData() + next, frame::kStartMark)) {
                    frameAt = next;
                    partial = next + 4 > size;
                    break;
                }
                from = next + 1;
            }
            qint64 replyLen = -1;
            if (frameAt >= 0 && frameAt - pos_ < kVersionReplyBytes) {
                if (partial)
                    break; // a frame may start inside the reply's 132 bytes
                replyLen = frameAt - pos_;
            } else if (avail >= kVersionReplyBytes) {
                replyLen = kVersionReplyBytes;
            }
            if (replyLen < 0)
                break; // wait for the rest of the reply
            const QByteArray reply = buffer_.mid(int(pos_), int(replyLen));
            pos_ += replyLen;
            clean_ = true;
            scanned_ = 0;
            watched_.clear();
            if (onVersionReply)
                onVersionReply(reply);
            continue;
        }

        const qint64 next = findMarker(pos_ + 1);
        if (next < 0) {
            skipTo(size - 3); // the last three bytes may begin a marker
            break;
        }
        skipTo(next);
    }
    compact();
}

void FrameAssembler::compact()
{
    if (pos_ <= 0)
        return;
    if (pos_ >= buffer_.size())
        buffer_.clear();
    else
        buffer_.remove(0, int(pos_));
    scanned_ = std::max<qint64>(0, scanned_ - pos_);
    for (qint64& w : watched_)
        w -= pos_;
    pos_ = 0;
}
