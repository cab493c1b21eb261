#include "import/analysis/import_service.h"

#include "common/error.h"
#include "common/parallel.h"
#include "common/task_runner.h"
#include "common/worker_pool.h"
#include "import/analysis/geojson_reader.h"
#include "import/analysis/import_archive.h"
#include "import/analysis/import_names.h"
#include "import/analysis/kml_reader.h"
#include "import/analysis/kml_text.h"
#include "import/analysis/phase_trace.h"
#include "import/analysis/photo_matcher.h"

#include <qcoro/qcorofuture.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

using namespace importing;

namespace {

constexpr int listCap = 100;

// A map data file's bytes, read in pieces into the caller's buffers, never
// more than `limit` bytes.
class MapFileReader
{
public:
    MapFileReader(QIODevice *device, const KmlDeviceRead &read) : m_device(device), m_read(read) {}

    const QString &name() const { return m_read.name; }

    // Reads the next piece into `into` after its first `at` bytes, which are
    // kept; false at the end of the file.
    bool next(QByteArray &into, qsizetype at)
    {
        into.resize(at + qsizetype(m_read.pieceBytes));
        const qint64 n = m_device->read(into.data() + at, m_read.pieceBytes);
        if (n < 0)
            throw Error(QStringLiteral("%1 could not be read.").arg(m_read.name));
        into.resize(at + qsizetype(n));
        if (n == 0)
            return false;
        m_total += n;
        if (m_total > m_read.limit)
            throw Error(QStringLiteral("The map data file %1 is larger than %2.")
                            .arg(m_read.name, importLimitText(m_read.limit)));
        return true;
    }

private:
    QIODevice *m_device;
    KmlDeviceRead m_read;
    qint64 m_total = 0;
};

// The encoding of a map data file: from the byte-order mark, else from the
// XML declaration, else UTF-8, as XML says; `name` is what its errors call it.
struct MapEncoding
{
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    QString name = QStringLiteral("UTF-8");
};

// The encoding="..." of an XML declaration at the very start, or empty.
QString declaredEncoding(QByteArrayView head)
{
    if (!head.startsWith("<?xml"))
        return {};
    const qsizetype end = head.indexOf("?>");
    const QByteArrayView declaration = head.first(end < 0 ? qMin<qsizetype>(head.size(), 512) : end);
    static const QRegularExpression pattern(QStringLiteral("\\sencoding\\s*=\\s*([\"'])([A-Za-z][A-Za-z0-9._-]*)\\1"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(declaration));
    return m.hasMatch() ? m.captured(2) : QString();
}

MapEncoding chooseEncoding(QByteArrayView head, const QString &fileName)
{
    auto is = [&](const char *bytes, int size) { return head.startsWith(QByteArrayView(bytes, size)); };
    std::optional<QStringConverter::Encoding> encoding;
    if (is("\xEF\xBB\xBF", 3))
        encoding = QStringConverter::Utf8;
    else if (is("\xFF\xFE\x00\x00", 4))
        encoding = QStringConverter::Utf32LE;
    else if (is("\x00\x00\xFE\xFF", 4))
        encoding = QStringConverter::Utf32BE;
    else if (is("\xFF\xFE", 2))
        encoding = QStringConverter::Utf16LE;
    else if (is("\xFE\xFF", 2))
        encoding = QStringConverter::Utf16BE;
    else if (is("<\x00?\x00", 4))
        encoding = QStringConverter::Utf16LE;
    else if (is("\x00<\x00?", 4))
        encoding = QStringConverter::Utf16BE;

    QString declared;
    if (!encoding) {
        declared = declaredEncoding(head);
        if (!declared.isEmpty()) {
            const QString lower = declared.toLower();
            // ASCII is a part of UTF-8.
            if (lower == QLatin1String("us-ascii") || lower == QLatin1String("ascii"))
                encoding = QStringConverter::Utf8;
            else
                encoding = QStringConverter::encodingForName(declared.toLatin1().constData());
            if (!encoding)
                throw Error(QStringLiteral("%1 declares the text encoding %2, which this program cannot read.")
                                .arg(fileName, declared));
        }
    }
    MapEncoding chosen;
    chosen.encoding = encoding.value_or(QStringConverter::Utf8);
    chosen.name = declared.isEmpty() ? QString::fromLatin1(QStringConverter::nameForEncoding(chosen.encoding))
                                     : declared;
    return chosen;
}

QString invalidTextMessage(const QString &fileName, const MapEncoding &encoding)
{
    return QStringLiteral("%1 is not valid %2 text.").arg(fileName, encoding.name);
}

// Decoded text of a map data file, its first piece read already. Strict
// decoding fails on bytes that do not belong to the encoding; lenient
// decoding replaces them. The byte-order mark is dropped either way.
class DeviceTextSource
{
public:
    DeviceTextSource(MapFileReader &reader, QByteArray first, const MapEncoding &encoding, bool strict)
        : m_reader(reader), m_chunk(std::move(first)), m_encoding(encoding), m_decoder(encoding.encoding),
          m_strict(strict)
    {
    }

    bool operator()(QString &piece)
    {
        // One buffer for every read: only the decoded pieces are new memory.
        if (m_firstGiven && !m_reader.next(m_chunk, 0))
            return false;
        if (!m_firstGiven && m_chunk.isEmpty())
            return false;
        m_firstGiven = true;
        piece = m_decoder.decode(m_chunk);
        if (m_strict && m_decoder.hasError())
            throw Error(invalidTextMessage(m_reader.name(), m_encoding));
        return true;
    }

private:
    MapFileReader &m_reader;
    QByteArray m_chunk;
    MapEncoding m_encoding;
    QStringDecoder m_decoder;
    bool m_strict;
    bool m_firstGiven = false;
};

// The bytes of a UTF-8 map data file as they stand, where they are valid
// UTF-8 by the rules of Qt's decoder; the text source above would decode
// them to the same text. A character cut off by a piece's end waits for the
// rest of it in the next piece; one cut off by the end of the file is
// dropped, as the decoder drops it.
//
// Once bytes turn up that are not whole, valid UTF-8 (or not yet seen to be
// cut off), the rest of the file goes through a decoder, in the same calls
// and from the same state as the text source's decoder: what it gives, and
// whether strict reading fails, stay exactly as they were. Qt's decoder
// replaces bad bytes in ways that depend on where its calls fall, and
// accepts some cut-off forms at the end of a file, so it is asked rather
// than copied.
class DeviceUtf8Source
{
public:
    DeviceUtf8Source(MapFileReader &reader, QByteArray first, const MapEncoding &encoding, bool strict)
        : m_reader(reader), m_first(std::move(first)), m_encoding(encoding), m_strict(strict)
    {
    }

    bool operator()(QByteArray &piece)
    {
        // The piece is read straight behind the character the last one cut off.
        const qsizetype held = m_held.size();
        if (m_firstGiven) {
            piece.clear();
            piece.append(m_held);
            if (!m_reader.next(piece, held)) {
                piece.clear();
                return false;
            }
        } else {
            m_firstGiven = true;
            if (m_first.isEmpty())
                return false;
            piece = std::move(m_first);
        }
        m_held.clear();
        if (m_decoder)
            return decode(piece, held);
        const qsizetype whole = wholeUtf8Prefix(piece);
        if (whole < 0) {
            // From the state the text source's decoder is in here: past the
            // start of the text once a character has been read (a decoder
            // that has read one keeps a byte-order mark as text), and
            // holding the bytes of the character left cut off. The decoding
            // is done only once made a text.
            m_decoder.emplace(QStringConverter::Utf8);
            if (m_charactersRead)
                (void)QString(m_decoder->decode(QByteArrayView("a")));
            return decode(piece, held);
        }
        m_held = QByteArray(piece.constData() + whole, piece.size() - whole);
        piece.truncate(whole);
        if (!m_charactersRead && !piece.isEmpty()) {
            m_charactersRead = true;
            if (piece.startsWith("\xEF\xBB\xBF"))
                piece.remove(0, 3); // the byte-order mark
        }
        return true;
    }

private:
    // `piece`: the bytes held back from the last piece (`held` of them),
    // then those read now; each goes to the decoder as it did before.
    bool decode(QByteArray &piece, qsizetype held)
    {
        QString text = m_decoder->decode(QByteArrayView(piece).first(held));
        text += m_decoder->decode(QByteArrayView(piece).sliced(held));
        if (m_strict && m_decoder->hasError())
            throw Error(invalidTextMessage(m_reader.name(), m_encoding));
        piece = text.toUtf8();
        return true;
    }

    MapFileReader &m_reader;
    QByteArray m_first;
    MapEncoding m_encoding;
    bool m_strict;
    bool m_firstGiven = false;
    bool m_charactersRead = false;
    QByteArray m_held;
    std::optional<QStringDecoder> m_decoder;
};

ImportResult unsupportedResult(const QString &path, const QString &fileName, qint64 fileSize)
{
    const QString ext = extension(fileName);
    ImportResult::Data r;
    r.fileName = fileName;
    r.sourcePath = path;
    r.suggestedWorkspaceName = workspaceNameFromFile(fileName);
    r.sourceType = ext.isEmpty() ? QStringLiteral("Unknown") : ext.mid(1).toUpper();
    r.fileSizeBytes = fileSize;
    r.steps << QStringLiteral("File selected") << QStringLiteral("File type not supported yet");
    r.errors << QStringLiteral("Unsupported file type for this analyzer build.");
    return ImportResult(std::move(r));
}

// The images that making a workspace copies into its photo folder.
bool isCopiedPhoto(const LowerEnding &ending)
{
    return ending.endsWithAny({".jpg", ".jpeg", ".png", ".webp"});
}

bool isCopiedPhotoName(const QString &name)
{
    return isCopiedPhoto(LowerEnding(name));
}

// The photos that making a workspace would not copy because of their size
// (`oversized`, in entry order, and the sum of the rest), said before
// anything is written.
QStringList photoSizeWarnings(const QStringList &oversized, qint64 total, const ImportLimits &limits)
{
    const qint64 photoLimit = std::min(limits.maxPhotoBytes, limits.maxEntryBytes);
    QStringList warnings;
    if (!oversized.isEmpty()) {
        constexpr int named = 5;
        QString list = oversized.mid(0, named).join(QStringLiteral(", "));
        if (oversized.size() > named)
            list += QStringLiteral(" and %1 more").arg(oversized.size() - named);
        warnings << QStringLiteral("%1 image file(s) are larger than %2 and will not be copied into the workspace: %3")
                        .arg(oversized.size())
                        .arg(importLimitText(photoLimit), list);
    }
    if (total > limits.maxImportPhotoBytes)
        warnings << QStringLiteral("The image files add up to more than %1; only the first %1 will be copied into "
                                   "the workspace.")
                        .arg(importLimitText(limits.maxImportPhotoBytes));
    return warnings;
}

bool isNestedArchive(const LowerEnding &ending)
{
    return ending.endsWithAny({".kmz", ".zip"});
}

// Archives inside an archive are not opened: the warning names them, so a
// ZIP of KMZ files does not look like a ZIP without map data.
QString nestedArchivesWarning(const QStringList &nested)
{
    if (nested.isEmpty())
        return {};
    constexpr int named = 5;
    QString list = nested.mid(0, named).join(QStringLiteral(", "));
    if (nested.size() > named)
        list += QStringLiteral(" and %1 more").arg(nested.size() - named);
    return QStringLiteral("%1 archive(s) inside this archive were not read (open them one by one, or unpack them "
                          "into a folder and import the folder): %2")
        .arg(nested.size())
        .arg(list);
}

} // namespace

QString importing::normalizedEntryName(const QString &name)
{
    const qsizetype n = name.size();
    const char16_t *const u = reinterpret_cast<const char16_t *>(name.constData());
    bool upper = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (c <= u' ' || c >= 0x7F || c == u'%' || c == u'\\' || c == u':')
            return normalizePath(name);
        upper = upper || (c >= u'A' && c <= u'Z');
    }
    if (n >= 2 && u[0] == u'.' && u[1] == u'/')
        return normalizePath(name);
    if (!upper)
        return name;
    QString lower(n, Qt::Uninitialized);
    char16_t *const out = reinterpret_cast<char16_t *>(lower.data());
    for (qsizetype i = 0; i < n; ++i)
        out[i] = (u[i] >= u'A' && u[i] <= u'Z') ? char16_t(u[i] + (u'a' - u'A')) : u[i];
    return lower;
}

