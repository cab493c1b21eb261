/*
 * Test doubles that let the live sync logic run with no network. FakeFirestore turns HTTP requests
 * into reads and writes on an in-memory map of typed field objects: GETs of documents or paged
 * collection listings, create-only POSTs, overwriting PATCHes and DELETEs. An optional intercept
 * hook can answer any request with a status first. FakeClock gives a fixed or real time, and its
 * waits finish at once after running a hook, so tests can change the database or the selection
 * between verification passes. The dialog and toaster fakes return preset answers and record what
 * they were asked. The builders and ShellHarness write serialized records into preferences before
 * a shell state loads them.
 */
#pragma once
// Fakes for the live sync tests: a small in-memory document database behind
// FakeHttpClient, a clock whose waits end at once, scripted dialogs, and a
// shell state with a recording toaster.
#include "live/sync/live_sync_interfaces.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"
#include "workspace/logic/workspace_model.h"

#include "common/json.h"
#include "live/client/fake_auth_client.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"
#include "net/fake_http_client.h"
#include "common/preferences.h"

#include "test_support.h"

#include <QUrlQuery>

#include <functional>
#include <map>
#include <memory>

namespace ostrel::test {

// Documents by path ("workspaces/A/pins/p1") holding typed `fields`.
class FakeFirestore
{
public:
    // Keys are document paths without the database prefix, such as "workspaces/W1/pins/p0000".
    // Values are the typed `fields` object exactly as a write body carried it or as typed() built
    // it, so tests may also store raw typed JSON here directly.
    std::map<QString, Json> documents;
    // Answers a request before the database does (status, or 0 to go on).
    std::function<int(const HttpRequest &, const QString &path)> intercept;
    // Counts only POST creates and PATCHes that reach the map. DELETEs, 409 conflicts and requests
    // answered by intercept are not counted.
    int writes = 0;

    // Converts plain JSON values into Firestore typed field values through toFirestoreFields;
    // defined at the end of the file.
    static Json typed(const Json &plain);

    // Overwrites any existing document and does not count as a write, so seeding never shows up in
    // `writes`.
    void put(const QString &path, const Json &plainFields) { documents[path] = typed(plainFields); }

    HttpResponse handle(const HttpRequest &request)
    {
        const QString full = QUrl::fromPercentEncoding(request.url.path(QUrl::FullyEncoded).toUtf8());
        const int at = full.indexOf(QStringLiteral("/documents/"));
        // Everything after "/documents/" (11 characters) is the database path. For example,
        // ".../databases/(default)/documents/workspaces/W1/pins" gives "workspaces/W1/pins". The
        // path is percent-decoded first so it compares with the map's plain keys. A URL without
        // that segment yields an empty path.
        const QString path = at < 0 ? QString() : full.mid(at + 11);
        // Runs before the query or body are read, so it sees every request. A nonzero return
        // short-circuits with that status and an error body, even a 200, which tests use to make
        // every code look taken. Zero lets the map answer.
        if (intercept) {
            if (const int status = intercept(request, path))
                return FakeHttpClient::json(status, R"({"error":{}})");
        }
        const QUrlQuery query(request.url);
        // An odd segment count is a collection: "workspaces" (1) and "workspaces/W1/pins" (3) are
        // collections, while "workspaces/W1" (2) is a document.
        const bool collection = path.split(QLatin1Char('/')).size() % 2 == 1;
        if (request.method == "GET" && collection)
            return list(path, query.queryItemValue(QStringLiteral("pageSize")).toInt(),
                        query.queryItemValue(QStringLiteral("pageToken")));
        if (request.method == "GET") {
            auto it = documents.find(path);
            // A missing document gets the 404 that callers treat as "not found".
            if (it == documents.end())
                return FakeHttpClient::json(404, R"({"error":{"code":404}})");
            return FakeHttpClient::json(200, QByteArray::fromStdString(document(path, it->second).dump()));
        }
        const Json body = Json::parse(request.body.toStdString());
        if (request.method == "POST") {
            // The new document's id comes from the documentId query item. An existing id is
            // refused with 409, the create-only conflict that target creation relies on to avoid
            // replacing a workspace.
            const QString doc = path + QLatin1Char('/') + query.queryItemValue(QStringLiteral("documentId"));
            if (documents.count(doc))
                return FakeHttpClient::json(409, R"({"error":{"code":409}})");
            ++writes;
            documents[doc] = body["fields"];
            return FakeHttpClient::json(200, QByteArray::fromStdString(document(doc, body["fields"]).dump()));
        }
        // Replaces the whole fields object and creates the document if it is absent. No update
        // mask is applied.
        if (request.method == "PATCH") {
            ++writes;
            documents[path] = body["fields"];
            return FakeHttpClient::json(200, "{}");
        }
        // Deleting a missing document still answers 200.
        if (request.method == "DELETE") {
            documents.erase(path);
            return FakeHttpClient::json(200, "{}");
        }
        return FakeHttpClient::json(400, "{}");
    }

private:
    // Builds the REST document shape with a fixed project "p" and the "(default)" database around
    // the stored fields.
    static Json document(const QString &path, const Json &fields)
    {
        return Json{{"name", ("projects/p/databases/(default)/documents/" + path).toStdString()}, {"fields", fields}};
    }

