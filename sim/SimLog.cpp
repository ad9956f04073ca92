/*
 * Defines the simulator's log category, silent below info by default.
 */
#include "SimLog.h"

Q_LOGGING_CATEGORY(lcSim, "sonar.sim", QtInfoMsg)