namespace {

// The map data file an archive's analysis reads: the first doc.kml, else
// the first of them.
ImportArchive::Entry primaryMapData(const QList<ImportArchive::Entry> &kmlEntries)
{
    for (const ImportArchive::Entry &entry : kmlEntries) {
        if (baseName(entry.name).toLower() == QLatin1String("doc.kml"))
            return entry;
    }
    return kmlEntries.first();
}

// What an archive's analysis takes from its entries' names, in directory
// order.
struct SortedEntries
{
    QList<ImportArchive::Entry> kmlEntries;
    QStringList imageNames;
    QStringList normalizedImagePaths;
    QList<ImportMediaPreview> media; // every entry but map data and other XML
    QStringList nestedArchives;
    QStringList oversizedPhotos; // photos a workspace would not copy for their size
    qint64 photoBytes = 0;       // of the photos it would copy
    int documents = 0;
    int others = 0;
};

// Sorts the entries on the pool's threads, in slices: a first pass tells
// each entry's kind and counts each slice's images and media, a second
// writes them at their places in the lists, so the lists come out as one
// pass in order would make them.
// `kindsKnown` hears the map data entries between the two passes.
SortedEntries sortEntries(const QList<ImportArchive::Entry> &files, const ImportLimits &limits,
                          const AnalysisWatch &watch,
                          const std::function<void(const QList<ImportArchive::Entry> &)> &kindsKnown)
{
    struct Kind
    {
        MediaKind media = MediaKind::Other;
        bool mapData = false;
        bool nestedArchive = false;
        bool copiedPhoto = false;
    };
    struct Slice
    {
        qsizetype images = 0;
        qsizetype media = 0;
        int documents = 0;
        int others = 0;
        qint64 photoBytes = 0;
        // Entries that are map data, archives or photos too large to copy:
        // few, and wanted in order.
        std::vector<qsizetype> rare;
    };
    // A photo is copied only within both limits.
    const qint64 photoLimit = std::min(limits.maxPhotoBytes, limits.maxEntryBytes);
    constexpr qsizetype sliceEntries = 256;
    const qsizetype n = files.size();
    const qsizetype sliceCount = (n + sliceEntries - 1) / sliceEntries;
    std::vector<Kind> kinds(static_cast<size_t>(n));
    std::vector<Slice> slices(static_cast<size_t>(sliceCount));
    auto sliceRange = [&](qsizetype s) {
        return std::pair{s * sliceEntries, std::min(n, (s + 1) * sliceEntries)};
    };
    parallelFor(sliceCount, [&](qsizetype s) {
        watch.check();
        Slice &slice = slices[size_t(s)];
        const auto [from, to] = sliceRange(s);
        for (qsizetype i = from; i < to; ++i) {
            const ImportArchive::Entry &entry = files.at(i);
            const LowerEnding ending(entry.name);
            Kind &kind = kinds[size_t(i)];
            kind.media = ending.mediaKind();
            kind.mapData = ending.endsWith(QLatin1String(".kml"));
            kind.nestedArchive = isNestedArchive(ending);
            kind.copiedPhoto = isCopiedPhoto(ending);
            const bool oversized = kind.copiedPhoto && entry.uncompressedSize > photoLimit;
            if (kind.copiedPhoto && !oversized)
                slice.photoBytes += entry.uncompressedSize;
            if (kind.mapData || kind.nestedArchive || oversized)
                slice.rare.push_back(i);
            slice.images += kind.media == MediaKind::Image ? 1 : 0;
            if (kind.mapData || kind.media == MediaKind::Ignore)
                continue;
            ++slice.media;
            slice.documents += kind.media == MediaKind::Document ? 1 : 0;
            slice.others += kind.media == MediaKind::Other ? 1 : 0;
        }
    });

    SortedEntries sorted;
    qsizetype images = 0;
    qsizetype media = 0;
    for (Slice &slice : slices) {
        // From here on the slice's first image and media item.
        std::swap(images, slice.images);
        std::swap(media, slice.media);
        images += slice.images;
        media += slice.media;
        sorted.documents += slice.documents;
        sorted.others += slice.others;
        sorted.photoBytes += slice.photoBytes;
        for (const qsizetype i : slice.rare) {
            const ImportArchive::Entry &entry = files.at(i);
            const Kind &kind = kinds[size_t(i)];
            if (kind.copiedPhoto && entry.uncompressedSize > photoLimit)
                sorted.oversizedPhotos << entry.name;
            if (kind.nestedArchive)
                sorted.nestedArchives << entry.name;
            if (kind.mapData)
                sorted.kmlEntries << entry;
        }
    }

    kindsKnown(sorted.kmlEntries);

    sorted.imageNames.resize(images);
    sorted.normalizedImagePaths.resize(images);
    sorted.media.resize(media);
    QString *const imageNames = sorted.imageNames.data();
    QString *const normalizedPaths = sorted.normalizedImagePaths.data();
    ImportMediaPreview *const mediaItems = sorted.media.data();
    parallelFor(sliceCount, [&](qsizetype s) {
        watch.check();
        qsizetype image = slices[size_t(s)].images;
        qsizetype item = slices[size_t(s)].media;
        const auto [from, to] = sliceRange(s);
        for (qsizetype i = from; i < to; ++i) {
            const ImportArchive::Entry &entry = files.at(i);
            const Kind kind = kinds[size_t(i)];
            if (kind.media == MediaKind::Image) {
                imageNames[image] = entry.name;
                normalizedPaths[image] = normalizedEntryName(entry.name);
                ++image;
            }
            if (kind.mapData || kind.media == MediaKind::Ignore)
                continue;
            ImportMediaPreview::Data m;
            m.index = int(item) + 1;
            m.fileName = baseName(entry.name);
            m.path = entry.name;
            m.mediaType = mediaTypeText(kind.media);
            m.sizeBytes = entry.uncompressedSize;
            mediaItems[item++] = ImportMediaPreview(std::move(m));
        }
    });
    return sorted;
}

template<typename T>
QList<T> prefixed(const QList<T> &items, const QString &prefix)
{
    QList<T> out;
    out.reserve(items.size());
    for (const T &item : items)
        out << prefix + item;
    return out;
}

ImportResult mergeFolder(const QString &folderPath, const QStringList &files, const QList<ImportResult> &results,
                         const QStringList &excluded, const ImportLimits &limits)
{
    ImportResult::Data r;
    const QString folderName = baseName(folderPath);
    r.fileName = folderName;
    r.sourcePath = folderPath;
    r.suggestedWorkspaceName = workspaceNameFromFile(folderName);
    if (!excluded.isEmpty())
        r.warnings << QString::number(excluded.size())
                + QStringLiteral(" file(s) were excluded because they are not supported import files.");

    QStringList sourceTypes;
    QSet<QString> folderNamesSeen;
    for (qsizetype f = 0; f < results.size(); ++f) {
        const ImportResult &result = results.at(f);
        // Relative to the folder: siteA/survey.kmz and siteB/survey.kmz are
        // two sources, and making a workspace finds each pin's own photos
        // by this name.
        const QString name = relativePath(folderPath, files.at(f));
        const QString lead = name + QStringLiteral(" / ");
        ImportPinPreview::Builder pins(result.pins().size());
        for (const ImportPinPreview &pin : result.pins()) {
            ImportPinPreview::Data p = pin.data();
            p.index = int(r.pins.size()) + 1;
            p.folderPath = p.folderPath.isEmpty() ? name : lead + p.folderPath;
            p.sourcePath = name;
            r.pins << pins.add(std::move(p));
        }
        pins.finish();
        for (const ImportMediaPreview &media : result.media()) {
            r.media << media.copyWith([&](ImportMediaPreview::Data &m) {
                m.index = int(r.media.size()) + 1;
                m.path = lead + m.path;
            });
        }
        for (const ImportPhotoLink &link : result.photoLinks())
            r.photoLinks << link.copyWith([&](ImportPhotoLink::Data &l) { l.index = int(r.photoLinks.size()) + 1; });
        for (const QString &warning : result.warnings())
            r.warnings << name + QStringLiteral(": ") + warning;
        for (const QString &error : result.errors())
            r.errors << name + QStringLiteral(": ") + error;
        r.kmlFileNames << prefixed(result.kmlFileNames(), lead);
        r.orphanImageNames << prefixed(result.orphanImageNames(), lead);
        r.missingReferences << prefixed(result.missingReferences(), lead);
        for (const QString &folder : result.folderNames()) {
            const QString label = folder.isEmpty() ? name : lead + folder;
            if (!folderNamesSeen.contains(label)) {
                folderNamesSeen.insert(label);
                r.folderNames << label;
            }
        }
        if (!sourceTypes.contains(result.sourceType()))
            sourceTypes << result.sourceType();
        r.fileSizeBytes += result.fileSizeBytes();
        r.archiveEntryCount += result.archiveEntryCount();
        r.kmlFileCount += result.kmlFileCount();
        r.imageFileCount += result.imageFileCount();
        r.documentCount += result.documentCount();
        r.otherFileCount += result.otherFileCount();
        r.exactPathMatches += result.exactPathMatches();
        r.pathFallbackMatches += result.pathFallbackMatches();
        r.filenameMatches += result.filenameMatches();
        r.fuzzyMatches += result.fuzzyMatches();
    }
    {
        // Each file said which of its photos are too large; the total of
        // the whole import is only known here.
        qint64 photoBytes = 0;
        for (const ImportMediaPreview &media : std::as_const(r.media)) {
            if (media.isImage() && isCopiedPhotoName(media.fileName()) && media.sizeBytes() <= limits.maxPhotoBytes)
                photoBytes += media.sizeBytes();
        }
        if (photoBytes > limits.maxImportPhotoBytes)
            r.warnings << QStringLiteral("The image files of this folder add up to more than %1; only the first %1 "
                                         "will be copied into the workspace.")
                              .arg(importLimitText(limits.maxImportPhotoBytes));
    }
    r.folderCount = int(r.folderNames.size());
    r.primaryKmlName = r.kmlFileNames.value(0);
    r.sourceType = QStringLiteral("Folder: ") + sourceTypes.join(QStringLiteral(" + "));

    r.pinCount = int(r.pins.size());
    QStringList pinNames;
    for (const ImportPinPreview &pin : std::as_const(r.pins)) {
        r.pinsWithCoordinates += pin.hasCoordinates() ? 1 : 0;
        r.pinsWithDescriptions += pin.hasDescription() ? 1 : 0;
        pinNames << pin.name();
    }
    QStringList imageNames;
    for (const ImportMediaPreview &media : std::as_const(r.media)) {
        if (!media.isImage())
            continue;
        imageNames << media.fileName();
        if (media.linked())
            ++r.matchedImageCount;
        else
            ++r.orphanImageCount;
    }
    int matchedLinks = 0;
    for (const ImportPhotoLink &link : std::as_const(r.photoLinks))
        matchedLinks += link.matched() ? 1 : 0;
    r.missingReferenceCount = int(r.photoLinks.size()) - matchedLinks;
    r.duplicatePinNameGroups = duplicateNames(pinNames);
    r.duplicatePhotoNameGroups = duplicateNames(imageNames);
    r.parsed = !r.pins.isEmpty() || !r.media.isEmpty();
    r.confidenceScore = r.pins.isEmpty()
        ? 0
        : confidenceScore(ConfidenceInputs{r.duplicatePinNameGroups, r.duplicatePhotoNameGroups, r.imageFileCount,
                                           matchedLinks, r.missingReferenceCount, r.orphanImageCount, r.pinCount,
                                           r.pinsWithCoordinates, int(r.photoLinks.size()), r.parsed});
    r.steps << QStringLiteral("Folder selected") << QStringLiteral("Folder scanned")
            << QString::number(files.size()) + QStringLiteral(" supported file(s) detected")
            << QString::number(excluded.size()) + QStringLiteral(" excluded file(s) recorded")
            << QStringLiteral("Supported files analysed") << QStringLiteral("Combined workspace preview created");
    for (const QString &file : files)
        r.sourceFiles << relativePath(folderPath, file);
    r.excludedFiles = excluded;
    return ImportResult(std::move(r));
}

} // namespace