    // Keeps only direct children. For collection "workspaces", "workspaces/W1" qualifies but
    // "workspaces/W1/pins/p1" does not, because its remainder still holds a slash. Iteration
    // follows the map's key order, so zero-padded ids list in numeric order.
    HttpResponse list(const QString &collection, int pageSize, const QString &token)
    {
        std::vector<QString> inCollection;
        for (const auto &[p, f] : documents) {
            if (p.startsWith(collection + QLatin1Char('/')) && !p.mid(collection.size() + 1).contains(QLatin1Char('/')))
                inCollection.push_back(p);
        }
        // The page token is the next start index as a decimal string. With 251 documents and a
        // page size of 100, the pages hold 0–99 (token "100"), 100–199 (token "200") and 200–250
        // (no token). The documents key is left out when a page is empty.
        const int start = token.isEmpty() ? 0 : token.toInt();
        Json out = Json::object();
        Json docs = Json::array();
        for (int i = start; i < int(inCollection.size()) && i < start + pageSize; ++i)
            docs.push_back(document(inCollection[i], documents[inCollection[i]]));
        if (!docs.empty())
            out["documents"] = docs;
        if (start + pageSize < int(inCollection.size()))
            out["nextPageToken"] = std::to_string(start + pageSize);
        return FakeHttpClient::json(200, QByteArray::fromStdString(out.dump()));
    }
};

class FakeClock : public LiveSyncClock
{
public:
    // Zero makes nowMicros fall back to the real UTC time. A nonzero value freezes it, so
    // generated workspace codes can be predicted.
    qint64 micros = 0; // 0: the real time
    // Incremented before onWait runs, so inside the hook the first wait sees 1. Tests read it as
    // the number of verification passes started.
    int waits = 0;
    // Called synchronously inside each wait, before the wait completes.
    std::function<void()> onWait;
    qint64 nowMicros() override { return micros ? micros : IsoTime::nowUtc().microsSinceEpoch(); }
    // The duration is ignored and the task completes at once.
    QCoro::Task<> wait(std::chrono::milliseconds) override
    {
        ++waits;
        if (onWait)
            onWait();
        co_return;
    }
};

// Each ask returns the preset optional, where nullopt acts as a cancelled dialog, and records the
// arguments it received.
class FakeLiveSyncDialogs : public LiveSyncDialogs
{
public:
    std::optional<QString> code;
    std::optional<QString> siteName;
    std::optional<QString> target;
    QString askedInitialName;
    // Stays -1 until askNewLiveWorkspaceName is called.
    int askedPinCount = -1;
    // One "site|code" entry per showLiveWorkspaceCreated call.
    QStringList created;
    // Holds the most recent question passed to askLiveTargetForLocalEdit.
    std::optional<LocalEditTargetQuestion> question;

