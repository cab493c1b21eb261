#include "import/analysis/kml_text.h"

#include "common/hex_digits.h"
#include "import/analysis/import_names.h"

#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace ostrel::importing {

namespace {
bool isAsciiSpace(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v';
}

// Case-blind, as QString compares: ASCII folds to ASCII and nothing else
// does but a few letters, so where the text is ASCII the bytes are compared
// folded here, and anything else is left to Qt.
bool matchesAt(const QString &text, qsizetype pos, QLatin1String word)
{
    if (text.size() - pos < word.size())
        return false;
    const QChar *const at = text.constData() + pos;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; };
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char16_t c = at[i].unicode();
        if (c >= 0x80)
            return QStringView(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
        if (lower(c) != lower(char16_t(uchar(word.at(i).toLatin1()))))
            return false;
    }
    return true;
}

// Length of an image extension (without the dot) starting at `pos`, or 0;
// tried in the order jpg, jpeg, png, webp, gif, bmp like the pattern they
// stand for.
qsizetype imageExtensionAt(const QString &text, qsizetype pos)
{
    for (const char *ext : {"jpg", "jpeg", "png", "webp", "gif", "bmp"}) {
        const QLatin1String e(ext);
        if (matchesAt(text, pos, e))
            return e.size();
    }
    return 0;
}

// Characters of a bare image file name: letters, digits, _ . / % + - space ( ).
bool isBareNameChar(QChar c)
{
    const ushort u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    switch (u) {
    case '_': case '.': case '/': case '%': case '+': case '-': case ' ': case '(': case ')':
        return true;
    default:
        return false;
    }
}

// Values of src= / href= attributes in single or double quotes.
QStringList attributeValues(const QString &text)
{
    QStringList values;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // Only an s or an h can begin either word; the long s (U+017F)
        // folds to an s, so the case-blind comparison takes it too.
        const char16_t first = text.at(i).unicode();
        if (first != u's' && first != u'S' && first != u'h' && first != u'H' && first != 0x017F) {
            ++i;
            continue;
        }
        qsizetype j;
        if (matchesAt(text, i, QLatin1String("src")))
            j = i + 3;
        else if (matchesAt(text, i, QLatin1String("href")))
            j = i + 4;
        else {
            ++i;
            continue;
        }
        while (j < n && isAsciiSpace(text.at(j)))
            ++j;
        if (j >= n || text.at(j) != QLatin1Char('=')) {
            ++i;
            continue;
        }
        ++j;
        while (j < n && isAsciiSpace(text.at(j)))
            ++j;
        if (j >= n || (text.at(j) != QLatin1Char('"') && text.at(j) != QLatin1Char('\''))) {
            ++i;
            continue;
        }
        qsizetype k = j + 1;
        while (k < n && text.at(k) != QLatin1Char('"') && text.at(k) != QLatin1Char('\''))
            ++k;
        if (k >= n)
            break; // no closing quote anywhere further on
        // An empty value names nothing and leaves the bare-name search open.
        if (const QString value = text.mid(j + 1, k - j - 1); !value.trimmed().isEmpty())
            values.append(value);
        i = k + 1;
    }
    return values;
}

// Bare file names: within each maximal run of name characters, the match
// starts at the run's start and ends after the last image extension that has
// at least one character before its dot (the longest match of the pattern).
QStringList bareImageNames(const QString &text)
{
    QStringList names;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isBareNameChar(text.at(i))) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        qsizetype end = -1;
        while (i < n && isBareNameChar(text.at(i))) {
            if (text.at(i) == QLatin1Char('.') && i > start) {
                if (const qsizetype len = imageExtensionAt(text, i + 1))
                    end = i + 1 + len;
            }
            ++i;
        }
        if (end > 0)
            names.append(text.mid(start, end - start));
    }
    return names;
}
} // namespace

