#include "import/workspace_from_import/import_photo_rules.h"

#include "import/analysis/import_names.h"
#include "import/model/import_photo_link.h"
#include "import/model/import_pin_preview.h"

#include "workspace/logic/description_parser.h"
#include "workspace/logic/photo_identity.h"
#include "workspace/logic/text_rules.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel::fromimport {

namespace {

bool isSafeChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_'
        || u == '-';
}

bool isAsciiWord(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_';
}

QString beforeQuery(const QString &text)
{
    const qsizetype q = text.indexOf(QLatin1Char('?'));
    return q < 0 ? text : text.left(q);
}

// Appends `value` to an insertion-ordered set. `seen` holds what `list`
// holds, or nothing while the list is short: a pin has a photo or two, and
// a look along a short list costs less than building a set for each pin.
// Past that a set takes over, so crafted long lists stay linear.
void addOnce(QStringList &list, QSet<QString> &seen, const QString &value)
{
    constexpr qsizetype listedLookup = 16;
    if (seen.isEmpty() && list.size() < listedLookup) {
        if (!list.contains(value))
            list << value;
        return;
    }
    if (seen.isEmpty())
        seen = QSet<QString>(list.cbegin(), list.cend());
    if (!seen.contains(value)) {
        seen.insert(value);
        list << value;
    }
}

bool isAsciiSpace(char16_t c)
{
    return c == u' ' || (c >= 0x09 && c <= 0x0D); // what QChar::isSpace takes below 0x80
}

bool isAsciiUpper(char16_t c)
{
    return c >= u'A' && c <= u'Z';
}

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// QString::toLower, without a look into the Unicode tables per character
// for a text of ASCII alone (names and paths of photos mostly are).
QString lowered(const QString &text)
{
    if (!isAscii(text))
        return text.toLower();
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    qsizetype first = 0;
    while (first < n && !isAsciiUpper(p[first]))
        ++first;
    if (first == n)
        return text;
    QString out(n, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < n; ++i)
        o[i] = isAsciiUpper(p[i]) ? char16_t(p[i] + (u'a' - u'A')) : p[i];
    return out;
}

} // namespace

QString photoKey(const QString &text)
{
    // Every photo, reference and link of an import goes through here, most
    // of them more than once: a text of ASCII alone is made in one pass.
    if (!isAscii(text)) {
        QString s = text;
        s.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return s.toLower().trimmed();
    }
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    qsizetype begin = 0, end = text.size();
    while (begin < end && isAsciiSpace(p[begin]))
        ++begin;
    while (end > begin && isAsciiSpace(p[end - 1]))
        --end;
    bool changes = false;
    for (qsizetype i = begin; i < end && !changes; ++i)
        changes = p[i] == u'\\' || isAsciiUpper(p[i]);
    if (!changes)
        return begin == 0 && end == text.size() ? text : text.sliced(begin, end - begin);
    QString out(end - begin, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = p[i];
        *o++ = c == u'\\' ? u'/' : isAsciiUpper(c) ? char16_t(c + (u'a' - u'A')) : c;
    }
    return out;
}

QString photoBaseKey(const QString &text)
{
    return photoBaseKeyOfKey(photoKey(text));
}

QString photoBaseKeyOfKey(const QString &key)
{
    // Pieces from the end, without splitting the whole key: this runs for
    // every photo and reference of an import.
    const QStringView view(key);
    for (qsizetype end = view.size(); end >= 0;) {
        const qsizetype slash = end > 0 ? view.lastIndexOf(QLatin1Char('/'), end - 1) : -1;
        const QStringView piece = view.sliced(slash + 1, end - slash - 1);
        if (!piece.trimmed().isEmpty())
            return piece.size() == key.size() ? key : piece.toString();
        if (slash < 0)
            break;
        end = slash;
    }
    return key;
}

bool isImagePath(const QString &text)
{
    // ostrelIsImagePath's rule, asked many times for each pin: the
    // extensions' letters have no case partner outside ASCII, so comparing
    // ASCII letters with their case ignored gives the same answers.
    auto endsWith = [&text](QLatin1StringView ext) {
        if (text.size() < ext.size())
            return false;
        const QChar *tail = text.constData() + (text.size() - ext.size());
        for (qsizetype i = 0; i < ext.size(); ++i) {
            char16_t c = tail[i].unicode();
            if (isAsciiUpper(c))
                c = char16_t(c + (u'a' - u'A'));
            if (c != char16_t(uchar(ext.at(i).toLatin1())))
                return false;
        }
        return true;
    };
    return endsWith(QLatin1StringView(".jpg")) || endsWith(QLatin1StringView(".jpeg"))
        || endsWith(QLatin1StringView(".png")) || endsWith(QLatin1StringView(".webp"));
}

bool hasImageSignature(const QByteArray &head)
{
    if (head.size() >= 3 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8 && uchar(head[2]) == 0xFF)
        return true;
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    if (head.startsWith(png))
        return true;
    return head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP";
}

QString safeIdText(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (!isSafeChar(c))
            c = QLatin1Char('_');
    }
    return out;
}

QString safePhotoFileName(const QString &entryName, int counter)
{
    QString safe = safeIdText(photoBaseKey(entryName));
    if (safe.trimmed().isEmpty())
        return QStringLiteral("photo_%1.jpg").arg(counter);
    // File systems take 255 bytes a name; the write goes through a longer
    // temporary name and a clash adds "_<n>". The counter keeps shortened
    // names of one archive apart, the extension stays.
    if (safe.size() > kMaxPhotoBaseChars) {
        const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
        const qsizetype extSize = dot > 0 && safe.size() - dot <= 10 ? safe.size() - dot : 0;
        safe = safe.left(kMaxPhotoBaseChars - extSize) + safe.right(extSize);
    }
    return QString::number(counter) + QLatin1Char('_') + safe;
}

