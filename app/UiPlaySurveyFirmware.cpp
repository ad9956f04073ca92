// Firmware upgrade of the sonar head from the version dock.

#include "UiPlaySurvey.h"

#include "FirmwareUpgrade.h"
#include "ui_UiPlaySurvey.h"

void UiPlaySurvey::SetFPGA()
{
    // Made at the first press and kept, so later upgrades reuse its socket;
    // a test may have put one with its own boxes or server arguments here.
    if (!firmwareUpgrade)
        firmwareUpgrade = findChild<FirmwareUpgrade*>(QString(), Qt::FindDirectChildrenOnly);
    if (!firmwareUpgrade) {
        if (!upgradeBoxes)
            upgradeBoxes = std::make_shared<MessageBoxUpgradeBoxes>();
        firmwareUpgrade = new FirmwareUpgrade(upgradeBoxes.get(), this);
    }
    firmwareUpgrade->setProgressWidgets(ui->progressBar_FPGA, ui->label_FPGA);
    connect(
        firmwareUpgrade, &FirmwareUpgrade::endSonarSession, this, &UiPlaySurvey::DisConnectSonar, Qt::UniqueConnection);
    // The progress rows appear with the first step and stay.
    connect(firmwareUpgrade, &FirmwareUpgrade::progressShown, this, &UiPlaySurvey::showUpgradeProgress,
        Qt::UniqueConnection);
    firmwareUpgrade->run();
}
