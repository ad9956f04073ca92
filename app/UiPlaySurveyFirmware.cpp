// Firmware upgrade of the sonar head from the version dock.

#include "FirmwareUpgrade.h"
#include "UiPlaySurvey.h"
#include "ui_UiPlaySurvey.h"

void UiPlaySurvey::SetFPGA()
{
    // Made at the first press and kept, so later upgrades reuse its socket.
    // A test may have put one with its own server arguments here already.
    auto* upgrade = findChild<FirmwareUpgrade*>(QString(), Qt::FindDirectChildrenOnly);
    if (!upgrade) {
        static MessageBoxUpgradeBoxes boxes;
        upgrade = new FirmwareUpgrade(&boxes, this);
    }
    upgrade->setProgressWidgets(ui->progressBar_FPGA, ui->label_FPGA);
    connect(upgrade, &FirmwareUpgrade::endSonarSession, this, &UiPlaySurvey::DisConnectSonar, Qt::UniqueConnection);
    connect(upgrade, &FirmwareUpgrade::progressShown, this, &UiPlaySurvey::showUpgradeProgress, Qt::UniqueConnection);
    upgrade->run();
}
