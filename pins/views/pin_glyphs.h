#pragma once
// The icons of the pin views, drawn from the program's icon font by name.
#include <QColor>
#include <QIcon>
#include <QString>

class QLabel;
class QPainter;
class QRectF;
class QWidget;

namespace ostrel {

enum class PinGlyph {
    pushPin, close, folder, flag, person, notes, photoLibrary, factCheck, attachment, upload, addPhoto, edit,
    history, remove, file, openInNew, brokenImage, placeMarker, field,
};

// The icon font's name of the glyph.
QString pinGlyph(PinGlyph glyph);
// Draws the glyph centred in `rect`.
void paintPinGlyph(QPainter &painter, const QRectF &rect, PinGlyph glyph, const QColor &color);
// A label showing the glyph at `pixelSize`.
QLabel *makeGlyphLabel(PinGlyph glyph, const QColor &color, int pixelSize, QWidget *parent);
// The glyph as an icon for buttons.
QIcon pinIcon(PinGlyph glyph, const QColor &color, int size = 18);

} // namespace ostrel
