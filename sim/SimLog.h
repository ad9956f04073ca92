#pragma once
// Log category of the simulated head; enable debug output with
// QT_LOGGING_RULES="sonar.sim.debug=true".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSim) // sonar.sim
