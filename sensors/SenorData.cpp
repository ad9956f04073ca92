#include "SenorData.h"
