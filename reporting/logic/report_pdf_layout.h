#pragma once
// A small flowing layout for the PDF reports, in points on A4 portrait:
// blocks measured at a width and painted into a rectangle, placed top to
// bottom and carried over to the next page when they do not fit. Blocks
// are plain functions, so the report sections compose them freely; the
// layout runs twice (place, then paint) so every page knows the page count.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class QPainter;
class QPaintDevice;

namespace ostrel::pdf {

inline constexpr double kPageWidth = 595.28;
inline constexpr double kPageHeight = 841.89;
inline constexpr double kMarginLeft = 28;
inline constexpr double kMarginTop = 26;
inline constexpr double kMarginRight = 28;
inline constexpr double kMarginBottom = 28;
inline constexpr double kContentWidth = kPageWidth - kMarginLeft - kMarginRight;
// Photographs go into the document at this many pixels per point of their
// drawn size, so a thumbnail never carries a full-size image.
inline constexpr double kImagePixelsPerPoint = 2.0;

// The device whose font metrics every measurement uses (the PDF writer's).
void setMeasureDevice(QPaintDevice *device);
QPaintDevice *measureDevice();

QFont font(double points, bool bold = false);
// The advance of `text` in `font` on the measuring device, remembered for
// the document: labels repeat on every card.
double textAdvance(const QString &text, const QFont &font);

// A function that its copies share: blocks are copied into one another's
// parts and pieces at every level of a document, and a copy of a
// std::function copies everything its function holds, blocks and all.
// Copies of a SharedCall call the one function they were made from (and
// share whatever it remembers).
template<typename Signature>
class SharedCall;

template<typename R, typename... Args>
class SharedCall<R(Args...)>
{
public:
    SharedCall() = default;
    SharedCall(std::nullptr_t) {}
    template<typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, SharedCall> &&
                                                     std::is_invocable_r_v<R, std::decay_t<F> &, Args...>>>
    SharedCall(F &&function) : m_call(std::make_shared<Holder<std::decay_t<F>>>(std::forward<F>(function)))
    {
    }

    // What a SharedCall calls. One object may implement the calls of several
    // signatures and be shared by the SharedCalls of each (a block's parts).
    struct Callable
    {
        virtual ~Callable() = default;
        virtual R call(Args... args) = 0;
    };
    explicit SharedCall(std::shared_ptr<Callable> call) : m_call(std::move(call)) {}

    R operator()(Args... args) const { return m_call->call(std::forward<Args>(args)...); }
    explicit operator bool() const { return bool(m_call); }

private:
    template<typename F>
    struct Holder final : Callable
    {
        template<typename G>
        explicit Holder(G &&g) : function(std::forward<G>(g)) {}
        R call(Args... args) override { return function(std::forward<Args>(args)...); }
        F function;
    };

