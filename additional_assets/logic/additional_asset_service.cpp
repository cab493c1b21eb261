/*
 * Reads and writes a pin's additional assets and their vault photographs in the live database,
 * always through the shared gateway as the already signed-in user. Listing pages through the pin's
 * auditAssets collection, decodes each document, stamps its id and update time, and sorts by name.
 * Saving finds which of the ten saved fields changed and commits only those under a revision
 * guard. After a precondition refusal or a lost connection it re-reads the document to decide
 * whether the write landed, whether to retry on the newer revision, or to refuse. Loading a
 * photograph checks a vault header record, pages its chunk documents, and verifies their order,
 * length and Base64 before returning bytes; a missing header falls back to the general vault
 * reader.
 */
#include "additional_assets/logic/additional_asset_service.h"

#include "additional_assets/logic/asset_values.h"

#include "common/error.h"
#include "live/client/auth_session.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"
#include "net/http_client.h"
#include "photos/logic/photo_references.h"
#include "photos/logic/photo_vault_reader.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ostrel {

using additional_assets::asText;
using additional_assets::decodeFields;
using additional_assets::decodeValue;
using additional_assets::encodeValue;
using additional_assets::textForm;

namespace {

const QString kNotSignedIn = QStringLiteral("Manager is not signed in.");

// Gives an empty string for a non-object, a missing key or a non-string value, so callers treat an
// absent name, update time or page token alike; an empty page token ends the paging loops.
QString jsonText(const Json &object, const char *key)
{
    if (!object.is_object())
        return QString();
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}

// A parse error or a top level that is not an object both yield null Json, so callers need only
// one is_object() test instead of catching.
Json parseObject(const HttpResponse &response)
{
    try {
        Json body = Json::parse(response.text().toStdString());
        return body.is_object() ? body : Json();
    } catch (const Json::exception &) {
        return Json();
    }
}

// A whole number of a decoded record field: a missing or null one is 0;
// nothing when it is not a number.
std::optional<qint64> wholeNumber(const Json &plain, const char *key, qint64 missing)
{
    // `missing` is what an absent or null key reads as: callers pass 0 for header counts, which
    // the positive check then rejects, and -1 for a chunk index, which no position in the order
    // check can match.
    auto it = plain.find(key);
    if (it == plain.end() || it->is_null())
        return missing;
    if (it->is_number_integer())
        return it->get<qint64>();
    // A float is truncated toward zero, e.g. 3.9 gives 3; NaN or an infinity gives nothing, so the
    // caller reports bad metadata instead of converting it.
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        return qint64(d);
    }
    return std::nullopt;
}

// Each id names exactly one path segment, so an id from live data can never
// point the request (which carries the ID token) at another document.
QString segment(const QString &id)
{
    if (!isSinglePathSegment(id))
        throw Error(QStringLiteral("Invalid additional asset path."));
    return id;
}

// The no-cache headers make a re-read after a refused save reflect the document as it is now. Each
// caller passes its own deadline: a list page or a single read.
HttpRequest readRequest(QUrl url, std::chrono::milliseconds deadline)
{
    HttpRequest request;
    request.url = std::move(url);
    request.addHeader("Cache-Control", "no-cache");
    request.addHeader("Pragma", "no-cache");
    request.deadline = deadline;
    return request;
}

} // namespace

// listAssets always sets "id", so this is empty only for an asset that was built elsewhere.
QString AdditionalAsset::id() const
{
    return asText(values.value("id", Json()));
}

QString AdditionalAsset::revision() const
{
    return asText(values.value("_serverUpdateTime", Json()));
}

// Built once on first use. saveGuardedAsset walks it twice: first to encode and find the changed
// fields, then to take the re-read values of those left alone.
const QStringList &savedAssetFields()
{
    static const QStringList fields{QStringLiteral("name"),
                                    QStringLiteral("assetType"),
                                    QStringLiteral("surface"),
                                    QStringLiteral("modelTypes"),
                                    QStringLiteral("nozzles"),
                                    QStringLiteral("respondsToAutomation"),
                                    QStringLiteral("functionalityStatus"),
                                    QStringLiteral("note"),
                                    QStringLiteral("history"),
                                    QStringLiteral("version")};
    return fields;
}

AdditionalAssetService::AdditionalAssetService(std::shared_ptr<FirestoreClient> gateway)
    : m_gateway(std::move(gateway))
{
}

