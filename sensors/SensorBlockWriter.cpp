// Placeholder until the writer lands.
#include "SensorBlockWriter.h"
