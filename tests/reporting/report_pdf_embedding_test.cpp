// Photographs that go into a report document as their own JPEG bytes, read
// back with qpdf and poppler's pdfimages.
#include "reporting/logic/report_errors.h"
#include "reporting/logic/report_pdf_embedding.h"
#include "reporting/logic/report_pdf_look.h"
#include "tests/reporting/pdf_read_back.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Quality 58 and, when asked, progressive scans; the write is checked so a failed encode fails the
// test.
QByteArray jpegOf(const QImage &image, bool progressive = false)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(58);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return out;
}

QImage filled(QSize size, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(colour);
    return image;
}

// Output and errors are merged into one text; the wait lasts up to 120 s and the exit code is
// returned.
int runTool(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitCode();
}

class ReportPdfEmbedding : public ::testing::Test
{
protected:
    // Without qpdf or pdfimages the whole fixture is skipped.
    void SetUp() override
    {
        for (const char *tool : {"qpdf", "pdfimages"})
            if (test::findTool(QString::fromLatin1(tool)).isEmpty())
                OSTREL_SKIP_WITHOUT_PEER(QString::fromLatin1(tool), QStringLiteral("not installed (qpdf, poppler-utils)"));
    }

    // The document written to a file that qpdf finds sound.
    QString written(const QByteArray &pdf, const QString &name)
    {
        // The bytes are written, closed, and must pass qpdf --check before the path is returned.
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pdf);
        file.close();
        QString check;
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &check), 0) << check.toStdString();
        return path;
    }

    QTemporaryDir m_dir;
};

// One block per page holding `paint`.
QList<pdf::Block> pagesOf(const QList<std::function<void(QPainter &, const QRectF &)>> &pages)
{
    // Each painter gets a block 600 high; a page break before each block after the first puts
    // every painter on a page of its own.
    QList<pdf::Block> blocks;
    for (const auto &paint : pages) {
        if (!blocks.isEmpty())
            blocks << pdf::pageBreak();
        pdf::Block b;
        b.measure = [](double) { return 600.0; };
        b.paint = paint;
        blocks << b;
    }
    return blocks;
}

