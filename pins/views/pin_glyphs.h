#pragma once
// The glyphs of the pin views as plain text, in one place, so the icon font
// can replace them together.
#include <QString>

namespace ostrel {

enum class PinGlyph {
    pushPin, close, folder, flag, person, notes, photoLibrary, factCheck, attachment, upload, addPhoto, edit,
    history, remove, file, openInNew, brokenImage, placeMarker, field,
};

QString pinGlyph(PinGlyph glyph);

} // namespace ostrel