bool isPlainFileName(const QString &fileName)
{
    return !fileName.isEmpty() && fileName != QLatin1String(".") && fileName != QLatin1String("..")
        && !fileName.contains(QLatin1Char('/')) && !fileName.contains(QLatin1Char('\\'))
        && !fileName.contains(QLatin1Char(':')) && !fileName.contains(QChar(0));
}

QString importedPinWords(const QString &name, const QString &description)
{
    return lowered(name + QLatin1Char(' ') + description);
}

namespace {
// Every word the two rules below look for.
const char *const kFaultWords[] = {"not working", "fault", "broken", "failed", "needs review", "unsure", "missing"};
const char *const kTypeWords[] = {"valve", "sprinkler", "rainbird", "hunter pgp", "pump", "controller", "control",
                                  "mainline"};
} // namespace

QString importedPinWordsInPieces(const QString &name, QStringView description)
{
    std::vector<QLatin1StringView> words;
    for (const char *word : kFaultWords)
        words.emplace_back(word);
    for (const char *word : kTypeWords)
        words.emplace_back(word);
    qsizetype longest = 0;
    for (const QLatin1StringView word : words)
        longest = std::max(longest, word.size());
    std::vector<bool> found(words.size());
    // Lowering goes character by character, so the lowered pieces, each
    // with the end of the one before it, hold every word the lowered whole
    // would.
    QString carried;
    const auto look = [&](QStringView piece) {
        const QString text = carried + lowered(piece.toString());
        for (size_t i = 0; i < words.size(); ++i)
            found[i] = found[i] || text.contains(words[i]);
        carried = text.right(longest - 1);
    };
    look(name);
    look(u" ");
    constexpr qsizetype kPiece = qsizetype(1) << 16;
    for (qsizetype from = 0; from < description.size();) {
        qsizetype n = std::min(kPiece, description.size() - from);
        if (from + n < description.size() && n > 1 && description[from + n - 1].isHighSurrogate())
            --n; // a pair stays whole
        look(description.sliced(from, n));
        from += n;
    }
    // A word found is written alone on its line: the rules' look-ups find in
    // these lines just the words found (a word inside another, "control" in
    // "controller", is in the text wherever the longer one is).
    QString out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (found[i])
            out += words[i] + QLatin1Char('\n');
    }
    return out;
}

namespace {
// "#?" and six hex digits, nothing else.
bool isHexColour(QStringView text)
{
    if (text.startsWith(QLatin1Char('#')))
        text = text.sliced(1);
    if (text.size() != 6)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}
} // namespace

QString safeImportedColorHex(const QString &colorHex, const QString &name, const QString &description)
{
    return safeImportedColorHexOfWords(colorHex, importedPinWords(name, description));
}

QString safeImportedColorHexOfWords(const QString &colorHex, const QString &words)
{
    const QString trimmed = colorHex.trimmed();
    if (isHexColour(trimmed))
        return trimmed.startsWith(QLatin1Char('#')) ? trimmed : QLatin1Char('#') + trimmed;
    for (const char *word : kFaultWords) {
        if (words.contains(QLatin1String(word)))
            return QStringLiteral("#FF9800");
    }
    return QStringLiteral("#4DA3FF");
}

QString assetTypeFromImportedPin(const QString &name, const QString &description)
{
    return assetTypeFromImportedWords(name, importedPinWords(name, description));
}

// Every word looked for here is one of kTypeWords.
QString assetTypeFromImportedWords(const QString &name, const QString &words)
{
    auto has = [&](const char *word) { return words.contains(QLatin1String(word)); };
    if (has("valve"))
        return QStringLiteral("Valve");
    if (has("sprinkler") || has("rainbird") || has("hunter pgp"))
        return QStringLiteral("Sprinkler");
    if (has("pump"))
        return QStringLiteral("Pump");
    if (has("controller") || has("control"))
        return QStringLiteral("Controller");
    if (has("mainline"))
        return QStringLiteral("Mainline");
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Imported Asset") : trimmed;
}

// --- PhotoMap ------------------------------------------------------------------

void PhotoMap::insert(const QString &key, const QString &path)
{
    store(key, path, false);
}

void PhotoMap::insertBare(const QString &key, const QString &path)
{
    store(key, path, true);
}

void PhotoMap::store(const QString &key, const QString &path, bool bare)
{
    // One look into the table: a new key grows it.
    const qsizetype keys = m_index.size();
    qsizetype &at = m_index[key];
    if (m_index.size() == keys) {
        if (bare && !m_bare.at(at))
            return; // a photo's own path is never given to a namesake
        m_entries[at].second = path;
        m_bare[at] = bare;
        m_baseKeysBuiltFor = -1; // a replaced value changes what the fallback answers
        m_baseKeys.clear();
        return;
    }
    at = m_entries.size();
    m_entries.append({key, path});
    m_bare.append(bare);
}

void PhotoMap::reserve(qsizetype size)
{
    m_index.reserve(size);
    m_entries.reserve(size);
    m_bare.reserve(size);
}

void PhotoMap::mapResolvedPhoto(const QString &reference, const QString &path)
{
    if (reference.trimmed().isEmpty() || path.trimmed().isEmpty())
        return;
    insert(photoKey(reference), path);
    insertBare(photoBaseKey(reference), path);
}

QString PhotoMap::value(const QString &key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? QString() : m_entries.at(*it).second;
}

QString PhotoMap::pathValue(const QString &key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() || m_bare.at(*it) ? QString() : m_entries.at(*it).second;
}

// --- LoosePhotos ------------------------------------------------------------------

void LoosePhotos::add(const QString &relativePath, const QString &absolutePath)
{
    const QString key = photoKey(relativePath);
    if (key.isEmpty() || m_byPath.contains(key))
        return;
    m_byPath.insert(key, m_photos.size());
    m_byBase[photoBaseKeyOfKey(key)].append(m_photos.size());
    m_photos.append({key, absolutePath});
}

