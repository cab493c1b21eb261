/*
 * Reads the additional assets stored under each scoped pin from the Firestore REST API, page by
 * page, and turns each document's typed field values into plain JSON. `decodeReportAssetValue`
 * recurses through arrays and maps. `load` first checks the workspace ID, the signed-in user and a
 * non-empty ID token. It then walks the pins in order and, within each pin, follows
 * `nextPageToken` until it comes back empty. One key set spans the whole run and catches duplicate
 * pin/asset pairs, while a per-pin token set catches repeated page tokens. Every check throws, so
 * the vector is only ever returned complete.
 */
#include "reporting/logic/additional_report_assets.h"

#include "common/config.h"
#include "live/client/auth_session.h"
#include "live/client/firestore_client.h"
#include "net/http_client.h"
#include "reporting/logic/report_errors.h"
#include "workspace/logic/json_rules.h"
#include "workspace/logic/text_rules.h"
#include "workspace/logic/workspace_model.h"

#include <QSet>
#include <QUrl>

#include <cmath>

namespace ostrel {

namespace {

using jsonrules::textOf;

// A null value becomes an empty QString rather than being passed to textOf, so a null stringValue
// or timestampValue decodes to "".
QString textValue(const Json &value) { return value.is_null() ? QString() : textOf(value); }

// Integer values arrive as decimal text, which is trimmed and parsed in base 10: " 42 " gives 42,
// while "4.2", "" or a number beyond qint64 leaves ok false and throws ReportFormatError.
Json parseInteger(const Json &value)
{
    bool ok = false;
    const qint64 n = trimmedText(textOf(value)).toLongLong(&ok, 10);
    if (!ok)
        throw ReportFormatError(QStringLiteral("Invalid Asset integer value."));
    return Json(n);
}

// A plain JSON number is kept as it is. The special values arrive only as the exact strings "NaN",
// "Infinity", "+Infinity" and "-Infinity"; any other text must parse to a finite double, so
// "1e400", which overflows to infinity, is rejected.
Json parseDouble(const Json &value)
{
    if (value.is_number())
        return Json(value.get<double>());
    const QString text = trimmedText(textOf(value));
    if (text == u"NaN")
        return Json(std::nan(""));
    if (text == u"Infinity" || text == u"+Infinity")
        return Json(HUGE_VAL);
    if (text == u"-Infinity")
        return Json(-HUGE_VAL);
    bool ok = false;
    const double d = text.toDouble(&ok);
    // toDouble also reads "inf" and "nan" spellings; only the forms above count.
    if (!ok || !std::isfinite(d))
        throw ReportFormatError(QStringLiteral("Invalid Asset double value."));
    return Json(d);
}

// Returns a pointer into `object`, valid while it lives, or nullptr when the key is absent; unlike
// jsonrules::present, a member holding null still counts as present here.
const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// "workspaces/W/pins/P/auditAssets/A7" gives "A7", and a name without a slash is returned whole; a
// trailing slash yields "", which the caller rejects as an empty asset ID.
QString lastSegment(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? name : name.mid(slash + 1);
}

// The version must be a positive number: an unsigned or signed integer above 0, or a finite double
// whose truncation is above 0, so 1.9 passes and 0.5 fails; absent, text or boolean versions fail.
bool versionIsValid(const Json *version)
{
    if (!version || !version->is_number())
        return false;
    if (version->is_number_integer())
        return version->is_number_unsigned() ? version->get<quint64>() > 0 : version->get<qint64>() > 0;
    const double d = version->get<double>();
    return std::isfinite(d) && std::trunc(d) > 0;
}

} // namespace

// Keys are tried in a fixed order and the first one present decides the type, so
// {"integerValue":"7"} gives 7. Any other value kind, or an object with none of these keys, ends
// in ReportFormatError.
Json decodeReportAssetValue(const Json &value)
{
    if (!value.is_object())
        throw ReportFormatError(QStringLiteral("Invalid Firestore Asset value."));
    if (const Json *v = member(value, "stringValue"))
        return Json(textValue(*v).toStdString());
    if (const Json *v = member(value, "integerValue"))
        return parseInteger(*v);
    if (const Json *v = member(value, "doubleValue"))
        return parseDouble(*v);
    // A booleanValue that is not itself a JSON boolean decodes to false instead of throwing.
    if (const Json *v = member(value, "booleanValue"))
        return Json(v->is_boolean() && v->get<bool>());
    if (const Json *v = member(value, "timestampValue"))
        return Json(textValue(*v).toStdString());
    // Only the key's presence matters here; its content is ignored.
    if (member(value, "nullValue"))
        return Json(nullptr);
    if (const Json *v = member(value, "arrayValue")) {
        if (!v->is_object())
            throw ReportFormatError(QStringLiteral("Invalid Asset array."));
        Json out = Json::array();
        const Json *values = member(*v, "values");
        // An arrayValue without "values", or with null values, is an empty list, not an error.
        if (!values || values->is_null())
            return out;
        if (!values->is_array())
            throw ReportFormatError(QStringLiteral("Invalid Asset array contents."));
        for (const Json &element : *values)
            out.push_back(decodeReportAssetValue(element));
        return out;
    }
    if (const Json *v = member(value, "mapValue")) {
        if (!v->is_object())
            throw ReportFormatError(QStringLiteral("Invalid Asset map."));
        Json out = Json::object();
        const Json *fields = member(*v, "fields");
        // A mapValue without "fields", or with null fields, decodes to an empty object.
        if (!fields || fields->is_null())
            return out;
        if (!fields->is_object())
            throw ReportFormatError(QStringLiteral("Invalid Asset map fields."));
        for (auto it = fields->begin(); it != fields->end(); ++it)
            out[it.key()] = decodeReportAssetValue(it.value());
        return out;
    }
    throw ReportFormatError(QStringLiteral("Unsupported Firestore Asset value."));
}

// Delegates with default Options: an empty projectId, so the program's Firebase project is used,
// and a 30-second page deadline.
AdditionalReportAssetsLoader::AdditionalReportAssetsLoader(std::shared_ptr<FirestoreClient> gateway)
    : AdditionalReportAssetsLoader(std::move(gateway), Options())
{
}

AdditionalReportAssetsLoader::AdditionalReportAssetsLoader(std::shared_ptr<FirestoreClient> gateway, Options options)
    : m_gateway(std::move(gateway)), m_options(std::move(options))
{
}

QCoro::Task<std::vector<Json>> AdditionalReportAssetsLoader::load(WorkspaceRecord workspace,
                                                                  QList<WorkspaceAsset> scopedAssets,
                                                                  Progress progress)
{
    // The workspace ID is trimmed and upper-cased once; every path and the stored workspaceId
    // check use this form, so a stored "abc" matches a remote "ABC".
    const QString workspaceId = trimmedText(workspace.remoteWorkspaceId().value_or(QString())).toUpper();
    if (workspaceId.isEmpty())
        throw ReportStateError(QStringLiteral("Cannot verify additional Assets: cloud workspace ID is missing."));
    if (!isSinglePathSegment(workspaceId))
        throw ReportStateError(
            QStringLiteral("Cannot verify additional Assets: cloud workspace ID is not a valid document ID."));

    const QString notSignedIn = QStringLiteral("Report verification requires sign-in.");
    const QString noToken = QStringLiteral("Report authentication unavailable.");
    // A missing gateway or auth client leaves `session` null, and `user` then stays empty, so the
    // same not-signed-in error is raised.
    AuthSession *session = AuthSession::of(m_gateway ? m_gateway->authClient() : nullptr);
    std::optional<AuthUser> user;
    if (session) {
        auto current = session->currentUser();
        user = co_await std::move(current);
    }
    if (!user)
        throw ReportStateError(notSignedIn);
    // `session` is non-null here because `user` is only set inside the `if (session)` branch. Only
    // the token's presence is checked; each request gets its own authorisation from
    // sendAuthorised.
    auto tokenTask = session->currentUserIdToken();
    if ((co_await std::move(tokenTask)).trimmed().isEmpty())
        throw ReportStateError(noToken);

    const QString project =
        m_options.projectId.isEmpty() ? config::firebaseOptions().projectId : m_options.projectId;

    std::vector<Json> result;
    // This set spans all pins, while `seenTokens` below is reset for each pin.
    QSet<QString> seenAssetKeys;
    const qsizetype count = scopedAssets.size();
    for (qsizetype index = 0; index < count; ++index) {
        const QString pinId = trimmedText(scopedAssets.at(index).id());
        if (pinId.isEmpty())
            throw ReportStateError(QStringLiteral("Report includes a pin without an ID."));
        if (!isSinglePathSegment(pinId))
            throw ReportStateError(QStringLiteral("Cannot load additional Assets for pin ") + pinId
                                   + QStringLiteral(": the pin ID is not a valid document ID."));
        // For the first of three pins the message reads "Loading additional Assets 1/3...".
        if (progress)
            progress(QStringLiteral("Loading additional Assets ") + QString::number(index + 1) + QLatin1Char('/')
                     + QString::number(count) + QStringLiteral("..."));

        const QString collection = QStringLiteral("workspaces/") + workspaceId + QStringLiteral("/pins/") + pinId
                                   + QStringLiteral("/auditAssets");
        QSet<QString> seenTokens;
        QString pageToken;
        for (;;) {
            // The service returns at most 100 documents per page; a page token, when present,
            // continues from the previous page.
            QueryItems query{{QStringLiteral("pageSize"), QStringLiteral("100")}};
            if (!pageToken.isEmpty())
                query.emplace_back(QStringLiteral("pageToken"), pageToken);
            HttpRequest request;
            request.method = "GET";
            request.url = FirestoreClient::documentUrl(project, collection, query);
            request.deadline = m_options.pageTimeout;
            HttpResponse response;
            try {
                // Sign-in failures during a request map to the same two messages as the checks
                // above; other transport errors propagate unchanged.
                auto sent = m_gateway->sendAuthorised(std::move(request), LiveSignIn::CurrentUserOnly);
                response = co_await std::move(sent);
            } catch (const LiveSignInError &e) {
                throw ReportStateError(e.reason() == LiveSignInError::NotSignedIn ? notSignedIn : noToken);
            }
            // Any status other than 200, including 404 for a path that does not exist, stops the
            // whole load and names the pin.
            if (response.status != 200)
                throw ReportStateError(QStringLiteral("Cannot load additional Assets for pin ") + pinId
                                       + QStringLiteral(": HTTP ") + QString::number(response.status)
                                       + QLatin1Char('.'));

            // Text that is not JSON becomes a null body, so it fails with the same "Invalid Asset
            // cloud response." as JSON that is not an object.
            Json body;
            try {
                body = Json::parse(response.text().toStdString());
            } catch (const Json::exception &) {
                body = Json();
            }
            if (!body.is_object())
                throw ReportFormatError(QStringLiteral("Invalid Asset cloud response."));
            const Json *documents = jsonrules::present(body, "documents"); // null counts as absent
            if (documents && !documents->is_array())
                throw ReportFormatError(QStringLiteral("Invalid Asset document list."));

            // A page without documents adds nothing but may still carry a next-page token.
            if (documents) {
                for (const Json &document : *documents) {
                    const Json *name = document.is_object() ? member(document, "name") : nullptr;
                    const Json *fields = document.is_object() ? member(document, "fields") : nullptr;
                    if (!name || !name->is_string() || !fields || !fields->is_object())
                        throw ReportStateError(QStringLiteral("Incomplete cloud Asset document."));
                    // The asset ID always comes from the document name, never from the stored
                    // fields.
                    const QString assetId = lastSegment(textOf(*name));
                    if (assetId.isEmpty())
                        throw ReportStateError(QStringLiteral("Cloud Asset ID is empty."));

                    Json data = Json::object();
                    for (auto it = fields->begin(); it != fields->end(); ++it)
                        data[it.key()] = decodeReportAssetValue(it.value());

                    // A stored id, parentPinId or workspaceId is optional, but when present it
                    // must agree with the document path.
                    const Json *id = jsonrules::present(data, "id");
                    if (id && textOf(*id) != assetId)
                        throw ReportStateError(QStringLiteral("Cloud Asset identity mismatch."));
                    const Json *parent = jsonrules::present(data, "parentPinId");
                    if (parent && textOf(*parent) != pinId)
                        throw ReportStateError(QStringLiteral("Asset parent pin mismatch."));
                    const Json *owner = jsonrules::present(data, "workspaceId");
                    if (owner && textOf(*owner).toUpper() != workspaceId)
                        throw ReportStateError(QStringLiteral("Asset workspace mismatch."));
                    const Json *assetName = jsonrules::present(data, "name");
                    if (!assetName || trimmedText(textOf(*assetName)).isEmpty())
                        throw ReportStateError(QStringLiteral("Cloud Asset has no name."));
                    // history and photoPaths must both be arrays, though either may be empty.
                    const Json *history = jsonrules::present(data, "history");
                    const Json *photoPaths = jsonrules::present(data, "photoPaths");
                    if (!history || !history->is_array() || !photoPaths || !photoPaths->is_array())
                        throw ReportStateError(QStringLiteral("Asset history or photograph references invalid."));
                    if (!versionIsValid(jsonrules::present(data, "version")))
                        throw ReportStateError(QStringLiteral("Cloud Asset version invalid."));
                    for (const Json &path : *photoPaths) {
                        if (!path.is_string() || trimmedText(textOf(path)).isEmpty())
                            throw ReportStateError(QStringLiteral("Invalid Asset photo reference."));
                    }
                    // The key joins the pin and asset IDs, as in "P1/A7", so the same asset ID
                    // under two different pins is allowed, but the same pair twice is not.
                    const QString key = pinId + QLatin1Char('/') + assetId;
                    if (seenAssetKeys.contains(key))
                        throw ReportStateError(QStringLiteral("Duplicate Asset ID in report results."));
                    seenAssetKeys.insert(key);

                    // These overwrite or add the canonical forms, so every returned map carries
                    // all three fields, even when the document stored none of them.
                    data["id"] = assetId.toStdString();
                    data["parentPinId"] = pinId.toStdString();
                    data["workspaceId"] = workspaceId.toStdString();
                    result.push_back(std::move(data));
                }
            }

            // An absent, null or empty token ends the pages for this pin.
            const Json *next = jsonrules::present(body, "nextPageToken");
            const QString nextToken = next ? textOf(*next) : QString();
            if (nextToken.isEmpty())
                break;
            // Without this check, a service that kept returning the same token would loop forever.
            if (seenTokens.contains(nextToken))
                throw ReportStateError(QStringLiteral("Repeated Asset pagination token."));
            seenTokens.insert(nextToken);
            pageToken = nextToken;
        }
    }
    co_return result;
}

} // namespace ostrel
