#include "reporting/logic/report_pdf_layout.h"

#include <QPainter>
#include <QPaintDevice>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace ostrel::pdf {

namespace {
thread_local QPaintDevice *tMeasureDevice = nullptr;

struct Lines
{
    std::shared_ptr<QTextLayout> layout;
    double height = 0;
    double lineHeight = 0;
};

Lines layoutLines(const QString &text, const TextStyle &style, double width)
{
    Lines out;
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    out.layout = std::make_shared<QTextLayout>(shown, style.font, tMeasureDevice);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(style.align);
    out.layout->setTextOption(option);
    if (!style.link.isEmpty()) {
        QTextLayout::FormatRange range;
        range.start = 0;
        range.length = int(shown.size());
        range.format.setAnchor(true);
        range.format.setAnchorHref(style.link);
        range.format.setFontUnderline(true);
        range.format.setForeground(style.color);
        out.layout->setFormats({range});
    }
    out.layout->beginLayout();
    double y = 0;
    int count = 0;
    const double natural = QFontMetricsF(style.font, tMeasureDevice).height();
    out.lineHeight = natural * style.lineSpacing;
    while (true) {
        if (style.maxLines > 0 && count >= style.maxLines)
            break;
        QTextLine line = out.layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += out.lineHeight;
        ++count;
    }
    out.layout->endLayout();
    out.height = count == 0 ? 0 : y - out.lineHeight + natural;
    return out;
}
} // namespace

void setMeasureDevice(QPaintDevice *device) { tMeasureDevice = device; }
QPaintDevice *measureDevice() { return tMeasureDevice; }

QFont font(double points, bool bold)
{
    QFont f(QStringLiteral("Helvetica"));
    f.setStyleHint(QFont::Helvetica);
    f.setPointSizeF(points);
    f.setBold(bold);
    f.setKerning(false);
    return f;
}

Block spacer(double height)
{
    return {[height](double) { return height; }, [](QPainter &, const QRectF &) {}};
}

Block pageBreak()
{
    Block b = spacer(0);
    b.pageBreak = true;
    return b;
}

Block empty() { return spacer(0); }

double textHeight(const QString &text, const TextStyle &style, double width)
{
    if (text.isEmpty())
        return QFontMetricsF(style.font, tMeasureDevice).height();
    return layoutLines(text, style, width).height;
}

void paintText(QPainter &painter, const QRectF &rect, const QString &text, const TextStyle &style)
{
    if (text.isEmpty())
        return;
    Lines lines = layoutLines(text, style, rect.width());
    painter.save();
    painter.setPen(style.color);
    painter.setFont(style.font);
    const int count = lines.layout->lineCount();
    for (int i = 0; i < count; ++i)
        lines.layout->lineAt(i).draw(&painter, rect.topLeft());
    painter.restore();
}

Block text(const QString &value, TextStyle style)
{
    return {[value, style](double width) { return textHeight(value, style, width); },
            [value, style](QPainter &painter, const QRectF &rect) { paintText(painter, rect, value, style); }};
}

Block column(QList<Block> children, double gap)
{
    auto kids = std::make_shared<QList<Block>>(std::move(children));
    Block b;
    b.measure = [kids, gap](double width) {
        double h = 0;
        for (qsizetype i = 0; i < kids->size(); ++i)
            h += kids->at(i).measure(width) + (i > 0 ? gap : 0);
        return h;
    };
    b.paint = [kids, gap](QPainter &painter, const QRectF &rect) {
        double y = rect.top();
        for (qsizetype i = 0; i < kids->size(); ++i) {
            if (i > 0)
                y += gap;
            const double h = kids->at(i).measure(rect.width());
            kids->at(i).paint(painter, QRectF(rect.left(), y, rect.width(), h));
            y += h;
        }
    };
    return b;
}

