// Frame of the main window: construction, tool bars, docks and their pages,
// display area, right-click menu, mode switch and the floating panels.

#include "UiPlaySurvey.h"

#include "AppResources.h"
#include "CheckSenorDataDialog.h"
#include "Opengl_Widget.h"
#include "ProcessData.h"
#include "ProcessSonarData.h"
#include "SaveDebugData.h"
#include "SenorOpengl.h"
#include "SideScanOpenGL.h"
#include "SonarVersion.h"
#include "SurveyDatMode.h"
#include "ToolBox.h"
#include "ToolPage.h"
#include "surveyplaybackWidget.h"
#include "ui_UiPlaySurvey.h"
#include "ui_surveyplaybackWidget.h"
#include "widget_textBrowser_message.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QSettings>
#include <QShowEvent>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTextCodec>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

static void fitTableHeight(QTableWidget* t);

// The numbered steps rely on their order. setupUi creates the controls that later steps move and
// connect, the context menu uses iconCheck from step 2, and buildDisplayArea needs the three
// displays to exist before it can put them into the splitters.
UiPlaySurvey::UiPlaySurvey(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::UiPlaySurvey)
{
    initAppResources();
    // codecForName returns null where Qt has no GBK codec. report() tests for that and sends UTF-8
    // instead; other uses of codec need the same test.
    codec = QTextCodec::codecForName("GBK");

    // 1. Form, then the range pair.
    ui->setupUi(this);
    ui->label_20->setText(QStringLiteral("V") + QLatin1String(sonar::kVersion));
    // The pair has two scales: the slider has 16 positions, 0 to 15, while the spin box takes 5 to
    // 300. A value must be converted before it goes from one to the other.
    ui->rangeSlider->setRange(0, 15);
    ui->rangeSpinBox->setRange(5, 300);

    // 2. State icons and the settings file.
    iconRed = QIcon(QStringLiteral(":/status_Red.png"));
    iconGreen = QIcon(QStringLiteral(":/status_Green .png"));
    iconOn = QIcon(QStringLiteral(":/Fon.ico"));
    iconOff = QIcon(QStringLiteral(":/Foff.ico"));
    iconAutoRange = QIcon(QStringLiteral(":/AR.ico"));
    iconManualRange = QIcon(QStringLiteral(":/MR.ico"));
    iconImage = QIcon(QStringLiteral(":/IMG.ico"));
    iconUniform = QIcon(QStringLiteral(":/UNI.ico"));
    iconCheck = QIcon(QStringLiteral(":/checkin.ico"));
    // The relative name is resolved against the process's working directory, so starting the
    // program elsewhere gives it another config.ini. The object has no parent, which is why the
    // destructor deletes it.
    settings = new QSettings(QStringLiteral("config.ini"), QSettings::IniFormat);
    loadSettings();

    // 3. Right-click menu and the sensor actions.
    buildContextMenu();
    connectSensorChecks();

    // 4. Control ranges, pairings and their slots.
    setupParameterControls();

    // 5. The upgrade's progress appears with the first upgrade.
    ui->widget_Version->hide();
    ui->progressBar_FPGA->hide();
    ui->label_FPGA->hide();

    // 6. Fan display.
    fanDisplay = new Opengl_Widget(this);
    fanDisplay->setObjectName(QStringLiteral("fanDisplay"));
    connect(fanDisplay, &Opengl_Widget::sendAngle, this, &UiPlaySurvey::SetOpenGLAngle);
    // The saved image switch governs the fan image from the start, as the
    // check box and the action show it.
    fanDisplay->showSonarImage = sonarImageOn;

    // 7. Floating bar: a frameless tool window of this one (transient for
    // it), so a window manager keeps it above this window and below other
    // programs' windows.
    playbackBar = new surveyplaybackWidget(this);
    playbackBar->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    playbackBar->setAttribute(Qt::WA_TranslucentBackground);
    connect(playbackBar, &surveyplaybackWidget::sendConnectSonar, this, &UiPlaySurvey::ConnectSonar);
    connect(playbackBar, &surveyplaybackWidget::sendDisConnectSonar, this, &UiPlaySurvey::DisConnectSonar);
    connect(playbackBar, &surveyplaybackWidget::sendCloseUi, this, &UiPlaySurvey::ClosePalyUi);
    connect(playbackBar, &surveyplaybackWidget::sendOpneSave, this, &UiPlaySurvey::OpenSaveDatDataDlg);
    connect(playbackBar, &surveyplaybackWidget::sendOpenFile, this, &UiPlaySurvey::OpenFile);
    connect(playbackBar, &surveyplaybackWidget::sendStartFile, this, &UiPlaySurvey::StartFile);
    connect(this, &UiPlaySurvey::SendSaveDataStatus, playbackBar, &surveyplaybackWidget::SaveDataStatus);
    connect(this, &UiPlaySurvey::SendPlayFileStatus, playbackBar, &surveyplaybackWidget::PlayDataStatus);
    connect(this, &UiPlaySurvey::SendConnectStatus, playbackBar, &surveyplaybackWidget::ConnectStatus);
    connect(playbackBar, &surveyplaybackWidget::speedChosen, this, &UiPlaySurvey::setPlaybackSpeed);

    // 8. Message panel, a tool window as the bar. Its text must stay
    // readable over anything behind it: its own background is dark, and it
    // lets through little enough of what is behind.
    messagePanel = new widget_textBrowser_message(this);
    messagePanel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // report() reaches the panel through this signal, so a text reported before this connection is
    // made does not appear there.
    connect(this, &UiPlaySurvey::SendSetMessageWidget, messagePanel, &widget_textBrowser_message::SetWidget);
    messagePanel->setWindowOpacity(widget_textBrowser_message::kWindowOpacity);

    // 9. Automatic range and velocity as the check boxes show them.
    autoRange = ui->checkBox_AutoRange->isChecked();
    autoVelocity = ui->checkBox_AutoVel->isChecked();
    ui->VelLineEdit->setEnabled(!autoVelocity);
    ui->VelManulPushButton->setEnabled(!autoVelocity);

    // 10. Server process for upgrades and the two other displays.
    tftpProcess = new QProcess(this);
    attitudeDisplay = new SenorOpengl(this);
    attitudeDisplay->setObjectName(QStringLiteral("attitudeDisplay"));
    sideScanDisplay = new SideScanOpenGL(this);
    sideScanDisplay->setObjectName(QStringLiteral("sideScanDisplay"));

    // 11. Docks. A table shows the controls of its visible rows whenever it
    // lays them out, so the upgrade's progress rows are hidden as rows.
    buildDocks();
    ui->progressBar_FPGA->hide();
    ui->label_FPGA->hide();
    showUpgradeProgress(false);

    // 12. Display area, laid out in what the tool bars and docks leave.
    buildDisplayArea();
    buildCoverageDock();
    sideScanDisplay->hide();
    attitudeDisplay->hide();
    ui->MainWidget->show();

    // 13. The message panel waits to be asked for; the time offset row stays out of sight.
    messagePanel->hide();
    ui->tableWidget_advancedPara->setRowHidden(1, true);
    // The rows to be hidden must be hidden by now, because fitTableHeight leaves them out of the
    // height. Hiding or showing a row later calls for another fit, as showUpgradeProgress does.
    for (QDockWidget* d : { ui->dockWidget_sonar, ui->dockWidget_bottom, ui->dockWidget_image, ui->dockWidget_version })
        for (QTableWidget* t : d->findChildren<QTableWidget*>())
            fitTableHeight(t);

    // 14. Connection and loading progress.
    connectProgress = new QProgressBar(this);
    connectProgress->setObjectName(QStringLiteral("connectProgress"));
    connectProgress->setRange(0, 100);
    connectProgress->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connectProgress->hide();
    connect(this, &UiPlaySurvey::SendConnectProcessBarMessage, this, &UiPlaySurvey::SetConnectProcessBar);

    // The recording under way: its file, size and time on the bar.
    recordingTimer = new QTimer(this);
    recordingTimer->setInterval(1000);
    connect(recordingTimer, &QTimer::timeout, this, &UiPlaySurvey::showRecordingProgress);
    // The same signal is already connected to playbackBar. Qt calls direct receivers in the order
    // they were connected, so the bar has taken the new status before recordingChanged writes to
    // it.
    connect(this, &UiPlaySurvey::SendSaveDataStatus, this, &UiPlaySurvey::recordingChanged);
}