ImportResult importing::analyseKmlDevice(const KmlAnalysisInput &input, QIODevice &device, const KmlDeviceRead &read,
                                         const AnalysisWatch &watch)
{
    MapFileReader reader(&device, read);
    QByteArray first;
    reader.next(first, 0);
    const MapEncoding encoding = first.isEmpty() ? MapEncoding() : chooseEncoding(first, read.name);
    if (encoding.encoding == QStringConverter::Utf8 && !read.asText) {
        // The reader gathers the pieces behind the first one, in its
        // buffer: with room for the whole document there, of a size up to
        // what it gathers, that buffer never grows and is never copied.
        constexpr qint64 gatheredBytes = qint64(32) << 20;
        if (read.sizeHint > first.size())
            first.reserve(qsizetype(std::min(read.sizeHint, gatheredBytes)));
        DeviceUtf8Source source(reader, std::move(first), encoding, read.strict);
        return analyseKmlUtf8(input, std::ref(source), watch);
    }
    DeviceTextSource source(reader, std::move(first), encoding, read.strict);
    return analyseKml(input, std::ref(source), watch);
}

namespace {
// Whether all of `bytes` is whole, valid UTF-8 as wholeUtf8Prefix reads it:
// checked in slices on the pool's threads, each from the first byte at or
// after its start that is not a continuation byte (valid UTF-8 starts a
// character there) to the next slice's. Slices so made that are all whole
// make a whole text; in any text that is valid, they are.
bool isWholeUtf8(QByteArrayView bytes)
{
    constexpr qsizetype sliceBytes = 256 * 1024;
    const qsizetype n = bytes.size();
    const qsizetype slices = (n + sliceBytes - 1) / sliceBytes;
    if (slices <= 1)
        return wholeUtf8Prefix(bytes) == n;
    std::vector<qsizetype> starts(size_t(slices) + 1, n);
    starts[0] = 0;
    for (qsizetype s = 1; s < slices; ++s) {
        // A character has at most three continuation bytes: a slice that
        // starts on a fourth starts on a byte its check refuses.
        qsizetype at = s * sliceBytes;
        const qsizetype last = std::min(n, at + 3);
        while (at < last && (static_cast<uchar>(bytes[at]) & 0xC0) == 0x80)
            ++at;
        starts[size_t(s)] = at;
    }
    std::atomic_bool whole{true};
    parallelFor(slices, [&](qsizetype s) {
        const qsizetype from = starts[size_t(s)];
        const qsizetype length = starts[size_t(s) + 1] - from;
        if (whole.load(std::memory_order_relaxed) && wholeUtf8Prefix(bytes.sliced(from, length)) != length)
            whole.store(false, std::memory_order_relaxed);
    });
    return whole.load();
}
} // namespace

