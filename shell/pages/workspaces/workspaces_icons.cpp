/*
 * Maps each workspaces glyph to a glyph name in the program's icon font and asks the icon font for
 * that glyph in the given colour.
 */
#include "shell/pages/workspaces/workspaces_icons.h"

#include "shell/views/icon_font.h"

namespace ostrel {

QIcon workspacesIcon(WorkspacesGlyph glyph, const QColor &color)
{
    const char16_t *name = u"";
    // The switch lists every enumerator and has no default, so a compiler can warn when a glyph is
    // added but not mapped.
    switch (glyph) {
    case WorkspacesGlyph::cloudSync: name = u"cloud_sync"; break;
    case WorkspacesGlyph::openInNew: name = u"open_in_new"; break;
    case WorkspacesGlyph::moreVertical: name = u"more_vert"; break;
    case WorkspacesGlyph::location: name = u"place"; break;
    // Several enum names differ from the font's names: sync uses refresh, remove uses delete,
    // location uses place, and stackedCards uses view_agenda.
    case WorkspacesGlyph::sync: name = u"refresh"; break;
    case WorkspacesGlyph::cloudUpload: name = u"cloud_upload"; break;
    case WorkspacesGlyph::edit: name = u"edit"; break;
    case WorkspacesGlyph::image: name = u"image"; break;
    case WorkspacesGlyph::remove: name = u"delete"; break;
    case WorkspacesGlyph::upload: name = u"file_upload"; break;
    case WorkspacesGlyph::stackedCards: name = u"view_agenda"; break;
    case WorkspacesGlyph::arrowUp: name = u"expand_less"; break;
    case WorkspacesGlyph::download: name = u"download"; break;
    case WorkspacesGlyph::business: name = u"business"; break;
    }
    // Without a colour the icon takes the accent, as the tonal buttons do.
    return icons::icon(QStringView(name), color.isValid() ? color : QColor(0x4D, 0xA3, 0xFF));
}

} // namespace ostrel
