#pragma once
// A free port on 127.0.0.1 for the benchmarks that start the simulator and
// the console: the operating system picks one nobody listens on right now.

#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

namespace benchports {

inline quint16 freePort(bool udp = false)
{
    if (udp) {
        QUdpSocket s;
        s.bind(QHostAddress(QHostAddress::LocalHost), 0);
        return s.localPort();
    }
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace benchports
