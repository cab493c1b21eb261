#include "import/analysis/kml_text.h"

#include "common/hex_digits.h"
#include "import/analysis/import_names.h"

#include <QSet>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::importing {

// The scans below read a text through a view of it: QStringView for UTF-16,
// QLatin1StringView for one byte a character. Each character is taken as a
// QChar, so both read the same text alike; the one-byte form spares a
// description read as UTF-8 its conversion where it is ASCII.
namespace {
bool isAsciiSpace(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v';
}

template<typename View>
QChar charAt(View text, qsizetype i)
{
    return QChar(text.at(i));
}

QString toQString(QStringView text)
{
    return text.toString();
}

QString toQString(QLatin1StringView text)
{
    return QString(text);
}

// Where `c` next occurs in `text` from `from` on, or -1.
qsizetype indexOfChar(QStringView text, char c, qsizetype from = 0)
{
    return text.indexOf(QLatin1Char(c), from);
}

qsizetype indexOfChar(QLatin1StringView text, char c, qsizetype from = 0)
{
    if (from >= text.size())
        return -1;
    const void *const at = std::memchr(text.data() + from, c, std::size_t(text.size() - from));
    return at ? static_cast<const char *>(at) - text.data() : -1;
}

// Where the next "<" or ">" stands from `i` on, or the end.
qsizetype nextAngleBracket(QStringView text, qsizetype i)
{
    while (i < text.size() && text[i] != QLatin1Char('<') && text[i] != QLatin1Char('>'))
        ++i;
    return i;
}

qsizetype nextAngleBracket(QLatin1StringView text, qsizetype i)
{
    const char *const d = text.data();
    const qsizetype n = text.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time: most of a description is text between tags.
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        if (const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))))
            return i + std::countr_zero(unsigned(hits));
    }
#endif
    while (i < n && d[i] != '<' && d[i] != '>')
        ++i;
    return i;
}

// Where the next character that can begin "src" or "href" case-blind stands
// from `i` on, or the end: an s or an h, or the long s (U+017F), which folds
// to an s.
qsizetype nextAttributeStart(QStringView text, qsizetype i)
{
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u's' || c == u'S' || c == u'h' || c == u'H' || c == 0x017F)
            break;
    }
    return i;
}

qsizetype nextAttributeStart(QLatin1StringView text, qsizetype i)
{
    // One byte a character holds no long s; a byte with 0x20 set reads "s"
    // or "h" only where it was one in either case.
    const char *const d = text.data();
    const qsizetype n = text.size();
#if defined(__SSE2__)
    const __m128i bit = _mm_set1_epi8(0x20), s = _mm_set1_epi8('s'), h = _mm_set1_epi8('h');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i)), bit);
        if (const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, s), _mm_cmpeq_epi8(v, h))))
            return i + std::countr_zero(unsigned(hits));
    }
#endif
    while (i < n && (d[i] | 0x20) != 's' && (d[i] | 0x20) != 'h')
        ++i;
    return i;
}

// Case-blind, as QString compares: ASCII folds to ASCII and nothing else
// does but a few letters, so where the text is ASCII the bytes are compared
// folded here, and anything else is left to Qt. Called for most tags and
// many letters of a description: kept in line.
template<typename View>
[[gnu::always_inline]] inline bool matchesAt(View text, qsizetype pos, QLatin1String word)
{
    if (text.size() - pos < word.size())
        return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; };
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char16_t c = charAt(text, pos + i).unicode();
        if (c >= 0x80)
            return text.mid(pos, word.size()).compare(word, Qt::CaseInsensitive) == 0;
        if (lower(c) != lower(char16_t(uchar(word.at(i).toLatin1()))))
            return false;
    }
    return true;
}

