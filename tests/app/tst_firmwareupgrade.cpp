// The firmware upgrade command: its bytes, its answer rule, and whole
// upgrades against the simulated head with the real TFTP program, all on
// loopback.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>
#include <csignal>
#include <memory>

#include "AppSettings.h"
#include "FirmwareUpgrade.h"
#include "TestSupport.h"
#include "UiPlaySurvey.h"
#include "ui_UiPlaySurvey.h"
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTableWidget>
#include <QToolButton>

namespace {

// Tests firmware upgrades at two levels. The table tests call FirmwareUpgrade's static functions
// directly on bytes and addresses, while the others call run(), directly or through the window's
// button. Those work in a directory that init() makes and cleanup() removes, and that
// putServerProgram(), putImage() and startHead() fill with what an upgrade looks for.
// ScriptedBoxes stands in for the message boxes: it answers at once and records what would have
// been shown. Only questionBox() opens the real question.
class ScriptedBoxes : public UpgradeBoxes
{
public:
    // Logged as a bare word, because the real wording is checked in questionBox().
    bool confirmUpgrade(QWidget*) override
    {
        shown << "question";
        return answerYes;
    }
    void information(QWidget*, const QString& title, const QString& text) override { shown << title + "|" + text; }

    bool answerYes = true;
    // Boxes in the order they were shown, messages as title|text. Comparing the whole list also
    // catches an extra box or a wrong order.
    QStringList shown;
};

// Follows a Yes and comes before the checks for the server program and the image, so it is
// expected even when one of them is missing.
const QString kNotice = QStringLiteral("Notice|请确保zelph6530_KTMW.hdf文件在显控根目录下，并与设备建立网络连接!");

// Signal 0 delivers nothing and only asks whether the process can be signalled. The pid > 0 test
// matters because kill(0, 0) addresses the caller's own process group and would succeed. A process
// that has exited but was not waited for still counts as existing, so false also shows that it was
// reaped.
bool processExists(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

class TestFirmwareUpgrade : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void commandBytes_data();
    void commandBytes();
    void answerRule_data();
    void answerRule();
    void localAddress_data();
    void localAddress();
    void stopsEarly_data();
    void stopsEarly();
    void connectionFails();
    void upgradeAgainstSimulator_data();
    void upgradeAgainstSimulator();
    void questionBox_data();
    void questionBox();

private:
    void putServerProgram();
    void putImage(const QByteArray& bytes);
    // Starts sonarhead-sim on a free port fetching from tftpPort; config.ini
    // points at it.
    void startHead(QProcess* head, quint16 tftpPort);

    // Made anew for each data row, so a server program or image left by one row cannot satisfy the
    // next, such as "no image" after "No".
    std::unique_ptr<testsupport::IsolatedWorkDir> work_;
};

void TestFirmwareUpgrade::init()
{
    work_ = std::make_unique<testsupport::IsolatedWorkDir>();
}

void TestFirmwareUpgrade::cleanup()
{
    work_.reset();
}

void TestFirmwareUpgrade::putServerProgram()
{
    const QString built = testsupport::binDir() + "/TFTP";
    QVERIFY2(QFileInfo(built).isExecutable(), qPrintable(built + " was not built"));
    // The real program, behind a note of how it was started.
    QFile script(work_->file(FirmwareUpgrade::serverProgramName()));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The arguments are noted first, since nothing after exec runs. exec keeps the process id, so
    // the id that FirmwareUpgrade records belongs to the real server and not to a shell in front
    // of it.
    script.write("#!/bin/sh\necho \"$@\" > server-arguments.txt\nexec '" + QFile::encodeName(built) + "' \"$@\"\n");
    // Closing flushes the script, and Linux refuses to execute a file that is still open for
    // writing.
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
}

// The file is flushed and closed when f goes out of scope, so the whole image is on disk when this
// returns.
void TestFirmwareUpgrade::putImage(const QByteArray& bytes)
{
    QFile f(work_->file(FirmwareUpgrade::imageName()));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The command is "<<UP", a length and the image name, a length and the address, then "UD>>".
// Lengths are four bytes, lowest first: \x12 is 18 for the name and \x0c is 12 for 192.168.4.20.
// That makes 4 + 4 + 18 + 4 + 12 + 4 = 46 bytes.
void TestFirmwareUpgrade::commandBytes_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("expected");
    // Addresses here are only text inside the command bytes; nothing is sent.
    QTest::newRow("sonar network") << QByteArray("192.168.4.20")
                                   << QByteArray("<<UP\x12\0\0\0zelph6530_KTMW.hdf\x0c\0\0\0"
                                                 "192.168.4.20UD>>",
                                          46);
    // An empty address keeps its zero length field, giving 46 - 12 = 34 bytes. The explicit size
    // is needed because the text would otherwise end at its first zero byte.
    QTest::newRow("no address") << QByteArray() << QByteArray("<<UP\x12\0\0\0zelph6530_KTMW.hdf\0\0\0\0UD>>", 34);
}

void TestFirmwareUpgrade::commandBytes()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, expected);
    QCOMPARE(FirmwareUpgrade::upgradeCommand("zelph6530_KTMW.hdf", address), expected);
}

