// Texts measured and painted through the layout's remembered metrics and
// layouts: whatever was measured or painted before, each text keeps the
// heights and the font of its own style.
#include "reporting/logic/report_pdf_layout.h"
#include "reporting/logic/report_pdf_look.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Measures every style twice, so the second round runs after all styles were already measured
// once. Each result is compared with a height computed fresh through QFontMetricsF on the same
// measuring device. The 7 pt cases differ only in weight or in line spacing, so a height kept for
// one of them cannot pass for another.
TEST(ReportPdfText, HeightsFollowEachStyleWhateverWasMeasuredBefore)
{
    // Created before pdf::measureDevice() is first called below, and kept alive for the whole test
    // so the expected and the measured heights come from the same device.
    const pdf::ReportPdfDocument document; // sets the measuring device
    struct Case
    {
        double size;
        bool bold;
        double lineSpacing;
    };
    // Sizes repeat with a different weight or spacing, and 6.5 pt comes last, after larger sizes
    // have been measured.
    const Case cases[] = {{7, false, 1.0}, {7, true, 1.0}, {7.5, false, 1.2}, {11.5, true, 1.0}, {22, true, 1.0},
                          {7, false, 1.2}, {6.5, false, 1.0}};
    // The two newlines force exactly three lines, and width 300 keeps even the 22 pt case from
    // wrapping.
    const QString threeLines = QStringLiteral("one\ntwo\nthree");
    // Twice round, so the second round answers from what the first left.
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases) {
            SCOPED_TRACE(QStringLiteral("round %1, %2 pt%3, spacing %4")
                             .arg(round)
                             .arg(c.size)
                             .arg(c.bold ? QStringLiteral(" bold") : QString())
                             .arg(c.lineSpacing)
                             .toStdString());
            const pdf::TextStyle style = pdf::style(c.size, c.bold, pdf::kNavy, c.lineSpacing);
            // The font's full line height on the measuring device, worked out without the code
            // under test.
            const double natural = QFontMetricsF(style.font, pdf::measureDevice()).height();
            // A single short line is exactly one natural height, with no spacing added.
            EXPECT_DOUBLE_EQ(pdf::textHeight(QStringLiteral("one"), style, 300), natural);
            // Empty text still takes the height of one line, not zero.
            EXPECT_DOUBLE_EQ(pdf::textHeight(QString(), style, 300), natural);
            // Spacing applies only between lines, not below the last one. For example, natural 10
            // at spacing 1.2 gives 2 × 12 + 10 = 34.
            EXPECT_DOUBLE_EQ(pdf::textHeight(threeLines, style, 300), 2 * natural * c.lineSpacing + natural);
            // A Block built by pdf::text must measure the same as textHeight for the same text,
            // style and width.
            EXPECT_DOUBLE_EQ(pdf::text(threeLines, style).measure(300), 2 * natural * c.lineSpacing + natural);
        }
    }
}

// The rows of `image` where `color` was painted: the first and one past the last.
std::pair<int, int> rowsOf(const QImage &image, QColor color)
{
    // -1 marks "not found": a colour never painted yields {-1, 0}.
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Reading a row as QRgb values is valid because every image passed in is Format_RGB32, one
        // 32-bit pixel each.
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Format_RGB32 pixels hold 0xffRRGGBB and QColor::rgb() includes an opaque alpha, so
            // an exact match finds only unblended pixels of that colour.
            if (line[x] == color.rgb()) {
                first = first < 0 ? y : first;
                last = y;
                // One match is enough to mark the row, so the rest of it is skipped.
                break;
            }
        }
    }
    // The end is exclusive, so end minus first is the number of rows with ink.
    return {first, last + 1};
}

