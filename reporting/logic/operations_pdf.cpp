/*
 * Builds the Operations Report PDF. buildInto computes the statistics, reads the logos and any map
 * snapshot, prepares each distinct photograph into the ReportPdfDocument, then assembles one list
 * of layout blocks: dashboard, overview, spatial view, analysis, outstanding register, one card
 * per record and a closing summary. The Report struct carries the shared state, including
 * photographs by key and the reasons others were left out, from preparation to the record cards,
 * which find photographs by the same photoKey. Cancellation is checked before preparing, before
 * assembling and after layout. build collects the output in memory; buildInBackground runs the
 * same buildInto through buildPdfInBackground.
 */
#include "reporting/logic/operations_pdf.h"

#include "common/data_folder.h"

#include "reporting/logic/report_coordinate_plot.h"
#include "reporting/logic/report_errors.h"
#include "reporting/logic/report_folder.h"
#include "reporting/logic/report_pdf_layout.h"
#include "reporting/logic/report_pdf_look.h"
#include "reporting/logic/report_text.h"
#include "workspace/logic/photo_identity.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <map>
#include <memory>

namespace ostrel {

using namespace pdf;

namespace {



// Width in points of the text set in the style's font, used to size chips and fact labels.
double advance(const TextStyle &s, const QString &t)
{
    return textAdvance(t, s.font);
}

// ---- blocks shared in look with the asset report ---------------------------

Block sectionTitle(const QString &title, const QString &subtitle)
{
    // Kept with the next block so a section heading never ends a page with its content on the
    // next.
    return keptWithNext(
        column({text(title, style(18, true, kNavy)), text(subtitle, style(8.5, false, kMuted)), spacer(8)}, 2));
}

// A tinted panel with 8 pt padding holding a bold caption over wrapped body text.
Block noteBox(const QString &title, const QString &body)
{
    return panel(column({text(title, style(7, true, kNavy)), text(body, style(7.5, false, kNavy, 1.2))}, 3), 8,
                 kTint);
}

// One dashboard figure: large coloured value, bold label and muted note, in a white bordered
// panel.
Block kpi(const QString &value, const QString &label, QColor color, const QString &note)
{
    return panel(column({text(value, style(22, true, color)), text(label, style(7.5, true, kNavy)),
                         text(note, style(6.5, false, kMuted))},
                        2),
                 6, kWhite, kLine, 0.5, 72);
}

// The height is fixed whatever width is offered, and the painter callback gets the whole
// rectangle.
Block fixedBox(double height, std::function<void(QPainter &, const QRectF &)> paint)
{
    Block b;
    b.measure = [height](double) { return height; };
    b.paint = std::move(paint);
    return b;
}

// A label, a track with a bar of `fraction` of `barWidth` (at least 2 pt,
// never wider than the track) and the count at the right.
Block trackBar(const QString &label, int count, double fraction, double barWidth, double labelWidth,
               double countWidth, QColor color)
{
    // Every bar row is 12 pt tall, so a breakdown's height is known before painting.
    Block b;
    b.measure = [](double) { return 12.0; };
    b.paint = [=](QPainter &p, const QRectF &r) {
        paintText(p, QRectF(r.left(), r.top() + 1, labelWidth - 4, 10), label, style(7, false, kNavy, 1.0, 1));
        // The track fills what remains between label and count, clamped at zero when the row is
        // too narrow.
        const QRectF track(r.left() + labelWidth, r.top() + 2.5, std::max(0.0, r.width() - labelWidth - countWidth - 4), 7);
        p.fillRect(track, kTint);
        // Example: 3 of 12 with a 130 pt bar width gives 32.5 pt; a count of 0 still shows a 2 pt
        // stub.
        const double w = std::min(track.width(), std::max(2.0, fraction * barWidth));
        p.fillRect(QRectF(track.left(), track.top(), w, track.height()), color);
        paintText(p, QRectF(r.right() - countWidth, r.top() + 1, countWidth, 10), num(count),
                  style(7, true, kNavy, 1.0, 1, Qt::AlignRight));
    };
    return b;
}

Block statusBar(const QString &label, int count, int total, QColor color)
{
    // Measures a count against the report total; a total of 0 gives fraction 0 and only the stub.
    return trackBar(label, count, total > 0 ? double(count) / total : 0.0, 130, 58, 26, color);
}

Block bar(const QString &label, int count, int scale, QColor color)
{
    // Measures against the breakdown's scale, so the row with the scale count gets the full 125
    // pt.
    return trackBar(label, count, scale > 0 ? double(count) / scale : 0.0, 125, 95, 28, color);
}

Block rankBlock(const QString &title, const ReportCounts &counts, QColor color, int limit)
{
    // The breakdown is cut to `limit` rows by assetReportCompactBreakdown before any bar is made.
    const ReportCounts rows = assetReportCompactBreakdown(counts, limit, false);
    QList<Block> parts{text(title, style(9, true, kNavy))};
    if (rows.isEmpty()) {
        parts << text(QStringLiteral("No populated values"), style(7, false, kMuted));
    } else {
        // The first row's count sets the scale; with 8 there, a row of 2 draws 31.25 pt. The floor
        // of 1 keeps the division defined when that count is 0.
        const int scale = std::max(1, rows.entries().first().second);
        for (const auto &[key, count] : rows.entries())
            parts << bar(key, count, scale, color);
    }
    return panel(column(parts, 4), 9, kWhite, kLine, 0.5);
}

// The three bars share the report total as denominator, so their lengths compare directly.
Block statusBlock(const OperationsReportStats &s)
{
    return panel(column({text(QStringLiteral("WORK STATUS"), style(9, true, kNavy)),
                         statusBar(QStringLiteral("Open"), s.open(), s.total(), kRed),
                         statusBar(QStringLiteral("In Progress"), s.inProgress(), s.total(), kAmber),
                         statusBar(QStringLiteral("Done"), s.done(), s.total(), kGreen)},
                        4),
                 9, kWhite, kLine, 0.5);
}

Block meta(const QString &label, const QString &value)
{
    return column({text(label, style(7, true, kMuted)), text(value, style(8.5, false, kNavy, 1.0, 2))}, 2);
}

// Used only when no map snapshot is given; the dots come precomputed by ReportCoordinatePlot.
Block coordinatePlot(const QList<OperationsReportRecord> &records)
{
    const ReportCoordinatePlot plot = ReportCoordinatePlot::fromRecords(records);
    if (!plot.hasPositions)
        return text(QStringLiteral("No coordinates available."), style(8, false, kNavy));
    return fixedBox(280, [plot](QPainter &p, const QRectF &r) {
        p.save();
        p.setPen(QPen(kLine, 0.5));
        p.setBrush(kTint);
        p.drawRect(r);
        // Clipping keeps any dot placed near an edge inside the framed box.
        p.setClipRect(r);
        p.setPen(Qt::NoPen);
        for (const ReportPlotDot &dot : plot.dots) {
            p.setBrush(dot.requiresAttention ? kRed : kBlue);
            // Dot offsets are relative to the box, so they are shifted by its top-left corner;
            // each dot is 3 by 3 pt.
            p.drawEllipse(QRectF(r.left() + dot.topLeft.x(), r.top() + dot.topLeft.y(), 3, 3));
        }
        paintText(p, QRectF(r.left() + 10, r.bottom() - 18, r.width() - 20, 10),
                  QStringLiteral("Coordinate distribution fallback (satellite static map unavailable)"),
                  style(7, false, kMuted));
        p.restore();
    });
}

// ---- the report ------------------------------------------------------------

struct Report
{
    // The values the page builders read, filled in order by buildInto before any block is made.
    WorkspaceRecord workspace;
    QImage reportLogo;
    QImage brandLogo;
    QImage snapshot;
    // The optimised photographs by photo key, taken into the document as
    // their JPEGs.
    std::map<QString, EmbeddedPhoto> photos;
    // Why each photograph left out is, by photo key.
    std::map<QString, QString> leftOut;
    QDateTime generatedAt;
    QString scopeText;
    QString periodLabel;
};

// The first page: a navy banner, workspace and scope facts, six KPI panels, status and assignee
// bars, a file breakdown and a closing note.
Block dashboard(const Report &r, const OperationsReportStats &s)
{
    // Images are fitted once here, not in the painter, so the banner lambda only draws them.
    const QImage brand = r.brandLogo.isNull() ? QImage() : coverImage(r.brandLogo, QSizeF(50, 50));
    const QImage logo = r.reportLogo.isNull() ? QImage() : containImage(r.reportLogo, QSizeF(38, 38));
    // The first ten characters of the ISO form are the date part, without the time.
    const QString date = r.generatedAt.toString(Qt::ISODate).left(10);
    Block banner = fixedBox(78, [brand, logo, date](QPainter &p, const QRectF &rect) {
        p.fillRect(rect, kNavy);
        double x = rect.left() + 14;
        if (!brand.isNull()) {
            p.drawImage(QRectF(x, rect.top() + 14, 50, 50), brand);
            // The 50 pt brand image plus a 12 pt gap; without it the title starts at the left
            // inset.
            x += 62;
        }
        paintText(p, QRectF(x, rect.top() + 16, 300, 28), QStringLiteral("OSTREL"), style(22, true, kWhite));
        paintText(p, QRectF(x, rect.top() + 44, 320, 18), QStringLiteral("OPERATIONS DASHBOARD"),
                  style(13, true, kLightBlue));
        double right = rect.right() - 14;
        paintText(p, QRectF(right - 70, rect.top() + 26, 70, 10), QStringLiteral("Generated"),
                  style(7, false, kWhite, 1.0, 1, Qt::AlignRight));
        paintText(p, QRectF(right - 70, rect.top() + 37, 70, 12), date, style(8, true, kWhite, 1.0, 1, Qt::AlignRight));
        // The 70 pt date column plus a 10 pt gap is reserved before the report logo is placed to
        // its left.
        right -= 80;
        if (!logo.isNull()) {
            // The logo was fitted in pixels, so dividing by kImagePixelsPerPoint gives its size in
            // points, centred in the 38 pt square.
            const QSizeF size(logo.width() / kImagePixelsPerPoint, logo.height() / kImagePixelsPerPoint);
            p.drawImage(QRectF(right - 38 + (38 - size.width()) / 2, rect.top() + 20 + (38 - size.height()) / 2,
                               size.width(), size.height()),
                        logo);
        }
    });
    return column(
        {banner,
         row({meta(QStringLiteral("WORKSPACE"), r.workspace.name()), meta(QStringLiteral("FILES / LAYERS"), r.scopeText),
              meta(QStringLiteral("REPORTING PERIOD"), r.periodLabel)},
             {1, 2, 2}, 10),
         row({kpi(num(s.total()), QStringLiteral("TOTAL RECORDS"), kBlue, QStringLiteral("In scope")),
              kpi(num(s.open()), QStringLiteral("OPEN"), kRed, s.percent(s.open())),
              kpi(num(s.inProgress()), QStringLiteral("IN PROGRESS"), kAmber, s.percent(s.inProgress())),
              kpi(num(s.done()), QStringLiteral("DONE"), kGreen, s.percent(s.done())),
              kpi(num(s.withNotes()), QStringLiteral("WITH NOTES"), kPurple, QStringLiteral("Recorded")),
              kpi(num(s.operationalPhotos()), QStringLiteral("OPERATIONAL PHOTOS"), kBlue, QStringLiteral("Captured"))},
             {}, 6),
         row({statusBlock(s), rankBlock(QStringLiteral("ITEMS BY ASSIGNEE"), s.assignees(), kBlue, 6)}, {}, 10),
         rankBlock(QStringLiteral("ITEMS BY FILE / LAYER"), s.files(), kPurple, 8),
         panel(text(QStringLiteral("This dashboard is the visual operational overview. The pages that follow contain "
                                   "the selected scope, spatial context, complete outstanding-work register and "
                                   "detailed operational records with notes, exact coordinates and available evidence."),
                    style(8, false, kNavy, 1.2)),
               10, kTint)},
        12);
}

// The unassigned sentence is added only when some record lacks an assignee, so a fully assigned
// scope has no zero sentence.
Block overviewNarrative(const Report &r, const OperationsReportStats &s)
{
    QStringList sentences{
        QStringLiteral("This Operations Report contains ") + num(s.total()) + QStringLiteral(" operational records from ") +
            r.scopeText + QStringLiteral(" in ") + r.workspace.name() + QStringLiteral("."),
        QStringLiteral("Current work status is ") + num(s.open()) + QStringLiteral(" Open, ") + num(s.inProgress()) +
            QStringLiteral(" In Progress and ") + num(s.done()) + QStringLiteral(" Done."),
        num(s.withNotes()) + QStringLiteral(" records contain operational or Manager notes and ") +
            num(s.operationalPhotos()) + QStringLiteral(" operational photographs are linked to the selected records.")};
    if (s.unassigned() > 0)
        sentences << num(s.unassigned()) + QStringLiteral(" records are currently unassigned.");
    sentences << QStringLiteral("Reporting period: ") + r.periodLabel + QStringLiteral(".");
    return panel(text(sentences.join(u' '), style(9, false, kNavy, 1.5)), 10, kTint);
}

// Counts the input records per file name, so a record under two files adds to both rows.
Block scopeTable(const QList<OperationsReportRecord> &records, const QString &periodLabel)
{
    ReportCounts counts;
    for (const OperationsReportRecord &r : records)
        for (const QString &f : r.files)
            counts.add(f);
    QList<ReportCounts::Entry> rows = counts.entries();
    // Highest count first; the stable sort keeps first-met order among equal counts.
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    QList<Block> parts{text(QStringLiteral("Selected operational scope"), style(10, true, kNavy)),
                       text(QStringLiteral("Period: ") + periodLabel, style(8, false, kMuted))};
    for (const auto &[name, count] : rows) {
        // Copies are captured because the row is painted during layout, after this loop has moved
        // on.
        const QString label = name;
        const QString value = num(count);
        parts << fixedBox(13, [label, value](QPainter &p, const QRectF &r) {
            paintText(p, QRectF(r.left(), r.top() + 1, r.width() - 40, 11), label, style(8, false, kNavy, 1.0, 1));
            paintText(p, QRectF(r.right() - 40, r.top() + 1, 40, 11), value,
                      style(8, true, kNavy, 1.0, 1, Qt::AlignRight));
        });
    }
    return panel(column(parts, 4), 10, kWhite, kLine, 0.5);
}

// Empty breakdowns are skipped whole, heading and spacer included, so no blank panel appears.
QList<Block> analysisBlocks(const OperationsReportStats &s)
{
    QList<Block> out;
    if (!s.statuses().isEmpty())
        out << rankBlock(QStringLiteral("Work Status"), s.statuses(), kRed, 6) << spacer(10);
    if (!s.assignees().isEmpty())
        out << rankBlock(QStringLiteral("Assignment"), s.assignees(), kBlue, 8) << spacer(10);
    if (!s.files().isEmpty())
        out << rankBlock(QStringLiteral("Files / Layers"), s.files(), kPurple, 10) << spacer(10);
    return out;
}

// Rows follow outstandingOrder, and a blank work note is replaced by placeholder text so no cell
// stays empty.
Block outstandingTable(const QList<OperationsReportRecord> &outstanding)
{
    QList<QStringList> rows{{QStringLiteral("PIN"), QStringLiteral("TITLE"), QStringLiteral("STATUS"),
                             QStringLiteral("ASSIGNEE"), QStringLiteral("WORK NOTE")}};
    for (const OperationsReportRecord &r : OperationsPdf::outstandingOrder(outstanding))
        rows << QStringList{r.pinLabel, r.title, r.workStatus, r.assignedTo,
                            r.workNote.isEmpty() ? QStringLiteral("No operational note recorded") : r.workNote};
    // The header row is repeated on every page the register continues on.
    return table(rows, TableStyle{{0.8, 2.4, 1.2, 1.4, 3.0}, {}, 7, 0.4, kNavy, kLine, kTint});
}

// Kept together so the navy summary panel is never split across a page break.
Block dataRecordSummary(const OperationsReportStats &s, const QString &periodLabel)
{
    return keptTogether(panel(column({text(QStringLiteral("OPERATIONS RECORD SUMMARY"), style(10, true, kWhite)),
                         text(QStringLiteral("This report contains ") + num(s.total()) +
                                  QStringLiteral(" operational records for ") + periodLabel +
                                  QStringLiteral(". Current work status comprises ") + num(s.open()) +
                                  QStringLiteral(" Open, ") + num(s.inProgress()) + QStringLiteral(" In Progress and ") +
                                  num(s.done()) + QStringLiteral(" Done records, with ") + num(s.operationalPhotos()) +
                                  QStringLiteral(" operational photographs captured. Detailed pages reflect the "
                                                 "information available in Ostrel Manager at the time this report was "
                                                 "generated."),
                              style(8, false, kWhite, 1.6))},
                        4),
                 12, kNavy));
}

// A chip of bold text on the fill colour, as wide as its text.
struct Chip
{
    QString label;
    TextStyle style;
    // Adds 12 pt to the text width; paintChip insets the text 5 pt at each side of that.
    double width() const { return advance(style, label) + 12; }
};

// Pen and brush are restored before the text is drawn so the chip fill does not leak into it.
void paintChip(QPainter &p, const QRectF &r, const Chip &chip)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(kTint);
    p.drawRoundedRect(r, 3, 3);
    p.restore();
    paintText(p, r.adjusted(5, 2, -5, 0), chip.label, chip.style);
}

// Only "done" and "in progress" (trimmed, any case) have own colours; "Open", blank and any other
// status are red.
QColor statusColour(const QString &status)
{
    const QString s = status.trimmed().toLower();
    if (s == QLatin1String("done"))
        return kGreen;
    if (s == QLatin1String("in progress"))
        return kAmber;
    return kRed;
}

// Tiles flow left to right at the tile width with 5 pt gaps and wrap onto new lines as needed.
Block photoTiles(const QList<EmbeddedPhoto> &photographs, QSizeF tile)
{
    QList<Block> tiles;
    for (const EmbeddedPhoto &photo : photographs) {
        // The whole prepared photograph goes in, cropped on the page only.
        tiles << fixedBox(tile.height(), [photo, tile](QPainter &p, const QRectF &r) {
            const QRectF box(r.left(), r.top(), tile.width(), tile.height());
            paintCover(p, box, photo, 4);
            QPainterPath path;
            path.addRoundedRect(box, 4, 4);
            p.save();
            p.setPen(QPen(kLine, 0.5));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
            p.restore();
        });
    }
    return flow(tiles, tile.width(), 5, 5);
}

// One record's card: header chips, facts, notes, history, attachments, map link, photographs and
// any photographs that could not be loaded.
Block recordCard(const OperationsReportRecord &record, const std::map<QString, EmbeddedPhoto> &photos,
                 const std::map<QString, QString> &leftOut)
{
    // Shared by both resolve calls, so a key missing from both lists is named once.
    QStringList missing;
    auto resolve = [&](const QStringList &refs) {
        QList<EmbeddedPhoto> out;
        for (const QString &ref : refs) {
            const QString key = OperationsPdf::photoKey(ref);
            // Blank references are skipped outright, neither shown nor listed as missing.
            if (key.isEmpty())
                continue;
            const auto it = photos.find(key);
            if (it != photos.end())
                out << it->second;
            else if (!missing.contains(key))
                missing << key;
        }
        return out;
    };
    const QList<EmbeddedPhoto> photographs = resolve(record.operationalPhotoRefs);
    const QList<EmbeddedPhoto> imageAttachments = resolve(record.imageAttachments);
    // A card with only facts is compact, with less padding and a smaller title.
    const bool compact = photographs.isEmpty() && imageAttachments.isEmpty() && record.attachments.isEmpty() &&
                         record.history.isEmpty() && record.workNote.trimmed().isEmpty() &&
                         record.managerNote.trimmed().isEmpty();
    const double padding = compact ? 7 : 9;
    const double titleSize = compact ? 10.5 : 11.5;

    QList<Block> parts;
    // Holds its own copies: the continued header is made when a card is
    // first carried over, long after this function has returned.
    auto headerOf = [pinLabel = record.pinLabel, workStatus = record.workStatus, titleSize,
                     compact](const QString &title) {
        const Chip pin{pinLabel, style(7.5, true, kBlue, 1.0, 1)};
        const Chip status{workStatus.toUpper(), style(7, true, statusColour(workStatus), 1.0, 1)};
        const TextStyle titleStyle = style(titleSize, true, kNavy);
        // The title wraps in what the two chips leave, less 16 pt of gaps, but never narrower than
        // 20 pt.
        auto titleWidth = [pin, status](double width) { return std::max(20.0, width - pin.width() - status.width() - 16); };
        const Block titleText = text(title, titleStyle);
        Block header;
        // At least 14 pt tall so the 13 pt chips fit even beside a short title.
        header.measure = remembered([=](double width) { return std::max(14.0, titleText.measure(titleWidth(width))); });
        header.paint = [=](QPainter &p, const QRectF &r) {
            paintChip(p, QRectF(r.left(), r.top(), pin.width(), 13), pin);
            titleText.paint(p, QRectF(r.left() + pin.width() + 8, r.top(), titleWidth(r.width()), r.height()));
            paintChip(p, QRectF(r.right() - status.width(), r.top(), status.width(), 13), status);
        };
        // Never alone at the foot of a page.
        return keptWithNext(column({header, spacer(compact ? 4 : 6)}));
    };
    parts << headerOf(record.title);
    QList<Block> facts;
    // cardFacts has already dropped empty and "not recorded" values, so every cell here shows
    // something.
    for (const auto &[label, value] : OperationsPdf::cardFacts(record)) {
        const QString labelText = label + QStringLiteral(": ");
        const TextStyle ls = style(7, true, kMuted, 1.0, 1);
        const TextStyle vs = style(7, false, kNavy);
        const QString v = value;
        // The label width is measured once; the value wraps in the rest of the cell, at least 20
        // pt.
        const double lw = advance(ls, labelText);
        const Block valueText = text(v, vs);
        Block cell;
        cell.measure = remembered([=](double width) { return valueText.measure(std::max(20.0, width - lw - 2)); });
        cell.paint = [=](QPainter &p, const QRectF &r) {
            paintText(p, QRectF(r.left(), r.top(), lw + 2, 10), labelText, ls);
            valueText.paint(p, QRectF(r.left() + lw + 2, r.top(), std::max(20.0, r.width() - lw - 2), r.height()));
        };
        facts << cell;
    }
    if (!facts.isEmpty())
        parts << flow(facts, 158, 3, 6);
    if (!record.workNote.isEmpty())
        parts << noteBox(QStringLiteral("Work note"), record.workNote);
    // The manager note is left out when it matches the work note after trimming, so one text is
    // not shown twice.
    if (!record.managerNote.isEmpty() && record.managerNote.trimmed() != record.workNote.trimmed())
        parts << noteBox(QStringLiteral("Manager note"), record.managerNote);
    if (!record.history.isEmpty()) {
        parts << keptWithNext(text(QStringLiteral("Operational history (") + num(record.history.size()) +
                                       QStringLiteral(")"),
                                   style(7.5, true, kNavy)));
        // Legacy edits are folded by historyLines into one summary line, so there may be fewer
        // lines than the count in the heading.
        for (const QString &line : OperationsPdf::historyLines(record))
            parts << text(line, style(7, false, kMuted));
    }
    if (!record.attachments.isEmpty()) {
        QStringList names;
        for (const QString &a : record.attachments)
            names << ostrelPhotoBaseName(a);
        parts << text(QStringLiteral("Desktop attachments: ") + names.join(QStringLiteral(" | ")), style(7, false, kMuted));
    }
    if (record.hasPosition()) { // a pin without coordinates has nothing to open
        TextStyle link = style(7, false, kBlue, 1.0, 1);
        link.link = AssetAssessmentPdf::mapLink(record.latitude, record.longitude);
        parts << text(QStringLiteral("Open coordinates in map"), link);
    }
    if (!photographs.isEmpty()) {
        parts << keptWithNext(text(QStringLiteral("Operational photographs (") + num(photographs.size()) +
                                       QStringLiteral(")"),
                                   style(7.5, true, kNavy)));
        // A lone photograph gets a larger tile; two or more share the smaller size.
        parts << photoTiles(photographs, photographs.size() == 1 ? QSizeF(108, 78) : QSizeF(96, 70));
    }
    if (!imageAttachments.isEmpty()) {
        parts << keptWithNext(text(QStringLiteral("Manager image attachments (") + num(imageAttachments.size()) +
                                       QStringLiteral(")"),
                                   style(7.5, true, kNavy)));
        parts << photoTiles(imageAttachments, QSizeF(96, 70));
    }
    // Each missing photograph is named by its base name, with the reason recorded in leftOut when
    // one is known and not empty.
    if (!missing.isEmpty()) {
        QStringList names;
        for (const QString &m : missing) {
            const auto why = leftOut.find(m);
            names << ostrelPhotoBaseName(m) +
                         (why == leftOut.end() || why->second.isEmpty() ? QString()
                                                                         : QStringLiteral(" (") + why->second + QStringLiteral(")"));
        }
        parts << text(QStringLiteral("Photographs that could not be loaded (") + num(missing.size()) +
                          QStringLiteral("): ") + names.join(QStringLiteral(" | ")),
                      style(7, false, kMuted));
    }

    // A card that fits a page moves whole to the next one; a taller one
    // continues on the next, each piece in a rounded box of its own, and
    // says whose it is again.
    const std::function<Block()> continued = [headerOf, title = record.title]() {
        return headerOf(title + QStringLiteral(" (continued)"));
    };
    // The parts sit in one column with 5 pt gaps; continuedWith adds the continued header to each
    // later piece.
    Block body = continuedWith(column(parts, 5), continued, 5);
    return keptTogether(panel(std::move(body), padding, kWhite, kLine, 0.55, 0, 6));
}

} // namespace

