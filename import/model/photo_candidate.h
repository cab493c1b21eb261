#pragma once
// The photo matcher's answer for one reference: the archive image it chose,
// how it was found and how sure the match is.
#include <QString>

namespace ostrel {

struct PhotoCandidate
{
    QString normalizedPath; // the chosen image's normalised entry path
    QString displayPath;    // that image's entry name as stored
    QString method;         // "Exact path", "Path fallback", "Filename", "Fuzzy filename"
    int confidence = 0;

    friend bool operator==(const PhotoCandidate &, const PhotoCandidate &) = default;
};

// The match methods as numbers, for lists too long to hold a text each.
enum class MatchMethodCode : quint8 { exactPath, pathFallback, filename, fuzzyFilename };

namespace matchMethod {
inline const QString exactPath = QStringLiteral("Exact path");
inline const QString pathFallback = QStringLiteral("Path fallback");
inline const QString filename = QStringLiteral("Filename");
inline const QString fuzzyFilename = QStringLiteral("Fuzzy filename");
inline const QString noMatch = QStringLiteral("No match");

inline const QString &text(MatchMethodCode code)
{
    switch (code) {
    case MatchMethodCode::exactPath: return exactPath;
    case MatchMethodCode::pathFallback: return pathFallback;
    case MatchMethodCode::filename: return filename;
    case MatchMethodCode::fuzzyFilename: return fuzzyFilename;
    }
    return noMatch;
}
} // namespace matchMethod

} // namespace ostrel