// Paints the same words small in red and large in blue, first in one order, then in the other.
// Each style's ink rows are found by colour. Equal spans in both orders show that neither style
// takes the other's font, whichever was painted first.
TEST(ReportPdfText, TheSameWordsInTwoStylesArePaintedEachInItsOwn)
{
    const pdf::ReportPdfDocument document;
    // Painted whole, without smoothing, so the text's own colour marks its rows.
    QImage image(400, 160, QImage::Format_RGB32);
    const QString words = QStringLiteral("Field label:");
    const pdf::TextStyle small = pdf::style(8, true, pdf::kRed);
    const pdf::TextStyle large = pdf::style(22, false, pdf::kBlue);
    // heights[0] holds the spans when small was painted first, heights[1] when large was, each as
    // {small rows, large rows}.
    std::pair<int, int> heights[2];
    // Each order, so either style may be the one remembered first.
    for (const bool smallFirst : {true, false}) {
        SCOPED_TRACE(smallFirst ? "small first" : "large first");
        // Cleared each round so ink from the previous order is not counted.
        image.fill(Qt::white);
        {
            // The painter is scoped so painting has ended before the pixels are read.
            QPainter painter(&image);
            // With smoothing off, edge pixels keep the exact pen colour, which rowsOf's exact
            // comparison needs.
            painter.setRenderHint(QPainter::TextAntialiasing, false);
            const QRectF top(10, 10, 300, 60);
            const QRectF bottom(10, 80, 300, 60);
            // Small always goes in the top rectangle and large in the bottom; only the order of
            // the two calls changes.
            pdf::paintText(painter, smallFirst ? top : bottom, words, smallFirst ? small : large);
            pdf::paintText(painter, smallFirst ? bottom : top, words, smallFirst ? large : small);
        }
        const auto [smallTop, smallEnd] = rowsOf(image, pdf::kRed);
        const auto [largeTop, largeEnd] = rowsOf(image, pdf::kBlue);
        // Stops if a colour never appeared, since rowsOf would then give -1 and the spans would
        // mean nothing.
        ASSERT_GE(smallTop, 0);
        ASSERT_GE(largeTop, 0);
        // 22 pt against 8 pt is a ratio of 2.75, so the large ink must be more than twice as tall.
        EXPECT_GT(largeEnd - largeTop, 2 * (smallEnd - smallTop));
        heights[smallFirst ? 0 : 1] = {smallEnd - smallTop, largeEnd - largeTop};
    }
    // The spans must match exactly between the two orders.
    EXPECT_EQ(heights[0], heights[1]);
}

