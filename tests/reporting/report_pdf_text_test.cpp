// Texts measured and painted through the layout's remembered metrics and
// layouts: whatever was measured or painted before, each text keeps the
// heights and the font of its own style.
#include "reporting/logic/report_pdf_layout.h"
#include "reporting/logic/report_pdf_look.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ReportPdfText, HeightsFollowEachStyleWhateverWasMeasuredBefore)
{
    const pdf::ReportPdfDocument document; // sets the measuring device
    struct Case
    {
        double size;
        bool bold;
        double lineSpacing;
    };
    const Case cases[] = {{7, false, 1.0}, {7, true, 1.0}, {7.5, false, 1.2}, {11.5, true, 1.0}, {22, true, 1.0},
                          {7, false, 1.2}, {6.5, false, 1.0}};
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
            const double natural = QFontMetricsF(style.font, pdf::measureDevice()).height();
            EXPECT_DOUBLE_EQ(pdf::textHeight(QStringLiteral("one"), style, 300), natural);
            EXPECT_DOUBLE_EQ(pdf::textHeight(QString(), style, 300), natural);
            EXPECT_DOUBLE_EQ(pdf::textHeight(threeLines, style, 300), 2 * natural * c.lineSpacing + natural);
            EXPECT_DOUBLE_EQ(pdf::text(threeLines, style).measure(300), 2 * natural * c.lineSpacing + natural);
        }
    }
}

// The rows of `image` where `color` was painted: the first and one past the last.
std::pair<int, int> rowsOf(const QImage &image, QColor color)
{
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == color.rgb()) {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    }
    return {first, last + 1};
}

TEST(ReportPdfText, TheSameWordsInTwoStylesArePaintedEachInItsOwn)
{
    const pdf::ReportPdfDocument document;
    // Painted whole, without smoothing, so the text's own colour marks its rows.
    QImage image(400, 160, QImage::Format_RGB32);
    const QString words = QStringLiteral("Field label:");
    const pdf::TextStyle small = pdf::style(8, true, pdf::kRed);
    const pdf::TextStyle large = pdf::style(22, false, pdf::kBlue);
    std::pair<int, int> heights[2];
    // Each order, so either style may be the one remembered first.
    for (const bool smallFirst : {true, false}) {
        SCOPED_TRACE(smallFirst ? "small first" : "large first");
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::TextAntialiasing, false);
            const QRectF top(10, 10, 300, 60);
            const QRectF bottom(10, 80, 300, 60);
            pdf::paintText(painter, smallFirst ? top : bottom, words, smallFirst ? small : large);
            pdf::paintText(painter, smallFirst ? bottom : top, words, smallFirst ? large : small);
        }
        const auto [smallTop, smallEnd] = rowsOf(image, pdf::kRed);
        const auto [largeTop, largeEnd] = rowsOf(image, pdf::kBlue);
        ASSERT_GE(smallTop, 0);
        ASSERT_GE(largeTop, 0);
        EXPECT_GT(largeEnd - largeTop, 2 * (smallEnd - smallTop));
        heights[smallFirst ? 0 : 1] = {smallEnd - smallTop, largeEnd - largeTop};
    }
    EXPECT_EQ(heights[0], heights[1]);
}

} // namespace
} // namespace ostrel