QString LoosePhotos::atPath(const QString &relativeKey) const
{
    const auto it = m_byPath.constFind(relativeKey);
    return it == m_byPath.cend() ? QString() : m_photos.at(*it).second;
}

namespace {
// How many leading folders `path` (a file's relative key) shares with the
// folder `folderKey`.
int sharedFolders(QStringView path, QStringView folderKey)
{
    const qsizetype fileSlash = path.lastIndexOf(QLatin1Char('/'));
    const QStringView fileFolder = fileSlash < 0 ? QStringView() : path.first(fileSlash);
    int shared = 0;
    qsizetype i = 0;
    while (i < fileFolder.size() && i < folderKey.size()) {
        qsizetype end = fileFolder.indexOf(QLatin1Char('/'), i);
        if (end < 0)
            end = fileFolder.size();
        const QStringView piece = fileFolder.sliced(i, end - i);
        if (folderKey.size() < end || folderKey.sliced(i, end - i) != piece
            || (folderKey.size() > end && folderKey.at(end) != QLatin1Char('/')))
            break;
        ++shared;
        i = end + 1;
    }
    return shared;
}
} // namespace

QString LoosePhotos::nearest(const QString &baseKey, const QString &folderKey) const
{
    const auto it = m_byBase.constFind(baseKey);
    if (it == m_byBase.cend())
        return {};
    qsizetype best = -1;
    int bestShared = -1;
    for (qsizetype i : *it) {
        const int shared = sharedFolders(m_photos.at(i).first, folderKey);
        if (shared > bestShared) {
            best = i;
            bestShared = shared;
        }
    }
    return m_photos.at(best).second;
}

QString PhotoMap::containmentMatch(const QString &baseKey) const
{
    if (baseKey.isEmpty())
        return {};
    {
        // Only orders the builds: the list is rarely needed, so one lock for
        // every map does.
        static std::mutex building;
        const std::lock_guard lock(building);
        buildBaseKeys();
    }
    // Built, the list stays as it is while nothing is inserted.
    for (const auto &[base, path] : m_baseKeys) {
        if (base.contains(baseKey) || baseKey.contains(base))
            return path;
    }
    return {};
}

void PhotoMap::buildBaseKeys() const
{
    if (m_baseKeysBuiltFor != m_entries.size()) {
        // The first entry of each base key answers for all later ones, so one
        // ordered list of distinct base keys gives the same result as a walk
        // over the whole map.
        QSet<QString> seen;
        m_baseKeys.clear();
        for (const auto &[key, path] : m_entries) {
            const QString base = photoBaseKey(key);
            if (base.isEmpty() || seen.contains(base))
                continue;
            seen.insert(base);
            m_baseKeys.append({base, path});
        }
        m_baseKeysBuiltFor = m_entries.size();
    }
}

// --- LocalImageChecker -----------------------------------------------------------

LocalImageChecker::LocalImageChecker(QString baseFolder) : m_baseFolder(std::move(baseFolder)) {}

bool LocalImageChecker::isLocalImageFile(const QString &absolutePath)
{
    if (!isImagePath(absolutePath) || !ostrelLocalFileExists(absolutePath))
        return false;
    QFile file(absolutePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return hasImageSignature(file.read(16));
}

void LocalImageChecker::trust(const QString &absolutePath)
{
    m_memo.insert(absolutePath, absolutePath);
}

void LocalImageChecker::trustAll(std::shared_ptr<const QSet<QString>> absolutePaths)
{
    m_trusted = std::move(absolutePaths);
}

QString LocalImageChecker::localPathFor(const QString &ref, const QString &folder) const
{
    // Shares and addresses are refused before any lookup (ostrelLocalFileExists).
    const bool share = ref.size() >= 2 && (ref[0] == QLatin1Char('/') || ref[0] == QLatin1Char('\\'))
        && (ref[1] == QLatin1Char('/') || ref[1] == QLatin1Char('\\'));
    if (share || ref.contains(QLatin1String("://")))
        return {};
    if (QDir::isAbsolutePath(ref))
        return QDir::cleanPath(ref);
    const QString &from = folder.isEmpty() ? m_baseFolder : folder;
    if (!from.isEmpty())
        return QDir::cleanPath(QDir(from).absoluteFilePath(ref));
    return {};
}

namespace {
// What the answer for a reference is remembered under: a relative one
// means another file in each folder.
QString memoKey(const QString &ref, const QString &folder)
{
    if (folder.isEmpty() || QDir::isAbsolutePath(ref))
        return ref;
    return folder + QChar(0) + ref;
}
} // namespace

QString LocalImageChecker::resolve(const QString &reference, const QString &folder)
{
    const QString ref = reference.trimmed();
    if (ref.isEmpty() || !isImagePath(ref))
        return {};
    const QString key = memoKey(ref, folder);
    const auto it = m_memo.constFind(key);
    if (it != m_memo.constEnd())
        return *it;
    if (m_trusted && m_trusted->contains(ref))
        return ref;
    QString path = localPathFor(ref, folder);
    // Answered without the disk (no local path, or its folder says it holds
    // no such name): nothing to remember, the folder's facts are.
    if (path.isEmpty() || !folderMayHold(path))
        return {};
    if (!isLocalImageFile(path))
        path.clear();
    m_memo.insert(key, path);
    return path;
}

namespace {
// Looks into one folder before its names are listed once.
constexpr int kLooksBeforeListing = 32;
// A folder holding more entries is not listed: each name is looked up.
constexpr qsizetype kMostNamesListed = 65536;

// A name that may be compared with a folder's listed names, lower-cased:
// plain ASCII letters, digits and a few marks. Anything else (characters a
// file system may fold or compose otherwise, short-name marks such as "~")
// is looked up on the disk.
bool isListedNameForm(QStringView name)
{
    // Windows drops a name's trailing dots and blanks.
    if (name.isEmpty() || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
            || u == '_' || u == '-' || u == ' ' || u == '(' || u == ')';
        if (!plain)
            return false;
    }
    return true;
}

// The names in `folder`, lower-cased (also case-folded, so a name that
// differs only by case on a file system ignoring case is found); nothing
// when it cannot be listed or holds more than kMostNamesListed entries.
std::shared_ptr<const QSet<QString>> listedNames(const QString &folder)
{
    QDir dir(folder);
    if (!dir.isReadable())
        return nullptr;
    auto names = std::make_shared<QSet<QString>>();
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (names->size() >= kMostNamesListed)
            return nullptr;
        const QString name = it.fileName();
        names->insert(name.toLower());
        names->insert(name.toCaseFolded());
    }
    return names;
}
} // namespace