TEST_F(ReportPdfEmbedding, PhotographsGoInAsTheirOwnJpegsBesideOtherImages)
{
    // A colour photograph shown on two pages, a grey one, a progressive one
    // and, drawn as any image is, a small picture the writer encodes itself.
    const QByteArray colour = jpegOf(filled({1000, 750}, QColor(200, 40, 40)));
    const QByteArray grey = jpegOf(filled({300, 200}, QColor(90, 90, 90), QImage::Format_Grayscale8));
    const QByteArray progressive = jpegOf(filled({640, 480}, QColor(30, 160, 60)), true);
    const QImage picture = filled({60, 60}, QColor(20, 20, 200));
    QByteArray bytes;
    {
        pdf::ReportPdfDocument document;
        // Each embedding reads the JPEG's frame, so its pixel size is known without decoding.
        const pdf::EmbeddedPhoto a = document.embedJpeg(colour);
        const pdf::EmbeddedPhoto b = document.embedJpeg(grey);
        const pdf::EmbeddedPhoto c = document.embedJpeg(progressive);
        ASSERT_FALSE(a.isNull() || b.isNull() || c.isNull());
        EXPECT_EQ(a.size, QSize(1000, 750));
        EXPECT_EQ(b.size, QSize(300, 200));
        // Bytes that are not a JPEG give a null photo instead of an error.
        EXPECT_TRUE(document.embedJpeg(QByteArrayLiteral("not a photograph")).isNull());
        // Page 1 draws the colour photo, the QImage picture and the grey photo; page 2 draws the
        // progressive photo, then the colour photo again.
        document.layOutPages(pagesOf({[&](QPainter &p, const QRectF &r) {
                                          pdf::paintCover(p, QRectF(r.left(), r.top(), 96, 70), a);
                                          p.drawImage(QRectF(r.left() + 100, r.top(), 30, 30), picture);
                                          pdf::paintCover(p, QRectF(r.left(), r.top() + 100, 108, 78), b, 4);
                                      },
                                      [&](QPainter &p, const QRectF &r) {
                                          pdf::paintCover(p, QRectF(r.left(), r.top(), 96, 70), c);
                                          pdf::paintCover(p, QRectF(r.left(), r.top() + 100, 200, 150), a);
                                      }}),
                             {});
        // finish is called inside this scope, so the document is destroyed before the file is
        // checked.
        bytes = document.finish();
    }
    const QString path = written(bytes, QStringLiteral("photos.pdf"));

    // On each page in the order drawn, at the photograph's own pixels; the
    // photograph shown twice is one object.
    const QList<test::PdfImage> images = test::pdfImages(path);
    // Five draws in all: the colour photo twice, the grey, the progressive and the picture.
    ASSERT_EQ(images.size(), 5);
    QStringList seen;
    for (const test::PdfImage &image : images)
        seen << QStringLiteral("%1:%2x%3").arg(image.page).arg(image.width).arg(image.height);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("1:1000x750"), QStringLiteral("1:60x60"), QStringLiteral("1:300x200"),
                                 QStringLiteral("2:640x480"), QStringLiteral("2:1000x750")}));
    // Both draws of the colour photo point at the same image object.
    EXPECT_EQ(images.at(0).object, images.at(4).object);

    // The photographs read back byte for byte as they were given; the grey
    // one stays grey.
    QString list;
    runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path}, &list);
    // The grey row must read 300 by 200, "gray", one component, 8 bits and "jpeg" encoding.
    EXPECT_TRUE(list.contains(QRegularExpression(QStringLiteral("image\\s+300\\s+200\\s+gray\\s+1\\s+8\\s+jpeg"))))
        << list.toStdString();
    const QString out = m_dir.filePath(QStringLiteral("extracted"));
    QDir().mkpath(out);
    // -j writes JPEG streams out as .jpg files, which are compared byte for byte with the bytes
    // given.
    runTool(QStringLiteral("pdfimages"), {QStringLiteral("-j"), path, out + QStringLiteral("/img")});
    QSet<QByteArray> extracted;
    for (const QFileInfo &file : QDir(out).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files)) {
        QFile f(file.filePath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        extracted.insert(f.readAll());
    }
    EXPECT_TRUE(extracted.contains(colour));
    EXPECT_TRUE(extracted.contains(grey));
    EXPECT_TRUE(extracted.contains(progressive));

    // And they show where they were drawn: page 1 rendered at 72 dpi.
    if (test::findTool(QStringLiteral("pdftoppm")).isEmpty())
        return;
    const QString page = m_dir.filePath(QStringLiteral("page1"));
    // At 72 dpi one image pixel is one point.
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"),
                                         QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                         QStringLiteral("-png"), QStringLiteral("-singlefile"), path, page});
    const QImage shown(page + QStringLiteral(".png"));
    ASSERT_FALSE(shown.isNull());
    struct Spot
    {
        QPoint at; // the middle of a box, in points from the page's corner
        QColor colour;
    };
    // The page's content box starts at 28, 26 points. The colour photo's middle is 28 + 96/2, 26 +
    // 70/2; the picture's is 28 + 100 + 15, 26 + 15; the grey's is 28 + 108/2, 26 + 100 + 78/2.
    // The spot at 300, 400 is blank page.
    const Spot spots[] = {{{28 + 48, 26 + 35}, QColor(200, 40, 40)},
                          {{28 + 115, 26 + 15}, QColor(20, 20, 200)},
                          {{28 + 54, 126 + 39}, QColor(90, 90, 90)},
                          {{300, 400}, QColor(Qt::white)}};
    for (const Spot &spot : spots) {
        const QColor seen = shown.pixelColor(spot.at);
        // The summed channel difference may reach 30, allowing for JPEG and rendering drift.
        EXPECT_LE(std::abs(seen.red() - spot.colour.red()) + std::abs(seen.green() - spot.colour.green()) +
                      std::abs(seen.blue() - spot.colour.blue()),
                  30)
            << spot.at.x() << "," << spot.at.y() << " shows " << seen.name().toStdString();
    }
}

