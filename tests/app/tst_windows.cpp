// The start window and the main window frame: modes, bar, progress, docks,
// displays, every control's range and initial value, the right-click menu,
// floating panels and the translations.

#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTranslator>

#include "FirmwareUpgrade.h"
#include "LangSupport.h"
#include "MainWindow.h"
#include "Opengl_Widget.h"
#include "SenorOpengl.h"
#include "SideScanOpenGL.h"
#include "UiPlaySurvey.h"
#include "surveyplaybackWidget.h"
#include "ui_MainWindow.h"
#include "ui_UiPlaySurvey.h"
#include "ui_surveyplaybackWidget.h"
#include "widget_textBrowser_message.h"

// Answers the upgrade's boxes without a screen.
class ScriptedBoxes : public UpgradeBoxes
{
public:
    explicit ScriptedBoxes(bool yes)
        : yes_(yes)
    { }
    bool confirmUpgrade(QWidget*) override
    {
        ++asked;
        return yes_;
    }
    void information(QWidget*, const QString& title, const QString&) override { titles << title; }
    int asked = 0;
    QStringList titles;

private:
    bool yes_;
};

class WindowTests : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QFile::remove(QStringLiteral("config.ini"));
        QFile::remove(QStringLiteral("sonarconsole_zh.qm"));
        QFile::remove(QStringLiteral("sonarconsole_en.qm"));
    }

    void boatButtonSwitchesToSurveyAndBack()
    {
        MainWindow start;
        start.show();
        QVERIFY(QTest::qWaitForWindowExposed(&start));
        QTest::mouseClick(start.ui->ConnectButton, Qt::LeftButton);
        QVERIFY(start.isHidden());
        QVERIFY(start.surveyWindow->isVisible());
        QVERIFY(start.playbackWindow->isHidden());
        QCOMPARE(start.surveyWindow->windowTitle(), lang::text("Zelph实时采集模式", "Zelph Live Survey"));
        QVERIFY(QTest::qWaitForWindowExposed(start.surveyWindow));

        start.surveyWindow->close();
        QVERIFY(start.isVisible());
        QVERIFY(start.surveyWindow->isHidden());
        QVERIFY(start.surveyWindow->playbackBar->isHidden());
    }

    void replayButtonSwitchesToPlaybackAndArmsTheRangeReset()
    {
        MainWindow start;
        start.show();
        QVERIFY(QTest::qWaitForWindowExposed(&start));
        QVERIFY(!start.surveyWindow->resetRangePending);
        QTest::mouseClick(start.ui->PlaybackButton, Qt::LeftButton);
        QVERIFY(start.isHidden());
        QVERIFY(start.playbackWindow->isVisible());
        QCOMPARE(start.playbackWindow->windowTitle(), lang::text("Zelph回放模式", "Zelph Playback"));
        QVERIFY(start.surveyWindow->resetRangePending);
        QVERIFY(start.playbackWindow->fanDisplay->fontListsPending);

        QTest::mouseClick(start.playbackWindow->playbackBar->ui->CloseButton, Qt::LeftButton);
        QVERIFY(start.isVisible());
        QVERIFY(start.playbackWindow->isHidden());
    }

    void eachModeShowsItsButtons_data()
    {
        QTest::addColumn<bool>("playback");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("survey") << false << QStringList { "ConnectButton", "save_Button", "CloseButton" };
        QTest::newRow("playback") << true << QStringList { "OpenButton", "StartButton", "CloseButton" };
    }

    void eachModeShowsItsButtons()
    {
        QFETCH(bool, playback);
        QFETCH(QStringList, shown);
        UiPlaySurvey w;
        if (playback)
            w.PlayHide();
        else
            w.CollectHide();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.playbackBar->isVisible());
        QStringList visible;
        for (QPushButton* b : w.playbackBar->findChildren<QPushButton*>())
            if (!b->isHidden())
                visible << b->objectName();
        visible.sort();
        shown.sort();
        QCOMPARE(visible, shown);
        QCOMPARE(w.ui->PlaybackSlider->isHidden(), !playback);
    }

    void connectStatusSwapsConnectAndDisconnect()
    {
        UiPlaySurvey w;
        w.CollectHide();
        w.SetConnectStatus(true);
        w.SetConnectStatus(true);
        QVERIFY(w.playbackBar->ui->ConnectButton->isHidden());
        QVERIFY(!w.playbackBar->ui->DisConnectButton->isHidden());
        w.SetConnectStatus(false);
        QVERIFY(!w.playbackBar->ui->ConnectButton->isHidden());
        QVERIFY(w.playbackBar->ui->DisConnectButton->isHidden());
    }

    void modeReportsReachTheMessagePanel()
    {
        UiPlaySurvey w;
        w.CollectHide();
        const QString log = w.messagePanel->findChild<QTextBrowser*>()->toPlainText();
        QVERIFY(log.contains(QStringLiteral(" : ") + lang::text("实时采集模式...", "Live survey mode...")));
    }

    void progressBarShowsTextAndClosesAtHundred()
    {
        UiPlaySurvey w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.connectProgress->show();
        w.SetConnectProcessBar(QStringLiteral("初始化.."), 10);
        QVERIFY(w.connectProgress->isVisible());
        QCOMPARE(w.connectProgress->value(), 10);
        QCOMPARE(w.connectProgress->text(), QStringLiteral("初始化..: 10%"));
        w.SetConnectProcessBar(QStringLiteral("loading"), 99);
        QCOMPARE(w.connectProgress->text(), QStringLiteral("loading: 99%"));
        QVERIFY(w.connectProgress->isVisible());
        w.SetConnectProcessBar(QStringLiteral("done"), 100);
        QVERIFY(w.connectProgress->isHidden());
    }

    void oneDockAtATimeAndTheMessagePanelRule()
    {
        UiPlaySurvey w;
        w.CollectHide();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Ui::UiPlaySurvey* u = w.ui;
        QDockWidget* docks[]
            = { u->dockWidget_sonar, u->dockWidget_bottom, u->dockWidget_image, u->dockWidget_version };
        QAction* actions[] = { u->action_sonar, u->action_bottom, u->action_display, u->action_version };
        auto openDocks = [&] {
            int n = 0;
            for (QDockWidget* d : docks)
                n += d->isVisible() ? 1 : 0;
            return n;
        };
        QCOMPARE(openDocks(), 0);
        QVERIFY(w.messagePanel->isHidden());

        for (int i = 0; i < 4; ++i) {
            actions[i]->trigger();
            QVERIFY(docks[i]->isVisible());
            QCOMPARE(openDocks(), 1);
            QVERIFY(w.messagePanel->isHidden());
        }
        // Closing the open dock brings the wanted message panel back.
        actions[3]->trigger();
        QCOMPARE(openDocks(), 0);
        QVERIFY(w.messagePanel->isVisible());

        // Closed by hand, the panel no longer returns after a dock.
        u->action_message->trigger();
        QVERIFY(w.messagePanel->isHidden());
        QVERIFY(!w.messagePanelWanted);
        actions[0]->trigger();
        actions[0]->trigger();
        QCOMPARE(openDocks(), 0);
        QVERIFY(w.messagePanel->isHidden());
        u->action_message->trigger();
        QVERIFY(w.messagePanel->isVisible());
        QVERIFY(w.messagePanelWanted);
    }

    void sideScanAndSnippetAreExclusive()
    {
        UiPlaySurvey w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.sideScanDisplay->isHidden());
        w.ui->checkBox_Side->click();
        QVERIFY(w.ui->checkBox_Side->isChecked());
        QVERIFY(!w.sideScanDisplay->isHidden());
        QCOMPARE(w.sideScanDisplay->minimumWidth(), w.fanDisplay->width() / 5);

        w.ui->checkBox_snippetData->click();
        QVERIFY(w.ui->checkBox_snippetData->isChecked());
        QVERIFY(!w.ui->checkBox_Side->isChecked());
        QVERIFY(!w.sideScanDisplay->isHidden());

        w.ui->checkBox_snippetData->click();
        QVERIFY(!w.ui->checkBox_snippetData->isChecked());
        QVERIFY(w.sideScanDisplay->isHidden());
    }

    void displayBoxesShowAndHideTheDisplays()
    {
        UiPlaySurvey w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.attitudeDisplay->isHidden());
        w.ui->checkBox_Senor->click();
        QVERIFY(!w.attitudeDisplay->isHidden());
        w.ui->checkBox_Roll->click();
        QVERIFY(!w.attitudeDisplay->showRoll);
        QVERIFY(w.attitudeDisplay->showPitch);
        w.ui->checkBox_Senor->click();
        QVERIFY(w.attitudeDisplay->isHidden());
    }

    // Every control of the panel tables: kind, range, step, initial value,
    // enabled state, and the table it sits in.
    void everyControlHasItsRangeAndInitialValue_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("table");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("enabled");
        auto row = [](const char* name, const char* table, double lo, double hi, double step, double value,
                       bool enabled = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(table) << lo << hi << step << value
                                << enabled;
        };
        row("rangeSlider", "tableWidget_MainPara", 0, 15, 1, 0);
        row("rangeSpinBox", "tableWidget_MainPara", 5, 300, 1, 5, false);
        row("gainSlider", "tableWidget_MainPara", 0, 25, 1, 0);
        row("gainSpinBox", "tableWidget_MainPara", 0, 25, 1, 0);
        row("absorbSlider", "tableWidget_MainPara", 0, 120, 1, 50);
        row("absorbSpinBox", "tableWidget_MainPara", 0, 120, 1, 50);
        row("spreadSlider", "tableWidget_MainPara", 0, 60, 1, 15);
        row("spreadSpinBox", "tableWidget_MainPara", 0, 60, 1, 15);
        row("sliderTime", "tableWidget_advancedPara", -500, 500, 1, 0);
        row("spinBoxTime", "tableWidget_advancedPara", -500, 500, 1, 0);
        row("powerSlider", "tableWidget_advancedPara", 0, 6, 1, 6);
        row("powerSpinBox", "tableWidget_advancedPara", 190, 220, 1, 220, false);
        row("BeamAngleSlider", "tableWidget_bottomMain", 0, 22, 1, 22);
        row("BeamAngleSpinBox", "tableWidget_bottomMain", 30, 140, 5, 140, false);
        row("pointSizeSlider", "tableWidget_sonarDisplay", 1, 10, 1, 4);
        row("qualityPointSizeSlider", "tableWidget_sonarDisplay", 1, 6, 1, 2);
        row("contrastSlider", "tableWidget_sonarDisplay", 1, 5, 1, 2);
        row("contrastSpinBox", "tableWidget_sonarDisplay", 1, 5, 1, 2);
        row("sidelobeEliminateSlider", "tableWidget_bottomFilter", 0, 100, 1, 20);
        row("sidelobeEliminateSpinBox", "tableWidget_bottomFilter", 0, 1, 0.01, 0.2);
        row("sliderQuality", "tableWidget_bottomFilter", 10, 30, 1, 20);
        row("spinBoxQuality", "tableWidget_bottomFilter", 10, 30, 1, 20);
        row("sliderThresholdMin", "tableWidget_bottomFilter", 0, 300, 1, 0, false);
        row("spinBoxThresholdMin", "tableWidget_bottomFilter", 0, 300, 1, 0);
        row("sliderThresholdMax", "tableWidget_bottomFilter", 0, 300, 1, 0, false);
        row("spinBoxThresholdMax", "tableWidget_bottomFilter", 0, 300, 1, 0);
        // Check boxes: value 1 checked, 0 not.
        row("checkBox_Image", "tableWidget_mainUI", 0, 1, 1, 1, false);
        row("checkBox_Senor", "tableWidget_mainUI", 0, 1, 1, 0);
        row("checkBox_Roll", "tableWidget_senor", 0, 1, 1, 1);
        row("checkBox_Pitch", "tableWidget_senor", 0, 1, 1, 1);
        row("checkBox_Heave", "tableWidget_senor", 0, 1, 1, 1);
        row("checkBox_Side", "tableWidget_sidescan", 0, 1, 1, 0);
        row("checkBox_snippetData", "tableWidget_sidescan", 0, 1, 1, 0);
        row("checkBox_AutoVel", "tableWidget_bottomMain", 0, 1, 1, 1);
        row("checkBox_BeamAngle", "tableWidget_bottomMain", 0, 1, 1, 1);
        row("checkBox_SonarImage", "tableWidget_sonarDisplay", 0, 1, 1, 1);
        row("checkBox_EliminateSlider", "tableWidget_bottomFilter", 0, 1, 1, 1);
        row("checkBox_DepthGate", "tableWidget_bottomFilter", 0, 1, 1, 1);
        row("checkBox_threshold", "tableWidget_bottomFilter", 0, 1, 1, 0);
        row("checkBox_AutoRange", "tableWidget_MainPara", 0, 1, 1, 0);
        row("gain_CheckBox", "tableWidget_MainPara", 0, 1, 1, 0);
        row("checkBox_RollStable", "tableWidget_advancedPara", 0, 1, 1, 1);
        // Combo boxes: range is the item count, value the index.
        row("BeamBNum_ComboBox", "tableWidget_bottomMain", 0, 3, 1, 0);
        row("comboBox_SurveyMode", "tableWidget_bottomMain", 0, 2, 1, 0);
        row("comboBox_ColorStyle", "tableWidget_sonarDisplay", 0, 4, 1, 0);
        row("comboBox_filterStrength", "tableWidget_bottomFilter", 0, 4, 1, 0);
        row("Pluse_ComboBox", "tableWidget_advancedPara", 0, 3, 1, 0);
        // The velocity field accepts 1200.00 to 1900.00; its button is off while the velocity is automatic.
        row("VelLineEdit", "tableWidget_bottomMain", 1200, 1900, 0.01, 1500, false);
        row("VelManulPushButton", "tableWidget_bottomMain", 0, 0, 0, 0, false);
    }

    void everyControlHasItsRangeAndInitialValue()
    {
        QFETCH(QString, name);
        QFETCH(QString, table);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, step);
        QFETCH(double, value);
        QFETCH(bool, enabled);
        UiPlaySurvey w;
        QWidget* control = w.findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        QCOMPARE(control->isEnabled(), enabled);
        // The control sits in its dock table.
        QWidget* p = control->parentWidget();
        while (p && !qobject_cast<QTableWidget*>(p))
            p = p->parentWidget();
        QVERIFY(p);
        QCOMPARE(p->objectName(), table);

        if (auto* s = qobject_cast<QAbstractSlider*>(control)) {
            QCOMPARE(double(s->minimum()), minimum);
            QCOMPARE(double(s->maximum()), maximum);
            QCOMPARE(double(s->singleStep()), step);
            QCOMPARE(double(s->value()), value);
            QCOMPARE(s->orientation(), Qt::Horizontal);
        } else if (auto* sb = qobject_cast<QSpinBox*>(control)) {
            QCOMPARE(double(sb->minimum()), minimum);
            QCOMPARE(double(sb->maximum()), maximum);
            QCOMPARE(double(sb->singleStep()), step);
            QCOMPARE(double(sb->value()), value);
            QCOMPARE(sb->focusPolicy(), Qt::NoFocus);
        } else if (auto* ds = qobject_cast<QDoubleSpinBox*>(control)) {
            QCOMPARE(ds->minimum(), minimum);
            QCOMPARE(ds->maximum(), maximum);
            QCOMPARE(ds->singleStep(), step);
            QCOMPARE(ds->value(), value);
        } else if (auto* c = qobject_cast<QCheckBox*>(control)) {
            QCOMPARE(c->isChecked(), value != 0);
        } else if (auto* cb = qobject_cast<QComboBox*>(control)) {
            QCOMPARE(double(cb->count()), maximum);
            QCOMPARE(double(cb->currentIndex()), value);
        } else if (auto* le = qobject_cast<QLineEdit*>(control)) {
            QCOMPARE(le->text(), QStringLiteral("1500.00"));
            auto* v = qobject_cast<const QDoubleValidator*>(le->validator());
            QVERIFY(v);
            QCOMPARE(v->bottom(), minimum);
            QCOMPARE(v->top(), maximum);
            QCOMPARE(v->decimals(), 2);
        } else {
            QVERIFY(qobject_cast<QPushButton*>(control));
        }
    }

    void comboItemsAndButtonTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("beams") << "BeamBNum_ComboBox" << QStringList { "256", "128", "64" };
        QTest::newRow("mode") << "comboBox_SurveyMode"
                              << (lang::english() ? QStringList { "Equal angle", "Equal distance" }
                                                  : QStringList { "等角模式", "等距模式" });
        QTest::newRow("pulse") << "Pluse_ComboBox"
                               << (lang::english() ? QStringList { "Short pulse", "Middle pulse", "Long pulse" }
                                                   : QStringList { "短脉宽", "中等脉宽", "长脉宽" });
        QTest::newRow("filter") << "comboBox_filterStrength"
                                << (lang::english() ? QStringList { "Low", "Mid", "High", "Off" }
                                                    : QStringList { "Low", "Mid", "High", "Close" });
        QTest::newRow("colours") << "comboBox_ColorStyle"
                                 << (lang::english() ? QStringList { "Rainbow (usual)", "Brown-yellow", "Red-yellow",
                                         "Black-blue" }
                                                     : QStringList { "彩虹色（常用）", "棕黄色", "红黄色", "黑蓝色" });
    }

    void comboItemsAndButtonTexts()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, items);
        UiPlaySurvey w;
        // A language change re-applies the form's texts, as installing the
        // start window's translator does.
        QEvent change(QEvent::LanguageChange);
        QApplication::sendEvent(&w, &change);
        auto* combo = w.findChild<QComboBox*>(name);
        QVERIFY(combo);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        QCOMPARE(shown, items);
        QCOMPARE(w.ui->VelManulPushButton->text(), lang::text("确定", "Apply"));
        QCOMPARE(w.windowTitle(), lang::text("Zelph6530显控软件", "Zelph6530 Console"));
    }

    void timeOffsetRowAndUpgradeProgressStartHidden()
    {
        UiPlaySurvey w;
        QVERIFY(w.ui->tableWidget_advancedPara->isRowHidden(1));
        QVERIFY(w.ui->progressBar_FPGA->isHidden());
        QVERIFY(w.ui->label_FPGA->isHidden());
        w.ui->action_version->trigger();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.ui->progressBar_FPGA->isVisible());
        QVERIFY(!w.ui->label_FPGA->isVisible());
        QVERIFY(w.ui->label_21->isVisible());
        QVERIFY(w.ui->widget_Version->isHidden());
        QVERIFY(w.ui->action_PitchTest->isVisible() == false);
        QCOMPARE(w.ui->label_21->text(), QStringLiteral("FPGA:0.0.0\nSpartan6:0.0.0\nLinux:0.0.0"));
    }

    // The version dock's button runs the upgrade: declined, nothing happens;
    // accepted without the server program here, it stops at the error box.
    void updateButtonStartsTheUpgrade_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("declined") << false << QStringList {};
        QTest::newRow("no server program") << true << QStringList { "Notice", "Error" };
    }

    void updateButtonStartsTheUpgrade()
    {
        QFETCH(bool, yes);
        QFETCH(QStringList, titles);
        UiPlaySurvey w;
        auto boxes = std::make_shared<ScriptedBoxes>(yes);
        w.upgradeBoxes = boxes;
        w.ui->toolButton_FPGA->click();
        QCOMPARE(boxes->asked, 1);
        QCOMPARE(boxes->titles, titles);
        QVERIFY(w.ui->tableWidget_version->isRowHidden(4));
        QVERIFY(w.ui->progressBar_FPGA->isHidden());
    }

    void rightClickMenuHasItsEntries()
    {
        UiPlaySurvey w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        bool menuSeen = false;
        QTimer::singleShot(100, [&menuSeen] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                menuSeen = true;
                popup->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 100), w.mapToGlobal(QPoint(100, 100)));
        QApplication::sendEvent(&w, &event);
        QVERIFY(menuSeen);
        QVERIFY(event.isAccepted());
        QStringList texts;
        for (QAction* a : w.contextMenu->actions())
            texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
        const QStringList expected = lang::english()
            ? QStringList { "Short Pulse", "Middle Pulse", "Long Pulse", "|", "ED", "EA", "|",
                  "Increase Bottom Point Size", "Decrease Bottom Point Size", "Increase Quality Point Size",
                  "Decrease Quality Point Size", "|", "Show Bad Data" }
            : QStringList { "Short Pluse", "Middle Pluse", "Long Pluse", "|", "ED", "EA", "|",
                  "Increase Bottom Point Size", "Decrease Bottom Point Size", "Increase Quality Point Size",
                  "Decrease Quality Point Size", "|", "Show Bad Data" };
        QCOMPARE(texts, expected);
        const QImage check = w.iconCheck.pixmap(16, 16).toImage();
        QCOMPARE(w.shortPulseAction->icon().pixmap(16, 16).toImage(), check);
        QCOMPARE(w.angleModeAction->icon().pixmap(16, 16).toImage(), check);
        QVERIFY(w.middlePulseAction->icon().isNull());
    }

    void floatingPanelsFollowTheWindow()
    {
        UiPlaySurvey w;
        w.CollectHide();
        w.move(10, 20);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(1800, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(w.playbackBar->size(), QSize(180, 100), 30000);
        const QRect g = w.geometry();
        QCOMPARE(w.playbackBar->x(), g.x() + 30);
        QCOMPARE(w.messagePanel->size(), QSize(270, 400));
        QCOMPARE(w.connectProgress->size(), QSize(500, 50));
        QCOMPARE(w.ui->MainWidget->geometry(), QRect(0, 0, g.width(), int(g.height() * 0.98)));
    }

    // [UI] Language=en in config.ini selects the English translation; without
    // it the Chinese one is loaded.
    void startWindowLoadsTheChosenTranslation_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("replayTip");
        QTest::addColumn<QString>("boatTip");
        QTest::addColumn<QString>("surveyTitle");
        QTest::newRow("default") << ""
                                 << "Zelph多波束显控软件"
                                 << "数据回放"
                                 << "实时采集"
                                 << "Zelph6530显控软件";
        QTest::newRow("en") << "en"
                            << "Zelph Multibeam Console"
                            << "Playback"
                            << "Live survey"
                            << "Zelph6530 Console";
    }

    void startWindowLoadsTheChosenTranslation()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, replayTip);
        QFETCH(QString, boatTip);
        QFETCH(QString, surveyTitle);
        for (const char* qm : { "sonarconsole_zh.qm", "sonarconsole_en.qm" })
            QVERIFY(QFile::copy(lang::qmFile(qm), QString::fromLatin1(qm)));
        if (!language.isEmpty()) {
            QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
            s.setValue(QStringLiteral("UI/Language"), language);
        }
        MainWindow start;
        QVERIFY(!start.translator->isEmpty());
        QCOMPARE(start.chineseSelected, language.isEmpty());
        // The language change of the installed translator arrives as an event.
        QTRY_COMPARE_WITH_TIMEOUT(start.windowTitle(), title, 30000);
        QCOMPARE(start.ui->PlaybackButton->toolTip(), replayTip);
        QCOMPARE(start.ui->ConnectButton->toolTip(), boatTip);
        QTRY_COMPARE_WITH_TIMEOUT(start.surveyWindow->windowTitle(), surveyTitle, 30000);
        QVERIFY(start.ui->Language_ComboBox->isHidden());
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testsupport::IsolatedWorkDir dir;
    return lang::runBoth<WindowTests>(argc, argv);
}

#include "tst_windows.moc"