// Success means at least eight bytes with a nonzero value in the four after "<<UP". The closing
// "UD>>" is not required.
void TestFirmwareUpgrade::answerRule_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("success");
    QTest::newRow("head's success") << QByteArray("<<UP\x01\0\0\0UD>>", 12) << true;
    QTest::newRow("head's failure") << QByteArray("<<UP\0\0\0\0UD>>", 12) << false;
    // Only the last of the four value bytes is set, so reading just the first byte, or testing for
    // a signed value above zero, would fail here.
    QTest::newRow("eight bytes, high byte set") << QByteArray("<<UP\0\0\0\x80", 8) << true;
    // One byte short of a full value, so it is no success although the byte that is set has
    // arrived.
    QTest::newRow("seven bytes") << QByteArray("<<UP\x01\0\0", 7) << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestFirmwareUpgrade::answerRule()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, success);
    QCOMPARE(FirmwareUpgrade::isSuccessAnswer(answer), success);
}

void TestFirmwareUpgrade::localAddress_data()
{
    QTest::addColumn<QString>("sonar");
    QTest::addColumn<QStringList>("pc");
    QTest::addColumn<QString>("expected");
    // Only the address choice is tested: the lists are given, nothing connects.
    QTest::newRow("sonar network") << "192.168.4.101" << QStringList { "10.0.0.2", "192.168.4.20" } << "192.168.4.20";
    // Both .20 and .30 are on the sonar's network; the later one in the list is taken.
    QTest::newRow("last match wins") << "192.168.4.101" << QStringList { "192.168.4.20", "192.168.4.30", "10.1.1.1" }
                                     << "192.168.4.30";
    QTest::newRow("none") << "192.168.4.101" << QStringList { "127.0.1.1", "192.168.40.2" } << "";
    QTest::newRow("loopback") << "127.0.0.1" << QStringList { "127.0.1.1", "127.0.0.1", "172.17.0.2" } << "127.0.0.1";
    QTest::newRow("prefix from the start") << "10.0.0.5" << QStringList { "110.0.0.7" } << "";
    QTest::newRow("IPv6 ignored") << "192.168.4.101" << QStringList { "::ffff:192.168.4.9" } << "";
    // A host name has no network prefix. This must give no address, although every string begins
    // with an empty prefix.
    QTest::newRow("sonar by name") << "sonarhead" << QStringList { "192.168.4.20" } << "";
}

void TestFirmwareUpgrade::localAddress()
{
    QFETCH(QString, sonar);
    QFETCH(QStringList, pc);
    QFETCH(QString, expected);
    QList<QHostAddress> addresses;
    for (const QString& a : pc)
        addresses << QHostAddress(a);
    QCOMPARE(FirmwareUpgrade::localAddressOn(FirmwareUpgrade::networkPrefix(sonar), addresses), expected);
    // The loopback address has to be in the real list, or the runs against the simulator would
    // find no address on the head's network.
    QVERIFY(FirmwareUpgrade::pcAddresses().contains(QHostAddress("127.0.0.1")));
}

void TestFirmwareUpgrade::stopsEarly_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("image");
    // Held as int so that the column needs no metatype declaration for the enum.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("No") << false << true << true << int(FirmwareUpgrade::Outcome::Declined)
                        << QStringList { "question" };
    QTest::newRow("no server program") << true << false << true << int(FirmwareUpgrade::Outcome::NoServerProgram)
                                       << QStringList { "question", kNotice, "Error|未查询到TFTP服务器!" };
    QTest::newRow("no image") << true << true << false << int(FirmwareUpgrade::Outcome::NoImage)
                              << QStringList { "question", kNotice, "Error|未查询到可用固件!" };
}

// Each row takes away one condition and expects run() to stop there: the answer first, then the
// server program, then the image.
void TestFirmwareUpgrade::stopsEarly()
{
    QFETCH(bool, yes);
    QFETCH(bool, server);
    QFETCH(bool, image);
    QFETCH(int, outcome);
    QFETCH(QStringList, boxes);
    if (server)
        putServerProgram();
    if (image)
        putImage("image");
    work_->writeLoopbackConfig(testsupport::freeTcpPort());
    ScriptedBoxes b;
    b.answerYes = yes;
    QProgressBar bar;
    QLabel label;
    bar.hide();
    label.hide();
    FirmwareUpgrade up(&b);
    up.setProgressWidgets(&bar, &label);
    QSignalSpy ended(&up, &FirmwareUpgrade::endSonarSession);
    QCOMPARE(int(up.run()), outcome);
    QCOMPARE(b.shown, boxes);
    QCOMPARE(ended.size(), 0); // the session is left alone
    QVERIFY(bar.isHidden() && label.isHidden());
    // Zero means that no server was started, even in the "No" and "no image" rows, where the
    // program was present.
    QCOMPARE(up.lastServerProcessId(), qint64(0));
}