namespace {
// A plain decimal, "-12.345" (no sign but a minus, no exponent, no leading
// zero before another digit, at most 40 characters), read without Qt's
// locale machinery: both reads round correctly, so they give the same bits.
// Every other form is left to QString::toDouble.
std::optional<double> plainDecimal(QStringView text)
{
    const qsizetype n = text.size();
    if (n == 0 || n > 40)
        return std::nullopt;
    char ascii[40];
    qsizetype i = 0;
    auto digitAt = [&](qsizetype at) { return at < n && text.at(at) >= QLatin1Char('0') && text.at(at) <= QLatin1Char('9'); };
    if (text.at(0) == QLatin1Char('-'))
        ascii[i++] = '-';
    const qsizetype firstDigit = i;
    while (digitAt(i)) {
        ascii[i] = char(text.at(i).unicode());
        ++i;
    }
    if (i == firstDigit || (text.at(firstDigit) == QLatin1Char('0') && i - firstDigit > 1))
        return std::nullopt;
    if (i < n) {
        if (text.at(i) != QLatin1Char('.') || !digitAt(i + 1))
            return std::nullopt;
        ascii[i] = '.';
        ++i;
        while (digitAt(i)) {
            ascii[i] = char(text.at(i).unicode());
            ++i;
        }
        if (i < n)
            return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(ascii, ascii + n, value);
    if (error != std::errc() || end != ascii + n)
        return std::nullopt;
    return value;
}
} // namespace

std::optional<double> parseFiniteDouble(const QString &text)
{
    if (const std::optional<double> plain = plainDecimal(text); plain && std::isfinite(*plain))
        return plain;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool isValidPosition(double latitude, double longitude)
{
    return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90.0 && latitude <= 90.0
        && longitude >= -180.0 && longitude <= 180.0;
}

std::optional<Coordinates> parseCoordinates(const QString &text)
{
    // Tuples are parted by white space; inside one, blanks around a comma
    // are allowed ("28.3, -26.3, 0" is one tuple, as GDAL reads it).
    const QStringView view(text);
    const qsizetype n = view.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && view.at(i).isSpace())
            ++i;
    };
    auto value = [&] {
        const qsizetype start = i;
        while (i < n && view.at(i) != QLatin1Char(',') && !view.at(i).isSpace())
            ++i;
        return view.mid(start, i - start);
    };
    skipBlanks();
    const QStringView lonText = value();
    skipBlanks();
    if (i >= n || view.at(i) != QLatin1Char(','))
        return std::nullopt;
    ++i;
    skipBlanks();
    const QStringView latText = value();
    auto read = [](QStringView number) {
        const std::optional<double> plain = plainDecimal(number);
        return plain && std::isfinite(*plain) ? plain : parseFiniteDouble(number.toString());
    };
    const auto lon = read(lonText);
    const auto lat = read(latText);
    if (!lon || !lat || !isValidPosition(*lat, *lon))
        return std::nullopt;
    return Coordinates{*lat, *lon};
}

QString withoutScriptsAndStyles(const QString &html)
{
    // Code and style sheets are no text a reader of the pin should see. One
    // pass: each opening tag is followed to its own closing tag (or the end).
    const qsizetype n = html.size();
    QString out;
    qsizetype copied = 0;
    qsizetype i = html.indexOf(QLatin1Char('<'));
    while (i >= 0 && i < n) {
        QLatin1String closing;
        qsizetype after = -1;
        for (const auto &[open, close] : {std::pair(QLatin1String("<script"), QLatin1String("</script")),
                                          std::pair(QLatin1String("<style"), QLatin1String("</style"))}) {
            if (matchesAt(html, i, open)) {
                const qsizetype next = i + open.size();
                if (next >= n || isAsciiSpace(html.at(next)) || html.at(next) == QLatin1Char('>')
                    || html.at(next) == QLatin1Char('/')) {
                    closing = close;
                    after = next;
                }
                break;
            }
        }
        if (after < 0) {
            i = html.indexOf(QLatin1Char('<'), i + 1);
            continue;
        }
        out += QStringView(html).mid(copied, i - copied);
        out += QLatin1Char(' ');
        const qsizetype end = QStringView(html).indexOf(closing, after, Qt::CaseInsensitive);
        if (end < 0) {
            copied = n;
            break;
        }
        const qsizetype gt = html.indexOf(QLatin1Char('>'), end);
        copied = gt < 0 ? n : gt + 1;
        i = copied < n ? html.indexOf(QLatin1Char('<'), copied) : -1;
    }
    if (copied == 0)
        return html;
    out += QStringView(html).mid(copied);
    return out;
}

namespace {
// Whether `text` holds `word` at `pos` (case-sensitive).
bool hasAt(const QChar *text, qsizetype size, qsizetype pos, QLatin1String word)
{
    return size - pos >= word.size() && QStringView(text + pos, word.size()) == word;
}

// Decodes &nbsp; &amp; &lt; &gt; (an "&amp;" followed by "lt;" or "gt;"
// decodes on to "<" or ">", as replacing the four in turn did) and makes
// every run of white space one blank, trimmed; in place.
void decodeEntitiesAndSimplify(QString &text)
{
    QChar *d = text.data();
    const qsizetype n = text.size();
    qsizetype w = 0;
    bool pendingSpace = false;
    for (qsizetype r = 0; r < n;) {
        QChar c = d[r];
        qsizetype used = 1;
        if (c == QLatin1Char('&')) {
            if (hasAt(d, n, r, QLatin1String("&nbsp;"))) {
                c = QLatin1Char(' ');
                used = 6;
            } else if (hasAt(d, n, r, QLatin1String("&amp;"))) {
                used = 5;
                if (hasAt(d, n, r + 5, QLatin1String("lt;"))) {
                    c = QLatin1Char('<');
                    used = 8;
                } else if (hasAt(d, n, r + 5, QLatin1String("gt;"))) {
                    c = QLatin1Char('>');
                    used = 8;
                }
            } else if (hasAt(d, n, r, QLatin1String("&lt;"))) {
                c = QLatin1Char('<');
                used = 4;
            } else if (hasAt(d, n, r, QLatin1String("&gt;"))) {
                c = QLatin1Char('>');
                used = 4;
            }
        }
        r += used;
        if (c.isSpace()) {
            pendingSpace = w > 0;
            continue;
        }
        if (pendingSpace) {
            d[w++] = QLatin1Char(' ');
            pendingSpace = false;
        }
        d[w++] = c;
    }
    text.truncate(w);
}
} // namespace

