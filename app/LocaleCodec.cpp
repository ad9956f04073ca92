/*
 * Picks the codec at compile time; if Qt lacks it, the locale codec stays unchanged.
 */
#include "LocaleCodec.h"

#include <QTextCodec>

void applyLocaleCodec()
{
#ifdef Q_OS_WIN
    const char* name = "GB2312";
#else
    const char* name = "UTF-8";
#endif
    if (QTextCodec* codec = QTextCodec::codecForName(name))
        QTextCodec::setCodecForLocale(codec);
}