UiPlaySurvey::~UiPlaySurvey()
{
    // The sessions end first, while the form and the settings still exist. Child widgets such as
    // fanDisplay outlive this body; the base class destructor deletes them.
    tearDownSessions();
    delete sensorCheckDialog;
    delete settings;
    delete ui;
}

// Puts a control into a panel table; the label column is 0.
static void place(QTableWidget* t, int row, int col, QWidget* w, int rowSpan = 1, int colSpan = 1)
{
    if (rowSpan > 1 || colSpan > 1)
        t->setSpan(row, col, rowSpan, colSpan);
    // The table takes ownership of w and sizes it to the cell. A second widget put into the same
    // cell would delete the first, so no two calls may share one.
    t->setCellWidget(row, col, w);
}

// Turns a table into a plain grid for controls: columns share the width and selection, focus and
// editing are off. With the scroll bars off too, rows beyond the table's height would be cut off,
// so fitTableHeight must follow.
static void styleTable(QTableWidget* t)
{
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    t->horizontalHeader()->hide();
    t->verticalHeader()->hide();
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->verticalHeader()->setDefaultSectionSize(34);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A page shows its whole table without scrolling.
static void fitTableHeight(QTableWidget* t)
{
    // The frame counts at the top and the bottom. With a 1-pixel frame and three visible rows of
    // 34 pixels, the height is 2 + 102 = 104.
    int h = 2 * t->frameWidth();
    for (int r = 0; r < t->rowCount(); ++r)
        if (!t->isRowHidden(r))
            h += t->rowHeight(r);
    t->setFixedHeight(h);
}

// Works in three passes: controls go into the tables, the tables become pages of a ToolBox in each
// dock, and then the actions and check boxes are connected. The row and column numbers must fit
// the tables as the form defines them, since no rows are added here.
void UiPlaySurvey::buildDocks()
{
    Ui::UiPlaySurvey* u = ui;
    QTableWidget* t = u->tableWidget_mainUI;
    place(t, 0, 0, u->label_Image);
    place(t, 0, 1, u->checkBox_Image);
    place(t, 1, 0, u->label_Senor);
    place(t, 1, 1, u->checkBox_Senor);

    t = u->tableWidget_senor;
    place(t, 0, 0, u->label_Roll);
    place(t, 0, 1, u->checkBox_Roll);
    place(t, 1, 0, u->label_Pitch);
    place(t, 1, 1, u->checkBox_Pitch);
    place(t, 2, 0, u->label_Heave);
    place(t, 2, 1, u->checkBox_Heave);

    t = u->tableWidget_sidescan;
    place(t, 0, 0, u->label_Side);
    place(t, 0, 1, u->checkBox_Side);
    place(t, 1, 0, u->label_snippet);
    place(t, 1, 1, u->checkBox_snippetData);

    t = u->tableWidget_bottomMain;
    place(t, 0, 0, u->label_BeamNum);
    place(t, 0, 1, u->BeamBNum_ComboBox, 1, 2);
    place(t, 1, 0, u->label_SurveyMode);
    place(t, 1, 1, u->comboBox_SurveyMode, 1, 2);
    // The label spans two rows: row 2 holds the check box across columns 1 and 2, row 3 the manual
    // entry and its button. Beam angle, sidelobe, quality, range and gain are laid out the same
    // way.
    place(t, 2, 0, u->label_Vel, 2, 1);
    place(t, 2, 1, u->checkBox_AutoVel, 1, 2);
    place(t, 3, 1, u->VelLineEdit);
    place(t, 3, 2, u->VelManulPushButton);
    place(t, 4, 0, u->label_BeamAngle, 2, 1);
    place(t, 4, 1, u->checkBox_BeamAngle, 1, 2);
    place(t, 5, 1, u->BeamAngleSlider);
    place(t, 5, 2, u->BeamAngleSpinBox);

    t = u->tableWidget_sonarDisplay;
    place(t, 0, 0, u->label_ColorStyle);
    place(t, 0, 1, u->comboBox_ColorStyle, 1, 2);
    place(t, 1, 0, u->label_PointSize);
    place(t, 1, 1, u->pointSizeSlider, 1, 2);
    place(t, 2, 0, u->label_QualityPointSize);
    place(t, 2, 1, u->qualityPointSizeSlider, 1, 2);
    place(t, 3, 0, u->label_SonarImage);
    place(t, 3, 1, u->checkBox_SonarImage, 1, 2);
    place(t, 4, 0, u->label_Contrast);
    place(t, 4, 1, u->contrastSlider);
    place(t, 4, 2, u->contrastSpinBox);

    t = u->tableWidget_bottomFilter;
    place(t, 0, 0, u->label_Sidelobe, 2, 1);
    place(t, 0, 1, u->checkBox_EliminateSlider, 1, 2);
    place(t, 1, 1, u->sidelobeEliminateSlider);
    place(t, 1, 2, u->sidelobeEliminateSpinBox);
    place(t, 2, 0, u->label_Quality, 2, 1);
    place(t, 2, 1, u->checkBox_DepthGate, 1, 2);
    place(t, 3, 1, u->sliderQuality);
    place(t, 3, 2, u->spinBoxQuality);
    place(t, 4, 0, u->label_FilterStrength);
    place(t, 4, 1, u->comboBox_filterStrength, 1, 2);
    place(t, 5, 0, u->label_Threshold);
    place(t, 5, 1, u->checkBox_threshold);
    place(t, 6, 0, u->label_ThresholdMin);
    place(t, 6, 1, u->sliderThresholdMin);
    place(t, 6, 2, u->spinBoxThresholdMin);
    place(t, 7, 0, u->label_ThresholdMax);
    place(t, 7, 1, u->sliderThresholdMax);
    place(t, 7, 2, u->spinBoxThresholdMax);

    t = u->tableWidget_MainPara;
    place(t, 0, 0, u->label_Range, 2, 1);
    place(t, 0, 1, u->checkBox_AutoRange, 1, 2);
    place(t, 1, 1, u->rangeSlider);
    place(t, 1, 2, u->rangeSpinBox);
    place(t, 2, 0, u->label_Gain, 2, 1);
    place(t, 2, 1, u->gain_CheckBox, 1, 2);
    place(t, 3, 1, u->gainSlider);
    place(t, 3, 2, u->gainSpinBox);
    place(t, 4, 0, u->label_Absorb);
    place(t, 4, 1, u->absorbSlider);
    place(t, 4, 2, u->absorbSpinBox);
    place(t, 5, 0, u->label_Spread);
    place(t, 5, 1, u->spreadSlider);
    place(t, 5, 2, u->spreadSpinBox);

    t = u->tableWidget_advancedPara;
    place(t, 0, 0, u->label_Pluse);
    place(t, 0, 1, u->Pluse_ComboBox, 1, 2);
    // The constructor hides this row by its number, 1, so moving it means changing the
    // setRowHidden call there as well.
    place(t, 1, 0, u->label_Time);
    place(t, 1, 1, u->sliderTime);
    place(t, 1, 2, u->spinBoxTime);
    place(t, 2, 0, u->label_Power);
    place(t, 2, 1, u->powerSlider);
    place(t, 2, 2, u->powerSpinBox);
    place(t, 3, 0, u->label_RollStable);
    place(t, 3, 1, u->checkBox_RollStable, 1, 2);

    t = u->tableWidget_version;
    place(t, 0, 0, u->label_42);
    place(t, 0, 1, u->label_20);
    place(t, 0, 2, u->toolButton);
    place(t, 1, 0, u->label_43, 2, 1);
    place(t, 1, 1, u->label_21, 2, 1);
    place(t, 1, 2, u->toolButton_FPGA, 2, 1);
    place(t, 3, 0, u->label_FPGA, 1, 3);
    place(t, 4, 0, u->progressBar_FPGA, 1, 3);

    for (QTableWidget* table : { u->tableWidget_mainUI, u->tableWidget_senor, u->tableWidget_sidescan,
             u->tableWidget_bottomMain, u->tableWidget_sonarDisplay, u->tableWidget_bottomFilter,
             u->tableWidget_MainPara, u->tableWidget_advancedPara, u->tableWidget_version })
        styleTable(table);

    const QString boxStyle = QStringLiteral("background-color:rgb(202, 229, 229);");
    auto makeBox = [&](QDockWidget* dock) {
        auto* box = new ToolBox(dock);
        box->setStyleSheet(boxStyle);
        dock->setWidget(box);
        dock->setMinimumWidth(330);
        dock->hide();
        return box;
    };
    // The page titles are translated only by an English translation; the
    // Chinese source texts are the titles otherwise.
    imageToolBox = makeBox(u->dockWidget_image);
    // QT_TRANSLATE_NOOP marks the title for the translation tools under the context "ToolPage" and
    // leaves it untranslated. ToolPage::addWidget looks it up under that same context, and needs
    // the source text again for a later language change.
    imageToolBox->addPage(QStringLiteral(QT_TRANSLATE_NOOP("ToolPage", "主界面")), u->tableWidget_mainUI);
    imageToolBox->addPage(QStringLiteral(QT_TRANSLATE_NOOP("ToolPage", "姿态图像")), u->tableWidget_senor);
    imageToolBox->addPage(QStringLiteral(QT_TRANSLATE_NOOP("ToolPage", "侧扫图像")), u->tableWidget_sidescan);
    bottomToolBox = makeBox(u->dockWidget_bottom);
    bottomToolBox->addPage(QStringLiteral(QT_TRANSLATE_NOOP("ToolPage", "常用参数")), u->tableWidget_bottomMain);
    bottomToolBox->addPage(QStringLiteral(QT_TRANSLATE_NOOP("ToolPage", "图像显示")), u->tableWidget_sonarDisplay);
    bottomToolBox->addPage(QStringLiteral(QT_TRANSLATE_NOOP("ToolPage", "滤波")), u->tableWidget_bottomFilter);
    sonarToolBox = makeBox(u->dockWidget_sonar);
    sonarToolBox->addPage(QStringLiteral(QT_TRANSLATE_NOOP("ToolPage", "常用参数设置")), u->tableWidget_MainPara);
    sonarToolBox->addPage(QStringLiteral(QT_TRANSLATE_NOOP("ToolPage", "高级参数设置")), u->tableWidget_advancedPara);
    versionToolBox = makeBox(u->dockWidget_version);
    versionToolBox->addPage(QStringLiteral(QT_TRANSLATE_NOOP("ToolPage", "版本信息")), u->tableWidget_version);

    for (QAction* a : { u->action_sonar, u->action_bottom, u->action_display, u->action_message, u->action_version })
        connect(a, &QAction::triggered, this, &UiPlaySurvey::ShowParameter2);
    for (QCheckBox* c : { u->checkBox_Image, u->checkBox_Roll, u->checkBox_Pitch, u->checkBox_Heave })
        connect(c, &QCheckBox::clicked, this, &UiPlaySurvey::ShowOpenGLWidget);
    connect(u->checkBox_Senor, &QCheckBox::clicked, this, &UiPlaySurvey::ShowSenorOpengl);
    // The signal is clicked, not toggled, because these two slots uncheck each other's box with
    // setChecked. That does not emit clicked, so the other slot does not run and undo the
    // selection just made.
    connect(u->checkBox_Side, &QCheckBox::clicked, this, &UiPlaySurvey::setSideDataWindow);
    connect(u->checkBox_snippetData, &QCheckBox::clicked, this, &UiPlaySurvey::setSnipetDataWindow);
    connect(u->toolButton_FPGA, &QToolButton::clicked, this, &UiPlaySurvey::SetFPGA);
}

void UiPlaySurvey::buildDisplayArea()
{
    auto* central = new QVBoxLayout(ui->centralwidget);
    central->setContentsMargins(0, 0, 0, 0);
    central->addWidget(ui->MainWidget);
    // The floating panels follow the display area as docks open and close.
    ui->groupBox_Image->installEventFilter(this);
    imageLayout = new QVBoxLayout(ui->groupBox_Image);
    imageLayout->setContentsMargins(0, 0, 0, 0);
    imageLayout->addWidget(ui->splitter);
    ui->splitter->addWidget(ui->splitter_Sonar);
    ui->splitter->addWidget(ui->splitter_Senor);
    // The indexes follow the order of the addWidget calls: 0 is the fan and side-scan part, 1 the
    // attitude part. ShowSenorOpengl uses the same 10 to 3 ratio and has to change with it.
    ui->splitter->setStretchFactor(0, 10);
    ui->splitter->setStretchFactor(1, 3);
    ui->splitter_Sonar->addWidget(fanDisplay);
    ui->splitter_Sonar->addWidget(sideScanDisplay);
    ui->splitter_Sonar->setStretchFactor(0, 17);
    ui->splitter_Sonar->setStretchFactor(1, 1);
    ui->splitter_Senor->addWidget(attitudeDisplay);
}

void UiPlaySurvey::buildContextMenu()
{
    contextMenu = new QMenu(this);
    contextMenu->setStyleSheet(QStringLiteral(
        "QMenu{background-color:white;margin: 2px;}QMenu::item{padding: 4px 25px 4px 35px;border: 1px solid "
        "transparent; }QMenu::item:selected{background-color:rgb(200, 255, 209);}"));
    // The reference to the pointer lets the lambda fill in the member itself. The window, not the
    // menu, becomes the action's parent, and fillContextMenu depends on that.
    auto make = [this](QAction*& a) { a = new QAction(this); };
    make(shortPulseAction);
    make(middlePulseAction);
    make(longPulseAction);
    make(distanceModeAction);
    make(angleModeAction);
    make(bottomSizeUpAction);
    make(bottomSizeDownAction);
    make(qualitySizeUpAction);
    make(qualitySizeDownAction);
    make(showBadDataAction);
    retranslateContextMenu();
    shortPulseAction->setIcon(iconCheck);
    angleModeAction->setIcon(iconCheck);
    connectContextMenu();
}

void UiPlaySurvey::retranslateContextMenu()
{
    shortPulseAction->setText(tr("Short Pluse"));
    middlePulseAction->setText(tr("Middle Pluse"));
    longPulseAction->setText(tr("Long Pluse"));
    distanceModeAction->setText(tr("ED"));
    angleModeAction->setText(tr("EA"));
    bottomSizeUpAction->setText(tr("Increase Bottom Point Size"));
    bottomSizeDownAction->setText(tr("Decrease Bottom Point Size"));
    qualitySizeUpAction->setText(tr("Increase Quality Point Size"));
    qualitySizeDownAction->setText(tr("Decrease Quality Point Size"));
    showBadDataAction->setText(tr("Show Bad Data"));
}

void UiPlaySurvey::contextMenuEvent(QContextMenuEvent* e)
{
    fillContextMenu();
    // The menu opens at the mouse pointer in screen coordinates, and exec returns once it is
    // closed. Accepting the event afterwards keeps it from going on to a parent.
    contextMenu->exec(QCursor::pos());
    e->accept();
}

void UiPlaySurvey::fillContextMenu()
{
    // clear() deletes actions that the menu owns. These belong to the window, so they survive and
    // come back below with their current texts and icons.
    contextMenu->clear();
    contextMenu->addAction(shortPulseAction);
    contextMenu->addAction(middlePulseAction);
    contextMenu->addAction(longPulseAction);
    contextMenu->addSeparator();
    contextMenu->addAction(distanceModeAction);
    contextMenu->addAction(angleModeAction);
    contextMenu->addSeparator();
    contextMenu->addAction(bottomSizeUpAction);
    contextMenu->addAction(bottomSizeDownAction);
    contextMenu->addAction(qualitySizeUpAction);
    contextMenu->addAction(qualitySizeDownAction);
    contextMenu->addSeparator();
    contextMenu->addAction(showBadDataAction);
}

void UiPlaySurvey::changeEvent(QEvent* e)
{
    // Texts set in code are not covered by the form's retranslateUi, so the menu and the coverage
    // dock have their own functions. The page headers are absent here because ToolPage handles the
    // event itself.
    if (e->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        retranslateContextMenu();
        if (coverageDock)
            retranslateCoverage();
    }
    QMainWindow::changeEvent(e);
}

void UiPlaySurvey::report(const QString& text)
{
    emit SendSetMessageWidget(codec ? codec->fromUnicode(text) : text.toUtf8());
}

void UiPlaySurvey::PlayHide()
{
    setWindowTitle(tr("Zelph回放模式"));
    Ui::surveyplaybackWidget* bar = playbackBar->ui;
    bar->OpenButton->show();
    bar->StartButton->show();
    bar->ConnectButton->hide();
    bar->DisConnectButton->hide();
    bar->save_Button->hide();
    playbackBar->speedBox->show();
    ui->PlaybackSlider->show();
    // Set before showFloating, which does nothing while this window is not visible. In that case
    // showEvent finds the flag and shows the bar once the window is up.
    barWanted = true;
    showFloating(playbackBar);
    // An open playback session keeps the state text it already has; the "no data opened" text is
    // for a switch without one.
    if (!playback)
        showSessionState(tr("未打开数据"));
    report(tr("数据回放模式..."));
}

void UiPlaySurvey::CollectHide()
{
    setWindowTitle(tr("Zelph实时采集模式"));
    Ui::surveyplaybackWidget* bar = playbackBar->ui;
    bar->OpenButton->hide();
    bar->StartButton->hide();
    bar->ConnectButton->show();
    bar->save_Button->show();
    playbackBar->speedBox->hide();
    ui->PlaybackSlider->hide();
    barWanted = true;
    showFloating(playbackBar);
    if (!survey)
        showSessionState(tr("未连接"));
    report(tr("实时采集模式..."));
}

// The fan and waterfall are native GL windows: a bar drawn into this
// window's own surface would sit under them. Made native once this window
// is up (earlier it would create this window's handle before its first
// show), and raised above them at every show.
void UiPlaySurvey::showConnectProgress()
{
    // isHidden looks at the bar's own state, not at whether the window around it is on screen, so
    // repeated calls during one operation return here.
    if (!connectProgress->isHidden())
        return;
    if (isVisible()) {
        // Its siblings (the central area, bars, docks) stay alien: made
        // native after the GL windows they would be stacked over them.
        QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
        connectProgress->setAttribute(Qt::WA_NativeWindow);
    }
    connectProgress->show();
    connectProgress->raise();
}

void UiPlaySurvey::SetConnectProcessBar(const QString& text, int value)
{
    connectProgress->setValue(value);
    // The number is written into the format directly: text "Load" with value 40 gives "Load: 40%".
    // This function does not show the bar; showConnectProgress does, and can do so again after the
    // close at 100.
    connectProgress->setFormat(text + QStringLiteral(": ") + QString::number(value) + QStringLiteral("%"));
    if (value == 100)
        connectProgress->close();
}

// The floating panels are top-level windows placed in screen coordinates
// over the display proper (without the playback slider): the tool bars and
// docks beside it stay uncovered. The progress bar is a native child of the window.
void UiPlaySurvey::placeFloatingPanels()
{
    QWidget* display = ui->groupBox_Image;
    const QPoint origin = display->mapToGlobal(QPoint(0, 0));
    const int x = origin.x(), y = origin.y(), W = display->width(), H = display->height();
    {
        // Lower right corner, with gaps that grow with the panel. A display of 1000 by 800 gives a
        // panel of 150 by 320 placed 805 across and about 448 down, which leaves 45 pixels at the
        // right and about 32 below.
        const int w = int(0.15 * W), h = int(0.4 * H);
        messagePanel->setGeometry(int(x + W - 1.3 * w), int(y + H - 1.1 * h), w, h);
    }
    {
        // No smaller than its buttons need.
        const QSize least = playbackBar->minimumSizeHint();
        // Lower left corner. At 1000 by 800 the bar gets 100 by 80 unless its buttons need more.
        // Its top is 1.4 heights above the lower edge, so a bar that grows taller moves up and
        // stays inside the display.
        const int w = std::max(int(0.1 * W), least.width()), h = std::max(int(0.1 * H), least.height());
        playbackBar->setGeometry(x + 30, int(y + H - 1.4 * h), w, h);
    }
    {
        // A child widget is placed in window coordinates, so this maps to the window and not to
        // the screen. The bar is centred: a width of 1000 puts it 250 across, and its lower edge
        // is 100 pixels above the display's.
        const QPoint local = display->mapTo(this, QPoint(0, 0));
        const int w = 500, h = 50;
        connectProgress->setGeometry(local.x() + W / 2 - w / 2, local.y() + H - 3 * h, w, h);
    }
}

void UiPlaySurvey::showFloating(QWidget* panel)
{
    if (!isVisible())
        return;
    placeFloatingPanels();
    if (QWindow* owner = windowHandle()) {
        // winId() forces the native window into being; before that windowHandle() can be null. The
        // owner is set before show() so that the window manager knows it when the panel is first
        // mapped.
        panel->winId();
        panel->windowHandle()->setTransientParent(owner);
    }
    panel->show();
}

void UiPlaySurvey::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // After this window's own map request: a tool window mapped before its
    // owner ends up below it.
    if (barWanted && playbackBar->isHidden())
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The queued call runs later from the event loop. By then the window may be hidden
                // again, so both conditions are tested a second time.
                if (barWanted && isVisible())
                    showFloating(playbackBar);
            },
            Qt::QueuedConnection);
}

