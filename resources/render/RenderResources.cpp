// Build step: renders the SVG artwork listed in resources.txt into the image
// files the windows load, and writes the resource collection that names them.
// Runs without a display (offscreen platform).

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>
#include <cstdio>

static bool render(const QString& svgPath, QSize size, const QString& outPath, const QByteArray& format)
{
    QSvgRenderer svg(svgPath);
    if (!svg.isValid())
        return false;
    // JPEG has no alpha; everything else keeps its transparency.
    const bool opaque = format == "JPG";
    QImage image(size, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be filled before painting. Black shows
    // wherever JPEG artwork is transparent.
    image.fill(opaque ? Qt::black : Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p);
    // The painter must let go of the image before it is saved.
    p.end();
    // Quality 90 applies to JPEG; -1 selects the format's default.
    return image.save(outPath, format.constData(), opaque ? 90 : -1);
}

int main(int argc, char** argv)
{
    // Must come before the QGuiApplication, which picks its platform plugin while being
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application object exists, since Qt removes the options it recognises from
    // argc.
    if (argc != 4) {
        std::fprintf(stderr, "usage: render-resources <list> <svg folder> <output folder>\n");
        return 2;
    }
    const QString listPath = QString::fromLocal8Bit(argv[1]);
    const QDir svgDir(QString::fromLocal8Bit(argv[2]));
    const QDir outDir(QString::fromLocal8Bit(argv[3]));
    QDir().mkpath(outDir.path());

    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "render-resources: cannot read %s\n", argv[1]);
        return 1;
    }
    // Collected in memory and written at the end, so a bad line stops the run without touching an
    // existing collection file.
    QString qrc;
    QTextStream q(&qrc);
    q << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    // Numbers the output files in list order: r00.png, r01.jpg and so on.
    int n = 0;
    QTextStream in(&list);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // Only a # in the first column marks a comment; an indented one is parsed as an entry.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList f = line.split(QLatin1Char('|'));
        if (f.size() != 3) {
            std::fprintf(stderr, "render-resources: bad line: %s\n", qPrintable(line));
            return 1;
        }
        const QString alias = f[0];
        const QStringList dims = f[2].trimmed().split(QLatin1Char('x'));
        // One number means a square: "64" gives 64x64, "128x32" gives 128 by 32. Text that is no
        // number becomes 0 and is rejected below as an empty size.
        const QSize size(dims[0].toInt(), dims.value(1, dims[0]).toInt());
        const QString suffix = alias.section(QLatin1Char('.'), -1).toLower();
        const QByteArray format = suffix == QLatin1String("jpg") ? "JPG" : suffix == QLatin1String("ico") ? "ICO" : "PNG";
        // Plain file names on disk; the exact names (one has a blank) are aliases.
        const QString file = QStringLiteral("r%1.%2").arg(n++, 2, 10, QLatin1Char('0')).arg(suffix);
        if (size.isEmpty() || !render(svgDir.filePath(f[1].trimmed()), size, outDir.filePath(file), format)) {
            std::fprintf(stderr, "render-resources: cannot render %s\n", qPrintable(line));
            return 1;
        }
        // The alias is escaped because it lands in an XML attribute.
        q << "  <file alias=\"" << alias.toHtmlEscaped() << "\">" << file << "</file>\n";
    }
    q << "</qresource>\n</RCC>\n";
    // The stream buffers its output, so the string is complete only after this.
    q.flush();
    QFile out(outDir.filePath(QStringLiteral("sonarconsole.qrc")));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(qrc.toUtf8()) < 0)
        return 1;
    return 0;
}
