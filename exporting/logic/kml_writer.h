#pragma once
// The KML 2.2 document of an export and its KMZ packing.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class QIODevice;

namespace ostrel {

class WorkspaceAsset;
class WorkspaceRecord;
struct WorkspaceExportFileOption;

// Streams the KML document of `assets` (already in export order) to `device`
// as UTF-8. Every line ends with LF; every text taken from the workspace is
// cleaned and escaped. Throws ostrel::Error when the device fails.
void writeWorkspaceKml(QIODevice &device, const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                       const QList<WorkspaceAsset> &assets);
// Streams the same document packed as a KMZ (see kmzArchive) to `device`,
// which stays open.
void writeWorkspaceKmz(QIODevice &device, const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                       const QList<WorkspaceAsset> &assets, const QDateTime &stamp = QDateTime::currentDateTime());
// The KML document as one text.
QString workspaceKml(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                     const QList<WorkspaceAsset> &assets);

// "#RRGGBB" / "RRGGBB" / "AARRGGBB" -> "FFBBGGRR" (opaque); anything else
// gives the default blue "FFED802F".
QString kmlColor(const QString &hexColour);

// & < > " ' as entities, in that order.
QString xmlEscape(const QString &text);

// Drops what XML 1.0 cannot hold (control characters but tab and line
// breaks, lone surrogates, U+FFFE/U+FFFF) and turns CR LF / CR into LF.
QString xmlCleanText(const QString &text);

// A KMZ archive: a ZIP with the single deflated entry "doc.kml" (UTF-8 name,
// mode 0644, stamped `stamp`). Throws ostrel::Error when packing fails.
QByteArray kmzArchive(const QByteArray &kmlUtf8, const QDateTime &stamp = QDateTime::currentDateTime());

} // namespace ostrel
