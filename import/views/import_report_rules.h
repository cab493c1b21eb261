#pragma once
// What the import page, its report and its browsers decide, apart from the
// widgets: colours and labels of an analysis, the summary tiles, the
// filters of the browsers and the recent-imports list.
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

namespace ostrel {

class ImportMediaPreview;
class ImportPhotoLink;
class ImportPinPreview;
class ImportResult;

namespace importview {

// The colours that carry meaning in the report.
namespace colors {
inline const QColor green{0x2E, 0xCC, 0x71};
inline const QColor lightBlue{0x5A, 0xC8, 0xFA};
inline const QColor orange{0xFF, 0x98, 0x00};
inline const QColor red{0xEF, 0x44, 0x44};
inline const QColor accent{0x4D, 0xA3, 0xFF};
} // namespace colors

// Red with errors, orange with warnings, else green.
QColor statusColor(const ImportResult &result);
// Green from 90, light blue from 70, orange from 50, red below.
QColor confidenceColor(int score);
// "Excellent" from 90, "Good" from 75, "Needs review" from 55, else
// "Low confidence".
QString confidenceLabel(int score);

struct SummaryTileInfo
{
    QString label;
    QString value;
    bool wide = false;
};
// The eighteen tiles of the report header, in order.
QList<SummaryTileInfo> summaryTiles(const ImportResult &result);
// The six tiles of the workspace preview panel.
QList<SummaryTileInfo> previewTiles(const ImportResult &result);

// Each list shows at most this many rows after filtering.
inline constexpr int kBrowserRowLimit = 120;
// A short-list panel shows this many chips; a list block this many.
inline constexpr int kSmallListLimit = 60;
inline constexpr int kListBlockLimit = 20;

// A pin lacks a coordinate or has missing photo references.
bool pinHasIssue(const ImportPinPreview &pin);
// The pins passing the issues filter and the search (trimmed, any case, in
// name, folder path, plain description or coordinate label).
QList<ImportPinPreview> visiblePins(const ImportResult &result, const QString &query, bool issuesOnly);
// "All", "Matched", "Missing" or "Review".
QList<ImportPhotoLink> filteredPhotoLinks(const ImportResult &result, const QString &filter);
// "All", "Images", "Orphans", "Documents" or "Other".
QList<ImportMediaPreview> filteredMedia(const ImportResult &result, const QString &filter);

// --- Recent imports ---------------------------------------------------------------
inline constexpr const char *kRecentImportsKey = "ostrel_recent_imports";
inline constexpr int kRecentImportsLimit = 8;
// `path` first, then the old list without it (exact, case-sensitive), at
// most eight entries.
QStringList recentImportsWith(const QStringList &recent, const QString &path);
QStringList recentImportsWithout(const QStringList &recent, const QString &path);
// The last non-empty piece of the path, backslashes taken as slashes.
QString recentImportDisplayName(const QString &path);

// The chosen file's lower-cased path ends with a supported extension.
bool isSupportedImportFile(const QString &path);

} // namespace importview
} // namespace ostrel