ImportResult importing::analyseKmlBytes(const KmlAnalysisInput &input, QByteArray bytes, const KmlDeviceRead &read,
                                        const AnalysisWatch &watch)
{
    const qsizetype size = bytes.size();
    if (!read.asText && size > 0 && size <= read.limit && size <= kWholeKmlBytes && read.pieceBytes > 0) {
        // The encoding is told by the first piece the device would give.
        const QByteArrayView head = QByteArrayView(bytes).first(qMin<qint64>(size, read.pieceBytes));
        if (chooseEncoding(head, read.name).encoding == QStringConverter::Utf8 && isWholeUtf8(bytes)) {
            if (bytes.startsWith("\xEF\xBB\xBF"))
                bytes.remove(0, 3); // the byte-order mark; the rest stays where it is
            bool given = false;
            const KmlUtf8Source whole = [&](QByteArray &piece) {
                if (!std::exchange(given, true))
                    piece = std::move(bytes);
                return false;
            };
            return analyseKmlUtf8(input, whole, watch);
        }
    }
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    return analyseKmlDevice(input, device, read, watch);
}

ImportService::ImportService(ImportLimits limits) : m_limits(limits) {}

ImportResult ImportService::errorResult(const QString &path, const QString &message)
{
    ImportResult::Data r;
    r.fileName = baseName(path);
    r.sourcePath = path;
    r.suggestedWorkspaceName = workspaceNameFromFile(r.fileName);
    r.sourceType = QStringLiteral("Unknown");
    r.steps << QStringLiteral("File selected");
    r.errors << message;
    return ImportResult(std::move(r));
}

