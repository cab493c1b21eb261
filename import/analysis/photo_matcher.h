#pragma once
// Decides which image entry of an archive a photo reference means, how it
// was found and how sure the match is, and condenses an analysis into one
// confidence number.
#include "import/model/photo_candidate.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel::importing {

// The form every comparison uses: percent-decoded, without "file://", with
// "/" separators, without one leading "./", trimmed, lower-case.
QString normalizePath(const QString &text);
// The name up to its last "." unless that dot comes first.
QString fileStem(const QString &name);
// Lower-case letters a-z and digits only ("IMG-0001.JPG" -> "img0001jpg").
QString relaxedName(const QString &name);
// Last non-empty "/" segment of a normalised path.
QString pathBaseName(const QString &normalized);
// The first entry name whose normalised form equals `normalized`, else it.
QString displayNameForNormalized(const QString &normalized, const QStringList &imageEntryNames);
// Trimmed, lower-cased, non-empty names that occur more than once.
int duplicateNames(const QStringList &names);

struct ConfidenceInputs
{
    int duplicatePinNameGroups = 0;
    int duplicatePhotoNameGroups = 0;
    int imageCount = 0;
    int matchedLinks = 0;
    int missingReferences = 0;
    int orphanImages = 0;
    int pinCount = 0;
    int pinsWithCoordinates = 0;
    int linkCount = 0;
    bool parsed = false;
};
// 0 to 100.
int confidenceScore(const ConfidenceInputs &in);

// Matches references against the image entries of one archive. The lookups
// use hash indexes built once, so matching costs about the length of the
// reference, whatever the size of the archive; ties still go to the entry
// that comes first in the archive.
class PhotoMatcher
{
public:
    // Both lists in archive entry order; `normalizedPaths[i]` is
    // normalizePath(imageEntryNames[i]).
    PhotoMatcher(QStringList normalizedPaths, QStringList imageEntryNames);
    ~PhotoMatcher();
    PhotoMatcher(PhotoMatcher &&) noexcept;
    PhotoMatcher &operator=(PhotoMatcher &&) noexcept;

    // `documentFolder`: the normalised folder of the document naming the
    // reference inside the archive (empty at its top). A reference is read
    // from there first, as the document means it.
    std::optional<PhotoCandidate> match(QStringView reference, const QString &documentFolder = {}) const;

    // The same answer without its texts: which image (the first entry with
    // the chosen normalised path), how it was found and how sure.
    struct Found
    {
        int image = -1;
        MatchMethodCode method = MatchMethodCode::exactPath;
        int confidence = 0;
    };
    std::optional<Found> find(QStringView reference, const QString &documentFolder = {}) const;
    PhotoCandidate candidateFor(const Found &found) const;
    // The first entry whose normalised path is that of entry `index`.
    int firstWithPathOf(int index) const { return m_firstWithPath[std::size_t(index)]; }
    int imageCount() const { return int(m_paths.size()); }
    // The first entry with this normalised path, or -1.
    int indexOfPath(QStringView normalized) const;
    // The first entry whose normalised path is that of the entry name
    // `name` (normalised here), or -1.
    int indexOfEntry(QStringView name) const;

    const QStringList &normalizedPaths() const { return m_paths; }
    const QStringList &imageEntryNames() const { return m_names; }

private:
    struct Unique
    {
        int count = 0;
        int first = -1;
    };
    class SuffixIndex;
    // A slot of the table of normalised paths: an entry and a part of its
    // hash, so most probes never compare texts.
    struct PathSlot
    {
        quint32 tag = 0;
        qint32 entry = -1;
    };

    Found found(int index, MatchMethodCode method, int confidence) const;
    int pathFallbackIndex(const QString &s) const;
    int looseEndingIndex(const QString &n) const;
    int uniqueIndex(const QHash<QString, Unique> &index, const QString &key) const;
    // Builds the indexes of the steps after an exact path, once.
    void buildFallbackIndexes() const;

    QStringList m_paths;
    QStringList m_names;
    // The normalised paths in an open table, each under its first entry:
    // a lookup hashes a view of the text once and seldom compares more
    // than one text.
    std::vector<PathSlot> m_pathSlots;
    std::size_t m_pathSeed = 0;
    std::vector<qint32> m_firstWithPath;
    // Built on first use: most references name their entry's exact path,
    // and for an archive of many photos these indexes cost more than the
    // matching itself. Placemarks are matched on several threads at once:
    // one builds them, the others wait for it.
    std::unique_ptr<std::once_flag> m_fallbackOnce = std::make_unique<std::once_flag>();
    mutable QHash<QString, Unique> m_byBase;
    mutable QHash<QString, Unique> m_byStem;
    mutable QHash<QString, Unique> m_byRelaxed;
    mutable std::unique_ptr<SuffixIndex> m_alignedSuffixes;
    // Built on first use, later still: only references that matched nothing
    // else need it.
    std::unique_ptr<std::once_flag> m_looseIndexOnce = std::make_unique<std::once_flag>();
    mutable std::unique_ptr<SuffixIndex> m_allSuffixes;
    mutable std::unique_ptr<SuffixIndex> m_wholePaths;
};

// One-off match without keeping the index.
std::optional<PhotoCandidate> matchPhotoCandidate(const QString &reference, const QStringList &normalizedPaths,
                                                  const QStringList &imageEntryNames);

} // namespace ostrel::importing