void UiPlaySurvey::hideEvent(QHideEvent* e)
{
    // Closed or hidden by the program (not minimised): nothing of it stays.
    if (!e->spontaneous() && sensorCheckDialog && sensorCheckDialog->isVisible())
        sensorCheckDialog->CloseDialog();
    QMainWindow::hideEvent(e);
}

bool UiPlaySurvey::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == ui->groupBox_Image && (e->type() == QEvent::Resize || e->type() == QEvent::Move))
        placeFloatingPanels();
    return QMainWindow::eventFilter(watched, e);
}

void UiPlaySurvey::moveEvent(QMoveEvent* e)
{
    // The panels are placed in screen coordinates, so they must follow when the window moves. The
    // display keeps its position inside its parent then, and eventFilter sees no event for it.
    placeFloatingPanels();
    QMainWindow::moveEvent(e);
}

void UiPlaySurvey::resizeEvent(QResizeEvent* e)
{
    placeFloatingPanels();
    QMainWindow::resizeEvent(e);
}

// Toggles a dock. Opening one closes the other three and the message panel, so going from the
// sonar dock to the version dock leaves just the latter. Closing it brings the message panel back
// if it was wanted.
void UiPlaySurvey::showDockAlone(QDockWidget* dock)
{
    if (dock->isHidden()) {
        for (QDockWidget* d :
            { ui->dockWidget_sonar, ui->dockWidget_bottom, ui->dockWidget_image, ui->dockWidget_version })
            if (d != dock)
                d->close();
        // messagePanelWanted is left alone here: the panel is only making room, and the branch
        // below reads the flag to restore it.
        messagePanel->close();
        dock->show();
    } else {
        dock->close();
        if (messagePanelWanted)
            messagePanel->show();
    }
}

