/*
 * Loads shared libraries at run time and resolves their C entry points, trying the program's own
 * directory before the system's search path. The PROJ function table comes by the same route and
 * is kept for the rest of the run.
 */
#include "GeoModules.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QString>

#include "Logging.h"

namespace soundings {

void* moduleEntry(const char* module, const char* entry, QString* why)
{
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(module));
    candidates << QLatin1String(module);
    QString failure;
    for (const QString& c : candidates) {
        // Destroying a QLibrary does not unload it, so the returned address outlives this object.
        QLibrary lib(c);
        if (!lib.load()) {
            failure = lib.errorString();
            continue;
        }
        if (void* f = reinterpret_cast<void*>(lib.resolve(entry)))
            return f;
        failure = lib.errorString();
    }
    if (why)
        *why = failure;
    return nullptr;
}

const SonarProjApi* projApi()
{
    // A failed load is kept too: null stays null, with one warning.
    static const SonarProjApi* const api = []() -> const SonarProjApi* {
        QString why;
        auto fn = reinterpret_cast<SonarProjApiFn>(moduleEntry(SONAR_PROJ_MODULE, SONAR_PROJ_ENTRY, &why));
        if (!fn) {
            qCWarning(lcApp) << "cannot load the projection module:" << why;
            return nullptr;
        }
        return fn();
    }();
    return api;
}

} // namespace soundings
