// The asset assessment PDF of 500 pins with 1,000 photographs of 12 MP
// (4000 x 3000, about 3 MB each; two per pin), against two peers measured in
// the same run on the same files:
//   - a parallel scaled decode: QImageReader decoding each photograph
//     straight at 1000 pixels on its longer side (setScaledSize, upright by
//     EXIF orientation) on every core, nothing else;
//   - (with --full only, for information) the full-size decode: each
//     photograph decoded whole, one after another, then scaled.
// And the same report of 5,000 pins without photographs against a minimal
// document: QPdfWriter and QPainter drawing the same text (the report's own
// pages read back with pdftotext) line by line in the same font, one page
// for each of the report's (checked with pdfinfo), nothing else. Each side runs in its own child process so its peak memory is its
// own.
//
// Targets: report time at most 1.2x the parallel scaled decode; report peak
// memory under 500 MB; 5,000 pins without photographs at most 1.5x the
// minimal document's time, in processor and in wall time. The PDF size against the photographs
// as the report prepares them is shown for information. Every phase also
// shows its processor time (all threads), and the load average is printed
// before and after: the machine may be shared.
//
// The photographs are a few distinct JPEGs behind distinct file names
// (symbolic links), so every name is loaded and decoded on its own. With
// OSTREL_BENCH_KEEP_PDF set, the report without photographs is kept there.
//
//   bench_asset_pdf [--photos N] [--pins N] [--bare-pins N] [--folder DIR] [--bare-only]
//                   [--rounds N] [--full]
// --rounds runs the report and the parallel scaled decode N times,
// interleaved, and takes the median ratio, and so for the report without
// photographs and its minimal document; --full adds the full-size decode
// (minutes on a loaded machine).
#include "reporting/logic/asset_assessment_pdf.h"

#include "bench/bench_result.h"
#include "reporting/logic/report_pdf_layout.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

using namespace ostrel;

namespace {

constexpr int kDistinct = 8;

long peakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

qint64 processorMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2)
                                          : QStringLiteral("?");
}

