// The asset assessment PDF of 500 pins with 1,000 photographs of 12 MP
// (4000 x 3000, about 3 MB each; two per pin), against two peers measured in
// the same run on the same files:
//   - a parallel scaled decode: QImageReader decoding each photograph
//     straight at 1000 pixels on its longer side (setScaledSize, upright by
//     EXIF orientation) on every core, nothing else;
//   - (with --full only, for information) the full-size decode: each
//     photograph decoded whole, one after another, then scaled.
// And the same report of 5,000 pins without photographs against two
// documents drawn with QPdfWriter and QPainter from the report's own PDF,
// one page for each of the report's (checked with pdfinfo):
//   - the same pages: every text where the report put it, in its size,
//     weight and colour (read back with pdftohtml), and every fill, outline
//     and line in its colour and width (read from the page content, which
//     qpdf writes out uncompressed), in the report's order, so the writer
//     states as many colours and pens as the report's pages need. Each
//     distinct text is shaped once, as the report does; nothing is
//     measured, wrapped or placed, so the ratio is the report's own work;
//   - (for information) a minimal document: the same text (read back with
//     pdftotext) line by line in one font and one colour, nothing else.
// Each side runs in its own child process so its peak memory is its own.
//
// Targets: report time at most 1.2x the parallel scaled decode; report peak
// memory under 500 MB; 5,000 pins without photographs at most 1.5x the
// same pages' time, in processor and in wall time. The PDF size against
// the photographs as the report prepares them is shown for information.
// Every phase also shows its processor time (all threads), and the load
// average is printed before and after: the machine may be shared.
//
// The photographs are a few distinct JPEGs behind distinct file names
// (symbolic links), so every name is loaded and decoded on its own. With
// OSTREL_BENCH_KEEP_PDF set, the report without photographs is kept there.
//
//   bench_asset_pdf [--photos N] [--pins N] [--bare-pins N] [--folder DIR] [--bare-only]
//                   [--rounds N] [--full]
// --rounds runs the report and the parallel scaled decode N times,
// interleaved, and takes the median ratio, and so for the report without
// photographs and its two peers; --full adds the full-size decode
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
#include <QGlyphRun>
#include <QHash>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <QProcess>
#include <QRandomGenerator>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <vector>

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

// ---- the same pages, read back from the report's PDF --------------------------

// A text as pdftohtml reads it (coordinates in points).
struct PageText
{
    QString text;
    double left = 0;
    double top = 0;
    double size = 0;
    bool bold = false;
    QColor color;
    QString link; // a link's target
};

// A fill, an outline or both, as the page content paints it.
struct PagePaint
{
    QPainterPath path;
    std::optional<QRectF> rect; // a path of one rectangle, drawn as one
    std::optional<QColor> fill;
    std::optional<QPen> stroke;
};

using PageOp = std::variant<PageText, PagePaint>;

// Every text of every page, in the order the page draws them, from
// pdftohtml -xml at zoom 2: it counts in half points, so the report's
// half-point sizes come back exact.
std::vector<std::vector<PageText>> readPageTexts(const QString &path)
{
    std::vector<std::vector<PageText>> pages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return pages;
    QXmlStreamReader xml(&file);
    std::map<QString, std::pair<double, QColor>> fonts;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("page")) {
            pages.emplace_back();
        } else if (name == QLatin1String("fontspec")) {
            const auto a = xml.attributes();
            fonts[a.value(QLatin1String("id")).toString()] = {a.value(QLatin1String("size")).toDouble() / 2,
                                                                QColor(a.value(QLatin1String("color")))};
        } else if (name == QLatin1String("text") && !pages.empty()) {
            const auto a = xml.attributes();
            PageText t;
            t.left = a.value(QLatin1String("left")).toDouble() / 2;
            t.top = a.value(QLatin1String("top")).toDouble() / 2;
            const auto font = fonts.find(a.value(QLatin1String("font")).toString());
            if (font != fonts.end()) {
                t.size = font->second.first;
                t.color = font->second.second;
            }
            // The text and its <b>, <i> or <a> around it.
            int depth = 1;
            while (depth > 0 && !xml.atEnd()) {
                switch (xml.readNext()) {
                case QXmlStreamReader::StartElement:
                    ++depth;
                    if (xml.name() == QLatin1String("b"))
                        t.bold = true;
                    else if (xml.name() == QLatin1String("a"))
                        t.link = xml.attributes().value(QLatin1String("href")).toString();
                    break;
                case QXmlStreamReader::EndElement:
                    --depth;
                    break;
                case QXmlStreamReader::Characters:
                    t.text += xml.text();
                    break;
                default:
                    break;
                }
            }
            if (t.size > 0)
                pages.back().push_back(std::move(t));
        }
    }
    return pages;
}

