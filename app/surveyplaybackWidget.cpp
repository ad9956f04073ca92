/*
 * Turns button clicks into signals and displays the connection, recording and play states handed
 * back through the status slots. A click changes no icon or state by itself: the bar changes only
 * when its owner calls ConnectStatus, SaveDataStatus or PlayDataStatus. The recording and play
 * flags are kept so that applyToolTips can rebuild the texts at any time, also after a language
 * change.
 */
#include "surveyplaybackWidget.h"

#include "AppResources.h"
#include "ui_surveyplaybackWidget.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <algorithm>

surveyplaybackWidget::surveyplaybackWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::surveyplaybackWidget)
{
    initAppResources();
    ui->setupUi(this);
    connect(ui->ConnectButton, &QPushButton::clicked, this, &surveyplaybackWidget::ConnectSonar);
    connect(ui->DisConnectButton, &QPushButton::clicked, this, &surveyplaybackWidget::DisConnectSonar);
    connect(ui->CloseButton, &QPushButton::clicked, this, &surveyplaybackWidget::ClosePalyUi);
    connect(ui->save_Button, &QPushButton::clicked, this, &surveyplaybackWidget::OpenSaveDatDataDlg);
    connect(ui->OpenButton, &QPushButton::clicked, this, &surveyplaybackWidget::OpenFile);
    connect(ui->StartButton, &QPushButton::clicked, this, &surveyplaybackWidget::StartFile);
    // speedBox is still null here, so this call covers the buttons only; the one at the end of the
    // constructor also fills in the speed names.
    applyToolTips();
    ui->StartButton->setIcon(QIcon(QStringLiteral(":/icons8-play-64.png")));
    // Both stay hidden until ConnectStatus first reports which of them applies.
    ui->ConnectButton->hide();
    ui->DisConnectButton->hide();
    // Readable over the display behind the translucent bar.
    recordingLabel = new QLabel(this);
    recordingLabel->setObjectName(QStringLiteral("recordingLabel"));
    recordingLabel->setStyleSheet(QStringLiteral(
        "color: rgb(255, 255, 255); background-color: rgba(24, 24, 24, 230); font: 8pt \"Tahoma\"; padding: 2px 4px;"));
    recordingLabel->hide();
    ui->gridLayout->addWidget(recordingLabel, 2, 0);

    speedBox = new QComboBox(this);
    speedBox->setObjectName(QStringLiteral("comboBox_playSpeed"));
    // Five empty entries reserve indices 0 to 4. applyToolTips only renames existing entries, so
    // they must be there before it runs.
    for (int i = 0; i < 5; ++i)
        speedBox->addItem(QString());
    ui->gridLayout->addWidget(speedBox, 1, 0);
    speedBox->hide();
    // Connected after the entries are added, because the first one moves the current index from -1
    // to 0 and would already emit speedChosen.
    connect(speedBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this](int index) { emit speedChosen(speedFactor(index)); });
    applyToolTips();
}

// Units are binary: 12897485 bytes and 83000 ms give "12.3 MB, 00:01:23".
QString surveyplaybackWidget::recordingSummary(qint64 bytes, qint64 msecs)
{
    QString size;
    if (bytes < 1024 * 1024)
        size = QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    else if (bytes < 1024LL * 1024 * 1024)
        size = QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
    else
        size = QString::number(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 2) + QStringLiteral(" GB");
    // Part seconds are cut off and a negative time counts as zero. The hours are not wrapped, so
    // 100 hours print as three digits.
    const qint64 s = std::max<qint64>(0, msecs / 1000);
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(s / 3600, 2, 10, QLatin1Char('0'))
                             .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
                             .arg(s % 60, 2, 10, QLatin1Char('0'));
    return size + QStringLiteral(", ") + time;
}

void surveyplaybackWidget::showRecording(const QString& fileName, qint64 bytes, qint64 msecs)
{
    if (fileName.isEmpty()) {
        recordingLabel->hide();
        recordingLabel->clear();
        return;
    }
    recordingLabel->setText(fileName + QStringLiteral("  ") + recordingSummary(bytes, msecs));
    recordingLabel->show();
}

