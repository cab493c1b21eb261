/*
 * Looks for a photo on disk by a reference string. A reference is used as it stands when
 * ostrelMayCheckDirectly allows it and the file exists within the size limit. Otherwise Search
 * compares photo keys of the reference and its base name with each recent import in preference
 * order. A folder is walked recursively, and an archive's matching entry is served from or written
 * into a cache folder that passes an ownership check. findOstrelPhotoFile reads the preference on
 * the calling thread and runs findBlocking on the worker pool. Exceptions inside the search are
 * logged and end it with no result.
 */
#include "photos/logic/local_photo_lookup.h"

#include "common/worker_pool.h"

#include "common/error.h"

#include "common/atomic_file.h"
#include "common/preferences.h"
#include "import/analysis/import_archive.h"
#include "workspace/logic/photo_identity.h"
#include "workspace/logic/text_rules.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace ostrel {

namespace {

// Preference key holding the list of recently imported paths, read by recentImports.
const QString kRecentImportsKey = QStringLiteral("ostrel_recent_imports");
// A file or archive entry larger than one photo of an import may be is no
// photo we read or extract.
const qint64 kMaxPhotoEntryBytes = ImportLimits{}.maxPhotoBytes;

// Only the size is checked here, so callers test whether the file exists separately.
bool withinPhotoLimit(const QString &path) { return QFileInfo(path).size() <= kMaxPhotoEntryBytes; }

bool isArchivePath(const QString &path)
{
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".kmz")) || lower.endsWith(QLatin1String(".zip"));
}

// The last "/" segment of a key that is not blank, or the key itself.
QStringView lastSegment(QStringView key)
{
    // Walks pieces from the right, skipping blank ones: for "a/b/" the empty piece after the last
    // slash is passed over and "b" is returned; when every piece is blank the whole key comes
    // back.
    qsizetype end = key.size();
    while (end > 0) {
        const qsizetype slash = key.lastIndexOf(QLatin1Char('/'), end - 1);
        const QStringView piece = key.sliced(slash + 1, end - slash - 1);
        if (!isBlank(piece))
            return piece;
        if (slash < 0)
            break;
        end = slash;
    }
    return key;
}

bool isDrivePath(QStringView p)
{
    // Needs a letter, a colon and a slash of either kind, so "C:photo.jpg" and "C:" do not count.
    return p.size() >= 3 && p[0].isLetter() && p[1] == QLatin1Char(':')
        && (p[2] == QLatin1Char('\\') || p[2] == QLatin1Char('/'));
}

// Names that stand for devices on Windows whatever their extension.
bool isWindowsDeviceName(const QString &fileName)
{
    // Only the stem before the first dot is tested, so "nul.txt" and "COM1.jpg" both match, as
    // does "con .png" once trimmed.
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9]|conin\\$|conout\\$)$"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QString stem = fileName.section(QLatin1Char('.'), 0, 0).trimmed();
    return device.match(stem).hasMatch();
}

QString normalisedFolder(const QString &path)
{
    QString s = path.trimmed();
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    s = QDir::cleanPath(s);
    while (s.size() > 1 && s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

// The folder is created first, then refused when it is not a directory or is a symlink. On Unix it
// must belong to the current user; its mode is narrowed to owner-only when it differs, and a fresh
// look refuses it if any group or other read or write bit is still set.
bool cacheFolderIsOurs(const QString &folder)
{
    QDir().mkpath(folder);
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink())
        return false;
#ifdef Q_OS_UNIX
    if (info.ownerId() != ::getuid())
        return false;
    if (info.permissions() != (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                               | QFile::WriteUser | QFile::ExeUser))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfo after(folder);
    if (after.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther))
        return false;
#endif
    return true;
}

// referenceKey is the key of the whole reference and baseKey the key of its base name; cacheFolder
// receives entries extracted from archives.
struct Search
{
    QString referenceKey;
    QString baseKey;
    QString cacheFolder;

    bool matches(QStringView candidate) const { return ostrelPhotoKeysMatch(candidate, referenceKey, baseKey); }

