/*
 * Builds and picks apart TFTP packets and exchanges them with a server over one loopback UDP
 * socket. Replies are handled in the readyRead handler, so a test has to run the event loop to see
 * them. send() uses the port given at construction, whichever port a reply came from.
 */
#pragma once
// A scripted TFTP client on loopback for the server tests: it sends what the
// test says and keeps every datagram the server sends back.

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QUdpSocket>
#include <functional>

namespace tftptest {

inline QByteArray be16(quint16 v)
{
    QByteArray b(2, '\0');
    b[0] = char(v >> 8);
    b[1] = char(v & 0xFF);
    return b;
}

inline quint16 opcodeOf(const QByteArray& p)
{
    // The quint8 casts keep bytes from 0x80 up from sign-extending; bytes 00 03 give 3, and a
    // packet too short gives 0.
    return p.size() < 2 ? 0 : quint16((quint8(p[0]) << 8) | quint8(p[1]));
}

inline quint16 blockOf(const QByteArray& p)
{
    return p.size() < 4 ? 0 : quint16((quint8(p[2]) << 8) | quint8(p[3]));
}

inline QByteArray request(quint16 opcode, const QByteArray& name, const QList<QByteArray>& options = {})
{
    // Each zero byte is added explicitly, since appending a literal stops at its terminator.
    // Options are a flat list, name then value.
    QByteArray r = be16(opcode) + name + '\0' + "octet" + '\0';
    for (const QByteArray& o : options)
        r += o + '\0';
    return r;
}

inline QByteArray ack(quint16 block)
{
    return be16(4) + be16(block);
}

inline QByteArray data(quint16 block, const QByteArray& bytes)
{
    return be16(3) + be16(block) + bytes;
}

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class Client
{
public:
    explicit Client(quint16 serverPort)
        : port_(serverPort)
    {
        socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams()) {
                QByteArray d(int(socket.pendingDatagramSize()), '\0');
                socket.readDatagram(d.data(), d.size());
                // Stored before the callback runs, so onDatagram already finds the datagram at the
                // end of received.
                received.append(d);
                if (onDatagram)
                    onDatagram(d);
            }
        });
    }
    void send(const QByteArray& p) { socket.writeDatagram(p, QHostAddress::LocalHost, port_); }

    QUdpSocket socket;
    QList<QByteArray> received;
    std::function<void(const QByteArray&)> onDatagram;

private:
    quint16 port_;
};

} // namespace tftptest
