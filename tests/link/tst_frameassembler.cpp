// Cutting the byte stream into frames: every complete frame exactly once
// however the stream is cut, resynchronisation after damage, version
// replies between frames.
#include <QtTest>

#include "ByteIO.h"
#include "FrameAssembler.h"
#include "PingRecords.h"
#include "TestFrames.h"

namespace {
// Beam data of a 5 m ping: length words that agree with the header's range.
constexpr int kBeam = 5 * 13568;

// Records what an assembler hands out, in order of arrival. attach() stores this collector's
// address in the callbacks, so it must stay alive and in place for as long as the assembler is
// being fed.
struct Collector
{
    QVector<QByteArray> frames;
    QVector<QByteArray> replies;
    void attach(FrameAssembler& a)
    {
        // The frame arrives as an rvalue and is moved into the list, so a large frame is not
        // copied again just to be compared.
        a.onFrame = [this](QByteArray&& f) { frames.append(std::move(f)); };
        a.onVersionReply = [this](const QByteArray& r) { replies.append(r); };
    }
};

// mid() clips at the end of the stream, so the last chunk may be shorter. The chunk must be above
// zero, or the loop would not advance.
void feedInChunks(FrameAssembler& a, const QByteArray& stream, int chunk)
{
    for (int i = 0; i < stream.size(); i += chunk)
        a.feed(stream.mid(i, chunk));
}

// What a fresh assembler gives for the stream read in chunks.
struct Fed : Collector
{
    // Bytes still held after the last chunk; 0 means that nothing is left waiting for data that
    // will not come.
    qint64 buffered = 0;
};
// Builds a new assembler for each call, so no leftover bytes carry over from one chunk size to the
// next. The buffered count is read here because the assembler is gone once the function returns.
Fed feedFresh(const QByteArray& stream, int chunk)
{
    FrameAssembler a;
    Fed f;
    f.attach(a);
    feedInChunks(a, stream, chunk);
    f.buffered = a.bufferedBytes();
    return f;
}
} // namespace

