#pragma once
// Text rules of the KML reader: plain text of descriptions, photo references,
// colours and coordinates. Every scan here is a single pass over its input,
// so long crafted descriptions cost linear time.
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel::importing {

struct Coordinates
{
    double latitude = 0;
    double longitude = 0;
};

// First tuple "lon,lat[,alt]" of a coordinates text; none when either value
// is unreadable or not a finite number.
std::optional<Coordinates> parseCoordinates(const QString &text);
// A decimal number (surrounding blanks allowed); none for unreadable or
// non-finite values such as "NaN", "Infinity" or "1e999".
std::optional<double> parseFiniteDouble(const QString &text);

// A description reduced to one line of plain text.
QString plainText(const QString &description);

// KML "aabbggrr" -> "#RRGGBB"; "#rrggbb" kept in capitals; else empty.
QString kmlColorToHex(const QString &text);

// Photo references of a placemark: src/href attribute values of the
// description, else bare image file names in it; then the placemark's href
// element texts. Cleaned, image names only, unique, in order found.
QStringList extractImageReferences(const QString &description, const QStringList &hrefTexts);
// One candidate cleaned: "&amp;" -> "&", percent-decoded where valid,
// without "file://", with "/" separators, trimmed.
QString cleanReference(const QString &candidate);

} // namespace ostrel::importing
