/*
 * Turns each PinGlyph into a name in the shared icon font, then passes that name to the icon_font
 * helpers to paint it, put it in a label or build a QIcon. pinGlyph is the one place where names
 * are chosen, so the other three functions differ only in where the glyph ends up.
 */
#include "pins/views/pin_glyphs.h"

#include "pins/views/pin_panel_parts.h"

#include "shell/views/icon_font.h"

#include <QLabel>

namespace ostrel {

// The switch has a case for every enumerator and no default, so a compiler can warn when a new
// enumerator gets no case.
QString pinGlyph(PinGlyph glyph)
{
    switch (glyph) {
    case PinGlyph::pushPin:
        return QStringLiteral("push_pin");
    case PinGlyph::close:
        return QStringLiteral("close");
    case PinGlyph::folder:
        return QStringLiteral("folder");
    case PinGlyph::flag:
        return QStringLiteral("flag");
    case PinGlyph::person:
        return QStringLiteral("person");
    case PinGlyph::notes:
        return QStringLiteral("notes");
    case PinGlyph::photoLibrary:
        return QStringLiteral("photo_library");
    case PinGlyph::factCheck:
        return QStringLiteral("fact_check");
    case PinGlyph::attachment:
        return QStringLiteral("attach_file");
    case PinGlyph::upload:
        return QStringLiteral("file_upload");
    case PinGlyph::addPhoto:
        return QStringLiteral("add_photo_alternate");
    case PinGlyph::edit:
        return QStringLiteral("edit");
    case PinGlyph::history:
        return QStringLiteral("history");
    case PinGlyph::remove:
        return QStringLiteral("delete");
    case PinGlyph::file:
        return QStringLiteral("insert_drive_file");
    case PinGlyph::openInNew:
        return QStringLiteral("open_in_new");
    case PinGlyph::brokenImage:
        return QStringLiteral("broken_image");
    case PinGlyph::placeMarker:
        return QStringLiteral("place");
    case PinGlyph::field:
        return QStringLiteral("fiber_manual_record");
    }
    // Reached only for a value outside the listed enumerators, such as an integer cast to
    // PinGlyph; the result is a null string.
    return QString();
}

void paintPinGlyph(QPainter &painter, const QRectF &rect, PinGlyph glyph, const QColor &color)
{
    icons::paintIcon(&painter, rect, pinGlyph(glyph), color);
}

QLabel *makeGlyphLabel(PinGlyph glyph, const QColor &color, int pixelSize, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("pinGlyph"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(icons::iconFont(pixelSize));
    label->setText(icons::iconText(pinGlyph(glyph)));
    label->setAlignment(Qt::AlignCenter);
    // The fixed box is 4 pixels larger than the glyph, so a pixelSize of 18 gives a 22×22 label
    // with about 2 pixels around the centred glyph.
    label->setFixedSize(pixelSize + 4, pixelSize + 4);
    // QLabel draws its text in the WindowText role, and setTextColor sets that role.
    setTextColor(label, color);
    return label;
}

QIcon pinIcon(PinGlyph glyph, const QColor &color, int size)
{
    return icons::icon(pinGlyph(glyph), color, size);
}

} // namespace ostrel
