#pragma once
// One debug-log category per subsystem; enable with QT_LOGGING_RULES,
// e.g. "sonar.link.debug=true".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLink)       // sonar.link
Q_DECLARE_LOGGING_CATEGORY(lcProcessing) // sonar.processing
Q_DECLARE_LOGGING_CATEGORY(lcSensors)    // sonar.sensors
Q_DECLARE_LOGGING_CATEGORY(lcIo)         // sonar.io
Q_DECLARE_LOGGING_CATEGORY(lcDisplay)    // sonar.display
Q_DECLARE_LOGGING_CATEGORY(lcApp)        // sonar.app
Q_DECLARE_LOGGING_CATEGORY(lcTftp)       // sonar.tftp
Q_DECLARE_LOGGING_CATEGORY(lcSettings)   // sonar.settings: values config.ini may not hold
