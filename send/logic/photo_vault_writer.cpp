/*
 * Checks local photo files before they may leave the machine, and writes, completes and verifies
 * their photo-vault records through the Firestore client. readLocalPhoto turns a path into a
 * LocalPhoto whose state says whether it may be sent and why not. preparePhotoVaultChunks encodes
 * a ready photo as a header write followed by chunk writes, and sendPreparedWrites sends them one
 * at a time in that order. completeExistingRecord fills in chunks missing under a matching header,
 * and verifyManagerImportedVaultPhoto reassembles the stored chunks and compares them with the
 * local bytes.
 */
#include "send/logic/photo_vault_writer.h"

#include "common/error.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"
#include "workspace/logic/iso_time.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <map>

// Awaited calls get no temporaries with destructors as arguments (GCC 12):
// each task is named first, then awaited.

namespace ostrel {

using namespace photovault;

namespace {

// The test runs on the lower-cased name, so ".JPG" passes. The bytes themselves are checked
// separately by hasImageSignature.
bool hasImageExtension(const QString &name)
{
    const QString lower = name.toLower();
    return lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"))
           || lower.endsWith(QLatin1String(".png")) || lower.endsWith(QLatin1String(".webp"));
}

bool isAbsolutePhotoPath(const QString &path)
{
    // A Windows drive path counts as absolute on every platform: stored
    // workspaces carry them.
    if (path.size() > 2 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':')
        && (path.at(2) == QLatin1Char('\\') || path.at(2) == QLatin1Char('/')))
        return true;
    return QDir::isAbsolutePath(path);
}

// An absent key gives nullopt. A present key is passed to asInt, and its result is returned as it
// is.
std::optional<qint64> wholeNumber(const Json &fields, const char *key)
{
    auto it = fields.find(key);
    if (it == fields.end())
        return std::nullopt;
    return asInt(*it);
}

// Hex text of the SHA-256 digest, used to compare the reassembled photo with the local bytes.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

QString LocalPhoto::problem() const
{
    switch (state) {
    case State::ready: return {};
    case State::missing: return QStringLiteral("file not found");
    case State::empty: return QStringLiteral("empty file");
    case State::blankName: return QStringLiteral("no file name");
    case State::notAbsolute: return QStringLiteral("not an absolute path");
    case State::notImage: return QStringLiteral("not a JPEG, PNG or WebP image");
    case State::unreadable: return QStringLiteral("file could not be read");
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

bool hasImageSignature(const QByteArray &bytes)
{
    if (bytes.startsWith(QByteArray("\xFF\xD8\xFF", 3)))
        return true;
    if (bytes.startsWith(QByteArray("\x89PNG\r\n\x1A\n", 8)))
        return true;
    // The WebP test reads bytes 8 to 11, so it needs at least 12 bytes. The other two tests need
    // only their own prefixes.
    return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP";
}

// The checks run in a fixed order and stop at the first failure, so the state names the earliest
// one. For example, a relative path without an image extension is reported as notAbsolute, not as
// notImage.
LocalPhoto readLocalPhoto(const QString &path, bool headOnly)
{
    LocalPhoto photo;
    photo.path = path.trimmed();
    photo.fileName = photoFileName(photo.path);
    // A path that ends in a separator has an empty file name, so it counts as blankName even
    // though the path itself is not empty.
    if (photo.path.isEmpty() || photo.fileName.isEmpty()) {
        photo.state = LocalPhoto::State::blankName;
        return photo;
    }
    if (!isAbsolutePhotoPath(photo.path)) {
        photo.state = LocalPhoto::State::notAbsolute;
        return photo;
    }
    const QFileInfo info(photo.path);
    // A directory fails this test just as a missing path does, so both report missing.
    if (!info.isFile()) {
        photo.state = LocalPhoto::State::missing;
        return photo;
    }
    if (!hasImageExtension(photo.fileName)) {
        photo.state = LocalPhoto::State::notImage;
        return photo;
    }
    QFile file(photo.path);
    if (!file.open(QIODevice::ReadOnly)) {
        photo.state = LocalPhoto::State::unreadable;
        return photo;
    }
    // A head-only read takes at most 16 bytes, which covers all three signature tests (the longest
    // needs 12).
    photo.bytes = headOnly ? file.read(16) : file.readAll();
    if (photo.bytes.isEmpty())
        photo.state = LocalPhoto::State::empty;
    else if (!hasImageSignature(photo.bytes))
        photo.state = LocalPhoto::State::notImage;
    else
        photo.state = LocalPhoto::State::ready;
    // Bytes are kept only for a ready photo read in full. A head-only result never carries bytes,
    // so the photo must be read again before it can be encoded.
    if (!photo.ready() || headOnly)
        photo.bytes.clear();
    return photo;
}

// Runs both steps back to back without a callback, so no other work overlaps the first request.
QCoro::Task<> PhotoVaultWriter::uploadPhotoVaultChunks(LocalPhoto photo, QString livePinId, int pinNumber,
                                                       QString project, QString workspaceId, bool createOnly)
{
    Writes writes = preparePhotoVaultChunks(photo, livePinId, pinNumber, project, workspaceId, createOnly);
    auto sending = sendPreparedWrites(std::move(writes));
    co_await std::move(sending);
}

PhotoVaultWriter::Writes PhotoVaultWriter::preparePhotoVaultChunks(const LocalPhoto &photo, const QString &livePinId,
                                                                   int pinNumber, const QString &project,
                                                                   const QString &workspaceId, bool createOnly) const
{
    Writes writes;
    if (!photo.ready())
        return writes;
    // The Base64 text is made once here, and each chunk takes its slice of it.
    const QByteArray base64 = photo.bytes.toBase64();
    HeaderInfo info;
    info.workspaceId = workspaceId.trimmed().toUpper();
    info.pinId = livePinId;
    info.pinNumber = pinNumber;
    info.fileName = photo.fileName;
    info.sizeBytes = photo.bytes.size();
    info.base64Length = base64.size();
    // When now is unset, the current UTC time is taken once here, so the header and all chunks of
    // one photo carry the same time.
    info.updatedAtIso = now ? now() : IsoTime::nowUtc().toIsoString();
    const QString path = headerPath(info.workspaceId, photoVaultDocIdForUpload(livePinId, photo.fileName));

    const qsizetype count = chunkCountFor(base64.size());
    // One slot for each chunk plus one for the header, which goes first.
    writes.reserve(size_t(count) + 1);
    writes.push_back(FirestoreClient::prepareDocumentWrite(headerFields(info), path, project, createOnly));
    const QString chunks = chunksPath(path);
    for (qsizetype i = 0; i < count; ++i)
        writes.push_back(FirestoreClient::prepareDocumentWrite(chunkFields(base64, i, info.updatedAtIso),
                                                               chunks + QLatin1Char('/') + chunkDocId(i), project,
                                                               createOnly));
    return writes;
}

QCoro::Task<> PhotoVaultWriter::sendPreparedWrites(Writes writes, std::function<void()> whileFirstInFlight)
{
    // Each write is started and then awaited before the next one starts. The first failure
    // propagates and leaves the later writes unsent. With an empty list, the callback never runs.
    for (size_t i = 0; i < writes.size(); ++i) {
        auto sending = m_firestore.firestoreWriteDocument(std::move(writes[i]));
        if (i == 0 && whileFirstInFlight)
            whileFirstInFlight();
        co_await std::move(sending);
    }
}

// Returns conflict, without writing anything, when the photo is not ready, when the header lacks
// sizeBytes or base64Length, or when either value differs from the local photo. Size and length
// stand in for content here; only the verifier compares the bytes themselves.
QCoro::Task<PhotoVaultWriter::Completion> PhotoVaultWriter::completeExistingRecord(LocalPhoto photo,
                                                                                   QString project,
                                                                                   QString path, bool strict,
                                                                                   Json knownHeader)
{
    Json header = std::move(knownHeader);
    // A non-object header, the default null, means no listing supplied it, so the header is read
    // here.
    if (!header.is_object()) {
        auto read = m_firestore.readFirestoreDocumentData(path, project);
        header = co_await std::move(read);
    }
    const QByteArray base64 = photo.bytes.toBase64();
    const auto size = wholeNumber(header, kSizeBytes);
    const auto length = wholeNumber(header, kBase64Length);
    if (!photo.ready() || !size || !length || *size != photo.bytes.size() || *length != base64.size())
        co_return Completion::conflict;

    // Only the indexes are fetched: the chunks' data would be downloaded in
    // full otherwise. A chunk is written whole in one request, so its index
    // stands for its data.
    auto list = m_firestore.firestoreListDocuments(chunksPath(path), 500, project, false,
                                                   {QString::fromLatin1(kIndex)});
    const std::vector<Json> listed = co_await std::move(list);
    QSet<qint64> present;
    for (const Json &doc : listed) {
        const Json data = FirestoreClient::firestoreDocumentData(doc);
        // A listed chunk without a whole-number index is not counted as present. Its slot then
        // gets a create-only write, which meets the 409 handled below.
        if (const auto index = wholeNumber(data, kIndex))
            present.insert(*index);
    }
    const qsizetype count = chunkCountFor(base64.size());
    // Added chunks reuse the header's own updatedAtIso, so they match the chunks written earlier.
    // Only a header without that field leads to the current time.
    QString updatedAt = plainText(header.value(kUpdatedAtIso, Json()));
    if (updatedAt.isEmpty())
        updatedAt = now ? now() : IsoTime::nowUtc().toIsoString();
    bool wrote = false;
    // Example: a photo of 1,300,001 Base64 characters needs chunks 0, 1 and 2. If 0 and 2 are
    // listed, only chunk 1 is written and the result is completed.
    for (qsizetype i = 0; i < count; ++i) {
        if (present.contains(i))
            continue;
        try {
            auto chunk = m_firestore.firestorePutDocument(chunkFields(base64, i, updatedAt),
                                                          chunksPath(path) + QLatin1Char('/') + chunkDocId(i),
                                                          project, true);
            co_await std::move(chunk);
            wrote = true;
        } catch (const FirestoreWriteError &e) {
            // The chunk document exists (with an empty or unreadable body,
            // or written meanwhile): it is left as it is.
            if (strict || e.status() != 409)
                throw;
        }
    }
    // completed when at least one chunk was written now. complete when none was missing, or when
    // every missing chunk met a tolerated 409.
    co_return wrote ? Completion::completed : Completion::complete;
}

// Checks in order: the header's counts, the number of listed chunk documents, each chunk's index
// and data, whether the joined text is valid Base64, and finally the decoded size and SHA-256
// against localBytes. The first check that fails throws.
QCoro::Task<> PhotoVaultWriter::verifyManagerImportedVaultPhoto(QByteArray localBytes, QString project,
                                                                QString path)
{
    auto read = m_firestore.readFirestoreDocumentData(path, project);
    const Json header = co_await std::move(read);
    const qint64 chunkCount = wholeNumber(header, kChunkCount).value_or(0);
    const qint64 sizeBytes = wholeNumber(header, kSizeBytes).value_or(-1);
    // A missing chunkCount reads as 0 and a missing sizeBytes as -1, so either one fails here. A
    // header with a chunk count of 0 fails as well.
    if (chunkCount <= 0 || sizeBytes < 0)
        throw Error(QStringLiteral("Photo vault header is incomplete: ") + path);

    // This listing includes the data, since the bytes are reassembled here.
    auto list = m_firestore.firestoreListDocuments(chunksPath(path), 500, project);
    const std::vector<Json> listed = co_await std::move(list);
    if (qint64(listed.size()) != chunkCount)
        throw Error(QStringLiteral("Photo vault missing chunks at ") + path + QStringLiteral(": ")
                    + QString::number(listed.size()) + QLatin1Char('/') + QString::number(chunkCount));
    std::map<qint64, QByteArray> slices;
    for (const Json &doc : listed) {
        const Json data = FirestoreClient::firestoreDocumentData(doc);
        const auto index = wholeNumber(data, kIndex);
        const QString text = plainText(data.value(kData, Json()));
        // Together with the count check above, this means each index from 0 to chunkCount - 1
        // appears exactly once.
        if (!index || *index < 0 || *index >= chunkCount || text.isEmpty() || slices.count(*index))
            throw Error(QStringLiteral("Invalid or duplicate photo chunk at ") + path);
        slices[*index] = text.toLatin1();
    }
    QByteArray joined;
    // std::map iterates in ascending index order, so the slices join in written order whatever
    // order the listing returned.
    for (const auto &[i, slice] : slices)
        joined += slice;
    const auto decoded = QByteArray::fromBase64Encoding(joined, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw Error(QStringLiteral("Photo vault data at ") + path + QStringLiteral(" is not valid Base64."));
    // The decoded size is checked against the header's recorded value before the hashes of the two
    // byte arrays are compared.
    if (decoded.decoded.size() != sizeBytes || sha256Hex(decoded.decoded) != sha256Hex(localBytes))
        throw Error(QStringLiteral("Photo content differs from source at ") + path
                    + QStringLiteral(". Existing photo data was not overwritten."));
}

} // namespace ostrel