QString makeSource(const QString &dir, int index)
{
    // Noise keeps the JPEG near 3 MB at 4000 x 3000.
    const QString path = dir + QStringLiteral("/source_%1.jpg").arg(index);
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator rng(quint32(index + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(rng.bounded(32));
            line[x] = qRgb((x / 16 + n + index * 20) & 255, (y / 12 + n) & 255, ((x + y) / 20 + n) & 255);
        }
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(75);
    if (index % 2 == 1)
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
    writer.write(image);
    return path;
}

QStringList preparePhotos(const QString &dir, int photos)
{
    QStringList sources;
    for (int i = 0; i < kDistinct; ++i)
        sources << makeSource(dir, i);
    QStringList names;
    for (int i = 0; i < photos; ++i) {
        const QString link = dir + QStringLiteral("/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        QFile::link(sources.at(i % kDistinct), link);
        names << link;
    }
    return names;
}

QList<WorkspaceAsset> reportPins(const QStringList &photos, int pins)
{
    QList<WorkspaceAsset> assets;
    for (int i = 0; i < pins; ++i) {
        WorkspaceAsset::Fields f;
        f.id = QStringLiteral("pin_%1").arg(i);
        f.name = QStringLiteral("Valve %1").arg(i);
        f.type = QStringLiteral("Valve");
        f.lat = -33.9 + (i % 50) * 0.001;
        f.lng = 18.4 + (i / 50) * 0.001;
        f.fileNames = {QStringLiteral("Layer %1").arg(i % 7)};
        f.description = QStringLiteral("Surface: Grass Functionality: %1 Audit note: Checked on site")
                            .arg(i % 9 == 0 ? QStringLiteral("Not working") : QStringLiteral("Working"));
        QStringList mine;
        for (int k = i; k < photos.size(); k += pins)
            mine << photos.at(k);
        f.auditPhotoNames = mine;
        assets << WorkspaceAsset(f);
    }
    return assets;
}

// The line the parent reads of a phase: its name, wall ms, peak KB, bytes
// made and processor ms.
void printPhase(const QString &phase, qint64 elapsedMs, qint64 bytes, qint64 cpuMs)
{
    std::printf("%s %lld %ld %lld %lld\n", qPrintable(phase), static_cast<long long>(elapsedMs), peakKb(),
                static_cast<long long>(bytes), static_cast<long long>(cpuMs));
}

// The same for a phase that made a document: the clocks are read first, then
// the document is written to `path`, untimed.
void printPhaseKeeping(const QString &phase, const QElapsedTimer &timer, qint64 cpuStart, const QByteArray &pdf,
                       const QString &path)
{
    const qint64 elapsed = timer.elapsed();
    const qint64 cpu = processorMs() - cpuStart;
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(pdf);
    printPhase(phase, elapsed, pdf.size(), cpu);
}

int runPhase(const QString &phase, const QString &dir, int photosCount, int pins)
{
    QStringList photos;
    for (int i = 0; i < photosCount; ++i)
        photos << dir + QStringLiteral("/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
    QElapsedTimer timer;
    qint64 bytesOut = 0;
    qint64 cpuStart = 0;
    if (phase == QLatin1String("full")) {
        cpuStart = processorMs();
        timer.start();
        for (const QString &path : photos) {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            QImage image = reader.read();
            if (image.width() > 1000 || image.height() > 1000)
                image = image.height() > image.width() ? image.scaledToHeight(1000, Qt::SmoothTransformation)
                                                       : image.scaledToWidth(1000, Qt::SmoothTransformation);
            bytesOut += image.isNull() ? 0 : 1;
        }
    } else if (phase == QLatin1String("scaled")) {
        cpuStart = processorMs();
        timer.start();
        const QList<int> decoded = QtConcurrent::blockingMapped(photos, [](const QString &path) {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QSize size = reader.size();
            if (size.width() > 1000 || size.height() > 1000)
                reader.setScaledSize(size.width() >= size.height()
                                         ? QSize(1000, qRound(size.height() * 1000.0 / size.width()))
                                         : QSize(qRound(size.width() * 1000.0 / size.height()), 1000));
            return reader.read().isNull() ? 0 : 1;
        });
        for (int d : decoded)
            bytesOut += d;
    } else if (phase == QLatin1String("jpegs")) {
        for (const QString &path : photos)
            bytesOut += AssetAssessmentPdf::loadAndOptimiseImage(path).value_or(QByteArray()).size();
    } else if (phase == QLatin1String("minimal")) {
        // The report's text, page by page, drawn in a plain document.
        QFile textFile(dir + QStringLiteral("/bare.txt"));
        if (!textFile.open(QIODevice::ReadOnly))
            return 1;
        const QStringList pages = QString::fromUtf8(textFile.readAll()).split(QChar(u'\f'));
        QByteArray pdf;
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        cpuStart = processorMs();
        timer.start();
        {
            QPdfWriter writer(&buffer);
            writer.setResolution(72);
            writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
            QPainter painter(&writer);
            const QFont font = pdf::font(8);
            painter.setFont(font);
            const double line = QFontMetricsF(font, &writer).height();
            bool first = true;
            for (const QString &page : pages) {
                if (page.trimmed().isEmpty())
                    continue;
                double y = pdf::kMarginTop + line;
                if (!first)
                    writer.newPage();
                first = false;
                // One page for each of the report's: its lines closer
                // together where the report set them in a smaller size.
                const QStringList lines = page.split(u'\n');
                const double room = pdf::kPageHeight - pdf::kMarginBottom - y;
                const double step = lines.size() > 1 ? std::min(line, room / double(lines.size() - 1)) : line;
                for (const QString &text : lines) {
                    if (!text.trimmed().isEmpty())
                        painter.drawText(QPointF(pdf::kMarginLeft, y), text.trimmed());
                    y += step;
                }
            }
        }
        // Kept so its pages can be counted against the report's.
        printPhaseKeeping(phase, timer, cpuStart, pdf, dir + QStringLiteral("/minimal.pdf"));
        return 0;
    } else if (phase == QLatin1String("bare")) {
        AssetAssessmentPdfInput input;
        input.mainAssets = reportPins({}, pins);
        cpuStart = processorMs();
        timer.start();
        const QByteArray pdf = AssetAssessmentPdf::build(input);
        // The document, for the minimal document's text.
        printPhaseKeeping(phase, timer, cpuStart, pdf, dir + QStringLiteral("/bare.pdf"));
        // The document kept for reading back when asked for.
        if (!qEnvironmentVariableIsEmpty("OSTREL_BENCH_KEEP_PDF")) {
            QFile out(qEnvironmentVariable("OSTREL_BENCH_KEEP_PDF"));
            if (out.open(QIODevice::WriteOnly))
                out.write(pdf);
        }
        return 0;
    } else {
        AssetAssessmentPdfInput input;
        input.mainAssets = reportPins(photos, pins);
        cpuStart = processorMs();
        timer.start();
        bytesOut = AssetAssessmentPdf::build(input).size();
    }
    const qint64 elapsed = timer.isValid() ? timer.elapsed() : 0LL;
    printPhase(phase, elapsed, bytesOut, timer.isValid() ? processorMs() - cpuStart : 0);
    return 0;
}

struct PhaseResult { qint64 ms = 0; long peakKb = 0; qint64 bytes = 0; qint64 cpuMs = 0; };

PhaseResult child(const QString &phase, const QString &dir, int photos, int pins)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--phase"), phase, QStringLiteral("--folder"), dir, QStringLiteral("--photos"),
             QString::number(photos), QStringLiteral("--pins"), QString::number(pins)});
    p.waitForFinished(-1);
    const QStringList parts = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(u' ');
    PhaseResult r;
    if (parts.size() == 5) {
        r.ms = parts.at(1).toLongLong();
        r.peakKb = parts.at(2).toLong();
        r.bytes = parts.at(3).toLongLong();
        r.cpuMs = parts.at(4).toLongLong();
    }
    return r;
}

