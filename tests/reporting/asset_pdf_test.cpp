#include "reporting/logic/asset_assessment_pdf.h"

#include "import/analysis/import_limits.h"

#include "common/task_runner.h"
#include "reporting/logic/report_errors.h"
#include "reporting/logic/report_pdf_look.h"
#include "reporting/logic/report_photos.h"
#include "tests/reporting/large_photo_fixtures.h"
#include "tests/reporting/pdf_read_back.h"
#include "tests/reporting/report_fixtures.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QPainter>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

QString writeJpeg(const QString &path, QSize size, QImageIOHandler::Transformations transform = {})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    for (int y = 0; y < size.height(); y += 7)
        for (int x = 0; x < size.width(); x += 5)
            image.setPixel(x, y, qRgb((x * 13) & 255, (y * 7) & 255, (x + y) & 255));
    QImageWriter writer(path, "jpeg");
    writer.setQuality(85);
    if (transform)
        writer.setTransformation(transform);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return path;
}

QSize decodedSize(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false); // what is stored, not what a viewer turns
    return reader.read().size();
}

struct Tool
{
    int exitCode = -1;
    QString out;
};

Tool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
}

// The read-back tools, or a skip message naming the missing one.
// The first PDF reader that is not installed, or an empty text.
QString missingTool()
{
    for (const char *tool : {"qpdf", "pdfinfo", "pdftotext", "pdfimages"})
        if (test::findTool(QString::fromLatin1(tool)).isEmpty())
            return QString::fromLatin1(tool);
    return {};
}

QString pdfText(const QString &path)
{
    return run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")}).out;
}

int pageCount(const QString &info)
{
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

TEST(AssetPdfImages, UprightScaledAndReEncoded)
{
    QTemporaryDir dir;
    struct Case { QSize size; QImageIOHandler::Transformations transform; QSize expected; };
    const Case cases[] = {
        {{4000, 3000}, {}, {1000, 750}},
        {{3000, 4000}, {}, {750, 1000}},
        {{4000, 3000}, QImageIOHandler::TransformationRotate90, {750, 1000}},
        {{1000, 1000}, {}, {1000, 1000}},
        // Small photographs are turned upright too.
        {{600, 400}, QImageIOHandler::TransformationRotate90, {400, 600}},
    };
    int i = 0;
    for (const Case &c : cases) {
        const QString path = writeJpeg(dir.filePath(QStringLiteral("p%1.jpg").arg(i++)), c.size, c.transform);
        const auto bytes = AssetAssessmentPdf::loadAndOptimiseImage(QStringLiteral("  ") + path + QStringLiteral(" "));
        ASSERT_TRUE(bytes) << path.toStdString();
        EXPECT_EQ(decodedSize(*bytes), c.expected) << c.size.width() << "x" << c.size.height();
    }
    // A data address, and the hook for every other kind of reference.
    QFile small(dir.filePath(QStringLiteral("p4.jpg")));
    ASSERT_TRUE(small.open(QIODevice::ReadOnly));
    const QByteArray jpeg = small.readAll();
    EXPECT_TRUE(AssetAssessmentPdf::loadAndOptimiseImage(QStringLiteral("data:image/jpeg;base64,") +
                                                         QString::fromLatin1(jpeg.toBase64())));
    QStringList asked;
    const ReportPhotoSource source = [&](const QString &ref) -> std::optional<QByteArray> {
        asked << ref;
        return ref.endsWith(QLatin1String("good.jpg")) ? std::optional(jpeg) : std::nullopt;
    };
    EXPECT_TRUE(AssetAssessmentPdf::loadAndOptimiseImage(QStringLiteral("ostrel-vault://W/P/good.jpg"), source));
    EXPECT_FALSE(AssetAssessmentPdf::loadAndOptimiseImage(QStringLiteral("https://example.invalid/x.jpg"), source));
    EXPECT_EQ(asked.size(), 2);
    // Bytes that are not an image are never passed on, whatever their size.
    const QString junk = dir.filePath(QStringLiteral("junk.jpg"));
    QFile j(junk);
    ASSERT_TRUE(j.open(QIODevice::WriteOnly));
    j.write("not an image at all");
    j.close();
    EXPECT_FALSE(AssetAssessmentPdf::loadAndOptimiseImage(junk));
    EXPECT_FALSE(AssetAssessmentPdf::loadAndOptimiseImage(QStringLiteral("   ")));
    EXPECT_FALSE(AssetAssessmentPdf::loadAndOptimiseImage(dir.filePath(QStringLiteral("missing.jpg"))));
}

// Blocks are copied into one another at every level of a document (a panel
// into each of its parts, a card into its continued form): what a block's
// functions hold goes along shared, never copied, however deep it sits.
TEST(ReportPdfLayout, CopiesOfNestedBlocksShareWhatTheirFunctionsHold)
{
    struct Counted
    {
        explicit Counted(std::shared_ptr<int> count) : copies(std::move(count)) {}
        Counted(const Counted &other) : copies(other.copies) { ++*copies; }
        Counted(Counted &&) = default;
        std::shared_ptr<int> copies;
    };
    auto copies = std::make_shared<int>(0);
    pdf::Block block;
    block.measure = [held = Counted(copies)](double) { return 10.0; };
    block.paint = [held = Counted(copies)](QPainter &, const QRectF &) {};
    for (int level = 0; level < 8; ++level)
        block = pdf::panel(block, 4, Qt::white);
    block = pdf::continuedWith(pdf::column({block, pdf::spacer(3)}), pdf::spacer(2), 1);
    const pdf::Block copy = block;
    pdf::Block head, tail;
    ASSERT_TRUE(copy.split(pdf::kContentWidth, 75, head, tail)); // the boxes on this page, the spacer on the next
    EXPECT_EQ(*copies, 0);
    EXPECT_DOUBLE_EQ(copy.measure(pdf::kContentWidth), 10 + 8 * 2 * 4 + 3);
}

// A card's continued heading is made only once its card is carried over to
// a next page (most never are), and then heads every page it continues on.
TEST(ReportPdfLayout, AContinuedHeadingIsMadeWhenItsBodyIsFirstCarriedOver)
{
    int made = 0;
    const std::function<pdf::Block()> heading = [&made]() {
        ++made;
        return pdf::spacer(7);
    };
    const pdf::Block body = pdf::column({pdf::spacer(100), pdf::spacer(100), pdf::spacer(100)});
    const pdf::Block card = pdf::continuedWith(body, heading, 1);
    EXPECT_DOUBLE_EQ(card.measure(pdf::kContentWidth), 300);
    pdf::Block head, tail;
    EXPECT_FALSE(card.split(pdf::kContentWidth, 50, head, tail)); // not even a first piece fits
    EXPECT_EQ(made, 0);

    ASSERT_TRUE(card.split(pdf::kContentWidth, 150, head, tail));
    EXPECT_EQ(made, 1);
    EXPECT_DOUBLE_EQ(head.measure(pdf::kContentWidth), 100);
    EXPECT_DOUBLE_EQ(tail.measure(pdf::kContentWidth), 7 + 1 + 200); // the heading, then the rest
    pdf::Block secondHead, lastTail;
    ASSERT_TRUE(tail.split(pdf::kContentWidth, 120, secondHead, lastTail));
    EXPECT_DOUBLE_EQ(secondHead.measure(pdf::kContentWidth), 7 + 1 + 100);
    EXPECT_DOUBLE_EQ(lastTail.measure(pdf::kContentWidth), 7 + 1 + 100); // headed again
    EXPECT_EQ(made, 1);
}

// A cancel ends a long layout where it is, both while the blocks are
// placed and while the pages are painted, not once every page is done.
TEST(ReportPdfLayout, ACancelStopsTheLayoutWhereItIs)
{
    constexpr int kBlocks = 400; // five a page
    for (const bool whilePainting : {false, true}) {
        SCOPED_TRACE(whilePainting ? "while painting" : "while placing");
        auto cancelled = std::make_shared<std::atomic_bool>(false);
        int lastMeasured = -1;
        int painted = 0;
        QList<pdf::Block> blocks;
        for (int i = 0; i < kBlocks; ++i) {
            pdf::Block block;
            block.measure = [&, i](double) {
                lastMeasured = std::max(lastMeasured, i);
                if (!whilePainting && i == 20)
                    cancelled->store(true);
                return 140.0;
            };
            block.paint = [&](QPainter &, const QRectF &) {
                if (++painted == 12 && whilePainting)
                    cancelled->store(true);
            };
            blocks << block;
        }
        pdf::ReportPdfDocument document;
        EXPECT_THROW(document.layOutPages(blocks, {}, cancelled), TaskCancelled);
        if (whilePainting) {
            EXPECT_EQ(lastMeasured, kBlocks - 1);
            EXPECT_LT(painted, 20); // the page it was on ends, no other
        } else {
            EXPECT_EQ(lastMeasured, 20);
            EXPECT_EQ(painted, 0);
        }
    }
}

// What a decode holds, read from the photograph's header: a progressive
// JPEG all its coefficients (two bytes each, colour at 4:2:0 one and a half
// samples a pixel, CMYK four) whatever size it is read at, a baseline one
// a few rows; a PNG a row at a time; beside them, the images at the size
// they go into the document.
TEST(ReportPhotos, DecodeEstimateFollowsTheHeader)
{
    auto encoded = [](const QImage &image, const char *format, int quality = -1) {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, format, quality));
        return out;
    };
    QImage small(1600, 1200, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    const QSize target(1000, 750);
    struct Case { const char *name; QByteArray bytes; QSize stored; qint64 least; qint64 most; };
    const Case cases[] = {
        {"progressive 48 MP JPEG", test::progressiveJpeg({8000, 6000}), {8000, 6000}, 137, 180},
        {"progressive CMYK 24 MP JPEG", test::progressiveJpeg({6000, 4000}, true), {6000, 4000}, 183, 215},
        {"progressive 400 MP JPEG", test::progressiveJpeg({20000, 20000}), {20000, 20000}, kReportDecodeBudgetMb + 1, 1300},
        {"baseline 1.9 MP JPEG", encoded(small, "JPEG", 80), {1600, 1200}, 1, 30},
        // Read a row at a time, shrunk as they are read.
        {"16-bit 24 MP PNG", test::png16({6000, 4000}, Qt::red), {6000, 4000}, 1, 16},
        {"16-bit 24 MP PNG with alpha", test::png16({6000, 4000}, Qt::red, true), {6000, 4000}, 1, 16},
        {"8-bit 1.9 MP PNG", encoded(small, "PNG"), {1600, 1200}, 1, 16},
    };
    for (const Case &c : cases) {
        const qint64 megabytes = reportPhotoDecodeMegabytes(c.bytes, c.stored, target);
        EXPECT_GE(megabytes, c.least) << c.name;
        EXPECT_LE(megabytes, c.most) << c.name;
    }
}

