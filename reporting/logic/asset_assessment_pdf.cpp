/*
 * Builds the asset assessment PDF. `buildRecords` merges the main assets with their
 * additional-asset documents into ordered records, and `photoList` gathers the unique photograph
 * references. `buildInto` assembles a list of Blocks (dashboard, overview, spatial view, analysis,
 * attention register, one card per record, closing summary), and ReportPdfDocument lays them out
 * into pages. Each Block is a measure/paint closure pair, and several capture the local Report by
 * reference, so it must outlive `layOutPages`. Photographs are prepared by a ReportPhotoFeed and
 * embedded lazily through `Report::photo` the first time a thumbnail is painted; one that cannot
 * be loaded throws and stops the build. The note, colour and link helpers turn raw record fields
 * into printed text.
 */
#include "reporting/logic/asset_assessment_pdf.h"

#include "common/data_folder.h"
#include "common/json_text.h"

#include "reporting/logic/report_coordinate_plot.h"
#include "reporting/logic/report_errors.h"
#include "reporting/logic/report_folder.h"
#include "reporting/logic/report_pdf_layout.h"
#include "reporting/logic/report_pdf_look.h"
#include "workspace/logic/json_rules.h"
#include "workspace/logic/photo_identity.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace ostrel {

using namespace pdf;