// With no session, this returns false without any request. Any exception while reading the user is
// logged and treated as signed out, so callers raise the not-signed-in error instead of passing
// the failure on.
QCoro::Task<bool> AdditionalAssetService::hasCurrentUser()
{
    AuthSession *session = AuthSession::of(m_gateway->authClient());
    if (!session)
        co_return false;
    try {
        auto current = session->currentUser();
        const std::optional<AuthUser> user = co_await std::move(current);
        co_return user.has_value();
    } catch (const std::exception &e) {
        qWarning("Could not read the signed-in user: %s", e.what());
        co_return false;
    } catch (...) {
        qWarning("Could not read the signed-in user.");
        co_return false;
    }
}

QCoro::Task<HttpResponse> AdditionalAssetService::sendAsManager(HttpRequest request)
{
    auto sending = m_gateway->sendAuthorised(std::move(request), LiveSignIn::CurrentUserOnly);
    co_return co_await std::move(sending);
}

// Only LiveSignInError is translated; HTTP statuses and other failures reach the caller unchanged.
QCoro::Task<HttpResponse> AdditionalAssetService::sendSignedIn(HttpRequest request)
{
    try {
        auto sending = sendAsManager(std::move(request));
        co_return co_await std::move(sending);
    } catch (const LiveSignInError &) {
        throw Error(kNotSignedIn);
    }
}

QCoro::Task<QString> AdditionalAssetService::projectId()
{
    auto project = m_gateway->configuredFirebaseProjectId();
    co_return co_await project;
}

QCoro::Task<std::vector<AdditionalAsset>> AdditionalAssetService::listAssets(QString workspaceId, QString pinId)
{
    auto userTask = hasCurrentUser();
    if (!co_await std::move(userTask))
        throw Error(kNotSignedIn);
    auto projectTask = projectId();
    const QString project = co_await projectTask;
    // The workspace id is trimmed and upper-cased, while the pin id is only trimmed. For example,
    // " ab12 " becomes "AB12". Each id is then checked as a single segment before any request is
    // built.
    const QString collection = QStringLiteral("workspaces/") + segment(workspaceId.trimmed().toUpper())
                               + QStringLiteral("/pins/") + segment(pinId.trimmed()) + QStringLiteral("/auditAssets");

    std::vector<AdditionalAsset> assets;
    QString pageToken;
    // Pages of 100 documents; the loop ends when a response carries no nextPageToken.
    do {
        QueryItems query{{QStringLiteral("pageSize"), QStringLiteral("100")}};
        if (!pageToken.isEmpty())
            query.emplace_back(QStringLiteral("pageToken"), pageToken);
        auto sending = sendSignedIn(readRequest(FirestoreClient::documentUrl(project, collection, query), m_gateway->timeouts().listPage));
        const HttpResponse response = co_await std::move(sending);
        if (response.status != 200)
            throw FirestoreHttpError(QStringLiteral("Firestore read failed: HTTP ") + QString::number(response.status),
                                     response.status);
        const Json body = parseObject(response);
        if (!body.is_object())
            throw Error(QStringLiteral("Unexpected Firestore response."));
        // A page without "documents", as for an empty collection, adds nothing instead of failing.
        // Documents without a fields object are skipped silently.
        if (auto docs = body.find("documents"); docs != body.end() && docs->is_array()) {
            for (const Json &doc : *docs) {
                if (!doc.is_object())
                    continue;
                auto fields = doc.find("fields");
                if (fields == doc.end() || !fields->is_object())
                    continue;
                AdditionalAsset asset;
                // The typed fields are kept as listed so that a save can send unchanged values
                // back exactly.
                asset.rawFields = *fields;
                asset.values = decodeFields(*fields);
                QString id;
                // A stored non-null "id" field wins. Otherwise the last segment of the document
                // name is used, e.g. ".../auditAssets/pump-2" gives "pump-2". Both added keys
                // overwrite anything the decoded fields held under those names.
                if (auto own = asset.values.find("id"); own != asset.values.end() && !own->is_null())
                    id = asText(*own);
                else
                    id = jsonText(doc, "name").section(QLatin1Char('/'), -1);
                asset.values["id"] = toStd(id);
                asset.values["_serverUpdateTime"] = toStd(jsonText(doc, "updateTime"));
                assets.push_back(std::move(asset));
            }
        }
        pageToken = jsonText(body, "nextPageToken");
    } while (!pageToken.isEmpty());

    // A stable sort, so assets whose lower-cased names are equal keep server order; an asset
    // without a name sorts as empty, first.
    std::stable_sort(assets.begin(), assets.end(), [](const AdditionalAsset &a, const AdditionalAsset &b) {
        return asText(a.values.value("name", Json())).toLower() < asText(b.values.value("name", Json())).toLower();
    });
    co_return assets;
}

