/*
 * Classifies and rewrites file and entry names for the import analysis. LowerEnding keeps only the
 * lower-cased last eight UTF-16 units of a name, and every ending test (isImageName,
 * isImportableName, mediaTypeFor) runs against that short copy. The path helpers treat "/" and "\"
 * alike: baseName gives the last non-empty segment, and extension and relativePath build on it.
 * percentDecodeOrKeep returns either a fully decoded name or the unchanged input, never a partly
 * decoded text.
 */
#include "import/analysis/import_names.h"

#include "common/hex_digits.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace ostrel::importing {

namespace {
// Surrogate units are at least 0xD800, so they count as non-ASCII here.
bool isAsciiOnly(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}
} // namespace

LowerEnding::LowerEnding(QStringView name)
{
    // Example: "Photo.JPG" has nine units, so the tail is "hoto.JPG", stored as "hoto.jpg".
    const QStringView tail = name.last(std::min<qsizetype>(name.size(), capacity));
    if (isAsciiOnly(tail)) {
        // ASCII lower-cases to itself but for A-Z, and characters before
        // the tail do not change what the lower-cased name ends with.
        for (const QChar c : tail) {
            const char16_t u = c.unicode();
            // Only A-Z moves, by 0x20; digits and punctuation stay as they are.
            m_units[m_size++] = (u >= u'A' && u <= u'Z') ? char16_t(u + (u'a' - u'A')) : u;
        }
        return;
    }
    // Elsewhere lower-casing may map a character to another length or to
    // ASCII (KELVIN SIGN -> "k"): take the end of the whole lower-cased name.
    const QString lower = name.toString().toLower();
    // Lower-casing can change the name's length, so the tail is cut from the lower-cased text, not
    // from the original's last eight units.
    const QStringView lowerTail = QStringView(lower).last(std::min<qsizetype>(lower.size(), capacity));
    for (const QChar c : lowerTail)
        m_units[m_size++] = c.unicode();
}

bool LowerEnding::endsWith(QLatin1String ending) const
{
    // A few units compared in place: a name is tested against a dozen
    // endings, and the general comparison costs more than the test.
    const qsizetype n = ending.size();
    // A short name keeps fewer units: "x.kml" keeps five, so ".geojson" fails here without any
    // comparison.
    if (n > m_size)
        return false;
    const char16_t *tail = m_units + (m_size - n);
    for (qsizetype i = 0; i < n; ++i) {
        // The cast through unsigned char makes a Latin-1 byte above 0x7F compare as U+0080..U+00FF
        // rather than as a negative value.
        if (tail[i] != char16_t(static_cast<unsigned char>(ending.data()[i])))
            return false;
    }
    return true;
}

bool LowerEnding::endsWithAny(std::initializer_list<const char *> endings) const
{
    for (const char *e : endings) {
        if (endsWith(QLatin1String(e)))
            return true;
    }
    return false;
}

bool LowerEnding::isImage() const
{
    return endsWithAny({".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp"});
}

MediaKind LowerEnding::mediaKind() const
{
    if (isImage())
        return MediaKind::Image;
    if (endsWithAny({".pdf", ".doc", ".docx", ".xls", ".xlsx", ".csv", ".txt"}))
        return MediaKind::Document;
    if (endsWithAny({".kml", ".xml"}))
        return MediaKind::Ignore;
    return MediaKind::Other;
}

QString mediaTypeText(MediaKind kind)
{
    switch (kind) {
    case MediaKind::Image: return QStringLiteral("Image");
    case MediaKind::Document: return QStringLiteral("Document");
    case MediaKind::Ignore: return QStringLiteral("Ignore");
    case MediaKind::Other: break;
    }
    return QStringLiteral("Other");
}

