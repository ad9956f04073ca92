/*
 * Checks the memory layout of the detection result, the side-scan width and frame length
 * arithmetic, the defaults of a fresh ping, and the shared frame queue, first on one thread and
 * then between two. Copies of the queue handle refer to one queue, so Producer can append on its
 * thread while Consumer reads and trims through the handle it gets with the signal. The thread
 * test waits for the producer's flag, then for an empty queue, and joins both threads before it
 * reads what the consumer saw.
 */
#include "PingRecords.h"
#include "TestSupport.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstddef>
#include <cstring>

// Appends numbered frames on its own thread and announces the shared queue
// by a queued signal, as the link does.
class Producer : public QObject
{
    Q_OBJECT
public:
    explicit Producer(_DataVector q)
        : queue(std::move(q))
    { }
    _DataVector queue;
public Q_SLOTS:
    void run(int count)
    {
        for (int i = 0; i < count; ++i) {
            QByteArray f(frame::kStartMark, 4);
            f.append(reinterpret_cast<const char*>(&i), 4);
            queue->append(f);
            Q_EMIT announced(queue);
        }
        finished.store(true);
    }
Q_SIGNALS:
    void announced(_DataVector queue);

public:
    // Written on the producer's thread and polled on the test's thread. It is stored after the
    // last append, so once it is true an empty queue means that no more frames will come.
    std::atomic<bool> finished { false };
};

// Reads and trims with the hub's rule on another thread.
class Consumer : public QObject
{
    Q_OBJECT
public:
    QVector<int> seen;
public Q_SLOTS:
    void take(_DataVector q)
    {
        int i = 0;
        for (; i < q->size(); ++i) {
            const int n = q->size();
            // Drops frames already read while the queue is still long. With n = 20 and i = 7, 6 <
            // 7 < 19 holds: seven read frames go and the old frame 7 becomes index 0, so the
            // restart neither skips nor repeats one.
            if (n >= 20 && n / 3 < i && i < n - 1) {
                q->removeFirst(i);
                i = 0;
            }
            const QByteArray f = q->at(i);
            // A frame of the wrong size is recorded as -1, which matches no expected number.
            int v = -1;
            if (f.size() == 8)
                std::memcpy(&v, f.constData() + 4, 4);
            seen.append(v);
        }
        // Removes just the i frames read, so one appended after the last size check stays for its
        // own later announcement.
        q->removeFirst(i);
    }
};

class TestPingRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void resultLayout();
    void halfWidth_data();
    void halfWidth();
    void newPingDefaults();
    void queueBasics();
    void queueAcrossThreads();
};

void TestPingRecords::resultLayout()
{
    // The layout is pinned by static_asserts; here the buffers it points to
    // are the sizes the side-scan and fan consumers rely on.
    QCOMPARE(sizeof(BottomCalculationResult), size_t(9960));
    QCOMPARE(offsetof(BottomCalculationResult, sideScanBlock), size_t(9944));
    QVERIFY(zelph::kSideScanRows * pingderived::sideScanValues(pingderived::expectedSonarLength(300))
        <= zelph::kSideScanFloats);
    QVERIFY(zelph::kFanWidth * zelph::kFanHeight <= zelph::kFanImageBytes);
}

void TestPingRecords::halfWidth_data()
{
    QTest::addColumn<qint64>("sonarLength");
    QTest::addColumn<int>("half");
    QTest::newRow("5 m") << qint64(67840) << 132;
    // 135680 / 512 is 265, and the odd quotient goes down to the even 264.
    QTest::newRow("10 m, odd quotient") << qint64(135680) << 264;
    QTest::newRow("300 m") << qint64(4070400) << 7950;
    QTest::newRow("5*512+100") << qint64(5 * 512 + 100) << 4;
    QTest::newRow("4*512") << qint64(4 * 512) << 4;
    QTest::newRow("under one sample") << qint64(511) << 0;
    QTest::newRow("empty") << qint64(0) << 0;
    QTest::newRow("negative") << qint64(-4096) << 0;
}

void TestPingRecords::halfWidth()
{
    QFETCH(qint64, sonarLength);
    QFETCH(int, half);
    QCOMPARE(pingderived::sideScanHalfWidth(sonarLength), half);
    QCOMPARE(pingderived::sideScanValues(sonarLength), 2 * half);
}

void TestPingRecords::newPingDefaults()
{
    const PingData p;
    QVERIFY(p.frameMark.isEmpty());
    QCOMPARE(p.pingTime, -1);
    QCOMPARE(p.pingNumber, 0);
    QCOMPARE(p.sonarLength, 0);
    QCOMPARE(pingderived::expectedSonarLength(20), qint64(271360));
    QCOMPARE(frame::length(1000, 200), qint64(1252));
    QCOMPARE(frame::length(0x7fffffff, 0x7fffffff), qint64(0x7fffffff) * 2 + 52);
}

void TestPingRecords::queueBasics()
{
    _DataVector a = makeDataVector();
    _DataVector b = a; // same queue
    a->append("one");
    a->append("two");
    a->append("three");
    QCOMPARE(b->size(), 3);
    QCOMPARE(b->at(1), QByteArray("two"));
    QVERIFY(b->at(3).isEmpty());
    QVERIFY(b->at(-1).isEmpty());
    b->removeFirst(2);
    QCOMPARE(a->size(), 1);
    QCOMPARE(a->at(0), QByteArray("three"));
    a->removeFirst(10);
    QVERIFY(b->isEmpty());
}

void TestPingRecords::queueAcrossThreads()
{
    // Queued signals copy their arguments through the meta-type system, so _DataVector must be
    // registered before an announcement can be delivered.
    registerPingRecordTypes();
    QCOMPARE(QMetaType::type("_DataVector"), qMetaTypeId<_DataVector>());

    const int count = 3000;
    _DataVector q = makeDataVector();
    QThread producerThread, consumerThread;
    Producer producer(q);
    Consumer consumer;
    producer.moveToThread(&producerThread);
    consumer.moveToThread(&consumerThread);
    connect(&producer, &Producer::announced, &consumer, &Consumer::take, Qt::QueuedConnection);
    producerThread.start();
    consumerThread.start();
    testsupport::postTo(&producer, [&producer, count] { producer.run(count); });
    QTRY_VERIFY_WITH_TIMEOUT(producer.finished.load(), 30000);
    // Let the consumer drain what was announced last.
    QTRY_VERIFY_WITH_TIMEOUT(q->isEmpty(), 30000);
    producerThread.quit();
    consumerThread.quit();
    producerThread.wait();
    consumerThread.wait();

    QCOMPARE(consumer.seen.size(), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(consumer.seen.at(i), i);
}

QTEST_GUILESS_MAIN(TestPingRecords)
#include "tst_pingrecords.moc"