void UiPlaySurvey::ShowParameter2()
{
    // One slot serves five actions and tells them apart by object name, so renaming an action in
    // the form stops its branch from matching. A direct call has no sender, the name is empty and
    // nothing happens.
    const QString name = sender() ? sender()->objectName() : QString();
    if (name == QLatin1String("action_version")) {
        showDockAlone(ui->dockWidget_version);
    } else if (name == QLatin1String("action_sonar")) {
        showDockAlone(ui->dockWidget_sonar);
    } else if (name == QLatin1String("action_bottom")) {
        showDockAlone(ui->dockWidget_bottom);
    } else if (name == QLatin1String("action_display")) {
        showDockAlone(ui->dockWidget_image);
    } else if (name == QLatin1String("action_message")) {
        if (messagePanel->isHidden()) {
            messagePanel->show();
            messagePanelWanted = true;
        } else {
            messagePanel->close();
            messagePanelWanted = false;
        }
    }
}

void UiPlaySurvey::ShowOpenGLWidget()
{
    if (ui->checkBox_Image->isChecked()) {
        if (fanDisplay->isHidden())
            fanDisplay->show();
    } else {
        fanDisplay->hide();
    }
    attitudeDisplay->showRoll = ui->checkBox_Roll->isChecked();
    attitudeDisplay->showPitch = ui->checkBox_Pitch->isChecked();
    attitudeDisplay->showHeave = ui->checkBox_Heave->isChecked();
    // Lifts the minimum width that setSideDataWindow or setSnipetDataWindow has set, so the
    // splitter may make the side-scan display narrower again.
    sideScanDisplay->setMinimumWidth(0);
}

