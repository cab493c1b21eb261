#pragma once
// Name, key and photo-resolution rules of a workspace made from an import.
// Pure functions apart from LocalImageChecker, which looks at files.
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

class ImportPhotoLink;
class ImportPinPreview;

namespace fromimport {

// Backslashes to "/", lower-cased, trimmed.
QString photoKey(const QString &text);
// The last non-blank "/" piece of the photo key, or the photo key itself.
QString photoBaseKey(const QString &text);
// The same for a text that is a photo key already.
QString photoBaseKeyOfKey(const QString &key);
// Ends (lower-cased) with ".jpg", ".jpeg", ".png" or ".webp".
bool isImagePath(const QString &text);
// JPEG, PNG or WebP by their first bytes (at least 12 are needed for WebP).
bool hasImageSignature(const QByteArray &head);
// "<n>_<safe base key>", or "photo_<n>.jpg" when nothing safe is left. The
// result never holds a path separator and is never "." or "..". A base key
// longer than kMaxPhotoBaseChars loses the end of its stem, not its
// extension.
inline constexpr qsizetype kMaxPhotoBaseChars = 180;
QString safePhotoFileName(const QString &entryName, int counter);
// Every character outside A-Z, a-z, 0-9, ".", "_" and "-" becomes "_".
QString safeIdText(const QString &text);
// True when `fileName` names a file directly inside a folder (no
// separators, not "." or "..", not empty).
bool isPlainFileName(const QString &fileName);

// "#" + six hex digits, else "#FF9800" for fault words, else "#4DA3FF".
QString safeImportedColorHex(const QString &colorHex, const QString &name, const QString &description);
// "Valve", "Sprinkler", "Pump", "Controller", "Mainline", else the trimmed
// name, else "Imported Asset".
QString assetTypeFromImportedPin(const QString &name, const QString &description);
// The same two rules read from `words`, importedPinWords(name, description),
// made once for both.
QString importedPinWords(const QString &name, const QString &description);
QString safeImportedColorHexOfWords(const QString &colorHex, const QString &words);
QString assetTypeFromImportedWords(const QString &name, const QString &words);
// Words that read under both rules as importedPinWords(name, description)
// does, made from a lowered piece of the description at a time (only the
// words the rules look for, one a line): for a description too long to copy.
QString importedPinWordsInPieces(const QString &name, QStringView description);
// The photo tokens of a long description (as photoTokens gives them for its
// trimmed HTML, which then are its audit tokens too), read a piece at a
// time; none where the whole text is needed: it may hold an anchor or name
// an audit, is not all ASCII, has white space at an end, or runs on long
// without a separator.
std::optional<QStringList> photoTokensReadInPieces(const ImportPinPreview &pin);

// Insertion-ordered map from photo keys to local file paths. Storing under
// a key that is present replaces its value in place. A key is stored either
// as a path (an entry's or file's whole path) or as a bare name (a base
// key): a bare name never replaces a path, so a photo's own path always
// answers for itself.
class PhotoMap
{
public:
    void insert(const QString &key, const QString &path);
    void insertBare(const QString &key, const QString &path);
    // Under the reference's photo key (a path) and its base key (a bare
    // name).
    void mapResolvedPhoto(const QString &reference, const QString &path);
    // Room for `size` keys in all, so a large import fills it without
    // growing it step by step.
    void reserve(qsizetype size);
    // The path under `key`, stored either way.
    QString value(const QString &key) const;
    // The path under `key` when it was stored as a path.
    QString pathValue(const QString &key) const;
    bool contains(const QString &key) const { return m_index.contains(key); }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<std::pair<QString, QString>> &entries() const { return m_entries; }
    // Whether entry `i` of entries() was stored as a bare name.
    bool isBare(qsizetype i) const { return m_bare.at(i); }
    // The path of the first entry whose key's base key contains `baseKey` or
    // is contained in it; empty when none. Only base names take part, so a
    // folder name in a written path never decides a match. While nothing is
    // inserted, it may be asked from several threads at once: the first to
    // ask builds the list it walks, which most imports never need.
    QString containmentMatch(const QString &baseKey) const;

private:
    void store(const QString &key, const QString &path, bool bare);

