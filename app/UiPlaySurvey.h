#pragma once
// The operator's main window. One class serves both modes: the start window
// builds a survey instance and a playback instance and switches each into
// its mode with CollectHide() / PlayHide().
//
// The slots are spread over one source file per topic:
//   UiPlaySurvey.cpp            frame, layout, docks, menu, floating panels
//   UiPlaySurveyParameters.cpp  settings file and parameter controls
//   UiPlaySurveyPingUpdate.cpp  per-ping display update, automatic range
//   UiPlaySurveySessions.cpp    connect, record, open, play, close
//   UiPlaySurveySensors.cpp     sensor lights and the sensor check
//   UiPlaySurveyFirmware.cpp    firmware upgrade
//   UiPlaySurveyCoverage.cpp    coverage map dock

#include "AppSettings.h"
#include "AutoRange.h"
#include "DataSources.h"
#include "PlaybackSession.h"
#include "SurveySession.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

struct BottomCalculationResult;
class CheckSenorDataDialog;
class FirmwareUpgrade;
class UpgradeBoxes;
struct PingData;
class SenorData;
class Opengl_Widget;
class PlayBackDat;
class ProcessData;
class QLabel;
class QMenu;
class QProcess;
class QProgressBar;
class QSettings;
class QTableWidget;
class QTcpSocket;
class QTextCodec;
class QThread;
class QTimer;
class QVBoxLayout;
class SenorOpengl;
class SideScanOpenGL;
class SurveyDatMode;
class surveyplaybackWidget;
class ToolBox;
class CoverageMap;
class QDockWidget;
class PingObserver;
class widget_textBrowser_message;

namespace Ui {
class UiPlaySurvey;
}

class UiPlaySurvey : public QMainWindow
{
    Q_OBJECT
public:
    explicit UiPlaySurvey(QWidget* parent = nullptr);
    ~UiPlaySurvey() override;

    Opengl_Widget* fanDisplay = nullptr;
    bool resetRangePending = false;
    Ui::UiPlaySurvey* ui;
    // The playback session's reader (made with the first file opened).
    PlayBackDat* player = nullptr;
    CheckSenorDataDialog* sensorCheckDialog = nullptr;
    surveyplaybackWidget* playbackBar = nullptr;
    widget_textBrowser_message* messagePanel = nullptr;
    SideScanOpenGL* sideScanDisplay = nullptr;
    SenorOpengl* attitudeDisplay = nullptr;
    bool sonarImageOn = true;
    bool autoRange = false;
    AutoRange autoRanger; // the automatic range's pings so far
    bool autoVelocity = true;
    // The manual sound velocity in use: the last acceptable entry.
    float manualVelocity = 1500.0f;
    QIcon iconRed, iconGreen, iconOn, iconOff, iconAutoRange, iconManualRange, iconImage, iconUniform, iconCheck;
    // The survey session's link (made with the first connect).
    SurveyDatMode* link = nullptr;
    // The two sessions, made at their first use; they own the workers.
    SurveySession* survey = nullptr;
    PlaybackSession* playback = nullptr;
    // Operator's playback speed (PlaybackSession::setSpeed); real time here.
    void setPlaybackSpeed(double factor);
    QString savePath;
    int sensorSelection = 0;
    QSettings* settings = nullptr;
    int poseBaud = 38400, ggaBaud = 19200, zdaBaud = 19200, headingBaud = 38400, velBaud = 9600;
    int surveyMode = 1;
    QVBoxLayout* imageLayout = nullptr;
    bool messagePanelWanted = true;
    QMenu* contextMenu = nullptr;
    QAction* shortPulseAction = nullptr;
    QAction* middlePulseAction = nullptr;
    QAction* longPulseAction = nullptr;
    QAction* distanceModeAction = nullptr;
    QAction* angleModeAction = nullptr;
    QAction* bottomSizeUpAction = nullptr;
    QAction* bottomSizeDownAction = nullptr;
    QAction* qualitySizeUpAction = nullptr;
    QAction* qualitySizeDownAction = nullptr;
    QAction* showBadDataAction = nullptr;
    QTcpSocket* upgradeSocket = nullptr;
    QProcess* tftpProcess = nullptr;
    QProgressBar* connectProgress = nullptr;
    QTextCodec* codec = nullptr;