// The server program is started before the connection is tried, so a refused connection must also
// end it again.
void TestFirmwareUpgrade::connectionFails()
{
    putServerProgram();
    putImage("image");
    work_->writeLoopbackConfig(testsupport::freeTcpPort()); // nobody listens there
    ScriptedBoxes b;
    QProgressBar bar;
    QLabel label;
    FirmwareUpgrade up(&b);
    up.setProgressWidgets(&bar, &label);
    // Any free UDP port will do, as the connection fails before a head could ask for the image.
    up.setServerArguments({ "--port", QString::number(testsupport::freeUdpPort()) });
    FirmwareUpgrade::Timing t;
    t.connectMs = 3000;
    up.setTiming(t);
    QSignalSpy ended(&up, &FirmwareUpgrade::endSonarSession);
    QSignalSpy steps(&up, &FirmwareUpgrade::progressChanged);
    QCOMPARE(up.run(), FirmwareUpgrade::Outcome::ConnectionFailed);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(b.shown, (QStringList { "question", kNotice, "ERROR|Connection failed!" }));
    QCOMPARE(bar.value(), 0);
    QCOMPARE(label.text(), QStringLiteral("升级失败:ip: 127.0.0.1; 固件 : zelph6530_KTMW.hdf"));
    // A new widget without a parent counts as hidden until it is shown, so this proves that run()
    // showed both.
    QVERIFY(!bar.isHidden() && !label.isHidden());
    QStringList labels;
    for (const QList<QVariant>& s : steps)
        labels << QString::number(s.at(0).toInt()) + " " + s.at(1).toString();
    // The steps climb from 10 to 50, where the connection is awaited, and the failure then sets
    // the bar back to 0 with the final text.
    QCOMPARE(labels,
        (QStringList { "10 FPGA 启动...", "20 获取IP地址...", "40 获取固件信息...", "50 等待连接下位机...",
            "0 升级失败:ip: 127.0.0.1; 固件 : zelph6530_KTMW.hdf" }));
    QVERIFY(up.lastServerProcessId() > 0);
    QVERIFY(!up.serverRunning());
    QVERIFY(!processExists(up.lastServerProcessId()));
}

void TestFirmwareUpgrade::upgradeAgainstSimulator_data()
{
    QTest::addColumn<bool>("serverOnHeadsPort");
    QTest::newRow("image fetched") << true;
    QTest::newRow("fetch fails") << false;
}

void TestFirmwareUpgrade::startHead(QProcess* head, quint16 tftpPort)
{
    const QString sim = testsupport::simulatorProgram();
    QVERIFY2(QFileInfo(sim).isExecutable(), qPrintable(sim + " was not built"));
    const quint16 sonarPort = testsupport::freeTcpPort();
    // The two streams stay apart: standard output tells when the head is ready, standard error is
    // read later as its log.
    head->setProcessChannelMode(QProcess::SeparateChannels);
    head->start(sim, { "--port", QString::number(sonarPort), "--tftp-port", QString::number(tftpPort) });
    QVERIFY2(head->waitForStarted(10000), "sonarhead-sim would not start");
    QByteArray out;
    // Each read empties the buffer, so the pieces are gathered in out in case the phrase arrives
    // split. The outer parentheses keep the macro from taking the comma as an argument separator.
    QTRY_VERIFY_WITH_TIMEOUT((out += head->readAllStandardOutput(), out.contains("listening on")), 15000);
    work_->writeLoopbackConfig(sonarPort);
}

