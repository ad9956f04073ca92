#pragma once
// Operator messages travel between workers and the message panel as
// GBK-encoded bytes (the SendTBMessage signals).

#include <QByteArray>
#include <QString>

namespace opmsg {

QByteArray toGbk(const QString& text);
QString fromGbk(const QByteArray& bytes);

// The message panel's line: local time "hh:mm:ss" + " : " + text.
QString panelLine(const QString& text);

} // namespace opmsg
