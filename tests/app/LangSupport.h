#pragma once
// The window tests run once with the Chinese source texts and once with the
// English translation installed; expected texts come in both languages.

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTest>
#include <QTranslator>
#include <dlfcn.h>
#include <memory>

#include "TestSupport.h"

namespace lang {

inline bool& englishFlag()
{
    static bool english = false;
    return english;
}

inline bool english()
{
    return englishFlag();
}

// The expected text in the language of this run.
inline QString text(const char* zh, const char* en)
{
    return QString::fromUtf8(english() ? en : zh);
}

inline QString qmFile(const char* name)
{
    return testsupport::binDir() + QStringLiteral("/") + QLatin1String(name);
}

// The GL driver is unloaded at exit, after which the leak checker cannot
// name it and its suppression does not match; keep it loaded.
inline void keepGlDriverLoaded()
{
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
}

// Runs the test object in both languages; the English run fails when the
// translation the build makes is missing.
template <typename T>
int runBoth(int argc, char** argv)
{
    keepGlDriverLoaded();
    int status = 0;
    {
        englishFlag() = false;
        T zh;
        status |= QTest::qExec(&zh, argc, argv);
    }
    {
        QTranslator translator;
        if (!translator.load(qmFile("sonarconsole_en.qm"))) {
            qCritical("cannot load %s", qPrintable(qmFile("sonarconsole_en.qm")));
            return 1;
        }
        QCoreApplication::installTranslator(&translator);
        englishFlag() = true;
        T en;
        status |= QTest::qExec(&en, argc, argv);
        QCoreApplication::removeTranslator(&translator);
    }
    return status;
}

} // namespace lang
