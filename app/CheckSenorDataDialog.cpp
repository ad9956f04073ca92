#include "CheckSenorDataDialog.h"

#include "ui_CheckSenorDataDialog.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
constexpr int kBaudRates[CheckSenorDataDialog::kBaudRateCount]
    = { 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000 };
}

CheckSenorDataDialog::CheckSenorDataDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::CheckSenorDataDialog)
{
    ui->setupUi(this);
    // The text overload is deprecated; both fire on the same changes.
    connect(ui->comboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &CheckSenorDataDialog::SetBaudrate);
    connect(ui->pushButton_Quit, &QPushButton::clicked, this, &CheckSenorDataDialog::CloseDialog);
    connect(ui->pushButton_pause, &QPushButton::clicked, this, &CheckSenorDataDialog::PauseDialog);
    connect(ui->pushButton_clear, &QPushButton::clicked, this, &CheckSenorDataDialog::ClearDialog);
}

CheckSenorDataDialog::~CheckSenorDataDialog()
{
    delete ui;
}

int CheckSenorDataDialog::baudRateAt(int index)
{
    return index >= 0 && index < kBaudRateCount ? kBaudRates[index] : 0;
}

void CheckSenorDataDialog::ReceiveSenorDataToCheck(QString string)
{
    // Dropped, not queued: after a pause the view goes on from the present.
    // The head forwards each sentence with its line end, which would show
    // as an empty paragraph after it.
    while (string.endsWith(QLatin1Char('\n')) || string.endsWith(QLatin1Char('\r')))
        string.chop(1);
    if (!paused)
        ui->textBrowser_CheckData->append(string);
}

void CheckSenorDataDialog::SetBaudrate()
{
    const int baud = baudRateAt(ui->comboBox->currentIndex());
    if (baud > 0)
        emit SendBaudrate(baud);
}

void CheckSenorDataDialog::CloseDialog()
{
    emit SendSenorToCheckStatus();
    close();
}

void CheckSenorDataDialog::PauseDialog()
{
    paused = !paused;
    ui->pushButton_pause->setIcon(
        QIcon(paused ? QStringLiteral(":/icons8-play-64.png") : QStringLiteral(":/icons8-pause-64.png")));
}

void CheckSenorDataDialog::ClearDialog()
{
    ui->textBrowser_CheckData->clear();
}

void CheckSenorDataDialog::SetGroupBoxName(QString name, int index)
{
    targeted = true;
    ui->groupBox->setTitle(name);
    const int entry = ui->comboBox->findText(QString::number(index));
    if (entry >= 0)
        ui->comboBox->setCurrentIndex(entry);
    ui->textBrowser_CheckData->clear();
    // Sentences of the previous sensor still on their way from a decoder's
    // thread (queued calls to this dialog) must not show under the new one.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void CheckSenorDataDialog::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::LanguageChange) {
        // Once targeted, the titles are the sensor's, set by the main window;
        // the form's texts only stand in until then.
        const QString title = windowTitle();
        const QString boxTitle = ui->groupBox->title();
        const int index = ui->comboBox->currentIndex();
        ui->retranslateUi(this);
        if (targeted) {
            setWindowTitle(title);
            ui->groupBox->setTitle(boxTitle);
        }
        ui->comboBox->setCurrentIndex(index);
        ui->pushButton_pause->setText(QString());
        ui->pushButton_clear->setText(QString());
        ui->pushButton_Quit->setText(QString());
    }
    QDialog::changeEvent(e);
}
