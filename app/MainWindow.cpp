/*
 * Switches between the start window and two long-lived windows of one class, one for survey and
 * one for playback. A button hides the start window, prepares the chosen window for its mode and
 * shows it maximized; that window's CloseSignal brings the start window back. The constructor also
 * picks and installs the translation, and changeEvent re-applies the form's texts when the
 * language changes.
 */
#include "MainWindow.h"

#include "AppResources.h"
#include "Opengl_Widget.h"
#include "SonarVersion.h"
#include "UiPlaySurvey.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QSettings>
#include <QThread>
#include <QTranslator>

QString MainWindow::translationFile()
{
    // The relative name is resolved against the working directory. Case and outer spaces are
    // ignored, so " EN " selects English, but "english" or a missing key gives Chinese, whereas
    // the headless modes default to English.
    QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
    const QString language = s.value(QStringLiteral("UI/Language")).toString().trimmed().toLower();
    return language == QLatin1String("en") ? QStringLiteral("sonarconsole_en.qm")
                                           : QStringLiteral("sonarconsole_zh.qm");
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    initAppResources();
    ui->setupUi(this);
    ui->label_2->setText(QStringLiteral("V") + QLatin1String(sonar::kVersion));

    surveyWindow = new UiPlaySurvey;
    playbackWindow = new UiPlaySurvey;

    const QString style = QStringLiteral(
        "QPushButton {border:2px groove gray;border-radius:50px;padding:2px 4px;background-color: rgb(203, 235, "
        "255);}QPushButton:hover {background-color: rgb(100, 235, 255);}QPushButton:pressed {background-color: "
        "rgb(0, 235, 255);}");
    ui->PlaybackButton->setStyleSheet(style);
    ui->ConnectButton->setStyleSheet(style);

    connect(ui->PlaybackButton, &QPushButton::clicked, this, &MainWindow::PlayDataMode);
    connect(ui->ConnectButton, &QPushButton::clicked, this, &MainWindow::SurveyDataMode);
    connect(playbackWindow, &UiPlaySurvey::CloseSignal, this, &QWidget::show);
    connect(surveyWindow, &UiPlaySurvey::CloseSignal, this, &QWidget::show);

    // Installing the translator sends every window a language change, and
    // each re-applies its texts. A file that does not load leaves the
    // Chinese source texts.
    translator = new QTranslator(this);
    const QString file = translationFile();
    translator->load(file);
    QCoreApplication::installTranslator(translator);
    chineseSelected = file == QLatin1String("sonarconsole_zh.qm");

    ui->label->hide();
    ui->Language_ComboBox->hide();
}

MainWindow::~MainWindow()
{
    // Both windows were created without a parent, so they are deleted here; the translator is a
    // child of this window and goes with it.
    delete surveyWindow;
    delete playbackWindow;
    delete ui;
}

void MainWindow::SurveyDataMode()
{
    hide();
    // The mode is set and the pending flags are raised before the window is shown. Entering either
    // mode flags the fan displays of both windows.
    surveyWindow->CollectHide();
    surveyWindow->fanDisplay->fontListsPending = true;
    playbackWindow->fanDisplay->fontListsPending = true;
    surveyWindow->showMaximized();
}

void MainWindow::PlayDataMode()
{
    hide();
    playbackWindow->PlayHide();
    surveyWindow->fanDisplay->fontListsPending = true;
    playbackWindow->fanDisplay->fontListsPending = true;
    // Only the way into playback raises this flag, and it does so on the survey window, not on the
    // one about to be shown.
    surveyWindow->resetRangePending = true;
    playbackWindow->showMaximized();
}

void MainWindow::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        ui->Language_ComboBox->setCurrentIndex(chineseSelected ? 0 : 1);
    }
    QMainWindow::changeEvent(e);
}

void MainWindow::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    const QPixmap background(QStringLiteral(":/background.jpg"));
    if (!background.isNull())
        p.drawPixmap(rect(), background.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QMainWindow::paintEvent(e);
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    surveyWindow->DisConnectSonar();
    // This blocks the GUI thread, so events queued to it during these 100 ms are not handled until
    // later.
    QThread::msleep(100);
    e->accept();
}
