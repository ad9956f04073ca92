#pragma once
// Floating bar of the main window: open, play/pause, connect, disconnect,
// record and close. It forwards clicks as signals and shows the states the
// window reports back.

#include <QWidget>

class QLabel;
class QComboBox;

namespace Ui {
class surveyplaybackWidget;
}

class surveyplaybackWidget : public QWidget
{
    Q_OBJECT
public:
    explicit surveyplaybackWidget(QWidget* parent = nullptr);
    ~surveyplaybackWidget() override;

    Ui::surveyplaybackWidget* ui;

    // While recording: the file's name, its size and the time recorded
    // under the buttons; an empty name hides them.
    void showRecording(const QString& fileName, qint64 bytes, qint64 msecs);
    bool isRecordingShown() const;
    QLabel* recordingLabel = nullptr;
    // "12.3 MB, 00:01:23"
    static QString recordingSummary(qint64 bytes, qint64 msecs);
    // Playback speed choices: a factor of real time, 0 as fast as possible.
    QComboBox* speedBox = nullptr;
    static double speedFactor(int index);

signals:
    void speedChosen(double factor);
    void sendConnectSonar();
    void sendDisConnectSonar();
    void sendCloseUi();
    void sendOpneSave();
    void sendOpenFile();
    void sendStartFile();

public slots:
    void ConnectSonar();
    void DisConnectSonar();
    void ClosePalyUi();
    void OpenSaveDatDataDlg();
    void OpenFile();
    void StartFile();

    void ConnectStatus(bool connected);
    void SaveDataStatus(bool recording);
    void PlayDataStatus(bool paused);
    // While a connection is made or closed the connect button waits.
    void setConnecting(bool busy);

protected:
    void changeEvent(QEvent* e) override;

private:
    void applyToolTips();

    bool recording = false;
    bool playing = false;
    bool playStateShown = false;
};
