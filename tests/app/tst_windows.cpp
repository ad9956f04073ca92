// The start window and the main window frame: modes, bar, progress, docks,
// displays, every control's range and initial value, the right-click menu,
// floating panels and the translations.

#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "DesktopSupport.h"
#include "FirmwareUpgrade.h"
#include "LangSupport.h"
#include "LinkTestKit.h"
#include "MainWindow.h"
#include "Opengl_Widget.h"
#include "OperatorMessage.h"
#include "SaveDebugData.h"
#include "SenorOpengl.h"
#include "SideScanOpenGL.h"
#include "SurveyDatMode.h"
#include "UiPlaySurvey.h"
#include "surveyplaybackWidget.h"
#include "ui_MainWindow.h"
#include "ui_UiPlaySurvey.h"
#include "ui_surveyplaybackWidget.h"
#include "ui_widget_textBrowser_message.h"
#include "widget_textBrowser_message.h"

// Answers the upgrade's boxes without a screen.
class ScriptedBoxes : public UpgradeBoxes
{
public:
    explicit ScriptedBoxes(bool yes)
        : yes_(yes)
    { }
    // The answer is fixed when the object is made, and the count lets a case prove that the
    // question came up exactly once.
    bool confirmUpgrade(QWidget*) override
    {
        ++asked;
        return yes_;
    }
    // Only the titles are kept, in the order shown. Comparing the list therefore checks both which
    // boxes came up and their sequence, while the message text can change freely.
    void information(QWidget*, const QString& title, const QString&) override { titles << title; }
    int asked = 0;
    QStringList titles;

private:
    bool yes_;
};

namespace {

// Both point to objects on main's stack and own nothing. main sets them before the cases run, and
// the objects outlive the whole run, so the cases use them without a null check.
desktop::Session* session = nullptr;
testsupport::IsolatedWorkDir* workDir = nullptr;

// A compositing manager for the scope of one case when asked for.
struct CompositorScope
{
    // A constructor cannot return a result, so a failed start is left in error. The case has to
    // check that it is empty before going on; with on false it stays empty and nothing is started.
    explicit CompositorScope(bool on)
        : on_(on)
    {
        if (on_)
            error = session->startCompositor();
    }
    // Runs also when a failing QVERIFY returns early from the case, so a compositor never carries
    // over into the next row.
    ~CompositorScope()
    {
        if (on_)
            session->stopCompositor();
    }
    QString error;

private:
    bool on_;
};

struct PressCounter : QObject
{
    int count = 0;
    // Returning false lets the event travel on to the watched widget, so counting the presses does
    // not change what a click does there.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonPress)
            ++count;
        return false;
    }
};

// Gives the widget's area in the window's own coordinates, so that areas of widgets with different
// parents can be compared. mapTo needs window to be an ancestor of w.
QRect rectIn(QWidget* window, QWidget* w)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// Window 0 is the whole screen, so the picture holds what is really displayed there, including
// other windows on top and a compositor's blending. The rectangle is in screen coordinates. RGB32
// drops the alpha, leaving plain colours to compare.
QImage screenImage(const QRect& r)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The largest difference in one channel counts, not the sum. For (10, 20, 30) against (12, 50, 31)
// the differences are 2, 30 and 1, so the distance is 30. Alpha is ignored.
int colourDistance(QRgb a, QRgb b)
{
    return std::max({ qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b)) });
}

// The screen shows the button's icon where the icon is opaque.
bool screenShowsIcon(QPushButton* b)
{
    const QSize size = b->iconSize();
    const QImage icon = b->icon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    // The icon is taken to be drawn in the middle of the button. Integer halves can miss the true
    // place by a pixel: a 41 wide button with a 32 wide icon gives 4, not 4.5. The search below
    // absorbs that.
    const QPoint at = b->mapToGlobal(QPoint((b->width() - icon.width()) / 2, (b->height() - icon.height()) / 2));
    const QImage screen = screenImage(QRect(at, icon.size()));
    int opaque = 0, matching = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            // Partly transparent pixels are skipped, because the screen shows them mixed with the
            // button's ground and they would not match the icon's own colour.
            const QRgb p = icon.pixel(x, y);
            if (qAlpha(p) < 255)
                continue;
            ++opaque;
            // Up to two pixels off the centre.
            bool near = false;
            // Looks through a square of 5 by 5 screen pixels around the expected place. near ends
            // both loops at the first match, and valid keeps the search inside the picture at its
            // edges.
            for (int dy = -2; dy <= 2 && !near; ++dy)
                for (int dx = -2; dx <= 2 && !near; ++dx)
                    near = screen.valid(x + dx, y + dy) && colourDistance(screen.pixel(x + dx, y + dy), p) < 48;
            matching += near ? 1 : 0;
        }
    // An empty or nearly empty icon must not pass, hence more than 50 opaque pixels. Of those,
    // nine in ten have to match: with 200 opaque pixels, 180 are enough and 179 are not.
    return opaque > 50 && matching >= opaque * 9 / 10;
}

// Contrast of the text against the ground: the ground is the commonest
// colour, the text the colour furthest from it.
double textContrast(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb ground = 0;
    // Starts below any real count, so the first colour is always taken. If two colours are equally
    // common, the one the hash yields first stays the ground.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    // Starts at 1, which means no contrast. An empty picture leaves it there and so fails the 4.5
    // the caller asks for.
    double best = 1;
    // Taking the best ratio keeps the soft edges of the letters, whose colours lie between text
    // and ground, from lowering the result. It also means that a single stray pixel can decide it,
    // so the caller cuts the frame off first.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, desktop::contrast(it.key(), ground));
    return best;
}

