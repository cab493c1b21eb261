#include "import/workspace_from_import/workspace_from_import.h"

#include "common/atomic_file.h"
#include "common/error.h"
#include "common/parallel.h"
#include "common/task_runner.h"
#include "import/analysis/import_archive.h"
#include "import/analysis/import_names.h"
#include "import/analysis/read_ahead_file.h"
#include "import/analysis/kml_text.h"
#include "import/analysis/phase_trace.h"
#include "import/analysis/zip_directory.h"
#include "common/json.h"
#include "import/model/import_result.h"

#include "workspace/logic/pin_storage.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"
#include "workspace/logic/text_pieces.h"
#include "workspace/logic/workspace_store_codec.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/unzip.h>

#include <zlib.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QThreadPool>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <functional>
#include <future>

#include <cstring>
#include <mutex>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace ostrel {

using namespace fromimport;
using importing::PhaseSum;
using importing::PhaseTrace;

namespace {

QString lowerPath(const QString &path)
{
    return path.toLower();
}

bool isArchivePath(const QString &path)
{
    const QString lower = lowerPath(path);
    return lower.endsWith(QLatin1String(".kmz")) || lower.endsWith(QLatin1String(".zip"));
}

// A file name of the photo folder not yet written by this scan: a name
// already taken by an earlier archive gets "_2", "_3", ... before its
// extension.
QString unusedName(const QString &name, QSet<QString> &used)
{
    QString candidate = name;
    QString key = candidate.toLower(); // once a name: this runs for every photo, in order
    if (!used.contains(key)) {
        used.insert(std::move(key));
        return candidate;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int k = 2; used.contains(key); ++k) {
        candidate = stem + QLatin1Char('_') + QString::number(k) + ext;
        key = candidate.toLower();
    }
    used.insert(std::move(key));
    return candidate;
}

// A rename replaces a link itself, never what it points to, and fails on a
// folder: no look at the target first.
bool replaceFile(const QString &from, const QString &to)
{
    return !replaceFileByRename(from, to);
}

// Bytes free for this user on the file system of `folder`, or -1 when
// unknown. One system call: this is asked before every photo.
qint64 freeBytes(const QString &folder)
{
#ifdef Q_OS_UNIX
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
#else
    const QStorageInfo storage(folder);
    return storage.isValid() ? storage.bytesAvailable() : -1;
#endif
}

struct ScanState
{
    QString photoFolder;
    QString photoFolderAbs;
    // Where the photos are written while the scan runs: a staging folder
    // beside a photo folder that is new (or empty), moved into place whole
    // at the end; else the photo folder itself.
    QString writeFolderAbs;
    ImportLimits limits;
    PhotoScanResult result;
    QSet<QString> usedNames;
    std::shared_ptr<const std::atomic_bool> cancelled;
    bool stopped = false; // an import-wide limit was reached: nothing more is written
    // Nothing under the staging folder counts as written until the folder
    // is moved into place, so a photo is written under its own name, by the
    // thread that copies it, and one written ahead of its turn is simply
    // removed. Without it each photo goes through a temporary name and is
    // renamed in order.
    bool staged = false;

    // Making a file takes its folder's lock in the kernel, and every photo
    // goes into one folder: threads that make files at the same moment
    // only wait for each other there, spinning at a cost in processor
    // time. One at a time they wait here instead, asleep, while the others
    // go on reading and writing photos.
    std::mutex createLock;

    bool isCancelled() const { return cancelled && cancelled->load(); }
    QString targetFor(const QString &fileName) const { return photoFolderAbs + QLatin1Char('/') + fileName; }
    // The file a photo is copied into before it counts as written.
    QString writePathFor(const QString &fileName) const
    {
        return staged ? writeFolderAbs + QLatin1Char('/') + fileName
                      : targetFor(fileName) + QStringLiteral(".partial");
    }
};

// Writes one archive entry (the current one of `zip`) to `target` through
// a temporary file; nothing is left behind when it is unreadable, larger
// than its budget, empty or not an image by its first bytes. Only entries
// that could not be read are counted as skipped: size refusals have their
// own messages, and an entry that is no image was never a photo.
enum class EntryOutcome {
    written,
    unreadable,
    notImage,
    writeFailed,
    empty,
    entryTooLarge,
    stopArchive,
    tooLarge,
    importFull,
    diskFull,
    cancelled
};

// How much one entry may write, and what it means when it needs more.
struct EntryBudget
{
    qint64 bytes = 0;
    EntryOutcome exceeded = EntryOutcome::tooLarge;
};

// `freeNow` is what the disk has free, or -1 when unknown.
EntryBudget entryBudget(const ImportLimits &limits, qint64 bytesWritten, qint64 freeNow)
{
    EntryBudget budget{limits.maxPhotoBytes, EntryOutcome::tooLarge};
    const qint64 importLeft = limits.maxImportPhotoBytes - bytesWritten;
    if (importLeft < budget.bytes)
        budget = {importLeft, EntryOutcome::importFull};
    if (freeNow >= 0) {
        const qint64 diskLeft = freeNow - limits.diskMarginBytes;
        if (diskLeft < budget.bytes)
            budget = {diskLeft, EntryOutcome::diskFull};
    }
    budget.bytes = qMax<qint64>(budget.bytes, 0);
    return budget;
}

// What copying one entry came to: its outcome and the bytes it inflated
// (a written photo has exactly that many).
struct EntryCopy
{
    EntryOutcome outcome = EntryOutcome::unreadable;
    qint64 bytesRead = 0;
};

// A new file for one photo. On Unix it is written straight through with
// the system calls that make and fill it: a photo is written in whole
// chunks already, and a file object of Qt's would add a buffer, a look at
// the file after opening it and an allocation or two per photo, which for
// an archive of many small photos cost more than the copying.
class NewPhotoFile
{
public:
    NewPhotoFile() = default;
    NewPhotoFile(const NewPhotoFile &) = delete;
    NewPhotoFile &operator=(const NewPhotoFile &) = delete;
    ~NewPhotoFile() { close(); }

    // Only where nothing stands under the name: never through a link or a
    // file someone put there. A leftover of ours is removed (the name
    // itself, not what it points to) and the file made again.
    bool create(const QString &path)
    {
        close();
        m_path = &path;
        if (createNew())
            return true;
        QFile::remove(path);
        return createNew();
    }
    bool isOpen() const
    {
#ifdef Q_OS_UNIX
        return m_fd >= 0;
#else
        return m_file.isOpen();
#endif
    }
    bool write(const char *data, qint64 size)
    {
#ifdef Q_OS_UNIX
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
#else
        return m_file.write(data, size) == size;
#endif
    }
    // Everything written reached the file; closed.
    bool finish()
    {
#ifdef Q_OS_UNIX
        close();
        return true;
#else
        const bool flushed = m_file.flush();
        m_file.close();
        return flushed;
#endif
    }
    // Closed and removed, when made: nothing of it stays.
    void discard()
    {
        if (!isOpen())
            return;
        close();
        QFile::remove(*m_path);
    }

private:
    bool createNew()
    {
#ifdef Q_OS_UNIX
        const QByteArray name = QFile::encodeName(*m_path);
        do
            m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (m_fd < 0 && errno == EINTR);
        return m_fd >= 0;
#else
        m_file.setFileName(*m_path);
        return m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
#endif
    }
    void close()
    {
#ifdef Q_OS_UNIX
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
#else
        m_file.close();
#endif
    }