namespace {




// ---- images ----------------------------------------------------------------

// ---- shared blocks ---------------------------------------------------------

Block sectionTitle(const QString &title, const QString &subtitle)
{
    // keptWithNext stops a section heading from ending a page on its own; the 8 pt spacer
    // separates it from the section's first block.
    return keptWithNext(
        column({text(title, style(18, true, kNavy)), text(subtitle, style(8.5, false, kMuted)), spacer(8)}, 2));
}

// A tinted panel with an 8 pt margin, used for the two kinds of note on a record card.
Block noteBox(const QString &title, const QString &body)
{
    return panel(column({text(title, style(7, true, kNavy)), text(body, style(7.5, false, kNavy, 1.2))}, 3), 8,
                 kTint);
}

// The small note line is added only when given, so a card with no note is two lines tall.
Block kpi(const QString &value, const QString &label, QColor color, const QString &note = QString())
{
    QList<Block> parts{text(value, style(22, true, color)), text(label, style(7.5, true, kNavy))};
    if (!note.isEmpty())
        parts << text(note, style(6.5, false, kMuted));
    return panel(column(parts, 2), 6, kWhite, kLine, 0.5, 72);
}

// Fixed 12 pt high: the label takes 92 pt, the track starts at 96 pt and is 125 pt long, and the
// value is printed right-aligned after it. The fill fraction is clamped to 1, and a maximum of 0
// or less draws an empty track; value 3 of maximum 12 fills 31.25 pt. The count is printed
// truncated to an integer.
Block bar(const QString &label, double value, double maximum, QColor color)
{
    Block b;
    b.measure = [](double) { return 12.0; };
    b.paint = [label, value, maximum, color](QPainter &p, const QRectF &r) {
        TextStyle ls = style(7, false, kNavy, 1.0, 1);
        paintText(p, QRectF(r.left(), r.top(), 92, r.height()), label, ls);
        const QRectF track(r.left() + 96, r.top() + 2, 125, 8);
        p.fillRect(track, kTint);
        double f = maximum > 0 ? std::min(1.0, value / maximum) : 0.0;
        if (f > 0)
            p.fillRect(QRectF(track.left(), track.top(), 125 * f, 8), color);
        paintText(p, QRectF(track.right() + 2, r.top(), 26, r.height()), num(qint64(value)),
                  style(7, true, kNavy, 1.0, 1, Qt::AlignRight));
    };
    return b;
}

Block meta(const QString &label, const QString &value)
{
    return column({text(label, style(7, true, kNavy)), text(value, style(8.5, false, kNavy, 1.0, 2))}, 2);
}

Block smallStat(const QString &value, const QString &label)
{
    return panel(column({text(value, style(18, true, kNavy, 1.0, 0, Qt::AlignHCenter)),
                         text(label, style(7, false, kMuted, 1.0, 0, Qt::AlignHCenter))},
                        2),
                 8, kWhite, kLine, 0.5);
}

// Bars are scaled to the total asset count, so each bar shows its share of the whole scope; with a
// total of 0 all tracks stay empty.
Block dashboardBlock(const QString &title, const QList<std::tuple<QString, int, QColor>> &rows, int total)
{
    QList<Block> parts{text(title, style(9, true, kNavy))};
    for (const auto &[label, count, color] : rows)
        parts << bar(label, count, total, color);
    return panel(column(parts, 4), 9, kWhite, kLine, 0.5);
}

// Bars are scaled to the first entry's count, so the first row fills its track; an empty breakdown
// shows a placeholder line instead.
Block rankBlock(const QString &title, const ReportCounts &counts, QColor color)
{
    const ReportCounts rows = assetReportCompactBreakdown(counts, 6, false);
    QList<Block> parts{text(title, style(9, true, kNavy))};
    if (rows.isEmpty()) {
        parts << text(QStringLiteral("No populated data"), style(8, false, kMuted));
    } else {
        const int maximum = rows.entries().first().second;
        for (const auto &[key, count] : rows.entries())
            parts << bar(key, count, maximum, color);
    }
    return panel(column(parts, 4), 9, kWhite, kLine, 0.5);
}

// With `cover` the image is cropped to fill the box; otherwise it is scaled to fit and centred,
// with its pixel size converted to points through kImagePixelsPerPoint. The border is drawn only
// for a valid colour, so passing QColor() omits it.
Block imageBlock(const QImage &image, double height, bool cover, QColor border = kLine)
{
    Block b;
    b.measure = [height](double) { return height; };
    b.paint = [image, height, cover, border](QPainter &p, const QRectF &r) {
        const QRectF box(r.left(), r.top(), r.width(), height);
        const QImage shown = cover ? coverImage(image, box.size()) : containImage(image, box.size());
        QRectF target = box;
        if (!cover && !shown.isNull()) {
            const QSizeF s(shown.width() / kImagePixelsPerPoint, shown.height() / kImagePixelsPerPoint);
            target = QRectF(box.left() + (box.width() - s.width()) / 2, box.top() + (box.height() - s.height()) / 2,
                            s.width(), s.height());
        }
        if (!shown.isNull())
            p.drawImage(target, shown);
        if (border.isValid()) {
            p.save();
            p.setPen(QPen(border, 0.5));
            p.setBrush(Qt::NoBrush);
            p.drawRect(box);
            p.restore();
        }
    };
    return b;
}

// A box of a fixed size.
Block fixedBox(double width, double height, std::function<void(QPainter &, const QRectF &)> paint)
{
    Block b;
    b.measure = [height](double) { return height; };
    // The painted box always has the fixed size at the given rectangle's top-left, whatever size
    // the layout offers.
    b.paint = [width, height, paint](QPainter &p, const QRectF &r) { paint(p, QRectF(r.left(), r.top(), width, height)); };
    return b;
}

// A table with rules around and between all cells, the header row repeated
// on every page it continues on.
Block table(const QList<QStringList> &rows, const QList<double> &weights, const QList<Qt::Alignment> &align,
            double rule)
{
    // Passes the shared table look: 8 pt text, navy header, line colour for the rules and tint for
    // shading, with the caller's column weights, alignments and rule width.
    return pdf::table(rows, TableStyle{weights, align, 8, rule, kNavy, kLine, kTint});
}

// ---- the report's sections -------------------------------------------------

struct Report
{
    WorkspaceRecord workspace;
    QList<AssetReportRecord> records;
    // Optional so that it can be constructed from `records` after buildRecords has filled them.
    std::optional<AssetReportStats> stats;
    QImage workspaceLogo;
    QImage brandLogo;
    QImage snapshot;
    // The photographs by photo key, each an index into the feed; a photo
    // is taken from the feed when its page is first painted.
    QHash<QString, qsizetype> photoIndex;
    // Returns the embedded photograph for a feed index and throws ReportStateError when it cannot
    // be loaded.
    std::function<EmbeddedPhoto(qsizetype index)> photo;
    QDateTime generatedAt;
    QString scopeLabel;
};

// Requires `r.stats` to be set. The banner captures `r` by reference, so it is painted from the
// live Report during layout.
Block dashboard(const Report &r)
{
    const AssetReportStats &s = *r.stats;
    Block banner;
    banner.measure = [](double) { return 78.0; };
    banner.paint = [&r](QPainter &p, const QRectF &rect) {
        p.fillRect(rect, kNavy);
        double x = rect.left() + 14;
        if (!r.brandLogo.isNull()) {
            p.drawImage(QRectF(x, rect.top() + 14, 50, 50), coverImage(r.brandLogo, QSizeF(50, 50)));
            x += 62;
        }
        paintText(p, QRectF(x, rect.top() + 16, 300, 28), QStringLiteral("OSTREL"), style(22, true, kWhite));
        paintText(p, QRectF(x, rect.top() + 44, 320, 18), QStringLiteral("ASSET ASSESSMENT DASHBOARD"),
                  style(13, true, kLightBlue));
        double right = rect.right() - 14;
        // The first ten characters of the ISO form, which are the date part.
        const QString date = r.generatedAt.toString(Qt::ISODate).left(10);
        paintText(p, QRectF(right - 70, rect.top() + 26, 70, 10), QStringLiteral("Generated"),
                  style(7, false, kWhite, 1.0, 1, Qt::AlignRight));
        paintText(p, QRectF(right - 70, rect.top() + 37, 70, 12), date, style(8, true, kWhite, 1.0, 1, Qt::AlignRight));
        // The workspace logo sits in a 38 pt square left of the 80 pt date column.
        right -= 80;
        if (!r.workspaceLogo.isNull()) {
            const QImage logo = containImage(r.workspaceLogo, QSizeF(38, 38));
            const QSizeF size(logo.width() / kImagePixelsPerPoint, logo.height() / kImagePixelsPerPoint);
            p.drawImage(QRectF(right - 38 + (38 - size.width()) / 2, rect.top() + 20 + (38 - size.height()) / 2,
                               size.width(), size.height()),
                        logo);
        }
    };
    const int total = s.total();
    // The share of assets answering yes, to one decimal place: 7 yes out of 20 gives "35.0%"; an
    // empty scope shows "0.0%" rather than dividing by zero.
    const QString responsive =
        total > 0 ? QString::number(double(s.automationYes()) / total * 100.0, 'f', 1) + QLatin1Char('%')
                  : QStringLiteral("0.0%");
    return column(
        {banner,
         row({meta(QStringLiteral("WORKSPACE"), r.workspace.name()), meta(QStringLiteral("FILES / LAYERS"), r.scopeLabel),
              meta(QStringLiteral("ASSESSMENT SCOPE"), QStringLiteral("Current recorded assessment data"))},
             {1, 2, 1}, 10),
         row({kpi(num(total), QStringLiteral("TOTAL ASSETS"), kBlue, QStringLiteral("In scope")),
              kpi(num(s.working()), QStringLiteral("WORKING"), kGreen, s.percent(s.working())),
              kpi(num(s.attention()), QStringLiteral("REQUIRE ATTENTION"), kRed, s.percent(s.attention())),
              kpi(num(s.pending()), QStringLiteral("CONDITION PENDING"), kAmber, s.percent(s.pending())),
              kpi(num(s.automationYes()), QStringLiteral("AUTOMATION YES"), kPurple, s.percent(s.automationYes())),
              kpi(num(s.photos()), QStringLiteral("ASSESSMENT PHOTOS"), kBlue, QStringLiteral("Captured"))},
             {}, 6),
         row({dashboardBlock(QStringLiteral("FUNCTIONAL CONDITION"),
                             {{QStringLiteral("Working"), s.working(), kGreen},
                              {QStringLiteral("Requires attention"), s.attention(), kRed},
                              {QStringLiteral("Condition pending"), s.pending(), kAmber}},
                             total),
              dashboardBlock(QStringLiteral("AUTOMATION RESPONSE"),
                             {{QStringLiteral("Yes"), s.automationYes(), kGreen},
                              {QStringLiteral("No"), s.automationNo(), kRed},
                              {QStringLiteral("Unsure / not recorded"), s.automationOther(), kMuted}},
                             total)},
             {}, 10),
         row({rankBlock(QStringLiteral("ASSET TYPE BREAKDOWN"), s.assetTypes(), kBlue),
              rankBlock(QStringLiteral("SURFACE BREAKDOWN"), s.surfaces(), kGreen)},
             {}, 10),
         row({smallStat(num(s.withNotes()), QStringLiteral("NOTES / FINDINGS")),
              smallStat(num(s.models().size()), QStringLiteral("MODELS / TYPES")),
              smallStat(num(s.files().size()), QStringLiteral("FILES / LAYERS")),
              smallStat(responsive, QStringLiteral("AUTOMATION RESPONSIVE"))},
             {}, 8),
         panel(text(QStringLiteral("This dashboard is a visual interpretation of the captured assessment data. The pages "
                                   "that follow contain the complete scope, analysis, exact coordinates, notes and "
                                   "photographic evidence for every included asset."),
                    style(8, false, kNavy, 1.2)),
               10, kTint)},
        12);
}

// Returns the entry with the highest count; only a strictly greater count replaces the current
// one, so on a tie the first entry wins. Empty counts give an empty label and 0, which is why
// callers check isEmpty first.
QPair<QString, int> topOf(const ReportCounts &counts)
{
    QPair<QString, int> top;
    bool first = true;
    for (const auto &[key, count] : counts.entries()) {
        if (first || count > top.second)
            top = {key, count};
        first = false;
    }
    return top;
}

Block overviewNarrative(const AssetReportStats &s, const QString &scopeLabel)
{
    const TextStyle paragraph = style(10, false, kNavy, 2.0);
    QList<Block> parts;
    // The wording depends on the exact label "Entire workspace", which scopeLabel produces when no
    // files are selected.
    parts << text(QStringLiteral("This Asset Assessment Report contains ") + num(s.total()) +
                      QStringLiteral(" mapped asset records from ") +
                      (scopeLabel == QLatin1String("Entire workspace") ? QStringLiteral("the complete current workspace")
                                                                       : QStringLiteral("the selected report scope")) +
                      QStringLiteral(". It reflects the information recorded in Ostrel Manager at the time of generation "
                                     "and does not infer unrecorded engineering conclusions."),
                  paragraph);
    if (!s.assetTypes().isEmpty()) {
        const auto top = topOf(s.assetTypes());
        QString p = top.first + QStringLiteral(" is the most frequently recorded asset type (") + num(top.second) +
                    QStringLiteral(" records");
        // The percentage is added only for a non-empty scope.
        if (s.total() > 0)
            p += QStringLiteral(", ") + s.percent(top.second) + QStringLiteral(" of the scope");
        p += QStringLiteral(").");
        if (!s.surfaces().isEmpty()) {
            const auto surface = topOf(s.surfaces());
            p += QStringLiteral(" The largest recorded surface/location category is ") + surface.first +
                 QStringLiteral(" (") + num(surface.second) + QStringLiteral(" records).");
        }
        parts << text(p, paragraph);
    }
    parts << text(QStringLiteral("Functional condition is recorded as Working for ") + num(s.working()) +
                      QStringLiteral(" assets and Requires Attention for ") + num(s.attention()) + QStringLiteral(". ") +
                      num(s.pending()) +
                      QStringLiteral(" records do not currently carry a definitive functional condition and are "
                                     "therefore shown neutrally as Condition Pending rather than being treated as failed."),
                  paragraph);
    parts << text(num(s.photos()) + QStringLiteral(" assessment photographs and ") + num(s.withNotes()) +
                      QStringLiteral(" records containing notes/findings form part of the captured evidence. Photographs "
                                     "are kept with their relevant pin in the detailed register rather than duplicated "
                                     "in a separate photo appendix."),
                  paragraph);
    // More space between paragraphs than the double-spaced lines have
    // between them, so each paragraph reads as one.
    return column(parts, 18);
}

Block scopeTable(const QList<AssetReportRecord> &records)
{
    // A record listed under several files counts once under each, so the PINS column can add up to
    // more than the number of records. The code-unit order is case-sensitive: "Zone" sorts before
    // "alpha".
    std::map<QString, int> counts; // QString orders by code units
    for (const AssetReportRecord &r : records)
        for (const QString &f : r.files)
            ++counts[f];
    QList<QStringList> rows{{QStringLiteral("FILE / LAYER"), QStringLiteral("PINS")}};
    for (const auto &[name, count] : counts)
        rows << QStringList{name, num(count)};
    return table(rows, {4, 1}, {Qt::AlignLeft, Qt::AlignRight}, 0.5);
}

QList<Block> analysisBlocks(const AssetReportStats &s)
{
    // `remove` is passed through to assetReportCompactBreakdown; it is true for the four free-text
    // categories and false for automation and condition.
    struct Spec { QString title; const ReportCounts *map; QColor color; bool remove; };
    const Spec specs[] = {
        {QStringLiteral("Asset Types"), &s.assetTypes(), kBlue, true},
        {QStringLiteral("Surfaces / Locations"), &s.surfaces(), kGreen, true},
        {QStringLiteral("Models / Types"), &s.models(), kPurple, true},
        {QStringLiteral("Automation Response"), &s.automationMap(), kAmber, false},
        {QStringLiteral("Functional Condition"), &s.functionalityMap(), kRed, false},
        {QStringLiteral("Files / Layers"), &s.files(), kBlue, true},
    };
    QList<Block> out;
    for (const Spec &spec : specs) {
        const ReportCounts rows = assetReportCompactBreakdown(*spec.map, 9, spec.remove);
        // Categories with nothing to show are left out entirely, as the section subtitle promises.
        if (rows.isEmpty())
            continue;
        QList<Block> parts{text(spec.title, style(12, true, kNavy))};
        const int maximum = rows.entries().first().second;
        for (const auto &[key, count] : rows.entries())
            parts << bar(key, count, maximum, spec.color);
        out << panel(column(parts, 4), 10, QColor(), kLine, 0.5) << spacer(10);
    }
    return out;
}

Block attentionTable(const QList<AssetReportRecord> &records)
{
    // The caller adds this table only when there are attention records, so the empty block is a
    // fallback.
    if (records.isEmpty())
        return empty();
    QList<QStringList> rows{{QStringLiteral("PIN"), QStringLiteral("ASSET"), QStringLiteral("LOCATION"),
                             QStringLiteral("CONDITION"), QStringLiteral("FINDING")}};
    for (const AssetReportRecord &r : records) {
        // The finding falls back from the assessment note to the pin note, then to "Recorded
        // issue", so the column is never blank.
        QString finding = r.assessmentNote;
        if (finding.isEmpty())
            finding = r.pinNote;
        if (finding.isEmpty())
            finding = QStringLiteral("Recorded issue");
        rows << QStringList{r.pinLabel, r.title, r.surface, r.functionalCondition, finding};
    }
    return table(rows, {0.8, 2.4, 1.5, 1.4, 3.0}, {}, 0.4);
}

Block dataRecordSummary(const AssetReportStats &s)
{
    // keptTogether keeps the closing summary panel in one piece on a single page.
    return keptTogether(panel(column({text(QStringLiteral("DATA RECORD SUMMARY"), style(10, true, kWhite)),
                         text(QStringLiteral("This report contains ") + num(s.total()) +
                                  QStringLiteral(" mapped asset records across ") + num(s.files().size()) +
                                  QStringLiteral(" file/layer categories, including ") + num(s.photos()) +
                                  QStringLiteral(" assessment photographs and ") + num(s.withNotes()) +
                                  QStringLiteral(" records with notes/findings. Detailed records reflect the "
                                                 "information captured in Ostrel Manager at the time this report was "
                                                 "generated."),
                              style(8, false, kWhite, 2.0))},
                        4),
                 12, kNavy));
}

// Used only when there is no map snapshot. Its 280 pt height matches the snapshot image, and the
// dot positions come precomputed relative to the plot's top-left corner.
Block coordinatePlot(const QList<AssetReportRecord> &records)
{
    const ReportCoordinatePlot plot = ReportCoordinatePlot::fromRecords(records);
    if (!plot.hasPositions)
        return text(QStringLiteral("No coordinates available."), style(8, false, kNavy));
    Block b;
    b.measure = [](double) { return 280.0; };
    b.paint = [plot](QPainter &p, const QRectF &r) {
        p.save();
        p.setPen(QPen(kLine, 0.5));
        p.setBrush(kTint);
        p.drawRect(r);
        // Clipping keeps any dot near the edge inside the framed box.
        p.setClipRect(r);
        p.setPen(Qt::NoPen);
        for (const ReportPlotDot &dot : plot.dots) {
            p.setBrush(dot.requiresAttention ? kRed : kBlue);
            p.drawEllipse(QRectF(r.left() + dot.topLeft.x(), r.top() + dot.topLeft.y(), 3, 3));
        }
        paintText(p, QRectF(r.left() + 10, r.bottom() - 8 - 10, r.width() - 20, 10),
                  QStringLiteral("Coordinate distribution fallback (satellite static map unavailable)"),
                  style(7, false, kMuted));
        p.restore();
    };
    return b;
}

// Hides blank values and the placeholder words, case-insensitively and after trimming, so "  Not
// Recorded " is not printed and a card lists only captured data.
bool fieldShown(const QString &value)
{
    const QStringView v = QStringView(value).trimmed();
    return !v.isEmpty() && v.compare(QLatin1String("not recorded"), Qt::CaseInsensitive) != 0 &&
           v.compare(QLatin1String("unspecified"), Qt::CaseInsensitive) != 0 &&
           v.compare(QLatin1String("condition pending"), Qt::CaseInsensitive) != 0;
}

// A field of a card: its label, and its value beside it on as many lines as
// it needs. One object answers the cell's measure and paint: a card holds
// a dozen of these until its page is painted.
class FieldCell final : public MeasureCall::Callable, public PaintCall::Callable
{
public:
    // The label's width is measured once here; measure and paint then reuse it for every width the
    // layout tries.
    FieldCell(QString label, TextStyle labelStyle, Block value)
        : m_label(std::move(label)), m_labelStyle(std::move(labelStyle)),
          m_labelWidth(textAdvance(m_label, m_labelStyle.font)), m_value(std::move(value))
    {
    }