// Each private slot is one test, and one with a _data twin runs once per row. The tests create
// their own assemblers, so they do not depend on the order they run in.
class TstFrameAssembler : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyChunkingGivesEveryFrameOnce_data()
    {
        QTest::addColumn<int>("chunk");
        // The 42 bytes up to the end of the first length word are straddled by 41, 42 and 43; 1 to
        // 3 split every four-byte marker. The stream is about 6.4 kB, so 1 << 20 delivers it in a
        // single read.
        for (int c : { 1, 2, 3, 4, 5, 7, 41, 42, 43, 1024, 4095, 4096, 1 << 20 })
            QTest::newRow(qPrintable(QString::number(c))) << c;
    }
    void everyChunkingGivesEveryFrameOnce()
    {
        QFETCH(int, chunk);
        QVector<QByteArray> sent;
        // The junk ends in three bytes of a start marker and the real "<<ST" follows at once. A
        // search that gives up its partial match without looking at the same bytes again would
        // miss the first frame.
        QByteArray stream("junk before the first frame <<S");
        for (int p = 1; p <= 6; ++p) {
            sent.append(testframes::make(p, 800 + 37 * p, 60 + p));
            stream += sent.last();
            // The reply begins "<<SS" and so shares three bytes with a frame's marker; only the
            // fourth tells them apart.
            if (p == 3)
                stream += testframes::versionReply();
        }
        FrameAssembler a;
        Collector c;
        c.attach(a);
        feedInChunks(a, stream, chunk);
        QCOMPARE(c.frames, sent);
        QCOMPARE(c.replies.size(), 1);
        QCOMPARE(c.replies.first(), testframes::versionReply());
        QCOMPARE(a.bufferedBytes(), 0);
    }

    void everyCutOfTwoReads()
    {
        // Frames k, k+1, k+2 with the cut anywhere, markers split included.
        const QByteArray f1 = testframes::make(1, 300, 20), f2 = testframes::make(2, 250, 10),
                         f3 = testframes::make(3, 320, 0);
        const QByteArray stream = f1 + f2 + f3;
        // The stream is 372 + 312 + 372 = 1056 bytes. Cuts 0 and 1056 make one of the two reads
        // empty, which must do no harm.
        for (int cut = 0; cut <= stream.size(); ++cut) {
            FrameAssembler a;
            Collector c;
            c.attach(a);
            a.feed(stream.left(cut));
            a.feed(stream.mid(cut));
            QCOMPARE(c.frames.size(), 3);
            QCOMPARE(c.frames[0], f1);
            QCOMPARE(c.frames[1], f2);
            QCOMPARE(c.frames[2], f3);
        }
    }

    void severalFramesInOneRead()
    {
        QByteArray stream;
        QVector<QByteArray> sent;
        for (int p = 10; p < 20; ++p) {
            sent.append(testframes::make(p, 500, 40));
            stream += sent.last();
        }
        FrameAssembler a;
        Collector c;
        c.attach(a);
        // The five missing bytes are one padding byte and the whole "ED>>", so the tenth frame has
        // all its data but no end marker.
        a.feed(stream.left(stream.size() - 5)); // the last frame is not complete yet
        QCOMPARE(c.frames.size(), 9);
        a.feed(stream.right(5));
        QCOMPARE(c.frames, sent);
    }

    void damagedFrameIsDroppedAndStreamResyncs()
    {
        QByteArray bad = testframes::make(2, 600, 30);
        bad[bad.size() - 1] = 'X'; // wrong end marker
        QByteArray truncated = testframes::make(4, 600, 30);
        // The lost ten bytes are four of the last data part, two of padding and the end marker.
        // The lengths now reach ten bytes into f5, so rejecting this frame must not throw away the
        // bytes it claimed.
        truncated.chop(10); // the rest never came
        QByteArray hugeLength = testframes::make(6, 600, 30);
        // Offset 38 holds the beam length. A negative value has to be refused before it is used to
        // work out where the frame ends.
        le::put<qint32>(hugeLength, 38, -5);
        const QByteArray f1 = testframes::make(1, 600, 30), f3 = testframes::make(3, 600, 30),
                         f5 = testframes::make(5, 600, 30), f7 = testframes::make(7, 600, 30);
        const QByteArray stream = f1 + bad + f3 + truncated + f5 + hugeLength + f7;
        for (int chunk : { 1, 13, 4096 }) {
            FrameAssembler a;
            Collector c;
            c.attach(a);
            feedInChunks(a, stream, chunk);
            QCOMPARE(c.frames.size(), 4);
            QCOMPARE(c.frames[0], f1);
            QCOMPARE(c.frames[1], f3);
            QCOMPARE(c.frames[2], f5);
            QCOMPARE(c.frames[3], f7);
            // A lower bound, because the beam and the part behind it also carry "<<ST" patterns
            // that may be tried and rejected while resynchronising.
            QVERIFY(a.rejectedCandidates() >= 3);
        }
    }

    void strayStartMarkerDoesNotHoldBackFrames()
    {
        // Damaged bytes holding "<<ST" with a plausible 5 MB length: the
        // frames behind it come out without waiting for 5 MB.
        QByteArray stray("xx<<ST");
        // Four marker bytes and 34 zeros put the length word at offset 38, where a real header has
        // it. The range word among the zeros is 0.
        stray += QByteArray(34, '\0');
        const qint32 l1 = 5000000;
        stray.append(reinterpret_cast<const char*>(&l1), 4);
        stray += QByteArray(300, 'j');
        const QByteArray f0 = testframes::make(1, 500, 20), f1 = testframes::make(2, 500, 20),
                         f2 = testframes::make(3, 20000, 20);
        // Only about 21 kB follow the stray marker, so an assembler waiting for the claimed 5 MB
        // would never deliver f1 and f2.
        const QByteArray stream = f0 + stray + f1 + f2;
        for (int chunk : { 1, 7, 4095 }) {
            FrameAssembler a;
            Collector c;
            c.attach(a);
            feedInChunks(a, stream, chunk);
            QCOMPARE(c.frames.size(), 3);
            QCOMPARE(c.frames[1], f1);
            QCOMPARE(c.frames[2], f2);
            QCOMPARE(a.bufferedBytes(), 0);
        }
    }

    // A damaged length word right after a good frame: the frames behind it
    // come out at once, not after the claimed megabytes arrived.
    void implausibleLengthDoesNotHoldBackFrames_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<qint32>("value");
        // In the layout of make() the second length follows the beam, at 42 + 67840 = 67882. The
        // rows damage one word each and leave the other intact.
        const int l1At = frame::kSonarLength, l2At = int(frame::senorLengthOffset(kBeam));
        QTest::newRow("L1 near the cap") << l1At << qint32(8000000);
        QTest::newRow("L1 of another range") << l1At << qint32(pingderived::expectedSonarLength(300));
        QTest::newRow("L1 slightly short") << l1At << qint32(kBeam - 512);
        QTest::newRow("L2 of 4 MB") << l2At << qint32(4000000);
        QTest::newRow("L2 of 1 MB") << l2At << qint32(1 << 20);
    }
    void implausibleLengthDoesNotHoldBackFrames()
    {
        QFETCH(int, offset);
        QFETCH(qint32, value);
        const QByteArray f1 = testframes::make(1, kBeam, 200), f3 = testframes::make(3, kBeam, 180),
                         f4 = testframes::make(4, kBeam, 220);
        QByteArray bad = testframes::make(2, kBeam, 200);
        // Only the number changes; the frame keeps its true size, so f3 starts right behind it.
        // The whole stream is about 272 kB, less than the megabytes claimed in the L2 rows, so
        // waiting for them would lose f3 and f4.
        le::put<qint32>(bad, offset, value);
        const QByteArray stream = f1 + bad + f3 + f4;
        for (int chunk : { 1, 4096, 65536, int(stream.size()) }) {
            const Fed r = feedFresh(stream, chunk);
            QCOMPARE(r.frames, (QVector<QByteArray> { f1, f3, f4 }));
            QCOMPARE(r.buffered, 0);
        }
    }

    // Whole and well-marked, but larger than any frame can be: damage, as
    // the playback index reads it too.
    void frameBeyondThreeHundredMetresIsRejected()
    {
        const QByteArray f1 = testframes::make(1, kBeam, 200), f3 = testframes::make(3, kBeam, 200);
        // make() derives the range word from the size, so header and length agree here and the end
        // marker is in place. Size alone has to cause the rejection.
        const QByteArray huge = testframes::make(2, int(pingderived::expectedSonarLength(301)), 200);
        for (int chunk : { 4096, 1 << 22 }) {
            const Fed r = feedFresh(f1 + huge + f3, chunk);
            QCOMPARE(r.frames, (QVector<QByteArray> { f1, f3 }));
        }
    }

    // A claim that fits its range is waited for: a slow frame is not
    // skipped for a frame-like pattern inside it.
    void plausibleFrameIsWaitedFor()
    {
        QByteArray inner = testframes::make(9, 400, 20, false);
        QByteArray f2 = testframes::make(2, kBeam, 200, false);
        // The 472 bytes replace as many beam bytes, so the outer lengths stay right. The inner
        // frame is complete by byte 672 of f2, long before f2 ends at 68092; handing it out early
        // would give ping 9 instead of ping 2.
        f2.replace(200, inner.size(), inner);
        const QByteArray f1 = testframes::make(1, kBeam, 200);
        QCOMPARE(feedFresh(f1 + f2, 997).frames, (QVector<QByteArray> { f1, f2 }));
    }

    // A version reply counts only where one can begin; the same bytes in
    // damaged data are skipped.
    void versionReplyOnlyAtFrameBoundaries_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("replies");
        QTest::newRow("after a frame") << "after frame" << 1;
        QTest::newRow("in a frame with a bad end marker") << "bad end" << 0;
        QTest::newRow("in a frame cut short") << "cut short" << 0;
        QTest::newRow("in junk between frames") << "junk" << 0;
        QTest::newRow("behind junk at the start") << "junk first" << 0;
    }
    void versionReplyOnlyAtFrameBoundaries()
    {
        QFETCH(QString, where);
        QFETCH(int, replies);
        const QByteArray reply = testframes::versionReply();
        const QByteArray f1 = testframes::make(1, kBeam, 200), f3 = testframes::make(3, kBeam, 200);
        QByteArray damaged = testframes::make(2, kBeam, 200);
        // Overwrites 132 beam bytes, 300 into the beam, without changing the frame's size. The
        // reply only comes into view when the frame around it is rejected and its bytes are
        // searched.
        damaged.replace(42 + 300, reply.size(), reply);
        QByteArray middle;
        if (where == QLatin1String("after frame"))
            middle = reply;
        else if (where == QLatin1String("bad end"))
            middle = damaged.left(damaged.size() - 1) + 'X';
        else if (where == QLatin1String("cut short"))
            middle = damaged.left(damaged.size() - 1000);
        else if (where == QLatin1String("junk"))
            middle = "\x01\x02garbage" + reply;
        // In the "junk first" row the reply stands before f1 and middle stays empty; the other
        // rows place their bytes between two good frames.
        const QByteArray stream = where == QLatin1String("junk first") ? "xyz" + reply + f1 + f3 : f1 + middle + f3;
        for (int chunk : { 1, 7, 4096, int(stream.size()) }) {
            const Fed r = feedFresh(stream, chunk);
            QCOMPARE(r.replies.size(), replies);
            QCOMPARE(r.frames, (QVector<QByteArray> { f1, f3 }));
        }
    }

    void versionReplyAtStartAndShortReply()
    {
        // A reply first, then a shorter one cut short by a frame.
        const QByteArray f = testframes::make(1, 400, 10);
        // The different FPGA byte tells this reply from the first one. It has 60 of 132 bytes, so
        // its end is known only from the start marker of the frame behind it.
        const QByteArray shortReply = testframes::versionReply(0x06).left(60);
        const QByteArray stream = testframes::versionReply() + shortReply + f;
        for (int chunk : { 1, 5, 200 }) {
            FrameAssembler a;
            Collector c;
            c.attach(a);
            feedInChunks(a, stream, chunk);
            QCOMPARE(c.frames.size(), 1);
            QCOMPARE(c.frames[0], f);
            QCOMPARE(c.replies.size(), 2);
            QCOMPARE(c.replies[0], testframes::versionReply());
            QCOMPARE(c.replies[1], shortReply);
        }
    }

    void readingUpToFrameEndsHandsFramesOverWhole()
    {
        // A 300 m frame read the way the link reads its socket.
        const QByteArray big = testframes::make(42, 300 * 13568, 5000);
        const QByteArray small = testframes::make(43, 13568, 200);
        const QByteArray stream = big + small + big;
        FrameAssembler a;
        Collector c;
        c.attach(a);
        // An empty assembler asks for the bytes up to and including the first length word, the
        // least it needs to size the beam.
        QCOMPARE(a.bytesWanted(), qint64(42));
        qint64 at = 0;
        int reads = 0;
        while (at < stream.size()) {
            qint64 n = std::min<qint64>(65536, stream.size() - at);
            // Keeps a read from running past the point the assembler asked for. Zero is left out
            // because a read of no bytes would never end the loop.
            if (a.bytesWanted() > 0)
                n = std::min(n, a.bytesWanted());
            char* p = a.tail(n);
            std::memcpy(p, stream.constData() + at, size_t(n));
            a.commit(n);
            at += n;
            ++reads;
            // Since no read crosses a frame's end, the buffer holds at most one frame.
            QVERIFY(a.bufferedBytes() <= big.size());
        }
        QCOMPARE(c.frames.size(), 3);
        QCOMPARE(c.frames[0], big);
        QCOMPARE(c.frames[1], small);
        QCOMPARE(c.frames[2], big);
        // A big frame takes 42 bytes, then 4070404 in 63 reads, then 5006: 65 reads. The small one
        // takes 3, so 65 + 3 + 65 = 133.
        QVERIFY(reads < 200);
    }

    void bytesWantedFollowsTheLengthWords()
    {
        const QByteArray f = testframes::make(1, 1000, 100);
        FrameAssembler a;
        a.feed(f.left(10));
        // 42 - 10 = 32 bytes are missing up to the end of the first length word.
        QCOMPARE(a.bytesWanted(), qint64(32));
        a.feed(f.mid(10, 32));
        // 1000 beam bytes and the 4 of the second length word.
        QCOMPARE(a.bytesWanted(), qint64(1004));
        a.feed(f.mid(42, 1004));
        // 100 data bytes, 2 of padding and 4 of end marker.
        QCOMPARE(a.bytesWanted(), qint64(106));
        // Eight bytes of any content count as data here, 106 - 8 = 98, as the end marker is not
        // reached yet.
        a.feed("garbage!");
        QCOMPARE(a.bytesWanted(), qint64(98));
    }

    void clearDropsPartialFrame()
    {
        const QByteArray f = testframes::make(1, 1000, 100);
        FrameAssembler a;
        Collector c;
        c.attach(a);
        a.feed(f.left(500));
        // Without this the old header would still claim 652 bytes, and the start of the new frame
        // would be counted into the old one.
        a.clear();
        a.feed(f);
        QCOMPARE(c.frames.size(), 1);
        QCOMPARE(c.frames[0], f);
    }
};

// Runs the tests without creating an application object; none of them needs an event loop.
QTEST_APPLESS_MAIN(TstFrameAssembler)
#include "tst_frameassembler.moc"