    const QString *m_path = nullptr;
#ifdef Q_OS_UNIX
    int m_fd = -1;
#else
    QFile m_file;
#endif
};

// Copies an entry into `out`, a file made for it under a name nobody else
// sees (a temporary name or one in the staging folder), or one that could
// not be made; `archiveBytesBefore` is what earlier entries of the archive
// inflated. `read(into, bytes)` gives the entry's next bytes (at most
// `bytes`; 0 at its end, -1 when they cannot be read), and `intact()` says,
// once all are read, whether they are what the archive holds. Whatever does
// not come out as a photo leaves no file behind.
template <typename Read, typename Intact>
EntryCopy copyEntry(Read &&read, Intact &&intact, NewPhotoFile &out, QByteArray &buffer, const ImportLimits &limits,
                    const EntryBudget &budget, qint64 archiveBytesBefore)
{
    EntryCopy copy;
    auto abandon = [&](EntryOutcome outcome) {
        out.discard();
        copy.outcome = outcome;
        return copy;
    };
    if (!out.isOpen())
        return abandon(EntryOutcome::writeFailed);
    static constexpr qint64 chunk = 256 * 1024;
    if (buffer.size() != chunk)
        buffer = QByteArray(chunk, Qt::Uninitialized);
    char head[16];
    qint64 headSize = 0;
    bool checked = false;
    qint64 &written = copy.bytesRead;
    for (;;) {
        const qint64 n = read(buffer.data(), chunk);
        if (n < 0)
            return abandon(EntryOutcome::unreadable);
        if (n == 0)
            break;
        written += n;
        if (written > budget.bytes)
            return abandon(budget.exceeded); // whatever the entry claimed its size was
        if (written > limits.maxEntryBytes)
            return abandon(EntryOutcome::entryTooLarge);
        if (archiveBytesBefore + written > limits.maxTotalBytes)
            return abandon(EntryOutcome::stopArchive);
        if (!checked) {
            const qint64 take = qMin<qint64>(n, qint64(sizeof head) - headSize);
            std::memcpy(head + headSize, buffer.constData(), size_t(take));
            headSize += take;
            if (headSize >= qint64(sizeof head)) {
                if (!hasImageSignature(QByteArray::fromRawData(head, headSize)))
                    return abandon(EntryOutcome::notImage);
                checked = true;
            }
        }
        if (!out.write(buffer.constData(), n))
            return abandon(EntryOutcome::writeFailed);
    }
    if (!intact())
        return abandon(EntryOutcome::unreadable); // CRC or stream error
    if (written == 0)
        return abandon(EntryOutcome::empty);
    if (!checked && !hasImageSignature(QByteArray::fromRawData(head, headSize)))
        return abandon(EntryOutcome::notImage);
    if (!out.finish())
        return abandon(EntryOutcome::writeFailed);
    copy.outcome = EntryOutcome::written;
    return copy;
}

// Copies the current entry of `zip` through QuaZip, which inflates it.
EntryCopy copyCurrentEntry(QuaZip &zip, NewPhotoFile &out, QByteArray &buffer, const ImportLimits &limits,
                           const EntryBudget &budget, qint64 archiveBytesBefore)
{
    QuaZipFile in(&zip);
    if (!in.open(QIODevice::ReadOnly)) {
        out.discard();
        return EntryCopy{EntryOutcome::unreadable, 0};
    }
    return copyEntry([&](char *into, qint64 bytes) { return in.read(into, bytes); },
                     [&] {
                         in.close();
                         return in.getZipError() == UNZ_OK;
                     },
                     out, buffer, limits, budget, archiveBytesBefore);
}

// Where an entry stored without compression lies in its archive, as the
// directory says it: such an entry is read straight from the file, without
// QuaZip's layers, a small photo at a fraction of the cost.
struct StoredEntry
{
    qint64 localHeader = -1; // -1: the entry is read through QuaZip
    quint32 crc = 0;
    quint16 nameBytes = 0;
};

// The directory record of an entry that may be read as a stored one: not
// compressed, not encrypted, as many bytes in the archive as it holds.
StoredEntry storedEntry(const ZipDirectoryRecord &record)
{
    if (record.method != 0 || (record.flags & 1) != 0 || record.compressedSize != record.uncompressedSize
        || record.localHeaderOffset < 0)
        return {};
    return {record.localHeaderOffset, record.crc, quint16(record.name.size())};
}

// The local header of a stored entry, checked as QuaZip checks it before
// it reads an entry: where the entry's data starts, or -1 when QuaZip would
// not open it.
qint64 storedDataStart(QIODevice &file, const StoredEntry &entry, quint64 size)
{
    constexpr qint64 headerBytes = 30;
    char h[headerBytes];
    if (!file.seek(entry.localHeader) || file.read(h, headerBytes) != headerBytes)
        return -1;
    if (zipLe32(h) != 0x04034b50 || zipLe16(h + 8) != 0)
        return -1;
    // With bit 3 the numbers follow the data; QuaZip then trusts the
    // directory's.
    if ((zipLe16(h + 6) & 8) == 0) {
        const quint32 compressed = zipLe32(h + 18);
        const quint32 uncompressed = zipLe32(h + 22);
        if (zipLe32(h + 14) != entry.crc || (compressed != 0xFFFFFFFFu && compressed != size)
            || (uncompressed != 0xFFFFFFFFu && uncompressed != size))
            return -1;
    }
    const quint16 nameBytes = zipLe16(h + 26);
    if (nameBytes != entry.nameBytes)
        return -1;
    return entry.localHeader + headerBytes + nameBytes + zipLe16(h + 28);
}

// Copies a stored entry of `size` bytes straight from the archive's file,
// with the outcomes QuaZip's reading would give: a local header it would
// refuse, bytes past the end of the file or a CRC that differs make the
// entry unreadable.
EntryCopy copyStoredEntry(QIODevice &file, const StoredEntry &entry, quint64 size, NewPhotoFile &out,
                          QByteArray &buffer, const ImportLimits &limits, const EntryBudget &budget,
                          qint64 archiveBytesBefore)
{
    const qint64 start = storedDataStart(file, entry, size);
    if (start < 0 || !file.seek(start)) {
        out.discard();
        return EntryCopy{EntryOutcome::unreadable, 0};
    }
    quint64 left = size;
    uLong crc = crc32(0L, Z_NULL, 0);
    return copyEntry(
        [&](char *into, qint64 bytes) -> qint64 {
            const qint64 want = qint64(qMin<quint64>(quint64(bytes), left));
            if (want == 0)
                return 0;
            // A piece the file does not hold in full fails whole, as it does
            // in QuaZip.
            if (file.read(into, want) != want)
                return -1;
            crc = crc32_z(crc, reinterpret_cast<const Bytef *>(into), size_t(want));
            left -= quint64(want);
            return want;
        },
        [&] { return crc == entry.crc; }, out, buffer, limits, budget, archiveBytesBefore);
}

// Puts a copied photo under its name in the photo folder, where that is a
// step of its own (no staging folder). False, and nothing left behind,
// when that fails.
bool putInPlace(const ScanState &s, const QString &fileName)
{
    if (s.staged)
        return true;
    const QString from = s.writePathFor(fileName);
    if (replaceFile(from, s.targetFor(fileName)))
        return true;
    QFile::remove(from);
    return false;
}

QString limitMessage(EntryOutcome outcome, const QString &entryName, const QString &archiveName,
                     const ImportLimits &limits)
{
    switch (outcome) {
    case EntryOutcome::tooLarge:
        return QStringLiteral("The photo %1 in %2 is larger than %3 and was not copied.")
            .arg(entryName, archiveName, importLimitText(limits.maxPhotoBytes));
    case EntryOutcome::entryTooLarge:
        return QStringLiteral("The photo %1 in %2 is larger than %3 and was not copied.")
            .arg(entryName, archiveName, importLimitText(limits.maxEntryBytes));
    case EntryOutcome::importFull:
        return QStringLiteral("The photos of this import would take more than %1: %2 in %3 and the photos after "
                              "it were not copied.")
            .arg(importLimitText(limits.maxImportPhotoBytes), entryName, archiveName);
    case EntryOutcome::diskFull:
        return QStringLiteral("The disk has too little free space for the photo %1 in %2: it and the photos after "
                              "it were not copied.")
            .arg(entryName, archiveName);
    default: return {};
    }
}

// The keys a copied photo stands under: its entry's name and its written
// path, each by its photo key and base key. Worked out by the thread that
// copies the photo; the maps take them in order.
struct ArchivePhotoKeys
{
    QString keys[4];
    qsizetype count = 0;

    ArchivePhotoKeys() = default;
    ArchivePhotoKeys(const QString &entryName, const QString &path)
    {
        for (const QString *reference : {&entryName, &path}) {
            if (reference->trimmed().isEmpty())
                continue;
            keys[count] = photoKey(*reference);
            keys[count + 1] = photoBaseKeyOfKey(keys[count]);
            count += 2;
        }
    }
};

// Under its keys, in the import's map (when it is not the archive's own) and
// the archive's own. The entry's
// base name is a bare name (a namesake in another folder of the archive has
// it too); the written file's name is this photo's alone.
void mapArchivePhoto(PhotoMap *all, PhotoMap &own, const ArchivePhotoKeys &keys, const QString &path)
{
    for (PhotoMap *map : {all, &own}) {
        if (!map)
            continue; // the archive's own map is the import's
        for (qsizetype k = 0; k < keys.count; ++k) {
            if (k == 1 && keys.count == 4)
                map->insertBare(keys.keys[k], path);
            else
                map->insert(keys.keys[k], path);
        }
    }
}

// An image entry of an archive, as its directory lists it.
struct ArchivePhoto
{
    QString name;
    quint64 declaredSize = 0;
    unz64_file_pos position{};
    StoredEntry stored;
};

// One reader of an archive: its own file device, so readers on several
// threads never share a position.
struct ArchiveReader
{
    explicit ArchiveReader(const QString &path) : file(path, 256 * 1024), zip(&file)
    {
        // QuaZip opens entries only once it stands on one.
        ok = zip.open(QuaZip::mdUnzip) && zip.goToFirstFile();
    }
    // Copies `photo`'s entry into `out`: a stored one straight from the
    // file, any other through QuaZip.
    EntryCopy copy(const ArchivePhoto &photo, NewPhotoFile &out, const ImportLimits &limits,
                   const EntryBudget &budget, qint64 archiveBytesBefore)
    {
        if (ok && photo.stored.localHeader >= 0)
            return copyStoredEntry(file, photo.stored, photo.declaredSize, out, buffer, limits, budget,
                                   archiveBytesBefore);
        if (!moveTo(photo)) {
            out.discard();
            return EntryCopy{};
        }
        return copyCurrentEntry(zip, out, buffer, limits, budget, archiveBytesBefore);
    }
    bool moveTo(const ArchivePhoto &photo)
    {
        // A walk of the directory to its end leaves QuaZip on no entry.
        if (!ok || (!zip.hasCurrentFile() && !zip.goToFirstFile()))
            return false;
        unz64_file_pos position = photo.position;
        return unzGoToFilePos64(zip.getUnzFile(), &position) == UNZ_OK;
    }

