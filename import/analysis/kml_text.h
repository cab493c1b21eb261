#pragma once
// Text rules of the KML reader: plain text of descriptions, photo references,
// colours and coordinates. Every scan here is a single pass over its input,
// so long crafted descriptions cost linear time.
#include <QByteArrayView>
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
// is unreadable, not a finite number or out of range.
std::optional<Coordinates> parseCoordinates(const QString &text);
// Latitude in -90..90 and longitude in -180..180, both finite.
bool isValidPosition(double latitude, double longitude);
// A decimal number (surrounding blanks allowed); none for unreadable or
// non-finite values such as "NaN", "Infinity" or "1e999".
std::optional<double> parseFiniteDouble(const QString &text);

// A description reduced to one line of plain text; what <script> and
// <style> elements hold is dropped.
QString plainText(const QString &html);
// `html` with every <script> and <style> element (and its content) replaced
// by a blank; an element left open runs to the end.
QString withoutScriptsAndStyles(const QString &html);

// KML "aabbggrr" -> "#RRGGBB"; "#rrggbb" kept in capitals; else empty.
QString kmlColorToHex(const QString &text);

// Photo references of a placemark: src/href attribute values of the
// description, else bare image file names in it; then the placemark's href
// element texts. Cleaned, image names only, unique, in order found.
QStringList extractImageReferences(const QString &description, const QStringList &hrefTexts);
// One candidate cleaned: "&amp;" -> "&", percent-decoded where valid,
// without "file://", with "/" separators, trimmed.
QString cleanReference(const QString &candidate);

// How much of `bytes` is whole, valid UTF-8 (as Qt's decoder reads it),
// when all that follows is the valid start of one more character (cut off
// by the end of a piece); -1 when the bytes hold anything else.
qsizetype wholeUtf8Prefix(QByteArrayView bytes);

} // namespace ostrel::importing
