// The sensor check dialog on its own, and as the main window opens it on
// each sensor: raw sentences of the chosen sensor against the simulator, and
// a changed baud rate reaching the link's sensor command and the settings.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <memory>
#include <thread>

#include "CheckSenorDataDialog.h"
#include "LangSupport.h"
#include "LinkTestKit.h"
#include "PlayBackDat.h"
#include "ProcessData.h"
#include "ProcessSenorData.h"
#include "SurveyDatMode.h"
#include "UiPlaySurvey.h"
#include "surveyplaybackWidget.h"
#include "ui_CheckSenorDataDialog.h"
#include "ui_UiPlaySurvey.h"
#include "ui_surveyplaybackWidget.h"

namespace {

// Renders an icon at a fixed 16 by 16 pixels so that two icons can be compared by content. QIcon
// has no equality operator, while QImage compares pixel by pixel.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage();
}

// The echoed sentences, one per list entry. Skipping empty parts matters for a cleared browser:
// splitting an empty text would otherwise give one empty string, and the isEmpty() checks would
// fail.
QStringList lines(const CheckSenorDataDialog& d)
{
    return d.ui->textBrowser_CheckData->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Not owned: it points at the local object in main(), which sets it before the tests start.
// liveEchoAndBaudRate() uses it to write the loopback configuration.
testsupport::IsolatedWorkDir* workDir = nullptr;

// Reads a rate through a settings object of its own. QSettings objects on the same file within one
// process share their values, so a change made by the window shows here without a sync. A missing
// key gives 0, which matches none of the rates compared.
int storedBaud(const char* key)
{
    QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
    return s.value(QLatin1String(key)).toInt();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and each slot ending in _data
// feeds rows to the slot named before the suffix. Each test builds its own dialog or window, so
// what can carry over from one to the next is what lies in the working directory: config.ini and
// the .dat recordings.
class SensorCheckTests : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each row of each test. Without it a rate stored by one test would be the
    // starting rate of the next: the 57600 that liveEchoAndBaudRate() stores for GGA would break
    // the 19200 expected in opensOnEachSensor().
    void init() { QFile::remove(QStringLiteral("config.ini")); }

    void baudList_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("baud");
        // The position in this array is the expected position in the combo box, so the order is
        // part of the check. 19200 stands at index 5, the entry selected at first, and other tests
        // address 9600 as 3, 57600 as 8 and 115200 as 9.
        const int rates[] = { 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000 };
        for (int i = 0; i < 12; ++i)
            QTest::addRow("%d", rates[i]) << i << rates[i];
    }

    // Every entry shows its rate and sends it when chosen; 19200 at first.
    void baudList()
    {
        QFETCH(int, index);
        QFETCH(int, baud);
        CheckSenorDataDialog d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(d.size(), QSize(450, 350));
        QCOMPARE(d.ui->comboBox->count(), 12);
        QCOMPARE(d.ui->comboBox->currentIndex(), 5);
        QCOMPARE(d.ui->comboBox->itemText(index), QString::number(baud));
        QCOMPARE(CheckSenorDataDialog::baudRateAt(index), baud);
        QSignalSpy sent(&d, &CheckSenorDataDialog::SendBaudrate);
        d.ui->comboBox->setCurrentIndex(index);
        // Choosing the entry that is already current is no change, so the row for index 5 expects
        // no signal. Each other row expects exactly one, carrying the rate itself and not the
        // index.
        QCOMPARE(sent.count(), index == 5 ? 0 : 1);
        if (index != 5)
            QCOMPARE(sent.at(0).at(0).toInt(), baud);
    }

    // A value of 0 in the "sent" column means that no signal is expected; it cannot be mistaken
    // for a rate, as 0 is not offered. A rate outside the list, such as 31250, must leave entry 5
    // selected and send nothing.
    void groupBoxName_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("sent");
        QTest::newRow("9600 selects entry 3") << 9600 << 3 << 9600;
        QTest::newRow("31250 is not offered") << 31250 << 5 << 0;
        QTest::newRow("19200 already selected") << 19200 << 5 << 0;
        QTest::newRow("256000, the last") << 256000 << 11 << 256000;
    }

    void groupBoxName()
    {
        QFETCH(int, rate);
        QFETCH(int, entry);
        QFETCH(int, sent);
        CheckSenorDataDialog d;
        QCOMPARE(d.ui->groupBox->title(), lang::text("数据检查(请先检查ZDA数据)", "Data check (check ZDA first)"));
        // Leaves a line of the earlier sensor in the browser, so that the last check proves
        // SetGroupBoxName() clears it. On an empty browser that check would pass whatever the call
        // did.
        d.ReceiveSenorDataToCheck(QStringLiteral("$GPZDA,old"));
        QSignalSpy spy(&d, &CheckSenorDataDialog::SendBaudrate);
        d.SetGroupBoxName(QStringLiteral("Check GPS"), rate);
        QCOMPARE(d.ui->groupBox->title(), QStringLiteral("Check GPS"));
        QCOMPARE(d.ui->comboBox->currentIndex(), entry);
        QCOMPARE(spy.count(), sent ? 1 : 0);
        if (sent)
            QCOMPARE(spy.at(0).at(0).toInt(), sent);
        QVERIFY(d.ui->textBrowser_CheckData->toPlainText().isEmpty());
    }

    // Sentences arriving while paused are dropped, not kept for later; the
    // button shows what pressing it does.
    void pauseClearAndQuit()
    {
        CheckSenorDataDialog d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QImage pauseIcon = iconImage(QIcon(QStringLiteral(":/icons8-pause-64.png")));
        const QImage playIcon = iconImage(QIcon(QStringLiteral(":/icons8-play-64.png")));
        // Guards the icon checks below. If both resources failed to load, both images would be
        // null and compare equal, and the comparisons could no longer tell pause from play.
        QVERIFY(pauseIcon != playIcon);
        QCOMPARE(iconImage(d.ui->pushButton_pause->icon()), pauseIcon);
        QVERIFY(!d.ui->pushButton_clear->icon().isNull());
        QVERIFY(!d.ui->pushButton_Quit->icon().isNull());
        d.ReceiveSenorDataToCheck(QStringLiteral("one"));
        QTest::mouseClick(d.ui->pushButton_pause, Qt::LeftButton);
        QVERIFY(d.isPaused());
        QCOMPARE(iconImage(d.ui->pushButton_pause->icon()), playIcon);
        d.ReceiveSenorDataToCheck(QStringLiteral("dropped"));
        QTest::mouseClick(d.ui->pushButton_pause, Qt::LeftButton);
        QCOMPARE(iconImage(d.ui->pushButton_pause->icon()), pauseIcon);
        // This sentence carries its own line ending, unlike the first. The text expected next is
        // "one\ntwo": the ending adds no blank line, and what came during the pause is missing
        // between the two.
        d.ReceiveSenorDataToCheck(QStringLiteral("two\r\n"));
        QCOMPARE(d.ui->textBrowser_CheckData->toPlainText(), QStringLiteral("one\ntwo"));
        QTest::mouseClick(d.ui->pushButton_clear, Qt::LeftButton);
        QVERIFY(lines(d).isEmpty());

        // Esc hides it without a word to the window; the quit button tells it.
        QSignalSpy closed(&d, &CheckSenorDataDialog::SendSenorToCheckStatus);
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(!d.isVisible());
        QCOMPARE(closed.count(), 0);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(d.ui->pushButton_Quit, Qt::LeftButton);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!d.isVisible());
    }

    // A language switch re-applies the form's texts but keeps the sensor
    // the window targeted, and the rate chosen.
    void languageChangeKeepsTheTarget()
    {
        CheckSenorDataDialog d;
        // One event object on the stack serves both switches, because sendEvent() delivers at once
        // and does not take ownership. This first switch comes before a sensor is targeted, so the
        // form's own texts are expected.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&d, &change);
        QCOMPARE(d.windowTitle(), lang::text("Dialog", "Dialog"));
        QCOMPARE(d.ui->label->text(), lang::text("波特率：", "Baud rate:"));
        d.setWindowTitle(QStringLiteral("ZDA Data"));
        d.SetGroupBoxName(QStringLiteral("Check ZDA Data"), 38400);
        // A marker showing that the second switch really re-applies the form's texts: "x" must be
        // gone afterwards. Without it the checks on the kept titles would also pass if the event
        // did nothing.
        d.ui->pushButton_pause->setText(QStringLiteral("x"));
        QCoreApplication::sendEvent(&d, &change);
        QCOMPARE(d.windowTitle(), QStringLiteral("ZDA Data"));
        QCOMPARE(d.ui->groupBox->title(), QStringLiteral("Check ZDA Data"));
        QCOMPARE(d.ui->comboBox->currentText(), QStringLiteral("38400"));
        QVERIFY(d.ui->pushButton_pause->text().isEmpty());
    }

    void opensOnEachSensor_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("title");
        // Each pair holds the action's object name, which the test looks up with findChild(), and
        // the expected window title. The group box title is derived from the latter by putting
        // "Check " in front.
        const char* rows[][2] = {
            { "action_RollTest", "Pose Data (Please Check ZDA First)" },
            { "action_PitchTest", "Pitch Data (Please Check ZDA First)" },
            { "action_YawTest", "Yaw Data (Please Check ZDA First)" },
            { "action_HeaveTest", "Heave Data (Please Check ZDA First)" },
            { "action_VelTest", "Vel Data (Please Check ZDA First)" },
            { "action_GPSTest", "GPS Data (Please Check ZDA First)" },
            { "action_ZDATest", "ZDA Data" },
            { "action_HeadingTest", "Heading Data (Please Check ZDA First)" },
        };
        for (const auto& r : rows)
            QTest::newRow(r[0]) << QString::fromLatin1(r[0]) << QString::fromLatin1(r[1]);
    }

    // With no sonar connected the dialog offers 19200 and a change stores
    // nothing.
    void opensOnEachSensor()
    {
        QFETCH(QString, action);
        QFETCH(QString, title);
        UiPlaySurvey w;
        w.CollectHide();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* a = w.findChild<QAction*>(action);
        QVERIFY(a);
        a->trigger();
        CheckSenorDataDialog* d = w.sensorCheckDialog;
        QVERIFY(d);
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QCOMPARE(d->windowTitle(), title);
        QCOMPARE(d->ui->groupBox->title(), QStringLiteral("Check ") + title);
        QCOMPARE(d->ui->comboBox->currentText(), QStringLiteral("19200"));
        QVERIFY(d->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(d->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!d->windowIcon().isNull());
        // The dialog opens 25 pixels below the mouse pointer. The pointer is read again here,
        // which works because the test does not move it after triggering the action.
        QCOMPARE(d->pos(), QCursor::pos() + QPoint(0, 25));
        // Entry 3 is 9600, so this is a real change from 19200 and the dialog does send it. The
        // stored rates are then read back and compared with the first-start defaults.
        d->ui->comboBox->setCurrentIndex(3);
        const int before[] = { storedBaud(appsettings::kPoseBaudKey), storedBaud(appsettings::kGgaBaudKey),
            storedBaud(appsettings::kZdaBaudKey), storedBaud(appsettings::kHeadingBaudKey),
            storedBaud(appsettings::kVelBaudKey) };
        QCOMPARE(before[0], 38400);
        QCOMPARE(before[1], 19200);
        QCOMPARE(before[2], 19200);
        QCOMPARE(before[3], 38400);
        QCOMPARE(before[4], 9600);
        // Clicked again, the same dialog is re-targeted.
        w.ui->action_ZDATest->trigger();
        QCOMPARE(w.sensorCheckDialog, d);
        QCOMPARE(d->windowTitle(), QStringLiteral("ZDA Data"));
    }

    // Closing the window, by its frame or by the bar's close button, takes
    // the check dialog with it.
    void closingTheWindowClosesTheCheck_data()
    {
        QTest::addColumn<bool>("byBar");
        QTest::newRow("window closed") << false;
        QTest::newRow("bar's close button") << true;
    }

    void closingTheWindowClosesTheCheck()
    {
        QFETCH(bool, byBar);
        UiPlaySurvey w;
        w.CollectHide();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui->action_GPSTest->trigger();
        CheckSenorDataDialog* d = w.sensorCheckDialog;
        // The null check comes first, so the wait never gets a null dialog.
        QVERIFY(d && QTest::qWaitForWindowExposed(d));
        if (byBar) {
            // The simulated click needs a visible button, so the event loop runs until the bar is
            // up.
            QTRY_VERIFY(w.playbackBar->isVisible());
            QTest::mouseClick(w.playbackBar->ui->CloseButton, Qt::LeftButton);
        } else {
            QVERIFY(w.close());
        }
        QVERIFY(w.isHidden());
        QVERIFY(!d->isVisible());
    }

    // Sentences of the sensor checked before, still on their way when the
    // dialog is re-targeted, do not show under the new sensor.
    void retargetingDropsThePreviousSensorsLines()
    {
        QProcess writer;
        const QString file = QDir::current().absoluteFilePath(QStringLiteral("retarget.dat"));
        // The returned text is empty when the program started, otherwise it is the reason. The
        // wait below is needed as well, since the recording is complete only once the simulator
        // has exited.
        const QString failed = testsupport::startBuiltProgram(writer, QStringLiteral("sonarhead-sim"),
            { QStringLiteral("--write-dat"), file, QStringLiteral("--pings"), QStringLiteral("20") });
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(writer.waitForFinished(30000));
        UiPlaySurvey p;
        p.exportPort = testsupport::freeUdpPort();
        p.PlayHide();
        // Stands in for the file dialog, which would block the test. The path is captured by
        // value, so the provider does not depend on the local variable.
        p.openFileProvider = [file](const QString&) { return file; };
        p.OpenFile();
        QVERIFY(p.player && p.player->hub);
        p.ui->action_GPSTest->trigger();
        CheckSenorDataDialog* d = p.sensorCheckDialog;
        QVERIFY(d);
        ProcessSenorData* decoder = p.player->hub->senorDecoder;
        // Emitted by the decoder's thread before the switch, delivered after.
        std::thread([decoder] { emit decoder->SendSenorToCheck(QStringLiteral("$GPGGA,left over")); }).join();
        p.ui->action_ZDATest->trigger();
        // The leftover line was emitted from another thread and waits in this thread's event
        // queue. Processing events here delivers it when ZDA is already the target, which is the
        // case to be refused.
        QCoreApplication::processEvents();
        QVERIFY2(lines(*d).isEmpty(), qPrintable(lines(*d).join(QLatin1Char('|'))));
        // Shows that the dialog still takes sentences after the switch, so the empty browser above
        // was not merely a dialog that had stopped listening.
        d->ReceiveSenorDataToCheck(QStringLiteral("$GPZDA,new"));
        QCOMPARE(lines(*d), QStringList { QStringLiteral("$GPZDA,new") });
    }

    // Against the simulator: the chosen sensor's sentences only, each once
    // however often the dialog was opened; a changed rate reaches the head
    // in the next "<<SE" and the settings, and the quit button ends the echo.
    void liveEchoAndBaudRate()
    {
        linktest::Simulator sim;
        const QString error = sim.start({ QStringLiteral("--depth"), QStringLiteral("12") });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        UiPlaySurvey w;
        w.exportPort = testsupport::freeUdpPort();
        w.CollectHide();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Written after the window exists, because a first start fills config.ini with default
        // values, and before the click that connects.
        workDir->writeLoopbackConfig(sim.port());
        QSignalSpy status(&w, &UiPlaySurvey::SendConnectStatus);
        QTest::mouseClick(w.playbackBar->ui->ConnectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().at(0).toBool(), 30000);

        // Opening the dialog three times must not stack up connections: with three of them each
        // sentence would appear three times and the duplicate check below would fail.
        for (int i = 0; i < 3; ++i)
            w.ui->action_GPSTest->trigger();
        CheckSenorDataDialog* d = w.sensorCheckDialog;
        QVERIFY(d && d->isVisible());
        QCOMPARE(d->ui->comboBox->currentText(), QStringLiteral("19200"));
        // The check mode tells the decoder which sensor to echo: 3 for GPS here, 1 for pitch and 4
        // for ZDA further down, 0 for none. It is loaded atomically because the decoder works on
        // another thread.
        QCOMPARE(w.link->hub->senorDecoder->checkMode.load(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(lines(*d).size() >= 5, 30000);
        const QStringList seen = lines(*d);
        for (const QString& l : seen)
            QVERIFY2(l.startsWith(QStringLiteral("$GPGGA")), qPrintable(l));
        // A set drops duplicates, so equal sizes mean that no sentence was shown twice. Five lines
        // with one repeated would give 4 against 5.
        QCOMPARE(QSet<QString>(seen.begin(), seen.end()).size(), seen.size());

        QSignalSpy sent(d, &CheckSenorDataDialog::SendBaudrate);
        d->ui->comboBox->setCurrentIndex(8); // 57600
        QCOMPARE(sent.count(), 1);
        QCOMPARE(w.link->settings.snapshot().ggaBaud, 57600);
        QCOMPARE(storedBaud(appsettings::kGgaBaudKey), 57600);
        // The rate the window holds itself keeps its starting value. The change goes to the link's
        // settings and to config.ini.
        QCOMPARE(w.ggaBaud, 19200);
        // Collects the simulator's log over all polls. Reading standard error consumes it, so a
        // line split between two reads would never be found if each poll looked at its own piece
        // alone.
        QByteArray headLog;
        QTRY_VERIFY2_WITH_TIMEOUT((headLog += sim.process.readAllStandardError()).contains("\"<<SE\": baud GGA 57600"),
            headLog.constData(), 30000);

        // A hidden attitude action stores under the attitude rate.
        w.ui->action_PitchTest->setVisible(true);
        w.ui->action_PitchTest->trigger();
        QCOMPARE(d->ui->comboBox->currentText(), QString::number(w.link->settings.snapshot().poseBaud));
        QCOMPARE(w.link->hub->senorDecoder->checkMode.load(), 1);
        d->ui->comboBox->setCurrentIndex(9); // 115200
        QCOMPARE(w.link->settings.snapshot().poseBaud, 115200);
        QCOMPARE(storedBaud(appsettings::kPoseBaudKey), 115200);
        // The GGA rate is still the one chosen before: a change is stored for the sensor targeted
        // now, not for those checked earlier.
        QCOMPARE(storedBaud(appsettings::kGgaBaudKey), 57600);

        // Frames arrive here in the order the hub decoded them; what was
        // under way when the echo ended may still show, later ones must not.
        int decoded = 0;
        // With this object as context, a signal emitted on another thread runs the lambda on the
        // test's thread. The plain int therefore needs no lock.
        connect(w.link->hub, &ProcessData::SendSenorImage, this, [&decoded]() { ++decoded; });
        QTest::mouseClick(d->ui->pushButton_Quit, Qt::LeftButton);
        QVERIFY(!d->isVisible());
        QCOMPARE(w.link->hub->senorDecoder->checkMode.load(), 0);
        // Two frames arriving after the quit push any sentence still under way ahead of them. The
        // browser is then cleared, and ten more frames, up to 12, must leave it empty.
        QTRY_VERIFY_WITH_TIMEOUT(decoded >= 2, 30000);
        d->ClearDialog();
        QTRY_VERIFY_WITH_TIMEOUT(decoded >= 12, 30000);
        QVERIFY(lines(*d).isEmpty());

        QTest::mouseClick(w.playbackBar->ui->DisConnectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 30000);
    }

    // The playback hub echoes as the live one does: the ZDA sentences of a
    // recording while it plays.
    void playbackEcho()
    {
        QProcess writer;
        const QString file = QDir::current().absoluteFilePath(QStringLiteral("check.dat"));
        const QString failed = testsupport::startBuiltProgram(writer, QStringLiteral("sonarhead-sim"),
            { QStringLiteral("--write-dat"), file, QStringLiteral("--pings"), QStringLiteral("200") });
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(writer.waitForFinished(120000));
        // A simulator that ran but failed could leave a partial recording, so its exit code is
        // checked before the file is opened.
        QCOMPARE(writer.exitCode(), 0);
        UiPlaySurvey p;
        p.exportPort = testsupport::freeUdpPort();
        p.PlayHide();
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        p.openFileProvider = [file](const QString&) { return file; };
        p.OpenFile();
        QVERIFY(p.player && p.player->hub);
        // The echo is switched on before the playback starts, so sentences from its first frames
        // count too.
        p.ui->action_ZDATest->trigger();
        CheckSenorDataDialog* d = p.sensorCheckDialog;
        QVERIFY(d && d->isVisible());
        QCOMPARE(p.player->hub->senorDecoder->checkMode.load(), 4);
        p.StartFile();
        QTRY_VERIFY_WITH_TIMEOUT(lines(*d).size() >= 3, 30000);
        for (const QString& l : lines(*d))
            QVERIFY2(l.startsWith(QStringLiteral("$GPZDA")), qPrintable(l));
        QTest::mouseClick(d->ui->pushButton_Quit, Qt::LeftButton);
        QCOMPARE(p.player->hub->senorDecoder->checkMode.load(), 0);
        p.close();
    }
};

// The working directory object is made before the tests run because they read, write and delete
// config.ini by a relative path. It lives until runBoth() has returned, which keeps workDir valid
// throughout.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testsupport::IsolatedWorkDir dir;
    workDir = &dir;
    return lang::runBoth<SensorCheckTests>(argc, argv);
}

#include "tst_sensorcheck.moc"
