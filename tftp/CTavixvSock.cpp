/*
 * Receives one datagram per call into a shared buffer and keeps its sender, whom sendToPeer()
 * answers until the next successful receive.
 */
#include "CTavixvSock.h"

#include <cstring>

CTavixvSock::CTavixvSock(QObject* parent)
    : QUdpSocket(parent)
{
    std::memset(receiveBuffer, 0, sizeof receiveBuffer);
}

bool CTavixvSock::receiveOne()
{
    QHostAddress from;
    quint16 fromPort = 0;
    const qint64 n = readDatagram(receiveBuffer, kReceiveBufferBytes, &from, &fromPort);
    receivedLength = int(n);
    // A failed read leaves the previous sender in place.
    if (n < 0)
        return false;
    peerAddress = from;
    peerPort = fromPort;
    return true;
}

void CTavixvSock::sendToPeer(const char* data, int length)
{
    sendTo(data, length, peerAddress, peerPort);
}

void CTavixvSock::sendTo(const char* data, int length, const QHostAddress& to, quint16 port)
{
    // No retry here: the engine's timer resends a transfer's last packet.
    writeDatagram(data, length, to, port);
}
