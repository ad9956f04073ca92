#pragma once
// Start window: offers live survey and playback.

#include <QMainWindow>

class QPushButton;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

private:
    QPushButton* PlaybackButton = nullptr;
    QPushButton* ConnectButton = nullptr;
};