    std::shared_ptr<Callable> m_call;
};

struct Block
{
    SharedCall<double(double width)> measure;
    SharedCall<void(QPainter &painter, const QRectF &rect)> paint;
    // Optional: cuts the block laid out at `width` into a head at most `room`
    // high and the tail that continues on the next page. False when not even
    // a first piece (a line, a row, a line of cells) fits in `room`.
    SharedCall<bool(double width, double room, Block &head, Block &tail)> split;
    bool pageBreak = false;    // a break, not a block: the next block starts a new page
    bool keepWithNext = false; // a heading: never left alone at the foot of a page
    bool keepTogether = false; // moved to the next page whole rather than broken, when it fits one
};

// `measure` answering from its last answer when asked again at the same
// width: for blocks of one's own whose measuring lays out text (the
// layout's own blocks do this already). A block is measured again and again
// while pages are filled and broken; it always measures the same at the
// same width. The function is held in the one object that remembers.
template<typename F, typename = std::enable_if_t<std::is_invocable_r_v<double, std::decay_t<F> &, double>>>
SharedCall<double(double width)> remembered(F measure)
{
    struct Remembered
    {
        std::decay_t<F> measure;
        double width = -1;
        double height = 0;
        double operator()(double at)
        {
            if (at != width) {
                height = measure(at);
                width = at;
            }
            return height;
        }
    };
    return Remembered{std::move(measure)};
}

// A block's calls, for an object of one's own that answers several of them.
using MeasureCall = SharedCall<double(double width)>;
using PaintCall = SharedCall<void(QPainter &painter, const QRectF &rect)>;
using SplitCall = SharedCall<bool(double width, double room, Block &head, Block &tail)>;

// The block whose measure, paint and (when `splits`, for an object that
// answers it) split one object answers: one allocation where separate
// functions took one each, and their captures copied the same children and
// colours again.
template<typename Parts>
Block blockOf(std::shared_ptr<Parts> parts, bool splits = true)
{
    Block b;
    b.measure = MeasureCall(std::shared_ptr<MeasureCall::Callable>(parts));
    b.paint = PaintCall(std::shared_ptr<PaintCall::Callable>(parts));
    if constexpr (std::is_base_of_v<SplitCall::Callable, Parts>) {
        if (splits)
            b.split = SplitCall(std::shared_ptr<SplitCall::Callable>(std::move(parts)));
    }
    return b;
}

Block spacer(double height);
Block pageBreak();
Block empty();
// The block marked as a heading that stays with the block after it.
Block keptWithNext(Block block);
// The block kept on one page: one that does not fit the rest of a page
// starts the next; only one taller than a page is broken.
Block keptTogether(Block block);
// `body` whose every piece carried over to a next page starts with
// `heading` (a card's title marked as continued), `gap` below it.
Block continuedWith(Block body, Block heading, double gap);
// The same with the heading made when the body is first carried over: most
// bodies (a report's cards) never are, and a heading made for each of them
// would be held, unused, until its page is painted.
Block continuedWith(Block body, std::function<Block()> makeHeading, double gap);

struct TextStyle
{
    QFont font = pdf::font(8);
    QColor color = Qt::black;
    double lineSpacing = 1.0; // multiple of the font's line height
    int maxLines = 0;         // 0: no limit
    Qt::Alignment align = Qt::AlignLeft;
    QString link;             // a link target makes the text underlined and clickable
};

// Text that breaks between its lines when it does not fit a page.
Block text(const QString &text, TextStyle style);
double textHeight(const QString &text, const TextStyle &style, double width);
void paintText(QPainter &painter, const QRectF &rect, const QString &text, const TextStyle &style);

// Children top to bottom with `gap` between them; breaks inside the child
// that crosses the page's foot, keeping a heading child with what follows.
Block column(QList<Block> children, double gap = 0);
// Children side by side, widths in proportion to `weights` (equal when
// empty), `gap` between them; as high as the tallest.
Block row(QList<Block> children, QList<double> weights = {}, double gap = 0);
// A child inside a padded box with an optional fill, border and corner
// radius; a box without a fixed height breaks with its child, each piece
// boxed on its own page.
Block panel(Block child, double padding, QColor fill, QColor border = QColor(), double borderWidth = 0,
            double fixedHeight = 0, double radius = 0);
// Cells of one width flowing left to right and wrapping, `lineGap` between
// lines of cells; breaks between the lines.
Block flow(QList<Block> cells, double cellWidth, double lineGap, double gap);

struct TableStyle
{
    QList<double> weights;            // column widths in proportion
    QList<Qt::Alignment> align;       // per column; left when missing
    double fontSize = 8;
    double rule = 0.5;
    QColor text;
    QColor line;
    QColor headerFill;
};
// A table with rules around every cell and a tinted header row (rows[0]).
// It breaks between rows and repeats the header row on every continued
// page; a row taller than half a page breaks between its lines.
Block table(const QList<QStringList> &rows, const TableStyle &style);

// Draws `image` so that it covers `box` around its centre, clipped to the
// box (rounded by `radius`), at the image's own resolution: the document
// carries the whole photograph, which can be zoomed into.
void paintCover(QPainter &painter, const QRectF &box, const QImage &image, double radius = 0);

// A photograph a report document carries as the JPEG it was prepared as
// (ReportPdfDocument::embedJpeg): drawn through a small stand-in image that
// the document swaps for the JPEG when it is finished.
struct EmbeddedPhoto
{
    QImage standIn;
    QSize size; // the photograph's pixels

    bool isNull() const { return standIn.isNull(); }
};
// paintCover for an embedded photograph.
void paintCover(QPainter &painter, const QRectF &box, const EmbeddedPhoto &photo, double radius = 0);

// The image scaled and cropped to fill `size` points around its centre, at
// kImagePixelsPerPoint.
QImage coverImage(const QImage &image, QSizeF size);
// The image scaled to fit inside `size` points, at kImagePixelsPerPoint.
QImage containImage(const QImage &image, QSizeF size);

struct PageFrame
{
    // Height reserved at the top of a page (below the top margin) and at its
    // bottom (above the bottom margin); painted after the page's blocks.
    std::function<double(int page)> headerHeight;
    double footerHeight = 0;
    std::function<void(QPainter &painter, int page, int pageCount)> paintFrame;
};

// Places the blocks and paints every page on `painter`, whose device must
// be a PDF writer with A4 pages at 72 dpi. Returns the page count. A block
// that does not fit the rest of a page is broken where it can be, or moved
// to the next page; only a block that can neither break nor fit an empty
// page (a fixed picture taller than a page) is drawn scaled to fit.
// `checkpoint`, when given, is called before each block is placed and each
// page is painted; what it raises (a cancel) ends the layout there.
int layOut(QPainter &painter, const QList<Block> &blocks, const PageFrame &frame,
           const std::function<bool()> &newPage, const std::function<void()> &checkpoint = {});

} // namespace ostrel::pdf