    // Read ahead: a walk over many small photo entries would otherwise cost
    // a seek and a read call for each directory record and header.
    ReadAheadFile file;
    QuaZip zip;
    QByteArray buffer; // one copy buffer for every entry this reader copies
    bool ok = false;
};

// Writes the image entries of one archive into the photo folder. A photo's
// file name counts the photos written before it, so the names are decided
// in order; the copying itself runs on several threads, a run of entries
// at a time, each run planned as if every entry in it is written as its
// directory claims. Where one is not (unreadable, no image, another size),
// the photos planned after it are dropped, the walk takes that entry on its
// own and plans again from there, so names, contents, messages and limits
// come out as one entry after another would give them. Runs grow while
// they succeed and start small after a miss, so an archive of failing
// entries costs about twice a walk, not a run's length per entry.
class ArchiveExtraction
{
public:
    // `onlySource`: the archive is the whole import, so the import's map is
    // the archive's own and is built once.
    ArchiveExtraction(const QString &archivePath, const QString &archiveName, ScanState &s, bool onlySource)
        : m_path(archivePath), m_archiveName(archiveName), s(s), m_onlySource(onlySource), m_main(archivePath)
    {
    }
    ArchiveExtraction(const ArchiveExtraction &) = delete;
    ArchiveExtraction &operator=(const ArchiveExtraction &) = delete;
    // A batch being mapped writes into the maps through this object: left
    // by a throw, it ends before they go.
    ~ArchiveExtraction()
    {
        try {
            m_mapping.wait();
        } catch (...) {
        }
    }

    // An archive without photos gets no map of its own: its pins look in
    // every photo of the import.
    void run()
    {
        extract();
        mapPending();
        if (m_onlySource)
            s.result.map = m_own; // shares the map's data
        if (!m_own.isEmpty())
            s.result.archiveMaps.insert(m_archiveName, std::move(m_own));
    }

private:
    void extract()
    {
        if (!m_main.ok || m_main.zip.getEntriesCount() > s.limits.maxEntryCount)
            return;
        PhaseTrace listPhase("archive directory");
        listPhotos();
        listPhase.end();
        // Each photo stands in both maps under up to four keys.
        const qsizetype keys = 4 * qsizetype(m_photos.size());
        if (!m_onlySource)
            s.result.map.reserve(s.result.map.size() + keys);
        m_own.reserve(m_own.size() + keys);
        s.usedNames.reserve(s.usedNames.size() + qsizetype(m_photos.size()));
        qsizetype runLength = 1;
        for (qsizetype i = 0; i < qsizetype(m_photos.size());) {
            if (s.isCancelled()) {
                s.stopped = true;
                return;
            }
            bool exact = true;
            const qsizetype next = runLength > 1 ? copyRun(i, runLength, exact) : -1;
            if (next < 0) { // one entry on its own
                if (one(i) == Step::stop)
                    return;
                ++i;
            } else {
                i = next;
            }
            mapPendingMeanwhile();
            runLength = exact ? qMin<qsizetype>(runLength * 2, maxRun) : 1;
        }
    }

    enum class Step { next, stop };
    static constexpr qsizetype maxRun = 2048;
    static constexpr qint64 maxRunBytes = qint64(256) * 1024 * 1024;

    struct Planned
    {
        qsizetype photo = 0;
        QString fileName;
        QString target;
        EntryBudget budget;
        qint64 archiveBytesBefore = 0;
        bool outside = false; // the name would leave the photo folder: not written
        EntryCopy copy;
        ArchivePhotoKeys keys; // of a written photo

    };

    // Takes an image entry with a size into the list.
    void listPhoto(const QByteArray &rawName, quint32 flags, const QByteArray &extra, quint64 size,
                   const unz64_file_pos &position, const StoredEntry &stored)
    {
        QString name = ImportArchive::decodeEntryName(rawName, flags, extra);
        if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')) || !isImagePath(name))
            return;
        if (size == 0)
            return;
        m_photos.push_back(ArchivePhoto{std::move(name), size, position, stored});
    }

    // The image entries with a size, in directory order; a directory that
    // cannot be read further ends the list there.
    void listPhotos()
    {
        // Each directory record takes at least 46 bytes.
        m_photos.reserve(size_t(qMin<qint64>(m_main.zip.getEntriesCount(), m_main.file.size() / 46)));
        const bool read = readZipDirectory(m_main.zip, s.limits.maxEntryCount, [&](const ZipDirectoryRecord &r) {
            listPhoto(QByteArray::fromRawData(r.name.data(), r.name.size()), r.flags,
                      QByteArray::fromRawData(r.extra.data(), r.extra.size()), r.uncompressedSize, r.position,
                      storedEntry(r));
        });
        if (read)
            return;
        // QuaZip's own walk, record by record, where the reader above does
        // not vouch for the directory.
        m_photos.clear();
        unzFile uf = m_main.zip.getUnzFile();
        EntryRecordBuffers buffers;
        for (bool more = m_main.zip.goToFirstFile(); more; more = m_main.zip.goToNextFile()) {
            unz_file_info64 info{};
            if (buffers.readCurrent(uf, info) != UNZ_OK)
                return;
            QString name = ImportArchive::decodeEntryName(buffers.name(info), quint32(info.flag), buffers.extra(info));
            if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')) || !isImagePath(name))
                continue;
            if (info.uncompressed_size == 0)
                continue;
            ArchivePhoto photo{std::move(name), info.uncompressed_size, {}};
            if (unzGetFilePos64(uf, &photo.position) != UNZ_OK)
                return;
            m_photos.push_back(std::move(photo));
        }
    }

    // What the directory claims is checked before anything is written; the
    // write itself holds to the same budget whatever comes out. `written`
    // when the entry may be copied.
    EntryOutcome refusal(const ArchivePhoto &photo, const EntryBudget &budget) const
    {
        if (photo.declaredSize > quint64(s.limits.maxPhotoBytes))
            return EntryOutcome::tooLarge;
        if (photo.declaredSize > quint64(budget.bytes))
            return budget.exceeded;
        if (photo.declaredSize > quint64(s.limits.maxEntryBytes))
            return EntryOutcome::entryTooLarge;
        return EntryOutcome::written;
    }

    Step refuse(EntryOutcome refused, const ArchivePhoto &photo)
    {
        if (const QString m = limitMessage(refused, photo.name, m_archiveName, s.limits); !m.isEmpty())
            s.result.messages << m;
        if (refused == EntryOutcome::importFull || refused == EntryOutcome::diskFull) {
            s.stopped = true;
            return Step::stop;
        }
        return Step::next;
    }

    // The name is made of safe characters and a counter; this keeps any
    // entry name, however hostile, inside the photo folder.
    bool staysInside(const QString &fileName, const QString &target) const
    {
        // A plain name (no separator, not "." or "..") under the clean
        // absolute folder: the target's folder is that folder.
        const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
        return isPlainFileName(fileName) && slash >= 0 && QStringView(target).first(slash) == s.photoFolderAbs
            && QStringView(target).sliced(slash + 1) == fileName;
    }

    // Takes in what copying one entry came to, as the walk would have.
    Step settle(const ArchivePhoto &photo, const QString &fileName, const QString &target, const EntryCopy &copy,
                ArchivePhotoKeys *keys = nullptr)
    {
        m_archiveBytes += copy.bytesRead;
        switch (copy.outcome) {
        case EntryOutcome::written:
            s.result.bytesWritten += copy.bytesRead;
            m_pending.push_back({keys ? std::move(*keys) : ArchivePhotoKeys(photo.name, target), target});
            ++s.result.photosWritten;
            ++m_written;
            return Step::next;
        case EntryOutcome::empty:
        case EntryOutcome::notImage:
        case EntryOutcome::writeFailed:
            s.usedNames.remove(fileName.toLower());
            return Step::next;
        case EntryOutcome::entryTooLarge:
            s.usedNames.remove(fileName.toLower());
            s.result.messages << limitMessage(copy.outcome, photo.name, m_archiveName, s.limits);
            return Step::next;
        case EntryOutcome::unreadable:
            s.usedNames.remove(fileName.toLower());
            ++s.result.entriesSkipped;
            return Step::next;
        case EntryOutcome::stopArchive:
            return Step::stop;
        case EntryOutcome::cancelled:
            s.stopped = true;
            return Step::stop;
        case EntryOutcome::tooLarge:
        case EntryOutcome::importFull:
        case EntryOutcome::diskFull:
            s.usedNames.remove(fileName.toLower());
            s.result.messages << limitMessage(copy.outcome, photo.name, m_archiveName, s.limits);
            if (copy.outcome != EntryOutcome::tooLarge) {
                s.stopped = true;
                return Step::stop;
            }
            return Step::next;
        }
        return Step::next;
    }