void UiPlaySurvey::ShowSenorOpengl()
{
    const bool shown = ui->checkBox_Senor->isChecked();
    attitudeDisplay->setVisible(shown);
    // A splitter gives a widget shown later half the room; the attitude plot
    // takes 3 parts of 13 against the fan.
    if (shown) {
        // The handle takes no part in the split. A height of 1305 with a 5-pixel handle leaves
        // 1300, shared as 1000 and 300. The multiplication comes first because 3 / 13 in integers
        // is 0.
        const int room = ui->splitter->height() - ui->splitter->handleWidth();
        ui->splitter->setSizes({ room * 10 / 13, room * 3 / 13 });
    }
}

// Selection 2 stands for this box, 1 for the snippet box and 0 for neither. Checking this box
// clears the other, so the two share one display and at most one selection is on.
void UiPlaySurvey::setSideDataWindow()
{
    if (ui->checkBox_Side->isChecked()) {
        sideScanDisplay->show();
        sideScanDisplay->setMinimumWidth(fanDisplay->width() / 5);
        ui->checkBox_snippetData->setChecked(false);
        setSideScanSelection(2);
    }
    // Switching from one box to the other does not get here, as one of them is checked. The
    // isHidden test keeps selection 0 from being applied again when the display is already gone.
    if (!ui->checkBox_Side->isChecked() && !ui->checkBox_snippetData->isChecked() && !sideScanDisplay->isHidden()) {
        sideScanDisplay->hide();
        setSideScanSelection(0);
    }
}

