// Firmware upgrade of the sonar head from the version dock.

#include "UiPlaySurvey.h"

void UiPlaySurvey::SetFPGA()
{
    // The upgrade sequence lives in its own class; the window only starts it.
}