// The pages of a PDF as pdfinfo reads them; 0 when it cannot.
int pdfPageCount(const QString &path)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    if (!info.waitForFinished(120000) || info.exitCode() != 0)
        return 0;
    for (const QByteArray &line : info.readAllStandardOutput().split('\n')) {
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    }
    return 0;
}

// The report of `pins` pins without photographs against the minimal
// document of its own text, in wall and processor time. With more than one
// round the two alternate, so both see much the same load, and the median
// ratios count.
void bareAgainstMinimal(const QString &dir, int pins, int rounds = 1)
{
    const auto ratio = [](qint64 ours, qint64 peer) { return peer > 0 ? double(ours) / double(peer) : 0.0; };
    std::vector<double> cpuRatios, wallRatios;
    bool haveText = false;
    for (int round = 0; round < rounds; ++round) {
        const PhaseResult bare = child(QStringLiteral("bare"), dir, 0, pins);
        if (round == 0) {
            // The minimal document draws the report's text, read once.
            QProcess text;
            text.start(QStringLiteral("pdftotext"),
                       {dir + QStringLiteral("/bare.pdf"), dir + QStringLiteral("/bare.txt")});
            haveText = text.waitForFinished(300000) && text.exitCode() == 0;
        }
        const PhaseResult minimal = haveText ? child(QStringLiteral("minimal"), dir, 0, pins) : PhaseResult{};
        if (rounds > 1)
            std::printf("round %d (load %s)\n", round + 1, qPrintable(loadAverage()));
        std::printf("report of %d pins without photos:   %6lld ms, processor %6lld ms, peak %4.0f MB\n", pins,
                    static_cast<long long>(bare.ms), static_cast<long long>(bare.cpuMs), bare.peakKb / 1024.0);
        if (!haveText) {
            std::printf("pdftotext is not installed: no minimal document\n");
            break;
        }
        std::printf("minimal document of the same text:  %6lld ms, processor %6lld ms, peak %4.0f MB, PDF %.1f MB\n",
                    static_cast<long long>(minimal.ms), static_cast<long long>(minimal.cpuMs),
                    minimal.peakKb / 1024.0, minimal.bytes / 1e6);
        cpuRatios.push_back(ratio(bare.cpuMs, minimal.cpuMs));
        wallRatios.push_back(ratio(bare.ms, minimal.ms));
        if (rounds > 1)
            std::printf("  ratio %.2fx processor, %.2fx wall\n", cpuRatios.back(), wallRatios.back());
        std::fflush(stdout);
    }
    // The peer is fair only when it draws as many pages as the report.
    const int reportPages = pdfPageCount(dir + QStringLiteral("/bare.pdf"));
    const int peerPages = haveText ? pdfPageCount(dir + QStringLiteral("/minimal.pdf")) : 0;
    std::printf("pages: report %d, minimal document %d\n", reportPages, peerPages);
    if (haveText && (reportPages <= 0 || reportPages != peerPages))
        std::printf("MISSED: the minimal document does not draw the report's pages\n");
    const QByteArray what = QStringLiteral("asset PDF, %1 pins without photos").arg(pins).toUtf8();
    const char *note = rounds > 1 ? "median of the rounds" : "";
    bench::printResult(what.constData(), "minimal QPdfWriter document, same text (processor)",
                       cpuRatios.empty() ? 0.0 : bench::median(cpuRatios), 1.5, note);
    bench::printResult(what.constData(), "minimal QPdfWriter document, same text (wall)",
                       wallRatios.empty() ? 0.0 : bench::median(wallRatios), 1.5,
                       rounds > 1 ? "median of the rounds; the report paints on one thread, as the peer does"
                                  : "the report paints on one thread, as the peer does");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int photos = ostrel::bench::sized(1000, 20);
    int pins = ostrel::bench::sized(500, 10);
    int barePins = ostrel::bench::sized(5000, 100);
    QString phase;
    QString folder;
    bool bareOnly = false;
    bool skipFull = true;
    int rounds = 1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--bare-only")) {
            bareOnly = true;
            continue;
        }
        if (!std::strcmp(argv[i], "--full")) {
            skipFull = false;
            continue;
        }
        if (i + 1 >= argc)
            break;
        if (!std::strcmp(argv[i], "--photos"))
            photos = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--pins"))
            pins = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--bare-pins"))
            barePins = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--phase"))
            phase = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--folder"))
            folder = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, std::atoi(argv[++i]));
    }
    if (!phase.isEmpty())
        return runPhase(phase, folder, photos, pins);

    if (bareOnly) {
        QTemporaryDir bareDir;
        std::printf("load average before: %s\n", qPrintable(loadAverage()));
        bareAgainstMinimal(bareDir.path(), barePins, rounds);
        std::printf("load average after: %s\n", qPrintable(loadAverage()));
        return 0;
    }

    QTemporaryDir dir;
    const QStringList names = preparePhotos(dir.path(), photos);
    qint64 sourceBytes = 0;
    for (int i = 0; i < kDistinct; ++i)
        sourceBytes += QFileInfo(dir.path() + QStringLiteral("/source_%1.jpg").arg(i)).size();
    std::printf("Asset assessment PDF: %d pins, %d photographs of 12 MP (%d distinct JPEGs of %.1f MB on average), "
                "%d cores\n",
                pins, photos, kDistinct, double(sourceBytes) / kDistinct / 1e6, QThread::idealThreadCount());
    std::printf("load average before: %s\n", qPrintable(loadAverage()));

    auto line = [](const char *what, const PhaseResult &r) {
        std::printf("%-37s %6lld ms, processor %6lld ms, peak %4.0f MB\n", what, static_cast<long long>(r.ms),
                    static_cast<long long>(r.cpuMs), r.peakKb / 1024.0);
        std::fflush(stdout);
    };
    // The report and its nearest peer alternate, so both see much the same load.
    std::vector<double> ratios;
    PhaseResult scaled, report;
    for (int round = 0; round < rounds; ++round) {
        scaled = child(QStringLiteral("scaled"), dir.path(), photos, pins);
        report = child(QStringLiteral("report"), dir.path(), photos, pins);
        std::printf("round %d (load %s)\n", round + 1, qPrintable(loadAverage()));
        line("  parallel scaled decode (all cores):", scaled);
        line("  report build:", report);
        ratios.push_back(scaled.ms > 0 ? double(report.ms) / double(scaled.ms) : 0.0);
        std::printf("  ratio %.2fx\n", ratios.back());
    }
    const PhaseResult full = skipFull ? PhaseResult{} : child(QStringLiteral("full"), dir.path(), photos, pins);
    const PhaseResult jpegs = child(QStringLiteral("jpegs"), dir.path(), photos, pins);
    if (!skipFull)
        line("full-size decode, one by one:", full);
    std::printf("  PDF %.1f MB\n", report.bytes / 1e6);
    bareAgainstMinimal(dir.path(), barePins, rounds);
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    const auto ratio = [](qint64 ours, qint64 peer) { return peer > 0 ? double(ours) / double(peer) : 0.0; };
    const QByteArray withPhotos = QStringLiteral("asset PDF, %1 photos of 12 MP").arg(photos).toUtf8();
    const QByteArray memory = QStringLiteral("asset PDF peak memory, %1 photos").arg(photos).toUtf8();
    bench::printResult(withPhotos.constData(), "parallel scaled decode (QImageReader, all cores; wall)",
                       bench::median(ratios), 1.2, rounds > 1 ? "median of the rounds" : "");
    bench::printResult(withPhotos.constData(), "parallel scaled decode (QImageReader, all cores; processor)",
                       ratio(report.cpuMs, scaled.cpuMs), 0, "the last round");
    if (!skipFull)
        bench::printResult(withPhotos.constData(), "full-size decode, one by one", ratio(report.ms, full.ms), 0,
                           "for information");
    bench::printFigure(memory.constData(), "-", report.peakKb / 1024.0, "MB", 500);
    bench::printResult("asset PDF size", "the photographs as prepared (JPEG q58, 1000 px)",
                       ratio(report.bytes, jpegs.bytes), 0, "each photograph goes in as prepared");
    return 0;
}