// A photograph's file is read into a buffer of its own size, not one as
// large as the most a photograph may be; one over that is not read at all.
// Damage is what the decoder itself reports for that image: cut JPEGs,
// baseline and progressive, cut PNGs, and one flipped bit in the scan or
// image data are refused, sound ones taken, the same with the image readers' logging off.
TEST(ReportPhotos, DamageIsTheDecodersWordWhateverIsLogged)
{
    QImage picture(640, 480, QImage::Format_RGB32);
    QRandomGenerator random(62);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x + int(random.bounded(40))) % 256, (y * 2) % 256, (x ^ y) % 256));
    const auto encode = [&picture](bool progressive) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        writer.setProgressiveScanWrite(progressive);
        EXPECT_TRUE(writer.write(picture));
        return bytes;
    };
    struct Case { std::string name; QByteArray bytes; bool sound; };
    std::vector<Case> cases;
    for (const bool progressive : {false, true}) {
        const QByteArray whole = encode(progressive);
        const std::string kind = progressive ? "progressive" : "baseline";
        cases.push_back({kind, whole, true});
        for (const int percent : {10, 50, 99})
            cases.push_back({kind + " cut at " + std::to_string(percent) + "%", whole.left(whole.size() * percent / 100),
                             false});
    }
    // This bit leaves the decoder's only warning "extraneous bytes before
    // marker 0xd9"; the picture after it is wrong.
    QByteArray flipped = encode(false);
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x20);
    cases.push_back({"one flipped bit in the scan", flipped, false});
    // PNGs, with transparency: cut, and one flipped bit in the image data
    // (its checksum no longer holds).
    QImage translucent = picture.convertToFormat(QImage::Format_ARGB32);
    translucent.setPixel(0, 0, qRgba(255, 0, 0, 0));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(translucent.save(&buffer, "PNG"));
    }
    cases.push_back({"PNG", png, true});
    for (const int percent : {10, 50, 99})
        cases.push_back({"PNG cut at " + std::to_string(percent) + "%", png.left(png.size() * percent / 100), false});
    QByteArray flippedPng = png;
    flippedPng[flippedPng.size() / 2] = char(flippedPng[flippedPng.size() / 2] ^ 0x20);
    cases.push_back({"PNG with one flipped bit", flippedPng, false});

    const auto restoreRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    for (const bool logging : {true, false}) {
        QLoggingCategory::setFilterRules(logging ? QString() : QStringLiteral("qt.gui.imageio*=false"));
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name + (logging ? "" : ", image reader logging off"));
            EXPECT_EQ(!decodeReportPhoto(c.bytes).isNull(), c.sound);
            EXPECT_EQ(optimiseReportPhoto(c.bytes).has_value(), c.sound);
        }
    }
    // Transparency is laid on white; the rest is the picture.
    const QImage decoded = decodeReportPhoto(png);
    ASSERT_EQ(decoded.size(), picture.size());
    EXPECT_EQ(decoded.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(decoded.pixel(100, 100), picture.pixel(100, 100));
}