    QCoro::Task<std::optional<QString>> askLiveWorkspaceCode() override { co_return std::optional<QString>(code); }
    QCoro::Task<std::optional<QString>> askNewLiveWorkspaceName(QString initialName, int pinCount) override
    {
        askedInitialName = initialName;
        askedPinCount = pinCount;
        co_return std::optional<QString>(siteName);
    }
    QCoro::Task<> showLiveWorkspaceCreated(QString site, QString c) override
    {
        created << site + QLatin1Char('|') + c;
        co_return;
    }
    QCoro::Task<std::optional<QString>> askLiveTargetForLocalEdit(LocalEditTargetQuestion q) override
    {
        question = q;
        co_return std::optional<QString>(target);
    }
};

class RecordingToaster : public Toaster
{
public:
    // Every toast in call order; tests compare the whole list, its size or its last entry.
    QStringList messages;
    void toast(const QString &message) override { messages << message; }
};

// Text dialogs always cancel, confirmations are always declined, and closing does nothing.
class NoShellDialogs : public ShellDialogs
{
public:
    QCoro::Task<std::optional<QString>> textDialog(const QString &, const QString &, const QString &) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<bool> confirm(const QString &, const QString &, const QString &) override { co_return false; }
    void closeTopDialogIfPossible() override {}
};

// A blank name becomes "Pin <id>". Tests set firestoreDebugJson on pins meant to have come from
// live and leave it empty for pins made locally.
inline WorkspaceAsset asset(const QString &id, const QString &name = QString(), double lat = -33.9, double lng = 18.4,
                            QStringList attachments = {}, QString debugJson = QString())
{
    WorkspaceAsset::Fields f;
    f.id = id;
    f.name = name.isEmpty() ? QStringLiteral("Pin ") + id : name;
    f.lat = lat;
    f.lng = lng;
    f.attachmentPaths = std::move(attachments);
    f.firestoreDebugJson = std::move(debugJson);
    return WorkspaceAsset(f);
}

// Uses the fixed old lastSyncIso so tests can see whether a sync replaced it. The source type
// defaults to "firestore".
inline WorkspaceRecord workspace(const QString &id, const QString &name, QList<WorkspaceAsset> assets = {},
                                 std::optional<QString> remote = std::nullopt,
                                 QString sourceType = QStringLiteral("firestore"))
{
    WorkspaceRecord::Fields f;
    f.id = id;
    f.name = name;
    f.assets = std::move(assets);
    f.remoteWorkspaceId = std::move(remote);
    f.sourceType = std::move(sourceType);
    f.lastSyncIso = QStringLiteral("2020-01-01T00:00:00.000");
    return WorkspaceRecord(f);
}

// A loaded shell state over a private store.
struct ShellHarness {
    Preferences prefs;
    RecordingToaster toaster;
    NoShellDialogs shellDialogs;
    // Null until load() runs; each load replaces it with a fresh state.
    std::unique_ptr<OstrelManagerShellState> state;

    // Stores the serialized list and the selection in prefs before constructing the state, because
    // loadWorkspaces reads them from there.
    void load(const QList<WorkspaceRecord> &records, const QString &selected)
    {
        Json list = Json::array();
        for (const auto &w : records)
            list.push_back(w.toJson());
        await(prefs.setString(QString::fromUtf8(OstrelManagerShellState::kWorkspacesKey), fromStd(list.dump())));
        await(prefs.setString(QString::fromUtf8(OstrelManagerShellState::kSelectedWorkspaceKey), selected));
        state = std::make_unique<OstrelManagerShellState>(prefs, toaster, shellDialogs);
        await(state->loadWorkspaces());
    }
    // Returns the raw stored JSON text, or empty when nothing is stored. Tests compare snapshots
    // of it to tell whether a run saved anything.
    QString storedList() const
    {
        return prefs.getString(QString::fromUtf8(OstrelManagerShellState::kWorkspacesKey)).value_or(QString());
    }
    // Searches the state's current in-memory list by exact id and returns nullopt when no record
    // matches.
    std::optional<WorkspaceRecord> record(const QString &id) const
    {
        for (const auto &r : state->workspaces())
            if (r.id() == id)
                return r;
        return std::nullopt;
    }
};

inline Json FakeFirestore::typed(const Json &plain) { return toFirestoreFields(plain); }

} // namespace ostrel::test
