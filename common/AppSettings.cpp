#include "AppSettings.h"

#include <QDir>

namespace appsettings {

QString defaultRemoteAddress()
{
    return QStringLiteral("192.168.4.101");
}

QString configFilePath()
{
    return QDir::current().absoluteFilePath(QStringLiteral("config.ini"));
}

std::unique_ptr<QSettings> openConfig()
{
    return std::make_unique<QSettings>(configFilePath(), QSettings::IniFormat);
}

SonarEndpoint sonarEndpoint(const QSettings& s)
{
    SonarEndpoint e;
    e.host = s.value(QLatin1String(kRemoteAddressKey), defaultRemoteAddress()).toString().trimmed();
    bool ok = false;
    const int port = s.value(QLatin1String(kRemotePortKey), int(kDefaultRemotePort)).toInt(&ok);
    e.port = (ok && port > 0 && port <= 65535) ? quint16(port) : kDefaultRemotePort;
    if (e.host.isEmpty())
        e.host = defaultRemoteAddress();
    return e;
}

void setSonarEndpoint(QSettings& s, const SonarEndpoint& e)
{
    s.setValue(QLatin1String(kRemoteAddressKey), e.host);
    s.setValue(QLatin1String(kRemotePortKey), int(e.port));
}

} // namespace appsettings