TEST(ReportPhotos, AFileIsReadIntoABufferOfItsOwnSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qint64 limit = ImportLimits{}.maxPhotoBytes;
    struct Case { const char *name; qint64 size; bool read; };
    const Case cases[] = {
        {"a small photograph", 3 * 1024 * 1024 + 17, true},
        {"one at the limit", limit, true},
        {"one a byte over it", limit + 1, false},
    };
    for (const Case &c : cases) {
        // Sparse files: their size without writing it.
        const QString path = dir.filePath(QString::fromLatin1(c.name).replace(u' ', u'_') + QStringLiteral(".jpg"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xFF\xD8\xFF", 3);
        ASSERT_TRUE(file.resize(c.size));
        file.close();
        const std::optional<QByteArray> bytes = reportPhotoBytes(path, {});
        ASSERT_EQ(bytes.has_value(), c.read) << c.name;
        if (!bytes)
            continue;
        EXPECT_EQ(bytes->size(), c.size) << c.name;
        EXPECT_TRUE(bytes->startsWith("\xFF\xD8\xFF")) << c.name;
        // What the buffer holds: the file and a little room, no more.
        EXPECT_LE(bytes->capacity(), c.size + 64 * 1024) << c.name;
    }
}

TEST(ReportPhotos, PreparedOnManyThreadsAndTakenInOrder)
{
    // Forty photographs of different widths from a source answered on the
    // worker threads; every seventh has none.
    auto jpegOfWidth = [](int width) {
        QImage image(width, 10, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return out;
    };
    QStringList refs;
    for (int i = 0; i < 40; ++i)
        refs << QStringLiteral("ostrel-vault://W/P/%1.jpg").arg(i);
    const ReportPhotoSource source = [&](const QString &ref) -> std::optional<QByteArray> {
        const int i = QFileInfo(ref).baseName().toInt();
        if (i % 7 == 3)
            return std::nullopt;
        return jpegOfWidth(10 + i);
    };
    QList<qsizetype> order;
    prepareReportPhotos(refs, source, nullptr, [&](qsizetype i, std::optional<QByteArray> jpeg) {
        order << i;
        EXPECT_EQ(jpeg.has_value(), i % 7 != 3) << i;
        if (jpeg) {
            EXPECT_EQ(QImage::fromData(*jpeg).width(), 10 + i) << i;
        }
        return true;
    });
    QList<qsizetype> expected;
    for (qsizetype i = 0; i < 40; ++i)
        expected << i;
    EXPECT_EQ(order, expected);

    // Stopped by the taker, and by a cancel raised between two photographs.
    int taken = 0;
    prepareReportPhotos(refs, source, nullptr, [&](qsizetype i, std::optional<QByteArray>) {
        ++taken;
        return i < 5;
    });
    EXPECT_EQ(taken, 6);
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    taken = 0;
    EXPECT_THROW(prepareReportPhotos(refs, source, cancelled,
                                     [&](qsizetype i, std::optional<QByteArray>) {
                                         ++taken;
                                         if (i == 2)
                                             cancelled->store(true);
                                         return true;
                                     }),
                 TaskCancelled);
    EXPECT_EQ(taken, 3);
}

// The feed the asset report paints from: work starts before anything is
// asked and runs a bounded way ahead; each photograph is handed out once as
// its prepared JPEG, and asked for again it is prepared again.
TEST(ReportPhotos, FeedPreparesAheadAndHandsEachPhotoOut)
{
    std::atomic_int lookups = 0;
    std::vector<std::atomic_int> lookupsOf(40);
    const ReportPhotoSource source = [&](const QString &ref) -> std::optional<QByteArray> {
        const int i = QFileInfo(ref).baseName().toInt();
        ++lookups;
        ++lookupsOf[i];
        if (i == 5)
            return QByteArrayLiteral("not an image");
        QImage image(10 + i, 8, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return out;
    };
    QStringList refs;
    for (int i = 0; i < 40; ++i)
        refs << QStringLiteral("ostrel-vault://W/P/%1.png").arg(i);
    {
        ReportPhotoFeed feed(refs, source, nullptr);
        ASSERT_TRUE(test::waitUntil([&]() { return lookups.load() > 0; })); // nothing asked yet
        const QByteArray first = feed.take(2);
        ASSERT_TRUE(first.startsWith("\xFF\xD8")); // the prepared JPEG
        const QImage image = QImage::fromData(first);
        EXPECT_EQ(image.width(), 12);
        EXPECT_GT(qGray(image.pixel(0, 0)), 240); // laid on white
        EXPECT_TRUE(feed.take(5).isEmpty());
        EXPECT_EQ(lookupsOf[2].load(), 1);
        // Asked for again, it is made again rather than waited for forever.
        EXPECT_EQ(feed.take(2), first);
        EXPECT_EQ(lookupsOf[2].load(), 2);
        for (int i = 6; i < 12; ++i)
            EXPECT_EQ(QImage::fromData(feed.take(i)).width(), 10 + i) << i;
    }
    // Left after photograph 11: those queued past the bound were never asked for.
    EXPECT_LE(lookups.load(), 1 + 12 + 2 * QThread::idealThreadCount());

    auto cancelled = std::make_shared<std::atomic_bool>(false);
    ReportPhotoFeed feed(refs, source, cancelled);
    EXPECT_EQ(QImage::fromData(feed.take(0)).width(), 10);
    cancelled->store(true);
    EXPECT_THROW(feed.take(1), TaskCancelled);
}

TEST(AssetPdfText, ColoursNarrativesAndLinks)
{
    const QPair<QString, QString> colours[] = {
        {QStringLiteral("#FF2196F3"), QStringLiteral("Blue")}, {QStringLiteral("#F44335"), QStringLiteral("Red")},
        {QStringLiteral("red"), QStringLiteral("Custom colour")}, {QString(), QStringLiteral("Not recorded")},
        {QStringLiteral("  #ffffff "), QStringLiteral("White")}, {QStringLiteral("000000"), QStringLiteral("Black")},
    };
    for (const auto &[in, out] : colours)
        EXPECT_EQ(AssetAssessmentPdf::friendlyColour(in), out) << in.toStdString();

    EXPECT_EQ(AssetAssessmentPdf::cleanAssetNarrative(QStringLiteral("id: 1\nplain")), QStringLiteral("id: 1\nplain"));
    const QString note = QStringLiteral(
        "Pump leaks\r\n\r\nCOMPLETE ASSET FIELDS\r\nid: a1\r\nparentPinId: P3\r\nworkspaceId: W\r\nversion: 3\r\n"
        "name: Pump\r\nsize: []\r\nextra: null\r\nmodel: GV\r\nnozzles: []\r\nNozzles: 2\r\n\r\n");
    EXPECT_EQ(AssetAssessmentPdf::cleanAssetNarrative(note),
              QStringLiteral("Pump leaks\n\nmodel: GV\nNozzles: 2"));
    EXPECT_EQ(AssetAssessmentPdf::assessmentNoteText(QStringLiteral("a\nnozzles: []\nnozzles: 2")),
              QStringLiteral("a\nSpecifications: 2"));

    EXPECT_EQ(AssetAssessmentPdf::mapLink(-25.5, 28),
              QStringLiteral("https://www.google.com/maps/search/?api=1&query=-25.5,28.0"));
    EXPECT_EQ(AssetAssessmentPdf::mapLink(-33.912345678901, 1e-7),
              QStringLiteral("https://www.google.com/maps/search/?api=1&query=-33.912345678901,1e-7"));
}

TEST(AssetPdfBuild, StopsAtTheFirstProblemBeforeLoadingPhotos)
{
    const auto pin = [](const QString &id, QStringList photos = {}) {
        return test::reportAsset([&](WorkspaceAsset::Fields &f) {
            f.id = id;
            f.name = id;
            f.auditPhotoNames = photos;
        });
    };
    Json additional = {{"id", "a1"}, {"parentPinId", "P9"}, {"workspaceId", "W"}, {"name", "Extra"}};
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.jpg"));
    QFile junkFile(junk);
    EXPECT_TRUE(junkFile.open(QIODevice::WriteOnly));
    junkFile.write("not an image");
    junkFile.close();
    // A JPEG cut off after its header: the decoder draws the rest grey and
    // warns; it is no photograph.
    const QString cut = writeJpeg(dir.filePath(QStringLiteral("cut.jpg")), {1600, 1200});
    {
        QFile file(cut);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(file.size() * 6 / 10));
    }
    // A photograph whose decoding alone would take more than a report's
    // budget for all of them.
    const QString huge = dir.filePath(QStringLiteral("huge.jpg"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::progressiveJpeg({20000, 20000}));
    }
    struct Case { QList<WorkspaceAsset> pins; std::vector<Json> additional; QString message; };
    const Case cases[] = {
        {{pin(QStringLiteral("P1"))}, {additional}, QStringLiteral("Additional Asset has no selected parent pin: P9")},
        {{pin(QStringLiteral("P9")), pin(QStringLiteral(" P9 "))},
         {additional},
         QStringLiteral("Asset report record count verification failed.")},
        {{pin(QStringLiteral("P1"), {QStringLiteral("E:\\a\\IMG_1.jpg")}),
          pin(QStringLiteral("P2"), {QStringLiteral("D:/b/img_1.JPG")})},
         {},
         QStringLiteral("Different photographs share the filename \"img_1.jpg\". Asset: P2. Report stopped to prevent "
                        "incorrect photograph matching.")},
        {{pin(QStringLiteral("P1"), {QStringLiteral("/nowhere/gone.jpg")})},
         {},
         QStringLiteral("Required photograph could not be loaded: /nowhere/gone.jpg (it could not be found or read). "
                        "Report generation stopped.")},
        // Bytes that do not decode count as not loaded, and say why.
        {{pin(QStringLiteral("P1"), {junk})},
         {},
         QStringLiteral("Required photograph could not be loaded: ") + junk +
             QStringLiteral(" (the file is not an image this program can read). Report generation stopped.")},
        {{pin(QStringLiteral("P1"), {cut})},
         {},
         QStringLiteral("Required photograph could not be loaded: ") + cut +
             QStringLiteral(" (the photograph is damaged or cut short). Report generation stopped.")},
        {{pin(QStringLiteral("P1"), {huge})},
         {},
         QStringLiteral("Required photograph could not be loaded: ") + huge +
             QStringLiteral(" (the photograph (20000 x 20000 pixels) would need about %1 MB to decode, more than the "
                            "384 MB a report allows). Report generation stopped.")
                 .arg(reportPhotoDecodeMegabytes(test::progressiveJpeg({20000, 20000}), {20000, 20000}, {1000, 1000}))},
    };
    for (const Case &c : cases) {
        AssetAssessmentPdfInput input;
        input.mainAssets = c.pins;
        input.additionalAssets = c.additional;
        int verifying = 0;
        try {
            AssetAssessmentPdf::build(input, [&](const QString &t) {
                if (t.startsWith(QLatin1String("Verifying photograph")))
                    ++verifying;
            });
            ADD_FAILURE() << "built: " << c.message.toStdString();
        } catch (const ReportStateError &e) {
            EXPECT_EQ(reportFailureText(e), QStringLiteral("Bad state: ") + c.message);
            if (!c.message.startsWith(QLatin1String("Required"))) {
                EXPECT_EQ(verifying, 0) << c.message.toStdString();
            }
        }
    }
}

class AssetPdfReadBack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString missing = missingTool();
        if (!missing.isEmpty())
            OSTREL_SKIP_WITHOUT_PEER(missing, QStringLiteral("not installed (qpdf, poppler-utils)"));
        qputenv("APPDATA", m_dir.path().toUtf8()); // no brand logo unless a test adds one
    }

    QString writePdf(const QByteArray &bytes, const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    void expectValid(const QString &path, int *pages)
    {
        const Tool check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
        const Tool info = run(QStringLiteral("pdfinfo"), {path});
        EXPECT_TRUE(info.out.contains(QStringLiteral("595 x 842 pts (A4)"))) << info.out.toStdString();
        *pages = pageCount(info.out);
        const QString text = pdfText(path);
        for (int p = 1; p <= *pages; ++p)
            EXPECT_TRUE(text.contains(QStringLiteral("Page %1 of %2").arg(p).arg(*pages))) << p;
    }

    QTemporaryDir m_dir;
};

TEST_F(AssetPdfReadBack, FullReportWithPhotosLinksAndEverySection)
{
    const QString p1 = writeJpeg(m_dir.filePath(QStringLiteral("IMG_1.jpg")), {4000, 3000});
    const QString p2 = writeJpeg(m_dir.filePath(QStringLiteral("op_1.jpg")), {800, 600});
    QList<WorkspaceAsset> pins;
    pins << test::reportAsset([&](WorkspaceAsset::Fields &f) {
        f.id = QStringLiteral("P1");
        f.name = QStringLiteral("Valve North");
        f.type = QStringLiteral("Valve");
        f.lat = -25.5;
        f.lng = 28;
        f.description = QStringLiteral("Surface: Grass Functionality: Not working - leaking Audit note: Seal gone");
        f.fileNames = {QStringLiteral("North")};
        f.auditPhotoNames = {p1};
        f.operationalPhotoNames = {p2};
        f.colorHex = QStringLiteral("#FF2196F3");
    });
    for (int i = 0; i < 40; ++i)
        pins << test::reportAsset([&](WorkspaceAsset::Fields &f) {
            f.id = QStringLiteral("Q%1").arg(i);
            f.name = QStringLiteral("Hydrant %1").arg(i);
            f.type = QStringLiteral("Hydrant");
            f.lat = -25.6 + i * 0.001;
            f.lng = 28.1;
            f.fileNames = {QStringLiteral("South")};
            f.description = QStringLiteral("Functionality: Working");
        });
    AssetAssessmentPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Site One")});
    input.mainAssets = pins;
    input.additionalAssets = {Json{{"id", "a1"}, {"parentPinId", "P1"}, {"workspaceId", "W"}, {"name", "Extra box"}}};
    input.selectedFiles = {QStringLiteral("North"), QStringLiteral("South")};
    QStringList progress;
    const QByteArray bytes = AssetAssessmentPdf::build(input, [&](const QString &t) { progress << t; });
    EXPECT_TRUE(progress.contains(QStringLiteral("Preparing 41 Main Assets and 1 additional Assets...")));
    EXPECT_TRUE(progress.contains(QStringLiteral("Verifying photograph 2 of 2...")));
    EXPECT_EQ(progress.last(), QStringLiteral("Finalising PDF\u2026"));

    const QString path = writePdf(bytes, QStringLiteral("full.pdf"));
    int pages = 0;
    expectValid(path, &pages);
    EXPECT_GE(pages, 4);
    const QString text = pdfText(path);
    for (const char *expected :
         {"ASSET ASSESSMENT DASHBOARD", "TOTAL ASSETS", "WORKING", "North | South", "Assessment Overview",
          "Spatial Overview", "Coordinate distribution fallback", "Assessment Analysis", "Attention Register",
          "Detailed Asset Register", "Valve North", "REQUIRES ATTENTION", "Assessment photographs (1)",
          "Operational photographs (1)", "Open coordinates in map", "-25.500000, 28.000000", "Pin colour: Blue",
          "Extra box", "DATA RECORD SUMMARY", "the selected report scope", "ASSET ASSESSMENT REPORT",
          "Generated by Ostrel Manager | Complete desktop asset assessment record"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    // Page 1 carries no running header.
    const QString first = run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                            QStringLiteral("1"), path, QStringLiteral("-")}).out;
    EXPECT_FALSE(first.contains(QStringLiteral("ASSET ASSESSMENT REPORT")));
    // The pin's chip carries its whole label.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Pin #1\\s+Valve North")).match(text).hasMatch());

    // The link to the position, read from the uncompressed document.
    const QString open = m_dir.filePath(QStringLiteral("open.pdf"));
    run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), path, open});
    QFile raw(open);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray body = raw.readAll();
    EXPECT_TRUE(body.contains("https://www.google.com/maps/search/?api=1&query=-25.5,28.0"));
    EXPECT_TRUE(body.contains("/Subtype /Link"));
    // The photographs go in whole at the loader's size, so they can be
    // zoomed into: 1000 pixels on the longer side, smaller ones as they are.
    const QList<test::PdfImage> images = test::pdfImages(path);
    ASSERT_FALSE(images.isEmpty()) << "no image embedded";
    {
        QStringList sizes;
        for (const test::PdfImage &image : images)
            sizes << QStringLiteral("%1x%2").arg(image.width).arg(image.height);
        sizes.sort();
        EXPECT_EQ(sizes, (QStringList{QStringLiteral("1000x750"), QStringLiteral("800x600")}));
    }
}