QString plainText(const QString &html)
{
    // One pass and one buffer: line-break tags and paragraph ends become
    // line breaks, every other tag a blank, and a "<" that no ">" follows
    // stays as it is, with the rest of the text.
    const QString description = withoutScriptsAndStyles(html);
    const qsizetype n = description.size();
    // Written in place: no character gives more than one.
    QString text(n, Qt::Uninitialized);
    QChar *const out = text.data();
    qsizetype written = 0;
    qsizetype openTag = -1; // where the "<" of an unclosed tag sits in `text`
    auto put = [&](QChar c) {
        if (openTag >= 0) {
            if (c == QLatin1Char('>')) {
                written = openTag;
                out[written++] = QLatin1Char(' ');
                openTag = -1;
                return;
            }
        } else if (c == QLatin1Char('<')) {
            openTag = written;
        }
        out[written++] = c;
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = description.at(i);
        if (c == QLatin1Char('<')) {
            if (matchesAt(description, i, QLatin1String("</p>"))) {
                put(QLatin1Char('\n'));
                i += 4;
                continue;
            }
            if (matchesAt(description, i, QLatin1String("<br"))) {
                qsizetype j = i + 3;
                while (j < n && isAsciiSpace(description.at(j)))
                    ++j;
                if (j < n && description.at(j) == QLatin1Char('/'))
                    ++j;
                if (j < n && description.at(j) == QLatin1Char('>')) {
                    put(QLatin1Char('\n'));
                    i = j + 1;
                    continue;
                }
            }
        }
        put(c);
        ++i;
    }
    text.truncate(written);
    decodeEntitiesAndSimplify(text);
    text.squeeze();
    return text;
}

QString kmlColorToHex(const QString &text)
{
    QString digits = text.trimmed();
    digits.remove(QLatin1Char('#'));
    for (QChar c : digits) {
        if (!isHexDigit(c.unicode()))
            return QString();
    }
    if (digits.size() == 8)
        return QLatin1Char('#') + (digits.mid(6, 2) + digits.mid(4, 2) + digits.mid(2, 2)).toUpper();
    if (digits.size() == 6)
        return QLatin1Char('#') + digits.toUpper();
    return QString();
}

QString cleanReference(const QString &candidate)
{
    // Each replacement only where its text occurs: a replacement sets up a
    // string search each time, and most references need none. Without any
    // of the characters they look for, only the trimming is left.
    const bool plain = std::none_of(candidate.cbegin(), candidate.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'&' || u == u'%' || u == u':' || u == u'\\';
    });
    if (plain)
        return candidate.trimmed();
    QString s = candidate.trimmed();
    if (s.contains(QLatin1Char('&')))
        s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    s = percentDecodeOrKeep(s);
    if (s.contains(QLatin1String("file://")))
        s.remove(QStringLiteral("file://"));
    if (s.contains(QLatin1Char('\\'))) {
        s.replace(QStringLiteral("\\\\"), QStringLiteral("/"));
        s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    return s.trimmed();
}

QStringList extractImageReferences(const QString &description, const QStringList &hrefTexts)
{
    QStringList candidates = attributeValues(description);
    if (candidates.isEmpty())
        candidates = bareImageNames(description);
    candidates += hrefTexts;

    // A placemark names a photo or two: a look along the list costs less
    // than building a set for each one. A set takes over once there are
    // many, so crafted long lists stay linear.
    constexpr qsizetype listedLookup = 16;
    QStringList references;
    QSet<QString> seen;
    for (const QString &candidate : std::as_const(candidates)) {
        QString cleaned = cleanReference(candidate);
        if (cleaned.isEmpty() || !isImageName(cleaned))
            continue;
        if (references.size() < listedLookup) {
            if (references.contains(cleaned))
                continue;
        } else {
            if (seen.isEmpty())
                seen = QSet<QString>(references.cbegin(), references.cend());
            if (seen.contains(cleaned))
                continue;
            seen.insert(cleaned);
        }
        references.append(std::move(cleaned));
    }
    return references;
}

qsizetype wholeUtf8Prefix(QByteArrayView bytes)
{
    const auto *const u = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // ASCII, the bulk of a document, eight bytes at a time.
        while (i + 8 <= n) {
            quint64 eight;
            std::memcpy(&eight, u + i, sizeof(eight));
            if (eight & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i == n)
            break;
        const uchar lead = u[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length of the character and the range its second byte must
        // fall in (no overlong forms, no surrogates, nothing past U+10FFFF).
        qsizetype length;
        uchar low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return -1;
        }
        for (qsizetype k = 1; k < length; ++k) {
            if (i + k >= n)
                return i; // cut off by the end: valid so far
            const uchar next = u[i + k];
            if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF))
                return -1;
        }
        i += length;
    }
    return i;
}

} // namespace ostrel::importing
