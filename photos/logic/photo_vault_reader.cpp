/*
 * Reads a vault photo by listing the chunk documents under the record the reference names. When
 * that record has no chunks, it searches the vault's headers for the record's pin and file. The
 * chunks are then ordered and their text joined, and the joined text must decode as base64 before
 * it is wrapped as a data URI. readVaultPhotoDataUri is the entry point and turns every exception
 * from readOrThrow into nothing. The anonymous helpers read values out of the listed documents.
 */
#include "photos/logic/photo_vault_reader.h"

#include "common/config.h"
#include "common/error.h"
#include "common/json.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"
#include "net/http_client.h"
#include "photos/logic/photo_references.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel {

namespace {

// Reads fields[name].stringValue from a typed document. A wrong shape, a missing field or a
// non-string value gives an empty text.
QString typedString(const Json &fields, const char *name)
{
    if (!fields.is_object())
        return QString();
    auto it = fields.find(name);
    if (it == fields.end() || !it->is_object())
        return QString();
    auto s = it->find("stringValue");
    if (s == it->end() || !s->is_string())
        return QString();
    return QString::fromStdString(s->get<std::string>());
}

// The chunk's position: `index`, else `order`, else `chunkIndex`; numbers as
// whole numbers, other values parsed from their text, 0 otherwise.
qint64 chunkOrder(const Json &plain)
{
    // The first present, non-null field decides, even when it is unusable: an "index" whose text
    // doesn't parse gives 0 without looking at "order". Floats truncate toward zero, so 2.9
    // becomes 2, and NaN or infinity becomes 0.
    for (const char *name : {"index", "order", "chunkIndex"}) {
        auto it = plain.find(name);
        if (it == plain.end() || it->is_null())
            continue;
        if (it->is_number_integer())
            return it->get<qint64>();
        if (it->is_number_float()) {
            const double d = it->get<double>();
            return std::isfinite(d) ? qint64(d) : 0;
        }
        bool ok = false;
        const qint64 v = plainText(*it).trimmed().toLongLong(&ok);
        return ok ? v : 0;
    }
    return 0;
}

QString chunkText(const Json &plain)
{
    // Unlike chunkOrder, an empty value moves on to the next field name; the first non-empty text
    // wins.
    for (const char *name : {"data", "base64", "chunk", "bytes"}) {
        auto it = plain.find(name);
        if (it == plain.end() || it->is_null())
            continue;
        const QString text = it->is_string() ? QString::fromStdString(it->get<std::string>()) : plainText(*it);
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

QString imageType(const QString &file)
{
    // Anything not ending in .png or .webp, in any case, is labelled JPEG, including a name with
    // no extension.
    const QString lower = file.toLower();
    if (lower.endsWith(QLatin1String(".png")))
        return QStringLiteral("image/png");
    if (lower.endsWith(QLatin1String(".webp")))
        return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

} // namespace

PhotoVaultReader::PhotoVaultReader(std::shared_ptr<FirestoreClient> gateway, std::optional<QString> projectId)
    : m_gateway(std::move(gateway)), m_projectId(std::move(projectId))
{
}

QCoro::Task<std::optional<QString>> PhotoVaultReader::readVaultPhotoDataUri(QString reference)
{
    try {
        auto reading = readOrThrow(std::move(reference));
        co_return co_await reading;
    } catch (const std::exception &e) {
        // The gallery goes on to the photo's other sources.
        qWarning("Photo vault not read: %s", qUtf8Printable(errorText(e)));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> PhotoVaultReader::readOrThrow(QString reference)
{
    const std::optional<VaultReference> ref = ostrelParseVaultReference(reference);
    // The workspace is spliced into the collection path below, so one that fails the
    // single-segment test is refused before any request.
    if (!ref || !isSinglePathSegment(ref->workspace))
        co_return std::nullopt;
    // A configured project id wins over the built-in one. A blank result or a missing gateway
    // returns nothing.
    const QString project = (m_projectId ? *m_projectId : config::firebaseOptions().projectId).trimmed();
    if (project.isEmpty() || !m_gateway)
        co_return std::nullopt;

    // Every page of a listing through the gateway; a failed page, a body
    // that is no listing or a page token that comes back again fails it.
    std::shared_ptr<FirestoreClient> gateway = m_gateway;
    // project is captured by reference; every call of list happens inside this coroutine while it
    // is alive. Each listing asks for pages of 500.
    auto list = [gateway, &project](const QString &collection) {
        return gateway->firestoreListDocuments(collection, 500, project);
    };
    const QString vault = QStringLiteral("workspaces/") + ref->workspace + QStringLiteral("/photo_vault");
    const QString docId = ostrelVaultDocumentId(ref->pin, ref->file);

    // Example: workspace "w", pin "4" and file "a b.jpg" list
    // "workspaces/w/photo_vault/4__a_b.jpg/chunks".
    auto firstRead = list(vault + QLatin1Char('/') + docId + QStringLiteral("/chunks"));
    std::vector<Json> chunks = co_await std::move(firstRead);
    if (chunks.empty()) {
        // Another writer may have named the record differently: find its
        // header by the pin and file it records.
        auto headerList = list(vault);
        const std::vector<Json> headers = co_await std::move(headerList);
        QString found;
        for (const Json &doc : headers) {
            const Json fields = doc.value("fields", Json::object());
            if (typedString(fields, "pinId") != ref->pin || typedString(fields, "fileName") != ref->file)
                continue;
            const QString id = FirestoreClient::firestoreDocumentId(doc);
            if (id.isEmpty())
                continue;
            // Two matching headers with different ids are ambiguous, so nothing is returned rather
            // than one being picked. The same id listed twice is accepted.
            if (!found.isEmpty() && found != id)
                co_return std::nullopt; // ambiguous
            found = id;
        }
        // found == docId means that record's chunks were already listed empty, so there is no
        // second listing.
        if (found.isEmpty() || found == docId || !isSinglePathSegment(found))
            co_return std::nullopt;
        auto secondRead = list(vault + QLatin1Char('/') + found + QStringLiteral("/chunks"));
        chunks = co_await std::move(secondRead);
        if (chunks.empty())
            co_return std::nullopt;
    }

    std::vector<std::pair<qint64, QString>> ordered;
    ordered.reserve(chunks.size());
    for (const Json &doc : chunks) {
        const Json plain = FirestoreClient::firestoreDocumentData(doc);
        ordered.emplace_back(chunkOrder(plain), chunkText(plain));
    }
    // stable_sort keeps the listing order among equal positions, including every chunk whose
    // position defaulted to 0.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QString text;
    for (const auto &[order, data] : ordered)
        text += data;
    // Only the ends are trimmed; whitespace between chunks stays and fails the strict decode
    // below.
    text = text.trimmed();
    if (text.isEmpty())
        co_return std::nullopt;
    const QByteArray latin = text.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    // Decoding only validates: the result must be non-empty, and the text must survive the Latin-1
    // round trip unchanged. The URI then carries the original text, not re-encoded bytes.
    if (!decoded || decoded.decoded.isEmpty() || QString::fromLatin1(latin) != text)
        co_return std::nullopt;
    co_return QStringLiteral("data:") + imageType(ref->file) + QStringLiteral(";base64,") + text;
}

} // namespace ostrel