    // One entry on this thread.
    Step one(qsizetype i)
    {
        const ArchivePhoto &photo = m_photos[size_t(i)];
        const EntryBudget budget = entryBudget(s.limits, s.result.bytesWritten, freeBytes(s.writeFolderAbs));
        if (const EntryOutcome refused = refusal(photo, budget); refused != EntryOutcome::written)
            return refuse(refused, photo);
        const QString fileName = unusedName(safePhotoFileName(photo.name, m_written), s.usedNames);
        const QString target = s.targetFor(fileName);
        if (!staysInside(fileName, target))
            return Step::next;
        const QString writePath = s.writePathFor(fileName);
        NewPhotoFile out;
        out.create(writePath);
        EntryCopy copy = m_main.copy(photo, out, s.limits, budget, m_archiveBytes);
        if (copy.outcome == EntryOutcome::written && !putInPlace(s, fileName))
            copy.outcome = EntryOutcome::writeFailed;
        return settle(photo, fileName, target, copy);
    }

    // Plans up to `limit` entries from `from` on, copies them on several
    // threads and takes them in in order. Returns the next entry to look at,
    // or -1 when fewer than two entries could be planned (the caller takes
    // the first on its own). `exact` turns false when an entry came out
    // otherwise than planned.
    qsizetype copyRun(qsizetype from, qsizetype limit, bool &exact)
    {
        PhaseSum::Part planPhase(m_planTime);
        std::vector<Planned> plan;
        plan.reserve(size_t(qMin(limit, qsizetype(m_photos.size()) - from)));
        qint64 bytesWritten = s.result.bytesWritten;
        qint64 archiveBytes = m_archiveBytes;
        const qint64 freeAtStart = freeBytes(s.writeFolderAbs);
        int counter = m_written;
        for (qsizetype i = from; i < qsizetype(m_photos.size()) && qsizetype(plan.size()) < limit; ++i) {
            const ArchivePhoto &photo = m_photos[size_t(i)];
            const qint64 planned = bytesWritten - s.result.bytesWritten;
            if (!plan.empty() && planned + qint64(photo.declaredSize) > maxRunBytes)
                break;
            const EntryBudget budget =
                entryBudget(s.limits, bytesWritten, freeAtStart < 0 ? -1 : freeAtStart - planned);
            // Refusals, and the entry where the archive's total runs out,
            // are left to the walk one entry at a time.
            if (refusal(photo, budget) != EntryOutcome::written
                || archiveBytes + qint64(photo.declaredSize) > s.limits.maxTotalBytes)
                break;
            Planned p;
            p.photo = i;
            p.fileName = unusedName(safePhotoFileName(photo.name, counter), s.usedNames);
            p.target = s.targetFor(p.fileName);
            p.outside = !staysInside(p.fileName, p.target);
            p.budget = budget;
            p.archiveBytesBefore = archiveBytes;
            if (!p.outside) {
                ++counter;
                bytesWritten += qint64(photo.declaredSize);
                archiveBytes += qint64(photo.declaredSize);
            }
            plan.push_back(std::move(p));
        }
        planPhase.end();
        if (plan.size() < 2) {
            for (const Planned &p : plan)
                s.usedNames.remove(p.fileName.toLower());
            return -1;
        }

        PhaseSum::Part copyPhase(m_copyTime);
        copyOnThreads(plan);
        copyPhase.end();
        PhaseSum::Part settlePhase(m_settleTime);

        for (std::size_t k = 0; k < plan.size(); ++k) {
            Planned &p = plan[k];
            if (p.outside)
                continue; // its name stays taken, as in the walk
            const ArchivePhoto &photo = m_photos[size_t(p.photo)];
            // In order, so a failure here is met where the walk meets it.
            if (p.copy.outcome == EntryOutcome::written && !putInPlace(s, p.fileName))
                p.copy.outcome = EntryOutcome::writeFailed;
            if (p.copy.outcome != EntryOutcome::written) {
                // Whatever went wrong is met again by the walk on its own,
                // which alone decides what a failure means.
                dropPlanned(plan, k);
                exact = false;
                return p.photo;
            }
            settle(photo, p.fileName, p.target, p.copy, &p.keys);
            if (p.copy.bytesRead != qint64(photo.declaredSize)) {
                // Written, but the budgets planned after it are off.
                dropPlanned(plan, k + 1);
                exact = false;
                return p.photo + 1;
            }
        }
        return plan.back().photo + 1;
    }

    // Copies the planned entries, the run cut into one stretch per reader.
    // Every new file takes the folder's lock in the kernel, and threads that
    // wait for it there spin at a cost in processor time: a thread makes
    // the files of a few entries at once under a lock of ours (the others
    // wait asleep, or copy meanwhile), then fills them.
    void copyOnThreads(std::vector<Planned> &plan)
    {
        const int threads = qBound(1, workerThreadCount(), 4);
        const qsizetype stretches = qMin<qsizetype>(threads, qsizetype(plan.size()));
        while (qsizetype(m_readers.size()) < stretches)
            m_readers.push_back(std::make_unique<ArchiveReader>(m_path));
        const std::shared_ptr<const std::atomic_bool> cancelled = s.cancelled;
        const ImportLimits &limits = s.limits;
        parallelFor(stretches, [&](qsizetype t) {
            ArchiveReader &reader = *m_readers[size_t(t)];
            const qsizetype begin = qsizetype(plan.size()) * t / stretches;
            const qsizetype end = qsizetype(plan.size()) * (t + 1) / stretches;
            // Each hand-over of the lock wakes a thread that slept: the more
            // files a thread makes at once, the less the folder's lock stands
            // idle in between (each stays open until filled, so not too many).
            constexpr qsizetype filesAtOnce = 32;
            NewPhotoFile files[filesAtOnce];
            QString paths[filesAtOnce];
            for (qsizetype from = begin; from < end; from += filesAtOnce) {
                const qsizetype count = qMin(filesAtOnce, end - from);
                auto wanted = [&](const Planned &p) { return !p.outside && !(cancelled && cancelled->load()); };
                {
                    const std::lock_guard lock(s.createLock);
                    for (qsizetype i = 0; i < count; ++i) {
                        const Planned &p = plan[size_t(from + i)];
                        if (!wanted(p))
                            continue;
                        paths[i] = s.writePathFor(p.fileName);
                        files[i].create(paths[i]);
                    }
                }
                for (qsizetype i = 0; i < count; ++i) {
                    Planned &p = plan[size_t(from + i)];
                    if (p.outside)
                        continue;
                    if (cancelled && cancelled->load()) {
                        files[i].discard();
                        p.copy.outcome = EntryOutcome::cancelled;
                        continue;
                    }
                    const ArchivePhoto &photo = m_photos[size_t(p.photo)];
                    p.copy = reader.copy(photo, files[i], limits, p.budget, p.archiveBytesBefore);
                    if (p.copy.outcome == EntryOutcome::written)
                        p.keys = ArchivePhotoKeys(photo.name, p.target);
                }
            }
        });
    }

    // Hands the photos written so far to a thread that puts them in the
    // maps, once the photos before them are there; a few wait for more.
    void mapPendingMeanwhile()
    {
        if (m_pending.size() < 64)
            return;
        m_mapping.wait();
        m_mapping = startJob([this, batch = std::move(m_pending)] {
            for (const PendingPhoto &p : batch)
                mapArchivePhoto(m_onlySource ? nullptr : &s.result.map, m_own, p.keys, p.path);
        });
        m_pending.clear();
    }

    // Every written photo in the maps.
    void mapPending()
    {
        m_mapping.wait();
        for (const PendingPhoto &p : m_pending)
            mapArchivePhoto(m_onlySource ? nullptr : &s.result.map, m_own, p.keys, p.path);
        m_pending.clear();
    }

    // Planned entries from `from` on were copied ahead of their turn (or
    // failed): what they wrote goes, and their names are free again.
    void dropPlanned(const std::vector<Planned> &plan, std::size_t from)
    {
        for (std::size_t k = from; k < plan.size(); ++k) {
            const Planned &p = plan[k];
            if (!p.outside && p.copy.outcome == EntryOutcome::written)
                QFile::remove(s.writePathFor(p.fileName));
            s.usedNames.remove(p.fileName.toLower());
        }
    }

