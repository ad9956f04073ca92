// SonarConsole --replay/--survey with --soundings and --grid as a black box:
// the one-ping-at-a-time hub and the workers write the same bytes; the
// GeoTIFF carries its projection and cell size; a live survey writes
// soundings; misuse is refused.
#include <QtTest>

#include <QImage>
#include <QProcess>

#include <gdal.h>
#include <sys/stat.h>

#include "SurveyKit.h"
#include "TestSupport.h"

namespace {

using Run = testsupport::ProgramRun;
using testsupport::runBuiltProgram;

// A file that cannot be opened reads as empty. Two missing files would therefore compare equal, so
// check the size before comparing contents.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Adds the sensor offsets to the loopback configuration. They repeat what
// replayHubAndWorkersAgree() passes to the simulator: transducer 0,0,2, antenna 0,-3,0 and
// waterline 1. Change them together, or the positions and depths computed from the recording no
// longer fit the simulated geometry.
void writeSurveyConfig(const testsupport::IsolatedWorkDir& dir, quint16 port)
{
    dir.writeLoopbackConfig(port);
    QSettings s(dir.file("config.ini"), QSettings::IniFormat);
    s.setValue("Installation/TransducerZ", 2.0);
    s.setValue("Installation/AntennaY", -3.0);
    s.setValue("Installation/Waterline", 1.0);
    // The programs started later read the file, not this object, so the values must be on disk by
    // then.
    s.sync();
}

} // namespace