    // The value's own measure remembers its height at a width.
    double call(double width) override { return m_value.measure(valueWidth(width)); }

    // The label gets a single 10 pt line; the value is painted beside it at the same width its
    // measure was asked for.
    void call(QPainter &p, const QRectF &r) override
    {
        paintText(p, QRectF(r.left(), r.top(), m_labelWidth + 2, 10), m_label, m_labelStyle);
        m_value.paint(p, QRectF(r.left() + m_labelWidth + 2, r.top(), valueWidth(r.width()), r.height()));
    }

private:
    // The label width plus 4 pt is taken off, with at least 20 pt left: a 158 pt cell with a 60 pt
    // label leaves 94 pt.
    double valueWidth(double width) const { return std::max(20.0, width - m_labelWidth - 4); }

    QString m_label;
    TextStyle m_labelStyle;
    double m_labelWidth;
    Block m_value;
};

// A card's title row: the pin label chip, the title and the attention mark;
// never alone at the foot of a page.
Block cardTitleRow(const QString &label, const QString &title, double titleSize, bool attention)
{
    // Attention records get a red chip on a pale red ground, and the rest a blue chip on the tint.
    const TextStyle chipStyle = style(7.5, true, attention ? kRed : kBlue, 1.0, 1);
    const TextStyle titleStyle = style(titleSize, true, kNavy);
    const TextStyle markStyle = style(6.5, true, kRed, 1.0, 1, Qt::AlignRight);
    // The text box keeps 2 pt beyond the measured advance: laid out in
    // exactly its own width the label would wrap at its blank ("Pin").
    const double chipWidth = textAdvance(label, chipStyle.font) + 12;
    // The 90 pt on the right is reserved for the "REQUIRES ATTENTION" mark only when it is shown,
    // so other titles may use the full width.
    const double markWidth = attention ? 90 : 0;
    const Block titleText = text(title, titleStyle);
    Block titleRow;
    // The title's height at the width left after the chip, the gap and the mark, but never under
    // 14 pt, so the 13 pt chip always fits. remembered keeps the result for a width.
    titleRow.measure = remembered([=](double width) {
        const double w = width - chipWidth - 8 - markWidth;
        return std::max(14.0, titleText.measure(std::max(20.0, w)));
    });
    titleRow.paint = [=](QPainter &p, const QRectF &r) {
        const double cw = chipWidth;
        p.fillRect(QRectF(r.left(), r.top(), cw, 13), attention ? QColor(0xFF, 0xEE, 0xEE) : kTint);
        paintText(p, QRectF(r.left() + 5, r.top() + 2, cw - 10, 11), label, chipStyle);
        // The same width sum as the measure, so the title wraps exactly as it was measured.
        const double w = std::max(20.0, r.width() - cw - 8 - markWidth);
        titleText.paint(p, QRectF(r.left() + cw + 8, r.top(), w, r.height()));
        if (attention)
            paintText(p, QRectF(r.right() - markWidth, r.top() + 3, markWidth, 10),
                      QStringLiteral("REQUIRES ATTENTION"), markStyle);
    };
    return keptWithNext(std::move(titleRow));
}

// Maps each photograph reference to its feed index through photoKey; a reference whose key is not
// in photoIndex is left out of the card.
Block recordCard(const AssetReportRecord &record, const Report &report)
{
    auto group = [&](const QStringList &refs) {
        QList<qsizetype> out;
        for (const QString &ref : refs) {
            const auto it = report.photoIndex.constFind(AssetAssessmentPdf::photoKey(ref));
            if (it != report.photoIndex.constEnd())
                out << *it;
        }
        return out;
    };
    const QList<qsizetype> audit = group(record.auditPhotoRefs);
    const QList<qsizetype> operational = group(record.operationalPhotoRefs);
    const QList<qsizetype> attachments = group(record.imageAttachments);
    const qsizetype photoCount = audit.size() + operational.size() + attachments.size();

    const QList<QPair<QString, QString>> fields{
        {QStringLiteral("File / layer: "), record.files.join(QStringLiteral(" | "))},
        {QStringLiteral("Coordinates: "), record.hasPosition() ? QString::number(record.latitude, 'f', 6) +
                                                                   QStringLiteral(", ") +
                                                                   QString::number(record.longitude, 'f', 6)
                                                             : QString()},
        {QStringLiteral("Asset type: "), record.assetType},
        {QStringLiteral("Surface / location: "), record.surface},
        {QStringLiteral("Model / type: "), record.modelType},
        {QStringLiteral("Specification: "), record.specification},
        {QStringLiteral("Functional condition: "), record.functionalCondition},
        {QStringLiteral("Automation response: "), record.automationResponse},
        {QStringLiteral("Work status: "), record.workStatus},
        {QStringLiteral("Assigned to: "), record.assignedTo},
        {QStringLiteral("Pin colour: "), AssetAssessmentPdf::friendlyColour(record.colourHex)},
    };
    // A card with no photographs, blank notes and no attachments uses a 7 pt margin and a 10.5 pt
    // title, so short records take less page space.
    const bool compact = photoCount == 0 && record.assessmentNote.trimmed().isEmpty() &&
                         record.pinNote.trimmed().isEmpty() && record.attachments.isEmpty();
    const double margin = compact ? 7 : 9;
    const double titleSize = compact ? 10.5 : 11.5;
    // Cards with more than one photograph use smaller thumbnails so more of them fit on a row.
    const QSizeF thumb = photoCount > 1 ? QSizeF(96, 70) : QSizeF(108, 78);
    const bool attention = record.requiresAttention;

    QList<Block> parts;
    parts << cardTitleRow(record.pinLabel, record.title, titleSize, attention);

    QList<Block> cells;
    const TextStyle ls = style(7, true, kMuted);
    const TextStyle vs = style(7, false, kNavy);
    for (const auto &[label, value] : fields) {
        if (fieldShown(value))
            cells << blockOf(std::make_shared<FieldCell>(label, ls, text(value, vs)));
    }
    if (!cells.isEmpty())
        parts << flow(std::move(cells), 158, 3, 6);
    const QString note = AssetAssessmentPdf::assessmentNoteText(record.assessmentNote);
    if (!note.isEmpty())
        parts << noteBox(QStringLiteral("Assessment note / finding"), note);
    // The pin note is shown only when it differs from the assessment note after trimming, so the
    // same text is not printed twice.
    if (!record.pinNote.isEmpty() && record.pinNote.trimmed() != record.assessmentNote.trimmed())
        parts << noteBox(QStringLiteral("Operational / pin note"), record.pinNote);
    if (!record.attachments.isEmpty()) {
        QStringList names;
        for (const QString &a : record.attachments)
            names << ostrelPhotoBaseName(a);
        parts << text(QStringLiteral("Desktop attachments: ") + names.join(QStringLiteral(" | ")),
                      style(7, false, kMuted));
    }
    TextStyle linkStyle = style(7, false, kBlue, 1.0, 1);
    // The link is built even without a position, but the line carrying it is added only for
    // records that have one.
    linkStyle.link = AssetAssessmentPdf::mapLink(record.latitude, record.longitude);
    if (record.hasPosition())
        parts << text(QStringLiteral("Open coordinates in map"), linkStyle);
    auto photoGroup = [&](const QString &heading, const QList<qsizetype> &images) {
        if (images.isEmpty())
            return;
        // The heading, e.g. "Assessment photographs (3)", is kept with its first row of
        // thumbnails.
        parts << keptWithNext(text(heading + QStringLiteral(" (") + num(images.size()) + QStringLiteral(")"),
                                   style(7.5, true, kNavy)));
        QList<Block> thumbs;
        for (const qsizetype index : images) {
            // The whole prepared photograph goes in, cropped on the page
            // only; it is taken from the feed when its page is drawn.
            thumbs << fixedBox(thumb.width(), thumb.height(), [photo = report.photo, index](QPainter &p, const QRectF &r) {
                paintCover(p, r, photo(index));
                p.save();
                p.setPen(QPen(kLine, 0.5));
                p.setBrush(Qt::NoBrush);
                p.drawRect(r);
                p.restore();
            });
        }
        parts << flow(thumbs, thumb.width(), 5, 5);
    };
    photoGroup(QStringLiteral("Assessment photographs"), audit);
    photoGroup(QStringLiteral("Operational photographs"), operational);
    photoGroup(QStringLiteral("Manager image attachments"), attachments);

    // A card that fits a page moves whole to the next one; one carried over
    // to the next page says whose it is again.
    const std::function<Block()> continued = [label = record.pinLabel, title = record.title, titleSize, attention]() {
        return cardTitleRow(label, title + QStringLiteral(" (continued)"), titleSize, attention);
    };
    Block body = continuedWith(column(parts, 5), continued, 5);
    // Attention cards get a 1 pt red border; other cards get a 0.55 pt line-coloured border.
    return keptTogether(column({panel(std::move(body), margin, kWhite, attention ? kRed : kLine, attention ? 1.0 : 0.55),
                                spacer(8)}));
}

} // namespace