    std::optional<QString> scanArchive(const QString &archivePath) const
    {
        try {
            // Opened under the import limits; an exception from opening or reading is logged and
            // ends this archive with nothing.
            ImportArchive archive(archivePath, ImportLimits{});
            for (const ImportArchive::Entry &entry : archive.files()) {
                if (!ostrelIsImagePath(entry.name) || !matches(entry.name))
                    continue;
                // Entries above the photo limit are skipped by their announced size, before any
                // bytes are read.
                if (entry.uncompressedSize > kMaxPhotoEntryBytes)
                    continue;
                // An unusable cache folder stops the whole archive: nothing is extracted outside a
                // folder that passed the check.
                if (!cacheFolderIsOurs(cacheFolder))
                    return std::nullopt;
                const QString target =
                    cacheFolder + QLatin1Char('/') + ostrelPhotoCacheFileName(archivePath, baseKey);
                const QFileInfo cached(target);
                // An entry announcing size zero never reuses the cache, so it is always read
                // again.
                if (cached.isFile() && entry.uncompressedSize > 0 && cached.size() == entry.uncompressedSize)
                    return target;
                const QByteArray bytes = archive.readEntry(entry, kMaxPhotoEntryBytes);
                // An entry that reads as empty is passed over, and the next matching one is tried.
                if (bytes.isEmpty())
                    continue;
                // A cached file whose size already matches the bytes read is not written again.
                if (!(cached.isFile() && cached.size() == bytes.size())) {
                    if (writeFileAtomically(target, bytes))
                        return std::nullopt;
                }
                return target;
            }
        } catch (const std::exception &e) {
            qWarning("Local photo lookup failed: %s", qUtf8Printable(errorText(e)));
        }
        return std::nullopt;
    }

    std::optional<QString> scanFolder(const QString &folder) const
    {
        try {
            // The walk goes through subfolders, includes hidden files and skips symlinks; the
            // first hit in iteration order wins, whether an image or an archive with a matching
            // entry.
            QDirIterator it(folder, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (ostrelIsImagePath(path)) {
                    if (matches(path) && withinPhotoLimit(path))
                        return path;
                } else if (isArchivePath(path)) {
                    if (auto found = scanArchive(path))
                        return found;
                }
            }
        } catch (const std::exception &e) {
            qWarning("Local photo lookup failed: %s", qUtf8Printable(errorText(e)));
        }
        return std::nullopt;
    }
};

} // namespace

QString ostrelPhotoKey(QStringView text)
{
    // Example: " C:\Photos\IMG_1.JPG" becomes "c:/photos/img_1.jpg".
    QString s = text.toString();
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return trimmedText(s.toLower());
}

bool ostrelPhotoKeysMatch(QStringView candidate, QStringView referenceKey, QStringView baseKey)
{
    const QString c = ostrelPhotoKey(candidate);
    const QStringView last = lastSegment(c);
    // The checks go from strict to loose: equal keys, then a candidate ending in the reference
    // key. Once the base key is empty nothing else can match. After that come a path ending in "/"
    // plus the base key, a last segment equal to it, either one containing it, and finally a base
    // key containing a non-empty last segment.
    if (c == referenceKey)
        return true;
    if (!referenceKey.isEmpty() && c.endsWith(referenceKey))
        return true;
    if (baseKey.isEmpty())
        return false;
    if (c.endsWith(QStringLiteral("/") + baseKey.toString()))
        return true;
    if (last == baseKey)
        return true;
    if (c.contains(baseKey) || last.contains(baseKey))
        return true;
    return !last.isEmpty() && baseKey.contains(last);
}

QString ostrelPhotoCacheFolder()
{
#ifdef Q_OS_WIN
    // The temporary folder is the user's own on Windows.
    const QString base = QDir::tempPath();
#else
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Used when the system names no cache location.
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.cache");
#endif
    return base + QStringLiteral("/ostrel_manager_photo_cache");
}

QString ostrelPhotoCacheFileName(const QString &archivePath, const QString &baseKey)
{
    // FNV-1a (64 bits) of the path's UTF-8 bytes: the same name in every run.
    quint64 hash = 14695981039346656037ULL;
    for (const char byte : archivePath.toUtf8()) {
        hash ^= quint8(byte);
        hash *= 1099511628211ULL;
    }
    // Any character other than ASCII letters, digits, '.', '_' and '-' becomes '_', so "my
    // photo.jpg" gives "<hash>_my_photo.jpg" with no slash or other separator in the name.
    QString safe = baseKey;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
                       || u == '_' || u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return QString::number(hash) + QLatin1Char('_') + safe;
}