bool LocalImageChecker::folderMayHold(const QString &path)
{
    // A root or a drive is taken as there: only a named folder is looked at.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0 || path.at(slash - 1) == QLatin1Char(':') || path.at(slash - 1) == QLatin1Char('/'))
        return true;
    const QString folder = path.left(slash);
    auto it = m_folders.find(folder);
    if (it == m_folders.end())
        it = m_folders.insert(folder, FolderFacts{QFileInfo::exists(folder)});
    FolderFacts &facts = *it;
    if (!facts.there)
        return false;
    if (!facts.listed && ++facts.looks >= kLooksBeforeListing) {
        facts.listed = true;
        facts.names = listedNames(folder);
    }
    const QStringView name = QStringView(path).sliced(slash + 1);
    if (!facts.names || !isListedNameForm(name))
        return true;
    return facts.names->contains(name.toString().toLower());
}

bool LocalImageChecker::namesLocalNonImage(const QString &reference, const QString &folder)
{
    const QString ref = reference.trimmed();
    if (ref.isEmpty() || !resolve(ref, folder).isEmpty())
        return false;
    const QString path = localPathFor(ref, folder);
    if (path.isEmpty() || !folderMayHold(path))
        return false;
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// --- Resolution --------------------------------------------------------------------

namespace {
// The photo key of `ref` taken from the folder `folderKey` of the imported
// folder, or empty when it leaves that folder or is no relative path.
QString relativeKeyFrom(const QString &folderKey, const QString &ref)
{
    QString path = ref;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(path) || path.contains(QLatin1String("://")))
        return {};
    const QString joined = QDir::cleanPath(folderKey.isEmpty() ? path : folderKey + QLatin1Char('/') + path);
    if (joined == QLatin1String("..") || joined.startsWith(QLatin1String("../")))
        return {};
    return photoKey(joined);
}
} // namespace

ResolvedPhoto resolvePhoto(const QString &reference, const PhotoScope &scope, LocalImageChecker &checker)
{
    const QString ref = reference.trimmed();
    if (ref.isEmpty())
        return {};
    if (QString local = checker.resolve(ref, scope.folder); !local.isEmpty())
        return {std::move(local), PhotoMatch::path};
    const PhotoMap *map = scope.map;
    // A path from the document's own folder in its archive comes before the
    // same path from the archive's top, as it does among a folder's files.
    if (map && !scope.entryFolderKey.isEmpty()) {
        if (const QString key = relativeKeyFrom(scope.entryFolderKey, ref); !key.isEmpty()) {
            if (QString found = map->pathValue(key); !found.trimmed().isEmpty())
                return {std::move(found), PhotoMatch::path};
        }
    }
    // Entry paths are paths only inside the pin's own archive (or the one
    // file imported); in another archive of a folder they name a namesake.
    if (map && (scope.mapIsOwn || !scope.loose)) {
        if (QString found = map->pathValue(photoKey(ref)); !found.trimmed().isEmpty())
            return {std::move(found), PhotoMatch::path};
    }
    if (scope.loose) {
        if (const QString key = relativeKeyFrom(scope.folderKey, ref); !key.isEmpty()) {
            if (QString found = scope.loose->atPath(key); !found.isEmpty())
                return {std::move(found), PhotoMatch::path};
        }
    }
    // By the bare name only where no path matched: first among the photos
    // nearest the document (its own archive's, then the loose files nearest
    // its folder), then among all.
    const QString base = photoBaseKey(ref);
    auto inMap = [&]() -> QString {
        if (!map)
            return {};
        QString found = map->value(photoKey(ref));
        if (found.trimmed().isEmpty())
            found = map->value(base);
        return found.trimmed().isEmpty() ? QString() : found;
    };
    auto inLoose = [&]() -> QString { return scope.loose ? scope.loose->nearest(base, scope.folderKey) : QString(); };
    QString found = scope.mapIsOwn ? inMap() : inLoose();
    if (found.isEmpty())
        found = scope.mapIsOwn ? inLoose() : inMap();
    if (!found.isEmpty())
        return {std::move(found), PhotoMatch::bareName};
    // The closest name stands in only for a reference that names an image
    // file: a link text such as "1" is no name of any photo.
    if (map && isImagePath(beforeQuery(base))) {
        found = map->containmentMatch(base);
        if (!found.isEmpty())
            return {std::move(found), PhotoMatch::bareName};
    }
    return {};
}

QString resolvedPhotoPathFor(const QString &reference, const PhotoMap &map, LocalImageChecker &checker)
{
    const QString ref = reference.trimmed();
    if (ref.isEmpty())
        return {};
    ResolvedPhoto found = resolvePhoto(ref, PhotoScope{&map}, checker);
    return found.match == PhotoMatch::none ? ref : std::move(found.path);
}

