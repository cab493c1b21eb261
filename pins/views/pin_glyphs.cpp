#include "pins/views/pin_glyphs.h"

namespace ostrel {

QString pinGlyph(PinGlyph glyph)
{
    switch (glyph) {
    case PinGlyph::pushPin:
    case PinGlyph::placeMarker:
        return QStringLiteral("\u25C9");
    case PinGlyph::close:
        return QStringLiteral("\u2715");
    case PinGlyph::folder:
        return QStringLiteral("\u25A4");
    case PinGlyph::flag:
        return QStringLiteral("\u25B8");
    case PinGlyph::person:
        return QStringLiteral("\u25CF");
    case PinGlyph::notes:
        return QStringLiteral("\u2261");
    case PinGlyph::photoLibrary:
    case PinGlyph::addPhoto:
        return QStringLiteral("\u25A3");
    case PinGlyph::factCheck:
        return QStringLiteral("\u2713");
    case PinGlyph::attachment:
    case PinGlyph::file:
        return QStringLiteral("\u25AD");
    case PinGlyph::upload:
        return QStringLiteral("\u2191");
    case PinGlyph::edit:
        return QStringLiteral("\u270E");
    case PinGlyph::history:
        return QStringLiteral("\u21BA");
    case PinGlyph::remove:
        return QStringLiteral("\u00D7");
    case PinGlyph::openInNew:
        return QStringLiteral("\u2192");
    case PinGlyph::brokenImage:
        return QStringLiteral("\u2298");
    case PinGlyph::field:
        return QStringLiteral("\u2022");
    }
    return QString();
}

} // namespace ostrel
