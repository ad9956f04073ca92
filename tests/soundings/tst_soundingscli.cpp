// SonarConsole --replay/--survey with --soundings and --grid as a black box:
// the one-ping-at-a-time hub and the workers write the same bytes; the
// GeoTIFF carries its projection and cell size; a live survey writes
// soundings; misuse is refused.
#include <QtTest>

#include <QImage>
#include <QProcess>

#include <gdal.h>

#include "SurveyKit.h"
#include "TestSupport.h"

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out, err;
};

Run runProgram(const QString& program, const QStringList& args, const QString& workDir, int timeoutMs = 300000)
{
    Run r;
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(program == QLatin1String("sonarhead-sim") ? testsupport::simulatorProgram()
                                                      : testsupport::binDir() + QLatin1Char('/') + program,
        args);
    if (!p.waitForStarted(10000)) {
        r.err = "cannot start " + program.toUtf8();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(3000);
        r.err = program.toUtf8() + " did not finish";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeSurveyConfig(const testsupport::IsolatedWorkDir& dir, quint16 port)
{
    dir.writeLoopbackConfig(port);
    QSettings s(dir.file("config.ini"), QSettings::IniFormat);
    s.setValue("Installation/TransducerZ", 2.0);
    s.setValue("Installation/AntennaY", -3.0);
    s.setValue("Installation/Waterline", 1.0);
    s.sync();
}

} // namespace

class TstSoundingsCli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void replayHubAndWorkersAgree()
    {
        testsupport::IsolatedWorkDir dir;
        writeSurveyConfig(dir, testsupport::freeTcpPort());
        const Run sim = runProgram("sonarhead-sim",
            { "--write-dat", "line.dat", "--pings", "41", "--slope-east", "5", "--mound", "0,10,2,8",
                "--roll-amplitude", "5", "--transducer-offset", "0,0,2", "--antenna-offset", "0,-3,0", "--waterline",
                "1" },
            dir.path());
        QVERIFY2(sim.exitCode == 0, sim.err.constData());

        const QString udp = QString::number(testsupport::freeUdpPort());
        const Run hub = runProgram("SonarConsole",
            { "--replay", "line.dat", "--soundings", "hub.csv", "--jobs", "1", "--udp-port", udp }, dir.path());
        QVERIFY2(hub.exitCode == 0, hub.err.constData());
        const Run workers = runProgram("SonarConsole",
            { "--replay", "line.dat", "--soundings", "workers.csv", "--jobs", "3", "--grid", "depth.tif", "--cell",
                "2" },
            dir.path());
        QVERIFY2(workers.exitCode == 0, workers.err.constData());
        QVERIFY(workers.err.contains("on 3 workers"));
        QVERIFY(workers.err.contains("soundings: "));

        const QByteArray a = readAll(dir.file("hub.csv")), b = readAll(dir.file("workers.csv"));
        // The outer starboard beams reach past the 50 m range over the deeper side.
        QVERIFY(a.count('\n') > 40 * 180);
        QVERIFY2(a == b, "the hub and the workers wrote different soundings");
        QVERIFY(a.startsWith("utc,ping,beam,latitude_deg,longitude_deg,easting_m,northing_m,depth_m,across_m,"
                             "along_m,quality,tvu95_m,utm_zone\n"));
        QByteArray header;
        const QList<surveykit::CsvRow> rows = surveykit::readCsv(dir.file("hub.csv"), &header);
        QCOMPARE(rows.first().ping, 1);
        QCOMPARE(rows.last().ping, 40);

        // The grid: UTM 51N, 2 m cells, north up, depths of the survey.
        GDALAllRegister();
        GDALDatasetH ds = GDALOpen(QFile::encodeName(dir.file("depth.tif")).constData(), GA_ReadOnly);
        QVERIFY(ds);
        double t[6];
        QCOMPARE(GDALGetGeoTransform(ds, t), CE_None);
        QCOMPARE(t[1], 2.0);
        QCOMPARE(t[5], -2.0);
        QVERIFY(std::fmod(t[0], 2.0) == 0.0 && std::fmod(t[3], 2.0) == 0.0);
        const QString wkt = QString::fromUtf8(GDALGetProjectionRef(ds));
        QVERIFY2(wkt.contains("UTM zone 51N"), qPrintable(wkt));
        GDALRasterBandH band = GDALGetRasterBand(ds, 1);
        int hasNoData = 0;
        QCOMPARE(GDALGetRasterNoDataValue(band, &hasNoData), -9999.0);
        QVERIFY(hasNoData);
        // The cell under the first sounding holds a depth near it.
        const surveykit::CsvRow& r = rows.at(rows.size() / 2);
        const int col = int((r.easting - t[0]) / 2.0), row = int((t[3] - r.northing) / 2.0);
        float v = 0;
        QCOMPARE(GDALRasterIO(band, GF_Read, col, row, 1, 1, &v, 1, 1, GDT_Float32, 0, 0), CE_None);
        QVERIFY2(std::fabs(v - r.depth) < 1.0, qPrintable(QString("%1 %2").arg(v).arg(r.depth)));
        GDALClose(ds);

        const QImage png(dir.file("depth.png"));
        QVERIFY(!png.isNull());
        QVERIFY(png.width() >= 500 && png.height() >= 300);
    }

    void surveyWritesSoundings()
    {
        testsupport::IsolatedWorkDir dir;
        const quint16 port = testsupport::freeTcpPort();
        writeSurveyConfig(dir, port);
        QProcess sim;
        sim.setWorkingDirectory(dir.path());
        sim.start(testsupport::simulatorProgram(),
            { "--port", QString::number(port), "--rate", "max", "--depth", "15" });
        QVERIFY2(sim.waitForStarted(10000), "sonarhead-sim does not start");
        QElapsedTimer t;
        t.start();
        QByteArray simOut;
        while (!simOut.contains("listening on 127.0.0.1:") && t.elapsed() < 20000 && sim.state() == QProcess::Running) {
            sim.waitForReadyRead(100);
            simOut += sim.readAllStandardOutput();
        }
        QVERIFY2(simOut.contains("listening on 127.0.0.1:"), "sonarhead-sim is not listening");
        {
            QSettings s(dir.file("config.ini"), QSettings::IniFormat);
            s.setValue("SonarPara/Range", 3); // 30 m
            s.setValue("Survey/CommandPauseMs", 50);
        }
        const Run console = runProgram("SonarConsole",
            { "--survey", "--pings", "12", "--soundings", "live.csv", "--udp-port",
                QString::number(testsupport::freeUdpPort()) },
            dir.path(), 120000);
        sim.terminate();
        sim.waitForFinished(5000);
        QVERIFY2(console.exitCode == 0, console.err.constData());
        QByteArray header;
        const QList<surveykit::CsvRow> rows = surveykit::readCsv(dir.file("live.csv"), &header);
        QVERIFY(header.startsWith("utc,ping,beam,"));
        QVERIFY2(rows.size() > 8 * 150, qPrintable(QString::number(rows.size())));
        for (const surveykit::CsvRow& r : rows)
            QVERIFY(std::fabs(r.lat - 30.5) < 0.01 && r.depth > 12.0 && r.depth < 25.0);
    }

    void misuse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("cell without grid")
            << QStringList { "--replay", "x.dat", "--cell", "2" } << 2 << "--cell needs --grid";
        QTest::newRow("no mode") << QStringList { "--soundings", "a.csv" } << 2 << "need --replay or --survey";
        QTest::newRow("jobs 0") << QStringList { "--replay", "x.dat", "--soundings", "a.csv", "--jobs", "0" } << 2
                                << "invalid --jobs";
        QTest::newRow("cell 0") << QStringList { "--replay", "x.dat", "--grid", "g.tif", "--cell", "0" } << 2
                                << "invalid --cell";
        QTest::newRow("svp alone") << QStringList { "--replay", "x.dat", "--svp", "p.svp" } << 2
                                   << "--svp and --jobs need";
        QTest::newRow("unsorted profile") << QStringList { "--replay", "x.dat", "--soundings", "a.csv", "--svp",
            "bad.svp" } << 1 << "bad.svp: line 3";
        QTest::newRow("missing recording")
            << QStringList { "--replay", "none.dat", "--soundings", "a.csv" } << 1 << "cannot open";
    }
    void misuse()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        testsupport::IsolatedWorkDir dir;
        dir.writeLoopbackConfig(testsupport::freeTcpPort());
        QFile svp(dir.file("bad.svp"));
        QVERIFY(svp.open(QIODevice::WriteOnly));
        svp.write("0 1500\n10 1495\n5 1496\n");
        svp.close();
        QVERIFY(surveykit::writeSurvey(sim::SimOptions(), dir.file("x.dat"), 2));
        const Run r = runProgram("SonarConsole", args, dir.path());
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    }
};

QTEST_MAIN(TstSoundingsCli)
#include "tst_soundingscli.moc"