void ImportService::setCancelFlag(std::shared_ptr<const std::atomic_bool> cancelled)
{
    m_cancelled = std::move(cancelled);
    m_watch = AnalysisWatch(m_cancelled, m_progress);
}

void ImportService::setProgress(AnalysisProgress progress)
{
    m_progress = std::move(progress);
    m_watch = AnalysisWatch(m_cancelled, m_progress);
}

ImportResult ImportService::analyseFileSync(const QString &path) const
{
    if (!QFileInfo(path).isFile())
        return errorResult(path, QStringLiteral("File not found."));
    try {
        return analyseFileOrThrow(path);
    } catch (const TaskCancelled &) {
        throw;
    } catch (const std::exception &e) {
        return errorResult(path, QStringLiteral("Could not analyse file: ") + errorText(e));
    } catch (...) {
        return errorResult(path, QStringLiteral("Could not analyse file: unknown failure"));
    }
}

ImportResult ImportService::analyseFileOrThrow(const QString &path) const
{
    const QString fileName = baseName(path);
    const QString ext = extension(fileName).toLower();
    const QString suggested = workspaceNameFromFile(fileName);
    const qint64 size = QFileInfo(path).size();
    if (ext == QLatin1String(".kmz"))
        return analyseArchive(path, QStringLiteral("KMZ"), fileName, suggested, size);
    if (ext == QLatin1String(".zip"))
        return analyseArchive(path, QStringLiteral("ZIP"), fileName, suggested, size);
    if (ext == QLatin1String(".kml"))
        return analyseKmlFile(path, fileName, suggested, size);
    if (ext == QLatin1String(".geojson") || ext == QLatin1String(".json"))
        return analyseGeoJsonFile(path, fileName, suggested, size);
    return unsupportedResult(path, fileName, size);
}

