// The send and the add to an existing workspace when the program's shell
// goes away in the middle of their work: each flow is held at one request,
// the shell state (the owner of the flows and of everything they report to)
// is deleted, the request is let go, and the flow ends without a crash,
// without another request, without a store save, a toast or a dialog.
#include "send_fakes.h"
#include "single_file_fakes.h"
#include "../import/import_fixtures.h"
#include "../live/live_sync_fakes.h"
#include "tests/support/gated_http_client.h"

#include "send/logic/send_to_live.h"
#include "send/logic/single_file_add.h"

#include "common/config.h"
#include "import/workspace_from_import/workspace_from_import.h"
#include "live/sync/live_workspace_sync.h"

#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

using Action = SingleFileReview::Action;

bool isWrite(const HttpRequest &r) { return r.method != "GET"; }
bool isPinListing(const HttpRequest &r) { return r.method == "GET" && r.url.path().endsWith(QLatin1String("/pins")); }

// Runs `flow` to its end and says so.
QCoro::Task<> marking(QCoro::Task<> flow, bool *done)
{
    co_await std::move(flow);
    *done = true;
}

QCoro::Task<> sending(QPointer<SendToLive> send, WorkspaceRecord source)
{
    auto upload = send->uploadImportedWorkspaceToLive(source, QStringLiteral("AB12"), QString(), SendOptions());
    co_await std::move(upload);
}

// Where a flow is held while the shell goes: the request it waits at.
struct HeldAt
{
    const char *what;
    std::function<bool(const HttpRequest &)> holds;
};

class LeavingFlows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!config::firebaseOptions().projectId.isEmpty())
            GTEST_SKIP() << "this build has a built-in project id";
        http.handler = [this](const HttpRequest &r) { return db.handle(r); };
        auth.user = AuthUser{QStringLiteral("u"), true};
        await(clientPrefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("demo")));
        client = std::make_shared<FirestoreClient>(http, &auth, &clientPrefs);
    }

    void load(const QList<WorkspaceRecord> &records, const QString &selected)
    {
        h.load(records, selected);
        sync = new LiveWorkspaceSync(*h.state, {client, std::make_shared<FakeLiveSyncDialogs>(), clock});
        send = new SendToLive(*h.state, {client, sendDialogs, clock, sync});
    }

    // Starts the flow, holds the first request `holds` picks, deletes the
    // shell state while it waits, lets it go and waits for the flow to end;
    // then nothing may follow the request that was in flight.
    void leaveWhileHeld(const std::function<QCoro::Task<>()> &start, std::function<bool(const HttpRequest &)> holds,
                        const char *what)
    {
        Gate gate;
        // A failed check leaves early: no later request may wait at a gate
        // that is gone.
        struct Ungate {
            GatedHttpClient &http;
            ~Ungate() { http.gate = nullptr; }
        } ungate{http};
        http.holds = std::move(holds);
        http.gate = &gate;
        bool done = false;
        QCoro::Task<> running = marking(start(), &done);
        ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1 || done; })) << what;
        ASSERT_FALSE(done) << what << ": the flow never reached the held request; "
                           << h.toaster.messages.join('|').toStdString();

        const qsizetype requests = http.requests.size();
        const QString stored = h.storedList();
        const qsizetype toasts = h.toaster.messages.size();
        const size_t confirmations = sendDialogs->confirmations.size();
        const int progressOpened = sendDialogs->opened;
        const bool reviewOpened = dialogs->reviewed != nullptr;
        h.state.reset(); // the flows' owner and everything they report to
        ASSERT_TRUE(send.isNull()) << what;

        http.gate = nullptr;
        gate.open();
        ASSERT_TRUE(waitUntil([&] { return done; })) << what << ": the flow never ended";
        drainEvents();

        EXPECT_EQ(http.requests.size(), requests) << what << ": a request followed the shell's end";
        EXPECT_EQ(h.storedList(), stored) << what << ": the store was saved after the shell's end";
        EXPECT_EQ(h.toaster.messages.size(), toasts) << what << ": " << h.toaster.messages.join('|').toStdString();
        EXPECT_EQ(sendDialogs->confirmations.size(), confirmations) << what;
        EXPECT_EQ(sendDialogs->opened, progressOpened) << what;
        EXPECT_EQ(dialogs->reviewed != nullptr, reviewOpened) << what;
    }

    // A fresh database and request log for the next case.
    void startOver()
    {
        db.documents.clear();
        http.requests.clear();
        sendDialogs = std::make_shared<FakeSendDialogs>();
    }

    FakeFirestore db;
    GatedHttpClient http;
    FakeAuthClient auth;
    Preferences clientPrefs;
    std::shared_ptr<FirestoreClient> client;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeSendDialogs> sendDialogs = std::make_shared<FakeSendDialogs>();
    std::shared_ptr<FakeSingleFileAddDialogs> dialogs = std::make_shared<FakeSingleFileAddDialogs>();
    ShellHarness h;
    QPointer<LiveWorkspaceSync> sync;
    QPointer<SendToLive> send;
    QTemporaryDir dir;
};

