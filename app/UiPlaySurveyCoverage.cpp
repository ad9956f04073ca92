// The coverage map: its dock beside the fan, the action that shows it, and
// the georeferencing settings its feed takes at each connect and playback.

#include "UiPlaySurvey.h"

#include "AppSettings.h"
#include "CoverageMap.h"
#include "InstallationOffsets.h"
#include "ui_UiPlaySurvey.h"

#include <QDockWidget>
#include <QIcon>
#include <QSettings>
#include <QToolBar>

void UiPlaySurvey::buildCoverageDock()
{
    coverageMap = new CoverageMap(this);
    coverageDock = new QDockWidget(this);
    coverageDock->setObjectName(QStringLiteral("dockWidget_coverage"));
    coverageDock->setWidget(coverageMap);
    coverageDock->setMinimumWidth(420);
    addDockWidget(Qt::LeftDockWidgetArea, coverageDock);
    coverageDock->hide();
    coverageAction = coverageDock->toggleViewAction();
    coverageAction->setObjectName(QStringLiteral("action_coverage"));
    coverageAction->setIcon(QIcon(QStringLiteral(":/coverage.png")));
    ui->toolBar_3->addSeparator();
    ui->toolBar_3->addAction(coverageAction);
    retranslateCoverage();
}

PingObserver* UiPlaySurvey::coverageObserver() const
{
    return coverageMap->feed();
}

void UiPlaySurvey::retranslateCoverage()
{
    coverageDock->setWindowTitle(tr("覆盖图"));
    coverageAction->setText(tr("覆盖图"));
    coverageAction->setToolTip(tr("覆盖图"));
}

// Installation, zone and profile as the headless soundings read them; a
// value the soundings cannot be placed with stops the map, and says why.
void UiPlaySurvey::refreshCoverageSettings()
{
    const auto config = appsettings::openConfig();
    QStringList problems;
    soundings::GeoreferenceSettings geo;
    geo.offsets = soundings::readInstallation(*config, &problems);
    geo.utmZone = soundings::readUtmZone(*config, &problems);
    const QString svp = config->value(QLatin1String(appsettings::kSvpFileKey)).toString().trimmed();
    if (!svp.isEmpty()) {
        QString error;
        if (!soundings::SoundVelocityProfile::load(svp, &geo.profile, &error))
            problems << tr("声速剖面 %1: %2").arg(svp, error);
    }
    for (const QString& p : problems)
        report(tr("覆盖图: %1").arg(p));
    coverageMap->feed()->setSettings(geo);
    coverageMap->feed()->setEnabled(problems.isEmpty());
}