    // UDP port of the result export of the link and the player (127.0.0.1).
    quint16 exportPort = 1998;
    // Replace the save and open dialogs (tests, scripted runs): given the
    // proposed name or folder, return the chosen file, empty for cancel.
    std::function<QString(const QString&)> saveNameProvider;
    std::function<QString(const QString&)> openFileProvider;
    // The firmware upgrade of the version dock, made at its first use; its
    // boxes are the toolkit's message boxes unless set before.
    FirmwareUpgrade* firmwareUpgrade = nullptr;
    std::shared_ptr<UpgradeBoxes> upgradeBoxes;
    // Replaces the toolkit's about box (title, text) when set.
    std::function<void(const QString&, const QString&)> noticeHandler;

    // The ToolBox of each dock, in the order sonar, bottom, display, version.
    ToolBox* sonarToolBox = nullptr;
    ToolBox* bottomToolBox = nullptr;
    ToolBox* imageToolBox = nullptr;
    ToolBox* versionToolBox = nullptr;

    // The coverage map in its dock beside the fan, and the action showing it.
    CoverageMap* coverageMap = nullptr;
    QDockWidget* coverageDock = nullptr;
    QAction* coverageAction = nullptr;

signals:
    void CloseSignal();
    void SendGroupBoxName(QString name, int index);
    void SendConnect();
    void SendDisConnect();
    void SendSaveDataStatus(bool recording);
    void SendPlayFileStatus(bool paused);
    void SendConnectStatus(bool connected);
    void SendSetMessageWidget(QByteArray message);
    void SendConnectProcessBarMessage(QString text, int value);

public slots:
    // Frame and layout
    void SetConnectProcessBar(const QString& text, int value);
    // Shows the connect and loading bar above the displays.
    void showConnectProgress();
    void PlayHide();
    void CollectHide();
    // Docks and displays
    void ShowParameter2();
    void ShowOpenGLWidget();
    void ShowSenorOpengl();
    void setSideDataWindow();
    void setSnipetDataWindow();
    // Parameters
    void SetRangeSpinBoxValue(int index);
    void SetPluse();
    void SetShortPluse();
    void SetMiddlePluse();
    void SetLongPluse();
    void SetGainSpinBox(int v);
    void SetAbsorbSpinBox(int v);
    void SetSpreadSpinBox(int v);
    void SetPowerSpinBox(int v);
    void SetBeamNum();
    void SetSurveyMode();
    void SetDistanceActionMode();
    void SetAngleActionMode();
    void SetBeamAngleSpinBoxValue(int v);
    void SetBeamAngleSliderValue(int a);
    void SetBeamAngle();
    void SetOpenGLAngle(int left, int right);
    void SetColorStyle();
    void SetPointSize(int v);
    void SetQualityPointSize(int v);
    void SetBottomSizeIncreaseAction();
    void SetBottomSizeDecreaseAction();
    void SetQualitySizeIncreaseAction();
    void SetQualitySizeDecreaseAction();
    void SetShowBadDataAction();
    void SetContrastSpinBox(int v);
    void SetSonarImage();
    void SetSonarImage2();
    void SetTime(int ms);
    // Filters and automatic switches
    void SetAutoRange();
    void SetAutoRange2();
    void SetAutoGain();
    void SetAutoVel();
    void SetManulVel();
    void SetEnqulityfilt();
    void SetEnqulityfilt2();
    void SetQualitySpinBox(int v);
    void SetThreshold();
    void SetThresholdMax(int v);
    void SetThresholdMin(int v);
    void SetEliminate();
    void SetSidelobeEliminateSliderValue(int v);
    void SetSidelobeEliminateSpinBoxValue(double x);
    void SetFilterStrength();
    void SetRollStable();
    // Per-ping update
    void UpdateImageData(BottomCalculationResult* reslut, PingData* ping, float vel);
    void AutoChangeRange(BottomCalculationResult* reslut, float vel);
    // Sensors
    void CheckSenorData();
    void SetSenorBaudRate(int baud);
    void CloseSenorToCheckStatus();
    void ReceiveSenorDataStatus(SenorData* senorData);
    void ReceiveSenorImage(SenorData* senorData);
    // Sessions
    void ReceiveAboutMessage(int flag);
    void SetVersion();
    void SaveDataStatus(bool on);
    void SetSaveFilePath(const QString& path);
    void SetFilePath(const QString& path);
    void SetPlaybackSliderValue(int v);
    void ConnectSonar();
    void DisConnectSonar();
    void SetConnectStatus(bool connected);
    void OpenSaveDatDataDlg();
    void OpenFile();
    void StartFile();
    void ClosePalyUi();
    // Firmware
    void SetFPGA();
    // Session states
    void surveyStateChanged(SurveySession::State state);
    void playbackStateChanged(PlaybackSession::State state);

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

public:
    // Range table: index 0..15 to metres (-1 outside), metres to index (-1 when not in the table).
    static int rangeMetres(int index);
    static int rangeIndex(int metres);
    // Transmit power for a power slider step.
    static int transmitPowerFor(int step);
    // Filter strength of a combo index (13, 18, 30, 0) and the combo index of a stored value.
    static int filterStrengthFor(int index);
    static int filterStrengthIndex(int stored);
    // The upgrade's label and progress bar in the version dock, hidden
    // until the first upgrade.
    void showUpgradeProgress(bool shown);
    // One step of the automatic range for a result at the given range.
    enum class RangeStep { None, Up, Down };
    static RangeStep autoRangeStep(
        const BottomCalculationResult& r, double velocity, int beams, int rangeM, int index, int maxIndex);
    // The folder a new recording is proposed in: the remembered one while it
    // exists, else "SonarData" in the user's documents, made when missing.
    static QString recordingFolder(const QString& remembered);
    // Fills the right-click menu as it is shown.
    void fillContextMenu();

private:
    void loadSettings();
    void setupParameterControls();
    void connectContextMenu();
    void applyRangeIndex(int index);
    void selectPulse(int index);
    void applySonarImage();
    void applyQualityFilter(bool on);
    void setSidelobeRatio(float x);
    void tearDownSessions();
    void connectHub(ProcessData* hub);
    // The panel's values as a new link or playback takes them.
    appsettings::PanelValues panelValues() const;
    void stopRecording();
    QString askSaveName(const QString& proposal);
    SurveySession* surveySession();
    PlaybackSession* playbackSession();
    // No session running: every sensor light off, nothing shown as live.
    void sensorLightsOff();
    void clearLiveDisplay();
    void showSessionState(const QString& text);
    // Whether the session that owns `hub` is under way (connecting or
    // connected; playing or paused).
    bool sessionRunning(const ProcessData* hub) const;
    QLabel* sessionStateLabel = nullptr;
    QString askOpenName(const QString& folder);
    void followRange(int index);
    void notice(const QString& title, const QString& text);
    int linkBeamCount = 256;
    int senorImageCalls = 0;
    // The two data sources as they are now; the hubs that exist: the
    // link's, then the player's.
    DataSources sources() const;
    QList<ProcessData*> hubs() const;
    // A control changed: into the hubs its binding reaches, and saved.
    void applyControl(const char* control, const appsettings::PanelValues& v);
    void buildContextMenu();
    void retranslateContextMenu();
    void buildDocks();
    void buildDisplayArea();
    // UiPlaySurveyCoverage.cpp
    void buildCoverageDock();
    void retranslateCoverage();
    void refreshCoverageSettings();
    PingObserver* coverageObserver() const;
    void placeFloatingPanels();
    // The floating panels are tool windows of this one, shown only while it
    // is: the window manager keeps them above their owner once it is mapped.
    void showFloating(QWidget* panel);
    bool barWanted = false;
    // The recording under way as the bar and the messages show it.
    void recordingChanged(bool recording);
    void showRecordingProgress();
    QString recordedFile() const;
    qint64 recordedBytes() const;
    QString recordingName;
    qint64 recordingStartMs = 0;
    QTimer* recordingTimer = nullptr;
    void showDockAlone(QDockWidget* dock);
    void report(const QString& text);
    void setSideScanSelection(int selection);
    // The rows the waterfall shows: 2 side-scan, 1 snippets, 0 none.
    int shownSideScanSelection() const;
    void connectSensorChecks();
};
