// The window's start from an existing config.ini: what is missing or not
// acceptable takes the table's default, goes back into the file, and each
// replaced value is named once in the message panel.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTextCodec>

#include "AppSettings.h"
#include "PanelApply.h"
#include "TestSupport.h"
#include "UiPlaySurvey.h"
#include "ui_UiPlaySurvey.h"

namespace {

// Truncating replaces whatever file stood there, so a case starts from exactly these bytes. The
// file closes when f goes out of scope, before the caller builds its window. A failed open marks
// the case failed but returns only from this helper.
void writeConfig(const QByteArray& text)
{
    QFile f(QStringLiteral("config.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// The signal carries its text as GBK bytes in the first argument. Decoding it here lets the cases
// search for Chinese words and quoted values as ordinary strings.
QStringList panelTexts(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << QTextCodec::codecForName("GBK")->toUnicode(args.at(0).toByteArray());
    return out;
}

} // namespace

class SettingsLoadTests : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each case and each data row, so no row sees the file its
    // predecessor left.
    void init() { QFile::remove(QStringLiteral("config.ini")); }

    // A user's first file holds the address only.
    void missingKeysTakeTheDefaults()
    {
        writeConfig("[IPConfig]\nRemoteIPAdress=127.0.0.1\n");
        UiPlaySurvey w;
        // The stored mode counts from 1 and the combo box from 0: mode 1 is index 0.
        QCOMPARE(w.surveyMode, 1);
        QCOMPARE(w.ui->comboBox_SurveyMode->currentIndex(), 0);
        QCOMPARE(w.ggaBaud, 19200);
        QCOMPARE(w.zdaBaud, 19200);
        QCOMPARE(w.poseBaud, 38400);
        QCOMPARE(w.headingBaud, 38400);
        QCOMPARE(w.velBaud, 9600);
        QCOMPARE(w.ui->VelLineEdit->text(), QStringLiteral("1500"));
        QVERIFY(w.autoVelocity);
        QCOMPARE(w.ui->absorbSpinBox->value(), 15);
        QCOMPARE(w.ui->spreadSpinBox->value(), 15);
        QCOMPARE(w.ui->spinBoxQuality->value(), 20);
        QCOMPARE(w.ui->contrastSpinBox->value(), 2);
        QVERIFY(w.ui->checkBox_DepthGate->isChecked());
        QVERIFY(w.ui->checkBox_RollStable->isChecked());
        QVERIFY(w.ui->checkBox_SonarImage->isChecked());
        QCOMPARE(w.ui->comboBox_filterStrength->currentIndex(), 0);
        // Read while the window still lives: the defaults must be in the file after the start
        // itself, not only after closing. The address given by the user has to survive that.
        QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
        QCOMPARE(s.value(QStringLiteral("IPConfig/RemoteIPAdress")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(s.value(QStringLiteral("SenorBaudrate/Pose")).toString(), QStringLiteral("38400"));
        QCOMPARE(s.value(QStringLiteral("ProcessPara/SurveyMode")).toString(), QStringLiteral("1"));
        QVERIFY(appsettings::check(s).isEmpty());
    }

    // The bindings name the window's own controls and actions.
    void everyBindingNamesAControl()
    {
        UiPlaySurvey w;
        int n = 0;
        const ControlBinding* t = panelbinding::table(&n);
        for (int i = 0; i < n; ++i) {
            QVERIFY2(w.findChild<QObject*>(QLatin1String(t[i].control)), t[i].control);
            // A control without a partner has a null twin, which must not reach findChild.
            if (t[i].twin)
                QVERIFY2(w.findChild<QObject*>(QLatin1String(t[i].twin)), t[i].twin);
        }
    }

    // What the operator changes without any session comes back at the
    // next start, on both controls of each pair.
    void changedControlsComeBack()
    {
        writeConfig("[IPConfig]\nRemoteIPAdress=127.0.0.1\n");
        {
            // The inner scope destroys this window before the second is built, so what the second
            // shows can only have come through config.ini.
            UiPlaySurvey w;
            w.ui->rangeSlider->setValue(11);
            w.ui->gainSlider->setValue(9);
            // Set on the spin box and checked on the slider below. Spread goes the other way
            // round, so both directions of a pair are covered.
            w.ui->absorbSpinBox->setValue(40);
            w.ui->spreadSlider->setValue(22);
            w.ui->sliderQuality->setValue(27);
            w.ui->comboBox_filterStrength->setCurrentIndex(2);
            w.ui->checkBox_AutoRange->click();
            w.ui->checkBox_AutoVel->click();
            w.ui->action_image->trigger();
        }
        UiPlaySurvey w;
        QCOMPARE(w.ui->rangeSlider->value(), 11);
        // The range slider holds a position, not the range itself: position 11 shows as 125 in the
        // spin box.
        QCOMPARE(w.ui->rangeSpinBox->value(), 125);
        QCOMPARE(w.ui->gainSlider->value(), 9);
        QCOMPARE(w.ui->gainSpinBox->value(), 9);
        QCOMPARE(w.ui->absorbSlider->value(), 40);
        QCOMPARE(w.ui->spreadSpinBox->value(), 22);
        QCOMPARE(w.ui->spinBoxQuality->value(), 27);
        QCOMPARE(w.ui->sliderQuality->value(), 27);
        QCOMPARE(w.ui->comboBox_filterStrength->currentIndex(), 2);
        QVERIFY(w.ui->checkBox_AutoRange->isChecked());
        QVERIFY(w.ui->action_autorange->isChecked());
        QVERIFY(!w.ui->checkBox_AutoVel->isChecked());
        QVERIFY(!w.autoVelocity);
        QVERIFY(!w.ui->action_image->isChecked());
        QVERIFY(!w.ui->checkBox_SonarImage->isChecked());
        QVERIFY(!w.sonarImageOn);
        QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
        QVERIFY(appsettings::check(s).isEmpty());
    }

    void badValuesNamedOnce_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("named");
        QTest::newRow("gain word") << QByteArray("[SonarPara]\nGain=abc\n")
                                   << QStringLiteral("[SonarPara] Gain = \"abc\"");
        // This is the largest 32-bit signed number. It parses, unlike "abc", so it must be turned
        // down by the limit.
        QTest::newRow("gain too high") << QByteArray("[SonarPara]\nGain=2147483647\n")
                                       << QStringLiteral("[SonarPara] Gain = \"2147483647\"");
        QTest::newRow("baud") << QByteArray("[SenorBaudrate]\nPose=12345\n")
                              << QStringLiteral("[SenorBaudrate] Pose = \"12345\"");
        QTest::newRow("survey mode") << QByteArray("[ProcessPara]\nSurveyMode=0\n")
                                     << QStringLiteral("[ProcessPara] SurveyMode = \"0\"");
    }

    void badValuesNamedOnce()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, named);
        writeConfig(file);
        // Both rounds use one file. The first start replaces the bad value and reports it; the
        // second must find the default and stay silent.
        for (int round = 0; round < 2; ++round) {
            UiPlaySurvey w;
            // The spy is connected after the constructor has run, so it catches the notices only
            // because they are queued for the event loop.
            QSignalSpy messages(&w, &UiPlaySurvey::SendSetMessageWidget);
            // These hold for every row: the bad key and the missing keys alike end at their
            // defaults.
            QCOMPARE(w.ui->gainSpinBox->value(), 0);
            QCOMPARE(w.poseBaud, 38400);
            QCOMPARE(w.surveyMode, 1);
            if (round == 0) {
                QVERIFY(messages.wait(10000));
                const QStringList lines = panelTexts(messages).filter(named);
                QCOMPARE(lines.size(), 1);
                QVERIFY2(lines[0].contains(QStringLiteral("默认值")), qPrintable(lines[0]));
            } else {
                // The file holds the default now: nothing more to say.
                // Every notice the start queued is delivered by now.
                QCoreApplication::sendPostedEvents();
                QVERIFY2(panelTexts(messages).filter(named).isEmpty(), qPrintable(panelTexts(messages).join('\n')));
            }
        }
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Made before qExec and kept until it returns, since the cases reach config.ini by its
    // relative name.
    testsupport::IsolatedWorkDir dir;
    SettingsLoadTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_settingsload.moc"