TEST_F(AssetPdfReadBack, LargeTransparentAndDegeneratePhotographsAppear)
{
    // A 48-megapixel photograph (beyond the image reader's default
    // allocation limit when decoded whole), a PNG with transparency and a
    // picture one pixel high.
    const QString huge = writeJpeg(m_dir.filePath(QStringLiteral("huge.jpg")), {8000, 6000});
    QImage clear(300, 200, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    for (int y = 80; y < 120; ++y)
        for (int x = 130; x < 170; ++x)
            clear.setPixel(x, y, qRgba(200, 0, 0, 255));
    const QString alpha = m_dir.filePath(QStringLiteral("alpha.png"));
    ASSERT_TRUE(clear.save(alpha, "PNG"));
    QImage line(4000, 1, QImage::Format_RGB32);
    line.fill(Qt::darkBlue);
    const QString thin = m_dir.filePath(QStringLiteral("thin.png"));
    ASSERT_TRUE(line.save(thin, "PNG"));

    // The same pixel count in a format the reader cannot decode scaled: it
    // is decoded whole (183 MB) and then scaled.
    QString hugePng = m_dir.filePath(QStringLiteral("huge.png"));
    {
        QImage big(8000, 6000, QImage::Format_RGB32);
        big.fill(Qt::darkGreen);
        ASSERT_TRUE(big.save(hugePng, "PNG"));
    }
    struct Case { QString path; QSize expected; };
    const Case cases[] = {{huge, {1000, 750}}, {hugePng, {1000, 750}}, {alpha, {300, 200}}, {thin, {1000, 1}}};
    for (const Case &c : cases) {
        const auto bytes = AssetAssessmentPdf::loadAndOptimiseImage(c.path);
        ASSERT_TRUE(bytes) << c.path.toStdString();
        EXPECT_EQ(decodedSize(*bytes), c.expected) << c.path.toStdString();
    }
    // Transparency is laid on white, not on black.
    const QImage flat = QImage::fromData(*AssetAssessmentPdf::loadAndOptimiseImage(alpha));
    EXPECT_GT(qGray(flat.pixel(5, 5)), 240);
    EXPECT_GT(qRed(flat.pixel(150, 100)), 150);

    AssetAssessmentPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Site")});
    input.mainAssets = {test::reportAsset([&](WorkspaceAsset::Fields &f) { f.auditPhotoNames = {huge, alpha, thin}; })};
    const QString path = writePdf(AssetAssessmentPdf::build(input), QStringLiteral("photos.pdf"));
    int pages = 0;
    expectValid(path, &pages);
    EXPECT_TRUE(pdfText(path).contains(QStringLiteral("Assessment photographs (3)")));
    const QList<test::PdfImage> images = test::pdfImages(path);
    ASSERT_FALSE(images.isEmpty()) << "no image embedded";
    {
        QStringList sizes;
        for (const test::PdfImage &image : images)
            sizes << QStringLiteral("%1x%2").arg(image.width).arg(image.height);
        sizes.sort();
        EXPECT_EQ(sizes, (QStringList{QStringLiteral("1000x1"), QStringLiteral("1000x750"), QStringLiteral("300x200")}));
        // The transparent photograph's corner reads back white.
        const QString out = m_dir.filePath(QStringLiteral("extracted"));
        QDir().mkpath(out);
        run(QStringLiteral("pdfimages"), {QStringLiteral("-png"), path, out + QStringLiteral("/img")});
        bool found = false;
        for (const QFileInfo &file : QDir(out).entryInfoList(QDir::Files)) {
            const QImage image(file.filePath());
            if (image.size() == QSize(300, 200)) {
                found = true;
                EXPECT_GT(qGray(image.pixel(5, 5)), 240);
            }
        }
        EXPECT_TRUE(found);
    }
}

// A photograph that two records show goes into the document once, drawn
// from the same decoded image; a second photograph stays its own image.
TEST_F(AssetPdfReadBack, APhotographShownTwiceIsEmbeddedOnce)
{
    const QString shared = writeJpeg(m_dir.filePath(QStringLiteral("shared.jpg")), {1200, 900});
    const QString own = writeJpeg(m_dir.filePath(QStringLiteral("own.jpg")), {640, 480});
    AssetAssessmentPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Site")});
    for (const QStringList &photos : {QStringList{shared}, QStringList{own, shared}, QStringList{shared}}) {
        input.mainAssets << test::reportAsset([&](WorkspaceAsset::Fields &f) {
            f.id = QStringLiteral("P%1").arg(input.mainAssets.size());
            f.name = f.id;
            f.auditPhotoNames = photos;
        });
    }
    const QString path = writePdf(AssetAssessmentPdf::build(input), QStringLiteral("shared.pdf"));
    int pages = 0;
    expectValid(path, &pages);
    // pdfimages is a required tool (SetUp): no image read back is a
    // document that lost its photographs.
    const QList<test::PdfImage> images = test::pdfImages(path);
    ASSERT_FALSE(images.isEmpty()) << "no image embedded";
    EXPECT_EQ(images.size(), 4); // drawn four times
    QMap<int, QString> objects;
    for (const test::PdfImage &image : images)
        objects.insert(image.object, QStringLiteral("%1x%2").arg(image.width).arg(image.height));
    QStringList sizes = objects.values();
    sizes.sort();
    EXPECT_EQ(sizes, (QStringList{QStringLiteral("1000x750"), QStringLiteral("640x480")}));
}

// Pages break where a reader expects, in reports of many lengths: the
// summary panel is never broken, and no card's title stands alone at the
// foot of a page.
TEST_F(AssetPdfReadBack, TheSummaryPanelAndCardTitlesAreNeverLeftAtAPageFoot)
{
    int pagesChecked = 0;
    // Lengths at which the panel once fell across a page's foot.
    for (int count : {23, 47, 62}) {
        QList<WorkspaceAsset> pins;
        for (int i = 0; i < count; ++i)
            pins << test::reportAsset([&](WorkspaceAsset::Fields &f) {
                f.id = QStringLiteral("P%1").arg(i);
                f.name = QStringLiteral("Hydrant %1").arg(i, 4, 10, QLatin1Char('0'));
                f.description = QStringLiteral("Asset Type: Hydrant Surface: Grass Model: H-%1 Functionality: Working").arg(i);
                if (i % 3 != 0)
                    f.description += QStringLiteral(" Audit note: ") + QStringLiteral("Flow checked. ").repeated((i * count) % 41);
            });
        AssetAssessmentPdfInput input;
        input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Site")});
        input.mainAssets = pins;
        const QString path = writePdf(AssetAssessmentPdf::build(input), QStringLiteral("pins%1.pdf").arg(count));
        int pages = 0;
        expectValid(path, &pages);

        // The panel: its heading and its last words on one page.
        const QStringList text = test::pdfPages(path);
        for (const QString &page : text) {
            const QString flat = page.simplified();
            if (flat.contains(QStringLiteral("DATA RECORD SUMMARY"))) {
                EXPECT_TRUE(flat.contains(QStringLiteral("at the time this report was generated."))) << count;
            }
        }
        // A card title is the only text drawn 13 to 20 points high that
        // names a hydrant; the lowest text of a page above its footer is
        // never one.
        const QList<test::PdfWord> words = test::pdfWords(path);
        for (int p = 1; p <= pages; ++p) {
            double footer = 1e9; // the last "Page" of a page is its footer's "Page N of M"
            for (const test::PdfWord &w : words)
                if (w.page == p && w.text == QLatin1String("Page"))
                    footer = footer == 1e9 ? w.top : std::max(footer, w.top);
            const test::PdfWord *lowest = nullptr;
            for (const test::PdfWord &w : words)
                if (w.page == p && w.top < footer - 1 && (!lowest || w.top > lowest->top))
                    lowest = &w;
            if (!lowest)
                continue;
            ++pagesChecked;
            const bool title = lowest->height >= 13 && lowest->height < 20 &&
                               (lowest->text == QLatin1String("Hydrant") || lowest->text.startsWith(u'0'));
            EXPECT_FALSE(title) << count << " pins, page " << p << " ends with " << lowest->text.toStdString();
        }
    }
    EXPECT_GT(pagesChecked, 10);
}

TEST_F(AssetPdfReadBack, EmptyReportAndTheSnapshot)
{
    AssetAssessmentPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Empty")});
    QString path = writePdf(AssetAssessmentPdf::build(input), QStringLiteral("empty.pdf"));
    int pages = 0;
    expectValid(path, &pages);
    EXPECT_EQ(pages, 3); // dashboard, overview, register
    QString text = pdfText(path);
    for (const char *expected : {"No populated data", "0.0%", "No coordinates available.", "Entire workspace",
                                 "the complete current workspace", "Page 3 of 3"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_FALSE(text.contains(QStringLiteral("Attention Register")));

    // With a map snapshot, the picture and its caption replace the plot.
    input.mainAssets = {test::reportAsset([](WorkspaceAsset::Fields &) {})};
    QImage snapshot(1350, 756, QImage::Format_RGB32);
    snapshot.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    snapshot.save(&buffer, "PNG");
    input.mapSnapshot = ReportMapImage{png};
    path = writePdf(AssetAssessmentPdf::build(input), QStringLiteral("snapshot.pdf"));
    expectValid(path, &pages);
    text = pdfText(path);
    EXPECT_TRUE(text.contains(QStringLiteral("Manager map snapshot captured")));
    EXPECT_FALSE(text.contains(QStringLiteral("Coordinate distribution fallback")));
    EXPECT_FALSE(text.simplified().contains(reportMapTilesMissingNote()));

    // A snapshot taken with tiles missing says so under the picture.
    input.mapSnapshot = ReportMapImage{png, true};
    path = writePdf(AssetAssessmentPdf::build(input), QStringLiteral("snapshot-missing-tiles.pdf"));
    expectValid(path, &pages);
    text = pdfText(path).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Manager map snapshot captured")));
    EXPECT_TRUE(text.contains(QStringLiteral("Some map tiles could not be loaded.")));
}


// The smallest height a word of `size` points reads back with; a block
// shrunk to fit a page reads back far smaller.
double minimumWordHeight(const QList<test::PdfWord> &words, const QString &word)
{
    double least = 1e9;
    for (const test::PdfWord &w : words)
        if (w.text == word)
            least = std::min(least, w.height);
    return least;
}

TEST_F(AssetPdfReadBack, RepeatedTextsKeepTheirOwnWidthAndLink)
{
    // One text painted again and again as labels are: each time at its own
    // width and with its own link, however its earlier layouts are kept.
    const QString words = QStringLiteral("Alpha Beta Gamma Delta");
    const QString first = QStringLiteral("https://example.org/first");
    const QString second = QStringLiteral("https://example.org/second");
    QByteArray bytes;
    {
        pdf::ReportPdfDocument document;
        pdf::Block b;
        b.measure = [](double) { return 400.0; };
        b.paint = [&](QPainter &p, const QRectF &r) {
            const pdf::TextStyle plain = pdf::style(9, false, Qt::black);
            pdf::TextStyle linked = plain;
            const QList<std::pair<QRectF, QString>> cases{
                {{r.left(), r.top(), 400, 20}, {}},
                {{r.left(), r.top() + 40, 40, 80}, {}}, // a word a line
                {{r.left(), r.top() + 140, 400, 20}, {}},
                {{r.left(), r.top() + 180, 400, 20}, first},
                {{r.left(), r.top() + 220, 400, 20}, second},
            };
            for (const auto &[box, link] : cases) {
                linked.link = link;
                pdf::paintText(p, box, words, link.isEmpty() ? plain : linked);
            }
        };
        document.layOutPages({b}, {});
        bytes = document.finish();
    }
    const QString path = writePdf(bytes, QStringLiteral("repeated.pdf"));
    const QStringList pages = test::pdfPages(path);
    ASSERT_EQ(pages.size(), 1);
    const QStringList lines = pages.first().split(u'\n');
    EXPECT_EQ(lines.filter(words).size(), 4) << pages.first().toStdString();
    for (const QString &word : words.split(u' '))
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return l.trimmed() == word; }), 1)
            << word.toStdString();
    EXPECT_TRUE(bytes.contains(first.toUtf8()));
    EXPECT_TRUE(bytes.contains(second.toUtf8()));
}

