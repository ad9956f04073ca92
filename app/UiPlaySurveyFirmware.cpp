// Firmware upgrade of the sonar head from the version dock.

#include "FirmwareUpgrade.h"
#include "UiPlaySurvey.h"
#include "ui_UiPlaySurvey.h"

void UiPlaySurvey::SetFPGA()
{
    // The boxes hold no state; one set serves both windows.
    static MessageBoxUpgradeBoxes boxes;
    // Made at the first upgrade and kept, with its server process and socket.
    auto* upgrade = findChild<FirmwareUpgrade*>(QString(), Qt::FindDirectChildrenOnly);
    if (!upgrade) {
        upgrade = new FirmwareUpgrade(&boxes, this);
        upgrade->setProgressWidgets(ui->progressBar_FPGA, ui->label_FPGA);
        connect(upgrade, &FirmwareUpgrade::endSonarSession, this, &UiPlaySurvey::DisConnectSonar);
    }
    upgrade->run();
}
