// sonar-reprocess: see ReprocessTool.h.
#include <QGuiApplication>
#include <cstring>
#include <memory>

#include "ReprocessTool.h"

int main(int argc, char** argv)
{
    // Only the merged grid's quick-look paints (text needs a GUI
    // application; offscreen without a display); the units do not.
    bool paints = false;
    for (int i = 1; i < argc; ++i)
        paints = paints || !std::strcmp(argv[i], "--merge") || !std::strcmp(argv[i], "--root");
    if (paints && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(paints ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("sonar-reprocess"));
    return campaign::runReprocessTool(app->arguments());
}