QCoro::Task<SavedAsset> AdditionalAssetService::saveGuardedAsset(QString workspaceId, QString pinId, Json asset,
                                                                 QString revision, Json originalFields)
{
    // Without a timestamp revision the commit cannot be guarded, so this is checked before any
    // request.
    if (workspaceId.trimmed().isEmpty() || !isRevisionTimestamp(revision.trimmed()))
        throw Error(QStringLiteral("TEST access or cloud revision unavailable."));
    auto userTask = hasCurrentUser();
    if (!co_await std::move(userTask))
        throw Error(kNotSignedIn);

    // Every saved field in its typed form; only those that differ from what
    // was listed are written, so a value another client changed meanwhile is
    // never put back.
    Json fields = Json::object();
    QStringList changed;
    for (const QString &name : savedAssetFields()) {
        const std::string key = toStd(name);
        const Json value = asset.is_object() ? asset.value(key, Json()) : Json();
        const Json original = originalFields.is_object() ? originalFields.value(key, Json()) : Json();
        // encodeValue returns `original` itself when it still decodes to `value`, e.g. listed
        // {"stringValue":"Pump"} with name "Pump". An absent field with a null value encodes to a
        // nullValue, which differs from the null original; that is why the second test below is
        // needed.
        fields[key] = encodeValue(value, original);
        // An absent field and an empty value read the same.
        const bool unchanged = fields[key] == original || (original.is_null() && value.is_null());
        if (!unchanged)
            changed << name;
    }

    auto projectTask = projectId();
    const QString project = co_await projectTask;
    // The document id is taken from the asset's "id" and must also be a single segment.
    const QString path = QStringLiteral("workspaces/") + segment(workspaceId.trimmed().toUpper())
                         + QStringLiteral("/pins/") + segment(pinId.trimmed()) + QStringLiteral("/auditAssets/")
                         + segment(asText(asset.value("id", Json())));
    // A write refused for any reason other than the precondition is final, with no re-read.
    auto refused = [](int status) {
        return FirestoreWriteError(
            QStringLiteral("Cloud save refused (HTTP ") + QString::number(status)
                + QStringLiteral("). The cloud record was not overwritten. Refresh and reconcile before retrying."),
            status);
    };
    auto changedByOthers = [](int status) {
        return FirestorePreconditionError(
            QStringLiteral("Someone else changed this asset in the cloud while you edited it. The cloud record was not "
                           "overwritten. Refresh and reconcile before retrying."),
            status);
    };
    QString base = revision.trimmed();
    Json merged; // the re-read values, once a save is made on another client's revision
    // A refused revision is tried once more on the revision read after it,
    // when the other client changed none of the fields this save changes.
    // When the answer is lost (or a resend of this save is refused), the
    // record as it is now tells whether this save landed.
    for (int attempt = 0;; ++attempt) {
        int refusal = 0;
        bool preconditionRefused = false;
        try {
            // On success the commit's update time becomes the new revision. Merged values are
            // decoded only when an earlier pass merged another client's write.
            auto committing = m_gateway->commitGuardedUpdate(fields, changed, base, path, project, LiveSignIn::CurrentUserOnly);
            const QString updated = co_await std::move(committing);
            co_return SavedAsset{updated, fields, merged.is_null() ? Json() : decodeFields(fields)};
        } catch (const LiveSignInError &) {
            throw Error(kNotSignedIn);
        } catch (const FirestorePreconditionError &e) {
            refusal = e.status();
            preconditionRefused = true;
        } catch (const FirestoreWriteError &e) {
            throw refused(e.status());
        } catch (const LiveConnectionError &) {
            if (attempt >= 2)
                throw;
        }
        auto reading = sendSignedIn(readRequest(FirestoreClient::documentUrl(project, path), m_gateway->timeouts().read));
        const HttpResponse current = co_await std::move(reading);
        // A failed or unparseable re-read leaves `now` as null, which is reported as a change by
        // others.
        const Json document = current.status == 200 ? parseObject(current) : Json();
        const Json now = document.is_object() ? document.value("fields", Json::object()) : Json();
        const QString currentRevision = jsonText(document, "updateTime");
        if (!now.is_object() || currentRevision.isEmpty())
            throw changedByOthers(refusal);
        // The save landed when every changed field already holds this save's value, compared as
        // plain values so a difference in encoding alone does not count. With no changed fields,
        // landed stays true.
        bool landed = true;
        for (const QString &name : changed) {
            const std::string key = toStd(name);
            if (!sameFirestoreValue(firestoreFieldsToPlain(Json{{key, now.value(key, Json())}}),
                                    firestoreFieldsToPlain(Json{{key, fields.value(key, Json())}})))
                landed = false;
        }
        const bool untouched = currentRevision == base;
        // Possible outcomes: if the write landed, it returns now; if the revision is untouched
        // after a lost answer, it retries on the same base. Otherwise a second precondition
        // refusal is final. If not, each changed field must still hold its listed value, or
        // another client edited it. For example, this save changes "note" and the other client
        // changed only "surface": "note" still matches, so the save retries on the new revision.
        if (!landed && (!untouched || preconditionRefused)) {
            if (preconditionRefused && attempt > 0)
                throw changedByOthers(refusal);
            for (const QString &name : changed) {
                const std::string key = toStd(name);
                const Json original = originalFields.is_object() ? originalFields.value(key, Json()) : Json();
                if (now.value(key, Json()) != original)
                    throw changedByOthers(refusal);
            }
        }
        // The fields this save leaves alone are now the other client's: what
        // the editor holds next, so its next save is checked against them.
        for (const QString &name : savedAssetFields()) {
            const std::string key = toStd(name);
            if (!changed.contains(name))
                fields[key] = now.value(key, Json());
        }
        // Set only when the revision moved, so mergedValues stays null when nobody else wrote.
        if (!untouched)
            merged = now;
        if (landed) // this save's own write, its answer lost
            co_return SavedAsset{currentRevision, fields, merged.is_null() ? Json() : decodeFields(fields)};
        // The next commit is guarded by the re-read revision.
        base = currentRevision;
    }
}