// Length of an image extension (without the dot) starting at `pos`, or 0;
// tried in the order jpg, jpeg, png, webp, gif, bmp like the pattern they
// stand for.
template<typename View>
qsizetype imageExtensionAt(View text, qsizetype pos)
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
template<typename View>
void attributeValues(View text, std::vector<TextSpan> &values)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto at = [&](qsizetype k) { return charAt(text, k); };
    while (i < n) {
        // Only an s or an h can begin either word; the long s (U+017F)
        // folds to an s, so the case-blind comparison takes it too.
        i = nextAttributeStart(text, i);
        if (i >= n)
            break;
        qsizetype j;
        if (matchesAt(text, i, QLatin1String("src")))
            j = i + 3;
        else if (matchesAt(text, i, QLatin1String("href")))
            j = i + 4;
        else {
            ++i;
            continue;
        }
        while (j < n && isAsciiSpace(at(j)))
            ++j;
        if (j >= n || at(j) != QLatin1Char('=')) {
            ++i;
            continue;
        }
        ++j;
        while (j < n && isAsciiSpace(at(j)))
            ++j;
        if (j >= n || (at(j) != QLatin1Char('"') && at(j) != QLatin1Char('\''))) {
            ++i;
            continue;
        }
        qsizetype k = j + 1;
        while (k < n && at(k) != QLatin1Char('"') && at(k) != QLatin1Char('\''))
            ++k;
        if (k >= n)
            break; // no closing quote anywhere further on
        // An empty value names nothing and leaves the bare-name search open.
        bool blank = true;
        for (qsizetype v = j + 1; v < k && blank; ++v)
            blank = at(v).isSpace();
        if (!blank)
            values.push_back(TextSpan{j + 1, k - j - 1});
        i = k + 1;
    }
}

// Bare file names: within each maximal run of name characters, the match
// starts at the run's start and ends after the last image extension that has
// at least one character before its dot (the longest match of the pattern).
template<typename View>
void bareImageNames(View text, std::vector<TextSpan> &names)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isBareNameChar(charAt(text, i))) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        qsizetype end = -1;
        while (i < n && isBareNameChar(charAt(text, i))) {
            if (charAt(text, i) == QLatin1Char('.') && i > start) {
                if (const qsizetype len = imageExtensionAt(text, i + 1))
                    end = i + 1 + len;
            }
            ++i;
        }
        if (end > 0)
            names.push_back(TextSpan{start, end - start});
    }
}

// The candidates for photo references a description names: its attribute
// values, else its bare image file names.
template<typename View>
void referenceCandidates(View description, std::vector<TextSpan> &candidates)
{
    candidates.clear();
    attributeValues(description, candidates);
    if (candidates.empty())
        bareImageNames(description, candidates);
}
} // namespace

