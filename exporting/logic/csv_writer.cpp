/*
 * Turns a workspace's pins into CSV text. writeWorkspaceCsv streams a fixed header row and then
 * one row per asset through an ExportTextSink. appendRow sends each cell through csvTextCell, or
 * through csvCell for numbers. Rows end in CR LF, the sink may flush between rows and always
 * flushes at the end, and a short write throws.
 */
#include "exporting/logic/csv_writer.h"

#include "exporting/logic/export_text_sink.h"
#include "exporting/logic/workspace_export.h"
#include "workspace/logic/workspace_model.h"

#include <QBuffer>

namespace ostrel {

namespace {

const QString kRowEnd = QStringLiteral("\r\n");

// A cell of a row: text, or a number written as it is.
struct Cell
{
    QString text;
    bool number = false;
};

// Cells are joined by commas with none after the last; an empty list still writes a bare row end.
void appendRow(ExportTextSink &out, std::initializer_list<Cell> cells)
{
    bool first = true;
    for (const Cell &cell : cells) {
        if (!first)
            out << QLatin1Char(',');
        first = false;
        out << (cell.number ? csvCell(cell.text) : csvTextCell(cell.text));
    }
    out << kRowEnd;
    out.flushIfFull();
}

} // namespace

QString csvCell(const QString &text)
{
    QString cell = text;
    // A NUL ends a row for some readers.
    cell.remove(QChar(0));
    // CR LF is folded before lone CRs, so a Windows line break becomes one LF rather than two.
    cell.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    cell.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // For example a,"b" becomes "a,""b"""; text without a comma, quote or LF is returned bare,
    // even when empty.
    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char('\n'))) {
        cell.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

QString csvTextCell(const QString &text)
{
    // NULs go before the look at the first character: csvCell would drop a
    // leading one and leave a formula in front.
    QString cell = text;
    cell.remove(QChar(0));
    if (!cell.isEmpty()) {
        switch (cell.front().unicode()) {
        // For example -5 becomes '-5 and =SUM(A1) becomes '=SUM(A1); text starting with a CR also
        // ends up quoted, since csvCell turns that CR into an LF.
        case '=': case '+': case '-': case '@': case '\t': case '\r':
            return csvCell(QLatin1Char('\'') + cell);
        default: break;
        }
    }
    return csvCell(cell);
}

QString workspaceCsv(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                     const QList<WorkspaceAsset> &assets)
{
    // Runs the streaming writer into an in-memory buffer and decodes the bytes back as UTF-8.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeWorkspaceCsv(buffer, workspace, option, assets);
    return QString::fromUtf8(bytes);
}

void writeWorkspaceCsv(QIODevice &device, const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                       const QList<WorkspaceAsset> &assets)
{
    ExportTextSink out(device);
    appendRow(out, {{QStringLiteral("workspace")}, {QStringLiteral("file")}, {QStringLiteral("ostrel_id")},
                    {QStringLiteral("name")}, {QStringLiteral("asset_type")}, {QStringLiteral("latitude")},
                    {QStringLiteral("longitude")}, {QStringLiteral("description")}, {QStringLiteral("issue_open")},
                    {QStringLiteral("colour")}, {QStringLiteral("photo_count")}});
    for (const WorkspaceAsset &asset : assets) {
        // Eleven cells, in the header's order; only the coordinates, at eight decimals, and the
        // photo count skip the formula guard.
        appendRow(out, {{workspace.name()}, {option.label}, {asset.id()}, {asset.name()}, {asset.type()},
                        {QString::number(asset.lat(), 'f', 8), true}, {QString::number(asset.lng(), 'f', 8), true},
                        {asset.description()}, {asset.issueOpen() ? QStringLiteral("true") : QStringLiteral("false")},
                        {asset.colorHex()}, {QString::number(asset.photoCount()), true}});
    }
    out.flush();
}

} // namespace ostrel