// The pages' content as qpdf --qdf writes it out, uncompressed: its fills,
// outlines and lines in order, and a place for each text (BT ... ET), taken
// from `texts` in turn.
std::vector<std::vector<PageOp>> readPageOps(const QString &qdfPath, std::vector<std::vector<PageText>> texts)
{
    std::vector<std::vector<PageOp>> pages;
    QFile file(qdfPath);
    if (!file.open(QIODevice::ReadOnly))
        return pages;
    const QByteArray all = file.readAll();
    qsizetype at = 0;
    for (std::size_t page = 0;; ++page) {
        at = all.indexOf("%% Contents for page ", at);
        if (at < 0)
            break;
        const qsizetype start = all.indexOf("stream\n", at);
        const qsizetype end = start < 0 ? -1 : all.indexOf("\nendstream", start);
        if (end < 0)
            break;
        at = end;
        std::vector<PageOp> ops;
        std::size_t nextText = 0;
        struct State { QColor fill = Qt::black; QColor stroke = Qt::black; double width = 1; };
        State state;
        std::vector<State> saved;
        QPainterPath path;
        int rects = 0;
        bool onlyRects = true;
        QRectF lastRect;
        bool inText = false;
        std::vector<double> operands;
        const auto paint = [&](bool fill, bool stroke, Qt::FillRule rule) {
            PagePaint p;
            path.setFillRule(rule);
            p.path = path;
            if (rects == 1 && onlyRects)
                p.rect = lastRect;
            if (fill)
                p.fill = state.fill;
            if (stroke)
                p.stroke = QPen(state.stroke, state.width);
            ops.emplace_back(std::move(p));
        };
        const auto clearPath = [&]() {
            path = QPainterPath();
            rects = 0;
            onlyRects = true;
        };
        const auto colour = [&]() {
            const std::size_t n = operands.size();
            return n >= 3 ? QColor::fromRgbF(float(operands[n - 3]), float(operands[n - 2]), float(operands[n - 1]))
                          : QColor(Qt::black);
        };
        for (const QByteArray &token : all.mid(start + 7, end - start - 7).simplified().split(' ')) {
            if (token.isEmpty())
                continue;
            const char c = token.at(0);
            if (inText) {
                if (token == "ET")
                    inText = false;
                continue;
            }
            if (c == '/' || c == '[' || c == '<' || c == '(') {
                continue;
            }
            if (c == '-' || c == '.' || (c >= '0' && c <= '9')) {
                operands.push_back(token.toDouble());
                continue;
            }
            const std::size_t n = operands.size();
            if (token == "BT") {
                inText = true;
                if (page < texts.size() && nextText < texts[page].size())
                    ops.emplace_back(std::move(texts[page][nextText++]));
            } else if (token == "q") {
                saved.push_back(state);
            } else if (token == "Q") {
                if (!saved.empty()) {
                    state = saved.back();
                    saved.pop_back();
                }
            } else if (token == "scn") {
                state.fill = colour();
            } else if (token == "SCN") {
                state.stroke = colour();
            } else if (token == "w" && n >= 1) {
                state.width = operands[n - 1];
            } else if (token == "m" && n >= 2) {
                path.moveTo(operands[n - 2], operands[n - 1]);
                onlyRects = false;
            } else if (token == "l" && n >= 2) {
                path.lineTo(operands[n - 2], operands[n - 1]);
                onlyRects = false;
            } else if (token == "c" && n >= 6) {
                path.cubicTo(operands[n - 6], operands[n - 5], operands[n - 4], operands[n - 3], operands[n - 2],
                             operands[n - 1]);
                onlyRects = false;
            } else if (token == "h") {
                path.closeSubpath();
            } else if (token == "re" && n >= 4) {
                lastRect = QRectF(operands[n - 4], operands[n - 3], operands[n - 2], operands[n - 1]);
                path.addRect(lastRect);
                ++rects;
            } else if (token == "f" || token == "f*" || token == "S" || token == "B" || token == "B*") {
                const bool fill = token != "S";
                const bool stroke = token.startsWith('S') || token.startsWith('B');
                paint(fill, stroke, token.endsWith('*') ? Qt::OddEvenFill : Qt::WindingFill);
                clearPath();
            } else if (token == "n") {
                clearPath();
            }
            operands.clear();
        }
        pages.push_back(std::move(ops));
    }
    return pages;
}