    const QString m_path;
    const QString m_archiveName;
    ScanState &s;
    const bool m_onlySource;
    PhotoMap m_own; // the archive's own photos
    // Written photos not yet in the maps, in order, and the thread putting
    // the ones before them there: the maps take a run's photos while the
    // next run copies. Nothing reads the maps before the scan ends.
    struct PendingPhoto
    {
        ArchivePhotoKeys keys;
        QString path;
    };
    std::vector<PendingPhoto> m_pending;
    Job<void> m_mapping;
    ArchiveReader m_main;
    std::vector<std::unique_ptr<ArchiveReader>> m_readers;
    std::vector<ArchivePhoto> m_photos;
    PhaseSum m_planTime{"archive runs planned"};
    PhaseSum m_copyTime{"archive copies"};
    PhaseSum m_settleTime{"archive runs taken in"};
    int m_written = 0;         // photos written from this archive
    qint64 m_archiveBytes = 0; // bytes inflated from this archive
};

// `archiveName` is the archive's path relative to the imported folder (its
// file name when a single file is imported): what a pin of a folder import
// names as its source, and what messages name.
void extractZipImages(const QString &archivePath, const QString &archiveName, ScanState &s, bool onlySource = false)
{
    if (s.stopped)
        return;
    ArchiveExtraction(archivePath, archiveName, s, onlySource).run();
}

// The staged photos could not all be moved into the photo folder: the
// ones that are not there are no photos of this import, and the user hears
// why.
void forgetMissingPhotos(PhotoScanResult &result, const QString &photoFolder)
{
    QHash<QString, bool> there;
    auto keepExisting = [&](const PhotoMap &map) {
        PhotoMap kept;
        for (qsizetype i = 0; i < map.size(); ++i) {
            const auto &[key, path] = map.entries().at(i);
            auto it = there.find(path);
            if (it == there.end())
                it = there.insert(path, QFileInfo(path).isFile());
            if (*it && map.isBare(i))
                kept.insertBare(key, path);
            else if (*it)
                kept.insert(key, path);
        }
        return kept;
    };
    result.map = keepExisting(result.map);
    QSet<QString> written;
    for (auto it = result.archiveMaps.begin(); it != result.archiveMaps.end(); ++it) {
        *it = keepExisting(*it);
        for (const auto &[key, path] : it->entries())
            written.insert(path);
    }
    result.photosWritten = int(written.size());
    result.messages << QStringLiteral("The photos could not all be moved into the photo folder %1; those missing "
                                      "there were not copied.")
                           .arg(QDir::toNativeSeparators(photoFolder));
}

// `relativePath` is the file's path relative to the imported folder: what
// a document's reference is matched against, from the document's folder.
void indexImageFile(const QString &path, const QString &relativePath, ScanState &s)
{
    if (!LocalImageChecker::isLocalImageFile(path))
        return;
    const QString abs = QFileInfo(path).absoluteFilePath();
    s.result.map.mapResolvedPhoto(abs, abs);
    s.result.map.insertBare(photoKey(QFileInfo(abs).fileName()), abs);
    s.result.loose.add(relativePath, abs);
}

} // namespace

QString importPhotoFolder(const QString &dataDirectory, const QString &sourceId)
{
    return QDir::cleanPath(dataDirectory + QStringLiteral("/workspaces/") + safeIdText(sourceId)
                           + QStringLiteral("/photos"));
}

PhotoScanResult resolveImportPhotosToLocalPaths(const QString &sourcePath, const QString &photoFolder,
                                                const ImportLimits &limits,
                                                const std::shared_ptr<const std::atomic_bool> &cancelled)
{
    ScanState s;
    s.limits = limits;
    s.cancelled = cancelled;
    const QString source = sourcePath.trimmed();
    if (source.isEmpty())
        return {};
    s.photoFolder = photoFolder;
    s.photoFolderAbs = QDir::cleanPath(QDir(photoFolder).absolutePath());
    // A new (or empty) photo folder is filled as a staging folder beside it
    // and moved into place whole at the end: one directory operation per
    // photo, and no photo is under its final name before all are complete.
    // One that already holds files keeps them and gets each photo in turn.
    const QDir folder(s.photoFolderAbs);
    if (!folder.exists() || folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        QDir().mkpath(QFileInfo(s.photoFolderAbs).absolutePath());
        s.writeFolderAbs = makeStagingFolderBeside(s.photoFolderAbs);
        s.staged = !s.writeFolderAbs.isEmpty();
    }
    if (!s.staged) {
        QDir().mkpath(s.photoFolderAbs);
        s.writeFolderAbs = s.photoFolderAbs;
    }
    // Whatever ends the scan early (cancelled, or an exception) takes the
    // staging folder with it: nothing of a build that came to nothing stays.
    auto dropStaging = qScopeGuard([&] {
        if (s.staged)
            QDir(s.writeFolderAbs).removeRecursively();
    });
    const QFileInfo info(source);
    if (info.isFile()) {
        if (isArchivePath(source))
            extractZipImages(source, info.fileName(), s, true);
        else
            indexImageFile(source, info.fileName(), s);
    } else if (info.isDir()) {
        QStringList files;
        QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        const QString ownFolder = s.photoFolderAbs + QLatin1Char('/');
        const QString ownStaging = s.photoFolderAbs + QLatin1Char('.');
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo f = it.fileInfo();
            if (f.isSymLink() || !f.isFile())
                continue;
            // What this scan (or an earlier one, cut short) writes is not
            // source data.
            const QString abs = f.absoluteFilePath();
            if (abs.startsWith(ownFolder) || (abs.startsWith(ownStaging) && abs.contains(QStringLiteral(".ostrel-staging/"))))
                continue;
            files << path;
        }
        files.sort(); // the same folder always gives the same photo names
        for (const QString &path : std::as_const(files)) {
            if (isArchivePath(path))
                extractZipImages(path, importing::relativePath(source, path), s);
            else
                indexImageFile(path, importing::relativePath(source, path), s);
        }
    }
    PhaseTrace movePhase("staging into place");
    if (s.staged && !s.isCancelled()) {
        dropStaging.dismiss();
        if (!moveStagingFolderInPlace(s.writeFolderAbs, s.photoFolderAbs))
            forgetMissingPhotos(s.result, s.photoFolderAbs);
    }
    return std::move(s.result);
}

void removeImportPhotoFolder(const QString &photoFolder)
{
    QDir(photoFolder).removeRecursively();
    // The workspace's own folder goes too when nothing else is in it.
    QDir().rmdir(QFileInfo(photoFolder).absolutePath());
}

// --- Building ------------------------------------------------------------------------------

QString importWorkspaceName(const ImportResult &result, const QString &name)
{
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? result.suggestedWorkspaceName() : trimmed;
}

QList<ImportPinPreview> importablePinsOf(const ImportResult &result, const std::optional<QSet<int>> &selected)
{
    QList<ImportPinPreview> pins;
    for (const ImportPinPreview &pin : result.pins()) {
        if (!pin.hasCoordinates())
            continue;
        if (selected && !selected->contains(pin.index()))
            continue;
        pins << pin;
    }
    return pins;
}

double importHomeZoom(qsizetype assetCount)
{
    return assetCount <= 250 ? 16.0 : 14.5;
}

QString importReferenceFolder(const QString &sourcePath)
{
    const QString source = sourcePath.trimmed();
    if (source.isEmpty())
        return {};
    const QFileInfo info(source);
    if (info.isDir())
        return info.absoluteFilePath();
    return info.absolutePath();
}

namespace {

// What a text is once it went through UTF-8: unchanged, but for a lone
// surrogate, which UTF-8 cannot hold.
QString asUtf8Would(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        return QString::fromUtf8(text.toUtf8());
    }
    return text;
}

// A JSON string as the project's JSON library writes the text's UTF-8: a
// lone surrogate is what the conversion to UTF-8 makes of it, the rest is
// escaped as the store's writer does.
void appendJsonString(QString &out, const QString &value)
{
    WorkspaceStoreCodec::appendJsonString(out, asUtf8Would(value));
}

void appendJsonKey(QString &out, const char *key)
{
    if (out.size() > 1)
        out += QLatin1Char(',');
    out += QLatin1Char('"');
    out += QLatin1String(key);
    out += QLatin1String("\":");
}

void appendJsonList(QString &out, const QStringList &values)
{
    out += QLatin1Char('[');
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        appendJsonString(out, values.at(i));
    }
    out += QLatin1Char(']');
}

