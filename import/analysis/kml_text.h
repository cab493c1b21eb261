#pragma once
// Text rules of the KML reader: plain text of descriptions, photo references,
// colours and coordinates. Every scan here is a single pass over its input,
// so long crafted descriptions cost linear time.
#include <QAnyStringView>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::importing {

struct Coordinates
{
    double latitude = 0;
    double longitude = 0;
};

// First tuple "lon,lat[,alt]" of a coordinates text; none when either value
// is unreadable, not a finite number or out of range.
std::optional<Coordinates> parseCoordinates(const QString &text);
// The same for a text of one byte a character (as its UTF-16 form reads).
std::optional<Coordinates> parseCoordinates(QLatin1StringView text);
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

// A stretch of a text: where it starts and how long it is.
struct TextSpan
{
    qsizetype at = 0;
    qsizetype size = 0;
};

// Reads placemark descriptions one after another from UTF-8: each trimmed,
// its plain text and its photo references, the same as plainText and
// extractImageReferences give for the trimmed description. An ASCII
// description (as nearly all are) is read as it is, its plain text and
// references made in buffers kept from one description to the next; any
// other is turned into UTF-16 first.
class DescriptionReader
{
public:
    // `utf8`: the description as written; `hrefTexts` as for
    // extractImageReferences. With `textApart`, the plain text is not
    // made: its caller makes it with plainTextOf, from a copy of the HTML,
    // once `utf8` and the reader's HTML are let go.
    void read(QByteArrayView utf8, const QStringList &hrefTexts, bool textApart = false);
    // Whether the last read left the plain text to its caller.
    bool textLeftApart() const { return m_textApart; }
    // Lets go of the HTML the last read made (not ASCII), once copied.
    void releaseHtml() { m_html = QString(); }
    // The plain text of a trimmed description (Latin-1 or UTF-16), as
    // plainText gives it, in a text of its own.
    static QString plainTextOf(QAnyStringView html);

    // What the last read gave, valid until the next read and only while
    // its bytes are; the texts are Latin-1 or UTF-16.
    QAnyStringView html() const;
    QAnyStringView text() const;
    std::span<const QString> references() const
    {
        return std::span<const QString>(m_references.data(), std::size_t(m_referenceCount));
    }

private:
    // The list's next place, for a candidate cleaned into it.
    QString &nextReference();
    // Keeps the cleaned candidate where it is an image name not yet listed.
    void keepReference();

    bool m_ascii = false;
    bool m_textApart = false;
    QLatin1StringView m_asciiHtml;
    std::string m_stripped, m_asciiText;
    QString m_html, m_text;
    std::vector<TextSpan> m_candidates;
    std::vector<QString> m_references; // places reused from one read to the next
    qsizetype m_referenceCount = 0;
    QSet<QString> m_seen; // once the list is long
};

// How much of `bytes` is whole, valid UTF-8 (as Qt's decoder reads it),
// when all that follows is the valid start of one more character (cut off
// by the end of a piece); -1 when the bytes hold anything else.
qsizetype wholeUtf8Prefix(QByteArrayView bytes);

} // namespace ostrel::importing
