#pragma once
// The few glyphs My Workspaces and the export card use, from the program's
// icon font in the given colour.
#include <QColor>
#include <QIcon>

namespace ostrel {

enum class WorkspacesGlyph {
    cloudSync, openInNew, moreVertical, location, sync, cloudUpload, edit, image, remove,
    upload, stackedCards, arrowUp, download, business,
};

QIcon workspacesIcon(WorkspacesGlyph glyph, const QColor &color = QColor());

} // namespace ostrel
