#pragma once
// The KML 2.2 document of an export and its KMZ packing.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace ostrel {

class WorkspaceAsset;
class WorkspaceRecord;
struct WorkspaceExportFileOption;

// The KML document of `assets` (already in export order). Every line ends
// with LF; every text taken from the workspace is cleaned and escaped.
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