// ---- public ------------------------------------------------------------------

QString AssetAssessmentPdf::photoKey(const QString &reference) { return ostrelPhotoBaseName(reference).toLower(); }

// An empty selection means the whole workspace; otherwise the file names are joined with " | ", as
// in "A | B".
QString AssetAssessmentPdf::scopeLabel(const QStringList &selectedFiles)
{
    return selectedFiles.isEmpty() ? QStringLiteral("Entire workspace") : selectedFiles.join(QStringLiteral(" | "));
}

// Records come out in main-asset order, each main asset followed by its additional assets. A
// document's parentPinId must equal a trimmed main-asset ID exactly, or the build stops.
QList<AssetReportRecord> AssetAssessmentPdf::buildRecords(const QList<WorkspaceAsset> &mainAssets,
                                                          const std::vector<Json> &additionalAssets)
{
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < mainAssets.size(); ++i)
        index.insert(mainAssets.at(i).id().trimmed(), i);
    QHash<QString, std::vector<const Json *>> grouped;
    for (const Json &doc : additionalAssets) {
        const Json *parent = doc.is_object() ? jsonrules::present(doc, "parentPinId") : nullptr;
        const QString parentId = parent ? jsonrules::textOf(*parent) : QString();
        if (!index.contains(parentId))
            throw ReportStateError(QStringLiteral("Additional Asset has no selected parent pin: ") + parentId);
        grouped[parentId].push_back(&doc);
    }
    auto textField = [](const Json &doc, const char *key) {
        const Json *v = jsonrules::present(doc, key);
        return v ? jsonrules::textOf(*v) : QString();
    };
    for (auto &docs : grouped) {
        // Additional assets are sorted by trimmed, lower-cased name and then by id; stable_sort
        // keeps the service order when both are equal.
        std::stable_sort(docs.begin(), docs.end(), [&](const Json *a, const Json *b) {
            const QString na = textField(*a, "name").trimmed().toLower();
            const QString nb = textField(*b, "name").trimmed().toLower();
            if (na != nb)
                return na < nb;
            return textField(*a, "id") < textField(*b, "id");
        });
    }
    QList<AssetReportRecord> records;
    try {
        for (const WorkspaceAsset &asset : mainAssets) {
            records << AssetReportRecord::fromAsset(asset);
            const auto it = grouped.constFind(asset.id().trimmed());
            if (it == grouped.constEnd())
                continue;
            for (const Json *doc : *it)
                records << AssetReportRecord::fromAdditional(asset, *doc);
        }
    } catch (const ReportStateError &) {
        throw;
    } catch (const Error &e) {
        throw ReportStateError(e.message());
    }
    // Every input must have produced exactly one record: 3 main and 5 additional assets must give
    // 8 records.
    if (records.size() != mainAssets.size() + qsizetype(additionalAssets.size()))
        throw ReportStateError(QStringLiteral("Asset report record count verification failed."));
    return records;
}