ImportResult ImportService::analyseKmlFile(const QString &path, const QString &fileName, const QString &suggestedName,
                                           qint64 fileSize) const
{
    if (fileSize > m_limits.maxMapFileBytes)
        throw Error(QStringLiteral("The map data file %1 is larger than %2.")
                        .arg(fileName, importLimitText(m_limits.maxMapFileBytes)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(file.errorString());
    KmlAnalysisInput in;
    in.steps << QStringLiteral("File selected") << QStringLiteral("Detected KML file") << QStringLiteral("KML text loaded")
             << QStringLiteral("XML parsed");
    in.sourceType = QStringLiteral("KML");
    in.fileName = fileName;
    in.sourcePath = path;
    in.fileSizeBytes = fileSize;
    in.kmlFileNames << fileName;
    in.kmlFileCount = 1;
    in.primaryKmlName = fileName;
    in.suggestedWorkspaceName = suggestedName;
    const KmlDeviceRead read{.name = fileName, .limit = m_limits.maxMapFileBytes, .strict = true, .sizeHint = fileSize};
    return analyseKmlDevice(in, file, read, m_watch);
}

ImportResult ImportService::analyseGeoJsonFile(const QString &path, const QString &fileName,
                                               const QString &suggestedName, qint64 fileSize) const
{
    if (fileSize > m_limits.maxMapFileBytes)
        throw Error(QStringLiteral("The map data file %1 is larger than %2.")
                        .arg(fileName, importLimitText(m_limits.maxMapFileBytes)));
    // Read in pieces rather than mapped: a mapped file that another program
    // shortens meanwhile faults on its lost pages and ends the program; read,
    // it just ends early (and is no valid JSON). The pieces also keep the
    // memory small, and the page cache serves them as fast.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Error(file.errorString());
    const GeoJsonFileFacts facts{fileName, path, suggestedName, fileSize};
    return analyseGeoJson(facts, file, m_limits.maxMapFileBytes, m_watch);
}

ImportResult ImportService::analyseArchive(const QString &path, const QString &sourceType, const QString &fileName,
                                           const QString &suggestedName, qint64 fileSize) const
{
    PhaseTrace directoryPhase("archive directory read");
    ImportArchive archive(path, m_limits);
    const QList<ImportArchive::Entry> &files = archive.files();
    directoryPhase.end();
    PhaseTrace entriesPhase("archive entries sorted");

    // The primary map data file is read while the entries' lists are
    // made, once it is known; whatever ends the analysis first, the read
    // has ended before the archive goes.
    struct DocumentRead
    {
        Job<std::optional<QByteArray>> job;
        ~DocumentRead()
        {
            try {
                job.wait();
            } catch (...) {
            }
        }
    } documentRead;
    SortedEntries sorted = sortEntries(files, m_limits, m_watch, [&](const QList<ImportArchive::Entry> &kml) {
        if (kml.isEmpty())
            return;
        const ImportArchive::Entry primary = primaryMapData(kml);
        if (primary.uncompressedSize <= std::min(kWholeKmlBytes, m_limits.maxMapFileBytes))
            documentRead.job = startJob([&archive, primary] { return archive.readStoredEntry(primary); });
    });
    const QList<ImportArchive::Entry> &kmlEntries = sorted.kmlEntries;
    const QStringList &imageNames = sorted.imageNames;

    QStringList steps;
    steps << QStringLiteral("File selected") << QStringLiteral("Detected ") + sourceType + QStringLiteral(" archive")
          << QStringLiteral("Archive opened")
          << QString::number(files.size()) + QStringLiteral(" file entries scanned")
          << QString::number(kmlEntries.size()) + QStringLiteral(" KML file(s) found")
          << QString::number(imageNames.size()) + QStringLiteral(" image file(s) found")
          << QString::number(sorted.documents) + QStringLiteral(" document file(s) found")
          << QString::number(sorted.others) + QStringLiteral(" other file(s) found");

    if (kmlEntries.isEmpty()) {
        steps << QStringLiteral("No KML file found");
        ImportResult::Data r;
        r.fileName = fileName;
        r.sourcePath = path;
        r.suggestedWorkspaceName = suggestedName;
        r.sourceType = sourceType;
        r.fileSizeBytes = fileSize;
        r.archiveEntryCount = files.size();
        r.imageFileCount = int(imageNames.size());
        r.orphanImageCount = int(imageNames.size());
        r.orphanImageNames = imageNames.mid(0, listCap);
        r.steps = steps;
        if (const QString nested = nestedArchivesWarning(sorted.nestedArchives); !nested.isEmpty())
            r.warnings << nested;
        r.errors << QStringLiteral("No map data file was found inside the selected file.");
        return ImportResult(std::move(r));
    }

    const ImportArchive::Entry primary = primaryMapData(kmlEntries);
    if (primary.uncompressedSize > m_limits.maxMapFileBytes)
        throw Error(QStringLiteral("The map data file %1 is larger than %2.")
                        .arg(primary.name, importLimitText(m_limits.maxMapFileBytes)));
    steps << QStringLiteral("Primary map data selected: ") + primary.name << QStringLiteral("KML text loaded")
          << QStringLiteral("XML parsed");

    KmlAnalysisInput in;
    in.steps = steps;
    in.archiveEntryCount = files.size();
    in.imageEntryNames = imageNames;
    in.normalizedImagePaths = std::move(sorted.normalizedImagePaths);
    in.sourceType = sourceType;
    in.fileName = fileName;
    in.sourcePath = path;
    in.fileSizeBytes = fileSize;
    for (const ImportArchive::Entry &entry : std::as_const(kmlEntries))
        in.kmlFileNames << entry.name;
    in.kmlFileCount = int(kmlEntries.size());
    in.primaryKmlName = primary.name;
    in.suggestedWorkspaceName = suggestedName;
    in.archiveMedia = std::move(sorted.media);

    QStringList sizeWarnings = photoSizeWarnings(sorted.oversizedPhotos, sorted.photoBytes, m_limits);
    if (const QString nested = nestedArchivesWarning(sorted.nestedArchives); !nested.isEmpty())
        sizeWarnings << nested;

    entriesPhase.end();
    const KmlDeviceRead read{.name = primary.name,
                             .limit = m_limits.maxMapFileBytes,
                             .strict = false,
                             .sizeHint = primary.uncompressedSize};
    PhaseTrace kmlReadPhase("archive KML read");
    std::optional<QByteArray> document;
    if (documentRead.job.isValid())
        document = documentRead.job.takeResult();
    kmlReadPhase.end();
    const ImportResult result = [&] {
        if (document)
            return analyseKmlBytes(in, std::move(*document), read, m_watch);
        std::unique_ptr<QIODevice> device = archive.openEntry(primary);
        return analyseKmlDevice(in, *device, read, m_watch);
    }();
    if (sizeWarnings.isEmpty())
        return result;
    return result.copyWith([&](ImportResult::Data &r) { r.warnings << sizeWarnings; });
}

ImportResult ImportService::analyseFolderSync(const QString &folderPath) const
{
    if (!QFileInfo(folderPath).isDir())
        return errorResult(folderPath, QStringLiteral("Folder not found."));

    QStringList supported;
    QStringList excluded;
    QDirIterator it(folderPath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        stopIfCancelled();
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue; // links are neither followed nor analysed nor excluded
        if (info.isDir()) {
            if (!info.isReadable() || !info.isExecutable())
                throw Error(QStringLiteral("The folder %1 could not be read.").arg(path));
            continue;
        }
        if (!info.isFile())
            continue;
        if (isImportableName(extension(baseName(path)).toLower()))
            supported << path;
        else
            excluded << relativePath(folderPath, path);
    }

    if (supported.isEmpty()) {
        ImportResult::Data r;
        r.fileName = baseName(folderPath);
        r.sourcePath = folderPath;
        r.suggestedWorkspaceName = workspaceNameFromFile(r.fileName);
        r.sourceType = QStringLiteral("Folder");
        r.steps << QStringLiteral("Folder selected") << QStringLiteral("Folder scanned");
        r.warnings << QStringLiteral("No supported import files were found in this folder.");
        r.excludedFiles = excluded;
        return ImportResult(std::move(r));
    }

    QList<ImportResult> results;
    results.reserve(supported.size());
    for (qsizetype f = 0; f < supported.size(); ++f) {
        stopIfCancelled();
        const QString &file = supported.at(f);
        m_watch.progress(QStringLiteral("Analysing file %1 of %2: %3")
                             .arg(f + 1)
                             .arg(supported.size())
                             .arg(relativePath(folderPath, file)),
                         double(f) / double(supported.size()));
        results << analyseFileSync(file);
    }
    return mergeFolder(folderPath, supported, results, excluded, m_limits);
}

namespace {

using Outcome = std::pair<std::optional<ImportResult>, std::exception_ptr>;

// The worker job starts outside the coroutines: a capturing lambda inside a
// co_await expression is destroyed twice by some compilers. It reports
// progress to `control` on the thread that owns the application object.
QFuture<Outcome> startAnalysis(ImportService service, const QString &path, bool folder, const TaskControl &control)
{
    service.setCancelFlag(control.cancelFlag());
    service.setProgress([control](const QString &text, double fraction) {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [control, text, fraction] { control.progress(text, fraction); },
                                      Qt::QueuedConnection);
    });
    return QtConcurrent::run(workerPool(), [service = std::move(service), path, folder]() -> Outcome {
        try {
            return {folder ? service.analyseFolderSync(path) : service.analyseFileSync(path), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
}

QCoro::Task<ImportResult> awaitAnalysis(QFuture<Outcome> pending, TaskControl control)
{
    Outcome outcome = co_await pending;
    control.checkCancelled();
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    ImportResult result = std::move(*outcome.first);
    co_return result;
}

} // namespace

QCoro::Task<ImportResult> ImportService::analyseFile(QString path, TaskControl control) const
{
    QFuture<Outcome> pending = startAnalysis(*this, path, false, control);
    QCoro::Task<ImportResult> finished = awaitAnalysis(std::move(pending), std::move(control));
    ImportResult result = co_await std::move(finished);
    co_return result;
}

QCoro::Task<ImportResult> ImportService::analyseFolder(QString folderPath, TaskControl control) const
{
    QFuture<Outcome> pending = startAnalysis(*this, folderPath, true, control);
    QCoro::Task<ImportResult> finished = awaitAnalysis(std::move(pending), std::move(control));
    ImportResult result = co_await std::move(finished);
    co_return result;
}

} // namespace ostrel
