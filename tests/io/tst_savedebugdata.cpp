// The raw recorder: files hold exactly the frames given, rollover at the
// limit into a new file of the same folder, failures are reported once per
// run and recording goes on, closing never overlaps a write.
#include <QtTest>

#include <QSignalSpy>
#include <QThread>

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

QStringList messages(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << opmsg::fromGbk(args.at(0).toByteArray());
    return out;
}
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

    void existingFileIsReplacedAndRestartOpensNewPath()
    {
        testsupport::IsolatedWorkDir dir;
        {
            QFile old(dir.file(QStringLiteral("a.dat")));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old contents");
        }
        SaveDebugData r;
        r.setSavePath(dir.file(QStringLiteral("a.dat")));
        const QByteArray f1 = testframes::make(1), f2 = testframes::make(2);
        r.SaveData(f1);
        r.CloseFile();
        r.setSavePath(dir.file(QStringLiteral("b.dat")));
        r.SaveData(f2);
        r.CloseFile();
        QCOMPARE(readAll(dir.file(QStringLiteral("a.dat"))), f1);
        QCOMPARE(readAll(dir.file(QStringLiteral("b.dat"))), f2);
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
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}(_\\d+)?\\.dat$")).match(rolled.fileName()).hasMatch());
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
        QVERIFY(!messages(msgs).contains(QStringLiteral("数据保存失败...")));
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
        QCOMPARE(messages(msgs), QStringList{QStringLiteral("数据保存失败...")});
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
        QCOMPARE(messages(msgs), QStringList{QStringLiteral("数据保存失败...")});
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
            QMetaObject::invokeMethod(r, "SaveData", Qt::QueuedConnection, Q_ARG(QByteArray, f));
        }
        QTRY_VERIFY_WITH_TIMEOUT(r->hasOpenFile(), 10000);
        r->requestClose();
        QTRY_VERIFY_WITH_TIMEOUT(!r->hasOpenFile(), 10000);
        QCOMPARE(r->framesWritten(), qint64(40));
        thread.quit();
        thread.wait();
        QCOMPARE(readAll(dir.file(QStringLiteral("threaded.dat"))), expected);
    }
};

QTEST_GUILESS_MAIN(TstSaveDebugData)
#include "tst_savedebugdata.moc"