// The source fields as a JSON object keeps them: a name met again keeps
// its first place and takes the later value.
void appendJsonFields(QString &out, const ImportPinPreview::SourceFields &fields)
{
    QList<std::pair<QString, QString>> kept;
    kept.reserve(fields.size());
    QHash<QString, qsizetype> at;
    for (const auto &[key, value] : fields) {
        QString name = asUtf8Would(key);
        qsizetype found = -1;
        if (fields.size() <= 8) {
            for (qsizetype k = 0; k < kept.size() && found < 0; ++k)
                found = kept.at(k).first == name ? k : -1;
        } else if (const auto it = at.constFind(name); it != at.cend()) {
            found = *it;
        }
        if (found >= 0) {
            kept[found].second = value;
            continue;
        }
        if (fields.size() > 8)
            at.insert(name, kept.size());
        kept.append({std::move(name), value});
    }
    out += QLatin1Char('{');
    for (qsizetype k = 0; k < kept.size(); ++k) {
        if (k > 0)
            out += QLatin1Char(',');
        appendJsonString(out, kept.at(k).first);
        out += QLatin1Char(':');
        appendJsonString(out, kept.at(k).second);
    }
    out += QLatin1Char('}');
}

} // namespace

namespace {
// Written as text directly: this runs for every pin of an import, and a
// tree of the JSON library with its conversions to and from UTF-8 cost
// more than the rest of a pin's asset. `descriptionText` is the pin's: its
// asset reads it too.
//
// Written into a buffer this thread keeps: each string is given room for
// its worst-case escaping first, which a text of the pin's own size would
// have to grow into again and again. The caller takes a copy of it before
// the next pin, then lets it go with releaseDebugJsonBuffer().
void writeDebugJsonHead(QString &out, const ImportPinPreview &pin)
{
    out += QLatin1Char('{');
    appendJsonKey(out, "sourcePinId");
    appendJsonString(out, pin.sourcePinId());
}

// Everything after the two descriptions, starting with its comma.
void writeDebugJsonTail(QString &out, const ImportPinPreview &pin, const QStringList &rejectedPhotoReferences)
{
    out += QLatin1String(",\"rawCoordinates\":");
    appendJsonString(out, pin.rawCoordinates());
    appendJsonKey(out, "folderPath");
    appendJsonString(out, pin.folderPath());
    appendJsonKey(out, "sourcePath");
    appendJsonString(out, pin.sourcePath());
    appendJsonKey(out, "photoReferences");
    appendJsonList(out, pin.photoReferences());
    appendJsonKey(out, "matchedPhotoNames");
    appendJsonList(out, pin.matchedPhotoNames());
    appendJsonKey(out, "missingPhotoReferences");
    appendJsonList(out, pin.missingPhotoReferences());
    appendJsonKey(out, "extendedData");
    appendJsonFields(out, pin.sourceFields());
    if (!rejectedPhotoReferences.isEmpty()) {
        appendJsonKey(out, "rejectedPhotoReferences");
        appendJsonList(out, rejectedPhotoReferences);
    }
    out += QLatin1Char('}');
}

QString &writeDebugJson(const ImportPinPreview &pin, const QString &descriptionText,
                        const QStringList &rejectedPhotoReferences)
{
    thread_local QString scratch;
    QString &out = scratch;
    out.resize(0); // keeps the buffer's room
    writeDebugJsonHead(out, pin);
    appendJsonKey(out, "descriptionHtml");
    appendJsonString(out, pin.descriptionHtml());
    appendJsonKey(out, "descriptionText");
    appendJsonString(out, descriptionText);
    writeDebugJsonTail(out, pin, rejectedPhotoReferences);
    return out;
}

// Descriptions longer than this (in characters, both together) are written
// into the debug JSON piece by piece, straight from the pin's packed texts:
// neither the texts nor their escaped form are held whole in UTF-16 beside
// the JSON's UTF-8.
constexpr qsizetype kLongDescription = qsizetype(1) << 20;
constexpr qsizetype kDescriptionPiece = qsizetype(1) << 16;

bool hasLongDescription(const ImportPinPreview &pin)
{
    return pin.descriptionHtmlSize() + pin.descriptionTextSize() > kLongDescription;
}

// One description as a JSON string in UTF-8, escaped piece by piece just as
// appendJsonString escapes it whole: a piece never ends between the two
// halves of a surrogate pair, and each character's escape depends on it
// (and its pair) alone. Each piece goes to `out` as it is made.
void writeLongJsonString(const TextPieces::Sink &out, qsizetype size,
                         const std::function<QString(qsizetype, qsizetype)> &mid)
{
    out("\"", 1);
    QString piece, escaped;
    QByteArray utf8;
    for (qsizetype from = 0; from < size;) {
        piece = mid(from, kDescriptionPiece);
        if (from + piece.size() < size && piece.size() > 1 && piece.back().isHighSurrogate())
            piece.chop(1);
        from += piece.size();
        escaped.resize(0);
        appendJsonString(escaped, piece);
        utf8 = QStringView(escaped).sliced(1, escaped.size() - 2).toUtf8();
        out(utf8.constData(), utf8.size());
    }
    out("\"", 1);
}

// The debug JSON of a pin with a long description, made from the pin's
// packed texts each time it is read: the asset shares the pin's texts
// instead of holding the descriptions again in its debug JSON.
class LongDebugJson final : public TextPieces
{
public:
    LongDebugJson(const ImportPinPreview &pin, const QStringList &rejectedPhotoReferences) : m_pin(pin)
    {
        QString small;
        writeDebugJsonHead(small, pin);
        small += QLatin1String(",\"descriptionHtml\":");
        m_head = small.toUtf8();
        small.clear();
        writeDebugJsonTail(small, pin, rejectedPhotoReferences);
        m_tail = small.toUtf8();
        write([this](const char *, qsizetype n) { m_size += n; });
    }

    void write(const Sink &piece) const override
    {
        piece(m_head.constData(), m_head.size());
        writeLongJsonString(piece, m_pin.descriptionHtmlSize(),
                            [this](qsizetype from, qsizetype n) { return m_pin.descriptionHtmlMid(from, n); });
        static constexpr char kText[] = ",\"descriptionText\":";
        piece(kText, qsizetype(sizeof kText - 1));
        writeLongJsonString(piece, m_pin.descriptionTextSize(),
                            [this](qsizetype from, qsizetype n) { return m_pin.descriptionTextMid(from, n); });
        piece(m_tail.constData(), m_tail.size());
    }
    qsizetype size() const override { return m_size; }

private:
    ImportPinPreview m_pin; // shares the packed texts
    QByteArray m_head;
    QByteArray m_tail;
    qsizetype m_size = 0;
};

// The debug JSON of a pin with a long description, in UTF-8 of its own size.
QByteArray longDebugJsonUtf8(const ImportPinPreview &pin, const QStringList &rejectedPhotoReferences)
{
    return LongDebugJson(pin, rejectedPhotoReferences).joined();
}

// Whether long debug JSONs are best kept as pieces of their pins' texts:
// when the long descriptions (in characters) are much of what their pins'
// store holds (a copy of a pin keeps the whole store alive, the texts of
// every pin read with it, until the workspace is read again from the store).
bool longTextsFill(qsizetype longDescriptions, qsizetype storeBytes)
{
    return 2 * longDescriptions >= storeBytes;
}

qsizetype descriptionsOf(const ImportPinPreview &pin)
{
    return pin.descriptionHtmlSize() + pin.descriptionTextSize();
}

// A very long description leaves no buffer of its size behind.
void releaseDebugJsonBuffer(QString &buffer)
{
    if (buffer.capacity() > (qsizetype(1) << 20))
        buffer = QString();
}

QString debugJsonOf(const ImportPinPreview &pin, const QString &descriptionText,
                    const QStringList &rejectedPhotoReferences)
{
    QString &out = writeDebugJson(pin, descriptionText, rejectedPhotoReferences);
    QString text(out.constData(), out.size());
    releaseDebugJsonBuffer(out);
    return text;
}

// The same text as UTF-8 in the calling thread's pin storage: half the
// bytes of the text for the usual (ASCII) pin, in large blocks on huge
// pages rather than one fresh allocation per pin. A new workspace of many
// pins touched most of its fresh memory here, each page at the price of a
// fault. Every value in it went through asUtf8Would, so the text made
// from it again on demand is the same.
QByteArray debugJsonUtf8Of(const ImportPinPreview &pin, const QString &descriptionText,
                           const QStringList &rejectedPhotoReferences)
{
    QString &out = writeDebugJson(pin, descriptionText, rejectedPhotoReferences);
    const QByteArray utf8 = out.toUtf8(); // freed at once: its memory serves the next pin
    releaseDebugJsonBuffer(out);
    return PinStorage::forThisThread().bytes(utf8.constData(), utf8.size());
}
} // namespace

QString importedPinDebugJson(const ImportPinPreview &pin, const QStringList &rejectedPhotoReferences)
{
    if (hasLongDescription(pin))
        return QString::fromUtf8(longDebugJsonUtf8(pin, rejectedPhotoReferences));
    return debugJsonOf(pin, pin.descriptionText(), rejectedPhotoReferences);
}

