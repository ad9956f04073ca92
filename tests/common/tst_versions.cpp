// Every program of the build answers --version with the project's one version.
#include <QtTest>

#include "SonarVersion.h"
#include "TestSupport.h"

class TstVersions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void programsShowTheProjectVersion_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("console") << QStringLiteral("SonarConsole");
        QTest::newRow("simulator") << QStringLiteral("sonarhead-sim");
        QTest::newRow("server") << QStringLiteral("TFTP");
    }

    void programsShowTheProjectVersion()
    {
        QFETCH(QString, program);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets a GUI program start on a machine without a display. It is
        // added to a copy of the system environment because setProcessEnvironment replaces the
        // whole set.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        const QString why = testsupport::startBuiltProgram(p, program, { QStringLiteral("--version") });
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(p.waitForFinished(60000));
        // waitForFinished also succeeds for a program that fails, so the exit code is checked
        // separately.
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        // The blank before the version makes it a whole word: for "1.2", an output ending in
        // "11.2" would not pass.
        QVERIFY2(out.endsWith(QLatin1Char(' ') + QLatin1String(sonar::kVersion)), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TstVersions)
#include "tst_versions.moc"
