// Panel containers, the floating button bar and the message panel.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTextCodec>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "LangSupport.h"
#include "OperatorMessage.h"
#include "PlayBackDat.h"
#include "ToolBox.h"
#include "ToolPage.h"
#include "UiPlaySurvey.h"
#include "surveyplaybackWidget.h"
#include "ui_surveyplaybackWidget.h"
#include "ui_widget_textBrowser_message.h"
#include "widget_textBrowser_message.h"

// Drives the panel widgets with real clicks and checks what a user would see: texts, tips,
// visibility and icons. Icons are compared as rendered pixels, through the helpers ahead of the
// class. Expected tips go through lang::text() with both wordings, so the tests do not depend on
// one language. main() passes the class to lang::runBoth(), with one work directory for the whole
// run.
static QImage iconImage(const QIcon& icon)
{
    // Images of different formats compare as unequal, so both sides are brought to the same size
    // and format.
    return icon.pixmap(QSize(40, 40)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// An icon does not tell which resource it came from, so its pixels are compared. A wrong resource
// path gives a null image, and two null images are equal; the isNull() test keeps a missing icon
// from passing.
static bool showsResource(const QIcon& icon, const char* resource)
{
    const QImage expected = iconImage(QIcon(QString::fromLatin1(resource)));
    return !expected.isNull() && iconImage(icon) == expected;
}

// Must scale just as the page does, to 20 by 20 with smoothing, or the pixels would differ even
// for the right arrow.
static QImage arrowImage(const char* resource)
{
    return QPixmap(QString::fromLatin1(resource))
        .scaled(20, 20, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// Lines of the log that carry text.
static QStringList logLines(widget_textBrowser_message& panel)
{
    QStringList lines = panel.ui->textBrowser_message->toPlainText().split(QLatin1Char('\n'));
    // A null QString equals an empty one in Qt, so this drops the blank lines.
    lines.removeAll(QString());
    return lines;
}

class PanelTests : public QObject
{
    Q_OBJECT
private slots:
    // Folding must hide the content without destroying or resetting it: the spin box is set to 42,
    // folded away and unfolded, and still holds 42.
    void collapsedPageKeepsItsControls()
    {
        ToolBox box;
        auto* spin = new QSpinBox;
        spin->setRange(0, 100);
        box.addPage(QStringLiteral("页"), spin);
        box.resize(240, 300);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        auto* page = box.findChild<ToolPage*>();
        QVERIFY(page);
        // Found by object name, so renaming the button in the page breaks this test.
        auto* header = page->findChild<QPushButton*>(QStringLiteral("pushButtonFold"));
        QVERIFY(header);
        QCOMPARE(header->text(), QStringLiteral("页"));
        QVERIFY(page->isExpanded());
        QCOMPARE(page->arrow()->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32),
            arrowImage(":/down-arrow.png"));

        spin->setValue(42);
        QTest::mouseClick(header, Qt::LeftButton);
        QVERIFY(!page->isExpanded());
        QVERIFY(!spin->isVisible());
        QCOMPARE(page->arrow()->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32),
            arrowImage(":/left-arrow.png"));

        QTest::mouseClick(header, Qt::LeftButton);
        QVERIFY(page->isExpanded());
        // isVisible() also needs every ancestor to be shown, which is why the box is shown and
        // exposed first.
        QVERIFY(spin->isVisible());
        QCOMPARE(spin->value(), 42);
        QCOMPARE(page->arrow()->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32),
            arrowImage(":/down-arrow.png"));
    }

    // A dock's page box leaves 8-bit text as the system names its files:
    // a recording folder and file with Chinese names made by another
    // program can be written and read after the first box is built.
    void pageBoxKeepsTheSystemsFileNames()
    {
        ToolBox box;
        QCOMPARE(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
        const QString folder = QDir::current().absoluteFilePath(QStringLiteral("记录"));
        // The folder is made with plain UTF-8 bytes, past Qt's own name encoding, as another
        // program would do it. EEXIST is accepted because the folder may remain from an earlier
        // pass in the same directory.
        QVERIFY(::mkdir(folder.toUtf8().constData(), 0755) == 0 || errno == EEXIST);
        QFile file(folder + QStringLiteral("/线2.dat"));
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        QCOMPARE(file.write("<<ST"), qint64(4));
        file.close();
        // Asks the system for the UTF-8 name. If Qt had encoded it otherwise, the file would exist
        // under other bytes and QFile alone would not notice.
        QVERIFY(::access((folder + QStringLiteral("/线2.dat")).toUtf8().constData(), F_OK) == 0);
    }

    // A recording that another program wrote under a UTF-8 name indexes
    // its frames in a window built with the page boxes.
    void utf8NamedRecordingIndexesItsFrames()
    {
        const QString folder = QDir::current().absoluteFilePath(QStringLiteral("回放"));
        QVERIFY(::mkdir(folder.toUtf8().constData(), 0755) == 0 || errno == EEXIST);
        const QString name = folder + QStringLiteral("/测线1.dat");
        QProcess writer;
        // Returns the reason for a failed start; an empty text means that the program runs.
        const QString failed = testsupport::startBuiltProgram(writer, QStringLiteral("sonarhead-sim"),
            { QStringLiteral("--write-dat"), name, QStringLiteral("--pings"), QStringLiteral("12") });
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(writer.waitForFinished(30000));
        QCOMPARE(writer.exitCode(), 0);
        // Confirms the file under its UTF-8 name first, so a later failure points to the reading
        // side and not to the writer.
        QVERIFY(::access(name.toUtf8().constData(), F_OK) == 0);
        UiPlaySurvey p;
        p.exportPort = testsupport::freeUdpPort();
        p.PlayHide();
        // Takes the place of the file dialog. The name is captured by value, so the function does
        // not depend on the local variable.
        p.openFileProvider = [name](const QString&) { return name; };
        p.OpenFile();
        // Both pointers are tested before the next line uses them; the index must then hold one
        // entry for each of the 12 pings written.
        QVERIFY(p.player && p.player->pingIndex);
        QCOMPARE(p.player->pingIndex->size(), 12);
    }

    void barStartsWithItsTips()
    {
        surveyplaybackWidget bar;
        QCOMPARE(bar.ui->OpenButton->toolTip(), lang::text("打开数据", "Open data"));
        QCOMPARE(bar.ui->StartButton->toolTip(), lang::text("回放", "Play"));
        QCOMPARE(bar.ui->ConnectButton->toolTip(), lang::text("连接", "Connect"));
        QCOMPARE(bar.ui->DisConnectButton->toolTip(), lang::text("断开连接", "Disconnect"));
        QCOMPARE(bar.ui->save_Button->toolTip(), lang::text("保存数据", "Record data"));
        QCOMPARE(bar.ui->CloseButton->toolTip(), lang::text("关闭", "Close"));
        QVERIFY(showsResource(bar.ui->StartButton->icon(), ":/icons8-play-64.png"));
        // Both connection buttons start hidden, so tests that need them have to show them.
        QVERIFY(bar.ui->ConnectButton->isHidden());
        QVERIFY(bar.ui->DisConnectButton->isHidden());
    }

    // signalIndex is a position in the spies array of barClicksBecomeSignals(). The two orders
    // must be changed together.
    void barClicksBecomeSignals_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("signalIndex");
        // signal order: connect, disconnect, close, save, open, start
        QTest::newRow("connect") << "ConnectButton" << 0;
        QTest::newRow("disconnect") << "DisConnectButton" << 1;
        QTest::newRow("close") << "CloseButton" << 2;
        QTest::newRow("save") << "save_Button" << 3;
        QTest::newRow("open") << "OpenButton" << 4;
        QTest::newRow("start") << "StartButton" << 5;
    }

    void barClicksBecomeSignals()
    {
        QFETCH(QString, button);
        QFETCH(int, signalIndex);
        surveyplaybackWidget bar;
        // These two are hidden in a new bar and could not be clicked otherwise.
        bar.ui->ConnectButton->show();
        bar.ui->DisConnectButton->show();
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // QSignalSpy cannot be copied, so this array relies on C++17 building each element in
        // place.
        QSignalSpy spies[] = {
            QSignalSpy(&bar, &surveyplaybackWidget::sendConnectSonar),
            QSignalSpy(&bar, &surveyplaybackWidget::sendDisConnectSonar),
            QSignalSpy(&bar, &surveyplaybackWidget::sendCloseUi),
            QSignalSpy(&bar, &surveyplaybackWidget::sendOpneSave),
            QSignalSpy(&bar, &surveyplaybackWidget::sendOpenFile),
            QSignalSpy(&bar, &surveyplaybackWidget::sendStartFile),
        };
        auto* b = bar.findChild<QPushButton*>(button);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
        // Looks at all six signals, so a click that also sends a neighbour's signal fails. For
        // "save" only spies[3] may count 1.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(spies[i].count(), i == signalIndex ? 1 : 0);
    }

    void connectStatusSwapsTheButtons()
    {
        surveyplaybackWidget bar;
        bar.ui->ConnectButton->show();
        bar.show();
        bar.ConnectStatus(true);
        // The repeated call shows that the status sets the buttons and does not toggle them.
        bar.ConnectStatus(true);
        QVERIFY(bar.ui->ConnectButton->isHidden());
        QVERIFY(!bar.ui->DisConnectButton->isHidden());
        bar.ConnectStatus(false);
        QVERIFY(!bar.ui->ConnectButton->isHidden());
        QVERIFY(bar.ui->DisConnectButton->isHidden());
    }

    // For "play", on = true means paused: the button then offers the play icon and "Start". With
    // false it is playing and offers "Pause". For "save", true means that recording is under way.
    void recordAndPlayStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("tip");
        QTest::newRow("recording") << "save" << true << "save_Button"
                                   << ":/icons8-save-close-96.png" << lang::text("停止保存", "Stop recording");
        QTest::newRow("not recording") << "save" << false << "save_Button"
                                       << ":/icons8-open-file-folder-96.png" << lang::text("保存数据", "Record data");
        QTest::newRow("paused") << "play" << true << "StartButton"
                                << ":/icons8-play-64.png" << lang::text("开始", "Start");
        QTest::newRow("playing") << "play" << false << "StartButton"
                                 << ":/icons8-pause-64.png" << lang::text("暂停", "Pause");
    }

    void recordAndPlayStates()
    {
        QFETCH(QString, state);
        QFETCH(bool, on);
        QFETCH(QString, button);
        QFETCH(QString, icon);
        QFETCH(QString, tip);
        surveyplaybackWidget bar;
        // Start from the opposite state so the change is visible.
        if (state == QLatin1String("save")) {
            bar.SaveDataStatus(!on);
            bar.SaveDataStatus(on);
        } else {
            bar.PlayDataStatus(!on);
            bar.PlayDataStatus(on);
        }
        auto* b = bar.findChild<QPushButton*>(button);
        QVERIFY(showsResource(b->icon(), icon.toLatin1().constData()));
        QCOMPARE(b->toolTip(), tip);
    }

    // The constructor and SaveDataStatus(false) set the button up separately to the eye of a user,
    // so icon and tip must agree for a bar that has never recorded.
    void notRecordingLeavesTheSaveButtonAsAtStart()
    {
        surveyplaybackWidget bar;
        const QImage before = iconImage(bar.ui->save_Button->icon());
        const QString tip = bar.ui->save_Button->toolTip();
        bar.SaveDataStatus(false);
        QCOMPARE(iconImage(bar.ui->save_Button->icon()), before);
        QCOMPARE(bar.ui->save_Button->toolTip(), tip);
    }

    void messageLinesCarryTheTime()
    {
        widget_textBrowser_message panel;
        // The panel opens with this line, which has no time in front. It is therefore lines[0]
        // below, and messages start at lines[1].
        QCOMPARE(logLines(panel), QStringList { QStringLiteral("开始...") });
        // SetWidget() is handed GBK bytes, so the Chinese text also checks the conversion back.
        panel.SetWidget(opmsg::toGbk(QStringLiteral("实时采集模式...")));
        panel.SetWidget(opmsg::toGbk(QStringLiteral("second")));
        const QStringList lines = logLines(panel);
        QCOMPARE(lines.size(), 3);
        // captured(1) is empty when the pattern does not match, so comparing it checks the time
        // stamp as well: "12:34:56 : second" gives "second".
        const QRegularExpression format(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d : (.*)$"));
        QCOMPARE(format.match(lines[1]).captured(1), QStringLiteral("实时采集模式..."));
        QCOMPARE(format.match(lines[2]).captured(1), QStringLiteral("second"));
    }

    // A message sent during a pause is lost, not kept for later. The pause and the restart each
    // leave a line of their own.
    void pausedPanelDropsMessages()
    {
        widget_textBrowser_message panel;
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QTest::mouseClick(panel.ui->pushButton_pause, Qt::LeftButton);
        QVERIFY(!panel.isRunning());
        // The button shows what the next click will do, so a paused panel has the start icon.
        QVERIFY(showsResource(panel.ui->pushButton_pause->icon(), ":/icons8-start-100.png"));
        panel.SetWidget(opmsg::toGbk(QStringLiteral("dropped")));
        QTest::mouseClick(panel.ui->pushButton_pause, Qt::LeftButton);
        QVERIFY(panel.isRunning());
        QVERIFY(showsResource(panel.ui->pushButton_pause->icon(), ":/icons8-pause-100.png"));
        panel.SetWidget(opmsg::toGbk(QStringLiteral("shown")));

        const QStringList lines = logLines(panel);
        // The four lines are the opening line, the pause, the restart and "shown".
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[1].endsWith(QStringLiteral(" : ") + lang::text("暂停", "Pause")));
        QVERIFY(lines[2].endsWith(QStringLiteral(" : ") + lang::text("开始", "Start")));
        QVERIFY(lines[3].endsWith(QStringLiteral(" : shown")));
        QVERIFY(!panel.ui->textBrowser_message->toPlainText().contains(QStringLiteral("dropped")));
    }

    void clearRemovesEverything()
    {
        widget_textBrowser_message panel;
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QTest::mouseClick(panel.ui->pushButton_clear, Qt::LeftButton);
        // Clearing takes away the opening line too, so the next message is the only line.
        QVERIFY(panel.ui->textBrowser_message->toPlainText().isEmpty());
        panel.SetWidget(opmsg::toGbk(QStringLiteral("next")));
        const QStringList lines = logLines(panel);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].endsWith(QStringLiteral(" : next")));
        // logLines() skips blank lines, so this separate check is needed to show that no empty
        // line stays above the first message.
        QVERIFY(panel.ui->textBrowser_message->toPlainText().startsWith(lines[0]));
    }
};

// Written out instead of QTEST_MAIN because the class is run through lang::runBoth(). The
// application must exist before any widget, and both locals last until the run has returned.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testsupport::IsolatedWorkDir dir;
    return lang::runBoth<PanelTests>(argc, argv);
}

#include "tst_panels.moc"