namespace {
// A plain decimal, "-12.345" (no sign but a minus, no exponent, no leading
// zero before another digit, at most 40 characters), read without Qt's
// locale machinery: both reads round correctly, so they give the same bits.
// Every other form is left to QString::toDouble.
template<typename View>
std::optional<double> plainDecimal(View text)
{
    const qsizetype n = text.size();
    if (n == 0 || n > 40)
        return std::nullopt;
    char ascii[40];
    qsizetype i = 0;
    auto at = [&](qsizetype k) { return charAt(text, k); };
    auto digitAt = [&](qsizetype k) { return k < n && at(k) >= QLatin1Char('0') && at(k) <= QLatin1Char('9'); };
    if (at(0) == QLatin1Char('-'))
        ascii[i++] = '-';
    const qsizetype firstDigit = i;
    while (digitAt(i)) {
        ascii[i] = char(at(i).unicode());
        ++i;
    }
    if (i == firstDigit || (at(firstDigit) == QLatin1Char('0') && i - firstDigit > 1))
        return std::nullopt;
    if (i < n) {
        if (at(i) != QLatin1Char('.') || !digitAt(i + 1))
            return std::nullopt;
        ascii[i] = '.';
        ++i;
        while (digitAt(i)) {
            ascii[i] = char(at(i).unicode());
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

template<typename View>
std::optional<Coordinates> readCoordinates(View view)
{
    // Tuples are parted by white space; inside one, blanks around a comma
    // are allowed ("28.3, -26.3, 0" is one tuple, as GDAL reads it).
    const qsizetype n = view.size();
    qsizetype i = 0;
    auto at = [&](qsizetype k) { return QChar(view.at(k)); };
    auto skipBlanks = [&] {
        while (i < n && at(i).isSpace())
            ++i;
    };
    auto value = [&] {
        const qsizetype start = i;
        while (i < n && at(i) != QLatin1Char(',') && !at(i).isSpace())
            ++i;
        return view.mid(start, i - start);
    };
    skipBlanks();
    const View lonText = value();
    skipBlanks();
    if (i >= n || at(i) != QLatin1Char(','))
        return std::nullopt;
    ++i;
    skipBlanks();
    const View latText = value();
    auto read = [](View number) {
        const std::optional<double> plain = plainDecimal(number);
        return plain && std::isfinite(*plain) ? plain : parseFiniteDouble(toQString(number));
    };
    const auto lon = read(lonText);
    const auto lat = read(latText);
    if (!lon || !lat || !isValidPosition(*lat, *lon))
        return std::nullopt;
    return Coordinates{*lat, *lon};
}
} // namespace

std::optional<double> parseFiniteDouble(const QString &text)
{
    if (const std::optional<double> plain = plainDecimal(QStringView(text)); plain && std::isfinite(*plain))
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
    return readCoordinates(QStringView(text));
}

std::optional<Coordinates> parseCoordinates(QLatin1StringView text)
{
    return readCoordinates(text);
}

namespace {
void appendTo(QString &out, QStringView text)
{
    out += text;
}

void appendTo(std::string &out, QLatin1StringView text)
{
    out.append(text.data(), std::size_t(text.size()));
}

void appendBlank(QString &out)
{
    out += QLatin1Char(' ');
}

void appendBlank(std::string &out)
{
    out += ' ';
}

// `html` with every <script> and <style> element (and its content) replaced
// by a blank into `out`; false, leaving `out` as it was, where it holds none.
template<typename View, typename Out>
bool stripScriptsAndStyles(View html, Out &out)
{
    // Code and style sheets are no text a reader of the pin should see. One
    // pass: each opening tag is followed to its own closing tag (or the end).
    const qsizetype n = html.size();
    qsizetype copied = 0;
    qsizetype i = indexOfChar(html, '<');
    while (i >= 0 && i < n) {
        QLatin1String closing;
        qsizetype after = -1;
        for (const auto &[open, close] : {std::pair(QLatin1String("<script"), QLatin1String("</script")),
                                          std::pair(QLatin1String("<style"), QLatin1String("</style"))}) {
            if (matchesAt(html, i, open)) {
                const qsizetype next = i + open.size();
                if (next >= n || isAsciiSpace(charAt(html, next)) || charAt(html, next) == QLatin1Char('>')
                    || charAt(html, next) == QLatin1Char('/')) {
                    closing = close;
                    after = next;
                }
                break;
            }
        }
        if (after < 0) {
            i = indexOfChar(html, '<', i + 1);
            continue;
        }
        appendTo(out, html.mid(copied, i - copied));
        appendBlank(out);
        const qsizetype end = html.indexOf(closing, after, Qt::CaseInsensitive);
        if (end < 0) {
            copied = n;
            break;
        }
        const qsizetype gt = indexOfChar(html, '>', end);
        copied = gt < 0 ? n : gt + 1;
        i = copied < n ? indexOfChar(html, '<', copied) : -1;
    }
    if (copied == 0)
        return false;
    appendTo(out, html.mid(copied));
    return true;
}
} // namespace

QString withoutScriptsAndStyles(const QString &html)
{
    QString out;
    return stripScriptsAndStyles(QStringView(html), out) ? out : html;
}

namespace {
// A character of an output buffer: UTF-16, or one byte where the input was.
void put(QChar *at, QChar c)
{
    *at = c;
}

void put(char *at, QChar c)
{
    *at = char(c.unicode());
}

QChar get(const QChar *at)
{
    return *at;
}

QChar get(const char *at)
{
    return QLatin1Char(*at);
}

// `size` characters of `text` from `from` on, as they are.
void copyRun(QChar *to, QStringView text, qsizetype from, qsizetype size)
{
    if (size > 0)
        std::memcpy(static_cast<void *>(to), text.data() + from, std::size_t(size) * sizeof(QChar));
}

void copyRun(char *to, QLatin1StringView text, qsizetype from, qsizetype size)
{
    if (size > 0)
        std::memcpy(to, text.data() + from, std::size_t(size));
}

void copyRun(QChar *to, QLatin1StringView text, qsizetype from, qsizetype size)
{
    const char *const at = text.data() + from;
    for (qsizetype i = 0; i < size; ++i)
        to[i] = QLatin1Char(at[i]);
}

// Whether `text` holds `word` at `pos` (case-sensitive).
template<typename Unit>
bool hasAt(const Unit *text, qsizetype size, qsizetype pos, QLatin1String word)
{
    if (size - pos < word.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (get(text + pos + i) != QLatin1Char(word.at(i)))
            return false;
    }
    return true;
}

// Where the next "&", blank or other control character, or character
// beyond ASCII stands from `r` on, or the end: each character before it is
// kept as it is. UTF-16 is read character by character.
qsizetype nextEntityOrBlank(const QChar *, qsizetype r, qsizetype)
{
    return r;
}

qsizetype nextEntityOrBlank(const char *d, qsizetype r, qsizetype n)
{
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi8('&'), past = _mm_set1_epi8(0x21);
    for (; r + 16 <= n; r += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + r));
        // Signed: bytes beyond ASCII are below 0x21 too.
        if (const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmplt_epi8(v, past))))
            return r + std::countr_zero(unsigned(hits));
    }
#endif
    while (r < n && d[r] != '&' && static_cast<signed char>(d[r]) > 0x20)
        ++r;
    return r;
}

