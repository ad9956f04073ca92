// Firmware upgrade of the sonar head from the version dock.

#include "UiPlaySurvey.h"

#include "FirmwareUpgrade.h"
#include "ui_UiPlaySurvey.h"

void UiPlaySurvey::SetFPGA()
{
    if (!firmwareUpgrade) {
        if (!upgradeBoxes)
            upgradeBoxes = std::make_shared<MessageBoxUpgradeBoxes>();
        firmwareUpgrade = new FirmwareUpgrade(upgradeBoxes.get(), this);
        firmwareUpgrade->setProgressWidgets(ui->progressBar_FPGA, ui->label_FPGA);
        connect(firmwareUpgrade, &FirmwareUpgrade::endSonarSession, this, &UiPlaySurvey::DisConnectSonar);
        // The progress rows appear with the first step and stay.
        connect(firmwareUpgrade, &FirmwareUpgrade::progressChanged, this, [this] { showUpgradeProgress(true); });
    }
    firmwareUpgrade->run();
}