// The send of a local workspace, held at its pre-check listing (before the
// confirmation) and at its first write (after it).
TEST_F(LeavingFlows, TheSendEndsWithTheShell)
{
    const HeldAt cases[] = {
        {"held at the pre-check listing", isPinListing},
        {"held at the first write", isWrite},
    };
    for (const HeldAt &c : cases) {
        SCOPED_TRACE(c.what);
        startOver();
        db.put(QStringLiteral("workspaces/AB12"), Json{{"name", "Harbour"}});
        const WorkspaceRecord source =
            workspace(QStringLiteral("42"), QStringLiteral("Site A"),
                      {asset(QStringLiteral("a1"), QStringLiteral("Pump 1")),
                       asset(QStringLiteral("a2"), QStringLiteral("Pump 2"), -33.8),
                       asset(QStringLiteral("a3"), QStringLiteral("Pump 3"), -33.7)},
                      QStringLiteral("AB12"), QStringLiteral("local_import"));
        load({source}, source.id());
        leaveWhileHeld([&] { return sending(send, source); }, c.holds, c.what);
    }
}

// The add of one file to a live workspace, held while it reads the
// destination (before the review) and at the strict add's first write
// (after the review approved the pins).
TEST_F(LeavingFlows, TheAddToAnExistingWorkspaceEndsWithTheShell)
{
    const QString kml = dir.filePath(QStringLiteral("survey.kmz"));
    writeZip(kml, {{"doc.kml", kmlWith({{"Hydrant", "18.41,-33.91,0", "H1", ""},
                                        {"Tank", "18.42,-33.92,0", "T1", ""}})}});
    const ImportResult analysed = analyseKml(kml);
    ASSERT_TRUE(analysed.readyForWorkspace());
    QTemporaryDir data;

    const HeldAt cases[] = {
        {"held while the destination is read", isPinListing},
        {"held at the first write", isWrite},
    };
    for (const HeldAt &c : cases) {
        SCOPED_TRACE(c.what);
        startOver();
        dialogs = std::make_shared<FakeSingleFileAddDialogs>();
        dialogs->destination = QStringLiteral("ABCD1234");
        dialogs->script = {Action::import};
        db.put(QStringLiteral("workspaces/ABCD1234"), Json{{"name", "Harbour Park"}});
        db.put(QStringLiteral("workspaces/ABCD1234/pins/L1"), Json{{"title", "Valve"}, {"lat", -33.0}, {"lng", 18.0}});
        load({workspace(QStringLiteral("live_1"), QStringLiteral("Harbour live"), {}, QStringLiteral("ABCD1234"))},
             QStringLiteral("live_1"));
        auto importService = std::make_shared<WorkspaceFromImportService>(*h.state, &h.shellDialogs);
        importService->setDataDirectory(data.path());
        QPointer<SingleFileAdd> add = new SingleFileAdd(*h.state, {client, dialogs, importService, clock, sync, send});

        leaveWhileHeld([&] { return add->previewImportToExistingWorkspace(analysed); }, c.holds, c.what);
        EXPECT_TRUE(add.isNull());
    }
}

} // namespace