TEST_F(AssetPdfReadBack, OneTextInManyBlocksIsPaintedWholeInEach)
{
    // Blocks that show the same text share its layout: each still breaks
    // over pages where it falls, at its own width and with its own link.
    QString paragraph;
    for (int i = 0; i < 30; ++i)
        paragraph += QStringLiteral("Seepage measured at the northern flange %1. ").arg(i);
    const QString first = QStringLiteral("https://example.org/first");
    const QString second = QStringLiteral("https://example.org/second");
    QByteArray bytes;
    int expectedLines = 0;
    {
        pdf::ReportPdfDocument document;
        const pdf::TextStyle plain = pdf::style(8, false, Qt::black);
        pdf::TextStyle linked = pdf::style(8, false, Qt::black, 1.0, 1);
        const double lineHeight = QFontMetricsF(plain.font, pdf::measureDevice()).height();
        auto lines = [&](const pdf::TextStyle &style, double width) {
            return qRound((pdf::textHeight(paragraph, style, width) - lineHeight) / lineHeight) + 1;
        };
        expectedLines = 2 * lines(plain, pdf::kContentWidth) + lines(pdf::style(8, true, Qt::black), pdf::kContentWidth) +
                        lines(plain, pdf::kContentWidth / 2);
        QList<pdf::Block> blocks{pdf::text(paragraph, plain), pdf::spacer(560),
                                 pdf::text(paragraph, plain), // crosses the foot of page 1
                                 pdf::text(paragraph, pdf::style(8, true, Qt::black)),
                                 pdf::row({pdf::text(paragraph, plain), pdf::empty()})};
        for (const QString &link : {first, second}) {
            linked.link = link;
            blocks << pdf::text(QStringLiteral("Open coordinates in map"), linked);
        }
        document.layOutPages(blocks, {});
        bytes = document.finish();
    }
    const QString path = writePdf(bytes, QStringLiteral("shared-text.pdf"));
    const QList<test::PdfWord> words = test::pdfWords(path);
    QSet<int> pages;
    static const QRegularExpression paragraphWord(QStringLiteral("^(Seepage|measured|at|the|northern|flange|\\d+\\.)$"));
    QSet<QPair<int, int>> lines; // the lines the paragraphs are painted on
    qsizetype seepage = 0;
    for (const test::PdfWord &w : words) {
        if (paragraphWord.match(w.text).hasMatch())
            lines.insert({w.page, qRound(w.top * 10)});
        if (w.text == QLatin1String("Seepage")) {
            pages.insert(w.page);
            ++seepage;
        }
    }
    EXPECT_EQ(seepage, 4 * 30); // no line lost or repeated at the break
    EXPECT_GE(pages.size(), 2);
    // The half-width copy has lines of its own width.
    EXPECT_EQ(lines.size(), expectedLines);
    for (int i = 0; i < 30; ++i) {
        const QString numbered = QStringLiteral("%1.").arg(i);
        EXPECT_EQ(std::count_if(words.begin(), words.end(), [&](const auto &w) { return w.text == numbered; }), 4) << i;
    }
    EXPECT_TRUE(bytes.contains(first.toUtf8()));
    EXPECT_TRUE(bytes.contains(second.toUtf8()));
}

