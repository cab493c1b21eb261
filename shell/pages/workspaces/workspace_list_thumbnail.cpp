/*
 * Draws a workspace's logo, or a business glyph when there is none, inside a rounded 34-pixel
 * square with a one-pixel border. The constructor decodes the logo once, at a reduced size, into a
 * pixmap. Each paint scales that pixmap to cover the square at the screen's pixel ratio and clips
 * it to the rounded box.
 */
#include "shell/pages/workspaces/workspace_list_thumbnail.h"

#include "shell/pages/workspaces/workspaces_icons.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace ostrel {

namespace {
constexpr int kSide = 34;
constexpr qreal kRadius = 8;
}

WorkspaceListThumbnail::WorkspaceListThumbnail(const QString &logoPath, const QColor &accent, const QColor &border,
                                               QWidget *parent)
    : QWidget(parent), m_accent(accent), m_border(border)
{
    setFixedSize(kSide, kSide);
    if (!logoPath.isEmpty()) {
        // Decode at a small size: a logo may be a large photo.
        QImageReader reader(logoPath);
        reader.setAutoTransform(true);
        const QSize full = reader.size();
        // Three times the side leaves room for high-density screens. For example, a 4000 x 3000
        // photo is decoded at 136 x 102: expanding keeps the shorter side at 102.
        const int want = kSide * 3;
        if (full.isValid() && (full.width() > want || full.height() > want))
            reader.setScaledSize(full.scaled(want, want, Qt::KeepAspectRatioByExpanding));
        const QImage image = reader.read();
        if (!image.isNull())
            m_logo = QPixmap::fromImage(image);
    }
}

void WorkspaceListThumbnail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Insetting by half a pixel puts the one-pixel border on whole pixels instead of splitting it
    // across two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(box, kRadius, kRadius);
    p.save();
    p.setClipPath(clip);
    if (!m_logo.isNull()) {
        // Cover the square, centred.
        const QPixmap scaled = m_logo.scaled(size() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding,
                                             Qt::SmoothTransformation);
        const qreal dpr = devicePixelRatioF();
        // Offsets are in logical pixels, so the scaled pixmap's device size is divided by the
        // ratio. The overflow on the longer side is split evenly between the two edges.
        const QPointF origin((width() - scaled.width() / dpr) / 2, (height() - scaled.height() / dpr) / 2);
        QPixmap shown = scaled;
        shown.setDevicePixelRatio(dpr);
        p.drawPixmap(origin, shown);
    } else {
        // The 20-pixel glyph is centred: in the 34-pixel square it starts at (34 - 20) / 2 = 7.
        const QIcon icon = workspacesIcon(WorkspacesGlyph::business, m_accent);
        const QRect iconRect((width() - 20) / 2, (height() - 20) / 2, 20, 20);
        icon.paint(&p, iconRect);
    }
    // Restoring drops the clip before the border is drawn, so the outer half of the stroke is not
    // cut away.
    p.restore();
    p.setPen(QPen(m_border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, kRadius, kRadius);
}

} // namespace ostrel