QStringList takeLocalNonImages(QStringList &references, LocalImageChecker &checker, const QString &folder)
{
    QStringList rejected;
    QStringList kept;
    for (const QString &ref : std::as_const(references)) {
        if (checker.namesLocalNonImage(ref, folder))
            rejected << ref;
        else
            kept << ref;
    }
    references = std::move(kept);
    return rejected;
}

QStringList uniquePhotoRefs(const QStringList &references, LocalImageChecker &checker)
{
    QStringList out;
    QStringList keys; // the key of each reference in `out`
    // Looked along while short (a pin's photo or two), hashed past that.
    QHash<QString, qsizetype> positionOfKey;
    auto positionOf = [&](const QString &key) -> qsizetype {
        constexpr qsizetype listedLookup = 16;
        if (positionOfKey.isEmpty() && keys.size() < listedLookup)
            return keys.indexOf(key);
        if (positionOfKey.isEmpty()) {
            for (qsizetype i = 0; i < keys.size(); ++i)
                positionOfKey.insert(keys.at(i), i);
        }
        return positionOfKey.value(key, -1);
    };
    for (const QString &raw : references) {
        const QString ref = raw.trimmed();
        if (ref.isEmpty())
            continue;
        QString key = photoBaseKey(ref);
        const qsizetype at = positionOf(key);
        if (at < 0) {
            if (!positionOfKey.isEmpty())
                positionOfKey.insert(key, out.size());
            keys << std::move(key);
            out << ref;
            continue;
        }
        if (!checker.namesImage(out.at(at)) && checker.namesImage(ref))
            out[at] = ref;
    }
    return out;
}

// --- Anchors -------------------------------------------------------------------------

QString cleanPhotoAlias(const QString &text)
{
    QString s = importing::percentDecodeOrKeep(text.trimmed());
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    s.replace(QLatin1String("&#39;"), QLatin1String("'"));
    return s.trimmed();
}

