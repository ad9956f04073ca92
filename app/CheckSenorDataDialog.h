#pragma once
// Floating view of one sensor's raw sentences as the head forwards them,
// with the baud rate of the head's serial port for that sensor.

#include <QDialog>
#include <QString>

namespace Ui {
class CheckSenorDataDialog;
}

class CheckSenorDataDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CheckSenorDataDialog(QWidget* parent = nullptr);
    ~CheckSenorDataDialog() override;

    Ui::CheckSenorDataDialog* ui;
    bool isPaused() const { return paused; }

    // Combo index to baud rate; 0 outside the list.
    static int baudRateAt(int index);
    static constexpr int kBaudRateCount = 12;

signals:
    void SendBaudrate(int baud);
    // Only the quit button: Esc hides the dialog and the echo goes on.
    void SendSenorToCheckStatus();

public slots:
    void ReceiveSenorDataToCheck(QString string);
    void SetBaudrate();
    void CloseDialog();
    void PauseDialog();
    void ClearDialog();
    void SetGroupBoxName(QString name, int index);

protected:
    void changeEvent(QEvent* e) override;

private:
    bool paused = false;
    bool targeted = false;
};
