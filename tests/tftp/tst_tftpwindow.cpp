// The TFTP program's window, and the program itself on a free port.
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "CTavixDlg.h"
#include "TestSupport.h"
#include "TftpTestClient.h"

using namespace tftptest;

class TestTftpWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void fieldsAndCaption();
    void bindFailureShown();
    void chosenFolderIsServed();
    void programServesOnItsPort();
    void programRefusesBadPort();

private:
    std::unique_ptr<testsupport::IsolatedWorkDir> work_;
};

void TestTftpWindow::init()
{
    work_ = std::make_unique<testsupport::IsolatedWorkDir>();
}

void TestTftpWindow::cleanup()
{
    work_.reset();
}

void TestTftpWindow::fieldsAndCaption()
{
    CTavixDlg::Options o;
    o.port = testsupport::freeUdpPort();
    CTavixDlg dlg(o);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Oru-TFTP"));
    auto* ip = dlg.findChild<QLineEdit*>("ipText");
    auto* port = dlg.findChild<QLineEdit*>("port");
    auto* dir = dlg.findChild<QLineEdit*>("directoryText");
    QVERIFY(ip && port && dir);
    for (QLineEdit* e : { ip, port, dir }) {
        QVERIFY(e->isReadOnly());
        QCOMPARE(e->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    }
    QCOMPARE(ip->text(), CTavixDlg::firstHostAddress());
    QVERIFY(QHostAddress(ip->text()).protocol() == QAbstractSocket::IPv4Protocol);
    QCOMPARE(port->text(), QString::number(o.port));
    QCOMPARE(dir->text(), QDir::toNativeSeparators(work_->path()));
    QTest::keyClicks(port, "123");
    QCOMPARE(port->text(), QString::number(o.port));
    QCOMPARE(CTavixDlg(CTavixDlg::Options()).serverPort(), 69);

    const QByteArray shot = qgetenv("SONAR_TFTP_SCREENSHOT");
    if (!shot.isEmpty()) {
        QVERIFY(dlg.startServer());
        dlg.logWidget()->insertItem(0, "127.0.0.1 request for reading file: zelph6530_KTMW.hdf\n@ 2026-12-21 1:2:3 ");
        dlg.logWidget()->insertItem(0, "127.0.0.1transmission over\n@ 2026-12-21 1:2:4");
        dlg.grab().save(QString::fromLocal8Bit(shot));
    }
}

void TestTftpWindow::bindFailureShown()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    CTavixDlg::Options o;
    o.port = holder.localPort();
    CTavixDlg dlg(o);
    QStringList boxes;
    dlg.setMessageBox([&](QWidget*, const QString& text) { boxes << text; });
    dlg.show();
    QVERIFY(!dlg.startServer());
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains(QString::number(o.port)), qPrintable(boxes.first()));
    QVERIFY(boxes.first().contains(dlg.engine()->errorString()));
    QCOMPARE(dlg.logWidget()->count(), 1);
    QCOMPARE(dlg.logWidget()->item(0)->text(), boxes.first());
}

void TestTftpWindow::chosenFolderIsServed()
{
    QVERIFY(QDir().mkpath(work_->file("fw")));
    QFile f(work_->file("fw/a.bin"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("from the chosen folder");
    f.close();

    CTavixDlg::Options o;
    o.port = testsupport::freeUdpPort();
    o.retransmitMs = 200;
    CTavixDlg dlg(o);
    QStringList boxes;
    dlg.setMessageBox([&](QWidget*, const QString& text) { boxes << text; });
    bool cancel = true;
    dlg.setFolderChooser([&](QWidget*) { return cancel ? QString() : work_->file("fw"); });
    dlg.show();
    QVERIFY(dlg.startServer());
    QTest::mouseClick(dlg.directoryButton(), Qt::LeftButton);
    QCOMPARE(dlg.directoryShown(), QDir::toNativeSeparators(work_->path()));
    cancel = false;
    QTest::mouseClick(dlg.directoryButton(), Qt::LeftButton);
    const QString prefix = QDir::toNativeSeparators(work_->file("fw")) + QDir::separator();
    QCOMPARE(dlg.directoryShown(), prefix);
    QCOMPARE(dlg.findChild<QLineEdit*>("directoryText")->text(), prefix);

    Client c(dlg.serverPort());
    c.send(request(1, "a.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(c.received.first().mid(4), QByteArray("from the chosen folder"));
    c.send(ack(1));
    QTRY_COMPARE_WITH_TIMEOUT(dlg.logWidget()->count(), 2, 3000);
    // Newest at the top.
    QVERIFY(dlg.logWidget()->item(0)->text().startsWith("127.0.0.1transmission over\n@ "));
    QVERIFY(dlg.logWidget()->item(1)->text().startsWith("127.0.0.1 request for reading file: " + prefix + "a.bin\n"));

    c.received.clear();
    c.send(request(1, "missing.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(c.received.size(), 1, 3000);
    QCOMPARE(boxes, QStringList { QStringLiteral("文件打开失败，无此文件") });
}

void TestTftpWindow::programServesOnItsPort()
{
    const QString program = testsupport::binDir() + "/TFTP";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " was not built"));
    const QString curl = QStandardPaths::findExecutable("curl");
    QVERIFY2(!curl.isEmpty(), "curl is not installed (scripts/setup installs it)");
    QVERIFY(QDir().mkpath(work_->file("served")));
    QByteArray image(200000, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + i / 300);
    QFile f(work_->file("served/img.hdf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(image);
    f.close();

    const quint16 port = testsupport::freeUdpPort();
    QProcess server;
    server.setWorkingDirectory(work_->path());
    server.start(program, { "--port", QString::number(port), "--dir", work_->file("served") });
    QVERIFY2(server.waitForStarted(10000), "TFTP would not start");

    // The program needs a moment to bind; curl gets a refusal until then.
    bool fetched = false;
    for (int attempt = 0; attempt < 40 && !fetched; ++attempt) {
        QProcess client;
        client.start(curl,
            { "-sS", "--max-time", "10", "--tftp-blksize", "8192", QString("tftp://127.0.0.1:%1/img.hdf").arg(port),
                "-o", work_->file("got.hdf") });
        QEventLoop loop;
        connect(&client, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        loop.exec();
        fetched = client.state() == QProcess::NotRunning && client.exitCode() == 0;
        if (!fetched)
            QTest::qWait(250);
    }
    QVERIFY(fetched);
    QFile got(work_->file("got.hdf"));
    QVERIFY(got.open(QIODevice::ReadOnly));
    QVERIFY(got.readAll() == image);
    QVERIFY(server.state() == QProcess::Running);
    // curl is done once it sent the last ACK; the server logs it a moment later.
    QByteArray records;
    auto readLog = [&] {
        QFile log(work_->file("log.txt"));
        records = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        return records;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readLog().contains("127.0.0.1transmission over\n@ "), 5000);
    QVERIFY(records.contains("request for reading file: " + QFile::encodeName(work_->file("served")) + "/img.hdf\n"));
    server.kill();
    QVERIFY(server.waitForFinished(10000));
}

void TestTftpWindow::programRefusesBadPort()
{
    const QString program = testsupport::binDir() + "/TFTP";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " was not built"));
    QProcess p;
    p.start(program, { "--port", "0" });
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("--port"));
}

QTEST_MAIN(TestTftpWindow)
#include "tst_tftpwindow.moc"
