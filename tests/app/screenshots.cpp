// Takes the interface screenshots of docs/interface.md: the start window and
// the survey window with each dock open. Runs on a desktop of its own (a
// virtual X server of 1600 x 900 with openbox, as the window tests do), so
// the pictures show the windows as a window manager stacks and frames them;
// writes PNG files into the folder given (scripts/screenshots).

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "CheckSenorDataDialog.h"
#include "DesktopSupport.h"
#include "LangSupport.h"
#include "LinkTestKit.h"
#include "MainWindow.h"
#include "Opengl_Widget.h"
#include "PingRecords.h"
#include "UiPlaySurvey.h"
#include "ui_MainWindow.h"
#include "ui_UiPlaySurvey.h"
#include "widget_textBrowser_message.h"

static bool grab(QWidget* window, const QString& file)
{
    QTest::qWait(400);
    QApplication::processEvents();
    // The screen, not the widget: the floating bar and the message panel are
    // windows of their own.
    const QRect frame = window->frameGeometry();
    const QPixmap shot = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (shot.isNull() || !shot.save(file)) {
        qCritical("cannot write %s", qPrintable(file));
        return false;
    }
    qInfo("wrote %s", qPrintable(file));
    return true;
}

int main(int argc, char** argv)
{
    const QRect area(0, 0, 1600, 900);
    desktop::Session desk(area.size());
    if (!desk.error().isEmpty()) {
        qCritical("%s", qPrintable(desk.error()));
        return 1;
    }
    QApplication app(argc, argv);
    lang::keepGlDriverLoaded();
    if (argc < 2) {
        qCritical("usage: sonar-screenshots <output folder> [en]");
        return 2;
    }
    // Absolute: the windows run in a temporary working folder.
    const QDir out(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
    const bool english = argc > 2 && QByteArray(argv[2]) == "en";
    const QString suffix = english ? QStringLiteral("_en") : QString();
    QDir().mkpath(out.path());

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    for (const char* qm : { "sonarconsole_zh.qm", "sonarconsole_en.qm" })
        if (!QFile::copy(lang::qmFile(qm), QString::fromLatin1(qm))) {
            qCritical("missing %s", qPrintable(lang::qmFile(qm)));
            return 1;
        }
    if (english) {
        QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
        s.setValue(QStringLiteral("UI/Language"), QStringLiteral("en"));
    }

    MainWindow start;
    start.setGeometry(area.adjusted(160, 100, -160, -100));
    start.show();
    if (!QTest::qWaitForWindowExposed(&start) || !grab(&start, out.filePath("start" + suffix + ".png")))
        return 1;

    QTest::mouseClick(start.ui->ConnectButton, Qt::LeftButton);
    UiPlaySurvey* w = start.surveyWindow;
    if (!QTest::qWaitForWindowExposed(w))
        return 1;
    w->ui->action_message->trigger(); // the message panel is wanted from the start
    if (!grab(w, out.filePath("survey" + suffix + ".png")))
        return 1;
    const struct
    {
        QAction* action;
        const char* name;
    } docks[] = { { w->ui->action_sonar, "dock_sonar" }, { w->ui->action_bottom, "dock_bottom" },
        { w->ui->action_display, "dock_display" }, { w->ui->action_version, "dock_version" } };
    for (const auto& d : docks) {
        d.action->trigger();
        if (!grab(w, out.filePath(QString::fromLatin1(d.name) + suffix + ".png")))
            return 1;
        d.action->trigger();
    }

    // Live: the simulator on a loopback port, the waterfall and the attitude
    // plot shown, a short recording for the playback picture.
    linktest::Simulator sim;
    const QString error = sim.start({ QStringLiteral("--depth"), QStringLiteral("22") });
    if (!error.isEmpty()) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    testsupport::writeLoopbackConfig(QStringLiteral("config.ini"), sim.port());
    w->exportPort = testsupport::freeUdpPort();
    w->ui->checkBox_Side->click();
    w->ui->checkBox_Senor->click();
    w->ui->rangeSlider->setValue(4); // 40 m over the simulator's 22 m
    w->ConnectSonar();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && !(w->fanDisplay->ping && w->fanDisplay->ping->pingNumber > 60))
        QTest::qWait(50);
    if (!w->fanDisplay->ping) {
        qCritical("no ping reached the window");
        return 1;
    }
    const QString recording = QDir::current().absoluteFilePath(QStringLiteral("line1"));
    w->saveNameProvider = [recording](const QString&) { return recording; };
    w->OpenSaveDatDataDlg();
    QTest::qWait(5000);
    if (!grab(w, out.filePath("live" + suffix + ".png")))
        return 1;
    // The sensor check on the GNSS sentences while they arrive.
    w->ui->action_GPSTest->trigger();
    CheckSenorDataDialog* check = w->sensorCheckDialog;
    if (!check || !QTest::qWaitForWindowExposed(check))
        return 1;
    QTest::qWait(3000);
    if (!grab(check, out.filePath("sensorcheck" + suffix + ".png")))
        return 1;
    check->CloseDialog();
    w->OpenSaveDatDataDlg();
    w->DisConnectSonar();
    QTest::qWait(500);
    w->close();

    QTest::mouseClick(start.ui->PlaybackButton, Qt::LeftButton);
    UiPlaySurvey* p = start.playbackWindow;
    if (!QTest::qWaitForWindowExposed(p))
        return 1;
    p->exportPort = testsupport::freeUdpPort();
    p->ui->checkBox_Side->click();
    p->ui->checkBox_Senor->click();
    p->openFileProvider = [recording](const QString&) { return recording + QStringLiteral(".dat"); };
    p->OpenFile();
    p->StartFile();
    QTest::qWait(3000);
    p->StartFile(); // pause, so the picture shows a settled ping
    if (!grab(p, out.filePath("playback" + suffix + ".png")))
        return 1;
    p->close();
    return 0;
}