// Decodes &nbsp; &amp; &lt; &gt; (an "&amp;" followed by "lt;" or "gt;"
// decodes on to "<" or ">", as replacing the four in turn did) and makes
// every run of white space one blank, trimmed; in place. Gives the size left.
template<typename Unit>
qsizetype decodeEntitiesAndSimplify(Unit *d, qsizetype n)
{
    qsizetype w = 0;
    bool pendingSpace = false;
    for (qsizetype r = 0; r < n;) {
        // A run of printable ASCII but "&" is kept as it stands, after the
        // blank that may be due before it.
        if (const qsizetype end = nextEntityOrBlank(d, r, n); end > r) {
            if (pendingSpace) {
                put(d + w++, QLatin1Char(' '));
                pendingSpace = false;
            }
            std::memmove(static_cast<void *>(d + w), d + r, std::size_t(end - r) * sizeof(Unit));
            w += end - r;
            r = end;
            continue;
        }
        QChar c = get(d + r);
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
            put(d + w++, QLatin1Char(' '));
            pendingSpace = false;
        }
        put(d + w++, c);
    }
    return w;
}

// The plain text of a description without scripts and styles, written to
// `out` (room for as many characters as the description has: no character
// gives more than one); gives its size.
template<typename View, typename Unit>
qsizetype plainTextInto(View description, Unit *const out)
{
    // One pass: line-break tags and paragraph ends become line breaks,
    // every other tag a blank, and a "<" that no ">" follows stays as it
    // is, with the rest of the text.
    const qsizetype n = description.size();
    qsizetype written = 0;
    qsizetype openTag = -1; // where the "<" of an unclosed tag sits in `out`
    auto write = [&](QChar c) {
        if (openTag >= 0) {
            if (c == QLatin1Char('>')) {
                written = openTag;
                put(out + written++, QLatin1Char(' '));
                openTag = -1;
                return;
            }
        } else if (c == QLatin1Char('<')) {
            openTag = written;
        }
        put(out + written++, c);
    };
    for (qsizetype i = 0; i < n;) {
        // A run of characters that are neither "<" nor ">" is written as it
        // stands, open tag or not.
        const qsizetype run = nextAngleBracket(description, i);
        copyRun(out + written, description, i, run - i);
        written += run - i;
        i = run;
        if (i == n)
            break;
        const QChar c = charAt(description, i);
        if (c == QLatin1Char('<')) {
            if (matchesAt(description, i, QLatin1String("</p>"))) {
                write(QLatin1Char('\n'));
                i += 4;
                continue;
            }
            if (matchesAt(description, i, QLatin1String("<br"))) {
                qsizetype j = i + 3;
                while (j < n && isAsciiSpace(charAt(description, j)))
                    ++j;
                if (j < n && charAt(description, j) == QLatin1Char('/'))
                    ++j;
                if (j < n && charAt(description, j) == QLatin1Char('>')) {
                    write(QLatin1Char('\n'));
                    i = j + 1;
                    continue;
                }
            }
        }
        write(c);
        ++i;
    }
    return decodeEntitiesAndSimplify(out, written);
}
} // namespace