void UiPlaySurvey::setSnipetDataWindow()
{
    if (ui->checkBox_snippetData->isChecked()) {
        sideScanDisplay->show();
        sideScanDisplay->setMinimumWidth(fanDisplay->width() / 5);
        ui->checkBox_Side->setChecked(false);
        setSideScanSelection(1);
    }
    if (!ui->checkBox_Side->isChecked() && !ui->checkBox_snippetData->isChecked() && !sideScanDisplay->isHidden()) {
        sideScanDisplay->hide();
        setSideScanSelection(0);
    }
}

void UiPlaySurvey::setSideScanSelection(int selection)
{
    // Starts from the panel's present values and replaces one field, so the other values go along
    // unchanged. Selection 0 is applied under the name checkBox_Side, as 2 is, whichever box was
    // cleared.
    appsettings::PanelValues v = panelValues();
    v.sideScanSelection = selection;
    applyControl(selection == 1 ? "checkBox_snippetData" : "checkBox_Side", v);
}

int UiPlaySurvey::shownSideScanSelection() const
{
    // The numbers must match those passed to setSideScanSelection by the two slots above.
    return ui->checkBox_Side->isChecked() ? 2 : ui->checkBox_snippetData->isChecked() ? 1 : 0;
}

// Rows 3 and 4 are the label and the bar as buildDocks places them. Both the rows and the widgets
// are switched, and the height is fitted again: at 34 pixels a row, showing them adds 68.
void UiPlaySurvey::showUpgradeProgress(bool shown)
{
    ui->tableWidget_version->setRowHidden(3, !shown);
    ui->tableWidget_version->setRowHidden(4, !shown);
    ui->label_FPGA->setVisible(shown);
    ui->progressBar_FPGA->setVisible(shown);
    fitTableHeight(ui->tableWidget_version);
}