    QHash<QString, qsizetype> m_index;
    QList<std::pair<QString, QString>> m_entries;
    QList<bool> m_bare;
    // Builds m_baseKeys where it is out of date; called with a lock held.
    void buildBaseKeys() const;

    mutable QList<std::pair<QString, QString>> m_baseKeys; // first entry per base key, in order
    mutable qsizetype m_baseKeysBuiltFor = -1; // the entry count it was built for
};

// The loose image files of a folder import, by their path relative to the
// imported folder: two camera folders each holding IMG_0001.jpg are two
// photos, each found from the document beside it.
class LoosePhotos
{
public:
    // In the order the files are listed (sorted), so ties always go the same
    // way.
    void add(const QString &relativePath, const QString &absolutePath);
    // The photo whose relative path has this photo key, or empty.
    QString atPath(const QString &relativeKey) const;
    // Of the photos with this base key, the one whose folder shares the most
    // leading folders with `folderKey` (a photo key relative to the imported
    // folder); the first listed among equals. Empty when none has the name.
    QString nearest(const QString &baseKey, const QString &folderKey) const;
    bool isEmpty() const { return m_photos.isEmpty(); }
    qsizetype size() const { return m_photos.size(); }

private:
    QList<std::pair<QString, QString>> m_photos; // relative photo key, absolute path
    QHash<QString, qsizetype> m_byPath;
    QHash<QString, QList<qsizetype>> m_byBase;
};

// Decides whether a reference names a local photo: a regular local file
// that is an image by its name and by its first bytes. Relative references
// are taken from `baseFolder` (the imported file's folder), never from the
// working folder; network shares and addresses are never looked up.
// Answers are remembered.
class LocalImageChecker
{
public:
    explicit LocalImageChecker(QString baseFolder = {});
    // The absolute path of the photo, or an empty text. A relative
    // reference is taken from `folder` when one is given (the folder of the
    // document that names it), else from the base folder.
    QString resolve(const QString &reference, const QString &folder = {});
    bool namesImage(const QString &reference) { return !resolve(reference).isEmpty(); }
    // Paths this program wrote or checked itself.
    void trust(const QString &absolutePath);
    // The same for many paths at once, shared by the copies of this checker
    // (one per thread) instead of copied into each.
    void trustAll(std::shared_ptr<const QSet<QString>> absolutePaths);
    // The file check without memory (also used for freshly listed files).
    static bool isLocalImageFile(const QString &absolutePath);
    // True when the reference leads to something on this computer (a file,
    // a folder, a device) that did not pass the image check.
    bool namesLocalNonImage(const QString &reference, const QString &folder = {});

private:
    // The local path a reference stands for, or empty for network shares,
    // addresses and relative references without a folder.
    QString localPathFor(const QString &reference, const QString &folder) const;
    // False when `path` cannot name anything: its folder is not there, or
    // the folder was listed and holds no entry of that name. Many
    // references into one folder cost one look at the disk, not one each.
    bool folderMayHold(const QString &path);

    // What is known of one folder: whether it is there and, once many
    // references looked into it, the names it holds (lower-cased; none
    // when it could not be listed or holds too many to list).
    struct FolderFacts
    {
        bool there = false;
        int looks = 0;
        bool listed = false;
        std::shared_ptr<const QSet<QString>> names;
    };

