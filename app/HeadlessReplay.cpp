#include "CommandLine.h"

#include <cstdio>

int runHeadlessReplay(const ConsoleOptions&)
{
    std::fprintf(stderr, "replay is not available in this build\n");
    return 3;
}