Block row(QList<Block> children, QList<double> weights, double gap)
{
    auto kids = std::make_shared<QList<Block>>(std::move(children));
    if (weights.size() != kids->size())
        weights = QList<double>(kids->size(), 1.0);
    double sum = 0;
    for (double w : weights)
        sum += w;
    auto widths = [kids, weights, sum, gap](double width) {
        QList<double> out;
        const double free = width - gap * std::max<qsizetype>(0, kids->size() - 1);
        for (double w : weights)
            out << (sum > 0 ? free * w / sum : 0);
        return out;
    };
    Block b;
    b.measure = [kids, widths](double width) {
        const QList<double> ws = widths(width);
        double h = 0;
        for (qsizetype i = 0; i < kids->size(); ++i)
            h = std::max(h, kids->at(i).measure(ws.at(i)));
        return h;
    };
    b.paint = [kids, widths, gap](QPainter &painter, const QRectF &rect) {
        const QList<double> ws = widths(rect.width());
        double x = rect.left();
        for (qsizetype i = 0; i < kids->size(); ++i) {
            kids->at(i).paint(painter, QRectF(x, rect.top(), ws.at(i), rect.height()));
            x += ws.at(i) + gap;
        }
    };
    return b;
}

Block panel(Block child, double padding, QColor fill, QColor border, double borderWidth, double fixedHeight)
{
    Block b;
    b.measure = [child, padding, fixedHeight](double width) {
        return fixedHeight > 0 ? fixedHeight : child.measure(width - 2 * padding) + 2 * padding;
    };
    b.paint = [child, padding, fill, border, borderWidth, fixedHeight](QPainter &painter, const QRectF &rect) {
        painter.save();
        painter.setPen(border.isValid() && borderWidth > 0 ? QPen(border, borderWidth) : QPen(Qt::NoPen));
        painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
        painter.drawRect(rect);
        painter.restore();
        const double inner = rect.width() - 2 * padding;
        const double h = child.measure(inner);
        double top = rect.top() + padding;
        if (fixedHeight > 0) // contents centred vertically in a fixed-height box
            top = rect.top() + (rect.height() - h) / 2;
        child.paint(painter, QRectF(rect.left() + padding, top, inner, h));
    };
    return b;
}

QImage coverImage(const QImage &image, QSizeF size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    const QSize target(std::max(1, int(std::ceil(size.width() * kImagePixelsPerPoint))),
                       std::max(1, int(std::ceil(size.height() * kImagePixelsPerPoint))));
    const QImage scaled = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2,
                       target.width(), target.height());
}

QImage containImage(const QImage &image, QSizeF size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    const QSize target(std::max(1, int(std::ceil(size.width() * kImagePixelsPerPoint))),
                       std::max(1, int(std::ceil(size.height() * kImagePixelsPerPoint))));
    return image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

int layOut(QPainter &painter, const QList<Block> &blocks, const PageFrame &frame,
           const std::function<bool()> &newPage)
{
    struct Placed { int block; int page; double y; double height; };
    QList<Placed> placed;
    int page = 1;
    const auto top = [&](int p) { return kMarginTop + (frame.headerHeight ? frame.headerHeight(p) : 0); };
    const double bottom = kPageHeight - kMarginBottom - frame.footerHeight;
    double y = top(page);
    bool pageHasContent = false;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const Block &b = blocks.at(i);
        if (b.pageBreak) {
            ++page;
            y = top(page);
            pageHasContent = false;
            continue;
        }
        const double h = b.measure(kContentWidth);
        if (h <= 0)
            continue;
        if (y + h > bottom && pageHasContent) {
            ++page;
            y = top(page);
        }
        placed.append({int(i), page, y, h});
        y += h;
        pageHasContent = true;
    }
    const int pageCount = page;
    int current = 1;
    auto finishPage = [&](int p) {
        if (frame.paintFrame)
            frame.paintFrame(painter, p, pageCount);
    };
    qsizetype next = 0;
    for (int p = 1; p <= pageCount; ++p) {
        if (p > 1 && !newPage())
            break;
        current = p;
        for (; next < placed.size() && placed.at(next).page == p; ++next) {
            const Placed &item = placed.at(next);
            const double room = bottom - top(p);
            if (item.height > room) {
                // Too tall for any page: drawn scaled down to fit this one.
                const double scale = room / item.height;
                painter.save();
                painter.translate(kMarginLeft, item.y);
                painter.scale(scale, scale);
                blocks.at(item.block).paint(painter, QRectF(0, 0, kContentWidth, item.height));
                painter.restore();
            } else {
                blocks.at(item.block).paint(painter, QRectF(kMarginLeft, item.y, kContentWidth, item.height));
            }
        }
        finishPage(current);
    }
    return pageCount;
}

} // namespace ostrel::pdf