// ---- public ------------------------------------------------------------------

QString OperationsPdf::photoKey(const QString &reference) { return reference.trimmed(); }

// Keys are listed in the order first met across all records, operational photos before image
// attachments per record, with blanks and duplicates dropped; buildInto maps prepared index j back
// through this list.
QStringList OperationsPdf::photoList(const QList<OperationsReportRecord> &records)
{
    QStringList list;
    QSet<QString> seen;
    for (const OperationsReportRecord &record : records)
        for (const QStringList *refs : {&record.operationalPhotoRefs, &record.imageAttachments})
            for (const QString &ref : *refs) {
                const QString key = photoKey(ref);
                if (key.isEmpty() || seen.contains(key))
                    continue;
                seen.insert(key);
                list << key;
            }
    return list;
}

// A missing time gives "Not recorded", which cardFacts treats as no value. Times are shown in
// local time.
QString OperationsPdf::formatDateTime(const std::optional<IsoTime> &time)
{
    if (!time)
        return QStringLiteral("Not recorded");
    const QDateTime local = time->toDateTime().toLocalTime();
    return num(local.date().year()) + local.toString(QStringLiteral("-MM-dd HH:mm"));
}

// No selected files means the report covers the entire workspace.
QString OperationsPdf::scopeText(const QStringList &selectedFiles)
{
    return selectedFiles.isEmpty() ? QStringLiteral("Entire workspace") : selectedFiles.join(QStringLiteral(" | "));
}