    QString m_baseFolder;
    // Answers that took a look at the disk; the rest are worked out again.
    QHash<QString, QString> m_memo;
    QHash<QString, FolderFacts> m_folders;
    std::shared_ptr<const QSet<QString>> m_trusted;
};

// How a reference found its photo: by its path (absolute, relative to the
// document's folder, or an archive entry's path), or only by its bare file
// name, which stands in where no path matches.
enum class PhotoMatch { none, path, bareName };
struct ResolvedPhoto
{
    QString path;
    PhotoMatch match = PhotoMatch::none;
};

// Where the references of one pin are looked up.
struct PhotoScope
{
    // The photos of the pin's own archive (`mapIsOwn`), else every photo of
    // the import.
    const PhotoMap *map = nullptr;
    bool mapIsOwn = false;
    // The loose images of a folder import, if any.
    const LoosePhotos *loose = nullptr;
    // The absolute folder of the document naming the photos (empty: the
    // checker's base folder) and the same relative to the imported folder as
    // a photo key (empty at its top).
    QString folder;
    QString folderKey;
    // The folder of the document inside the one archive imported, as a photo
    // key (empty at its top): entry paths are taken from there first.
    QString entryFolderKey;
};

ResolvedPhoto resolvePhoto(const QString &reference, const PhotoScope &scope, LocalImageChecker &checker);
// The reference's local photo path, the reference itself, or empty. The
// closest-name fallback is tried only for a reference that names an image
// file itself.
QString resolvedPhotoPathFor(const QString &reference, const PhotoMap &map, LocalImageChecker &checker);
// Removes from `references` those that lead to a local file that is not an
// image (they must never be taken for a photo) and returns them. Relative
// references are taken from `folder` (see LocalImageChecker::resolve).
QStringList takeLocalNonImages(QStringList &references, LocalImageChecker &checker, const QString &folder = {});
// One reference per base key; a later one replaces the first (in its place)
// only when the first names no local photo and the later one does.
QStringList uniquePhotoRefs(const QStringList &references, LocalImageChecker &checker);

// One image link of a description: its key and aliases.
struct PhotoAnchor
{
    QString key;
    QStringList aliases;
};
// The image links of `html` (anchors with double-quoted, then single-quoted
// href values), grouped by key. Runs in time linear in the text.
QList<PhotoAnchor> collectPhotoAnchors(const QString &html);
// Trimmed, percent-decoded when valid, entities &amp; &quot; &#39; replaced.
QString cleanPhotoAlias(const QString &text);

// The matched photo links of an import, indexed by the keys of their
// reference, matched file name and matched path.
class PhotoLinkIndex
{
public:
    explicit PhotoLinkIndex(const QList<ImportPhotoLink> &links);
    // The links (by position, each once) filed under one key.
    class Hits
    {
    public:
        Hits() = default;
        template<typename F>
        void forEach(F &&f) const
        {
            qsizetype last = -1;
            for (const Filed *at = m_begin; at != m_end; ++at) {
                if (at->link != last && m_index->holds(at->link, m_key, m_anyKey))
                    f(at->link);
                last = at->link;
            }
        }

    private:
        friend class PhotoLinkIndex;
        struct Filed
        {
            size_t hash;
            qsizetype link;
            bool operator<(const Filed &o) const { return hash != o.hash ? hash < o.hash : link < o.link; }
        };
        const PhotoLinkIndex *m_index = nullptr;
        QString m_key;
        bool m_anyKey = false;
        const Filed *m_begin = nullptr;
        const Filed *m_end = nullptr;
    };
    // Links having a value whose photo key is `key`.
    Hits byPhotoKey(const QString &key) const;
    // Links having a value whose photo key or base key is `key`.
    Hits byAnyKey(const QString &key) const;
    // reference, matched file name, matched path: the non-blank ones.
    QStringList values(qsizetype link) const;

private:
    using Filed = Hits::Filed;
    Hits hits(const std::vector<Filed> &filed, const QString &key, bool anyKey) const;
    // Whether a value of `link` has the photo key (or, `anyKey`, the base
    // key) `key`.
    bool holds(qsizetype link, const QString &key, bool anyKey) const;

    // Every link's values one after another; link i's start at m_valueStart[i].
    QStringList m_values;
    std::vector<qsizetype> m_valueStart;
    // The links by the hashes of their keys, sorted: an import has a link or
    // more per pin, and keeping every key's text (in a table of its own)
    // cost more memory than the pins' own texts. A hit is checked against
    // the link's values.
    std::vector<Filed> m_byPhotoKey;
    std::vector<Filed> m_byAnyKey;
    size_t m_seed = 0;
};

// The photo references of one pin, resolved to local photos where possible.
// A photo found only by its bare name is left out where another reference
// of the pin with that name found its photo by path.
QStringList photoReferencesForPin(const ImportPinPreview &pin, const PhotoLinkIndex &links, const PhotoScope &scope,
                                  LocalImageChecker &checker);
QStringList photoReferencesForPin(const ImportPinPreview &pin, const PhotoLinkIndex &links, const PhotoMap &map,
                                  LocalImageChecker &checker);

} // namespace fromimport
} // namespace ostrel
