// The raw recorder: files hold exactly the frames given, rollover at the
// limit into a new file of the same folder, failures are reported once per
// run and recording goes on, closing never overlaps a write.
#include <QtTest>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <csignal>
#include <mutex>
#include <sys/resource.h>

#include "OperatorMessage.h"
#include "SaveDebugData.h"
#include "TestFrames.h"
#include "TestSupport.h"

namespace {
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using testsupport::operatorTexts;
using testsupport::postTo;

QVector<bool> statuses(const QSignalSpy& spy)
{
    QVector<bool> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toBool();
    return out;
}

const QString kSaveFailed = QStringLiteral("数据保存失败...");

// Limits the size of files this process writes, so a write crossing it is
// cut short the way a filling disk cuts it.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = saved_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_ {};
    void (*previous_)(int) = nullptr;
};
} // namespace

class TstSaveDebugData : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writesFramesUnchanged()
    {
        testsupport::IsolatedWorkDir dir;
        SaveDebugData r;
        QSignalSpy status(&r, &SaveDebugData::SendSaveDataStatus);
        r.setSavePath(dir.file(QStringLiteral("line1.dat")));
        QByteArray expected;
        for (int p = 1; p <= 5; ++p) {
            const QByteArray f = testframes::make(p, 2000 + p, 50);
            r.SaveData(f);
            expected += f;
        }
        r.SaveData(QByteArray()); // ignored
        QVERIFY(r.hasOpenFile());
        r.CloseFile();
        QVERIFY(!r.hasOpenFile());
        QCOMPARE(readAll(dir.file(QStringLiteral("line1.dat"))), expected);
        QCOMPARE(r.framesWritten(), qint64(5));
        QCOMPARE(status.count(), 0);
    }

    // An earlier recording is never truncated: it gives way to the next
    // free name of the rollover sequence, and the log says which. An empty
    // file holds nothing to lose and is used as it is.
    void existingRecordingIsKeptAndRestartOpensNewPath()
    {
        testsupport::IsolatedWorkDir dir;
        {
            QFile old(dir.file(QStringLiteral("a.dat")));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old contents");
            QFile empty(dir.file(QStringLiteral("b.dat")));
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        SaveDebugData r;
        QSignalSpy msgs(&r, &SaveDebugData::SendTBMessage);
        r.setSavePath(dir.file(QStringLiteral("a.dat")));
        const QByteArray f1 = testframes::make(1), f2 = testframes::make(2);
        r.SaveData(f1);
        const QString instead = r.currentFileName();
        r.CloseFile();
        r.setSavePath(dir.file(QStringLiteral("b.dat")));
        r.SaveData(f2);
        r.CloseFile();
        QCOMPARE(readAll(dir.file(QStringLiteral("a.dat"))), QByteArray("old contents"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}(_\\d+)?\\.dat$"))
                    .match(QFileInfo(instead).fileName())
                    .hasMatch());
        QCOMPARE(QFileInfo(instead).absolutePath(), dir.path());
        QCOMPARE(readAll(instead), f1);
        QCOMPARE(readAll(dir.file(QStringLiteral("b.dat"))), f2);
        QCOMPARE(operatorTexts(msgs).size(), 1);
        QVERIFY2(operatorTexts(msgs).first().contains(instead), qPrintable(operatorTexts(msgs).first()));
    }

    // The file (or its folder) is deleted while frames go on arriving: the
    // recorder notices within about a second, reports the failure, and goes
    // on in a new file of the same folder, which starts with the frames
    // written since its last check; the rest count as not saved.
    void deletedRecordingIsReportedAndRecordingGoesOn_data()
    {
        QTest::addColumn<bool>("wholeFolder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void deletedRecordingIsReportedAndRecordingGoesOn()
    {
        QFETCH(bool, wholeFolder);
        testsupport::IsolatedWorkDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("survey")));
        const QString first = dir.file(QStringLiteral("survey/line.dat"));
        SaveDebugData r;
        QSignalSpy status(&r, &SaveDebugData::SendSaveDataStatus);
        QSignalSpy msgs(&r, &SaveDebugData::SendTBMessage);
        r.setSavePath(first);
        QVector<QByteArray> frames;
        auto save = [&]() {
            frames << testframes::make(frames.size() + 1, 500, 20);
            r.SaveData(frames.last());
        };
        for (int i = 0; i < 3; ++i)
            save();
        QCOMPARE(r.currentFileName(), first);
        if (wholeFolder)
            QVERIFY(QDir(dir.file(QStringLiteral("survey"))).removeRecursively());
        else
            QVERIFY(QFile::remove(first));
        // The recorder notices at a save, within its check interval.
        auto movedOn = [&] {
            save();
            return r.currentFileName() != first;
        };
        QTRY_VERIFY_WITH_TIMEOUT(movedOn(), 30000);
        for (int i = 0; i < 3; ++i)
            save();
        const QString second = r.currentFileName();
        r.CloseFile();

        QCOMPARE(QFileInfo(second).absolutePath(), QFileInfo(first).absolutePath());
        QVERIFY(!QFileInfo::exists(first));
        QCOMPARE(statuses(status), (QVector<bool> { false, true }));
        const QStringList texts = operatorTexts(msgs);
        QVERIFY2(texts.size() == 2 && texts[0].startsWith(kSaveFailed) && texts[0].contains(first)
                && texts[1].contains(second),
            qPrintable(texts.join(QLatin1Char('|'))));
        // The new file is a clean run of the last frames, none twice.
        const QByteArray kept = readAll(second);
        const qint64 lost = r.framesNotSaved();
        QByteArray expected;
        for (int i = int(lost); i < frames.size(); ++i)
            expected += frames[i];
        QCOMPARE(kept, expected);
        QCOMPARE(r.framesWritten() + lost, qint64(frames.size()));
        QCOMPARE(r.bytesWritten(), qint64(kept.size()));
    }

    // A reconnection goes on in the next file of the rollover sequence.
    void nextFileContinuesInTheSameFolder()
    {
        testsupport::IsolatedWorkDir dir;
        const QString first = dir.file(QStringLiteral("line.dat"));
        SaveDebugData r;
        r.setSavePath(first);
        const QByteArray f1 = testframes::make(1), f2 = testframes::make(2);
        r.SaveData(f1);
        r.NextFile();
        r.SaveData(f2);
        const QString second = r.currentFileName();
        r.CloseFile();
        QVERIFY(second != first);
        QCOMPARE(QFileInfo(second).absolutePath(), dir.path());
        QCOMPARE(readAll(first), f1);
        QCOMPARE(readAll(second), f2);
    }

    void rolloverBoundary()
    {
        testsupport::IsolatedWorkDir dir;
        QDir sub(dir.path());
        QVERIFY(sub.mkpath(QStringLiteral("survey")));
        const QString first = dir.file(QStringLiteral("survey/line1.dat"));
        SaveDebugData r;
        QSignalSpy status(&r, &SaveDebugData::SendSaveDataStatus);
        QSignalSpy msgs(&r, &SaveDebugData::SendTBMessage);
        const QByteArray f1 = testframes::make(1, 2528 - 52, 0);
        const QByteArray f2 = testframes::make(2, 1000 - 52, 0);
        const QByteArray f3 = testframes::make(3, 400, 0);
        const QByteArray f4 = testframes::make(4, 4000, 0);
        const QByteArray f5 = testframes::make(5, 300, 0);
        QCOMPARE(f1.size(), 2528);
        r.setRolloverBytes(3000);
        r.setSavePath(first);
        r.SaveData(f1);
        QCOMPARE(r.currentFileName(), first);
        // 2528 -> 3528: the frame stays in the old file ...
        r.SaveData(f2);
        QCOMPARE(readAll(first), f1 + f2);
        // ... and the next one goes to a new file in the same folder.
        QVERIFY(r.currentFileName() != first);
        const QFileInfo rolled(r.currentFileName());
        QCOMPARE(rolled.absolutePath(), QFileInfo(first).absolutePath());
        QVERIFY(
            QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}(_\\d+)?\\.dat$")).match(rolled.fileName()).hasMatch());
        QCOMPARE(status.count(), 1); // the disk check at the rollover
        r.SaveData(f3);
        QCOMPARE(readAll(rolled.absoluteFilePath()), f3);
        // A second rollover within the same second gets a name of its own.
        r.SaveData(f4);
        const QString third = r.currentFileName();
        QVERIFY(third != rolled.absoluteFilePath());
        r.SaveData(f5);
        r.CloseFile();
        QCOMPARE(readAll(rolled.absoluteFilePath()), f3 + f4);
        QCOMPARE(readAll(third), f5);
        QCOMPARE(r.savePath(), first);
        QVERIFY(!operatorTexts(msgs).contains(QStringLiteral("数据保存失败...")));
    }

    void emptyPathWritesNothing()
    {
        testsupport::IsolatedWorkDir dir;
        SaveDebugData r;
        QSignalSpy status(&r, &SaveDebugData::SendSaveDataStatus);
        QSignalSpy msgs(&r, &SaveDebugData::SendTBMessage);
        for (int p = 1; p <= 3; ++p)
            r.SaveData(testframes::make(p));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 0);
        QCOMPARE(r.framesWritten(), qint64(0));
        // The frames are lost: say so, once.
        QCOMPARE(msgs.count(), 1);
        QVERIFY(operatorTexts(msgs).first().startsWith(kSaveFailed));
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toBool(), false);
    }

    void unwritableFolderIsReportedOnceAndRetried()
    {
        testsupport::IsolatedWorkDir dir;
        // A folder that does not exist yet (root may write anywhere, so no
        // permission trick).
        const QString path = dir.file(QStringLiteral("missing/line.dat"));
        SaveDebugData r;
        QSignalSpy status(&r, &SaveDebugData::SendSaveDataStatus);
        QSignalSpy msgs(&r, &SaveDebugData::SendTBMessage);
        r.setSavePath(path);
        for (int p = 1; p <= 4; ++p)
            r.SaveData(testframes::make(p));
        QCOMPARE(msgs.count(), 1);
        QVERIFY(operatorTexts(msgs).first().startsWith(kSaveFailed));
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toBool(), false);
        QCOMPARE(r.framesNotSaved(), qint64(4));
        QVERIFY(r.hasOpenFile()); // still in use: the link will close it

        // The folder appears: the next frame is written and the indicator comes back.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("missing")));
        const QByteArray f5 = testframes::make(5);
        r.SaveData(f5);
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.at(1).at(0).toBool(), true);
        r.CloseFile();
        QCOMPARE(readAll(path), f5);
        QCOMPARE(msgs.count(), 1);
    }

    void rolloverIntoUnopenableFileStaysFailed()
    {
        testsupport::IsolatedWorkDir dir;
        QDir root(dir.path());
        QVERIFY(root.mkpath(QStringLiteral("survey")));
        const QString first = dir.file(QStringLiteral("survey/line1.dat"));
        SaveDebugData r;
        QSignalSpy status(&r, &SaveDebugData::SendSaveDataStatus);
        QSignalSpy msgs(&r, &SaveDebugData::SendTBMessage);
        r.setRolloverBytes(1500);
        r.setSavePath(first);
        const QByteArray f1 = testframes::make(1, 1000, 0), f2 = testframes::make(2, 1000, 0);
        r.SaveData(f1);
        // The folder goes away under the open file: the rollover cannot open.
        QVERIFY(root.rename(QStringLiteral("survey"), QStringLiteral("moved")));
        r.SaveData(f2);
        QCOMPARE(statuses(status), QVector<bool> { false });
        QCOMPARE(msgs.count(), 1);
        QVERIFY(operatorTexts(msgs).first().startsWith(kSaveFailed));
        QCOMPARE(r.framesNotSaved(), qint64(0)); // f2 went into the old file
        for (int p = 3; p <= 5; ++p)
            r.SaveData(testframes::make(p, 1000, 0));
        QCOMPARE(r.framesNotSaved(), qint64(3));
        QCOMPARE(statuses(status), QVector<bool> { false });
        QCOMPARE(msgs.count(), 1);

        QVERIFY(root.mkpath(QStringLiteral("survey")));
        const QByteArray f6 = testframes::make(6, 100, 0);
        r.SaveData(f6);
        QCOMPARE(statuses(status), (QVector<bool> { false, true }));
        const QString rolled = r.currentFileName();
        r.CloseFile();
        QCOMPARE(readAll(dir.file(QStringLiteral("moved/line1.dat"))), f1 + f2);
        QCOMPARE(readAll(rolled), f6);
        QCOMPARE(r.framesNotSaved(), qint64(3));
    }

    void writeFailureGivesSystemReason_data()
    {
        QTest::addColumn<bool>("shortWrite");
        QTest::addColumn<QString>("reason");
        QTest::newRow("disk full") << false << QStringLiteral("No space left on device");
        // The write is cut part way, the way a disk fills during a frame.
        QTest::newRow("cut part way") << true << QStringLiteral("File too large");
    }

    void writeFailureGivesSystemReason()
    {
        QFETCH(bool, shortWrite);
        QFETCH(QString, reason);
        testsupport::IsolatedWorkDir dir;
        const QString path = shortWrite ? dir.file(QStringLiteral("limited.dat")) : QStringLiteral("/dev/full");
        QVERIFY(QFileInfo::exists(QStringLiteral("/dev/full")));
        const QByteArray f1 = testframes::make(1, 3000, 0), f2 = testframes::make(2, 3000, 0);
        SaveDebugData r;
        QSignalSpy msgs(&r, &SaveDebugData::SendTBMessage);
        r.setSavePath(path);
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (shortWrite)
                limit = std::make_unique<FileSizeLimit>(rlim_t(f1.size() + 1000));
            r.SaveData(f1);
            r.SaveData(f2);
        }
        r.CloseFile();
        QCOMPARE(msgs.count(), 1);
        const QString text = operatorTexts(msgs).first();
        QVERIFY2(text.startsWith(kSaveFailed) && text.contains(reason), qPrintable(text));
        QCOMPARE(r.framesNotSaved(), shortWrite ? qint64(1) : qint64(2));
        if (shortWrite)
            QCOMPARE(readAll(path), f1); // the cut frame is taken off again
    }

    void stalledDiskDropsPastTheQueueBudget()
    {
        testsupport::IsolatedWorkDir dir;
        QThread thread;
        auto* r = new SaveDebugData();
        r->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, r, &QObject::deleteLater);
        thread.start();
        r->setSavePath(dir.file(QStringLiteral("stalled.dat")));
        QVector<QByteArray> frames;
        for (int p = 1; p <= 11; ++p)
            frames << testframes::make(p, 20000, 100);
        r->setQueueBudget(3 * frames[0].size());

        QVector<bool> status;
        QStringList texts;
        std::mutex m;
        QObject::connect(
            r, &SaveDebugData::SendSaveDataStatus, r,
            [&](bool ok) {
                std::lock_guard<std::mutex> l(m);
                status << ok;
            },
            Qt::DirectConnection);
        QObject::connect(
            r, &SaveDebugData::SendTBMessage, r,
            [&](const QByteArray& b) {
                std::lock_guard<std::mutex> l(m);
                texts << opmsg::fromGbk(b);
            },
            Qt::DirectConnection);

        // The recorder's thread hangs on the disk until released.
        std::mutex stall;
        stall.lock();
        postTo(r, [&stall] { std::lock_guard<std::mutex> l(stall); });
        auto queue = [r](const QByteArray& f) {
            if (!r->admit(f.size()))
                return false;
            postTo(r, [r, f] { r->SaveData(f); });
            return true;
        };
        int admitted = 0;
        for (int i = 0; i < 10; ++i)
            admitted += queue(frames[i]) ? 1 : 0;
        QCOMPARE(admitted, 3);
        QCOMPARE(r->framesDropped(), qint64(7));
        QCOMPARE(r->framesNotSaved(), qint64(7));
        {
            std::lock_guard<std::mutex> l(m);
            QCOMPARE(texts.size(), 1);
            QVERIFY(texts.first().startsWith(kSaveFailed));
            QCOMPARE(status, QVector<bool> { false });
        }
        stall.unlock();
        QTRY_COMPARE_WITH_TIMEOUT(r->framesWritten(), qint64(3), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(r->queuedBytes(), qint64(0), 30000);
        // Room again: the next frame is stored and the indicator comes back.
        QVERIFY(queue(frames[10]));
        QTRY_COMPARE_WITH_TIMEOUT(r->framesWritten(), qint64(4), 30000);
        QMetaObject::invokeMethod(r, &SaveDebugData::CloseFile, Qt::BlockingQueuedConnection);
        {
            std::lock_guard<std::mutex> l(m);
            QCOMPARE(status, (QVector<bool> { false, true }));
            QCOMPARE(texts.size(), 1);
        }
        thread.quit();
        thread.wait();
        QCOMPARE(readAll(dir.file(QStringLiteral("stalled.dat"))), frames[0] + frames[1] + frames[2] + frames[10]);
    }

    void closeRequestFromAnotherThreadFollowsQueuedFrames()
    {
        testsupport::IsolatedWorkDir dir;
        QThread thread;
        auto* r = new SaveDebugData();
        r->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, r, &QObject::deleteLater);
        thread.start();
        r->setSavePath(dir.file(QStringLiteral("threaded.dat")));
        QByteArray expected;
        for (int p = 1; p <= 40; ++p) {
            const QByteArray f = testframes::make(p, 20000, 100);
            expected += f;
            postTo(r, [r, f] { r->SaveData(f); });
        }
        QTRY_VERIFY_WITH_TIMEOUT(r->hasOpenFile(), 30000);
        r->requestClose();
        QTRY_VERIFY_WITH_TIMEOUT(!r->hasOpenFile(), 30000);
        QCOMPARE(r->framesWritten(), qint64(40));
        thread.quit();
        thread.wait();
        QCOMPARE(readAll(dir.file(QStringLiteral("threaded.dat"))), expected);
    }
};

QTEST_GUILESS_MAIN(TstSaveDebugData)
#include "tst_savedebugdata.moc"
