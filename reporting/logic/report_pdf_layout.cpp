#include "reporting/logic/report_pdf_layout.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel::pdf {

namespace {
thread_local QPaintDevice *tMeasureDevice = nullptr;
} // namespace


namespace {

double naturalHeight(const QFont &font);

// A text laid out at one width. Most texts keep only their lines' glyphs
// and positions, which take a fraction of a layout's memory and are drawn
// without walking the layout again; a link (underlined and clickable) or a
// right-to-left text keeps its layout and is drawn through it.
struct Lines
{
    std::shared_ptr<QTextLayout> layout;
    std::vector<QList<QGlyphRun>> runs; // per line, when there is no layout
    int lineCount = 0;
    double height = 0;
    double lineHeight = 0;
};

bool drawnThroughLayout(const QString &text, const TextStyle &style)
{
    if (!style.link.isEmpty())
        return true;
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirAN:
            return true;
        default:
            break;
        }
    }
    return false;
}

Lines layoutLines(const QString &text, const TextStyle &style, double width, bool forDrawing = true)
{
    Lines out;
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    out.layout = std::make_shared<QTextLayout>(shown, style.font, tMeasureDevice);
    // Keeps the shaped glyphs after the layout ends: without it, drawing
    // shapes the text all over again.
    out.layout->setCacheEnabled(true);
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
    const double natural = naturalHeight(style.font);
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
    out.lineCount = count;
    if (forDrawing && !drawnThroughLayout(shown, style)) {
        out.runs.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i)
            out.runs.push_back(out.layout->lineAt(i).glyphRuns());
        out.layout.reset();
    }
    return out;
}
} // namespace

namespace {
// The report's few fonts, made for the measuring device: a font made for
// another resolution is copied and matched again by every metrics object
// and text layout that uses it, which cost more than the text itself.
thread_local std::map<std::pair<double, bool>, QFont> tFonts;

// Texts painted without a block repeat from card to card and page to page
// (field labels, the running header and footer), so their layouts are kept
// for the document; the few that do not repeat only cost a slot until the
// cache is full and starts over.
struct PaintedTextKey
{
    QString text;
    QFont font;
    QRgb color;
    double width;
    double lineSpacing;
    int maxLines;
    int align;
    QString link;

    bool operator==(const PaintedTextKey &o) const = default;
};

struct PaintedTextHash
{
    std::size_t operator()(const PaintedTextKey &k) const noexcept
    {
        return qHashMulti(0, k.text, k.width, k.font.pointSizeF(), k.maxLines, k.link);
    }
};

constexpr std::size_t kPaintedTextsKept = 512;
// Looked up for every label painted: hashed rather than ordered, as most
// texts start alike ("Pin ", "Valve ").
thread_local std::unordered_map<PaintedTextKey, Lines, PaintedTextHash> tPaintedTexts;

// Layouts of block texts, shared by every block that shows the same text in
// the same style at the same width (a condition, a layer, a type repeats
// from card to card), for as long as one of them holds it.
thread_local std::unordered_map<PaintedTextKey, std::weak_ptr<const Lines>, PaintedTextHash> tSharedLines;
thread_local std::size_t tSharedLinesPurgeAt = 4096;

// The natural line height of each font a document uses: asked for every
// text, and a metrics object costs more than the few fonts compared.
thread_local std::vector<std::pair<QFont, double>> tLineHeights;

// Text advances measured for the document (field labels repeat on every card).
struct AdvanceKey
{
    QString text;
    QFont font;
    bool operator==(const AdvanceKey &o) const = default;
};
struct AdvanceHash
{
    std::size_t operator()(const AdvanceKey &k) const noexcept
    {
        return qHashMulti(0, k.text, k.font.pointSizeF(), int(k.font.weight()));
    }
};
thread_local std::unordered_map<AdvanceKey, double, AdvanceHash> tAdvances;
} // namespace

void setMeasureDevice(QPaintDevice *device)
{
    tMeasureDevice = device;
    tFonts.clear();
    tPaintedTexts.clear();
    tSharedLines.clear();
    tSharedLinesPurgeAt = 4096;
    tAdvances.clear();
    tLineHeights.clear();
}