// A text block and paintText draw every line where the text's own layout
// draws it, whatever the text: wrapped, aligned, cut at its line limit,
// right to left, in a script the font lacks, or a link.
TEST(ReportPdfText, TextsAreDrawnWhereTheirLayoutPutsThem)
{
    // Kept alive so pdf::measureDevice() and the measuring inside pdf::text use the same device.
    const pdf::ReportPdfDocument document;
    struct Case
    {
        const char *name;
        QString text;
        pdf::TextStyle style;
    };
    pdf::TextStyle right = pdf::style(9, false, pdf::kNavy, 1.0, 0, Qt::AlignRight);
    pdf::TextStyle centred = pdf::style(11.5, true, pdf::kNavy, 1.2, 0, Qt::AlignHCenter);
    pdf::TextStyle cut = pdf::style(7, false, pdf::kMuted, 1.0, 2);
    pdf::TextStyle link = pdf::style(7, false, pdf::kBlue, 1.0, 1);
    link.link = QStringLiteral("https://example.org/map?q=1,2");
    pdf::TextStyle wrappedLink = pdf::style(8, false, pdf::kBlue, 1.2);
    wrappedLink.link = QStringLiteral("https://example.org/map?q=3,4");
    const QString wrapped = QStringLiteral("Valve chamber beside the north gate, cover cracked; "
                                           "flow reading taken twice because the first was low.");
    const Case cases[] = {
        {"one line", QStringLiteral("Functional condition: "), pdf::style(7, true, pdf::kMuted)},
        {"wrapped", wrapped, pdf::style(8, false, pdf::kNavy, 1.2)},
        {"line breaks", QStringLiteral("first\nsecond\n\nfourth"), pdf::style(8, false, pdf::kNavy)},
        {"right aligned", wrapped, right},
        {"centred", wrapped, centred},
        {"cut at two lines", wrapped, cut},
        {"unbroken", QString(400, QLatin1Char('7')), pdf::style(8, false, pdf::kNavy)},
        {"right to left", QStringLiteral(u"שסתום ראשי ליד השער, Pump 12 מכסה סדוק"), pdf::style(9, false, pdf::kNavy)},
        {"mixed scripts", QStringLiteral(u"Pump 7 \u6cf5\u7ad9 – Überlauf ÆØÅ ✓"), pdf::style(9, false, pdf::kNavy)},
        {"link", QStringLiteral("Open coordinates in map"), link},
        {"wrapped link", wrapped, wrappedLink},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 170 units is narrow enough that the long sentence wraps over several lines.
        const double width = 170;
        const pdf::Block block = pdf::text(c.text, c.style);
        const double height = block.measure(width);
        // The offset (6, 4) checks that drawing starts at the rectangle's corner rather than at
        // the image origin.
        const QRectF rect(6, 4, width, height);
        // 200 pixels wide covers 6 + 170. The extra 12 rows cover the top offset plus the fraction
        // that int() truncates from the height.
        QImage drawn(200, int(height) + 12, QImage::Format_RGB32);
        // QImage copies share their data until written, so filling each image below gives three
        // separate canvases of the same size and format.
        QImage expected = drawn;
        drawn.fill(Qt::white);
        expected.fill(Qt::white);
        // Kept white so an empty result cannot pass just because the expected image is empty too.
        const QImage blank = expected.copy();
        {
            QPainter painter(&drawn);
            block.paint(painter, rect);
        }
        // A separate canvas for paintText, so both drawing paths are compared with the same
        // expected image.
        QImage painted = drawn;
        painted.fill(Qt::white);
        {
            QPainter painter(&painted);
            pdf::paintText(painter, rect, c.text, c.style);
        }
        {
            // The same text laid out by hand, one line every line height.
            QString shown = c.text;
            // QTextLayout breaks lines at QChar::LineSeparator. The empty third line in "line
            // breaks" therefore still takes a line.
            shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
            // Laid out on the measuring device so the glyph metrics match the code under test.
            QTextLayout layout(shown, c.style.font, pdf::measureDevice());
            QTextOption option;
            // Breaks at words, and anywhere when a word is wider than the line. This is how the
            // 400 unbroken sevens still wrap at 170.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            option.setAlignment(c.style.align);
            layout.setTextOption(option);
            // For links, the whole text is an underlined anchor in the style's colour. The
            // expected image then includes the underline.
            if (!c.style.link.isEmpty()) {
                QTextLayout::FormatRange range;
                range.start = 0;
                range.length = int(shown.size());
                range.format.setAnchor(true);
                range.format.setAnchorHref(c.style.link);
                range.format.setFontUnderline(true);
                range.format.setForeground(c.style.color);
                layout.setFormats({range});
            }
            const double natural = QFontMetricsF(c.style.font, pdf::measureDevice()).height();
            // The distance between line tops; only the last line keeps the bare natural height.
            const double step = natural * c.style.lineSpacing;
            layout.beginLayout();
            // A maxLines of 0 means no limit. The loop then ends when createLine returns an
            // invalid line, that is, when the text runs out.
            for (int i = 0; c.style.maxLines == 0 || i < c.style.maxLines; ++i) {
                QTextLine line = layout.createLine();
                if (!line.isValid())
                    break;
                line.setLineWidth(width);
                // Line i starts at i × step. For example, at spacing 1.2 the third line starts at
                // 2.4 natural heights.
                line.setPosition(QPointF(0, i * step));
            }
            layout.endLayout();
            // The block is as tall as the lines the layout makes.
            EXPECT_NEAR(height, (layout.lineCount() - 1) * step + natural, 1e-9);
            QPainter painter(&expected);
            // The pen gives the colour for text not covered by a link format.
            painter.setPen(c.style.color);
            // Drawn at the rectangle's corner, the same place the block and paintText were given.
            layout.draw(&painter, rect.topLeft());
        }
        EXPECT_NE(drawn, blank) << "nothing was drawn";
        // The block must match the hand-made layout pixel for pixel.
        EXPECT_EQ(drawn, expected);
        // paintText must match the same layout pixel for pixel.
        EXPECT_EQ(painted, expected);
    }
}

} // namespace
} // namespace ostrel