QString baseName(const QString &path)
{
    // A name that does not end in a separator: the text after its last one,
    // found in one pass from the end.
    if (const qsizetype n = path.size(); n > 0) {
        const char16_t *const u = reinterpret_cast<const char16_t *>(path.constData());
        // Fast path: when the last unit is not a separator, the answer is the text after the last
        // "/" or "\", and the path is not copied to rewrite backslashes.
        if (u[n - 1] != u'/' && u[n - 1] != u'\\') {
            qsizetype at = n - 1;
            while (at >= 0 && u[at] != u'/' && u[at] != u'\\')
                --at;
            return at < 0 ? path : path.sliced(at + 1);
        }
    }
    // Trailing separators are skipped: "a\b//" becomes "a/b//" and yields "b"; a path made only of
    // separators yields an empty string.
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    int end = int(p.size());
    while (end > 0) {
        const int slash = int(p.lastIndexOf(QLatin1Char('/'), end - 1));
        if (slash + 1 < end)
            return p.mid(slash + 1, end - slash - 1);
        end = slash;
    }
    return QString();
}

QString extension(const QString &path)
{
    const QString base = baseName(path);
    // No dot gives an empty result; ".hidden" is all extension.
    const int dot = int(base.lastIndexOf(QLatin1Char('.')));
    return dot < 0 ? QString() : base.mid(dot);
}

QString workspaceNameFromFile(const QString &fileName)
{
    QString name = fileName;
    // Requiring dot > 0 keeps a leading-dot name such as ".kmz" whole instead of emptying it.
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    if (dot > 0)
        name.truncate(dot);
    name.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    name = name.simplified();
    if (name.isEmpty())
        return QStringLiteral("Imported Workspace");
    QStringList words = name.split(QLatin1Char(' '));
    for (QString &word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1);
    }
    return words.join(QLatin1Char(' '));
}

QString relativePath(const QString &folder, const QString &file)
{
    QString f = folder;
    QString p = file;
    f.replace(QLatin1Char('\\'), QLatin1Char('/'));
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // After both paths use "/", the prefix match ignores case: "C:\Data" and "c:/data/site/a.kmz"
    // give "site/a.kmz". A file equal to the folder leaves rest empty and falls back to the base
    // name.
    if (p.startsWith(f, Qt::CaseInsensitive)) {
        QString rest = p.mid(f.size());
        if (rest.startsWith(QLatin1Char('/')))
            rest.remove(0, 1);
        if (!rest.isEmpty())
            return rest;
    }
    return baseName(p);
}

bool isImageName(const QString &name)
{
    return LowerEnding(name).isImage();
}

bool isImportableName(const QString &name)
{
    return LowerEnding(name).endsWithAny({".kmz", ".kml", ".zip", ".json", ".geojson"});
}

QString mediaTypeFor(const QString &entryName)
{
    return LowerEnding(entryName).mediaType();
}

QString percentDecodeOrKeep(const QString &text)
{
    // Text without "%" is returned as the same string, with no UTF-8 round trip.
    if (!text.contains(QLatin1Char('%')))
        return text;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%')) {
            // Other characters keep their UTF-8 form; surrogate pairs stay together.
            const qsizetype len = (c.isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
            bytes += QStringView(text).mid(i, len).toUtf8();
            i += len - 1;
            continue;
        }
        // A "%" needs two characters after it; "100%" at the end returns the text unchanged.
        if (i + 2 >= text.size())
            return text;
        const int hi = hexDigitValue(text.at(i + 1).unicode());
        const int lo = hexDigitValue(text.at(i + 2).unicode());
        if (hi < 0 || lo < 0)
            return text;
        // "%C3%A9" appends the bytes 0xC3 and 0xA9, which decode together to "é".
        bytes += char(hi * 16 + lo);
        i += 2;
    }
    // ConvertInitialBom keeps a decoded leading byte-order mark as U+FEFF instead of dropping it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = decoder.decode(bytes);
    // If the bytes are not UTF-8, the whole name comes back undecoded.
    if (decoder.hasError())
        return text;
    return decoded;
}

} // namespace ostrel::importing
