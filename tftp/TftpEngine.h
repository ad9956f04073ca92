#pragma once
// The TFTP server engine (RFC 1350): one socket, one read and one write
// transfer at a time, the last DATA packet resent until it is acknowledged.
// Read requests carrying RFC 2347 options (blksize, tsize, timeout) are
// answered with an OACK; a request without options gets plain RFC 1350.
// Runs on the thread that owns it, driven by socket and timer events.

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "CTavixvSock.h"

class TftpEngine : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 69;
    static constexpr int kDefaultRetransmitMs = 3000;
    static constexpr int kPlainBlockBytes = 512;
    static constexpr int kMaxBlockBytes = 65464; // RFC 2348

    // Operator boxes. The handler returns once the box is closed; replies
    // that follow a box are sent only then.
    using MessageBox = std::function<void(const QString& text)>;

    explicit TftpEngine(QObject* parent = nullptr);
    ~TftpEngine() override;

    // Binds the server socket on every IPv4 address of the PC.
    bool listen(quint16 port = kDefaultPort, const QHostAddress& address = QHostAddress(QHostAddress::AnyIPv4));
    QString errorString() const { return socket.errorString(); }
    quint16 localPort() const { return socket.localPort(); }

    void setRetransmitInterval(int ms);
    void setMessageBox(MessageBox box) { messageBox_ = std::move(box); }

    // Prefix put before every requested name, separator included.
    void setServerDirectory(const QString& prefix) { serverDirectory = prefix; }
    QString serverDirectoryPrefix() const { return serverDirectory; }
    // A folder as a prefix: its path and the platform's separator.
    static QString directoryPrefix(const QString& folder);

    // Names that could reach outside the served directory.
    static bool isUnsafeName(const QByteArray& name);

    // The first IPv4 address of the PC's host name, as dotted text; works
    // without an application object. Empty when the name does not resolve.
    static QString firstHostAddress();

    // The record's two lines joined as they go into the list and "log.txt".
    static QString timeText(const char* format);

Q_SIGNALS:
    // One record, newest last; the window puts it at the top of its list.
    void logRecord(const QString& record);

private:
    void onReadyRead();
    void onRetransmit();
    void handlePacket();
    void handleReadRequest(const QByteArray& name, int optionsStart);
    void handleWriteRequest(const QByteArray& name);
    void handleData(quint16 block);
    void handleAck(quint16 block);
    void handlePeerError();
    void sendNextBlock();
    void sendAck(quint16 block);
    void sendError(quint16 code, const char* text);
    void sendDataPacket();
    void writeLog(const QString& record);
    void showBox(const QString& text);
    void endRead();
    QString peerText() const { return socket.peerAddress.toString(); }

    // Transfer state.
    QString requestName;
    quint16 expectedBlock = 0;
    quint16 sendBlock = 0;
    QTimer retransmitTimer;
    QByteArray dataPacket; // header and one block; or the OACK until ACK 0
    QFile writeFile;
    std::unique_ptr<QFile> readFile;
    const uchar* readMap_ = nullptr; // the file mapped, when the system allows
    qint64 readOffset_ = 0;
    int dataPacketLength = 0;
    QString serverDirectory;
    bool lastBlockSent = false;
    CTavixvSock socket;

    int blockBytes_ = kPlainBlockBytes;
    bool negotiated_ = false; // options in force: wrap to 0, a client ERROR ends the transfer
    int intervalMs_ = kDefaultRetransmitMs;
    MessageBox messageBox_;
};