WorkspaceAsset assetFromImportedPin(const ImportPinPreview &pin, const QString &assetId, const QString &workspaceName,
                                    const QStringList &photoReferences, const QStringList &rejectedPhotoReferences,
                                    std::optional<bool> longTextsFillTheStore)
{
    // A long description is read from the pin as the asset keeps it (trimmed)
    // and into the debug JSON piece by piece: no other copy of it is made.
    const bool longDescription = hasLongDescription(pin);
    QString descriptionText;
    QString text;
    if (longDescription) {
        text = pin.descriptionTextTrimmed();
    } else {
        descriptionText = pin.descriptionText();
        text = descriptionText.trimmed();
    }
    if (text.isEmpty()) {
        // The HTML stands in for an empty plain text (a description of only
        // an image, say), but never code or a style sheet.
        text = importing::withoutScriptsAndStyles(pin.descriptionHtml()).trimmed();
    }
    WorkspaceAsset::Fields f;
    f.id = assetId;
    const QString name = pin.name();
    {
        // The words are a lowered copy of the description (only the words
        // looked for, of a long one): let go before the debug JSON is made.
        const QString words = longDescription ? importedPinWordsInPieces(name, text) : importedPinWords(name, text);
        f.type = assetTypeFromImportedWords(name, words);
        f.colorHex = safeImportedColorHexOfWords(pin.colorHex(), words);
    }
    f.name = name.trimmed().isEmpty() ? QStringLiteral("Imported pin %1").arg(pin.index()) : name.trimmed();
    f.lat = *pin.latitude();
    f.lng = *pin.longitude();
    f.description = text.isEmpty() ? QStringLiteral("Imported workspace asset.") : std::move(text);
    f.issueOpen = pin.hasMissingPhotos() || !pin.hasDescription();
    f.photoCount = int(photoReferences.size());
    f.photoNames = photoReferences;
    // Every asset of an import names the same file: one list, shared.
    static const QStringList sourceIds = {QStringLiteral("import_source")};
    thread_local QStringList sourceNames;
    if (sourceNames.size() != 1 || sourceNames.first() != workspaceName)
        sourceNames = {workspaceName};
    f.fileIds = sourceIds;
    f.fileNames = sourceNames;
    if (longDescription && longTextsFillTheStore.value_or(longTextsFill(descriptionsOf(pin), pin.storeBytes())))
        return WorkspaceAsset::inPinStorage(std::move(f), std::shared_ptr<const TextPieces>(std::make_shared<LongDebugJson>(
                                                              pin, rejectedPhotoReferences)));
    if (longDescription)
        return WorkspaceAsset::inPinStorage(std::move(f), longDebugJsonUtf8(pin, rejectedPhotoReferences));
    return WorkspaceAsset::inPinStorage(std::move(f), debugJsonUtf8Of(pin, descriptionText, rejectedPhotoReferences));
}

std::optional<PreparedWorkspace> buildWorkspaceFromImport(const ImportResult &result, const WorkspaceBuildInput &input)
{
    PhaseTrace buildPhase("workspace build, all of it");
    const QList<ImportPinPreview> pins = importablePinsOf(result, input.selectedPinIndexes);
    if (pins.isEmpty())
        return std::nullopt;
    auto cancelled = [&] { return input.cancelled && input.cancelled->load(); };
    PreparedWorkspace prepared;
    prepared.photoFolder = importPhotoFolder(input.dataDirectory, input.sourceId);
    prepared.photoFolderIsNew = !QFileInfo::exists(prepared.photoFolder);
    // What a cancelled build wrote goes again; a folder that was there
    // before is left as it is.
    auto dropWritten = [&] {
        if (prepared.photoFolderIsNew)
            removeImportPhotoFolder(prepared.photoFolder);
        return std::nullopt;
    };
    if (cancelled())
        return std::nullopt;
    // The index of the analysis's photo links needs nothing of the scan:
    // it is built while the photos are copied.
    Job<PhotoLinkIndex> linkIndex = startJob([&result] { return PhotoLinkIndex(result.photoLinks()); });
    PhaseTrace scanPhase("photo scan");
    PhotoScanResult scan =
        resolveImportPhotosToLocalPaths(result.sourcePath(), prepared.photoFolder, input.limits, input.cancelled);
    if (cancelled())
        return dropWritten();
    scanPhase.end();
    PhaseTrace lookupPhase("photo look-ups");
    prepared.photosWritten = scan.photosWritten;
    prepared.entriesSkipped = scan.entriesSkipped;

    prepared.photoMessages = scan.messages;

    LocalImageChecker checker(importReferenceFolder(result.sourcePath()));
    {
        // Written or checked by the scan. A photo stands in the map under
        // several keys, one after another.
        auto trusted = std::make_shared<QSet<QString>>();
        trusted->reserve(scan.map.size() / 2);
        const QString *last = nullptr;
        for (const auto &entry : scan.map.entries()) {
            if (!last || *last != entry.second)
                trusted->insert(entry.second);
            last = &entry.second;
        }
        checker.trustAll(std::move(trusted));
    }
    PhotoLinkIndex links = linkIndex.takeResult();

    // Each pin's references are taken from the folder of the file it came
    // from. In a folder import a pin looks in its own archive's photos and
    // the loose images, nearest its file's folder first; a pin of a file
    // without photos of its own, or of a single file, looks in every photo
    // of the import.
    const bool folderImport = QFileInfo(result.sourcePath().trimmed()).isDir();
    const QString root = importReferenceFolder(result.sourcePath());
    QHash<QString, PhotoScope> scopes;
    for (const ImportPinPreview &pin : pins) {
        if (scopes.contains(pin.sourcePath()))
            continue;
        PhotoScope scope{&scan.map};
        if (folderImport) {
            const auto own = scan.archiveMaps.constFind(pin.sourcePath());
            if (own != scan.archiveMaps.cend()) {
                scope.map = &*own;
                scope.mapIsOwn = true;
            }
            scope.loose = &scan.loose;
            QString folder = QDir::cleanPath(pin.sourcePath());
            const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
            folder = slash < 0 ? QString() : folder.left(slash);
            if (folder.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(folder))
                folder.clear(); // never outside the imported folder
            scope.folderKey = photoKey(folder);
            scope.folder = folder.isEmpty() ? root : QDir::cleanPath(root + QLatin1Char('/') + folder);
        } else {
            // One archive: its document may lie in a folder of it.
            const QString document = QDir::cleanPath(pin.sourcePath());
            const qsizetype slash = document.lastIndexOf(QLatin1Char('/'));
            if (slash > 0 && !document.startsWith(QLatin1String("..")) && !QDir::isAbsolutePath(document))
                scope.entryFolderKey = photoKey(document.left(slash));
        }
        scopes.insert(pin.sourcePath(), scope);
    }
    auto scopeFor = [&](const ImportPinPreview &pin) -> const PhotoScope & { return *scopes.constFind(pin.sourcePath()); };

    // The long descriptions of the pins of each store of pins, against
    // what the store holds.
    QHash<const void *, qsizetype> longDescriptionsByStore;
    for (const ImportPinPreview &pin : pins) {
        if (hasLongDescription(pin))
            longDescriptionsByStore[pin.storeKey()] += descriptionsOf(pin);
    }
    auto longTextsFillTheStoreOf = [&](const ImportPinPreview &pin) {
        return longTextsFill(longDescriptionsByStore.value(pin.storeKey()), pin.storeBytes());
    };

    // Pins are independent of each other: slices of them are built on the
    // pool's threads, each slice with its own memory of checked files, and
    // joined in pin order.
    lookupPhase.end();
    PhaseTrace pinPhase("pins");
    const qsizetype slices = qBound(qsizetype(1), pins.size() / 256, qsizetype(workerThreadCount() * 2));
    QList<std::pair<qsizetype, qsizetype>> ranges;
    for (qsizetype s = 0; s < slices; ++s)
        ranges.append({pins.size() * s / slices, pins.size() * (s + 1) / slices});
    std::function<QList<WorkspaceAsset>(const std::pair<qsizetype, qsizetype> &)> buildSlice =
        [&](const std::pair<qsizetype, qsizetype> &range) {
            LocalImageChecker own = checker;
            // The slice's assets share large blocks (see pin_storage.h),
            // freed with the last asset in them.
            PinStorage storage;
            PinStorage::Scope inStorage(storage);
            QList<WorkspaceAsset> out;
            if (cancelled())
                return out;
            out.reserve(range.second - range.first);
            for (qsizetype i = range.first; i < range.second; ++i) {
                const ImportPinPreview &pin = pins.at(i);
                const PhotoScope &scope = scopeFor(pin);
                QStringList refs = photoReferencesForPin(pin, links, scope, own);
                const QStringList rejected = takeLocalNonImages(refs, own, scope.folder);
                const QString id = input.assetIdPrefix + QLatin1Char('_') + QString::number(pin.index());
                out << assetFromImportedPin(pin, id, input.workspaceName, refs, rejected, longTextsFillTheStoreOf(pin));
            }
            return out;
        };
    QList<QList<WorkspaceAsset>> parts(ranges.size());
    parallelFor(ranges.size(), [&](qsizetype slice) { parts[slice] = buildSlice(ranges.at(slice)); });
    if (cancelled())
        return dropWritten();
    pinPhase.end();
    PhaseTrace recordPhase("record");
    QList<WorkspaceAsset> assets;
    assets.reserve(pins.size());
    for (const QList<WorkspaceAsset> &part : parts)
        assets += part;
    double latSum = 0, lngSum = 0;
    for (const ImportPinPreview &pin : pins) {
        latSum += *pin.latitude();
        lngSum += *pin.longitude();
    }

    WorkspaceRecord::Fields r;
    r.id = input.sourceId;
    r.name = input.workspaceName;
    r.companyName = input.workspaceName;
    r.homeLat = latSum / double(assets.size());
    r.homeLng = lngSum / double(assets.size());
    r.homeZoom = importHomeZoom(assets.size());
    r.assets = std::move(assets);
    r.reports = 0;
    r.orphanPhotos = result.orphanImageCount();
    r.missingPhotos = result.missingReferenceCount();
    r.sourceType = QStringLiteral("local_import");
    r.remoteWorkspaceId = std::nullopt;
    r.syncStatus = QStringLiteral("Imported legacy workspace");
    r.lastSyncIso = QString();
    r.updatedAt = IsoTime::nowLocal();
    prepared.record = WorkspaceRecord(std::move(r));
    // The maps and indexes the pins were resolved with are large and of no
    // further use: they are freed side by side, each on its own thread,
    // before the workspace goes on (freed later they would add to the
    // memory its save takes).
    auto freeOnThread = [](auto &&object) {
        return startJob([held = std::move(object)]() mutable {
            auto gone = std::move(held); // freed here, not where the job's handle ends
        });
    };
    {
        Job<void> freed[] = {freeOnThread(std::move(scan.map)), freeOnThread(std::move(scan.archiveMaps)),
                                     freeOnThread(std::move(links)), freeOnThread(std::move(parts))};
        for (const Job<void> &f : freed)
            f.wait();
    }
    return prepared;
}