// Returns each photograph once, in first-seen order across records and, within a record, audit,
// operational and then attachment references; this order defines the feed indices. A repeat with
// the same trimmed text is skipped, but a different reference with the same key stops the report,
// since photos are matched to cards by key.
QStringList AssetAssessmentPdf::photoList(const QList<AssetReportRecord> &records)
{
    QHash<QString, QString> byKey;
    QStringList list;
    for (const AssetReportRecord &record : records) {
        for (const QStringList *refs : {&record.auditPhotoRefs, &record.operationalPhotoRefs, &record.imageAttachments}) {
            for (const QString &raw : *refs) {
                const QString r = raw.trimmed();
                const QString key = photoKey(r);
                if (r.isEmpty() || key.isEmpty())
                    throw ReportStateError(QStringLiteral("An Asset has an invalid photograph reference: ") + record.title);
                const auto known = byKey.constFind(key);
                if (known != byKey.constEnd()) {
                    if (*known != r)
                        throw ReportStateError(QStringLiteral("Different photographs share the filename \"") + key +
                                               QStringLiteral("\". Asset: ") + record.title +
                                               QStringLiteral(". Report stopped to prevent incorrect photograph matching."));
                    continue;
                }
                byKey.insert(key, r);
                list << r;
            }
        }
    }
    return list;
}