QString plainText(const QString &html)
{
    QString stripped;
    const QStringView description = stripScriptsAndStyles(QStringView(html), stripped) ? QStringView(stripped)
                                                                                       : QStringView(html);
    QString text(description.size(), Qt::Uninitialized);
    text.truncate(plainTextInto(description, text.data()));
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

namespace {
// Whether a candidate needs more cleaning than trimming.
template<typename View>
bool needsCleaning(View candidate)
{
    for (qsizetype i = 0; i < candidate.size(); ++i) {
        const char16_t u = QChar(candidate.at(i)).unicode();
        if (u == u'&' || u == u'%' || u == u':' || u == u'\\')
            return true;
    }
    return false;
}
} // namespace

QString cleanReference(const QString &candidate)
{
    // Each replacement only where its text occurs: a replacement sets up a
    // string search each time, and most references need none. Without any
    // of the characters they look for, only the trimming is left.
    if (!needsCleaning(QStringView(candidate)))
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
    std::vector<TextSpan> spans;
    referenceCandidates(QStringView(description), spans);
    QStringList candidates;
    candidates.reserve(qsizetype(spans.size()) + hrefTexts.size());
    for (const TextSpan &span : spans)
        candidates.append(description.mid(span.at, span.size));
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

void DescriptionReader::read(QByteArrayView utf8, const QStringList &hrefTexts, bool textApart)
{
    m_referenceCount = 0;
    m_seen.clear();
    const QLatin1StringView bytes(utf8);
    m_ascii = QtPrivate::isAscii(bytes);
    m_textApart = textApart;
    if (!m_ascii) {
        m_html = QString::fromUtf8(utf8).trimmed();
        m_text = m_textApart ? QString() : plainText(m_html);
        for (QString &reference : extractImageReferences(m_html, hrefTexts)) {
            nextReference() = std::move(reference);
            ++m_referenceCount;
        }
        return;
    }
    // ASCII reads the same in one byte a character as in two: the scans
    // above take either, and the candidates that need more than trimming
    // are cleaned as QString.
    m_asciiHtml = bytes.trimmed();
    m_asciiText.clear();
    if (!m_textApart) {
        m_stripped.clear();
        const QLatin1StringView description = stripScriptsAndStyles(m_asciiHtml, m_stripped)
            ? QLatin1StringView(m_stripped.data(), qsizetype(m_stripped.size()))
            : m_asciiHtml;
        m_asciiText.resize(std::size_t(description.size()));
        m_asciiText.resize(std::size_t(plainTextInto(description, m_asciiText.data())));
    }
    referenceCandidates(m_asciiHtml, m_candidates);
    for (const TextSpan &span : m_candidates) {
        const QLatin1StringView candidate = m_asciiHtml.mid(span.at, span.size);
        if (needsCleaning(candidate))
            nextReference() = cleanReference(QString(candidate));
        else
            nextReference() = candidate.trimmed(); // into the place's own buffer where it fits
        keepReference();
    }
    for (const QString &href : hrefTexts) {
        nextReference() = cleanReference(href);
        keepReference();
    }
}

QString DescriptionReader::plainTextOf(QAnyStringView html)
{
    // Straight into the text's own UTF-16, from the HTML as it is kept: no
    // other copy of a long text is made (but of its scripts, if any).
    return html.visit([](auto view) {
        using View = decltype(view);
        if constexpr (std::is_same_v<View, QUtf8StringView>) {
            return plainText(view.toString());
        } else {
            std::conditional_t<std::is_same_v<View, QLatin1StringView>, std::string, QString> stripped;
            const View description = stripScriptsAndStyles(view, stripped) ? View(stripped.data(), qsizetype(stripped.size()))
                                                                          : view;
            QString text(description.size(), Qt::Uninitialized);
            text.truncate(plainTextInto(description, text.data()));
            text.squeeze();
            return text;
        }
    });
}

QAnyStringView DescriptionReader::html() const
{
    return m_ascii ? QAnyStringView(m_asciiHtml) : QAnyStringView(m_html);
}

QAnyStringView DescriptionReader::text() const
{
    return m_ascii ? QAnyStringView(QLatin1StringView(m_asciiText.data(), qsizetype(m_asciiText.size())))
                   : QAnyStringView(m_text);
}

QString &DescriptionReader::nextReference()
{
    if (std::size_t(m_referenceCount) == m_references.size())
        m_references.emplace_back();
    return m_references[std::size_t(m_referenceCount)];
}

void DescriptionReader::keepReference()
{
    // As extractImageReferences keeps them: a look along a short list, a
    // set once it is long.
    constexpr qsizetype listedLookup = 16;
    const QString &cleaned = m_references[std::size_t(m_referenceCount)];
    if (cleaned.isEmpty() || !isImageName(cleaned))
        return;
    const auto listed = m_references.cbegin();
    if (m_referenceCount < listedLookup) {
        if (std::find(listed, listed + m_referenceCount, cleaned) != listed + m_referenceCount)
            return;
    } else {
        if (m_seen.isEmpty())
            m_seen = QSet<QString>(listed, listed + m_referenceCount);
        if (m_seen.contains(cleaned))
            return;
        m_seen.insert(cleaned);
    }
    ++m_referenceCount;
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