// The update button of the survey window, with the head simulated on
// loopback and the real TFTP program: the image is fetched or it is not.
void TestFirmwareUpgrade::upgradeAgainstSimulator()
{
    QFETCH(bool, serverOnHeadsPort);
    putServerProgram();
    QByteArray image(300000, '\0');
    // i * 13 alone repeats every 256 bytes, which would make all of TFTP's default 512-byte blocks
    // alike. The second term shifts them: byte 0 is 0, but byte 512 is 6656 + 1, which is 1 modulo
    // 256. A lost or repeated block would therefore change the content.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 13 + i / 509);
    putImage(image);
    const quint16 tftpPort = testsupport::freeUdpPort();
    quint16 otherPort = testsupport::freeUdpPort();
    // With equal ports the "fetch fails" row would reach the server after all.
    while (otherPort == tftpPort)
        otherPort = testsupport::freeUdpPort();
    QProcess head;
    startHead(&head, tftpPort);
    // A failed QVERIFY in startHead() only leaves startHead(), so the failure has to be checked
    // here before going on.
    if (QTest::currentTestFailed())
        return;

    UiPlaySurvey window;
    window.CollectHide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.ui->label_FPGA->isHidden());
    ScriptedBoxes b;
    auto* up = new FirmwareUpgrade(&b, &window); // the one the button uses
    up->setServerArguments({ "--port", QString::number(serverOnHeadsPort ? tftpPort : otherPort) });
    QSignalSpy steps(up, &FirmwareUpgrade::progressChanged);
    // The test relies on the click returning only when the upgrade has ended: it stops the head
    // right after it and reads the results without waiting.
    QTest::mouseClick(window.ui->toolButton_FPGA, Qt::LeftButton);
    head.terminate();
    // Once the head has exited, its log is complete.
    QVERIFY(head.waitForFinished(10000));
    const QByteArray simLog = head.readAllStandardError();

    QVERIFY(steps.size() >= 7);
    // The bar ends at 100 in both rows, so the label tells success from failure. Only a failed
    // connection leaves it at 0.
    QCOMPARE(window.ui->progressBar_FPGA->value(), 100);
    QVERIFY(!window.ui->label_FPGA->isHidden() && !window.ui->progressBar_FPGA->isHidden());
    QVERIFY(!window.ui->tableWidget_version->isRowHidden(3));
    const QString tail = QStringLiteral("ip: 127.0.0.1; 固件 : zelph6530_KTMW.hdf");
    if (serverOnHeadsPort) {
        QCOMPARE(window.ui->label_FPGA->text(), QStringLiteral("升级成功:") + tail);
        QCOMPARE(b.shown.last(), QStringLiteral("提示|升级成功,请重启设备!"));
        QVERIFY2(simLog.contains("image complete, \"300000 bytes\""), simLog.constData());
        QFile log(work_->file("log.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray records = log.readAll();
        QVERIFY(records.contains("127.0.0.1 request for reading file: zelph6530_KTMW.hdf\n@ "));
        // It served the sonar's network only, with nobody to answer its boxes.
        QFile arguments(work_->file("server-arguments.txt"));
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        // The port given to setServerArguments() comes after the arguments that the class supplies
        // itself. trimmed() drops the newline that echo adds.
        QCOMPARE(arguments.readAll().trimmed(),
            "--minimized --unattended --address 127.0.0.1 --port " + QByteArray::number(tftpPort));
        // "transmission over" needs the head's last ACK, which may come after
        // its answer, when the console has already ended the server program.
    } else {
        QCOMPARE(window.ui->label_FPGA->text(), QStringLiteral("升级失败:") + tail);
        // A failed fetch is reported in the label only; no third box appears.
        QCOMPARE(b.shown, (QStringList { "question", kNotice }));
    }
    QVERIFY(up->lastServerProcessId() > 0);
    QVERIFY(!up->serverRunning());
    QVERIFY(!processExists(up->lastServerProcessId()));
}

void TestFirmwareUpgrade::questionBox_data()
{
    QTest::addColumn<QString>("answer"); // the button clicked, or "Escape"
    QTest::addColumn<bool>("goesOn");
    QTest::newRow("Yes") << "Yes" << true;
    QTest::newRow("No") << "No" << false;
    QTest::newRow("reject key") << "Escape" << false;
}

void TestFirmwareUpgrade::questionBox()
{
    QFETCH(QString, answer);
    QFETCH(bool, goesOn);
    QString title, text;
    QStringList buttons;
    // The function captures itself by reference so that it can try again every 20 ms until the box
    // is the active modal widget.
    std::function<void()> answerBox = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(20, answerBox);
            return;
        }
        title = box->windowTitle();
        text = box->text();
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        if (answer == "Escape") {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        // The text must match exactly. If it were "&Yes", nothing would be clicked and
        // confirmUpgrade() would go on waiting.
        for (QAbstractButton* button : box->buttons())
            if (button->text() == answer)
                button->click();
    };
    // Set before the question is asked, because confirmUpgrade() blocks and the timer can fire
    // only inside the box's own event loop.
    QTimer::singleShot(20, answerBox);
    MessageBoxUpgradeBoxes boxes;
    QCOMPARE(boxes.confirmUpgrade(nullptr), goesOn);
    QCOMPARE(title, QStringLiteral("Title"));
    QCOMPARE(text, QStringLiteral("是否准备升级系统固件?"));
    // The order of the buttons depends on the platform's dialog layout, so it is sorted away.
    buttons.sort();
    QCOMPARE(buttons, (QStringList { "No", "Yes" }));
}

// The .moc file is included below because a class with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestFirmwareUpgrade)
#include "tst_firmwareupgrade.moc"