TEST_F(AssetPdfReadBack, LongRegistersAndTallCardsRunOverPagesAtFullSize)
{
    // 1,111 assets requiring attention, one of them with 200 photographs and
    // a 10,000-character note: the register, the card and the note each run
    // over several pages in their own type size.
    QStringList photos;
    for (int i = 0; i < 200; ++i)
        photos << writeJpeg(m_dir.filePath(QStringLiteral("many_%1.jpg").arg(i)), {64, 48});
    QString note;
    while (note.size() < 10000)
        note += QStringLiteral("Seepage measured at the northern flange ");
    QList<WorkspaceAsset> pins;
    for (int i = 0; i < 1111; ++i)
        pins << test::reportAsset([&](WorkspaceAsset::Fields &f) {
            f.id = QStringLiteral("P%1").arg(i);
            f.name = QStringLiteral("Hydrant %1").arg(i, 4, 10, QLatin1Char('0'));
            f.lat = -25.6 + i * 0.0001;
            f.description = QStringLiteral("Functionality: Not working - leaking");
            if (i == 5) {
                f.auditPhotoNames = photos;
                f.description += QStringLiteral(" Audit note: ") + note;
            }
        });
    AssetAssessmentPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Big")});
    input.mainAssets = pins;
    const QString path = writePdf(AssetAssessmentPdf::build(input), QStringLiteral("long.pdf"));
    int pages = 0;
    expectValid(path, &pages);

    const QStringList text = test::pdfPages(path);
    ASSERT_EQ(text.size(), pages);
    // Every row of the register is there, on pages that each begin with
    // the register's header row.
    int registerPages = 0;
    bool inRegister = false;
    QString all;
    for (const QString &page : text) {
        all += page;
        if (page.contains(QStringLiteral("Detailed Asset Register")))
            inRegister = false;
        else if (page.contains(QStringLiteral("Attention Register")))
            inRegister = true;
        if (inRegister) {
            ++registerPages;
            EXPECT_TRUE(page.contains(QStringLiteral("CONDITION")) && page.contains(QStringLiteral("FINDING")))
                << page.left(400).toStdString();
        }
    }
    EXPECT_GE(registerPages, 15);
    for (int i = 0; i < 1111; ++i)
        ASSERT_GE(all.count(QStringLiteral("Hydrant %1").arg(i, 4, 10, QLatin1Char('0'))), 2) << i;
    EXPECT_TRUE(all.contains(QStringLiteral("Assessment photographs (200)")));
    // The tall card says whose it is on every page it continues on.
    int continued = 0;
    for (const QString &page : text)
        continued += page.contains(QStringLiteral("Hydrant 0005 (continued)")) ? 1 : 0;
    EXPECT_GE(continued, 2);

    // Register text at 8 pt and the note at 7.5 pt, wherever they are.
    const QList<test::PdfWord> words = test::pdfWords(path);
    ASSERT_GE(std::count_if(words.begin(), words.end(), [](const auto &w) { return w.text == QLatin1String("Hydrant"); }),
              2222);
    EXPECT_GE(minimumWordHeight(words, QStringLiteral("Hydrant")), 7.0);
    EXPECT_GE(minimumWordHeight(words, QStringLiteral("Seepage")), 6.5);
    // The note is broken over pages in the register and on the card: each
    // of its lines is painted once, none lost or repeated at a break.
    QSet<int> notePages;
    qsizetype seepage = 0;
    for (const test::PdfWord &w : words) {
        if (w.text == QLatin1String("Seepage")) {
            notePages.insert(w.page);
            ++seepage;
        }
    }
    EXPECT_GE(notePages.size(), 2);
    EXPECT_EQ(seepage, 2 * note.count(QStringLiteral("Seepage")));

    // The 200 photographs, spread over more than one page.
    const QList<test::PdfImage> images = test::pdfImages(path);
    if (!images.isEmpty()) {
        QSet<int> photoPages;
        int count = 0;
        for (const test::PdfImage &image : images) {
            // Each at its own 64 x 48 pixels, whatever its place on the page.
            EXPECT_EQ(image.width, 64);
            ++count;
            photoPages.insert(image.page);
        }
        EXPECT_EQ(count, 200);
        EXPECT_GE(photoPages.size(), 2);
    }
}

} // namespace
} // namespace ostrel
