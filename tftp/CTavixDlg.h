#pragma once
// The window of the TFTP program: the PC's address and the server port, the
// served directory with its chooser, the log of requests, and the engine.

#include <QDialog>
#include <QHostAddress>
#include <QIcon>
#include <QString>
#include <functional>

#include "TftpEngine.h"

class QLineEdit;
class QListWidget;
class QPushButton;

class CTavixDlg : public QDialog
{
    Q_OBJECT
public:
    struct Options
    {
        quint16 port = TftpEngine::kDefaultPort;
        QString directory; // empty: the working directory, names used as given
        int retransmitMs = TftpEngine::kDefaultRetransmitMs;
        QHostAddress address;      // null: the address shown, the host name's first
        bool allAddresses = false; // bind every address of the PC
        bool unattended = false;   // nobody answers boxes: their texts are logged
    };
    static constexpr int kMaxLogItems = 1000; // "log.txt" keeps everything

    // Boxes and the folder chooser, replaceable so tests can answer them. A
    // box returns at once and calls closed() when it is gone.
    using MessageBox = std::function<void(QWidget* parent, const QString& text, std::function<void()> closed)>;
    using FolderChooser = std::function<QString(QWidget* parent)>;

    explicit CTavixDlg(const Options& options, QWidget* parent = nullptr);

    // Binds the server socket; a failure is shown in the log and a box.
    bool startServer();
    QHostAddress bindAddress() const;

    void setMessageBox(MessageBox box) { messageBox_ = std::move(box); }
    void setFolderChooser(FolderChooser chooser) { folderChooser_ = std::move(chooser); }

    TftpEngine* engine() { return &engine_; }
    QListWidget* logWidget() const { return logList; }
    QPushButton* directoryButton() const { return directoryButton_; }
    QString directoryShown() const { return directoryText; }
    int serverPort() const { return port; }

    static QString firstHostAddress();

public Q_SLOTS:
    void chooseDirectory();
    void showAbout();

private:
    void addRecord(const QString& record);
    void showBox(const QString& text, std::function<void()> closed);
    void updateFields();

    TftpEngine engine_;
    QListWidget* logList = nullptr;
    QString ipText;
    int port = TftpEngine::kDefaultPort;
    QString directoryText;
    QIcon icon;
    Options options_;
    bool boxOpen_ = false;

    QLineEdit* ipEdit_ = nullptr;
    QLineEdit* portEdit_ = nullptr;
    QLineEdit* directoryEdit_ = nullptr;
    QPushButton* directoryButton_ = nullptr;
    MessageBox messageBox_;
    FolderChooser folderChooser_;
};
