#include "MainWindow.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Zelph多波束显控软件"));
    resize(933, 695);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* grid = new QGridLayout(central);
    const QString style = QStringLiteral(
        "QPushButton {border:2px groove gray;border-radius:50px;padding:2px 4px;background-color: rgb(203, 235, "
        "255);}QPushButton:hover {background-color: rgb(100, 235, 255);}QPushButton:pressed {background-color: "
        "rgb(0, 235, 255);}");
    PlaybackButton = new QPushButton(central);
    PlaybackButton->setObjectName(QStringLiteral("PlaybackButton"));
    PlaybackButton->setToolTip(QStringLiteral("数据回放"));
    ConnectButton = new QPushButton(central);
    ConnectButton->setObjectName(QStringLiteral("ConnectButton"));
    ConnectButton->setToolTip(QStringLiteral("实时采集"));
    for (QPushButton* b : {PlaybackButton, ConnectButton}) {
        b->setFixedSize(100, 100);
        b->setStyleSheet(style);
    }
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    grid->addWidget(PlaybackButton, 1, 1);
    grid->addItem(new QSpacerItem(200, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 2);
    grid->addWidget(ConnectButton, 1, 3);
    grid->setColumnStretch(4, 1);
    grid->setRowStretch(2, 1);
    auto* version = new QLabel(QStringLiteral("V1.3.0"), central);
    version->setObjectName(QStringLiteral("label_2"));
    grid->addWidget(version, 3, 0);
    setCentralWidget(central);
}