QList<QPair<QString, QString>> OperationsPdf::cardFacts(const OperationsReportRecord &record)
{
    // Coordinates are given to six decimals and only when the record has a position; otherwise the
    // empty value drops the fact.
    const QList<QPair<QString, QString>> all{
        {QStringLiteral("File / layer"), record.files.join(QStringLiteral(" | "))},
        {QStringLiteral("Coordinates"), record.hasPosition() ? QString::number(record.latitude, 'f', 6) +
                                                                   QStringLiteral(", ") +
                                                                   QString::number(record.longitude, 'f', 6)
                                                             : QString()},
        {QStringLiteral("Work status"), record.workStatus},
        {QStringLiteral("Assigned to"), record.assignedTo},
        {QStringLiteral("Created"), formatDateTime(record.createdAt)},
        {QStringLiteral("Updated"), formatDateTime(record.updatedAt)},
        {QStringLiteral("Pin colour"), record.colourHex.isEmpty() ? QStringLiteral("Not recorded") : record.colourHex},
    };
    QList<QPair<QString, QString>> shown;
    for (const auto &fact : all) {
        // A fact is kept unless its trimmed value is empty or "not recorded" in any case, so
        // missing dates and colours disappear.
        const QString v = fact.second.trimmed().toLower();
        if (!v.isEmpty() && v != QLatin1String("not recorded"))
            shown << fact;
    }
    return shown;
}

