#include "CommandLine.h"

#include <cstdio>

int runHeadlessSurvey(const ConsoleOptions&)
{
    std::fprintf(stderr, "survey without a window is not available in this build\n");
    return 3;
}
