/*
 * Defines the program's debug-log categories; the quoted name is what the logging rules match, not
 * the variable.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcLink, "sonar.link")
Q_LOGGING_CATEGORY(lcProcessing, "sonar.processing")
Q_LOGGING_CATEGORY(lcSensors, "sonar.sensors")
Q_LOGGING_CATEGORY(lcIo, "sonar.io")
Q_LOGGING_CATEGORY(lcDisplay, "sonar.display")
Q_LOGGING_CATEGORY(lcApp, "sonar.app")
Q_LOGGING_CATEGORY(lcTftp, "sonar.tftp")
Q_LOGGING_CATEGORY(lcSettings, "sonar.settings")