bool shownInMode(UiPlaySurvey& w, bool playback)
{
    // The mode is set before the window is shown, so the first layout is already that of the mode.
    // The result is false when the window does not appear within Qt's default wait.
    if (playback)
        w.PlayHide();
    else
        w.CollectHide();
    w.show();
    return QTest::qWaitForWindowExposed(&w);
}

QString logText(UiPlaySurvey& w)
{
    return w.messagePanel->ui->textBrowser_message->toPlainText();
}

} // namespace

class WindowTests : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each case and row. The translation files go as well as the settings, because
    // startWindowLoadsTheChosenTranslation copies them here and a later start window could
    // otherwise pick them up.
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
        // The cases run once in each language, and lang::text picks the wording for the current
        // run.
        QCOMPARE(start.surveyWindow->windowTitle(), lang::text("Zelph实时采集模式", "Zelph Live Survey"));
        QVERIFY(QTest::qWaitForWindowExposed(start.surveyWindow));

        start.surveyWindow->close();
        QVERIFY(start.isVisible());
        QVERIFY(start.surveyWindow->isHidden());
        // The bar is a window of its own, so it could stay on the desktop after the survey window
        // closes. It has to be hidden separately.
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
        // The mark is set on the survey window although the playback window was opened. It was
        // checked to be false before the click, so it is the replay button that set it.
        QVERIFY(start.surveyWindow->resetRangePending);
        QVERIFY(start.playbackWindow->fanDisplay->fontListsPending);

        // Here the way back goes through the bar's own button, where the survey case above closes
        // the window directly. Both must bring the start window back.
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
        QVERIFY(shownInMode(w, playback));
        QVERIFY(w.playbackBar->isVisible());
        QStringList visible;
        // isHidden asks for the button's own state, not whether its parents happen to be on the
        // screen. That is the state the mode sets for each button.
        for (QPushButton* b : w.playbackBar->findChildren<QPushButton*>())
            if (!b->isHidden())
                visible << b->objectName();
        // findChildren follows the order in which the buttons were created. Sorting both lists
        // leaves only the set of names to compare, so a button too many fails just like a missing
        // one.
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
        // The repeat is deliberate: a second report of the same status must leave the buttons as
        // they are and not swap them back.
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
        // Searches for the text after " : " because the line has a part in front of it that the
        // case does not fix.
        QVERIFY(log.contains(QStringLiteral(" : ") + lang::text("实时采集模式...", "Live survey mode...")));
    }

    void progressBarShowsTextAndClosesAtHundred()
    {
        UiPlaySurvey w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.showConnectProgress();
        w.SetConnectProcessBar(QStringLiteral("初始化.."), 10);
        QVERIFY(w.connectProgress->isVisible());
        QCOMPARE(w.connectProgress->value(), 10);
        QCOMPARE(w.connectProgress->text(), QStringLiteral("初始化..: 10%"));
        // On the screen, not under the fan's GL window.
        const QImage own = w.connectProgress->grab().toImage().convertToFormat(QImage::Format_RGB32);
        auto shown = [&w, &own] {
            const QImage screen = screenImage(QRect(w.connectProgress->mapToGlobal(QPoint(0, 0)), own.size()));
            int same = 0;
            for (int y = 0; y < own.height(); ++y)
                for (int x = 0; x < own.width(); ++x)
                    same += colourDistance(own.pixel(x, y), screen.pixel(x, y)) <= 8 ? 1 : 0;
            // Its text too: a few hundred pixels of the bar.
            return same >= own.width() * own.height() * 99 / 100;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 30000);
        // And the fan stays on the screen around it (a bar made native with
        // its siblings had the central area stacked over the GL window).
        const QPoint probe(w.fanDisplay->width() / 2, w.fanDisplay->height() / 4);
        // Reads the fan's colour straight from its GL frame, which does not depend on the
        // stacking. If something lies over the fan at that point, the screen shows another colour
        // and the wait below runs out.
        const QRgb fan = w.fanDisplay->grabFramebuffer().pixel(probe);
        QTRY_VERIFY_WITH_TIMEOUT(
            colourDistance(screenImage(QRect(w.fanDisplay->mapToGlobal(probe), QSize(1, 1))).pixel(0, 0), fan) <= 8,
            30000);
        // 99 must still leave the bar open; reaching 100 is what closes it.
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
        // The two arrays go by index: actions[i] opens and closes docks[i]. A new dock has to be
        // put in the same place in both, and the loop bound below follows.
        QDockWidget* docks[]
            = { u->dockWidget_sonar, u->dockWidget_bottom, u->dockWidget_image, u->dockWidget_version };
        QAction* actions[] = { u->action_sonar, u->action_bottom, u->action_display, u->action_version };
        // Counts by isVisible, which is true only while the window itself is shown. That is why
        // the case waits for the window first; without it the count would be 0 whatever the docks
        // do.
        auto openDocks = [&] {
            int n = 0;
            for (QDockWidget* d : docks)
                n += d->isVisible() ? 1 : 0;
            return n;
        };
        QCOMPARE(openDocks(), 0);
        QVERIFY(w.messagePanel->isHidden());

        for (int i = 0; i < 4; ++i) {
            // The previous dock is left open on purpose. Opening the next one has to close it,
            // which is what keeps the count at 1 from the second pass on.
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
        // The first trigger opens the dock and the second closes it. With the panel no longer
        // wanted, this must not bring it back, unlike the closing above.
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
        // A fifth of the fan's width in whole pixels: 1003 gives 200.
        QCOMPARE(w.sideScanDisplay->minimumWidth(), w.fanDisplay->width() / 5);

        // Both boxes use the same display. Choosing the second clears the first but must not hide
        // the display, which goes only when neither is checked.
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
        // Switching roll off must not touch pitch, so the two are checked side by side.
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
        // Builds the row from plain C strings and uses the control's name as the row's name, so a
        // failure names the control. Most controls are enabled, hence the default; a disabled one
        // is marked by a final false.
        auto row = [](const char* name, const char* table, double lo, double hi, double step, double value,
                       bool enabled = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(table) << lo << hi << step << value
                                << enabled;
        };
        // Slider and spin box of a pair can have different scales. This slider has the positions 0
        // to 15 while the spin box beside it shows 5 to 300, so their limits must not be made
        // equal.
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
        // The ends fit steps of 5: six positions cover the 30 from 190 to 220, and position 6 is
        // 220. The beam angle rows below fit the same way, 22 positions over the 110 from 30 to
        // 140.
        row("powerSlider", "tableWidget_advancedPara", 0, 6, 1, 6);
        row("powerSpinBox", "tableWidget_advancedPara", 190, 220, 1, 220, false);
        row("BeamAngleSlider", "tableWidget_bottomMain", 0, 22, 1, 22);
        row("BeamAngleSpinBox", "tableWidget_bottomMain", 30, 140, 5, 140, false);
        row("pointSizeSlider", "tableWidget_sonarDisplay", 1, 10, 1, 4);
        row("qualityPointSizeSlider", "tableWidget_sonarDisplay", 1, 6, 1, 2);
        row("contrastSlider", "tableWidget_sonarDisplay", 1, 5, 1, 2);
        row("contrastSpinBox", "tableWidget_sonarDisplay", 1, 5, 1, 2);
        // The slider works in hundredths, as it holds whole numbers only: its 20 is the 0.2 of the
        // spin box.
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
        // A push button has no range, so the zeros are placeholders. Its table and its enabled
        // state are still checked.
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
            // Asked of every whole-number spin box in the table: none may take the keyboard focus.
            QCOMPARE(sb->focusPolicy(), Qt::NoFocus);
        } else if (auto* ds = qobject_cast<QDoubleSpinBox*>(control)) {
            QCOMPARE(ds->minimum(), minimum);
            QCOMPARE(ds->maximum(), maximum);
            QCOMPARE(ds->singleStep(), step);
            QCOMPARE(ds->value(), value);
        } else if (auto* c = qobject_cast<QCheckBox*>(control)) {
            // A check box has just two states, so the row's range and step columns play no part
            // here.
            QCOMPARE(c->isChecked(), value != 0);
        } else if (auto* cb = qobject_cast<QComboBox*>(control)) {
            QCOMPARE(double(cb->count()), maximum);
            QCOMPARE(double(cb->currentIndex()), value);
        } else if (auto* le = qobject_cast<QLineEdit*>(control)) {
            // The text is compared as a whole because the two decimals belong to it, matching the
            // validator's two decimals below.
            QCOMPARE(le->text(), QStringLiteral("1500.00"));
            auto* v = qobject_cast<const QDoubleValidator*>(le->validator());
            QVERIFY(v);
            QCOMPARE(v->bottom(), minimum);
            QCOMPARE(v->top(), maximum);
            QCOMPARE(v->decimals(), 2);
        } else {
            // Whatever reached this branch must be a push button. A control of a kind not handled
            // above fails here instead of passing unchecked.
            QVERIFY(qobject_cast<QPushButton*>(control));
        }
    }

    void comboItemsAndButtonTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("beams") << "BeamBNum_ComboBox" << QStringList { "256", "128", "64" };
        // The expected list is chosen while the rows are built, which happens anew in each
        // language's run.
        QTest::newRow("mode") << "comboBox_SurveyMode"
                              << (lang::english() ? QStringList { "Equal angle", "Equal distance" }
                                                  : QStringList { "等角模式", "等距模式" });
        QTest::newRow("pulse") << "Pluse_ComboBox"
                               << (lang::english() ? QStringList { "Short pulse", "Middle pulse", "Long pulse" }
                                                   : QStringList { "短脉宽", "中等脉宽", "长脉宽" });
        // The last entry differs in more than language: the Chinese form shows the English word
        // "Close" where the English one says "Off".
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
        // All entries are gathered before comparing, so a missing, extra or misplaced item fails
        // as well as a wrong text.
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
        // Opens the dock that holds these controls. Otherwise they would be invisible merely
        // because the dock is closed, and the checks below would prove nothing; label_21 being
        // visible shows that the dock is open.
        w.ui->action_version->trigger();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.ui->progressBar_FPGA->isVisible());
        QVERIFY(!w.ui->label_FPGA->isVisible());
        QVERIFY(w.ui->label_21->isVisible());
        QVERIFY(w.ui->widget_Version->isHidden());
        QVERIFY(w.ui->action_PitchTest->isVisible() == false);
        // No device has been connected in this case, so the versions still read as zeros.
        QCOMPARE(w.ui->label_21->text(), QStringLiteral("FPGA:0.0.0\nSpartan6:0.0.0\nLinux:0.0.0"));
    }

    // The version dock's button runs the upgrade: declined, nothing happens;
    // accepted without the server program here, it stops at the error box.
    void updateButtonStartsTheUpgrade_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("declined") << false << QStringList {};
        // The order counts: the notice comes first, then the error that ends the attempt.
        QTest::newRow("no server program") << true << QStringList { "Notice", "Error" };
    }

    void updateButtonStartsTheUpgrade()
    {
        QFETCH(bool, yes);
        QFETCH(QStringList, titles);
        UiPlaySurvey w;
        // The pointer is shared with the window, so the case can still read the record after the
        // click.
        auto boxes = std::make_shared<ScriptedBoxes>(yes);
        w.upgradeBoxes = boxes;
        // click runs the button's handler before it returns, and the scripted boxes answer at
        // once. The counts can therefore be read directly afterwards without waiting.
        w.ui->toolButton_FPGA->click();
        QCOMPARE(boxes->asked, 1);
        QCOMPARE(boxes->titles, titles);
        // The progress row and bar must not be left showing after either outcome.
        QVERIFY(w.ui->tableWidget_version->isRowHidden(4));
        QVERIFY(w.ui->progressBar_FPGA->isHidden());
    }

    void rightClickMenuHasItsEntries()
    {
        UiPlaySurvey w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        bool menuSeen = false;
        // The timer has to be set before the event is sent: the menu holds the call until it
        // closes, and the timer fires within that time. Without the close the case would hang
        // there. If no popup is open, menuSeen stays false and the case fails.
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
        // Separators are written as "|" so that the comparison covers the grouping as well as the
        // order of the entries.
        for (QAction* a : w.contextMenu->actions())
            texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
        // The lists differ only in the first three entries, where the form's own text has "Pluse"
        // and the English translation "Pulse".
        const QStringList expected = lang::english()
            ? QStringList { "Short Pulse", "Middle Pulse", "Long Pulse", "|", "ED", "EA", "|",
                  "Increase Bottom Point Size", "Decrease Bottom Point Size", "Increase Quality Point Size",
                  "Decrease Quality Point Size", "|", "Show Bad Data" }
            : QStringList { "Short Pluse", "Middle Pluse", "Long Pluse", "|", "ED", "EA", "|",
                  "Increase Bottom Point Size", "Decrease Bottom Point Size", "Increase Quality Point Size",
                  "Decrease Quality Point Size", "|", "Show Bad Data" };
        QCOMPARE(texts, expected);
        // QIcon has no comparison, so the icons are compared as pictures of one size. The tick
        // must stand at the short pulse and the angle mode, and the middle pulse must have no icon
        // at all.
        const QImage check = w.iconCheck.pixmap(16, 16).toImage();
        QCOMPARE(w.shortPulseAction->icon().pixmap(16, 16).toImage(), check);
        QCOMPARE(w.angleModeAction->icon().pixmap(16, 16).toImage(), check);
        QVERIFY(w.middlePulseAction->icon().isNull());
    }

    // The bar and the message panel sit over the display area's bottom
    // corners wherever the window is, and follow it as docks take room.
    void floatingPanelsFollowTheDisplayArea()
    {
        UiPlaySurvey w;
        w.CollectHide();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui->action_message->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w.playbackBar->isVisible() && w.messagePanel->isVisible(), 30000);
        const QSize area(1800, 1000);
        w.resize(area);
        w.move(10, 20);
        // The window manager carries out resize and move in its own time, so the positions below
        // are looked at only after the size has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(w.size(), area, 30000);
        QWidget* display = w.ui->groupBox_Image;
        // The bar and the panel are windows of their own and report their place in screen
        // coordinates. The display area is therefore converted to the same system.
        auto displayRect = [display] { return QRect(display->mapToGlobal(QPoint(0, 0)), display->size()); };
        auto check = [&] {
            const QRect d = displayRect();
            const QRect panel = w.messagePanel->geometry();
            const QRect bar = w.playbackBar->geometry();
            // For a display area of 1500 by 900 the panel must be 225 by 360 and the bar at least
            // 150 wide, starting 30 pixels from the left edge. Both have to lie inside the area,
            // with their lower edge below its middle.
            return panel.size() == QSize(int(0.15 * d.width()), int(0.4 * d.height())) && d.contains(panel)
                && panel.right() > d.center().x() && panel.bottom() > d.center().y() && bar.x() == d.x() + 30
                && d.contains(bar) && bar.bottom() > d.center().y() && bar.width() >= int(0.1 * d.width());
        };
        QTRY_VERIFY_WITH_TIMEOUT(check(), 30000);
        QCOMPARE(w.connectProgress->size(), QSize(500, 50));
        // Unlike the bar and the panel, the progress bar's place is measured within the main
        // window, so mapTo is used here instead of mapToGlobal.
        QVERIFY(QRect(display->mapTo(&w, QPoint(0, 0)), display->size()).contains(w.connectProgress->geometry()));
        // A dock narrows the display area: the bar stays inside it.
        w.ui->action_sonar->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w.ui->dockWidget_sonar->isVisible(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(displayRect().contains(w.playbackBar->geometry()), 30000);
        QVERIFY(!w.playbackBar->geometry().intersects(
            QRect(w.ui->dockWidget_sonar->mapToGlobal(QPoint(0, 0)), w.ui->dockWidget_sonar->size())));
    }

    // The bar and the message panel are tool windows of their own window:
    // above it from the first show, after a click into the display, after
    // minimise and restore, with and without a compositor; another
    // program's window still goes above them.
    void floatingPanelsStayAboveTheirWindow_data()
    {
        QTest::addColumn<bool>("composited");
        QTest::newRow("plain") << false;
        QTest::newRow("composited") << true;
    }

    void floatingPanelsStayAboveTheirWindow()
    {
        QFETCH(bool, composited);
        // Declared before the start window so that it is destroyed after it: the compositor stays
        // until the windows are gone.
        CompositorScope compositor(composited);
        QVERIFY2(compositor.error.isEmpty(), qPrintable(compositor.error));
        MainWindow start;
        start.show();
        QVERIFY(QTest::qWaitForWindowExposed(&start));
        QTest::mouseClick(start.ui->ConnectButton, Qt::LeftButton);
        UiPlaySurvey* w = start.surveyWindow;
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->ui->action_message->trigger();
        // The window numbers are taken once and used for the whole case, through minimising and
        // restoring. They are what the desktop helpers and xdotool work with.
        const unsigned long window = w->winId();
        const unsigned long bar = w->playbackBar->winId();
        const unsigned long panel = w->messagePanel->winId();
        // A window manager keeps a transient window above the one it belongs to. This link is thus
        // the ground for the stacking checked below, and it leaves other programs free to go on
        // top.
        QCOMPARE(desktop::transientFor(bar), window);
        QCOMPARE(desktop::transientFor(panel), window);
        auto above = [&] {
            // A negative index means that the window is not in the stacking list. Without the
            // check for it, a missing main window would count as lying below both panels.
            const int m = desktop::stackingIndex(window);
            return m >= 0 && desktop::stackingIndex(bar) > m && desktop::stackingIndex(panel) > m
                && desktop::isViewable(window) && desktop::isViewable(bar) && desktop::isViewable(panel);
        };
        // Gathers the stacking and visibility of all three windows into one text, so that a failed
        // restore tells which of them was wrong.
        auto state = [&] {
            return QStringLiteral("window %1 %2, bar %3 %4, panel %5 %6, state %7")
                .arg(desktop::stackingIndex(window))
                .arg(desktop::isViewable(window))
                .arg(desktop::stackingIndex(bar))
                .arg(desktop::isViewable(bar))
                .arg(desktop::stackingIndex(panel))
                .arg(desktop::isViewable(panel))
                .arg(int(w->windowState()));
        };
        QPushButton* connectButton = w->playbackBar->ui->ConnectButton;
        // Asks which window is topmost at the middle of the button. Being above the main window is
        // not enough: a third window there would still take the click.
        auto reachable = [&] {
            return desktop::topmostClientAt(connectButton->mapToGlobal(connectButton->rect().center())) == bar;
        };
        // Three steps, each stronger than the last: the stacking order, then what a click would
        // reach, then the pixels really shown.
        QTRY_VERIFY_WITH_TIMEOUT(above(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(reachable(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(screenShowsIcon(connectButton), 30000);

        // A click into the display raises the window; its panels go with it.
        PressCounter presses;
        w->fanDisplay->installEventFilter(&presses);
        // A quarter of the way from the upper left corner, clear of the bottom corners where the
        // bar and the panel sit.
        const QPoint into = w->fanDisplay->mapToGlobal(QPoint(w->fanDisplay->width() / 4, w->fanDisplay->height() / 4));
        // xdotool sends the click through the X server, so the window manager sees it and can
        // raise the window. An event made by QTest would go straight to the widget and bypass
        // that.
        QCOMPARE(desktop::run(QStringLiteral("xdotool"),
                     { QStringLiteral("mousemove"), QString::number(into.x()), QString::number(into.y()),
                         QStringLiteral("click"), QStringLiteral("1") }),
            0);
        // The stacking checks mean something only once the click has arrived in the display, so
        // its press is awaited first.
        QTRY_VERIFY_WITH_TIMEOUT(presses.count > 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(above(), 30000);
        QVERIFY(reachable());

        // Minimised, nothing of the window stays; restored, all of it is back.
        w->showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!desktop::isViewable(window), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!desktop::isViewable(bar) && !desktop::isViewable(panel), 30000);
        // Restored as a task bar does it, through the window manager. Asked
        // of Qt at once, the restore could be undone by the minimise's own
        // state change still on its way (Qt then holds the window minimised).
        QCOMPARE(
            desktop::run(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), QString::number(window) }), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(above(), qPrintable(state()), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(reachable(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(screenShowsIcon(connectButton), 30000);

        // Another program's window over the bar covers it.
        const QList<unsigned long> before = desktop::stackingOrder();
        const QRect barRect = w->playbackBar->geometry();
        QProcess other;
        // The window reaches 100 pixels past the bar on each side. A bar of 300 by 60 at (140,
        // 900) gives 500x260+40+800, so it still covers the button if the frame shifts it a
        // little.
        other.start(QStringLiteral("xmessage"),
            { QStringLiteral("-geometry"),
                QStringLiteral("%1x%2+%3+%4")
                    .arg(barRect.width() + 200)
                    .arg(barRect.height() + 200)
                    .arg(barRect.x() - 100)
                    .arg(barRect.y() - 100),
                QStringLiteral("another program") });
        QVERIFY2(other.waitForStarted(10000), "xmessage (x11-utils) is installed by scripts/setup");
        unsigned long otherWindow = 0;
        // The wait evaluates the whole expression again on each try, so the lambda looks through a
        // fresh list every time. It leaves the window found in otherWindow for the checks that
        // follow.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (unsigned long c : desktop::stackingOrder())
                    if (!before.contains(c) && desktop::isViewable(c))
                        otherWindow = c;
                return otherWindow != 0;
            }(),
            10000);
        QTRY_VERIFY_WITH_TIMEOUT(desktop::stackingIndex(otherWindow) > desktop::stackingIndex(bar), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(
            desktop::topmostClientAt(connectButton->mapToGlobal(connectButton->rect().center())), otherWindow, 30000);
        other.terminate();
        QVERIFY(other.waitForFinished(10000));
        w->close();
    }

    // The display area is laid out in what the tool bars and docks leave:
    // at the usual screen sizes nothing is cut, the playback slider is on
    // screen, an open dock leaves the fan uncovered and the attitude plot
    // takes 3 parts of 13 of the height against the fan.
    void displayAreaFitsTheFrame_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("playback");
        // Three sizes in two modes give six rows, named like "1280x720 playback".
        for (const QSize s : { QSize(1280, 720), QSize(1600, 900), QSize(1920, 1080) })
            for (bool playback : { false, true })
                QTest::addRow("%dx%d %s", s.width(), s.height(), playback ? "playback" : "survey") << s << playback;
    }

    void displayAreaFitsTheFrame()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, playback);
        UiPlaySurvey w;
        QVERIFY(shownInMode(w, playback));
        // As maximised on a screen of that size: the frame fills it.
        QTRY_VERIFY_WITH_TIMEOUT(w.frameGeometry().height() > w.height(), 30000);
        // resize sets the inside of the window only. With a frame of 10 by 30 and a screen of 1280
        // by 720, the inside becomes 1270 by 690 and the whole fills the screen.
        const QSize frame = w.frameGeometry().size() - w.size();
        w.resize(screen - frame);
        w.move(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.frameGeometry(), QRect(QPoint(0, 0), screen), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(w.ui->MainWidget->size(), w.centralWidget()->size(), 30000);
        Ui::UiPlaySurvey* u = w.ui;
        const QRect window = w.rect();
        for (QToolBar* bar : { u->toolBar_2, u->toolBar_3 }) {
            const QRect r = rectIn(&w, bar);
            QVERIFY2(window.contains(r), qPrintable(bar->objectName()));
            // Qt gives this name to the button that appears when a tool bar is too short for its
            // actions. If it is visible, some action has been moved out of sight.
            auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
            QVERIFY2(!more || !more->isVisible(), qPrintable(bar->objectName() + " does not hold all its actions"));
            for (QAction* a : bar->actions()) {
                if (a->isSeparator() || !a->isVisible())
                    continue;
                QWidget* b = bar->widgetForAction(a);
                QVERIFY2(b && b->isVisible() && r.contains(rectIn(&w, b)), qPrintable(a->objectName()));
                QVERIFY2(!a->icon().pixmap(QSize(16, 16)).isNull(), qPrintable(a->objectName() + " has no icon"));
            }
        }
        QWidget* fan = w.fanDisplay;
        // The fan must be wholly inside the window and clear of both tool bars. It is kept as a
        // function because it is asked again after each dock and after the attitude plot.
        auto fanClear = [&] {
            const QRect f = rectIn(&w, fan);
            return window.contains(f) && !f.intersects(rectIn(&w, u->toolBar_2))
                && !f.intersects(rectIn(&w, u->toolBar_3));
        };
        QVERIFY(fanClear());
        // The fan is centred on what is visible of it.
        QVERIFY(qAbs(rectIn(&w, fan).center().x() - rectIn(&w, w.centralWidget()).center().x()) <= 2);
        if (playback) {
            QVERIFY(u->PlaybackSlider->isVisible());
            QVERIFY(window.contains(rectIn(&w, u->PlaybackSlider)));
            QVERIFY(!rectIn(&w, u->PlaybackSlider).intersects(rectIn(&w, fan)));
            QVERIFY(QRect(QPoint(0, 0), screen)
                        .contains(QRect(u->PlaybackSlider->mapToGlobal(QPoint(0, 0)), u->PlaybackSlider->size())));
        }
        // The bar's buttons are whole.
        QTRY_VERIFY_WITH_TIMEOUT(w.playbackBar->isVisible(), 30000);
        // Buttons hidden in this mode are left out: the layout gives them no place, so their
        // position says nothing.
        for (QPushButton* b : w.playbackBar->findChildren<QPushButton*>())
            if (!b->isHidden())
                QVERIFY2(w.playbackBar->rect().contains(QRect(b->mapTo(w.playbackBar, QPoint(0, 0)), b->size())),
                    qPrintable(b->objectName()));

        const struct
        {
            QAction* action;
            QDockWidget* dock;
        } docks[] = { { u->action_sonar, u->dockWidget_sonar }, { u->action_bottom, u->dockWidget_bottom },
            { u->action_display, u->dockWidget_image }, { u->action_version, u->dockWidget_version } };
        for (const auto& d : docks) {
            d.action->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(d.dock->isVisible(), 30000);
            // The layout follows the dock with a delay, so fan and dock are compared until they
            // settle.
            QTRY_VERIFY2(
                !rectIn(&w, fan).intersects(rectIn(&w, d.dock)) && fanClear(), qPrintable(d.dock->objectName()));
            QVERIFY(window.contains(rectIn(&w, d.dock)));
            // Closed again before the next one opens, so each dock is measured alone against the
            // same starting layout.
            d.action->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(d.dock->isHidden(), 30000);
        }

        u->checkBox_Senor->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.attitudeDisplay->isVisible() && w.attitudeDisplay->height() > 0, 30000);
        // With 3 parts of 13 for the plot, the fan has 10, a ratio of about 3.33. A tenth either
        // way is allowed for spacing and rounding, so 3.0 to 3.67: 500 against 150 passes, 500
        // against 200 does not.
        const double share = double(fan->height()) / double(w.attitudeDisplay->height());
        QVERIFY2(share > 10.0 / 3.0 * 0.9 && share < 10.0 / 3.0 * 1.1, qPrintable(QString::number(share)));
        QVERIFY(fanClear());
    }

    // The message panel's text keeps at least 4.5:1 against its ground,
    // read back from the screen, whatever is behind the panel and whether
    // a compositor blends it or not.
    void messageTextStandsOutFromAnythingBehind_data()
    {
        QTest::addColumn<bool>("composited");
        QTest::addColumn<QColor>("behind");
        for (bool composited : { false, true })
            for (const QColor& c : { QColor(Qt::white), QColor(Qt::black), QColor(0, 60, 160) })
                QTest::addRow("%s over %s", composited ? "composited" : "plain", qPrintable(c.name()))
                    << composited << c;
    }

    void messageTextStandsOutFromAnythingBehind()
    {
        QFETCH(bool, composited);
        QFETCH(QColor, behind);
        CompositorScope compositor(composited);
        QVERIFY2(compositor.error.isEmpty(), qPrintable(compositor.error));
        UiPlaySurvey w;
        w.CollectHide();
        // What the display shows behind the panel: one colour all over.
        w.ui->splitter->hide();
        w.ui->groupBox_Image->setStyleSheet(QStringLiteral("background-color: %1;").arg(behind.name()));
        w.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui->action_message->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(w.messagePanel));
        // Enough lines to put text into the area measured. They are passed as GBK, the same
        // encoding that the settings notices arrive in.
        for (int i = 0; i < 30; ++i)
            w.messagePanel->SetWidget(opmsg::toGbk(QStringLiteral("数据保存失败... 线2.dat: No space left %1").arg(i)));
        QTextBrowser* text = w.messagePanel->ui->textBrowser_message;
        // Six pixels are cut off on each side, so that the border's colour is not taken for that
        // of the text.
        const QRect area = QRect(text->mapToGlobal(QPoint(0, 0)), text->size()).adjusted(6, 6, -6, -6);
        // Beside the panel the screen shows the colour behind it.
        const QPoint beside(w.messagePanel->geometry().left() - 20, w.messagePanel->geometry().center().y());
        QTRY_VERIFY_WITH_TIMEOUT(
            colourDistance(screenImage(QRect(beside, QSize(1, 1))).pixel(0, 0), behind.rgb()) < 12, 30000);
        double worst = 0;
        // The measured value is stored within the condition, so that the failure text can tell how
        // far the last try fell short.
        QTRY_VERIFY2_WITH_TIMEOUT((worst = textContrast(screenImage(area))) >= 4.5,
            qPrintable(QStringLiteral("contrast %1").arg(worst)), 30000);
    }

    // Recording against the simulator into folders and files with Chinese
    // names: the proposal lies in a folder that exists, the bar shows the
    // file, its size and the time recorded, a message line marks start and
    // stop, and a start whose file cannot be opened gives the bar back.
    void recordingShowsItsFileSizeAndTime()
    {
        linktest::Simulator sim;
        const QString error = sim.start({ QStringLiteral("--depth"), QStringLiteral("12") });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Must come after the simulator's start, which settles the port, and before the window is
        // built, which reads the file while starting.
        workDir->writeLoopbackConfig(sim.port());
        // The folder as another program makes it: by its UTF-8 name.
        const QString folder = workDir->file(QStringLiteral("测线"));
        // An existing folder is accepted because the first language's run leaves it behind for the
        // second.
        QVERIFY(::mkdir(folder.toUtf8().constData(), 0755) == 0 || errno == EEXIST);
        UiPlaySurvey w;
        w.exportPort = testsupport::freeUdpPort();
        w.CollectHide();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Connected before the click, so that no status report can be missed.
        QSignalSpy status(&w, &UiPlaySurvey::SendConnectStatus);
        surveyplaybackWidget* bar = w.playbackBar;
        QLabel* shownFile = bar->findChild<QLabel*>(QStringLiteral("recordingLabel"));
        QVERIFY(shownFile);
        QTest::mouseClick(bar->ui->ConnectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().at(0).toBool(), 30000);

        QString proposed;
        const QString file = folder + QStringLiteral("/线2");
        // Both language runs share the folder, and an existing recording is
        // never written over.
        QFile::remove(file + QStringLiteral(".dat"));
        // Stands in for the file dialog: it notes the name proposed and returns the one chosen.
        // The answer has no ending; the recorder's file is this name with ".dat" added, as the
        // checks below expect.
        w.saveNameProvider = [&](const QString& p) {
            proposed = p;
            return file;
        };
        QTest::mouseClick(bar->ui->save_Button, Qt::LeftButton);
        // The default "D:" does not exist here: the proposal's folder does.
        QVERIFY2(QFileInfo(QFileInfo(proposed).path()).isDir(), qPrintable(proposed));
        QCOMPARE(bar->ui->save_Button->toolTip(), lang::text("停止保存", "Stop recording"));
        QVERIFY(logText(w).contains(lang::text("开始保存数据: ", "Recording started: ") + file + ".dat"));
        QTRY_VERIFY_WITH_TIMEOUT(shownFile->isVisible(), 30000);
        QVERIFY(shownFile->text().startsWith(QStringLiteral("线2.dat  ")));
        // The file grows under its own name, as the system lists it; the
        // bar follows its size and the time.
        const QByteArray systemName = (file + QStringLiteral(".dat")).toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(::access(systemName.constData(), F_OK) == 0, 30000);
        // Fits a text like "线2.dat  12.5 KB, 00:00:03". The first group is the size and the third
        // the seconds.
        const QRegularExpression shown(QStringLiteral("^线2\\.dat  ([0-9.]+) (KB|MB), 00:00:(\\d\\d)$"));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // A size above zero and at least two seconds show that the label is being updated,
                // not just set at the start. The minutes are fixed at 00, which the 20 second
                // limit cannot exceed.
                const QRegularExpressionMatch m = shown.match(shownFile->text());
                return m.hasMatch() && m.captured(1).toDouble() > 0 && m.captured(3).toInt() >= 2;
            }(),
            20000);
        // The same button ends the recording, so its tool tip has to change back with it.
        QTest::mouseClick(bar->ui->save_Button, Qt::LeftButton);
        QVERIFY(!shownFile->isVisible());
        QCOMPARE(bar->ui->save_Button->toolTip(), lang::text("保存数据", "Record data"));
        // The path is escaped because its dots and slashes are meant literally. Size and time vary
        // from run to run, so only their form is asked for.
        const QRegularExpression stopped(QRegularExpression::escape(lang::text("停止保存数据: ", "Recording stopped: ")
                                             + file + QStringLiteral(".dat, "))
            + QStringLiteral("[0-9.]+ (KB|MB), 00:00:\\d\\d"));
        QVERIFY2(stopped.match(logText(w)).hasMatch(), qPrintable(logText(w)));
        // The remembered folder is the one recorded into.
        QCOMPARE(w.settings->value(QStringLiteral("ProjSetting/ProjSave")).toString(), folder);

        // The link closes the file with its next frame.
        QTRY_VERIFY_WITH_TIMEOUT(!w.link->recorder->hasOpenFile(), 30000);

        // A file that cannot be opened: the recording never starts. The
        // proposal is in the folder remembered.
        w.saveNameProvider = [&](const QString& p) {
            proposed = p;
            // The folder in this name does not exist, so opening the file must fail although the
            // name itself is well formed.
            return folder + QStringLiteral("/无此目录/线3");
        };
        QTest::mouseClick(bar->ui->save_Button, Qt::LeftButton);
        QCOMPARE(QFileInfo(proposed).path(), folder);
        // This text is looked for in Chinese in both runs; it is not passed through lang::text
        // like the others.
        QTRY_VERIFY_WITH_TIMEOUT(logText(w).contains(QStringLiteral("数据保存失败")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(bar->ui->save_Button->toolTip(), lang::text("保存数据", "Record data"), 30000);
        // Both the path and the label must be cleared, or the bar would go on naming a recording
        // that never began.
        QVERIFY(w.savePath.isEmpty());
        QVERIFY(!shownFile->isVisible());

        QTest::mouseClick(bar->ui->DisConnectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 30000);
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
        // An empty language means that the key is not written at all. The expected texts are given
        // directly instead of through lang::text, because this case picks the translation itself,
        // whatever language the run has.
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
        // The start window finds the translations in the working directory, so both are put there
        // and the setting alone decides between them. copy does not overwrite, which is why init
        // has to remove old ones first.
        for (const char* qm : { "sonarconsole_zh.qm", "sonarconsole_en.qm" })
            QVERIFY(QFile::copy(lang::qmFile(qm), QString::fromLatin1(qm)));
        if (!language.isEmpty()) {
            // The inner scope ends the QSettings, which writes the file out before the start
            // window reads it.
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
        // No mode has been entered yet, so the survey window still has the form's own title. It
        // must change together with the start window.
        QTRY_COMPARE_WITH_TIMEOUT(start.surveyWindow->windowTitle(), surveyTitle, 30000);
        QVERIFY(start.ui->Language_ComboBox->isHidden());
    }
};

int main(int argc, char** argv)
{
    // A desktop of the test's own, made before the application connects.
    desktop::Session desk;
    if (!desk.error().isEmpty()) {
        qCritical("%s", qPrintable(desk.error()));
        return 1;
    }
    session = &desk;
    QApplication app(argc, argv);
    testsupport::IsolatedWorkDir dir;
    workDir = &dir;
    // Runs the whole class in both languages, and its result becomes the program's exit code.
    return lang::runBoth<WindowTests>(argc, argv);
}

#include "tst_windows.moc"