// For example, "a/b\\c.jpg" gives "c.jpg"; a path without separators is returned whole, and one
// ending in a separator gives an empty name.
QString AdditionalAssetService::photoFileName(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return path.split(separators).constLast();
}

QCoro::Task<QByteArray> AdditionalAssetService::loadAuditVaultPhoto(QString workspaceId, QString pinId,
                                                                    QString photoPath)
{
    auto userTask = hasCurrentUser();
    const bool signedIn = co_await userTask;
    if (workspaceId.trimmed().isEmpty() || !signedIn)
        throw Error(QStringLiteral("Audit photo viewing is TEST-only."));
    const QString fileName = photoFileName(photoPath.trimmed()).trimmed();
    if (!isSinglePathSegment(fileName))
        throw Error(QStringLiteral("Invalid photograph filename."));

    auto projectTask = projectId();
    const QString project = co_await projectTask;
    const QString workspace = workspaceId.trimmed().toUpper();
    const QString pin = pinId.trimmed();
    const QString recordPath = QStringLiteral("workspaces/") + segment(workspace) + QStringLiteral("/photo_vault/")
                               + ostrelVaultDocumentId(pin, fileName);

    // Not signed in and no token are told apart here (the gateway's words).
    auto get = [this](QUrl url) { return sendAsManager(readRequest(std::move(url), m_gateway->timeouts().read)); };

    auto headerTask = get(FirestoreClient::documentUrl(project, recordPath));
    const HttpResponse header = co_await std::move(headerTask);
    // Only a 404 header consults the general reader. If that gives no data or empty bytes, control
    // falls through to the status check, which throws with HTTP 404.
    if (header.status == 404) {
        PhotoVaultReader reader(m_gateway, project);
        const QString reference = QStringLiteral("ostrel-vault://") + ostrelUriComponent(workspace) + QLatin1Char('/')
                                  + ostrelUriComponent(pin) + QLatin1Char('/') + ostrelUriComponent(fileName);
        auto fallback = reader.readVaultPhotoDataUri(reference);
        const std::optional<QString> dataUri = co_await fallback;
        if (dataUri) {
            const std::optional<QByteArray> bytes = ostrelDataImageBytes(*dataUri);
            if (bytes && !bytes->isEmpty())
                co_return *bytes;
        }
    }
    if (header.status != 200)
        throw FirestoreHttpError(QStringLiteral("Photo vault lookup failed: HTTP ") + QString::number(header.status),
                                 header.status);
    const Json record = parseObject(header);
    if (!record.is_object() || !record.contains("fields") || !record["fields"].is_object())
        throw Error(QStringLiteral("Invalid photo vault metadata."));
    const Json meta = decodeFields(record["fields"]);
    // The header's own pinId and fileName must match the request exactly before any chunk is read.
    if (textForm(meta.value("pinId", Json())) != pin || textForm(meta.value("fileName", Json())) != fileName)
        throw Error(QStringLiteral("Photograph identity mismatch."));
    const auto chunkCount = wholeNumber(meta, "chunkCount", 0);
    const auto base64Length = wholeNumber(meta, "base64Length", 0);
    const auto sizeBytes = wholeNumber(meta, "sizeBytes", 0);
    // All three counts must be present, numeric, and above zero; a missing key reads as 0 and
    // fails here.
    if (!chunkCount || !base64Length || !sizeBytes || *chunkCount <= 0 || *base64Length <= 0 || *sizeBytes <= 0)
        throw Error(QStringLiteral("Photograph vault metadata is incomplete."));

    std::vector<std::pair<qint64, Json>> chunks;
    QString pageToken;
    do {
        QueryItems query{{QStringLiteral("pageSize"), QStringLiteral("100")}};
        if (!pageToken.isEmpty())
            query.emplace_back(QStringLiteral("pageToken"), pageToken);
        auto pageTask = get(FirestoreClient::documentUrl(project, recordPath + QStringLiteral("/chunks"), query));
        const HttpResponse page = co_await std::move(pageTask);
        if (page.status != 200)
            throw FirestoreHttpError(QStringLiteral("Photo chunk retrieval failed: HTTP ")
                                         + QString::number(page.status),
                                     page.status);
        const Json body = parseObject(page);
        if (!body.is_object())
            throw Error(QStringLiteral("Invalid photo chunk response."));
        if (auto docs = body.find("documents"); docs != body.end() && docs->is_array()) {
            for (const Json &doc : *docs) {
                // Unlike listing, one malformed chunk fails the whole read rather than being
                // skipped.
                if (!doc.is_object() || !doc.contains("fields") || !doc["fields"].is_object())
                    throw Error(QStringLiteral("Invalid photograph chunk document."));
                Json chunk = decodeFields(doc["fields"]);
                const auto index = wholeNumber(chunk, "index", -1);
                if (!index)
                    throw Error(QStringLiteral("Photograph chunk order is incorrect."));
                chunks.emplace_back(*index, std::move(chunk));
            }
        }
        pageToken = jsonText(body, "nextPageToken");
    } while (!pageToken.isEmpty());

    // After sorting by index, the count must equal chunkCount and position i must hold index i.
    // For example, indexes 0,1,1 with a count of 3 fail at position 2, and 0,2,3 fail at position
    // 1.
    std::stable_sort(chunks.begin(), chunks.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    if (qint64(chunks.size()) != *chunkCount)
        throw Error(QStringLiteral("Missing photograph chunks: ") + QString::number(chunks.size()) + QLatin1Char('/')
                    + QString::number(*chunkCount));
    QString joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].first != qint64(i))
            throw Error(QStringLiteral("Photograph chunk order is incorrect."));
        const Json data = chunks[i].second.value("data", Json());
        // A chunk without data adds nothing; the length check below then catches the gap.
        if (!data.is_null())
            joined += textForm(data);
    }
    if (joined.size() != *base64Length)
        throw Error(QStringLiteral("Photograph encoded length mismatch."));
    const auto decoded = QByteArray::fromBase64Encoding(joined.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Decoding aborts on malformed Base64, and the pattern also rejects any character outside the
    // standard alphabet and '='.
    if (!decoded || joined.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9+/=]"))))
        throw Error(QStringLiteral("Photograph data is not valid Base64."));
    // The decoded size must equal the header's sizeBytes.
    if (decoded.decoded.size() != *sizeBytes)
        throw Error(QStringLiteral("Photograph byte count mismatch."));
    co_return decoded.decoded;
}

} // namespace ostrel
