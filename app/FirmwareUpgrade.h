#pragma once
// The firmware upgrade of the version dock's update button: confirm, check
// the files, end the sonar session, start the TFTP server program beside
// the console, tell the head over TCP where to fetch its image, report the
// answer and always end the server program again. Runs blocking on the GUI
// thread, as the operator waits for it anyway (up to about 65 s).

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

class QLabel;
class QProgressBar;
class QTcpSocket;
class QWidget;

// The upgrade's boxes; tests answer them without a screen.
class UpgradeBoxes
{
public:
    virtual ~UpgradeBoxes() = default;
    // The question before anything happens: true for "Yes".
    virtual bool confirmUpgrade(QWidget* parent) = 0;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The operator's boxes: modal message boxes.
class MessageBoxUpgradeBoxes final : public UpgradeBoxes
{
public:
    bool confirmUpgrade(QWidget* parent) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
};

class FirmwareUpgrade : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Declined, NoServerProgram, NoImage, ConnectionFailed, Failed, Succeeded };

    struct Timing
    {
        int connectMs = 30000;
        int answerMs = 30000;
        int collectMs = 5000; // reading the answer once something arrived
        int afterWriteMs = 100;
    };

    static QString serverProgramName(); // "TFTP.exe" on Windows, "TFTP" elsewhere
    static QString imageName() { return QStringLiteral("zelph6530_KTMW.hdf"); }

    // boxes must outlive the object; parent is the boxes' parent window.
    explicit FirmwareUpgrade(UpgradeBoxes* boxes, QWidget* parent = nullptr);
    ~FirmwareUpgrade() override;

    // progressBar_FPGA and label_FPGA of the version dock; either may be null.
    void setProgressWidgets(QProgressBar* bar, QLabel* label);
    // Extra arguments for the server program (a port for tests), after
    // "--unattended" and "--address" with the PC's address on the sonar's network.
    void setServerArguments(const QStringList& args) { serverArguments_ = args; }
    void setTiming(const Timing& t) { timing_ = t; }

    // One whole attempt; the sonar address and port come from "config.ini".
    Outcome run();

    // Process id of the last server program started (0: none).
    qint64 lastServerProcessId() const { return lastServerPid_; }
    bool serverRunning() const { return tftpProcess.state() != QProcess::NotRunning; }

    // The "<<UP" command: name and address with their little-endian lengths.
    static QByteArray upgradeCommand(const QByteArray& image, const QByteArray& localAddress);
    // At least 8 bytes, and bytes 4..7 read as a little-endian int non-zero.
    static bool isSuccessAnswer(const QByteArray& answer);
    // The sonar network's prefix: the first three octets and a dot.
    static QString networkPrefix(const QString& sonarAddress);
    // The last of the addresses on that network, as dotted text.
    static QString localAddressOn(const QString& prefix, const QList<QHostAddress>& addresses);
    // The PC's addresses: those of its host name, then those of its cards.
    static QList<QHostAddress> pcAddresses();

Q_SIGNALS:
    // Connected to the window's DisConnectSonar().
    void endSonarSession();
    // The progress widgets come into view (the window may show more with them).
    void progressShown(bool shown);
    void progressChanged(int value, const QString& text);

private:
    void step(int value, const QString& text);
    void startServerProgram(const QString& localAddress);
    void stopServerProgram();
    QString addressAndImage(const QString& localAddress) const;

    UpgradeBoxes* boxes_;
    QWidget* parentWidget_;
    QPointer<QProgressBar> bar_;
    QPointer<QLabel> label_;
    QProcess tftpProcess;
    std::unique_ptr<QTcpSocket> upgradeSocket;
    QStringList serverArguments_;
    Timing timing_;
    QString resultText_;
    qint64 lastServerPid_ = 0;
};
