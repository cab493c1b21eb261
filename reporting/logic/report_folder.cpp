/*
 * Derives report folder and file names from workspace data and lists the PDFs already in a folder.
 * The functions are independent of each other; listGeneratedReports is the only one that lists
 * files.
 */
#include "reporting/logic/report_folder.h"

#include "common/data_folder.h"
#include "workspace/logic/workspace_model.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace ostrel {

QString safeManagerReportSegment(const QString &id)
{
    // Compiled once. The "+" turns each run into one underscore: "a b/c" gives "a_b_c" and "x  y"
    // gives "x_y".
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString segment = id.trimmed();
    segment.replace(unsafe, QStringLiteral("_"));
    // "." and ".." (any run of dots) would name this folder or its parent.
    const bool onlyDots = std::all_of(segment.cbegin(), segment.cend(), [](QChar c) { return c == u'.'; });
    if (segment.isEmpty() || onlyDots)
        return QStringLiteral("workspace");
    return segment;
}

QString managerReportDirectoryFor(const WorkspaceRecord &workspace)
{
    const QString remote = workspace.remoteWorkspaceId().value_or(QString()).trimmed();
    // An absent or whitespace-only remote id falls back to the local id. If both are blank, the
    // segment is "workspace".
    const QString chosen = remote.isEmpty() ? workspace.id().trimmed() : remote;
    return ostrelDataFolder() + QStringLiteral("/reports/") + safeManagerReportSegment(chosen);
}

QString reportFileNameOnly(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    // split always yields at least one piece. "a/b\\c.pdf" gives "c.pdf", and a path ending in a
    // separator gives an empty name.
    return path.split(separators).last();
}

QString generatedReportTitle(const QString &fileName)
{
    // The asset test comes first, so a name containing both words gets the asset title.
    if (fileName.contains(QLatin1String("Asset_Assessment")))
        return QStringLiteral("Asset Assessment Report");
    if (fileName.contains(QLatin1String("Operations")))
        return QStringLiteral("Operations Report");
    return QStringLiteral("Ostrel Report");
}

QString generatedReportDateText(const QDateTime &modified)
{
    if (!modified.isValid())
        return {};
    // The time is converted to local before formatting: 14:07 on 5 March 2025 gives "2025-03-05
    // 14:07", with two spaces.
    const QDateTime local = modified.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return QStringLiteral("%1-%2-%3  %4:%5")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QList<QFileInfo> listGeneratedReports(const QString &folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        return {};
    QList<QFileInfo> files;
    // Hidden is included so PDFs with dot-prefixed names are listed too. The extension test
    // ignores case, so "R.PDF" is kept.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isFile() && entry.fileName().toLower().endsWith(QLatin1String(".pdf")))
            files.append(entry);
    }
    // The sort is stable, so files with equal modification times keep the directory's order.
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() > b.lastModified();
    });
    return files;
}

QString reportNamePart(const QString &workspaceName)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]+"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    QString part = workspaceName;
    part.replace(unsafe, QStringLiteral("_"));
    // The second pass also collapses underscores that were already in the name: "My__Site!" gives
    // "My_Site_". Unlike safeManagerReportSegment, dots are replaced here.
    part.replace(underscores, QStringLiteral("_"));
    return part;
}

QString reportTimeStamp(const QDateTime &localNow)
{
    // 14:05:09.042 on 7 March 2026 gives "2026-03-07T14-05-09-042".
    QString stamp = localNow.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    stamp.replace(u':', u'-');
    stamp.replace(u'.', u'-');
    return stamp;
}

QString assetReportFileName(const QString &workspaceName, const QDateTime &localNow)
{
    return QStringLiteral("Ostrel_Asset_Assessment_") + reportNamePart(workspaceName) + QLatin1Char('_') +
           reportTimeStamp(localNow) + QStringLiteral(".pdf");
}

} // namespace ostrel