// --- Service ------------------------------------------------------------------------------------

namespace {
// On the UI thread a large photo folder would take a while to remove;
// nobody waits for it.
void removeInBackground(const QString &photoFolder)
{
    QFuture<void> removal = QtConcurrent::run(workerPool(), &removeImportPhotoFolder, photoFolder);
    Q_UNUSED(removal);
}

bool sameWorkspaceName(const QString &a, const QString &b)
{
    return a.trimmed().toLower() == b.trimmed().toLower();
}
} // namespace

WorkspaceFromImportService::WorkspaceFromImportService(OstrelManagerShellState &shell, ShellDialogs *dialogs,
                                                       ImportLimits limits)
    : m_shell(&shell), m_dialogs(dialogs), m_limits(limits)
{
}

QString WorkspaceFromImportService::dataDirectory() const
{
    return m_dataDirectory.isEmpty() ? OstrelManagerShellState::managerDataDirectory() : m_dataDirectory;
}

QCoro::Task<std::optional<PreparedWorkspace>> WorkspaceFromImportService::prepare(
    ImportResult result, QString name, std::optional<QString> fixedSourceId,
    std::optional<QSet<int>> selectedPinIndexes, TaskControl control)
{
    WorkspaceBuildInput input;
    input.workspaceName = importWorkspaceName(result, name);
    if (importablePinsOf(result, selectedPinIndexes).isEmpty()) {
        if (m_shell)
            m_shell->toast(QStringLiteral("No approved importable pins found."));
        co_return std::nullopt;
    }
    if (fixedSourceId) {
        input.sourceId = *fixedSourceId;
        input.assetIdPrefix = *fixedSourceId;
    } else {
        const QString micros = uniqueMicrosecondText();
        input.sourceId = QStringLiteral("imported_") + micros;
        input.assetIdPrefix = QStringLiteral("import_") + micros;
    }
    input.dataDirectory = dataDirectory();
    input.limits = m_limits;
    input.selectedPinIndexes = std::move(selectedPinIndexes);
    input.cancelled = control.cancelFlag();

    // Photo extraction and the resolution of every pin's references touch
    // the disk and can take a while: a worker does them, the window stays
    // responsive.
    QFuture<std::optional<PreparedWorkspace>> job =
        QtConcurrent::run(workerPool(), [result, input] { return buildWorkspaceFromImport(result, input); });
    std::optional<PreparedWorkspace> prepared = co_await job;
    if (control.isCancelled()) {
        // Cancelled after the build had finished: its photos are nobody's.
        if (prepared && prepared->photoFolderIsNew)
            removeInBackground(prepared->photoFolder);
        throw TaskCancelled();
    }
    if (prepared) {
        m_lastSkipped = prepared->entriesSkipped;
        m_lastPhotoMessages = prepared->photoMessages;
    }
    co_return prepared;
}

QCoro::Task<std::optional<WorkspaceRecord>> WorkspaceFromImportService::prepareWorkspaceFromImport(
    ImportResult result, QString name, std::optional<QString> fixedSourceId,
    std::optional<QSet<int>> selectedPinIndexes)
{
    auto task = prepare(std::move(result), std::move(name), std::move(fixedSourceId), std::move(selectedPinIndexes),
                        TaskControl());
    std::optional<PreparedWorkspace> prepared = co_await std::move(task);
    if (!prepared)
        co_return std::nullopt;
    co_return std::optional<WorkspaceRecord>(prepared->record);
}

QCoro::Task<bool> WorkspaceFromImportService::createWorkspaceFromImport(ImportResult result, QString name)
{
    auto task = createWorkspaceFromImport(std::move(result), std::move(name), TaskControl());
    const bool created = co_await std::move(task);
    co_return created;
}

QCoro::Task<bool> WorkspaceFromImportService::createWorkspaceFromImport(ImportResult result, QString name,
                                                                        TaskControl control)
{
    control.checkCancelled();
    if (!m_shell)
        co_return false;
    const QString workspaceName = importWorkspaceName(result, name);
    const bool hasPins = !importablePinsOf(result, std::nullopt).isEmpty();
    if (hasPins && m_dialogs) {
        bool exists = false;
        for (const WorkspaceRecord &record : m_shell->workspaces())
            exists = exists || sameWorkspaceName(record.name(), workspaceName);
        if (exists) {
            auto ask = m_dialogs->confirm(
                QStringLiteral("Replace workspace?"),
                QStringLiteral("A workspace named \"%1\" already exists on this computer.\n\n"
                               "Replace it with the imported workspace? Its pins and settings will be replaced; "
                               "photo files already on disk are kept.")
                    .arg(workspaceName),
                QStringLiteral("Replace workspace"));
            const bool replace = co_await std::move(ask);
            control.checkCancelled();
            if (!replace || !m_shell)
                co_return false;
        }
    }

    control.progress(QStringLiteral("Writing photos and pins..."));
    auto task = prepare(result, name, std::nullopt, std::nullopt, control);
    std::optional<PreparedWorkspace> prepared = co_await std::move(task);
    if (prepared && !m_shell && prepared->photoFolderIsNew)
        removeInBackground(prepared->photoFolder);
    if (!prepared || !m_shell)
        co_return false;
    // From here the workspace is the shell's: adding it may take the user
    // away from the page that started this, which must not stop the save.
    const WorkspaceRecord record = prepared->record;
    const QString id = record.id();
    PhaseTrace putPhase("put in shell");
    m_shell->putWorkspaceAndShow(
        record, [&record](const WorkspaceRecord &r) { return sameWorkspaceName(r.name(), record.name()); },
        ManagerPage::workspace);
    putPhase.end();

    co_await yieldToEventLoop();
    if (!m_shell)
        co_return true;
    auto savePhase = std::make_unique<PhaseTrace>("save");
    auto save = m_shell->saveWorkspacesWithSelected(id);
    co_await std::move(save);
    savePhase.reset();
    co_await yieldToEventLoop();
    if (!m_shell)
        co_return true;
    m_shell->showWorkspace(id, ManagerPage::workspace);
    QString message = QStringLiteral("Workspace created and opened: ") + record.name() + QStringLiteral(" | ")
        + QString::number(record.assets().size()) + QStringLiteral(" pins");
    if (prepared->entriesSkipped > 0)
        message += QStringLiteral(" | ") + QString::number(prepared->entriesSkipped)
            + QStringLiteral(" archive photo(s) could not be read and were skipped");
    if (!prepared->photoMessages.isEmpty()) {
        message += QStringLiteral(" | ") + prepared->photoMessages.first();
        if (prepared->photoMessages.size() > 1)
            message += QStringLiteral(" (%1 more)").arg(prepared->photoMessages.size() - 1);
    }
    m_shell->toast(message);
    co_return true;
}

} // namespace ostrel