bool ostrelMayCheckDirectly(const QString &reference, const QStringList &folders)
{
    const QString p = trimmedText(reference);
    if (p.isEmpty())
        return false;
    const auto isSlash = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
    if (p.size() >= 2 && isSlash(p[0]) && isSlash(p[1]))
        return false; // a share or a device namespace path
    // Addresses with a scheme are never treated as files.
    if (p.contains(QLatin1String("://")))
        return false;
    // Only a drive path or a path starting with "/" counts as absolute, so relative references are
    // refused.
    const bool absolute = isDrivePath(p) || (p.startsWith(QLatin1Char('/')) && !isDrivePath(p));
    if (!absolute)
        return false;
    const QString clean = normalisedFolder(p);
    // Tested after normalising, so "/tmp/../dev/x" is caught as "/dev/x".
    for (const char *devices : {"/dev/", "/proc/", "/sys/"}) {
        if (clean.startsWith(QLatin1String(devices)))
            return false;
    }
    if (isWindowsDeviceName(QFileInfo(clean).fileName()))
        return false;
    // An image extension is enough; any other path must lie under one of the folders.
    if (ostrelIsImagePath(p))
        return true;
    for (const QString &folder : folders) {
        const QString f = normalisedFolder(folder);
        // The added "/" keeps "/a/bc" from counting as under "/a/b"; the comparison is
        // case-sensitive.
        if (!f.isEmpty() && clean.startsWith(f + QLatin1Char('/')))
            return true;
    }
    return false;
}

LocalPhotoFinder::LocalPhotoFinder(Preferences &preferences, QString cacheFolder)
    : m_preferences(preferences), m_cacheFolder(cacheFolder.isEmpty() ? ostrelPhotoCacheFolder() : cacheFolder)
{
}

QStringList LocalPhotoFinder::recentImports() const
{
    try {
        // A missing key gives an empty list.
        return m_preferences.getStringList(kRecentImportsKey).value_or(QStringList());
    } catch (const std::exception &e) {
        // The search goes on without them.
        qWarning("Recent imports not read: %s", qUtf8Printable(errorText(e)));
        return {};
    }
}

std::optional<QString> LocalPhotoFinder::findBlocking(const QString &reference, const QStringList &recentImports) const
{
    try {
        const QString ref = trimmedText(reference);
        if (ref.isEmpty())
            return std::nullopt;
        QStringList folders;
        // Only imports that are existing folders let a non-image reference be read directly.
        for (const QString &path : recentImports) {
            if (QFileInfo(path).isDir())
                folders << path;
        }
        if (ostrelMayCheckDirectly(ref, folders) && ostrelLocalFileExists(ref) && withinPhotoLimit(ref))
            return ref;
        Search search{ostrelPhotoKey(ref), ostrelPhotoKey(ostrelPhotoBaseName(ref)), m_cacheFolder};
        // With no base key, ostrelPhotoKeysMatch could only match on the whole reference, so no
        // search is made.
        if (search.baseKey.isEmpty())
            return std::nullopt;
        for (const QString &path : recentImports) {
            const QFileInfo info(path);
            // A folder is scanned; a path that is neither file nor folder, such as a removed
            // import, is skipped.
            if (!info.isFile()) {
                if (info.isDir()) {
                    if (auto found = search.scanFolder(path))
                        return found;
                }
                continue;
            }
            // An imported image also matches when its file name's key equals the base key exactly.
            if (ostrelIsImagePath(path) && (search.matches(path) || ostrelPhotoKey(info.fileName()) == search.baseKey)
                && withinPhotoLimit(path))
                return path;
            if (isArchivePath(path)) {
                if (auto found = search.scanArchive(path))
                    return found;
            }
        }
    } catch (const std::exception &e) {
        qWarning("Local photo lookup failed: %s", qUtf8Printable(errorText(e)));
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> LocalPhotoFinder::findOstrelPhotoFile(QString reference) const
{
    const QString ref = trimmedText(reference);
    if (ref.isEmpty())
        co_return std::nullopt;
    // An existing local image needs neither the preference nor a search.
    if (ostrelMayCheckDirectly(ref, {}) && ostrelLocalFileExists(ref) && withinPhotoLimit(ref))
        co_return ref;
    const QStringList recent = recentImports();
    const LocalPhotoFinder finder = *this; // the worker must not reach back into a finder that may be gone
    // The copy holds the reference and the recent imports by value, so the worker uses no state of
    // the caller's objects except the shared Preferences reference.
    auto future = QtConcurrent::run(workerPool(), [finder, ref, recent] { return finder.findBlocking(ref, recent); });
    co_return co_await future;
}

} // namespace ostrel