// Draws the pages read back, one after the other, as the report's own
// calls would: a text in its font and colour, shaped once for all the
// places it is drawn (as the report does: labels repeat on every card), a
// fill or an outline with its brush and pen.
void drawPages(QPdfWriter &writer, QPainter &painter, const std::vector<std::vector<PageOp>> &pages)
{
    struct Font
    {
        std::optional<QFont> font;
        QHash<QString, QList<QGlyphRun>> shaped;
    };
    std::map<std::pair<double, bool>, Font> fonts;
    const auto fontOf = [&](const PageText &t) -> Font & {
        Font &font = fonts[{t.size, t.bold}];
        if (!font.font)
            font.font = QFont(pdf::font(t.size, t.bold), &writer);
        return font;
    };
    const auto shaped = [&](const PageText &t) -> const QList<QGlyphRun> & {
        Font &font = fontOf(t);
        auto it = font.shaped.find(t.text);
        if (it == font.shaped.end()) {
            QTextLayout layout(t.text, *font.font, &writer);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            it = font.shaped.insert(t.text, layout.glyphRuns());
        }
        return *it;
    };
    bool first = true;
    for (const std::vector<PageOp> &page : pages) {
        if (!first)
            writer.newPage();
        first = false;
        for (const PageOp &op : page) {
            if (const auto *t = std::get_if<PageText>(&op)) {
                painter.setPen(t->color);
                if (!t->link.isEmpty()) {
                    // Laid out with its target, which makes the page's link;
                    // its underline is among the page's lines.
                    QTextLayout layout(t->text, *fontOf(*t).font, &writer);
                    QTextLayout::FormatRange range;
                    range.start = 0;
                    range.length = int(t->text.size());
                    range.format.setAnchor(true);
                    range.format.setAnchorHref(t->link);
                    range.format.setForeground(t->color);
                    layout.setFormats({range});
                    layout.beginLayout();
                    layout.createLine();
                    layout.endLayout();
                    layout.draw(&painter, QPointF(t->left, t->top));
                    continue;
                }
                for (const QGlyphRun &run : shaped(*t))
                    painter.drawGlyphRun(QPointF(t->left, t->top), run);
                continue;
            }
            const PagePaint &p = std::get<PagePaint>(op);
            painter.setPen(p.stroke ? *p.stroke : QPen(Qt::NoPen));
            painter.setBrush(p.fill ? QBrush(*p.fill) : QBrush(Qt::NoBrush));
            if (p.rect)
                painter.drawRect(*p.rect);
            else
                painter.drawPath(p.path);
        }
    }
}