std::optional<QByteArray> AssetAssessmentPdf::loadAndOptimiseImage(const QString &reference,
                                                                    const ReportPhotoSource &source)
{
    try {
        const std::optional<QByteArray> bytes = reportPhotoBytes(reference, source);
        // Bytes that are not an image are never embedded.
        return bytes ? optimiseReportPhoto(*bytes) : std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// All '#' characters are removed and the text is trimmed; an 8-digit value drops its first two
// digits, so "#80FF0000" becomes "FF0000". The result must be exactly six hex digits and is named
// after the listed colour with the smallest squared RGB distance, the earlier entry winning a tie.
// Blank input reads "Not recorded", and other unparseable input reads "Custom colour".
QString AssetAssessmentPdf::friendlyColour(const QString &colour)
{
    static const QList<QPair<QString, QRgb>> table{
        {QStringLiteral("Red"), 0xF44336},   {QStringLiteral("Orange"), 0xFF9800}, {QStringLiteral("Yellow"), 0xFFEB3B},
        {QStringLiteral("Green"), 0x4CAF50}, {QStringLiteral("Teal"), 0x009688},   {QStringLiteral("Cyan"), 0x00BCD4},
        {QStringLiteral("Blue"), 0x2196F3},  {QStringLiteral("Purple"), 0x9C27B0}, {QStringLiteral("Pink"), 0xE91E63},
        {QStringLiteral("Brown"), 0x795548}, {QStringLiteral("Grey"), 0x9E9E9E},   {QStringLiteral("Black"), 0x212121},
        {QStringLiteral("White"), 0xFFFFFF},
    };
    static const QRegularExpression hex6(QStringLiteral("^[0-9a-fA-F]{6}$"));
    QString t = colour;
    t.remove(u'#');
    t = t.trimmed();
    if (t.size() == 8)
        t = t.mid(2);
    if (!hex6.match(t).hasMatch())
        return colour.trimmed().isEmpty() ? QStringLiteral("Not recorded") : QStringLiteral("Custom colour");
    const uint rgb = t.toUInt(nullptr, 16);
    const int r = int((rgb >> 16) & 0xFF), g = int((rgb >> 8) & 0xFF), b = int(rgb & 0xFF);
    QString best;
    qint64 bestDistance = -1;
    for (const auto &[name, value] : table) {
        const int dr = r - qRed(value), dg = g - qGreen(value), db = b - qBlue(value);
        const qint64 d = qint64(dr) * dr + qint64(dg) * dg + qint64(db) * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = name;
        }
    }
    return best;
}

QString AssetAssessmentPdf::cleanAssetNarrative(const QString &note)
{
    // Only notes carrying the marker line are rewritten; any other note is returned verbatim.
    if (!note.contains(QLatin1String("COMPLETE ASSET FIELDS")))
        return note;
    static const QRegularExpression identity(QStringLiteral("^(id|parentPinId|workspaceId|version|name)\\s*:"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Matches a label followed by nothing, [], {}, null or n/a, so "Tags: []", "Owner:" and
    // "Model: null" are dropped.
    static const QRegularExpression emptyField(
        QStringLiteral("^[A-Za-z][A-Za-z0-9_ /-]*\\s*:\\s*(\\[\\]|\\{\\}|null|n/a)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = note;
    // CRLF is normalised first so the split lines carry no stray carriage return.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList kept;
    for (const QString &line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed == QLatin1String("COMPLETE ASSET FIELDS") || identity.match(trimmed).hasMatch() ||
            emptyField.match(trimmed).hasMatch())
            continue;
        kept << line;
    }
    // Blank lines left at the start or end are trimmed away, while blank lines inside the note are
    // kept.
    while (!kept.isEmpty() && kept.first().trimmed().isEmpty())
        kept.removeFirst();
    while (!kept.isEmpty() && kept.last().trimmed().isEmpty())
        kept.removeLast();
    return kept.join(u'\n');
}

QString AssetAssessmentPdf::assessmentNoteText(const QString &note)
{
    // Whole "nozzles: []" lines, with their line break, are removed before the rename below. In
    // the other order they would survive as "Specifications: []".
    static const QRegularExpression emptyNozzles(QStringLiteral("^[ \\t]*nozzles:[ \\t]*\\[\\][ \\t]*\\r?\\n?"),
                                                 QRegularExpression::MultilineOption |
                                                     QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression nozzles(QStringLiteral("nozzles"), QRegularExpression::CaseInsensitiveOption);
    QString text = cleanAssetNarrative(note);
    if (text.isEmpty())
        return text;
    text.remove(emptyNozzles);
    // Every remaining occurrence, in any case, is renamed, so "Nozzles: 4" prints as
    // "Specifications: 4".
    text.replace(nozzles, QStringLiteral("Specifications"));
    return text;
}

QString AssetAssessmentPdf::mapLink(double latitude, double longitude)
{
    // Each coordinate is written with shortestNumberText, joined by a comma.
    return QStringLiteral("https://www.google.com/maps/search/?api=1&query=") + shortestNumberText(latitude) +
           QLatin1Char(',') + shortestNumberText(longitude);
}

QByteArray AssetAssessmentPdf::build(const AssetAssessmentPdfInput &input, const Progress &progress)
{
    // Builds the whole PDF into a byte array through buildInto; exceptions from the build
    // propagate to the caller.
    return writtenInMemory([&](QIODevice &out) { buildInto(input, out, progress); });
}

void AssetAssessmentPdf::buildInto(const AssetAssessmentPdfInput &input, QIODevice &out, const Progress &progress)
{
    auto report = [&](const QString &text) {
        if (progress)
            progress(text);
    };
    // Cancellation is checked before any work, again before the photographs are gathered, and once
    // more after page layout.
    stopIfCancelled(input.cancelled);
    Report r;
    r.workspace = input.workspace;
    r.records = buildRecords(input.mainAssets, input.additionalAssets);
    r.stats.emplace(r.records);
    report(QStringLiteral("Preparing ") + num(input.mainAssets.size()) + QStringLiteral(" Main Assets and ") +
           num(qint64(input.additionalAssets.size())) + QStringLiteral(" additional Assets..."));

    // The report logo path is preferred, then the ordinary logo path, then an empty path.
    const QString logoPath = input.workspace.reportLogoPath().value_or(input.workspace.logoPath().value_or(QString())).trimmed();
    r.workspaceLogo = readReportLogo(logoPath);
    r.brandLogo = readReportLogo(ostrelDataFolder() + QStringLiteral("/branding/ostrel_report_logo.jpg"));

    report(QStringLiteral("Preparing spatial overview\u2026"));
    // Without a snapshot, or with one that does not decode, `r.snapshot` stays null and the
    // spatial section falls back to the coordinate plot.
    if (input.mapSnapshot)
        r.snapshot = decodeUprightImage(input.mapSnapshot->png);

    r.generatedAt = QDateTime::currentDateTime();
    r.scopeLabel = scopeLabel(input.selectedFiles);

    stopIfCancelled(input.cancelled);
    const QStringList photos = photoList(r.records);
    // The document is sized for one embedded photograph per unique reference.
    ReportPdfDocument document(photos.size());

    // Every photograph starts to be prepared now on every core and goes on
    // while the pages are laid out and painted; each goes into the document
    // the first time a page shows it. The first that cannot be loaded stops
    // the report, so no document is given with a photograph missing.
    for (qsizetype i = 0; i < photos.size(); ++i)
        r.photoIndex.insert(photoKey(photos.at(i)), i);
    auto feed = std::make_shared<ReportPhotoFeed>(photos, input.photoSource, input.cancelled, input.fetchedPhotos);
    // One slot per photograph, null until first painted. Because a filled slot is reused, a
    // photograph shown on several cards is embedded only once.
    auto embedded = std::make_shared<std::vector<EmbeddedPhoto>>(size_t(photos.size()));
    // Captures `document` by reference, so the function must only be called while buildInto is
    // running. The shared pointers keep the feed and the cache alive inside copies held by the
    // blocks.
    r.photo = [feed, embedded, photos, report, &document](qsizetype index) {
        EmbeddedPhoto &photo = (*embedded)[size_t(index)];
        if (photo.isNull()) {
            report(QStringLiteral("Verifying photograph ") + num(index + 1) + QStringLiteral(" of ") +
                   num(photos.size()) + QStringLiteral("..."));
            QString why;
            // `why` receives the feed's reason for a failure and is appended to the error message
            // when it is non-empty.
            photo = document.embedJpeg(feed->take(index, &why));
            if (photo.isNull())
                throw ReportStateError(QStringLiteral("Required photograph could not be loaded: ") + photos.at(index) +
                                       (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QStringLiteral(")")) +
                                       QStringLiteral(". Report generation stopped."));
        }
        return photo;
    };

    const AssetReportStats &s = *r.stats;
    QList<Block> blocks;
    // The dashboard fills the first page on its own; the page break starts the overview on the
    // next.
    blocks << dashboard(r) << pageBreak();
    blocks << sectionTitle(QStringLiteral("Assessment Overview"),
                           QStringLiteral("What was captured and what the current dataset shows."))
           << overviewNarrative(s, r.scopeLabel) << spacer(8) << scopeTable(r.records) << spacer(16);
    blocks << sectionTitle(QStringLiteral("Spatial Overview"),
                           QStringLiteral("Geographic distribution of the assets included in this report."));
    if (!r.snapshot.isNull()) {
        blocks << imageBlock(r.snapshot, 280, true)
               << text(QStringLiteral("Manager map snapshot captured from the same map engine and pin coordinates used "
                                      "on the desktop workspace. Exact coordinates remain available in every detailed "
                                      "record."),
                       style(8, false, kMuted));
        // `input.mapSnapshot` is only dereferenced here when a snapshot image decoded, which
        // requires it to be present.
        if (input.mapSnapshot->tilesMissing)
            blocks << text(reportMapTilesMissingNote(), style(8, false, kMuted));
    } else {
        blocks << coordinatePlot(r.records);
    }
    blocks << spacer(16)
           << sectionTitle(QStringLiteral("Assessment Analysis"), QStringLiteral("Only populated data categories are shown."));
    blocks << analysisBlocks(s);
    // The attention register appears only when at least one record requires attention.
    if (!s.attentionRecords().isEmpty()) {
        blocks << spacer(8)
               << sectionTitle(QStringLiteral("Attention Register"),
                               QStringLiteral("Assets whose recorded condition or issue status requires attention."))
               << attentionTable(s.attentionRecords());
    }
    blocks << pageBreak()
           << sectionTitle(QStringLiteral("Detailed Asset Register"),
                           QStringLiteral("Complete adaptive records. Page space follows the amount of information "
                                          "captured for each pin."));
    // One card per record, in buildRecords order: each main asset followed by its sorted
    // additional assets.
    for (const AssetReportRecord &record : r.records)
        blocks << recordCard(record, r);
    blocks << dataRecordSummary(s);

    const PageFrame frame = reportPageFrame(
        {QStringLiteral("ASSET ASSESSMENT REPORT"), r.workspace.name(),
         QStringLiteral("Generated by Ostrel Manager | Complete desktop asset assessment record"), r.brandLogo,
         r.workspaceLogo});
    // Photographs are loaded while pages are painted, so a missing photograph throws from here and
    // no PDF is finished.
    document.layOutPages(blocks, frame, input.cancelled);
    stopIfCancelled(input.cancelled);
    report(QStringLiteral("Finalising PDF\u2026"));
    document.finish(out);
}

// The input is moved into the closure so buildInto can run off the calling thread through
// buildPdfInBackground; `file`, `context` and `progress` are passed to it as given.
QCoro::Task<> AssetAssessmentPdf::buildInBackground(AssetAssessmentPdfInput input, std::shared_ptr<AtomicFileWriter> file, QObject *context,
                                    Progress progress)
{
    auto building = buildPdfInBackground(
        [input = std::move(input)](QIODevice &out, const PdfProgress &report) { buildInto(input, out, report); },
        std::move(file), context, std::move(progress));
    co_await std::move(building);
}

} // namespace ostrel