QStringList OperationsPdf::historyLines(const OperationsReportRecord &record)
{
    QStringList lines;
    int legacy = 0;
    for (const OperationsHistoryEntry &e : record.history) {
        // An undated entry labelled "edit" with no detail is only counted; three of them become
        // one line saying 3 legacy edit events are recorded.
        if (!e.date && e.detail.trimmed().isEmpty() && e.label.trimmed().compare(QLatin1String("edit"), Qt::CaseInsensitive) == 0) {
            ++legacy;
            continue;
        }
        QString line;
        // Dated entries start with the local time and a bullet; undated ones start at the label.
        if (e.date)
            line = formatDateTime(e.date) + QStringLiteral(" \u2022 ");
        line += e.label;
        if (!e.detail.isEmpty())
            line += QStringLiteral(": ") + e.detail;
        lines << line;
    }
    if (legacy > 0)
        lines << num(legacy) + QStringLiteral(" legacy edit event(s) are recorded, but those older records do not contain "
                                              "a timestamp or field-level change detail.");
    return lines;
}

// In progress records come first, then the rest; within each group titles are compared in lower
// case, and equal titles keep input order.
QList<OperationsReportRecord> OperationsPdf::outstandingOrder(const QList<OperationsReportRecord> &outstanding)
{
    QList<OperationsReportRecord> out = outstanding;
    auto inProgress = [](const OperationsReportRecord &r) {
        return r.workStatus.compare(QLatin1String("in progress"), Qt::CaseInsensitive) == 0;
    };
    std::stable_sort(out.begin(), out.end(), [&](const OperationsReportRecord &a, const OperationsReportRecord &b) {
        const bool pa = inProgress(a), pb = inProgress(b);
        if (pa != pb)
            return pa;
        return a.title.toLower() < b.title.toLower();
    });
    return out;
}

