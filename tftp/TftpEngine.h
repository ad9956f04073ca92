#pragma once
// The TFTP server engine (RFC 1350): one socket, one transfer state per
// client (its address and port), each with its own bounded resends. Read
// requests carrying RFC 2347 options (blksize, tsize, timeout) are answered
// with an OACK; a request without options gets plain RFC 1350. Runs on the
// thread that owns it, driven by socket and timer events.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <unordered_map>

#include "CTavixvSock.h"

class TftpEngine : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 69;
    static constexpr int kDefaultRetransmitMs = 3000;
    static constexpr int kDefaultMaxResends = 5;
    static constexpr int kPlainBlockBytes = 512;
    static constexpr int kMaxBlockBytes = 65464; // RFC 2348
    static constexpr int kMaxTransfers = 64;

    // Operator boxes. The handler shows the box and returns at once; it calls
    // closed() when the box is gone, and the reply that follows the box is
    // sent only then. Without a handler the text becomes a log record.
    using MessageBox = std::function<void(const QString& text, std::function<void()> closed)>;

    explicit TftpEngine(QObject* parent = nullptr);
    ~TftpEngine() override;

    // Binds the server socket to one address, or to all with AnyIPv4.
    bool listen(quint16 port, const QHostAddress& address);
    QString errorString() const { return socket.errorString(); }
    quint16 localPort() const { return socket.localPort(); }
    QHostAddress localAddress() const { return socket.localAddress(); }

    // Time without an answer before the last packet goes out again, and how
    // often it does before the transfer is given up.
    void setRetransmitInterval(int ms);
    void setMaxResends(int count) { maxResends_ = qMax(0, count); }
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

    // A record into the log list and "log.txt".
    void writeLog(const QString& record);

    // Transfers under way (finished uploads wait a moment for a lost ACK).
    int transferCount() const { return int(transfers_.size()); }

Q_SIGNALS:
    // One record, newest last; the window puts it at the top of its list.
    void logRecord(const QString& record);

private:
    struct Transfer;
    using Key = quint64;

    void onReadyRead();
    void handlePacket();
    void handleReadRequest(const QByteArray& name, int optionsStart);
    void handleWriteRequest(const QByteArray& name);
    void handleData(Transfer& t, quint16 block);
    void handleAck(Transfer& t, quint16 block);
    void onTimer(Key key);
    void armTimer(Transfer& t);
    bool sendNextBlock(Transfer& t);
    void finish(Key key);
    void fail(Key key, const QString& reason);
    Transfer* newTransfer(bool write);
    Transfer* transferOf(Key key) const;
    void sendError(quint16 code, const char* text);
    void sendErrorTo(const QHostAddress& to, quint16 port, quint16 code, const char* text);
    void sendPacket(const Transfer& t);
    // Shows the box; then runs after (at once when there is no box).
    void showBox(const QString& text, std::function<void()> after);
    QString resolveRead(const QString& path) const;
    bool parentInside(const QString& path) const;
    QString servedRoot() const;
    Key peerKey() const;
    QString peerText() const { return socket.peerAddress.toString(); }

    std::unordered_map<Key, std::unique_ptr<Transfer>> transfers_;
    QString serverDirectory;
    CTavixvSock socket;
    QElapsedTimer clock_;

    int intervalMs_ = kDefaultRetransmitMs;
    int maxResends_ = kDefaultMaxResends;
    MessageBox messageBox_;
};