TEST_F(ReportPdfEmbedding, ThousandsOfPhotographsEachInItsOwnPlace)
{
    // More photographs than stand-ins of one row: each of its own size, so
    // the size read back tells which one a place shows.
    constexpr int kPhotos = 4200;
    // Sizes 8 + i % 64 by 8 + i / 64 differ for every i: i = 0 gives 8 by 8, i = 65 gives 9 by 9,
    // and i = 4199 gives 47 by 73.
    auto sizeOf = [](int i) { return QSize(8 + i % 64, 8 + i / 64); };
    QByteArray bytes;
    {
        pdf::ReportPdfDocument document(kPhotos);
        QList<pdf::EmbeddedPhoto> photos;
        for (int i = 0; i < kPhotos; ++i)
            photos << document.embedJpeg(jpegOf(filled(sizeOf(i), QColor::fromHsv(i % 360, 200, 200))));
        QList<pdf::Block> cells;
        for (const pdf::EmbeddedPhoto &photo : photos) {
            pdf::Block cell;
            cell.measure = [](double) { return 10.0; };
            // Each cell keeps its own copy of its photo.
            cell.paint = [photo](QPainter &p, const QRectF &r) { pdf::paintCover(p, r, photo); };
            cells << cell;
        }
        document.layOutPages({pdf::flow(cells, 10, 2, 2)}, {});
        bytes = document.finish();
    }
    const QString path = written(bytes, QStringLiteral("many.pdf"));
    const QList<test::PdfImage> images = test::pdfImages(path);
    // One image per photograph, in the order drawn.
    ASSERT_EQ(images.size(), kPhotos);
    QSet<int> pages;
    for (int i = 0; i < kPhotos; ++i) {
        pages.insert(images.at(i).page);
        // The size read back must be that photograph's own, so no place shows another photo.
        ASSERT_EQ(QSize(images.at(i).width, images.at(i).height), sizeOf(i)) << i;
    }
    // 4200 cells 10 high must spread over more than one page.
    EXPECT_GE(pages.size(), 2);
}

TEST(ReportPdfJpegFrame, ReadsTheFrameOfJpegsItCanEmbed)
{
    const QByteArray colour = jpegOf(filled({321, 123}, Qt::red));
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QSize size; // invalid: not embeddable
        int components;
    };
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        filled({10, 10}, Qt::red).save(&buffer, "PNG");
    }
    // A valid size means a frame is expected; components are 3 for colour and 1 for grey.
    const Case cases[] = {
        {"baseline colour", colour, {321, 123}, 3},
        {"grey", jpegOf(filled({7, 9}, Qt::gray, QImage::Format_Grayscale8)), {7, 9}, 1},
        {"progressive", jpegOf(filled({50, 40}, Qt::blue), true), {50, 40}, 3},
        {"cut before its frame", colour.left(20), {}, 0},
        {"PNG", png, {}, 0},
        {"empty", QByteArray(), {}, 0},
        {"start marker only", QByteArray("\xFF\xD8\xFF\xD9", 4), {}, 0},
    };
    for (const Case &c : cases) {
        const std::optional<pdf::JpegFrame> frame = pdf::jpegFrame(c.bytes);
        // A frame is found exactly when the case expects one.
        ASSERT_EQ(frame.has_value(), c.size.isValid()) << c.name;
        if (frame) {
            EXPECT_EQ(frame->size, c.size) << c.name;
            EXPECT_EQ(frame->components, c.components) << c.name;
        }
    }
}

TEST(ReportPdfStandIns, ADocumentNotLaidOutAsExpectedIsNotGiven)
{
    const QByteArray jpeg = jpegOf(filled({4, 4}, Qt::red));
    QByteArray spooled = jpeg;
    QBuffer spool(&spooled);
    spool.open(QIODevice::ReadOnly);
    // Describes the one spooled JPEG by its 4 by 4, three-component frame, then 0 and its byte
    // count.
    const std::vector<pdf::EmbeddedJpeg> photos{{{{4, 4}, 3}, 0, jpeg.size()}};
    // An empty input, a document without startxref, and one whose startxref points past its end
    // each must throw ReportStateError rather than yield a document.
    for (QByteArray pdf : {QByteArray(), QByteArray("%PDF-1.4\nno cross references"),
                           QByteArray("%PDF-1.4\nstartxref\n999999\n%%EOF\n")}) {
        QBuffer in(&pdf);
        in.open(QIODevice::ReadOnly);
        QByteArray written;
        QBuffer out(&written);
        out.open(QIODevice::WriteOnly);
        EXPECT_THROW(pdf::writeWithPhotos(in, photos, &spool, out), ReportStateError) << pdf.constData();
    }
}

} // namespace
} // namespace ostrel
