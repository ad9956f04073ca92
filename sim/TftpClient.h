#pragma once
// A TFTP read client (RFC 1350, octet mode) for the head's firmware fetch.
// It only ever talks to loopback servers. Replies are accepted from the
// server's address; the first reply fixes the server's port, whether the
// server answers from its request port or from a new one. Block numbers may
// wrap to 0 or to 1 after 65535. It asks for large blocks (RFC 2348) and
// takes plain 512-byte blocks from a server that answers with DATA instead
// of an OACK; a server that refuses the options (ERROR 8) is asked again
// without them.

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUdpSocket>

namespace sim {

class TftpClient : public QObject
{
    Q_OBJECT
public:
    explicit TftpClient(QObject* parent = nullptr);
    ~TftpClient() override;

    // Retransmit the last packet after intervalMs without an answer; give up
    // after maxRetries retransmissions in a row.
    void setRetryPolicy(int intervalMs, int maxRetries);
    // Images larger than this fail (and the partial file is removed).
    void setMaxBytes(qint64 bytes) { maxBytes_ = bytes; }
    // Block size asked for; 512 asks for no options at all.
    void setBlockSize(int bytes) { askBlockBytes_ = qBound(8, bytes, 65464); }
    int blockSize() const { return blockBytes_; }

    // Starts fetching remoteName into localPath. Returns false (and says why
    // in *error) without sending anything when the server is not loopback,
    // the name does not fit a request or the file cannot be created.
    bool start(const QHostAddress& server, quint16 port, const QByteArray& remoteName, const QString& localPath,
        QString* error);
    bool isBusy() const { return busy_; }
    void abort();

Q_SIGNALS:
    // The transfer ended: ok when the last (short) block arrived and the file
    // holds every byte.
    void finished(bool ok, qint64 bytes, const QString& detail);

private Q_SLOTS:
    void onReadyRead();
    void onTimeout();
    void stopDallying();

private:
    void sendPacket(const QByteArray& p);
    void finish(bool ok, const QString& detail);
    void handleDatagram(const QByteArray& d, const QHostAddress& from, quint16 fromPort);
    void handleOack(const QByteArray& d);
    void sendRequest(bool withOptions);

    QUdpSocket socket_;
    QTimer timer_;
    QTimer dallyTimer_; // after the last ACK: answer a repeat of the last block
    QFile file_;
    QHostAddress server_;
    quint16 requestPort_ = 0;
    quint16 serverPort_ = 0; // 0 until the first DATA
    QByteArray lastPacket_;
    quint16 expected_ = 1;
    bool afterWrap_ = false; // the block after 65535 may be 0 or 1
    qint64 bytes_ = 0;
    qint64 maxBytes_ = 256LL * 1024 * 1024;
    int intervalMs_ = 1000;
    int maxRetries_ = 5;
    int retries_ = 0;
    bool busy_ = false;
    bool dallying_ = false;
    quint16 lastBlock_ = 0;
    QByteArray remoteName_;
    int askBlockBytes_ = 8192;
    int blockBytes_ = 512;
    bool negotiating_ = false; // options asked, no answer yet
};

} // namespace sim