QByteArray OperationsPdf::build(const OperationsPdfInput &input, const Progress &progress)
{
    // Collects the whole PDF in memory through buildInto and returns its bytes.
    return writtenInMemory([&](QIODevice &out) { buildInto(input, out, progress); });
}

void OperationsPdf::buildInto(const OperationsPdfInput &input, QIODevice &out, const Progress &progress)
{
    // A null progress callback is allowed; messages are then dropped.
    auto report = [&](const QString &t) {
        if (progress)
            progress(t);
    };
    // Checked before any file is read, so a cancelled build does no work.
    stopIfCancelled(input.cancelled);
    const OperationsReportStats stats(input.records);
    report(QStringLiteral("Preparing ") + num(input.records.size()) + QStringLiteral(" operational records\u2026"));

    Report r;
    r.workspace = input.workspace;
    r.periodLabel = input.periodLabel;
    // The report logo path wins, then the general logo path, then an empty path.
    const QString logoPath =
        input.workspace.reportLogoPath().value_or(input.workspace.logoPath().value_or(QString())).trimmed();
    r.reportLogo = readReportLogo(logoPath);
    r.brandLogo = readReportLogo(ostrelDataFolder() + QStringLiteral("/branding/ostrel_report_logo.jpg"));
    // A snapshot that was given but cannot be decoded stops the build instead of quietly falling
    // back to the dot plot.
    if (input.mapSnapshot) {
        r.snapshot = decodeUprightImage(input.mapSnapshot->png);
        if (r.snapshot.isNull())
            throw ReportStateError(QStringLiteral("The map snapshot is not an image."));
    }

    // Each distinct photograph once, prepared on every core and taken into
    // the document as it is; one that cannot be loaded is left out and named
    // in its card.
    const QStringList refs = photoList(input.records);
    // The document is told how many photographs to expect before any is prepared.
    ReportPdfDocument document(refs.size());
    prepareReportPhotosExplained(refs, input.photoSource, input.fetchedPhotos, input.cancelled,
                                 [&](qsizetype j, PreparedReportPhoto prepared) {
        // Progress is reported for every fifth photograph: indices 0, 5 and 10 show as 1, 6 and
        // 11.
        if (j % 5 == 0)
            report(QStringLiteral("Optimising operational photographic evidence ") + num(j + 1) + QStringLiteral("/") +
                   num(refs.size()) + QStringLiteral("\u2026"));
        if (prepared.jpeg) {
            const EmbeddedPhoto photo = document.embedJpeg(std::move(*prepared.jpeg));
            // An embed that yields a null photo gets no entry in either map, so its card lists it
            // with no reason.
            if (!photo.isNull())
                r.photos.emplace(refs.at(j), photo);
        } else {
            r.leftOut.emplace(refs.at(j), prepared.why);
        }
        return true;
    });
    // Counts every listed photograph not embedded, whether preparation failed or the embed came
    // back null.
    if (input.photosLeftOut)
        input.photosLeftOut->store(int(refs.size() - qsizetype(r.photos.size())));
    r.generatedAt = QDateTime::currentDateTime();
    r.scopeText = scopeText(input.selectedFiles);

    // Checked again after photo preparation, before the blocks are assembled.
    stopIfCancelled(input.cancelled);

    QList<Block> blocks;
    blocks << dashboard(r, stats) << pageBreak();
    blocks << sectionTitle(QStringLiteral("Operational Overview"),
                           QStringLiteral("Current work position and the operational records included in this report."))
           << overviewNarrative(r, stats) << spacer(8) << scopeTable(input.records, r.periodLabel) << spacer(16);
    blocks << sectionTitle(QStringLiteral("Spatial Work Overview"),
                           QStringLiteral("Geographic distribution of the operational records included in this report."));
    // A map snapshot takes the spatial section; without one the coordinate dot plot stands in.
    if (!r.snapshot.isNull()) {
        const QImage shown = coverImage(r.snapshot, QSizeF(kContentWidth, 280));
        blocks << fixedBox(280, [shown](QPainter &p, const QRectF &rect) {
            p.drawImage(rect, shown);
            p.save();
            p.setPen(QPen(kLine, 0.5));
            p.setBrush(Qt::NoBrush);
            p.drawRect(rect);
            p.restore();
        }) << spacer(4)
               << text(QStringLiteral("Manager map snapshot. Exact coordinates remain available in every detailed "
                                      "operational record."),
                       style(7, false, kMuted));
        // mapSnapshot is sure to be present here, because a snapshot image exists only when it was
        // given.
        if (input.mapSnapshot->tilesMissing)
            blocks << text(reportMapTilesMissingNote(), style(7, false, kMuted));
    } else {
        blocks << coordinatePlot(input.records);
    }
    blocks << spacer(16)
           << sectionTitle(QStringLiteral("Operations Analysis"),
                           QStringLiteral("Only populated operational categories are shown."));
    blocks << analysisBlocks(stats);
    // The register and its heading are left out entirely when nothing is open or in progress.
    if (!stats.outstanding().isEmpty())
        blocks << spacer(8)
               << sectionTitle(QStringLiteral("Outstanding Work Register"),
                               QStringLiteral("All Open and In Progress records in the selected scope. This register "
                                              "is not artificially limited."))
               << outstandingTable(stats.outstanding());
    blocks << pageBreak()
           << sectionTitle(QStringLiteral("Detailed Operational Records"),
                           QStringLiteral("Complete adaptive records with work status, assignment, notes, history, "
                                          "coordinates and operational evidence."));
    // Cards follow the input order of the records, not the outstanding order.
    for (const OperationsReportRecord &record : input.records)
        blocks << recordCard(record, r.photos, r.leftOut) << spacer(8);
    blocks << spacer(16) << dataRecordSummary(stats, r.periodLabel);

    const PageFrame frame = reportPageFrame(
        {QStringLiteral("OPERATIONS REPORT"), r.workspace.name(),
         QStringLiteral("Generated by Ostrel Manager | Complete desktop operations record"), r.brandLogo,
         r.reportLogo});
    // Layout can stop on cancellation, and the check after it stops the build before anything is
    // written.
    document.layOutPages(blocks, frame, input.cancelled);
    stopIfCancelled(input.cancelled);
    report(QStringLiteral("Finalising Operations PDF\u2026"));
    // The finished document is written to the output device only at this last step.
    document.finish(out);
}

QCoro::Task<> OperationsPdf::buildInBackground(OperationsPdfInput input, std::shared_ptr<AtomicFileWriter> file, QObject *context,
                                    Progress progress)
{
    // The input is moved into the job, so the background build keeps its own copy after this call
    // returns.
    auto building = buildPdfInBackground(
        [input = std::move(input)](QIODevice &out, const PdfProgress &report) { buildInto(input, out, report); },
        std::move(file), context, std::move(progress));
    co_await std::move(building);
}

} // namespace ostrel