QString UiPlaySurvey::recordingFolder(const QString& remembered)
{
    // A remembered folder counts only while it exists as a directory. If it has been deleted, or
    // its drive is not mounted, the SonarData folder under the documents folder is used, or under
    // the home folder when there is no documents location.
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    const QString folder = QDir(documents).absoluteFilePath(QStringLiteral("SonarData"));
    QDir().mkpath(folder);
    return folder;
}

// A non-empty recordingName marks a recording under way. A start needs savePath to be set before
// the signal is sent; it stores the name and the time, then shows the first progress at once, as
// the timer waits a second.
void UiPlaySurvey::recordingChanged(bool recording)
{
    if (recording && !savePath.isEmpty()) {
        recordingName = savePath;
        recordingStartMs = QDateTime::currentMSecsSinceEpoch();
        report(tr("开始保存数据: ") + QDir::toNativeSeparators(recordingName));
        showRecordingProgress();
        recordingTimer->start();
        return;
    }
    // A start without a path, or a stop with no recording under way, ends here, so a repeated stop
    // does not report twice.
    if (recording || recordingName.isEmpty())
        return;
    recordingTimer->stop();
    // The line is put together before recordingName is cleared, because recordedBytes may fall
    // back on that name to find the file.
    const QString line = tr("停止保存数据: ") + QDir::toNativeSeparators(recordingName) + QStringLiteral(", ")
        + surveyplaybackWidget::recordingSummary(
            recordedBytes(), QDateTime::currentMSecsSinceEpoch() - recordingStartMs);
    recordingName.clear();
    playbackBar->showRecording(QString(), 0, 0);
    placeFloatingPanels();
    report(line);
}

// A recording that rolls over goes on in the recorder's new file.
QString UiPlaySurvey::recordedFile() const
{
    // With no survey session, or one that names no file, the name noted at the start is used, so
    // the size can still be read.
    const QString current = survey ? survey->recordingFile() : QString();
    return current.isEmpty() ? recordingName : current;
}

qint64 UiPlaySurvey::recordedBytes() const
{
    // A new QFileInfo reads the size afresh on each call, so the growth of the file shows. A file
    // that does not exist counts as 0 bytes.
    return QFileInfo(recordedFile()).size();
}

void UiPlaySurvey::showRecordingProgress()
{
    if (recordingName.isEmpty())
        return;
    // Noted before the update, so the panels are placed again just when the recording display
    // first appears and the bar may need more room, not at every tick of the timer.
    const bool shown = playbackBar->isRecordingShown();
    playbackBar->showRecording(
        QFileInfo(recordedFile()).fileName(), recordedBytes(), QDateTime::currentMSecsSinceEpoch() - recordingStartMs);
    if (!shown)
        placeFloatingPanels();
}