namespace {
double naturalHeight(const QFont &font)
{
    for (const auto &[known, height] : tLineHeights) {
        if (known == font)
            return height;
    }
    const double height = QFontMetricsF(font, tMeasureDevice).height();
    tLineHeights.emplace_back(font, height);
    return height;
}
} // namespace

double textAdvance(const QString &text, const QFont &font)
{
    AdvanceKey key{text, font};
    if (const auto it = tAdvances.find(key); it != tAdvances.end())
        return it->second;
    const double advance = QFontMetricsF(font, tMeasureDevice).horizontalAdvance(text);
    tAdvances.emplace(std::move(key), advance);
    return advance;
}

QPaintDevice *measureDevice() { return tMeasureDevice; }

QFont font(double points, bool bold)
{
    const auto key = std::make_pair(points, bold);
    if (const auto it = tFonts.find(key); it != tFonts.end())
        return it->second;
    QFont f(QStringLiteral("Helvetica"));
    f.setStyleHint(QFont::Helvetica);
    f.setPointSizeF(points);
    f.setBold(bold);
    f.setKerning(false);
    if (tMeasureDevice)
        f = QFont(f, tMeasureDevice);
    tFonts.emplace(key, f);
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

Block keptWithNext(Block block)
{
    block.keepWithNext = true;
    return block;
}

Block keptTogether(Block block)
{
    block.keepTogether = true;
    return block;
}

Block continuedWith(Block body, Block heading, double gap)
{
    return continuedWith(std::move(body), std::function<Block()>([heading = std::move(heading)] { return heading; }),
                         gap);
}

Block continuedWith(Block body, std::function<Block()> makeHeading, double gap)
{
    if (!body.split)
        return body;
    // Made once, at the first split, and shared by every page it heads.
    struct Heading
    {
        std::function<Block()> make;
        std::optional<Block> made;
    };
    auto heading = std::make_shared<Heading>(Heading{std::move(makeHeading), std::nullopt});
    Block b = body;
    b.split = [body, heading, gap](double width, double room, Block &head, Block &tail) {
        Block rest;
        if (!body.split(width, room, head, rest))
            return false;
        if (!heading->made) {
            heading->made = heading->make();
            heading->make = nullptr;
        }
        const Block &made = *heading->made;
        tail = column({keptWithNext(made), continuedWith(rest, made, gap)}, gap);
        return true;
    };
    return b;
}

double textHeight(const QString &text, const TextStyle &style, double width)
{
    if (text.isEmpty())
        return naturalHeight(style.font);
    return layoutLines(text, style, width, false).height;
}

namespace {

void drawLines(QPainter &painter, const QRectF &rect, const Lines &lines, const TextStyle &style, int first, int count)
{
    const int last = count < 0 ? lines.lineCount : std::min(lines.lineCount, first + count);
    // The text's colour is left as the painter's pen: every other drawing
    // sets its own pen, and the PDF writer states the pen again in the page
    // whenever it changes, so setting it back after every text made most of
    // a text page's pen changes. The lines carry their own font.
    painter.setPen(style.color);
    const QPointF origin = rect.topLeft() - QPointF(0, first * lines.lineHeight);
    if (lines.layout) {
        for (int i = first; i < last; ++i)
            lines.layout->lineAt(i).draw(&painter, origin);
        return;
    }
    for (int i = first; i < last; ++i) {
        for (const QGlyphRun &run : lines.runs[std::size_t(i)])
            painter.drawGlyphRun(origin, run);
    }
}

// How many measured layouts a thread keeps for painting. A kept layout
// takes one to two kilobytes; past this bound (a report of many thousand
// records) further texts are laid out again when painted instead.
constexpr int kLayoutsKept = 65536;
thread_local int tLayoutsKept = 0;

// One text of a text block, laid out once at the width it is measured at
// and painted from that layout: the pieces a page break cuts it into share
// it. Laying text out is the costly part of a long report, and every text
// is measured before the pages are painted.
class SharedText
{
public:
    SharedText(QString value, TextStyle style)
        : m_value(std::move(value)), m_style(std::move(style)),
          m_natural(naturalHeight(m_style.font))
    {
    }
    ~SharedText() { letGo(); }
    SharedText(const SharedText &) = delete;
    SharedText &operator=(const SharedText &) = delete;

    const QString &value() const { return m_value; }
    double natural() const { return m_natural; }
    double lineHeight() const { return m_natural * m_style.lineSpacing; }

    int lineCount(double width)
    {
        if (width != m_countWidth) {
            m_lineCount = countedAt(width);
            m_countWidth = width;
            if (tLayoutsKept > kLayoutsKept)
                letGo();
        }
        return m_lineCount;
    }

    // Paints the lines [first, first + count) (count < 0: to the end). The
    // layout is let go once the last line has been painted, so a document
    // keeps only the layouts of the texts not yet painted.
    void paint(QPainter &painter, const QRectF &rect, int first, int count)
    {
        drawLines(painter, rect, linesAt(rect.width()), m_style, first, count);
        if (count < 0 || first + count >= m_lineCount)
            letGo();
    }

private:
    // A link keeps its whole layout to be drawn through, and its target
    // makes it a layout of its own: its lines are counted on the same text
    // without the link (an underline breaks no line differently), which
    // every link of that text shares, and its own layout is made when it is
    // painted. A report has a link on every card.
    int countedAt(double width)
    {
        if (m_style.link.isEmpty())
            return linesAt(width).lineCount;
        TextStyle plain = m_style;
        plain.link.clear();
        m_counted = sharedLines(m_value, plain, width);
        return m_counted->lineCount;
    }

    const Lines &linesAt(double width)
    {
        if (!m_lines || width != m_linesWidth) {
            letGo();
            m_lines = sharedLines(m_value, m_style, width);
            m_linesWidth = width;
            ++tLayoutsKept;
        }
        return *m_lines;
    }

    void letGo()
    {
        if (!m_lines)
            return;
        m_lines.reset();
        --tLayoutsKept;
    }

    static std::shared_ptr<const Lines> sharedLines(const QString &text, const TextStyle &style, double width)
    {
        PaintedTextKey key{text,  style.font,        style.color.rgba(),    width,
                           style.lineSpacing, style.maxLines, int(style.align), style.link};
        const auto it = tSharedLines.find(key);
        if (it != tSharedLines.end()) {
            if (std::shared_ptr<const Lines> lines = it->second.lock())
                return lines;
        }
        auto lines = std::make_shared<const Lines>(layoutLines(text, style, width));
        if (it != tSharedLines.end()) {
            it->second = lines;
            return lines;
        }
        if (tSharedLines.size() >= tSharedLinesPurgeAt) {
            std::erase_if(tSharedLines, [](const auto &entry) { return entry.second.expired(); });
            tSharedLinesPurgeAt = std::max<std::size_t>(4096, 2 * tSharedLines.size());
        }
        tSharedLines.emplace(std::move(key), lines);
        return lines;
    }

    QString m_value;
    TextStyle m_style;
    double m_natural = 0;
    std::shared_ptr<const Lines> m_lines;
    std::shared_ptr<const Lines> m_counted; // a link's lines counted without it
    double m_linesWidth = -1;
    int m_lineCount = 0;
    double m_countWidth = -1;
};

Block textLines(const std::shared_ptr<SharedText> &shared, int first, int count);

// The lines [first, first + count) of a text (count < 0: to its end). One
// object answers a piece's measure, paint and split: a long report holds
// one or more of these for every text until its page is painted.
class TextPiece final : public MeasureCall::Callable, public PaintCall::Callable, public SplitCall::Callable
{
public:
    TextPiece(std::shared_ptr<SharedText> shared, int first, int count)
        : m_shared(std::move(shared)), m_first(first), m_count(count)
    {
    }

    double call(double width) override
    {
        if (width != m_width) {
            const int n = lineCount(width);
            m_height = n == 0 ? 0.0 : (n - 1) * m_shared->lineHeight() + m_shared->natural();
            m_width = width;
        }
        return m_height;
    }

    void call(QPainter &painter, const QRectF &rect) override
    {
        if (!m_shared->value().isEmpty())
            m_shared->paint(painter, rect, m_first, m_count);
    }

    bool call(double width, double room, Block &head, Block &tail) override
    {
        const int n = lineCount(width);
        if (m_shared->value().isEmpty() || room < m_shared->natural())
            return false;
        const int fit = int(std::floor((room - m_shared->natural()) / m_shared->lineHeight() + 1e-9)) + 1;
        if (fit >= n)
            return false;
        head = textLines(m_shared, m_first, fit);
        tail = textLines(m_shared, m_first + fit, -1);
        return true;
    }

private:
    int lineCount(double width) const
    {
        if (m_shared->value().isEmpty())
            return m_first == 0 ? 1 : 0;
        const int all = m_shared->lineCount(width) - m_first;
        return std::max(0, m_count < 0 ? all : std::min(all, m_count));
    }

    std::shared_ptr<SharedText> m_shared;
    int m_first;
    int m_count;
    double m_width = -1;
    double m_height = 0;
};

Block textLines(const std::shared_ptr<SharedText> &shared, int first, int count)
{
    return blockOf(std::make_shared<TextPiece>(shared, first, count));
}

// Measures answered from the last answer when asked again at the same width.
class RememberedHeight
{
protected:
    template<typename F>
    double remember(double width, F measure)
    {
        if (width != m_width) {
            m_height = measure();
            m_width = width;
        }
        return m_height;
    }

private:
    double m_width = -1;
    double m_height = 0;
};

class Column final : public MeasureCall::Callable, public PaintCall::Callable, public SplitCall::Callable,
                     RememberedHeight
{
public:
    Column(QList<Block> kids, double gap) : m_kids(std::move(kids)), m_gap(gap) {}

    double call(double width) override
    {
        return remember(width, [&] {
            double h = 0;
            for (qsizetype i = 0; i < m_kids.size(); ++i)
                h += m_kids.at(i).measure(width) + (i > 0 ? m_gap : 0);
            return h;
        });
    }

    void call(QPainter &painter, const QRectF &rect) override
    {
        double y = rect.top();
        for (qsizetype i = 0; i < m_kids.size(); ++i) {
            if (i > 0)
                y += m_gap;
            const double h = m_kids.at(i).measure(rect.width());
            m_kids.at(i).paint(painter, QRectF(rect.left(), y, rect.width(), h));
            y += h;
        }
    }

    bool call(double width, double room, Block &head, Block &tail) override
    {
        QList<Block> first;
        QList<Block> rest;
        double y = 0;
        qsizetype i = 0;
        bool cut = false;
        for (; i < m_kids.size(); ++i) {
            const Block &kid = m_kids.at(i);
            const double top = y + (i > 0 ? m_gap : 0);
            const double h = kid.measure(width);
            if (top + h <= room) {
                first << kid;
                y = top + h;
                continue;
            }
            Block kidHead, kidTail;
            // A child kept together goes over whole unless it is taller
            // than a page could hold.
            const bool whole = kid.keepTogether && h <= kPageHeight / 2;
            if (!whole && kid.split && room - top > 0 && kid.split(width, room - top, kidHead, kidTail)) {
                first << kidHead;
                rest << kidTail;
                ++i;
                cut = true;
            }
            break;
        }
        for (; i < m_kids.size(); ++i)
            rest << m_kids.at(i);
        // A heading at the foot of the head goes over with what it heads.
        while (!cut && !first.isEmpty() && first.last().keepWithNext)
            rest.prepend(first.takeLast());
        while (!first.isEmpty() && first.last().measure(width) <= 0) // no empty tail on the page
            rest.prepend(first.takeLast());
        if (first.isEmpty() || rest.isEmpty())
            return false;
        head = column(first, m_gap);
        tail = column(rest, m_gap);
        return true;
    }

private:
    QList<Block> m_kids;
    double m_gap;
};

class Panel final : public MeasureCall::Callable, public PaintCall::Callable, public SplitCall::Callable,
                    RememberedHeight
{
public:
    Panel(Block child, double padding, QColor fill, QColor border, double borderWidth, double fixedHeight,
          double radius)
        : m_child(std::move(child)), m_padding(padding), m_fill(fill), m_border(border), m_borderWidth(borderWidth),
          m_fixedHeight(fixedHeight), m_radius(radius)
    {
    }

    double call(double width) override
    {
        return remember(width, [&] {
            return m_fixedHeight > 0 ? m_fixedHeight : m_child.measure(width - 2 * m_padding) + 2 * m_padding;
        });
    }

    void call(QPainter &painter, const QRectF &rect) override
    {
        painter.save();
        painter.setPen(m_border.isValid() && m_borderWidth > 0 ? QPen(m_border, m_borderWidth) : QPen(Qt::NoPen));
        painter.setBrush(m_fill.isValid() ? QBrush(m_fill) : QBrush(Qt::NoBrush));
        if (m_radius > 0)
            painter.drawRoundedRect(rect.adjusted(0.3, 0.3, -0.3, -0.3), m_radius, m_radius);
        else
            painter.drawRect(rect);
        painter.restore();
        const double inner = rect.width() - 2 * m_padding;
        const double h = m_child.measure(inner);
        double top = rect.top() + m_padding;
        if (m_fixedHeight > 0) // contents centred vertically in a fixed-height box
            top = rect.top() + (rect.height() - h) / 2;
        m_child.paint(painter, QRectF(rect.left() + m_padding, top, inner, h));
    }

    // Only a box without a fixed height breaks (blockOf leaves it out).
    bool call(double width, double room, Block &head, Block &tail) override
    {
        Block childHead, childTail;
        if (!m_child.split || !m_child.split(width - 2 * m_padding, room - 2 * m_padding, childHead, childTail))
            return false;
        head = panel(childHead, m_padding, m_fill, m_border, m_borderWidth, 0, m_radius);
        tail = panel(childTail, m_padding, m_fill, m_border, m_borderWidth, 0, m_radius);
        return true;
    }

private:
    Block m_child;
    double m_padding;
    QColor m_fill;
    QColor m_border;
    double m_borderWidth;
    double m_fixedHeight;
    double m_radius;
};

class Flow final : public MeasureCall::Callable, public PaintCall::Callable, public SplitCall::Callable,
                   RememberedHeight
{
public:
    Flow(QList<Block> cells, double cellWidth, double lineGap, double gap)
        : m_kids(std::move(cells)), m_cellWidth(cellWidth), m_lineGap(lineGap), m_gap(gap)
    {
    }

    double call(double width) override
    {
        return remember(width, [&] {
            const int n = perLine(width);
            double h = 0;
            for (qsizetype start = 0; start < m_kids.size(); start += n)
                h += lineHeight(start, n) + (start > 0 ? m_lineGap : 0);
            return h;
        });
    }

    void call(QPainter &p, const QRectF &r) override
    {
        const int n = perLine(r.width());
        double y = r.top();
        for (qsizetype start = 0; start < m_kids.size(); start += n) {
            if (start > 0)
                y += m_lineGap;
            double x = r.left();
            for (qsizetype i = start; i < std::min<qsizetype>(start + n, m_kids.size()); ++i) {
                m_kids.at(i).paint(p, QRectF(x, y, m_cellWidth, m_kids.at(i).measure(m_cellWidth)));
                x += m_cellWidth + m_gap;
            }
            y += lineHeight(start, n);
        }
    }

    bool call(double width, double room, Block &head, Block &tail) override
    {
        const int n = perLine(width);
        double y = 0;
        qsizetype start = 0;
        for (; start < m_kids.size(); start += n) {
            const double h = lineHeight(start, n) + (start > 0 ? m_lineGap : 0);
            if (y + h > room)
                break;
            y += h;
        }
        if (start == 0 || start >= m_kids.size())
            return false;
        head = flow(m_kids.mid(0, start), m_cellWidth, m_lineGap, m_gap);
        tail = flow(m_kids.mid(start), m_cellWidth, m_lineGap, m_gap);
        return true;
    }

private:
    int perLine(double width) const { return std::max(1, int((width + m_gap) / (m_cellWidth + m_gap))); }

    double lineHeight(qsizetype start, int n) const
    {
        double h = 0;
        for (qsizetype i = start; i < std::min<qsizetype>(start + n, m_kids.size()); ++i)
            h = std::max(h, m_kids.at(i).measure(m_cellWidth));
        return h;
    }

    QList<Block> m_kids;
    double m_cellWidth;
    double m_lineGap;
    double m_gap;
};

} // namespace

namespace {

const Lines &paintedTextLines(const QString &text, const TextStyle &style, double width)
{
    PaintedTextKey key{text,  style.font,        style.color.rgba(),    width,
                       style.lineSpacing, style.maxLines, int(style.align), style.link};
    if (const auto it = tPaintedTexts.find(key); it != tPaintedTexts.end())
        return it->second;
    if (tPaintedTexts.size() >= kPaintedTextsKept)
        tPaintedTexts.clear();
    return tPaintedTexts.emplace(std::move(key), layoutLines(text, style, width)).first->second;
}

} // namespace

void paintText(QPainter &painter, const QRectF &rect, const QString &text, const TextStyle &style)
{
    if (text.isEmpty())
        return;
    drawLines(painter, rect, paintedTextLines(text, style, rect.width()), style, 0, -1);
}

Block text(const QString &value, TextStyle style)
{
    return textLines(std::make_shared<SharedText>(value, std::move(style)), 0, -1);
}

Block column(QList<Block> children, double gap)
{
    return blockOf(std::make_shared<Column>(std::move(children), gap));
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

Block panel(Block child, double padding, QColor fill, QColor border, double borderWidth, double fixedHeight,
            double radius)
{
    return blockOf(std::make_shared<Panel>(std::move(child), padding, fill, border, borderWidth, fixedHeight, radius),
                   fixedHeight <= 0);
}

Block flow(QList<Block> cells, double cellWidth, double lineGap, double gap)
{
    return blockOf(std::make_shared<Flow>(std::move(cells), cellWidth, lineGap, gap));
}

namespace {

constexpr double kCellPadding = 4;

struct TableShape
{
    TableStyle style;
    QList<double> widths(double width) const
    {
        double sum = 0;
        for (double w : style.weights)
            sum += w;
        QList<double> out;
        for (double w : style.weights)
            out << (sum > 0 ? width * w / sum : 0);
        return out;
    }
    TextStyle cellStyle(int column, bool header) const
    {
        TextStyle s;
        s.font = font(style.fontSize, header);
        s.color = style.text;
        s.align = style.align.value(column, Qt::AlignLeft);
        return s;
    }
};

// One row of a table: its cells are text blocks, so a very tall row can
// break between its lines like any text.
Block tableRow(const std::shared_ptr<const TableShape> &shape, QList<Block> cells, bool header)
{
    auto kids = std::make_shared<QList<Block>>(std::move(cells));
    Block b;
    b.measure = remembered([shape, kids](double width) {
        const QList<double> ws = shape->widths(width);
        double h = 0;
        for (qsizetype c = 0; c < kids->size(); ++c)
            h = std::max(h, kids->at(c).measure(ws.value(c) - 2 * kCellPadding));
        return h + 2 * kCellPadding;
    });
    b.paint = [shape, kids, header](QPainter &p, const QRectF &r) {
        const QList<double> ws = shape->widths(r.width());
        double x = r.left();
        p.save();
        for (qsizetype c = 0; c < kids->size(); ++c) {
            const QRectF cell(x, r.top(), ws.value(c), r.height());
            if (header && shape->style.headerFill.isValid())
                p.fillRect(cell, shape->style.headerFill);
            p.setPen(QPen(shape->style.line, shape->style.rule));
            p.setBrush(Qt::NoBrush);
            p.drawRect(cell);
            const QRectF inner = cell.adjusted(kCellPadding, kCellPadding, -kCellPadding, -kCellPadding);
            kids->at(c).paint(p, QRectF(inner.topLeft(), QSizeF(inner.width(), kids->at(c).measure(inner.width()))));
            x += ws.value(c);
        }
        p.restore();
    };
    b.split = [shape, kids, header](double width, double room, Block &head, Block &tail) {
        const QList<double> ws = shape->widths(width);
        QList<Block> first, rest;
        bool any = false;
        for (qsizetype c = 0; c < kids->size(); ++c) {
            const Block &cell = kids->at(c);
            const double inner = ws.value(c) - 2 * kCellPadding;
            Block h, t;
            if (cell.measure(inner) <= room - 2 * kCellPadding) {
                first << cell;
                rest << empty();
            } else if (cell.split && cell.split(inner, room - 2 * kCellPadding, h, t)) {
                first << h;
                rest << t;
                any = true;
            } else {
                return false;
            }
        }
        if (!any)
            return false;
        head = tableRow(shape, first, header);
        tail = tableRow(shape, rest, header);
        return true;
    };
    return b;
}

// Rows below a repeated header; breaks between rows.
Block tableBody(const std::shared_ptr<const TableShape> &shape, std::shared_ptr<const Block> headerRow,
                QList<Block> rows)
{
    auto body = std::make_shared<QList<Block>>(std::move(rows));
    Block b;
    b.measure = remembered([headerRow, body](double width) {
        double h = headerRow ? headerRow->measure(width) : 0;
        for (const Block &r : *body)
            h += r.measure(width);
        return h;
    });
    b.paint = [headerRow, body](QPainter &p, const QRectF &r) {
        double y = r.top();
        auto paintRow = [&](const Block &row) {
            const double h = row.measure(r.width());
            row.paint(p, QRectF(r.left(), y, r.width(), h));
            y += h;
        };
        if (headerRow)
            paintRow(*headerRow);
        for (const Block &row : *body)
            paintRow(row);
    };
    b.split = [shape, headerRow, body](double width, double room, Block &head, Block &tail) {
        double y = headerRow ? headerRow->measure(width) : 0;
        qsizetype fit = 0;
        for (; fit < body->size(); ++fit) {
            const double h = body->at(fit).measure(width);
            if (y + h > room)
                break;
            y += h;
        }
        if (fit >= body->size())
            return false;
        QList<Block> first = body->mid(0, fit);
        QList<Block> rest = body->mid(fit);
        if (fit == 0) {
            // Only a row taller than half a page is broken inside; a shorter
            // one moves to the next page whole.
            const Block &tall = body->first();
            Block h, t;
            if (tall.measure(width) <= (kPageHeight - kMarginTop - kMarginBottom) / 2 ||
                !tall.split(width, room - y, h, t))
                return false;
            first = {h};
            rest[0] = t;
        }
        head = tableBody(shape, headerRow, first);
        tail = tableBody(shape, headerRow, rest);
        return true;
    };
    return b;
}

} // namespace

Block table(const QList<QStringList> &rows, const TableStyle &style)
{
    if (rows.isEmpty())
        return empty();
    auto shape = std::make_shared<TableShape>();
    shape->style = style;
    auto rowOf = [&](const QStringList &cells, bool header) {
        QList<Block> texts;
        for (qsizetype c = 0; c < cells.size(); ++c)
            texts << text(cells.at(c), shape->cellStyle(int(c), header));
        return tableRow(shape, texts, header);
    };
    auto header = std::make_shared<const Block>(rowOf(rows.first(), true));
    QList<Block> body;
    for (qsizetype i = 1; i < rows.size(); ++i)
        body << rowOf(rows.at(i), false);
    return tableBody(shape, header, body);
}

namespace {
// Draws `image` (standing for `pixels`) over `box` around its centre.
void drawCovering(QPainter &painter, const QRectF &box, const QImage &image, QSize pixels, double radius)
{
    if (image.isNull() || pixels.isEmpty() || box.isEmpty())
        return;
    const double scale = std::max(box.width() / pixels.width(), box.height() / pixels.height());
    const QSizeF drawn(pixels.width() * scale, pixels.height() * scale);
    const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                        drawn.height());
    painter.save();
    QPainterPath clip;
    if (radius > 0)
        clip.addRoundedRect(box, radius, radius);
    else
        clip.addRect(box);
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.drawImage(target, image);
    painter.restore();
}
} // namespace

void paintCover(QPainter &painter, const QRectF &box, const QImage &image, double radius)
{
    drawCovering(painter, box, image, image.size(), radius);
}

void paintCover(QPainter &painter, const QRectF &box, const EmbeddedPhoto &photo, double radius)
{
    // The whole stand-in is drawn into the target, so the photograph that
    // replaces it fills the same place whatever its pixels.
    drawCovering(painter, box, photo.standIn, photo.size, radius);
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
           const std::function<bool()> &newPage, const std::function<void()> &checkpoint)
{
    struct Placed { Block block; int page; double y; double height; };
    QList<Placed> placed;
    int page = 1;
    const auto top = [&](int p) { return kMarginTop + (frame.headerHeight ? frame.headerHeight(p) : 0); };
    const double bottom = kPageHeight - kMarginBottom - frame.footerHeight;
    double y = top(page);
    bool pageHasContent = false;
    auto nextPage = [&]() {
        ++page;
        y = top(page);
        pageHasContent = false;
    };
    // Whether a first piece of `block` fits in `room`.
    auto startsIn = [](const Block &block, double room) {
        if (block.pageBreak || block.measure(kContentWidth) <= room)
            return true;
        Block head, tail;
        return block.split && block.split(kContentWidth, room, head, tail);
    };
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (checkpoint)
            checkpoint();
        if (blocks.at(i).pageBreak) {
            nextPage();
            continue;
        }
        Block current = blocks.at(i);
        while (true) {
            const double h = current.measure(kContentWidth);
            if (h <= 0)
                break;
            const double room = bottom - y;
            if (current.keepWithNext && pageHasContent && i + 1 < blocks.size() && h <= room &&
                !startsIn(blocks.at(i + 1), room - h)) {
                nextPage();
                continue;
            }
            if (h <= room) {
                placed.append({std::move(current), page, y, h});
                y += h;
                pageHasContent = true;
                break;
            }
            if (current.keepTogether && pageHasContent && h <= bottom - top(page + 1)) {
                nextPage();
                continue;
            }
            Block head, tail;
            if (current.split && current.split(kContentWidth, room, head, tail)) {
                const double headHeight = head.measure(kContentWidth);
                if (headHeight > 0) {
                    placed.append({std::move(head), page, y, headHeight});
                    nextPage();
                    current = std::move(tail);
                    continue;
                }
            }
            if (pageHasContent) {
                nextPage();
                continue;
            }
            // Neither breaks nor fits an empty page: drawn scaled below.
            placed.append({std::move(current), page, y, h});
            y += h;
            pageHasContent = true;
            break;
        }
    }
    const int pageCount = page;
    qsizetype next = 0;
    for (int p = 1; p <= pageCount; ++p) {
        if (checkpoint)
            checkpoint();
        if (p > 1 && !newPage())
            break;
        for (; next < placed.size() && placed.at(next).page == p; ++next) {
            const Placed &item = placed.at(next);
            const double room = bottom - top(p);
            if (item.height > room) {
                const double scale = room / item.height;
                painter.save();
                painter.translate(kMarginLeft, item.y);
                painter.scale(scale, scale);
                item.block.paint(painter, QRectF(0, 0, kContentWidth, item.height));
                painter.restore();
            } else {
                item.block.paint(painter, QRectF(kMarginLeft, item.y, kContentWidth, item.height));
            }
        }
        if (frame.paintFrame)
            frame.paintFrame(painter, p, pageCount);
    }
    return pageCount;
}

} // namespace ostrel::pdf