// Times `draw` making an A4 document at 72 dpi in memory, as the report
// makes its own, and keeps the document at `path`, untimed.
void timedDocument(const QString &phase, const QString &path,
                   const std::function<void(QPdfWriter &, QPainter &)> &draw)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    const qint64 cpuStart = processorMs();
    QElapsedTimer timer;
    timer.start();
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        writer.setCreator(QString());
        writer.setTitle(QString());
        QPainter painter(&writer);
        draw(writer, painter);
    }
    printPhaseKeeping(phase, timer, cpuStart, pdf, path);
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
        // Kept so its pages can be counted against the report's.
        timedDocument(phase, dir + QStringLiteral("/minimal.pdf"), [&](QPdfWriter &writer, QPainter &painter) {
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
        });
        return 0;
    } else if (phase == QLatin1String("same")) {
        // The report's pages, read back before the clocks start.
        const std::vector<std::vector<PageOp>> pages =
            readPageOps(dir + QStringLiteral("/bare.qdf"), readPageTexts(dir + QStringLiteral("/bare.xml")));
        if (pages.empty())
            return 1;
        timedDocument(phase, dir + QStringLiteral("/same.pdf"), [&](QPdfWriter &writer, QPainter &painter) {
            painter.setRenderHint(QPainter::Antialiasing);
            drawPages(writer, painter, pages);
        });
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

// Runs `program` with `arguments` to its end; whether it did so cleanly.
bool ran(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The report of `pins` pins without photographs against the same pages drawn
// from its own PDF (the target) and against a minimal document of its text
// (for information), in wall and processor time. With more than one round
// the three alternate, so all see much the same load, and the median ratios
// count.
void bareAgainstMinimal(const QString &dir, int pins, int rounds = 1)
{
    const auto ratio = [](qint64 ours, qint64 peer) { return peer > 0 ? double(ours) / double(peer) : 0.0; };
    std::vector<double> cpuRatios, wallRatios, minimalCpuRatios, minimalWallRatios;
    bool haveText = false;
    bool havePages = false;
    const auto line = [](const char *what, const PhaseResult &r) {
        std::printf("%-36s %6lld ms, processor %6lld ms, peak %4.0f MB, PDF %.1f MB\n", what,
                    static_cast<long long>(r.ms), static_cast<long long>(r.cpuMs), r.peakKb / 1024.0, r.bytes / 1e6);
    };
    for (int round = 0; round < rounds; ++round) {
        const PhaseResult bare = child(QStringLiteral("bare"), dir, 0, pins);
        if (round == 0) {
            // Both peers draw what the report drew, read once: its text,
            // and its pages' texts and paint with their content uncompressed.
            const QString report = dir + QStringLiteral("/bare.pdf");
            haveText = ran(QStringLiteral("pdftotext"), {report, dir + QStringLiteral("/bare.txt")});
            const QStringList xml = {QStringLiteral("-xml"), QStringLiteral("-i"), QStringLiteral("-q"),
                                     QStringLiteral("-zoom"), QStringLiteral("2"), report,
                                     dir + QStringLiteral("/bare")};
            const QStringList qdf = {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), report,
                                     dir + QStringLiteral("/bare.qdf")};
            havePages = ran(QStringLiteral("pdftohtml"), xml) && ran(QStringLiteral("qpdf"), qdf);
        }
        const PhaseResult same = havePages ? child(QStringLiteral("same"), dir, 0, pins) : PhaseResult{};
        const PhaseResult minimal = haveText ? child(QStringLiteral("minimal"), dir, 0, pins) : PhaseResult{};
        if (rounds > 1)
            std::printf("round %d (load %s)\n", round + 1, qPrintable(loadAverage()));
        const QByteArray reportLine = QStringLiteral("report of %1 pins without photos:").arg(pins).toUtf8();
        line(reportLine.constData(), bare);
        if (havePages) {
            line("the same pages, drawn:", same);
            cpuRatios.push_back(ratio(bare.cpuMs, same.cpuMs));
            wallRatios.push_back(ratio(bare.ms, same.ms));
        } else {
            std::printf("pdftohtml or qpdf is not installed: no same pages\n");
        }
        if (haveText) {
            line("minimal document of the same text:", minimal);
            minimalCpuRatios.push_back(ratio(bare.cpuMs, minimal.cpuMs));
            minimalWallRatios.push_back(ratio(bare.ms, minimal.ms));
        } else {
            std::printf("pdftotext is not installed: no minimal document\n");
        }
        if (rounds > 1) {
            if (havePages)
                std::printf("  ratio %.2fx processor, %.2fx wall (same pages)\n", cpuRatios.back(), wallRatios.back());
            if (haveText)
                std::printf("  ratio %.2fx processor, %.2fx wall (minimal document)\n", minimalCpuRatios.back(),
                            minimalWallRatios.back());
        }
        std::fflush(stdout);
    }
    // A peer is fair only when it draws as many pages as the report.
    const int reportPages = pdfPageCount(dir + QStringLiteral("/bare.pdf"));
    const int samePages = havePages ? pdfPageCount(dir + QStringLiteral("/same.pdf")) : 0;
    const int minimalPages = haveText ? pdfPageCount(dir + QStringLiteral("/minimal.pdf")) : 0;
    std::printf("pages: report %d, same pages %d, minimal document %d\n", reportPages, samePages, minimalPages);
    if (havePages && (reportPages <= 0 || reportPages != samePages))
        std::printf("MISSED: the same pages are not the report's pages\n");
    // And their text reads back as the report's, word for word and line for line.
    if (havePages && haveText) {
        const bool read = ran(QStringLiteral("pdftotext"), {dir + QStringLiteral("/same.pdf"),
                                                            dir + QStringLiteral("/same.txt")});
        QFile reportText(dir + QStringLiteral("/bare.txt"));
        QFile sameText(dir + QStringLiteral("/same.txt"));
        const bool equal = read && reportText.open(QIODevice::ReadOnly) && sameText.open(QIODevice::ReadOnly) &&
                           reportText.readAll() == sameText.readAll();
        std::printf(equal ? "text: the same pages read back as the report's\n"
                          : "MISSED: the same pages do not read back as the report's text\n");
    }
    if (haveText && (reportPages <= 0 || reportPages != minimalPages))
        std::printf("MISSED: the minimal document does not draw the report's pages\n");
    const QByteArray what = QStringLiteral("asset PDF, %1 pins without photos").arg(pins).toUtf8();
    const auto median = [](const std::vector<double> &v) { return v.empty() ? 0.0 : bench::median(v); };
    const char *note = rounds > 1 ? "median of the rounds" : "";
    bench::printResult(what.constData(), "the same pages drawn with QPdfWriter (processor)", median(cpuRatios), 1.5,
                       note);
    bench::printResult(what.constData(), "the same pages drawn with QPdfWriter (wall)", median(wallRatios), 1.5,
                       rounds > 1 ? "median of the rounds; the report paints on one thread, as the peer does"
                                  : "the report paints on one thread, as the peer does");
    bench::printResult(what.constData(), "minimal QPdfWriter document, same text in one font (processor)",
                       median(minimalCpuRatios), 0, note);
    bench::printResult(what.constData(), "minimal QPdfWriter document, same text in one font (wall)",
                       median(minimalWallRatios), 0, note);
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