namespace {

QString entitiesReplaced(QString html)
{
    html.replace(QLatin1String("&lt;"), QLatin1String("<"));
    html.replace(QLatin1String("&gt;"), QLatin1String(">"));
    html.replace(QLatin1String("&quot;"), QLatin1String("\""));
    html.replace(QLatin1String("&#39;"), QLatin1String("'"));
    html.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return html;
}

// Every "<...>" (at least one character inside) becomes a blank.
QString tagsBlanked(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('<') && i + 1 < text.size() && text.at(i + 1) != QLatin1Char('>')) {
            const qsizetype close = text.indexOf(QLatin1Char('>'), i + 1);
            if (close < 0) { // no tag can close any more
                out += QStringView(text).mid(i);
                break;
            }
            out += QLatin1Char(' ');
            i = close + 1;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// The next position of one character at or after a position. Remembers its
// last answer: the queries mostly move forward, and one that falls between
// the last start and its answer needs no scan, so a walk through the text
// scans each stretch once.
class NextChar
{
public:
    NextChar(QStringView text, QChar c) : m_text(text), m_c(c) {}
    qsizetype operator()(qsizetype from)
    {
        const qsizetype n = m_text.size();
        if (from >= m_noneFrom)
            return n;
        if (from >= m_from && from <= m_at)
            return m_at;
        const qsizetype at = m_text.indexOf(m_c, from);
        if (at < 0)
            m_noneFrom = from;
        m_from = from;
        m_at = at < 0 ? n : at;
        return m_at;
    }

private:
    QStringView m_text;
    QChar m_c;
    qsizetype m_from = -1;
    qsizetype m_at = -1;
    qsizetype m_noneFrom = m_text.size(); // none at or after this position
};

struct AnchorMatch
{
    QString href;
    QString label;
};

// The matches of <a\b[^>]*href\s*=\s*Q([^Q]+)Q[^>]*>(.*?)</a> (case-insensitive,
// "." matching line breaks) in order, found without backtracking: the
// greedy prefix picks the last href of the tag that can complete a match,
// and once no "</a>" follows, nothing later can match either.
QList<AnchorMatch> anchorMatches(const QString &html, QChar quote)
{
    QList<AnchorMatch> out;
    const qsizetype n = html.size();
    const QStringView view(html);
    // The first position >= i holding '>' (resp. the quote), or n. Found by
    // scanning on demand rather than from tables built over the whole text:
    // two position tables cost sixteen bytes a character, and touching that
    // much fresh memory outweighed the scan itself on long descriptions.
    NextChar nextGt(view, QLatin1Char('>'));
    NextChar nextQuote(view, quote);
    auto isSpace = [&](qsizetype i) { return i < n && html.at(i).isSpace(); };
    // For an "href" at h: the end of the opening tag (position of its '>')
    // and the value's range, or -1.
    struct HrefEval { qsizetype tagEnd = -1; qsizetype valueStart = 0; qsizetype valueEnd = 0; };
    auto evalHref = [&](qsizetype h) -> HrefEval {
        HrefEval e;
        qsizetype p = h + 4;
        while (isSpace(p))
            ++p;
        if (p < n && html.at(p) == QLatin1Char('=')) {
            ++p;
            while (isSpace(p))
                ++p;
            if (p < n && html.at(p) == quote) {
                const qsizetype close = nextQuote(p + 1);
                if (close < n && close > p + 1 && nextGt(close + 1) < n) {
                    e.valueStart = p + 1;
                    e.valueEnd = close;
                    e.tagEnd = nextGt(close + 1);
                }
            }
        }
        return e;
    };

    qsizetype i = 0;
    qsizetype regionEnd = -1;      // the '>' that ends the current "[^>]*" region
    qsizetype regionBest = -1;     // the last href of that region that completes
    HrefEval bestEval;
    while (i < n) {
        const qsizetype a = view.indexOf(QLatin1String("<a"), i, Qt::CaseInsensitive);
        if (a < 0)
            break;
        if (a + 2 < n && isAsciiWord(html.at(a + 2))) {
            i = a + 1;
            continue;
        }
        const qsizetype gt = nextGt(a + 2);
        if (gt != regionEnd) {
            regionEnd = gt;
            regionBest = -1;
            // hrefs of the region from its end backwards; the last one that
            // completes is what the greedy prefix settles on.
            qsizetype from = gt - 4;
            while (from >= a + 2) {
                const qsizetype h = view.lastIndexOf(QLatin1String("href"), from, Qt::CaseInsensitive);
                if (h < a + 2)
                    break;
                if (const HrefEval e = evalHref(h); e.tagEnd >= 0) {
                    regionBest = h;
                    bestEval = e;
                    break;
                }
                from = h - 1;
            }
        }
        // Starts later in the same region see the same best href while it
        // lies after them.
        if (regionBest < a + 2) {
            i = a + 1;
            continue;
        }
        const HrefEval &e = bestEval;
        const qsizetype closeTag = view.indexOf(QLatin1String("</a>"), e.tagEnd + 1, Qt::CaseInsensitive);
        if (closeTag < 0)
            break;
        out.append({html.mid(e.valueStart, e.valueEnd - e.valueStart),
                    html.mid(e.tagEnd + 1, closeTag - e.tagEnd - 1)});
        i = closeTag + 4;
    }
    return out;
}

// Whether the text with its entities replaced may hold an anchor ("<a",
// in any case): only a "<a" or a "&lt;a" of the text itself becomes one,
// as no entity makes a letter. Most descriptions hold none, and the search
// for one ignoring case costs more than the rest of a pin's photos.
bool mayHoldAnchor(QStringView html)
{
    if (html.contains(QLatin1String("&lt;")))
        return true;
    for (qsizetype i = html.indexOf(QLatin1Char('<')); i >= 0 && i + 1 < html.size();
         i = html.indexOf(QLatin1Char('<'), i + 1)) {
        if (html.at(i + 1) == QLatin1Char('a') || html.at(i + 1) == QLatin1Char('A'))
            return true;
    }
    return false;
}

} // namespace

QList<PhotoAnchor> collectPhotoAnchors(const QString &html)
{
    if (!mayHoldAnchor(html))
        return {};
    const QString text = entitiesReplaced(html);
    QList<PhotoAnchor> anchors;
    QHash<QString, qsizetype> byKey;
    QList<QSet<QString>> aliasSets;
    QList<AnchorMatch> matches = anchorMatches(text, QLatin1Char('"'));
    matches += anchorMatches(text, QLatin1Char('\''));
    for (const AnchorMatch &m : matches) {
        const QString href = cleanPhotoAlias(m.href);
        const QString label = cleanPhotoAlias(tagsBlanked(m.label));
        if (!isImagePath(beforeQuery(href)) && !isImagePath(beforeQuery(label)))
            continue;
        const QString key = photoKey(href.isEmpty() ? label : href);
        if (key.isEmpty())
            continue;
        qsizetype at = byKey.value(key, -1);
        if (at < 0) {
            at = anchors.size();
            byKey.insert(key, at);
            anchors.append(PhotoAnchor{key, {}});
            aliasSets.append(QSet<QString>());
        }
        QStringList &aliases = anchors[at].aliases;
        QSet<QString> &seen = aliasSets[at];
        if (!href.isEmpty())
            addOnce(aliases, seen, href);
        if (!label.isEmpty())
            addOnce(aliases, seen, label);
        if (!href.isEmpty())
            addOnce(aliases, seen, photoBaseKey(href));
        if (!label.isEmpty())
            addOnce(aliases, seen, photoBaseKey(label));
    }
    return anchors;
}

// --- Photo links ------------------------------------------------------------------------

PhotoLinkIndex::PhotoLinkIndex(const QList<ImportPhotoLink> &links) : m_seed(QHashSeed::globalSeed())
{
    m_valueStart.reserve(size_t(links.size()) + 1);
    m_byPhotoKey.reserve(size_t(links.size()));
    m_byAnyKey.reserve(size_t(links.size()) * 2);
    for (qsizetype i = 0; i < links.size(); ++i) {
        const ImportPhotoLink &link = links.at(i);
        const qsizetype first = m_values.size();
        m_valueStart.push_back(first);
        if (link.matched()) {
            const QString reference = link.reference();
            for (const QString *v : {&reference, &link.matchedFileName(), &link.matchedPath()}) {
                if (!v->trimmed().isEmpty())
                    m_values << *v;
            }
        }
        // At most three values: short lists, no sets.
        QString photoKeys[3], anyKeys[6];
        qsizetype photoKeyCount = 0, anyKeyCount = 0;
        auto addTo = [](QString *list, qsizetype &count, QString key) {
            if (std::find(list, list + count, key) == list + count)
                list[count++] = std::move(key);
        };
        for (qsizetype v = first; v < m_values.size(); ++v) {
            const QString pk = photoKey(m_values.at(v));
            addTo(photoKeys, photoKeyCount, pk);
            addTo(anyKeys, anyKeyCount, pk);
            addTo(anyKeys, anyKeyCount, photoBaseKeyOfKey(pk));
        }
        for (qsizetype k = 0; k < photoKeyCount; ++k)
            m_byPhotoKey.push_back({qHash(photoKeys[k], m_seed), i});
        for (qsizetype k = 0; k < anyKeyCount; ++k)
            m_byAnyKey.push_back({qHash(anyKeys[k], m_seed), i});
    }
    m_valueStart.push_back(m_values.size());
    std::sort(m_byPhotoKey.begin(), m_byPhotoKey.end());
    std::sort(m_byAnyKey.begin(), m_byAnyKey.end());
}

PhotoLinkIndex::Hits PhotoLinkIndex::hits(const std::vector<Filed> &filed, const QString &key, bool anyKey) const
{
    const size_t hash = qHash(key, m_seed);
    const auto begin = std::lower_bound(filed.begin(), filed.end(), Filed{hash, -1});
    auto end = begin;
    while (end != filed.end() && end->hash == hash)
        ++end;
    Hits h;
    if (begin == end)
        return h;
    h.m_index = this;
    h.m_key = key;
    h.m_anyKey = anyKey;
    h.m_begin = filed.data() + (begin - filed.begin());
    h.m_end = filed.data() + (end - filed.begin());
    return h;
}

bool PhotoLinkIndex::holds(qsizetype link, const QString &key, bool anyKey) const
{
    for (qsizetype v = m_valueStart[size_t(link)]; v < m_valueStart[size_t(link) + 1]; ++v) {
        const QString &value = m_values.at(v);
        const QString pk = photoKey(value);
        if (pk == key || (anyKey && photoBaseKeyOfKey(pk) == key))
            return true;
    }
    return false;
}

PhotoLinkIndex::Hits PhotoLinkIndex::byPhotoKey(const QString &key) const
{
    return hits(m_byPhotoKey, key, false);
}

PhotoLinkIndex::Hits PhotoLinkIndex::byAnyKey(const QString &key) const
{
    return hits(m_byAnyKey, key, true);
}

QStringList PhotoLinkIndex::values(qsizetype link) const
{
    if (link < 0 || size_t(link) + 1 >= m_valueStart.size())
        return {};
    const qsizetype from = m_valueStart[size_t(link)];
    return m_values.mid(from, m_valueStart[size_t(link) + 1] - from);
}

// --- One pin ------------------------------------------------------------------------------

namespace {

QList<qsizetype> sortedUnion(const QList<PhotoLinkIndex::Hits> &lists)
{
    QList<qsizetype> all;
    for (const PhotoLinkIndex::Hits &list : lists)
        list.forEach([&all](qsizetype link) { all.append(link); });
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// A local photo found for a reference, and the bare name it was asked
// under.
struct FoundPhoto
{
    QString path;
    PhotoMatch match = PhotoMatch::none;
    QString nameKey; // base key of the reference that found it
};

// The local photo `reference` leads to in `scope`, if it names one.
FoundPhoto findPhoto(const QString &reference, const PhotoScope &scope, LocalImageChecker &checker)
{
    const ResolvedPhoto r = resolvePhoto(reference, scope, checker);
    if (r.match == PhotoMatch::none || r.path.isEmpty())
        return {};
    QString local = checker.resolve(r.path); // empty: names no image
    if (local.isEmpty())
        return {};
    return {std::move(local), r.match, photoBaseKey(reference)};
}

// The names whose photo was found by path: a bare reference with one of
// these names means that photo, not a namesake elsewhere. A pin finds a
// photo or two: the names are looked up along a short list, a set only
// past that (as addOnce does).
class NamesFoundByPath
{
public:
    explicit NamesFoundByPath(const QList<FoundPhoto> &found)
    {
        for (const FoundPhoto &f : found) {
            if (f.match == PhotoMatch::path)
                addOnce(m_list, m_set, f.nameKey);
        }
    }
    bool contains(const QString &name) const { return m_set.isEmpty() ? m_list.contains(name) : m_set.contains(name); }

private:
    QStringList m_list;
    QSet<QString> m_set;
};

QStringList referencesFromAnchors(QList<PhotoAnchor> anchors, const PhotoLinkIndex &links, const PhotoScope &scope,
                                  LocalImageChecker &checker)
{
    struct Chosen
    {
        QString reference;
        QString dedupKey;
        FoundPhoto found;
    };
    QList<Chosen> chosenList;
    for (PhotoAnchor &anchor : anchors) {
        QSet<QString> aliasSet(anchor.aliases.cbegin(), anchor.aliases.cend());
        QList<PhotoLinkIndex::Hits> hits;
        for (const QString &alias : std::as_const(anchor.aliases)) {
            hits << links.byAnyKey(photoKey(alias));
            const QString base = photoBaseKey(alias);
            if (!base.isEmpty())
                hits << links.byAnyKey(base);
        }
        for (qsizetype link : sortedUnion(hits)) {
            for (const QString &v : links.values(link))
                addOnce(anchor.aliases, aliasSet, v);
        }

        // An alias that finds its photo by path (the analysis's match among
        // them) comes before one that finds a photo by its bare name.
        FoundPhoto resolved;
        for (const QString &alias : std::as_const(anchor.aliases)) {
            FoundPhoto f = findPhoto(alias, scope, checker);
            if (f.match == PhotoMatch::path) {
                resolved = std::move(f);
                break;
            }
            if (f.match == PhotoMatch::bareName && resolved.match == PhotoMatch::none)
                resolved = std::move(f);
        }
        QString chosen;
        if (resolved.match != PhotoMatch::none) {
            chosen = resolved.path;
        } else {
            for (const QString &alias : std::as_const(anchor.aliases)) {
                if (isImagePath(beforeQuery(alias))) {
                    chosen = alias;
                    break;
                }
            }
            if (chosen.isEmpty())
                chosen = anchor.aliases.isEmpty() ? anchor.key : anchor.aliases.first();
        }
        const QString dedupKey = resolved.match == PhotoMatch::none ? anchor.key : photoKey(resolved.path);
        chosenList.append({chosen, dedupKey, std::move(resolved)});
    }
    QList<FoundPhoto> found;
    for (const Chosen &c : std::as_const(chosenList))
        found << c.found;
    const NamesFoundByPath byPath(found);
    QStringList out;
    QSet<QString> seenKeys;
    for (const Chosen &c : std::as_const(chosenList)) {
        if (c.found.match == PhotoMatch::bareName && byPath.contains(c.found.nameKey))
            continue;
        if (seenKeys.contains(c.dedupKey))
            continue;
        seenKeys.insert(c.dedupKey);
        out << c.reference;
    }
    return out;
}

} // namespace

QStringList photoReferencesForPin(const ImportPinPreview &pin, const PhotoLinkIndex &links, const PhotoMap &map,
                                  LocalImageChecker &checker)
{
    return photoReferencesForPin(pin, links, PhotoScope{&map}, checker);
}

// A piece is cut after its last separator and the rest carried into the
// next. The audit's case-blind match is left to the whole text unless it
// is ASCII.
std::optional<QStringList> photoTokensReadInPieces(const ImportPinPreview &pin)
{
    constexpr qsizetype kPiece = qsizetype(1) << 16;
    constexpr qsizetype kLongestCarried = qsizetype(1) << 20;
    const qsizetype n = pin.descriptionHtmlSize();
    QString carried; // the start of a token the last piece cut
    QString tail;    // the last piece's end, for words across the cut
    const auto isSeparator = [](QChar c) {
        return c == QLatin1Char(',') || c == QLatin1Char(';') || isOstrelSpace(c.unicode());
    };
    QStringList found;
    for (qsizetype from = 0; from < n; from += kPiece) {
        const QString piece = pin.descriptionHtmlMid(from, kPiece);
        const bool last = from + piece.size() >= n;
        if (piece.isEmpty() || !QtPrivate::isAscii(QStringView(piece)))
            return std::nullopt;
        if ((from == 0 && piece.front().isSpace()) || (last && piece.back().isSpace()))
            return std::nullopt;
        const QString look = tail + piece;
        if (look.contains(QLatin1String("audit"), Qt::CaseInsensitive) || look.contains(QLatin1String("&lt;")))
            return std::nullopt;
        for (qsizetype i = look.indexOf(QLatin1Char('<')); i >= 0 && i + 1 < look.size();
             i = look.indexOf(QLatin1Char('<'), i + 1)) {
            if (look.at(i + 1) == QLatin1Char('a') || look.at(i + 1) == QLatin1Char('A'))
                return std::nullopt;
        }
        tail = look.right(4);
        const QString text = carried + piece;
        qsizetype cut = text.size();
        if (!last) {
            cut = text.size() - 1;
            while (cut >= 0 && !isSeparator(text.at(cut)))
                --cut;
            if (cut < 0) {
                if (text.size() > kLongestCarried)
                    return std::nullopt;
                carried = text;
                continue;
            }
        }
        found += OstrelDescriptionParser::photoTokens(QStringView(text).first(cut));
        carried = last ? QString() : text.sliced(cut + 1);
    }
    return found;
}

namespace {
// Descriptions with more characters than this are read a piece at a time
// where they can be: their HTML is not copied whole into UTF-16.
constexpr qsizetype kLongDescriptionHtml = qsizetype(1) << 20;
} // namespace

QStringList photoReferencesForPin(const ImportPinPreview &pin, const PhotoLinkIndex &links, const PhotoScope &scope,
                                  LocalImageChecker &checker)
{
    QStringList tokenList, auditTokenList;
    std::optional<QStringList> inPieces;
    if (pin.descriptionHtmlSize() > kLongDescriptionHtml)
        inPieces = photoTokensReadInPieces(pin);
    if (inPieces) {
        // No anchor, and no audit named: the audit's tokens are the text's.
        tokenList = std::move(*inPieces);
        auditTokenList = tokenList;
    } else {
        const QString html = pin.descriptionHtmlTrimmed();
        QList<PhotoAnchor> anchors = collectPhotoAnchors(html);
        if (!anchors.isEmpty())
            return referencesFromAnchors(std::move(anchors), links, scope, checker);
        tokenList = OstrelDescriptionParser::photoTokens(html);
        auditTokenList = OstrelDescriptionParser::auditPhotoTokensFromDescription(html);
    }
    const QStringList &tokens = tokenList, &auditTokens = auditTokenList;
    QStringList wanted;
    QSet<QString> wantedSeen;
    const QStringList references = pin.photoReferences(), matchedNames = pin.matchedPhotoNames();
    for (const QStringList *list : {&references, &matchedNames, &tokens, &auditTokens}) {
        for (const QString &v : *list) {
            const QString k = photoKey(v);
            if (!k.isEmpty())
                addOnce(wanted, wantedSeen, k);
        }
    }
    QList<PhotoLinkIndex::Hits> hits;
    for (const QString &k : std::as_const(wanted))
        hits << links.byPhotoKey(k);
    QStringList linkValues;
    for (qsizetype link : sortedUnion(hits)) {
        const QStringList values = links.values(link); // reference, file name, path
        for (qsizetype v = values.size() - 1; v >= 0; --v)
            linkValues << values.at(v);
    }

    QStringList candidates;
    QSet<QString> seen;
    for (const QStringList *list :
         {&matchedNames, &references, &tokens, &auditTokens, &std::as_const(linkValues)}) {
        for (const QString &v : *list) {
            if (!v.trimmed().isEmpty())
                addOnce(candidates, seen, v);
        }
    }
    QList<FoundPhoto> found;
    found.reserve(candidates.size());
    QStringList unresolved;
    for (const QString &candidate : std::as_const(candidates)) {
        FoundPhoto f = findPhoto(candidate, scope, checker);
        if (f.match != PhotoMatch::none)
            found << std::move(f);
        else
            unresolved << candidate;
    }
    const NamesFoundByPath byPath(found);
    QStringList paths;
    for (const FoundPhoto &f : std::as_const(found)) {
        if (f.match == PhotoMatch::bareName && byPath.contains(f.nameKey))
            continue;
        paths << f.path;
    }
    return uniquePhotoRefs(paths + unresolved, checker);
}

} // namespace ostrel::fromimport
