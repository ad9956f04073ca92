/*
 * Converts operator text to and from GBK bytes, with UTF-8 both ways when Qt has no GBK codec, and
 * time-stamps panel lines.
 */
#include "OperatorMessage.h"

#include <QTextCodec>
#include <QTime>

namespace opmsg {

static QTextCodec* gbk()
{
    // Looked up once; Qt owns the codec.
    static QTextCodec* const codec = QTextCodec::codecForName("GBK");
    return codec;
}

QByteArray toGbk(const QString& text)
{
    QTextCodec* c = gbk();
    return c ? c->fromUnicode(text) : text.toUtf8();
}

QString fromGbk(const QByteArray& bytes)
{
    QTextCodec* c = gbk();
    return c ? c->toUnicode(bytes) : QString::fromUtf8(bytes);
}

QString panelLine(const QString& text)
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QStringLiteral(" : ") + text;
}

} // namespace opmsg
