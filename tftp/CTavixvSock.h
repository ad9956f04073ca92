#pragma once
// The server's datagram socket: every datagram lands in one fixed buffer,
// with its sender; replies go to that sender or to a transfer's own client.

#include <QHostAddress>
#include <QUdpSocket>

class CTavixvSock : public QUdpSocket
{
    Q_OBJECT
public:
    static constexpr int kReceiveBufferBytes = 1024;

    explicit CTavixvSock(QObject* parent = nullptr);

    // Takes the next pending datagram into receiveBuffer (longer ones are
    // cut at the buffer's end). False when the receive failed.
    bool receiveOne();
    void sendToPeer(const char* data, int length);
    void sendTo(const char* data, int length, const QHostAddress& to, quint16 port);

    char receiveBuffer[kReceiveBufferBytes];
    int receivedLength = 0; // -1 after a failed receive
    QHostAddress peerAddress;
    quint16 peerPort = 0;
};
