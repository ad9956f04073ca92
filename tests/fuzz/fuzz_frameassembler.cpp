// The frame assembler under arbitrary bytes and arbitrary cutting into reads.
//
// Always: every frame out starts with "<<ST", ends with "ED>>", is
// L1 + L2 + 52 bytes by its own length words and is the stream's bytes at the
// place it was taken from; frames and replies come out in stream order, never
// twice, and skipped + taken + still buffered bytes add up to the stream.
// For a clean stream of frames (and replies) however it is cut: exactly
// those frames, each once, and every reply.
#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QVector>
#include <cstring>
#include <vector>

#include "ByteIO.h"
#include "FrameAssembler.h"
#include "FuzzCheck.h"
#include "PingRecords.h"

namespace {

struct Outcome
{
    QVector<QByteArray> frames;
    QVector<QByteArray> replies;
};

// Feeds the stream in pieces of the given sizes, the rest in one piece,
// through feed() or the way the link reads its socket (tail/commit up to
// bytesWanted()). Few reads per run keep the fuzzer fast; the sizes reach
// every cut.
Outcome run(const QByteArray& stream, const std::vector<int>& cuts, bool likeTheLink)
{
    FrameAssembler a;
    Outcome out;
    qint64 taken = 0; // bytes of frames and replies handed out
    a.onFrame = [&](QByteArray&& f) {
        FUZZ_CHECK(f.size() >= frame::kOverheadBytes);
        FUZZ_CHECK(f.startsWith(frame::kStartMark));
        FUZZ_CHECK(f.endsWith(frame::kEndMark));
        const qint64 l1 = le::read<qint32>(f, frame::kSonarLength, -1);
        FUZZ_CHECK(l1 >= 0);
        const qint64 l2 = le::read<qint32>(f, frame::senorLengthOffset(l1), -1);
        FUZZ_CHECK(l2 >= 0);
        FUZZ_CHECK(frame::length(l1, l2) == f.size());
        const qint64 at = a.skippedBytes() + taken;
        FUZZ_CHECK(stream.mid(int(at), f.size()) == f);
        taken += f.size();
        out.frames.append(std::move(f));
    };
    a.onVersionReply = [&](const QByteArray& r) {
        FUZZ_CHECK(r.startsWith("<<SS"));
        FUZZ_CHECK(r.size() <= FrameAssembler::kVersionReplyBytes);
        const qint64 at = a.skippedBytes() + taken;
        FUZZ_CHECK(stream.mid(int(at), r.size()) == r);
        taken += r.size();
        out.replies.append(r);
    };
    qint64 at = 0;
    for (size_t k = 0; at < stream.size(); ++k) {
        qint64 n = std::min<qint64>(k < cuts.size() ? cuts[k] : stream.size(), stream.size() - at);
        if (likeTheLink) {
            if (a.bytesWanted() > 0)
                n = std::min(n, a.bytesWanted());
            char* p = a.tail(n);
            std::memcpy(p, stream.constData() + at, size_t(n));
            a.commit(n);
        } else {
            a.feed(stream.mid(int(at), int(n)));
        }
        at += n;
        FUZZ_CHECK(a.skippedBytes() + taken + a.bufferedBytes() == at);
    }
    return out;
}

std::vector<int> cutsFrom(FuzzedDataProvider& in)
{
    std::vector<int> cuts;
    const int n = in.ConsumeIntegralInRange(0, 16);
    for (int i = 0; i < n; ++i)
        cuts.push_back(in.ConsumeIntegralInRange(1, 70000));
    return cuts;
}

// Bytes from the input, repeated to fill n.
QByteArray filled(FuzzedDataProvider& in, int n)
{
    const std::string seed = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 256));
    QByteArray b(n, '\0');
    if (!seed.empty())
        for (int i = 0; i < n; ++i)
            b[i] = seed[size_t(i) % seed.size()];
    return b;
}

// A frame as the head sends it: L1 = range x 13568, a small sensor part.
QByteArray headFrame(FuzzedDataProvider& in)
{
    const quint16 range = in.ConsumeIntegralInRange<quint16>(1, 3);
    const int l1 = int(pingderived::expectedSonarLength(range));
    const int l2 = in.ConsumeIntegralInRange(0, 3000);
    QByteArray f = filled(in, int(frame::length(l1, l2)));
    std::memcpy(f.data(), frame::kStartMark, 4);
    le::put<quint16>(f, frame::kRange, range);
    le::put<qint32>(f, frame::kSonarLength, l1);
    le::put<qint32>(f, frame::senorLengthOffset(l1), l2);
    std::memcpy(f.data() + f.size() - 4, frame::kEndMark, 4);
    return f;
}

// A version reply whose body holds no marker; shorter ones only before a frame.
QByteArray reply(FuzzedDataProvider& in, bool full)
{
    const int n
        = full ? FrameAssembler::kVersionReplyBytes : in.ConsumeIntegralInRange(4, FrameAssembler::kVersionReplyBytes);
    QByteArray r = filled(in, n);
    r.replace('<', 'x');
    std::memcpy(r.data(), "<<SS", 4);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool clean = in.ConsumeBool();
    const bool likeTheLink = in.ConsumeBool();
    const std::vector<int> cuts = cutsFrom(in);
    if (!clean) {
        const std::string rest = in.ConsumeRemainingBytesAsString();
        const QByteArray stream(rest.data(), int(rest.size()));
        run(stream, cuts, likeTheLink);
        return 0;
    }
    QByteArray stream;
    QVector<QByteArray> frames, replies;
    const int items = in.ConsumeIntegralInRange(1, 6);
    for (int i = 0; i < items; ++i) {
        if (in.ConsumeIntegralInRange(0, 3) == 0) {
            // A short reply is ended by the next frame; the last reply is whole.
            replies.append(reply(in, i == items - 1));
            stream += replies.last();
        }
        frames.append(headFrame(in));
        stream += frames.last();
    }
    const Outcome cut = run(stream, cuts, likeTheLink);
    FUZZ_CHECK(cut.frames == frames);
    FUZZ_CHECK(cut.replies == replies);
    return 0;
}
