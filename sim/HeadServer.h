#pragma once
// The head's side of the TCP link: listens on 127.0.0.1, serves one console
// at a time (a new connection replaces the old), answers the commands and
// streams ping frames, with the faults that the link's tests ask for.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <memory>

#include "HeadCommands.h"
#include "HeadModel.h"
#include "SimOptions.h"
#include "TftpClient.h"

namespace sim {

class HeadServer : public QObject
{
    Q_OBJECT
public:
    explicit HeadServer(const SimOptions& options, QObject* parent = nullptr);
    ~HeadServer() override;

    // Listens on 127.0.0.1 at the options' port.
    bool listen(QString* error);
    quint16 serverPort() const { return server_.serverPort(); }

    bool isStreaming() const { return streaming_; }
    bool hasClient() const { return client_ != nullptr; }
    qint32 lastPingNumber() const { return head_.lastPingNumber(); }
    const AcquisitionSettings& acquisition() const { return head_.acquisition(); }
    const SensorPortConfig& sensorPorts() const { return ports_; }
    // The last image fetched completely, empty before.
    QString firmwareImagePath() const { return firmwarePath_; }
    TftpClient* tftpClient() { return &tftp_; }
    // Bytes waiting to go out: queued items and the socket's buffer.
    qint64 pendingOutputBytes() const;

    // Frames are generated while fewer bytes than this wait in the socket.
    static constexpr qint64 kLowWaterBytes = 256 * 1024;
    // An incomplete command is dropped after this long without its rest.
    static constexpr int kIncompleteCommandMs = 1000;
    // A console that says nothing gets the version reply after this long.
    static constexpr int kVersionGraceMs = 1000;

Q_SIGNALS:
    void clientConnected();
    void clientDisconnected();
    void commandHandled(int kind); // HeadCommand::Kind
    void commandIgnored(const QString& why);
    void streamingChanged(bool streaming);
    void upgradeFinished(bool success);

private:
    struct OutItem
    {
        QByteArray bytes;
        int pos = 0;
        int stallMsAfter = 0;
        bool closeAfter = false;
    };

    void onNewConnection();
    void onReadyRead();
    void onClientGone();
    void handle(const HeadCommand& c);
    void handleUpgrade(const HeadCommand& c);
    void sendVersionOnce();
    void reportProblems();
    void setStreaming(bool on);
    void pump();
    bool writeQueued();
    void generatePing();
    void queue(const QByteArray& bytes, int stallMsAfter = 0, bool closeAfter = false);
    qint64 wallUs() const { return wall_.nsecsElapsed() / 1000; }

    SimOptions o_;
    SimulatedHead head_;
    QTcpServer server_;
    QPointer<QTcpSocket> client_;
    CommandParser parser_;
    SensorPortConfig ports_;
    std::deque<OutItem> out_;
    bool streaming_ = false;
    bool versionSent_ = false;
    bool pumping_ = false;
    int framesThisConnection_ = 0;
    QTimer pingTimer_;
    QTimer stallTimer_;
    QTimer incompleteTimer_;
    QTimer versionTimer_;
    QElapsedTimer wall_;
    qint64 dueUs_ = 0;

    TftpClient tftp_;
    QPointer<QTcpSocket> upgradeClient_;
    std::unique_ptr<QTemporaryDir> imageDir_;
    QString pendingImagePath_;
    QString firmwarePath_;
};

} // namespace sim