// Each test prepares a work directory of its own with a config.ini, runs the programs there as
// child processes, and judges them by exit code, error output and the files left behind. Surveys
// come from the simulator program or straight from surveykit. GDAL reads the grids back
// independently of the program that wrote them.
class TstSoundingsCli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // One recording of 41 pings is replayed twice, first with one job and then with three, and the
    // two CSV files must be identical. The second run also writes the grid, which is then checked
    // against a row of the CSV.
    void replayHubAndWorkersAgree()
    {
        testsupport::IsolatedWorkDir dir;
        writeSurveyConfig(dir, testsupport::freeTcpPort());
        const Run sim = runBuiltProgram("sonarhead-sim",
            { "--write-dat", "line.dat", "--pings", "41", "--slope-east", "5", "--mound", "0,10,2,8",
                "--roll-amplitude", "5", "--transducer-offset", "0,0,2", "--antenna-offset", "0,-3,0", "--waterline",
                "1" },
            dir.path());
        QVERIFY2(sim.exitCode == 0, sim.err.constData());

        const QString udp = QString::number(testsupport::freeUdpPort());
        const Run hub = runBuiltProgram("SonarConsole",
            { "--replay", "line.dat", "--soundings", "hub.csv", "--jobs", "1", "--udp-port", udp }, dir.path());
        QVERIFY2(hub.exitCode == 0, hub.err.constData());
        const Run workers = runBuiltProgram("SonarConsole",
            { "--replay", "line.dat", "--soundings", "workers.csv", "--jobs", "3", "--grid", "depth.tif", "--cell",
                "2" },
            dir.path());
        QVERIFY2(workers.exitCode == 0, workers.err.constData());
        // Proof that the second run really used three workers. Otherwise equal files would say
        // nothing about the parallel path.
        QVERIFY(workers.err.contains("on 3 workers"));
        QVERIFY(workers.err.contains("soundings: "));

        const QByteArray a = readAll(dir.file("hub.csv")), b = readAll(dir.file("workers.csv"));
        // The outer starboard beams reach past the 50 m range over the deeper side.
        QVERIFY(a.count('\n') > 41 * 180);
        // Compared as raw bytes, so the order of the rows and the formatting of the numbers count
        // too.
        QVERIFY2(a == b, "the hub and the workers wrote different soundings");
        QVERIFY(a.startsWith("utc,ping,beam,latitude_deg,longitude_deg,easting_m,northing_m,depth_m,across_m,"
                             "along_m,quality,tvu95_m,utm_zone\n"));
        QByteArray header;
        const QList<surveykit::CsvRow> rows = surveykit::readCsv(dir.file("hub.csv"), &header);
        // Every frame is a ping, the last one too.
        QCOMPARE(rows.first().ping, 1);
        // With first ping 1 and last ping 41, a frame lost at either end shows up here.
        QCOMPARE(rows.last().ping, 41);

        // The grid: UTM 51N, 2 m cells, north up, depths of the survey.
        GDALAllRegister();
        GDALDatasetH ds = GDALOpen(QFile::encodeName(dir.file("depth.tif")).constData(), GA_ReadOnly);
        QVERIFY(ds);
        // GDAL's transform: t[0] and t[3] are the easting and northing of the top left corner,
        // t[1] and t[5] the cell size. In a north-up raster t[5] is negative, because rows run
        // southwards.
        double t[6];
        QCOMPARE(GDALGetGeoTransform(ds, t), CE_None);
        QCOMPARE(t[1], 2.0);
        QCOMPARE(t[5], -2.0);
        // The corner lies on whole multiples of the cell size: 500002 would pass, 500001 would
        // not.
        QVERIFY(std::fmod(t[0], 2.0) == 0.0 && std::fmod(t[3], 2.0) == 0.0);
        const QString wkt = QString::fromUtf8(GDALGetProjectionRef(ds));
        QVERIFY2(wkt.contains("UTM zone 51N"), qPrintable(wkt));
        GDALRasterBandH band = GDALGetRasterBand(ds, 1);
        // GDAL returns some number even when a band has no such value set, so the flag has to be
        // checked along with it.
        int hasNoData = 0;
        QCOMPARE(GDALGetRasterNoDataValue(band, &hasNoData), -9999.0);
        QVERIFY(hasNoData);
        // The cell under the first sounding holds a depth near it.
        const surveykit::CsvRow& r = rows.at(rows.size() / 2);
        // Columns count from the west edge and rows from the north edge, hence the swapped
        // subtraction for the northing. A sounding 5 m east of the corner gives 5 / 2 = 2.5 and so
        // column 2.
        const int col = int((r.easting - t[0]) / 2.0), row = int((t[3] - r.northing) / 2.0);
        float v = 0;
        QCOMPARE(GDALRasterIO(band, GF_Read, col, row, 1, 1, &v, 1, 1, GDT_Float32, 0, 0), CE_None);
        // The tolerance is wide because a cell combines several soundings over sloping ground,
        // while r is only one of them.
        QVERIFY2(std::fabs(v - r.depth) < 1.0, qPrintable(QString("%1 %2").arg(v).arg(r.depth)));
        GDALClose(ds);

        // The same run leaves a picture beside the GeoTIFF, under the same base name.
        const QImage png(dir.file("depth.png"));
        QVERIFY(!png.isNull());
        QVERIFY(png.width() >= 500 && png.height() >= 300);
    }

    // The grid through the program, as a BAG and as a GeoTIFF: each cell is
    // the inverse-variance combination of the CSV's soundings in it, the
    // BAG's elevation the negated depth, both uncertainty layers alike.
    void gridCellsCombineTheCsvSoundings()
    {
        // The expected cell values are computed here from the CSV alone and then compared with
        // both rasters. This needs the CSV to carry the same positions, depths and uncertainties
        // that went into the grid.
        testsupport::IsolatedWorkDir dir;
        writeSurveyConfig(dir, testsupport::freeTcpPort());
        QVERIFY(surveykit::writeSurvey(surveykit::accuracySurvey(), dir.file("line.dat"), 12));
        // The runs differ only in the name of the grid, whose extension picks the format. Both
        // write s.csv from the same recording, so one CSV serves for both grids.
        for (const char* grid : { "g.bag", "g.tif" }) {
            const Run r = runBuiltProgram("SonarConsole",
                { "--replay", "line.dat", "--soundings", "s.csv", "--grid", grid, "--cell", "2", "--jobs", "2" },
                dir.path());
            QVERIFY2(r.exitCode == 0, r.err.constData());
        }
        QByteArray header;
        const QList<surveykit::CsvRow> rows = surveykit::readCsv(dir.file("s.csv"), &header);
        QVERIFY(rows.size() > 1000);
        GDALAllRegister();
        GDALDatasetH bag = GDALOpen(QFile::encodeName(dir.file("g.bag")).constData(), GA_ReadOnly);
        GDALDatasetH tif = GDALOpen(QFile::encodeName(dir.file("g.tif")).constData(), GA_ReadOnly);
        QVERIFY(bag && tif);
        QCOMPARE(QString(GDALGetDriverShortName(GDALGetDatasetDriver(bag))), QString("BAG"));
        QCOMPARE(GDALGetRasterCount(bag), 2);
        // Band 1 holds the depth or elevation, band 2 the uncertainty.
        QCOMPARE(GDALGetRasterCount(tif), 2);
        QVERIFY(QString(GDALGetProjectionRef(bag)).contains("UTM zone 51N"));
        double t[6], tb[6];
        QCOMPARE(GDALGetGeoTransform(tif, t), CE_None);
        QCOMPARE(GDALGetGeoTransform(bag, tb), CE_None);
        // All six terms must match, so that one column and row address the same patch of ground in
        // both files.
        for (int k = 0; k < 6; ++k)
            QCOMPARE(tb[k], t[k]);
        // Reads a single cell. A failed read, such as a cell outside the raster, gives NaN, which
        // makes the tolerance checks below fail because comparisons with NaN are false.
        auto value = [](GDALDatasetH ds, int band, int col, int row) {
            float v = 0;
            if (GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, col, row, 1, 1, &v, 1, 1, GDT_Float32, 0, 0)
                != CE_None)
                return std::nanf("");
            return v;
        };
        // Cells by the CSV's soundings, those on a cell edge (the CSV keeps
        // millimetres) left out.
        struct Sums
        {
            // Running sums of the weights, of weight times depth and of weight times depth
            // squared. They are enough for the mean and the spread without keeping the soundings.
            double w = 0, wz = 0, wzz = 0;
            int n = 0;
            bool edge = false;
        };
        QMap<QPair<int, int>, Sums> cells;
        for (const surveykit::CsvRow& r : rows) {
            // Position in units of cells from the top left corner. The whole part is the column or
            // row, and the fraction tells how near an edge the sounding lies.
            const double x = (r.easting - t[0]) / 2.0, y = (t[3] - r.northing) / 2.0;
            Sums& c = cells[qMakePair(int(std::floor(x)), int(std::floor(y)))];
            // The CSV gives the 95 % uncertainty, which is 1.96 standard deviations. A tvu95 of
            // 0.196 m gives s = 0.1 and a weight of 100.
            const double s = r.tvu95 / 1.96, w = 1.0 / (s * s);
            c.w += w;
            c.wz += w * r.depth;
            c.wzz += w * r.depth * r.depth;
            ++c.n;
            // Rounding to millimetres shifts a coordinate by up to 0.0005 m, or 0.00025 of a 2 m
            // cell, which can carry a sounding over an edge. The limit of 0.001 of a cell, 2 mm,
            // leaves room for that. One such sounding rules out its whole cell.
            c.edge = c.edge || std::fabs(x - std::round(x)) < 0.001 || std::fabs(y - std::round(y)) < 0.001;
        }
        int checked = 0;
        for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
            if (it->edge)
                continue;
            const double mean = it->wz / it->w;
            // The variance is the larger of what the soundings claim (1 / w) and how far they
            // really scatter. Two soundings of weight 100 at 10.0 and 10.2 m have mean 10.1, 1 / w
            // = 0.005 and scatter 0.01, so the result is 1.96 * 0.1 = 0.196 m. The inner max holds
            // a difference that rounding made slightly negative at zero.
            const double tvu = 1.96 * std::sqrt(std::max(1.0 / it->w, std::max(0.0, it->wzz / it->w - mean * mean)));
            const int col = it.key().first, row = it.key().second;
            const float depth = value(tif, 1, col, row), elevation = value(bag, 1, col, row);
            // The CSV's rounding to millimetres moves the combination by less than one.
            QVERIFY2(std::fabs(depth - mean) < 0.002, qPrintable(QString("%1 %2").arg(depth).arg(mean)));
            // No rounding is allowed for here, since a change of sign is exact in floating point.
            QCOMPARE(elevation, -depth);
            QVERIFY2(std::fabs(value(tif, 2, col, row) - tvu) < 0.003,
                qPrintable(QString("%1 %2").arg(value(tif, 2, col, row)).arg(tvu)));
            QCOMPARE(value(bag, 2, col, row), value(tif, 2, col, row));
            ++checked;
        }
        // Keeps the test from passing when nearly all cells were skipped as edge cells or few were
        // filled.
        QVERIFY2(checked > 50, qPrintable(QString::number(checked)));
        int has = 0;
        // The two formats mark empty uncertainty cells differently: 1000000 in the BAG, -9999 in
        // the GeoTIFF.
        QCOMPARE(GDALGetRasterNoDataValue(GDALGetRasterBand(bag, 2), &has), 1000000.0);
        QVERIFY(has);
        QCOMPARE(GDALGetRasterNoDataValue(GDALGetRasterBand(tif, 2), &has), -9999.0);
        QVERIFY(has);
        GDALClose(bag);
        GDALClose(tif);
    }

    // Runs the simulator as the sonar and the console as its client, both on the port written to
    // config.ini. The order matters: the simulator must be listening before the console starts,
    // and the recording must be complete before it is replayed.
    void surveyWritesSoundings()
    {
        testsupport::IsolatedWorkDir dir;
        const quint16 port = testsupport::freeTcpPort();
        writeSurveyConfig(dir, port);
        QProcess sim;
        sim.setWorkingDirectory(dir.path());
        sim.start(
            testsupport::simulatorProgram(), { "--port", QString::number(port), "--rate", "max", "--depth", "15" });
        QVERIFY2(sim.waitForStarted(10000), "sonarhead-sim does not start");
        QElapsedTimer t;
        t.start();
        QByteArray simOut;
        // Waits in steps of 100 ms until the simulator reports its port, it exits, or 20 s have
        // passed. The output is collected over the rounds because the line may arrive in pieces.
        while (!simOut.contains("listening on 127.0.0.1:") && t.elapsed() < 20000 && sim.state() == QProcess::Running) {
            sim.waitForReadyRead(100);
            simOut += sim.readAllStandardOutput();
        }
        QVERIFY2(simOut.contains("listening on 127.0.0.1:"), "sonarhead-sim is not listening");
        {
            // The braces end the life of the settings object here, which writes the values to the
            // file before the console is started.
            QSettings s(dir.file("config.ini"), QSettings::IniFormat);
            s.setValue("SonarPara/Range", 3); // 30 m
            s.setValue("Survey/CommandPauseMs", 50);
        }
        const Run console = runBuiltProgram("SonarConsole",
            { "--survey", "--pings", "12", "--soundings", "live.csv", "--record", "live.dat", "--udp-port",
                QString::number(testsupport::freeUdpPort()) },
            dir.path(), 120000);
        // The simulator is stopped before the console's result is judged, because a failing
        // QVERIFY2 leaves the test at once.
        sim.terminate();
        sim.waitForFinished(5000);
        QVERIFY2(console.exitCode == 0, console.err.constData());
        // The count of pings is taken from the console's error output, so the wording there is
        // part of what this test relies on.
        QVERIFY2(console.err.contains("from 12 pings"), console.err.constData());
        // Its own recording replayed gives soundings for as many pings,
        // through the hub and through the workers.
        for (const char* jobs : { "1", "2" }) {
            const Run replay = runBuiltProgram("SonarConsole",
                { "--replay", "live.dat", "--soundings", "again.csv", "--jobs", jobs, "--udp-port",
                    QString::number(testsupport::freeUdpPort()) },
                dir.path());
            QVERIFY2(replay.exitCode == 0, replay.err.constData());
            QVERIFY2(replay.err.contains("from 12 pings"), replay.err.constData());
        }
        QByteArray header;
        const QList<surveykit::CsvRow> rows = surveykit::readCsv(dir.file("live.csv"), &header);
        QVERIFY(header.startsWith("utc,ping,beam,"));
        // The floor of 8 * 150 = 1200 rows is well below what 12 full pings would give, so some
        // missing beams do not fail the test.
        QVERIFY2(rows.size() > 8 * 150, qPrintable(QString::number(rows.size())));
        // Loose bounds around the simulated 15 m depth and the latitude of 30.5 degrees. They
        // catch wrong units, signs or offsets rather than small errors.
        for (const surveykit::CsvRow& r : rows)
            QVERIFY(std::fabs(r.lat - 30.5) < 0.01 && r.depth > 12.0 && r.depth < 25.0);
    }

    // Every line of a run in one language: English unless config.ini asks
    // for Chinese, through the hub and through the workers alike.
    void replayLogsInOneLanguage_data()
    {
        QTest::addColumn<QString>("jobs");
        QTest::addColumn<QString>("language"); // empty: not set
        QTest::newRow("one job, English") << "1" << QString();
        QTest::newRow("workers, English") << "2" << QString();
        QTest::newRow("one job, Chinese") << "1"
                                          << "zh";
        QTest::newRow("workers, Chinese") << "2"
                                          << "zh";
    }
    void replayLogsInOneLanguage()
    {
        QFETCH(QString, jobs);
        QFETCH(QString, language);
        testsupport::IsolatedWorkDir dir;
        writeSurveyConfig(dir, testsupport::freeTcpPort());
        // For an empty language the key is not written at all, so the English rows test the
        // default and not a setting.
        if (!language.isEmpty()) {
            QSettings s(dir.file("config.ini"), QSettings::IniFormat);
            s.setValue("UI/Language", language);
        }
        QVERIFY(surveykit::writeSurvey(sim::SimOptions(), dir.file("x.dat"), 6));
        const Run r = runBuiltProgram("SonarConsole",
            { "--replay", "x.dat", "--soundings", "a.csv", "--grid", "g.tif", "--jobs", jobs, "--udp-port",
                QString::number(testsupport::freeUdpPort()) },
            dir.path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const bool chinese = !language.isEmpty();
        // The range U+4E00 to U+9FFF is the main Unicode block of Chinese characters.
        static const QRegularExpression cjk(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
        const QStringList lines = QString::fromUtf8(r.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Without a minimum number of lines, a silent run would pass the loop below.
        QVERIFY2(lines.size() >= 3, r.err.constData());
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("QStandardPaths:")))
                continue; // the toolkit's own, about the environment
            // Works in both directions: a Chinese run fails on a line without a Chinese character,
            // an English run on a line with one. A new message that lacks a translation is caught
            // this way, and so is one made only of numbers or names.
            QVERIFY2(cjk.match(line).hasMatch() == chinese, qPrintable(line));
        }
    }

    // In these rows, exit code 2 stands for options that are wrong in themselves, 1 for an input
    // file that a replay cannot use, and 7 for an unusable profile in a live survey. The message
    // column is a part of the error output, not the whole text.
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
        // A profile on its own has nothing to act on, as the replay is asked for neither soundings
        // nor a grid.
        QTest::newRow("svp alone") << QStringList { "--replay", "x.dat", "--svp", "p.svp" } << 2
                                   << "--svp and --jobs need";
        QTest::newRow("unsorted profile") << QStringList { "--replay", "x.dat", "--soundings", "a.csv", "--svp",
            "bad.svp" } << 1 << "bad.svp: line 3";
        // A pipe would block the run for ever, a folder is no profile.
        QTest::newRow("profile from a pipe") << QStringList { "--replay", "x.dat", "--soundings", "a.csv", "--svp",
            "pipe.svp" } << 1 << "pipe.svp is not a regular file";
        // The same pipe again with one job, since the hub and the workers are separate paths and
        // both must refuse it.
        QTest::newRow("profile from a pipe, one job") << QStringList { "--replay", "x.dat", "--soundings", "a.csv",
            "--jobs", "1", "--svp", "pipe.svp" } << 1 << "pipe.svp is not a regular file";
        QTest::newRow("profile is a folder") << QStringList { "--replay", "x.dat", "--grid", "g.tif", "--svp",
            "folder.svp" } << 1 << "folder.svp is not a regular file";
        // No simulator runs in this test, so the profile has to be reported rather than a missing
        // sonar.
        QTest::newRow("survey, profile from a pipe") << QStringList { "--survey", "--pings", "3", "--soundings",
            "a.csv", "--svp", "pipe.svp" } << 7 << "pipe.svp is not a regular file";
        QTest::newRow("missing recording")
            << QStringList { "--replay", "none.dat", "--soundings", "a.csv" } << 1 << "cannot open";
    }
    // The same set of files is laid out for each row, whether the row uses them or not, so a new
    // row can refer to them by name. The recording x.dat is valid, which leaves the option or file
    // under test as the reason for the refusal.
    void misuse()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        testsupport::IsolatedWorkDir dir;
        dir.writeLoopbackConfig(testsupport::freeTcpPort());
        QFile svp(dir.file("bad.svp"));
        QVERIFY(svp.open(QIODevice::WriteOnly));
        // The depth falls from 10 to 5 on the third line, which is the line number the unsorted
        // profile row expects.
        svp.write("0 1500\n10 1495\n5 1496\n");
        svp.close();
        QVERIFY(surveykit::writeSurvey(sim::SimOptions(), dir.file("x.dat"), 2));
        // Nothing ever writes to this pipe, so opening it for reading in the ordinary way would
        // wait without end.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.file("pipe.svp")).constData(), 0600), 0);
        QVERIFY(QDir(dir.path()).mkdir("folder.svp"));
        const Run r = runBuiltProgram("SonarConsole", args, dir.path(), 60000);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    }
};

QTEST_MAIN(TstSoundingsCli)
#include "tst_soundingscli.moc"
