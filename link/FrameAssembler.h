#pragma once
// Cuts the byte stream from the sonar head into ping frames. A frame is
// taken by its length words (L1 at 38, L2 at 42 + L1, L1 + L2 + 52 bytes in
// all) and accepted only when "<<ST" starts it and "ED>>" ends it where the
// lengths say; otherwise the assembler resynchronises at the next "<<ST".
// Every complete frame comes out exactly once however the stream is cut
// into reads; bytes between frames are skipped, a version reply "<<SS"
// found at a frame boundary (after a frame, a reply or at the start of the
// stream) is handed out on its own; inside damaged data it is skipped.
//
// No quadratic copying: a frame is copied at most once, and not at all when
// the reader fills the buffer up to the frame's end (bytesWanted()).

#include <QByteArray>
#include <QVector>
#include <functional>

#include "PingRecords.h"

class FrameAssembler
{
public:
    // What a frame can hold (300 m of beam data, the largest sensor part):
    // a larger claim is damage, as it is for the playback index, so nothing
    // is recorded that playback would not read.
    static constexpr qint64 kMaxSonarBytes = frame::kMaxSonarBytes;
    static constexpr qint64 kMaxSenorBytes = frame::kMaxSenorBytes;
    // A sensor part larger than this is believed only once its end marker
    // arrives; until then the frames behind it are looked for.
    static constexpr qint64 kPlausibleSenorBytes = 256 * 1024;
    // Start markers inside damaged data that are being watched at once.
    static constexpr int kMaxWatched = 64;
    static constexpr int kVersionReplyBytes = 132;

    std::function<void(QByteArray&& frame)> onFrame;
    std::function<void(const QByteArray& reply)> onVersionReply;

    // Appends one read and hands out every frame it completes.
    void feed(const QByteArray& chunk);
    void feed(const char* data, qint64 n);

    // Reading straight into the buffer: tail(n) gives room for n bytes,
    // commit(got) keeps the first got of them and processes the buffer.
    char* tail(qint64 n);
    void commit(qint64 got);

    // Bytes that complete the next thing the assembler waits for (the
    // header up to L1, the sonar part and L2, or the rest of the frame);
    // 0 while it is looking for a start marker.
    qint64 bytesWanted() const;

    void clear();
    qint64 bufferedBytes() const { return qint64(buffer_.size()) - pos_; }

    // Counters since construction.
    qint64 skippedBytes() const { return skippedBytes_; }
    qint64 rejectedCandidates() const { return rejected_; }

private:
    enum class Candidate { Complete, Incomplete, Invalid };
    // What the bytes at `at` are: a whole valid frame (its length in *len),
    // the start of one, or no frame at all.
    Candidate candidateAt(qint64 at, qint64* len) const;
    // Whether the length words of the candidate at `at` agree with its own
    // range and a sensor part of sane size (true while they have not arrived).
    bool claimPlausible(qint64 at) const;
    // After damage or an implausible claim: looks past the incomplete
    // candidate at pos_ for a complete frame and skips to it; true when it did.
    bool lookAhead();
    void process();
    void reject(); // drop the candidate at pos_ and look again from pos_ + 1
    void skipTo(qint64 next);
    qint64 findMarker(qint64 from) const; // next "<<ST" or "<<SS" at or after from, or -1
    void compact();

    QByteArray buffer_;
    qint64 pos_ = 0;
    // The candidate at pos_ follows a frame, a version reply or the start
    // of the stream; otherwise it was found by resynchronising.
    bool clean_ = true;
    qint64 scanned_ = 0;      // look-ahead has searched up to here
    QVector<qint64> watched_; // incomplete candidates past pos_
    qint64 tailBase_ = -1;
    qint64 skippedBytes_ = 0;
    qint64 rejected_ = 0;
};
