#pragma once
// Name and path rules of the import analysis, shared by its readers and the
// pages that show or use an import.
#include <QString>
#include <QStringView>

#include <initializer_list>

namespace ostrel::importing {

// Last non-empty segment after turning backslashes into "/".
QString baseName(const QString &path);
// The base name from its last "." on (dot included), or empty.
QString extension(const QString &path);
// "site_survey-2024.kmz" -> "Site Survey 2024"; blank -> "Imported Workspace".
QString workspaceNameFromFile(const QString &fileName);
// `file` relative to the scanned `folder`, or its base name.
QString relativePath(const QString &folder, const QString &file);

// "Image", "Document", "Ignore" (KML/XML entries) or "Other".
QString mediaTypeFor(const QString &entryName);

// The media types as values, for code that sorts many names.
enum class MediaKind : quint8 { Image, Document, Ignore, Other };
// The text mediaTypeFor gives for `kind`; no new memory.
QString mediaTypeText(MediaKind kind);
bool isImageName(const QString &name);
bool isImportableName(const QString &name);

// The end of a name as name.toLower() ends, long enough to test endings of
// up to eight characters: a name tested against several endings is
// lower-cased once, and where its end is ASCII (as it almost always is)
// only that end is.
class LowerEnding
{
public:
    explicit LowerEnding(QStringView name);

    // `ending`: lower-case, at most eight characters.
    bool endsWith(QLatin1String ending) const;
    bool endsWithAny(std::initializer_list<const char *> endings) const;
    // As isImageName and mediaTypeFor tell the name.
    bool isImage() const;
    MediaKind mediaKind() const;
    QString mediaType() const { return mediaTypeText(mediaKind()); }

private:
    static constexpr qsizetype capacity = 8;
    char16_t m_units[capacity] = {};
    qsizetype m_size = 0;
};

// Percent-escapes decoded as UTF-8 ("+" stays "+"). Field data carries names
// such as "100%.jpg": an invalid escape or bytes that are not UTF-8 leave the
// text as it was instead of failing the analysis.
QString percentDecodeOrKeep(const QString &text);

} // namespace ostrel::importing
