#pragma once
// "config.ini" in the working directory holds the operator's settings. The
// sonar's address and port are settings too; tests and scripts write
// 127.0.0.1 into them before anything connects.

#include <QSettings>
#include <QString>
#include <memory>

namespace appsettings {

inline constexpr const char* kRemoteAddressKey = "IPConfig/RemoteIPAdress";
inline constexpr const char* kRemotePortKey = "IPConfig/RemotePort";
inline constexpr quint16 kDefaultRemotePort = 8000;
QString defaultRemoteAddress();

// Absolute path of "config.ini" in the current working directory.
QString configFilePath();
std::unique_ptr<QSettings> openConfig();

struct SonarEndpoint
{
    QString host;
    quint16 port = kDefaultRemotePort;
};

SonarEndpoint sonarEndpoint(const QSettings& s);
void setSonarEndpoint(QSettings& s, const SonarEndpoint& e);

} // namespace appsettings