bool surveyplaybackWidget::isRecordingShown() const
{
    // isHidden looks at the label's own state, so this stays true while a recording is shown even
    // if the whole bar is hidden.
    return !recordingLabel->isHidden();
}

double surveyplaybackWidget::speedFactor(int index)
{
    // The order must match the names in applyToolTips. An index outside the table, such as the -1
    // of a combo box without a selection, gives real time.
    static const double factors[] = { 1.0, 2.0, 5.0, 10.0, 0.0 };
    return index >= 0 && index < 5 ? factors[index] : 1.0;
}

void surveyplaybackWidget::setConnecting(bool busy)
{
    ui->ConnectButton->setEnabled(!busy);
}

surveyplaybackWidget::~surveyplaybackWidget()
{
    // Frees only the struct of pointers; the widgets are children of this one and go with it.
    delete ui;
}

// The form's own tool tips are placeholders; these are the ones shown, and
// a language change brings them back in the new language for the current
// states.
void surveyplaybackWidget::applyToolTips()
{
    ui->OpenButton->setToolTip(tr("打开数据"));
    ui->ConnectButton->setToolTip(tr("连接"));
    ui->DisConnectButton->setToolTip(tr("断开连接"));
    ui->CloseButton->setToolTip(tr("关闭"));
    ui->save_Button->setToolTip(recording ? tr("停止保存") : tr("保存数据"));
    if (speedBox) {
        // Renaming entries in place keeps the chosen index, so a language change does not emit
        // speedChosen.
        const QString names[] = { tr("实时"), tr("×2"), tr("×5"), tr("×10"), tr("最快") };
        for (int i = 0; i < 5; ++i)
            speedBox->setItemText(i, names[i]);
        speedBox->setToolTip(tr("回放速度"));
    }
    // Until PlayDataStatus is first called the button offers playback in general; from then on it
    // names pause or start.
    if (!playStateShown)
        ui->StartButton->setToolTip(tr("回放"));
    else
        ui->StartButton->setToolTip(playing ? tr("暂停") : tr("开始"));
}

void surveyplaybackWidget::changeEvent(QEvent* e)
{
    // retranslateUi puts the form's own texts back, so the tool tips have to be applied after it.
    if (e->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        applyToolTips();
    }
    QWidget::changeEvent(e);
}

void surveyplaybackWidget::ConnectSonar()
{
    emit sendConnectSonar();
}

void surveyplaybackWidget::DisConnectSonar()
{
    emit sendDisConnectSonar();
}

void surveyplaybackWidget::ClosePalyUi()
{
    emit sendCloseUi();
}

void surveyplaybackWidget::OpenSaveDatDataDlg()
{
    emit sendOpneSave();
}

void surveyplaybackWidget::OpenFile()
{
    emit sendOpenFile();
}

void surveyplaybackWidget::StartFile()
{
    emit sendStartFile();
}

void surveyplaybackWidget::ConnectStatus(bool connected)
{
    // The two buttons get opposite visibility, so they take turns in the bar.
    ui->ConnectButton->setVisible(!connected);
    ui->DisConnectButton->setVisible(connected);
}

void surveyplaybackWidget::SaveDataStatus(bool on)
{
    // Set before applyToolTips, which reads the flag to choose between the save and stop texts.
    recording = on;
    ui->save_Button->setIcon(
        QIcon(on ? QStringLiteral(":/icons8-save-close-96.png") : QStringLiteral(":/icons8-open-file-folder-96.png")));
    applyToolTips();
}

void surveyplaybackWidget::PlayDataStatus(bool paused)
{
    // The argument is the inverse of the flag: paused shows the play icon and the start text,
    // running shows the pause icon and text.
    playing = !paused;
    playStateShown = true;
    ui->StartButton->setIcon(
        QIcon(paused ? QStringLiteral(":/icons8-play-64.png") : QStringLiteral(":/icons8-pause-64.png")));
    applyToolTips();
}
