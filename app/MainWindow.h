#pragma once
// Start window: offers live survey and playback. It builds both main
// windows at start and shows itself again when one of them closes.

#include <QMainWindow>

class QTranslator;
class UiPlaySurvey;
namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    Ui::MainWindow* ui;
    UiPlaySurvey* playbackWindow = nullptr;
    UiPlaySurvey* surveyWindow = nullptr;
    QTranslator* translator = nullptr;
    bool chineseSelected = true;

    // Translation file the start window loads: "sonarconsole_zh.qm", or the
    // English one when config.ini has [UI] Language=en.
    static QString translationFile();

private slots:
    void SurveyDataMode();
    void PlayDataMode();

protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
};
