#include "import/analysis/import_names.h"

#include "common/hex_digits.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace ostrel::importing {

namespace {
bool endsWithAny(const QString &lower, std::initializer_list<const char *> endings)
{
    for (const char *e : endings) {
        if (lower.endsWith(QLatin1String(e)))
            return true;
    }
    return false;
}

// endsWithAny(name.toLower(), endings) without lower-casing the whole name
// where its last characters are ASCII (the endings are lower-case ASCII of
// at most 8 characters): those are then compared ignoring case.
bool endsWithAnyLowered(const QString &name, std::initializer_list<const char *> endings)
{
    constexpr qsizetype longestEnding = 8;
    for (qsizetype i = std::max<qsizetype>(0, name.size() - longestEnding); i < name.size(); ++i) {
        if (name.at(i).unicode() >= 0x80)
            return endsWithAny(name.toLower(), endings);
    }
    for (const char *e : endings) {
        if (name.endsWith(QLatin1String(e), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

QString baseName(const QString &path)
{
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
    const int dot = int(base.lastIndexOf(QLatin1Char('.')));
    return dot < 0 ? QString() : base.mid(dot);
}

QString workspaceNameFromFile(const QString &fileName)
{
    QString name = fileName;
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
    return endsWithAnyLowered(name, {".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp"});
}

bool isImportableName(const QString &name)
{
    return endsWithAnyLowered(name, {".kmz", ".kml", ".zip", ".json", ".geojson"});
}

QString mediaTypeFor(const QString &entryName)
{
    const QString lower = entryName.toLower();
    if (isImageName(lower))
        return QStringLiteral("Image");
    if (endsWithAny(lower, {".pdf", ".doc", ".docx", ".xls", ".xlsx", ".csv", ".txt"}))
        return QStringLiteral("Document");
    if (endsWithAny(lower, {".kml", ".xml"}))
        return QStringLiteral("Ignore");
    return QStringLiteral("Other");
}

QString percentDecodeOrKeep(const QString &text)
{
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
        if (i + 2 >= text.size())
            return text;
        const int hi = hexDigitValue(text.at(i + 1).unicode());
        const int lo = hexDigitValue(text.at(i + 2).unicode());
        if (hi < 0 || lo < 0)
            return text;
        bytes += char(hi * 16 + lo);
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return text;
    return decoded;
}

} // namespace ostrel::importing
