#include "shell/pages/workspaces/workspaces_icons.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace ostrel {

namespace {

QPixmap paintedGlyph(WorkspacesGlyph glyph, const QColor &color)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color.isValid() ? color : QColor(0x5D, 0x6C, 0x7C));
    if (glyph == WorkspacesGlyph::moreVertical) {
        for (int y : {12, 24, 36})
            p.drawEllipse(QPointF(24, y), 4, 4);
    } else { // business: an office block with windows
        p.drawRoundedRect(QRectF(10, 8, 20, 34), 2, 2);
        p.drawRoundedRect(QRectF(30, 20, 10, 22), 2, 2);
        p.setBrush(Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 2; ++col)
                p.drawRect(QRectF(14 + col * 7, 12 + row * 7, 4, 4));
    }
    return pixmap;
}

} // namespace

QIcon workspacesIcon(WorkspacesGlyph glyph, const QColor &color)
{
    if (glyph == WorkspacesGlyph::moreVertical || glyph == WorkspacesGlyph::business)
        return QIcon(paintedGlyph(glyph, color));

    struct Choice { const char *themeName; QStyle::StandardPixmap fallback; };
    Choice choice{"", QStyle::SP_FileIcon};
    switch (glyph) {
    case WorkspacesGlyph::cloudSync: choice = {"folder-cloud", QStyle::SP_DriveNetIcon}; break;
    case WorkspacesGlyph::openInNew: choice = {"window-new", QStyle::SP_DialogOpenButton}; break;
    case WorkspacesGlyph::location: choice = {"mark-location", QStyle::SP_DirHomeIcon}; break;
    case WorkspacesGlyph::sync: choice = {"view-refresh", QStyle::SP_BrowserReload}; break;
    case WorkspacesGlyph::cloudUpload: choice = {"cloud-upload", QStyle::SP_ArrowUp}; break;
    case WorkspacesGlyph::edit: choice = {"document-edit", QStyle::SP_FileDialogDetailedView}; break;
    case WorkspacesGlyph::image: choice = {"image-x-generic", QStyle::SP_FileIcon}; break;
    case WorkspacesGlyph::remove: choice = {"edit-delete", QStyle::SP_TrashIcon}; break;
    case WorkspacesGlyph::upload: choice = {"document-import", QStyle::SP_ArrowUp}; break;
    case WorkspacesGlyph::stackedCards: choice = {"view-list-details", QStyle::SP_FileDialogListView}; break;
    case WorkspacesGlyph::arrowUp: choice = {"go-up", QStyle::SP_ArrowUp}; break;
    case WorkspacesGlyph::download: choice = {"document-save", QStyle::SP_ArrowDown}; break;
    default: break;
    }
    return QIcon::fromTheme(QLatin1String(choice.themeName), QApplication::style()->standardIcon(choice.fallback));
}

} // namespace ostrel
