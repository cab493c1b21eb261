/*
 * Tests of the workspace store codec, of how the shell state loads, saves, selects and edits
 * workspaces, and of the map display preferences. Most shell tests build a Fixture, seed the
 * stored list and selection through the shell's preference keys, await loadWorkspaces, and then
 * run commands. They check both the shell's state in memory and what the preferences hold
 * afterwards. The fake dialogs answer with whatever the test set and record each call. ScopedEnv
 * sets or clears environment variables for the data directory and backup tests. The two worker
 * tests hold a pin change part-way with semaphores so that other edits can happen in the middle of
 * it.
 */
#include "workspace/logic/map_display_preferences.h"
#include "common/preferences.h"
#include "qt_printers.h"
#include "workspace/logic/pin_lookup.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"
#include "seeded_shell_state.h"
#include "store_program_run.h"
#include "test_support.h"
#include "workspace/logic/workspace_store_codec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>

using namespace ostrel;
using ostrel::test::await;

namespace {

using test::FakeToaster;

// Unlike the quiet dialogs of the other store tests, these record every call and answer with
// fields that a test can set before each command.
class FakeDialogs : public ShellDialogs
{
public:
    QCoro::Task<std::optional<QString>> textDialog(const QString &title, const QString &label,
                                                   const QString &initial) override
    {
        // Recorded as title|label|initial, for example "Rename workspace|Workspace name|B" when
        // the current name is offered for editing.
        calls.append(title + "|" + label + "|" + initial);
        co_return textAnswer;
    }
    QCoro::Task<bool> confirm(const QString &title, const QString &text, const QString &action) override
    {
        // Only the title and the action button are joined into calls; the body text goes to
        // lastText, so only the newest confirm's text can be checked.
        calls.append(title + "|" + action);
        lastText = text;
        co_return confirmAnswer;
    }
    // Counts the requests, so a test can see how often the shell asked to close a dialog.
    void closeTopDialogIfPossible() override { ++closed; }

    // The default nullopt acts as a cancelled dialog; a test sets a string to give a typed answer.
    std::optional<QString> textAnswer;
    // The default true accepts every confirm; a test sets it to false to decline.
    bool confirmAnswer = true;
    QStringList calls;
    QString lastText;
    int closed = 0;
};

// Differs from test::record: no updatedAt and no coordinates, and every pin has the type "Valve".
// GlobalSearch relies on that type to find a pin by searching "valve". Pin ids are "<id>_p<i>",
// and pin names are "Hydrant <i>".
WorkspaceRecord record(const QString &id, const QString &name, int assets = 0)
{
    WorkspaceRecord::Fields f;
    f.id = id;
    f.name = name;
    for (int i = 0; i < assets; ++i) {
        WorkspaceAsset::Fields a;
        a.id = QStringLiteral("%1_p%2").arg(id).arg(i);
        a.name = QStringLiteral("Hydrant %1").arg(i);
        a.type = QStringLiteral("Valve");
        f.assets.append(WorkspaceAsset(a));
    }
    return WorkspaceRecord(f);
}

// The codec's encoding of a list, which is the text the shell writes under kWorkspacesKey.
QString storeText(const QList<WorkspaceRecord> &list) { return WorkspaceStoreCodec::encode(list); }

// One program's preferences with a shell over them. The shell member is declared last so that it
// is built after the preferences and fakes it refers to.
struct Fixture {
    Preferences prefs;
    FakeToaster toaster;
    FakeDialogs dialogs;
    test::SeededShellState shell{prefs, toaster, dialogs};

    // Each write is awaited, so both values are stored before a later loadWorkspaces reads them.
    // The text overload lets a test store broken or partial JSON as it stands.
    void seed(const QString &list, const QString &selected = {})
    {
        await(prefs.setString(OstrelManagerShellState::kWorkspacesKey, list));
        await(prefs.setString(OstrelManagerShellState::kSelectedWorkspaceKey, selected));
    }
    void seed(const QList<WorkspaceRecord> &list, const QString &selected = {}) { seed(storeText(list), selected); }
    QString storedList() const { return prefs.getString(OstrelManagerShellState::kWorkspacesKey).value_or("<none>"); }
    QString storedSelection() const
    {
        return prefs.getString(OstrelManagerShellState::kSelectedWorkspaceKey).value_or("<none>");
    }
    // Ids of the shell's list in order, for comparing the whole list in one assertion.
    QStringList ids() const
    {
        QStringList out;
        for (const auto &r : shell.workspaces())
            out.append(r.id());
        return out;
    }
};

// Changes one environment variable for a scope and puts it back on destruction.
class ScopedEnv
{
public:
    // The old value and whether the variable was set are both taken before the change. Keeping
    // m_had lets the destructor tell an unset variable from one set to the empty string, which
    // qgetenv alone cannot.
    ScopedEnv(const char *name, std::optional<QByteArray> value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        // A nullopt value clears the variable, so a test can check what happens when it is absent.
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; every use here passes a string
    // literal.
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

} // namespace

// encode must give exactly the text of a JSON array of each record's toJson, dumped. The record
// holds quotes, a backslash, control characters, a non-BMP character, thirds, very small and very
// large doubles, an empty photo name, embedded JSON, and default users and assets, so every
// escaping and number path is compared.
TEST(WorkspaceStoreCodec, EncodeMatchesJsonDump)
{
    WorkspaceAsset::Fields a;
    a.id = "p1";
    a.name = QString::fromUtf8("Caf\u00e9 \"A\"\\ \U0001F600");
    a.description = QString("line\nbreak\ttab\x01 ctrl") + QChar(0x7f) + QChar(0xA0);
    a.lat = 1.0 / 3.0;
    a.lng = 1e-7;
    a.photoNames = {"a.jpg", ""};
    a.firestoreDebugJson = R"({"documentId":"p1","simplifiedValues":{"x":[1,2.5,"y"]}})";
    WorkspaceRecord::Fields f;
    f.id = "w";
    f.logoPath = "c:\\logo.png";
    f.sidebarLogoPath = "s.png";
    f.homeLat = 1e21;
    f.homeZoom = 16;
    f.users = {WorkspaceUser()};
    f.assets = {WorkspaceAsset(a), WorkspaceAsset()};
    f.updatedAt = IsoTime::fromMicros(1700000000123456, true);
    const QList<WorkspaceRecord> list = {WorkspaceRecord(f), WorkspaceRecord::defaultWorkspace()};

    Json expected = Json::array();
    for (const auto &r : list)
        expected.push_back(r.toJson());
    EXPECT_EQ(WorkspaceStoreCodec::encode(list).toStdString(), expected.dump());

    // Encoding and then decoding gives a complete read of both records, and the first record's
    // JSON is unchanged by the round trip.
    const DecodedWorkspaceStore back = WorkspaceStoreCodec::decode(WorkspaceStoreCodec::encode(list));
    EXPECT_TRUE(back.complete);
    ASSERT_EQ(back.records.size(), 2);
    EXPECT_EQ(back.records[0].toJson(), list[0].toJson());
}

// Cases from the table: text that is not JSON, or that is not an array, gives no records and an
// incomplete read. A record with a field of the wrong type, such as homeLat as a string, stops the
// read there: "a" is kept and "c" after it is lost. Elements that are not objects (7 and "x") are
// skipped and the read still counts as complete.
TEST(WorkspaceStoreCodec, PartialReads)
{
    struct Case {
        QString text;
        int records;
        bool complete;
    };
    const Case cases[] = {
        {"not json", 0, false},
        {R"({"id":"a"})", 0, false},
        {R"([{"id":"a"},{"id":"b","homeLat":"1"},{"id":"c"}])", 1, false},
        {R"([{"id":"a"},7,"x",{"id":"c"}])", 2, true},
        {"[]", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const DecodedWorkspaceStore d = WorkspaceStoreCodec::decode(c.text);
        EXPECT_EQ(d.records.size(), c.records);
        EXPECT_EQ(d.complete, c.complete);
    }
}

// Before the load the shell reports loading. The first load over empty preferences writes "[]" and
// an empty selection. The placeholder workspace is named "No workspace".
TEST(ShellStore, FirstStartSavesEmptyStore)
{
    Fixture fx;
    EXPECT_TRUE(fx.shell.loading());
    await(fx.shell.loadWorkspaces());
    EXPECT_FALSE(fx.shell.loading());
    EXPECT_TRUE(fx.shell.workspaces().isEmpty());
    EXPECT_FALSE(fx.shell.selectedWorkspaceId());
    EXPECT_EQ(fx.shell.workspace().name(), "No workspace");
    EXPECT_EQ(fx.storedList(), "[]");
    EXPECT_EQ(fx.storedSelection(), "");
}

// The stored selection "gone" names no record, so the load moves it to the first id "a". The
// repaired value is written back without any toast.
TEST(ShellStore, SelectionRepairAndRewriteAfterFullRead)
{
    Fixture fx;
    fx.seed({record("a", "A"), record("b", "B")}, "gone");
    QSignalSpy spy(&fx.shell, &OstrelManagerShellState::changed);
    await(fx.shell.loadWorkspaces());
    EXPECT_GE(spy.count(), 1);
    EXPECT_EQ(fx.shell.selectedWorkspaceId(), "a");
    EXPECT_EQ(fx.storedSelection(), "a");
    EXPECT_TRUE(fx.toaster.messages.isEmpty());
}

// APPDATA points into the temporary folder, so managerDataDirectory, and the backups under it,
// land there for this test.
TEST(ShellStore, PartialReadIsBackedUpOnceBeforeItIsReplaced)
{
    QTemporaryDir dir;
    ScopedEnv appData("APPDATA", dir.path().toUtf8());
    Fixture fx;
    // The second record's homeLat is a string, so the read stops there: only "a" survives, and the
    // stored selection "c" falls back to "a".
    const QString stored = R"([{"id":"a","name":"A"},{"id":"b","homeLat":"12.5"},{"id":"c"}])";
    fx.seed(stored, "c");
    await(fx.shell.loadWorkspaces());
    EXPECT_EQ(fx.ids(), QStringList{"a"});
    EXPECT_EQ(fx.shell.selectedWorkspaceId(), "a");
    // Loading a partial read writes nothing. The raw text stays on disk until the first save.
    EXPECT_EQ(fx.storedList(), stored); // nothing written yet
    EXPECT_TRUE(fx.toaster.messages.isEmpty());

    // Said at start, with the copy made before anything is written.
    const QDir backups(OstrelManagerShellState::managerDataDirectory() + "/store-backups");
    const QStringList files = backups.entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile backup(backups.filePath(files[0]));
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(backup.readAll()), stored);
    // The message stays (a notice, not a toast that the next one replaces)
    // and names where the copy lies.
    ASSERT_EQ(fx.shell.state().notices.size(), 1);
    // The notice holds the backup's path in native separators, so it points the user to the copy.
    EXPECT_TRUE(fx.shell.state().notices[0].contains(QDir::toNativeSeparators(backups.filePath(files[0]))));

    EXPECT_TRUE(await(fx.shell.saveWorkspaces()));
    EXPECT_TRUE(fx.toaster.messages.isEmpty());
    // The save replaces the stored text with the list as read, which now holds only "a".
    EXPECT_NE(fx.storedList(), stored);

    // Later saves of the now healthy store make no further copies.
    EXPECT_TRUE(await(fx.shell.saveWorkspaces()));
    // A toast is shown here so that the test can check that toasts do not add to the notices.
    fx.shell.toast("Workspace created and opened.");
    EXPECT_EQ(backups.entryList(QDir::Files).size(), 1);
    EXPECT_EQ(fx.shell.state().notices.size(), 1);
    fx.shell.dismissNotice();
    EXPECT_TRUE(fx.shell.state().notices.isEmpty());
}

// A plain file named "file" sits where the preferences' folder "file/sub" would have to be
// created, so every write of these preferences fails.
TEST(ShellStore, FailedWriteIsReportedAndStateKept)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Preferences prefs(dir.filePath("file/sub/preferences.json"));
    FakeToaster toaster;
    FakeDialogs dialogs;
    test::SeededShellState shell(prefs, toaster, dialogs);
    // Setting loading to false marks the state as loaded without calling loadWorkspaces, since a
    // load over this path would fail too.
    shell.setState([](auto &s) { s.workspaces = {record("a", "A"), record("b", "B")}; s.loading = false; });
    dialogs.textAnswer = "Renamed";
    await(shell.renameWorkspace());
    // The rename stays in memory even though its save failed, and exactly one toast reports the
    // failure.
    EXPECT_EQ(shell.workspace().name(), "Renamed");
    ASSERT_EQ(toaster.messages.size(), 1);
    EXPECT_TRUE(toaster.messages[0].startsWith("Workspace changes could not be saved: ")) << toaster.messages[0].toStdString();
}

// Three saves are started before any of them is awaited, and they are awaited out of order. The
// store must still end with the newest list and the selection given to the last save.
TEST(ShellStore, OverlappingSavesEndWithNewestList)
{
    Fixture fx;
    fx.shell.setState([](auto &s) { s.workspaces = {record("a", "A")}; });
    auto first = fx.shell.saveWorkspaces();
    fx.shell.setState([](auto &s) { s.workspaces = {record("a", "A"), record("b", "B")}; s.selectedWorkspaceId = "b"; });
    auto second = fx.shell.saveWorkspaces();
    fx.shell.setState([](auto &s) { s.workspaces = {record("c", "C")}; });
    // This save stores "c" as the selection, replacing the "b" that the second save's state held.
    auto third = fx.shell.saveWorkspacesWithSelected("c");
    await(std::move(third));
    await(std::move(first));
    await(std::move(second));
    const DecodedWorkspaceStore stored = WorkspaceStoreCodec::decode(fx.storedList());
    ASSERT_EQ(stored.records.size(), 1);
    EXPECT_EQ(stored.records[0].id(), "c");
    EXPECT_EQ(fx.storedSelection(), "c");
}

// A correction matches by name and pin count. removeDemo removes "a" ("Demo" with 2 pins) but
// keeps "c" ("Demo" with 1 pin). link gives "Site" its remote id and sync status. With no
// corrections, all three records come back.
TEST(ShellStore, CorrectionTable)
{
    const QList<WorkspaceRecord> list = {record("a", "Demo", 2), record("b", "Site"), record("c", "Demo", 1)};
    StoreCorrection removeDemo{.name = "Demo", .assetCount = 2, .remove = true};
    StoreCorrection link{.name = "Site", .sourceType = QString("local_import"),
                         .correctedRemoteWorkspaceId = "LIVE1", .correctedSyncStatus = "Linked"};
    const QList<WorkspaceRecord> out = applyStoreCorrections(list, {removeDemo, link});
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].id(), "b");
    EXPECT_EQ(out[0].remoteWorkspaceId(), "LIVE1");
    EXPECT_EQ(out[0].syncStatus(), "Linked");
    EXPECT_EQ(out[1].id(), "c");
    EXPECT_EQ(applyStoreCorrections(list, {}).size(), 3);
}

// Each step checks the page, the workspace shown, and the selection stored in preferences.
TEST(ShellCommands, Selecting)
{
    Fixture fx;
    fx.seed({record("a", "A"), record("b", "B", 2), record("c", "C")}, "a");
    await(fx.shell.loadWorkspaces());

    fx.shell.setPage(ManagerPage::settings);
    fx.shell.selectWorkspacePreservePage("c");
    EXPECT_EQ(fx.shell.page(), ManagerPage::settings);
    EXPECT_EQ(fx.shell.workspace().id(), "c");
    EXPECT_EQ(fx.storedSelection(), "c");

    // An unknown id is stored as given ("nobody"), while the shown workspace falls back to the
    // first record and the page moves to the workspace page.
    await(fx.shell.selectWorkspace("nobody"));
    EXPECT_EQ(fx.shell.page(), ManagerPage::workspace);
    EXPECT_EQ(fx.shell.workspace().id(), "a"); // falls back to the first record
    EXPECT_EQ(fx.storedSelection(), "nobody");

    // Going to a workspace without pins changes nothing.
    fx.shell.setPage(ManagerPage::team);
    // "c" has no pins, so the only effect is a toast; the page stays on team.
    await(fx.shell.goToWorkspace("c"));
    EXPECT_EQ(fx.toaster.messages.last(), "C has no mapped pins to go to yet.");
    EXPECT_EQ(fx.shell.page(), ManagerPage::team);
    await(fx.shell.goToWorkspace("zz"));
    EXPECT_EQ(fx.toaster.messages.last(), "Workspace could not be found.");

    // "b" has two pins. Each go-to raises mapFocusRequest by one, even when "b" is already
    // selected, so the count after round n is n.
    for (int round = 1; round <= 2; ++round) { // also when already selected
        await(fx.shell.goToWorkspace("b"));
        EXPECT_EQ(fx.shell.mapFocusRequest(), round);
        EXPECT_EQ(fx.shell.page(), ManagerPage::workspace);
        EXPECT_EQ(fx.shell.selectedWorkspaceId(), "b");
        EXPECT_EQ(fx.toaster.messages.last(), "Map moved to B.");
        EXPECT_EQ(fx.storedSelection(), "b");
    }
}

TEST(ShellCommands, Renaming)
{
    Fixture fx;
    fx.seed({record("a", "A"), record("b", "B")}, "b");
    await(fx.shell.loadWorkspaces());
    // A cancelled dialog and a name of spaces and a no-break space both leave the name as it is
    // and show no toast.
    for (const std::optional<QString> &answer : {std::optional<QString>(), std::optional<QString>(" \u00a0 ")}) {
        fx.dialogs.textAnswer = answer;
        await(fx.shell.renameWorkspace());
        EXPECT_EQ(fx.shell.workspace().name(), "B");
        EXPECT_TRUE(fx.toaster.messages.isEmpty());
    }
    EXPECT_EQ(fx.dialogs.calls.first(), "Rename workspace|Workspace name|B");
    // The answer is trimmed at both ends before it is used and saved. The stored record at index 1
    // is "b", the selected one.
    fx.dialogs.textAnswer = "  North site ";
    await(fx.shell.renameWorkspace());
    EXPECT_EQ(fx.shell.workspace().name(), "North site");
    EXPECT_EQ(fx.toaster.messages, QStringList{"Workspace renamed."});
    EXPECT_EQ(WorkspaceStoreCodec::decode(fx.storedList()).records[1].name(), "North site");
}

TEST(ShellCommands, DeletingTheCurrentWorkspace)
{
    Fixture fx;
    fx.seed({record("a", "A")}, "a");
    await(fx.shell.loadWorkspaces());
    // With only one workspace the delete is refused before any confirm is asked.
    await(fx.shell.deleteWorkspace());
    EXPECT_EQ(fx.toaster.messages, QStringList{"You must keep at least one workspace."});
    EXPECT_TRUE(fx.dialogs.calls.isEmpty());

    // Three records with "b" selected. The first delete is declined and changes nothing; the
    // second is confirmed and removes "b", and the selection falls to the first record, "a".
    fx.shell.setState([](auto &s) { s.workspaces = {record("a", "A"), record("b", "B"), record("c", "C")}; s.selectedWorkspaceId = "b"; });
    fx.dialogs.confirmAnswer = false;
    await(fx.shell.deleteWorkspace());
    EXPECT_EQ(fx.ids(), (QStringList{"a", "b", "c"}));
    fx.dialogs.confirmAnswer = true;
    await(fx.shell.deleteWorkspace());
    EXPECT_EQ(fx.dialogs.calls.last(), "Delete workspace permanently?|Delete workspace");
    EXPECT_EQ(fx.dialogs.lastText,
              "Are you sure you want to permanently delete this local workspace?\n\nB\n\nThis will remove the local "
              "desktop workspace record, saved logo, imported pins/assets and workspace settings from this "
              "computer. This cannot be undone.");
    EXPECT_EQ(fx.ids(), (QStringList{"a", "c"}));
    EXPECT_EQ(fx.shell.selectedWorkspaceId(), "a");
    EXPECT_EQ(fx.toaster.messages.last(), "Workspace deleted.");
    EXPECT_EQ(WorkspaceStoreCodec::decode(fx.storedList()).records.size(), 2);
}

// Deleting the selected record moves the selection to the first one left. Deleting another record
// keeps the selection.
TEST(ShellCommands, DeletingById)
{
    struct Case {
        const char *what;
        QString selected, target;
        QStringList remaining;
        QString selectedAfter;
    };
    const Case cases[] = {
        {"selected one", "b", "b", {"a", "c"}, "a"},
        {"another one", "c", "a", {"b", "c"}, "c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        fx.seed({record("a", "A"), record("b", "B"), record("c", "C")}, c.selected);
        await(fx.shell.loadWorkspaces());
        await(fx.shell.deleteWorkspaceById(c.target));
        EXPECT_EQ(fx.ids(), c.remaining);
        EXPECT_EQ(fx.shell.selectedWorkspaceId(), c.selectedAfter);
        EXPECT_EQ(fx.dialogs.calls.last(), "Delete workspace from this desktop?|Delete local copy");
        EXPECT_EQ(fx.toaster.messages.last(),
                  "Local workspace copy deleted. Firestore and mobile data were not changed.");
    }
    Fixture fx;
    fx.seed({record("a", "A")}, "a");
    await(fx.shell.loadWorkspaces());
    // An unknown id and the last remaining workspace are both refused without a dialog, and the
    // toasts appear in that order.
    await(fx.shell.deleteWorkspaceById("x"));
    await(fx.shell.deleteWorkspaceById("a"));
    EXPECT_EQ(fx.toaster.messages,
              (QStringList{"Workspace could not be found.", "You must keep at least one workspace."}));
    EXPECT_TRUE(fx.dialogs.calls.isEmpty());
}

TEST(ShellCommands, SavingUsers)
{
    Fixture fx;
    fx.seed({record("w", "W")}, "w");
    await(fx.shell.loadWorkspaces());

    // One plain user is saved, but the workspace ends with two. A primary "Workspace Manager" with
    // the id "primary_<workspace id>" is placed first.
    await(fx.shell.saveWorkspaceUsers({WorkspaceUser({.id = "u1", .displayName = "Ann", .role = "Viewer"})}));
    QList<WorkspaceUser> users = fx.shell.workspace().users();
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0].id(), "primary_w");
    EXPECT_EQ(users[0].displayName(), "Workspace Manager");
    EXPECT_EQ(users[1].role(), "Viewer");
    EXPECT_EQ(fx.toaster.messages.last(), "Workspace users saved.");

    // Both users claim to be primary, and the inactive one is a Viewer. The test expects two
    // users, with the Manager first and active, and the stored record holds both.
    await(fx.shell.saveWorkspaceUsers(
        {WorkspaceUser({.id = "u2", .role = "Viewer", .isPrimary = true, .isActive = false}),
         WorkspaceUser({.id = "u3", .role = "Manager", .isPrimary = true})}));
    users = fx.shell.workspace().users();
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0].role(), "Manager");
    EXPECT_TRUE(users[0].isActive());
    EXPECT_EQ(WorkspaceStoreCodec::decode(fx.storedList()).records[0].users().size(), 2);
}

TEST(ShellCommands, GlobalSearch)
{
    Fixture fx;
    fx.seed({record("a", "Depot", 2), record("b", "Pin 12 site")}, "a");
    await(fx.shell.loadWorkspaces());
    fx.shell.setPage(ManagerPage::settings);

    // The query is trimmed and case does not matter: "pin 1" matches the workspace name "Pin 12
    // site", which is opened on the workspace page.
    fx.shell.globalSearch("  PIN 1 ");
    EXPECT_EQ(fx.shell.selectedWorkspaceId(), "b");
    EXPECT_EQ(fx.shell.page(), ManagerPage::workspace);
    EXPECT_EQ(fx.toaster.messages.last(), "Opened Pin 12 site.");

    fx.shell.selectWorkspacePreservePage("a");
    fx.shell.setPage(ManagerPage::help);
    // "valve" matches no workspace name, but it matches the type of Depot's pins. The first match,
    // Hydrant 0, is reported with a hint to use the map search.
    fx.shell.globalSearch("valve");
    EXPECT_EQ(fx.shell.page(), ManagerPage::workspace);
    EXPECT_EQ(fx.toaster.messages.last(), "Found Hydrant 0. Use the map search for place names.");

    fx.shell.globalSearch(" nowhere ");
    // The not-found message quotes the query as typed, spaces included.
    EXPECT_EQ(fx.toaster.messages.last(), "No workspace or asset found for \" nowhere \".");
    const auto count = fx.toaster.messages.size();
    // A query of only white space, a no-break space included, does nothing, and no toast is added.
    fx.shell.globalSearch(" \u00a0");
    EXPECT_EQ(fx.toaster.messages.size(), count);
}

// APPDATA wins over LOCALAPPDATA, and an empty variable counts as unset. With neither usable, the
// path still ends in OstrelManager but is longer than "/OstrelManager", so it is never the root
// folder.
TEST(ShellStore, DataDirectory)
{
    {
        ScopedEnv a("APPDATA", std::nullopt);
        ScopedEnv l("LOCALAPPDATA", QByteArray("/tmp/local"));
        EXPECT_EQ(OstrelManagerShellState::managerDataDirectory(), QDir::toNativeSeparators("/tmp/local/OstrelManager"));
    }
    {
        ScopedEnv a("APPDATA", QByteArray("/tmp/roaming"));
        ScopedEnv l("LOCALAPPDATA", QByteArray("/tmp/local"));
        EXPECT_EQ(OstrelManagerShellState::managerDataDirectory(), QDir::toNativeSeparators("/tmp/roaming/OstrelManager"));
    }
    {
        ScopedEnv a("APPDATA", std::nullopt);
        ScopedEnv l("LOCALAPPDATA", std::nullopt);
        EXPECT_TRUE(OstrelManagerShellState::managerDataDirectory().endsWith("OstrelManager"));
        EXPECT_GT(OstrelManagerShellState::managerDataDirectory().size(), QString("/OstrelManager").size());
    }
    {
        // An empty variable counts as absent: never the file-system root.
        ScopedEnv a("APPDATA", QByteArray(""));
        ScopedEnv l("LOCALAPPDATA", QByteArray("/tmp/local"));
        EXPECT_EQ(OstrelManagerShellState::managerDataDirectory(), QDir::toNativeSeparators("/tmp/local/OstrelManager"));
    }
    {
        ScopedEnv a("APPDATA", QByteArray(""));
        ScopedEnv l("LOCALAPPDATA", QByteArray(""));
        EXPECT_NE(OstrelManagerShellState::managerDataDirectory(), QDir::toNativeSeparators("/OstrelManager"));
        EXPECT_GT(OstrelManagerShellState::managerDataDirectory().size(), QString("/OstrelManager").size());
    }
}

TEST(MapDisplayPreferences, Load)
{
    struct Case {
        std::optional<QString> style, mode;
        QString expectedStyle, expectedMode;
    };
    // Absent keys give satellite and name. Capitalised values are rejected and give the defaults,
    // so matching is case-sensitive. Surrounding white space, a no-break space included, is
    // trimmed before checking.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "satellite", "name"},
        {QString("Street"), QString("NUMBER"), "satellite", "name"},
        {QString(" hybrid\u00a0"), QString(" name_number "), "hybrid", "name_number"},
        {QString("smart"), QString("number"), "smart", "number"},
    };
    for (const Case &c : cases) {
        Preferences prefs;
        if (c.style)
            await(prefs.setString(ManagerMapDisplayPreferences::kMapStyleKey, *c.style));
        if (c.mode)
            await(prefs.setString(ManagerMapDisplayPreferences::kLabelModeKey, *c.mode));
        ManagerMapDisplayPreferences values(prefs);
        await(values.load());
        EXPECT_EQ(values.mapStyle(), c.expectedStyle);
        EXPECT_EQ(values.labelMode(), c.expectedMode);
        EXPECT_FALSE(values.heatmap());
        EXPECT_FALSE(values.showLabels());
        EXPECT_DOUBLE_EQ(await(values.loadPinSize()), 18);
    }
}

TEST(MapDisplayPreferences, SettersNotifyAndStore)
{
    Preferences prefs;
    ManagerMapDisplayPreferences values(prefs);
    QSignalSpy styleSpy(&values, &ManagerMapDisplayPreferences::mapStyleChanged);
    QSignalSpy heatSpy(&values, &ManagerMapDisplayPreferences::heatmapChanged);
    // "terrain" and "Street" are both rejected. Nothing is stored, no signal is sent, and the
    // style stays at satellite.
    await(values.setMapStyle("terrain"));
    await(values.setMapStyle("Street"));
    EXPECT_EQ(values.mapStyle(), "satellite");
    EXPECT_FALSE(prefs.contains(ManagerMapDisplayPreferences::kMapStyleKey));
    EXPECT_EQ(styleSpy.count(), 0);
    await(values.setMapStyle("street"));
    EXPECT_EQ(styleSpy.count(), 1);
    EXPECT_EQ(prefs.getString(ManagerMapDisplayPreferences::kMapStyleKey), "street");
    await(values.setHeatmap(true));
    await(values.setShowLabels(true));
    await(values.setLabelMode("name_number"));
    // An unknown label mode is ignored, so the stored mode stays "name_number".
    await(values.setLabelMode("bogus"));
    EXPECT_EQ(heatSpy.count(), 1);
    EXPECT_EQ(prefs.getBool(ManagerMapDisplayPreferences::kHeatmapKey), true);
    EXPECT_EQ(prefs.getBool(ManagerMapDisplayPreferences::kShowLabelsKey), true);
    EXPECT_EQ(prefs.getString(ManagerMapDisplayPreferences::kLabelModeKey), "name_number");

    // A new object over the same preferences reads back what the setters stored.
    ManagerMapDisplayPreferences reloaded(prefs);
    await(reloaded.load());
    EXPECT_EQ(reloaded.mapStyle(), "street");
    EXPECT_TRUE(reloaded.heatmap());
    EXPECT_EQ(reloaded.labelMode(), "name_number");
}

TEST(MapDisplayPreferences, PinSizeIsClamped)
{
    // Pairs of given and expected sizes: sizes are clamped to 9..48, and NaN becomes the default
    // 18. Both savePinSize and loadPinSize apply the rule, so a raw out-of-range value stored
    // directly is also corrected on load.
    const std::pair<double, double> cases[] = {{60, 48}, {5, 9}, {9, 9}, {48, 48}, {20.5, 20.5}, {std::nan(""), 18}};
    for (const auto &[in, out] : cases) {
        Preferences prefs;
        ManagerMapDisplayPreferences values(prefs);
        await(values.savePinSize(in));
        EXPECT_DOUBLE_EQ(*prefs.getDouble(ManagerMapDisplayPreferences::kPinSizeKey), out);
        await(prefs.setDouble(ManagerMapDisplayPreferences::kPinSizeKey, in));
        EXPECT_DOUBLE_EQ(await(values.loadPinSize()), out);
    }
    Fixture fx;
    // Stored as an int, not a double. The shell's load still reads it and clamps 60 to 48, and
    // setting 3 stores 9.
    await(fx.prefs.setInt(ManagerMapDisplayPreferences::kPinSizeKey, 60));
    await(fx.shell.loadManagerPinSize());
    EXPECT_DOUBLE_EQ(fx.shell.managerPinSize(), 48);
    await(fx.shell.setManagerPinSize(3));
    EXPECT_DOUBLE_EQ(fx.shell.managerPinSize(), 9);
    EXPECT_DOUBLE_EQ(*fx.prefs.getDouble(ManagerMapDisplayPreferences::kPinSizeKey), 9);
}

// The named state changes other subsystems use: one change signal each,
// the list, selection and page as described, and nothing stored (their
// callers store the list themselves).
TEST(ShellStore, NamedStateChangesEmitOnceAndStoreNothing)
{
    struct Case {
        const char *name;
        std::function<void(OstrelManagerShellState &)> change;
        QStringList ids;
        QStringList names;
        QString selected;
        ManagerPage page;
    };
    // A change that appends "!" to the name, so the test can see which record was updated.
    const auto renamed = [](const WorkspaceRecord &r) { return r.copyWith({.name = r.name() + "!"}); };
    const QList<Case> cases = {
        {"update and select", [&](OstrelManagerShellState &s) { EXPECT_TRUE(s.updateAndSelectWorkspace("b", renamed)); },
         {"a", "b"}, {"A", "B!"}, "b", ManagerPage::settings},
        {"put in place of a match",
         [](OstrelManagerShellState &s) {
             // The predicate matches "a", so "n" takes the place of "a" at index 0.
             s.putWorkspaceAndShow(record("n", "New"), [](const WorkspaceRecord &r) { return r.id() == "a"; },
                                   ManagerPage::workspaces);
         },
         {"n", "b"}, {"New", "B"}, "n", ManagerPage::workspaces},
        {"put at the end",
         [](OstrelManagerShellState &s) {
             // No record matches, so "n" is appended at the end.
             s.putWorkspaceAndShow(record("n", "New"), [](const WorkspaceRecord &) { return false; },
                                   ManagerPage::workspace);
         },
         {"a", "b", "n"}, {"A", "B", "New"}, "n", ManagerPage::workspace},
        {"show", [](OstrelManagerShellState &s) { s.showWorkspace("b", ManagerPage::workspace); },
         {"a", "b"}, {"A", "B"}, "b", ManagerPage::workspace},
        {"select on this page", [](OstrelManagerShellState &s) { s.setSelectedWorkspaceId("b"); },
         {"a", "b"}, {"A", "B"}, "b", ManagerPage::settings},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        fx.seed({record("a", "A"), record("b", "B")}, "a");
        await(fx.shell.loadWorkspaces());
        // Each case starts on the settings page, so the table's page shows whether a change moved
        // it.
        fx.shell.setPage(ManagerPage::settings);
        const QString storedBefore = fx.storedList();
        QSignalSpy spy(&fx.shell, &OstrelManagerShellState::changed);
        c.change(fx.shell);
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(fx.ids(), c.ids);
        QStringList names;
        for (const auto &r : fx.shell.workspaces())
            names.append(r.name());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(fx.shell.selectedWorkspaceId(), c.selected);
        EXPECT_EQ(fx.shell.page(), c.page);
        // The list and selection in preferences are unchanged, because these changes only alter
        // the state in memory.
        EXPECT_EQ(fx.storedList(), storedBefore);
        EXPECT_EQ(fx.storedSelection(), "a");
    }
    // A record that is not there: no change at all.
    Fixture fx;
    fx.seed({record("a", "A")}, "a");
    await(fx.shell.loadWorkspaces());
    QSignalSpy spy(&fx.shell, &OstrelManagerShellState::changed);
    // The id is missing, so the call returns false, sends no signal, and keeps the selection.
    EXPECT_FALSE(fx.shell.updateAndSelectWorkspace("gone", [](const WorkspaceRecord &r) { return r; }));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(fx.shell.selectedWorkspaceId(), "a");
}

// A record of many pins is changed on a worker: a rename or a removal that
// happens meanwhile is never undone by the change put in place after it.
TEST(ShellStore, AChangeOfManyPinsMadeOnAWorkerKeepsWhatHappenedMeanwhile)
{
    // At this pin count the change must run off this thread. If it ran here, the first call would
    // wait on proceed while this thread waits on entered.
    const int pins = int(OstrelManagerShellState::kPinsChangedOnAWorker);
    struct Case {
        const char *what;
        std::function<void(test::SeededShellState &)> meanwhile;
        bool changed;
        QStringList names;
        int changeCalls;
    };
    const std::vector<Case> cases = {
        {"nothing meanwhile", [](auto &) {}, true, {"A", "Big"}, 1},
        {"renamed meanwhile",
         [](auto &shell) {
             shell.setState([](auto &s) { s.workspaces[1] = s.workspaces[1].copyWith({.name = "Renamed"}); });
         },
         true, {"A", "Renamed"}, 2},
        {"removed meanwhile", [](auto &shell) { shell.setState([](auto &s) { s.workspaces.removeAt(1); }); }, false,
         {"A"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        fx.seed({record("a", "A"), record("big", "Big", pins)}, "a");
        await(fx.shell.loadWorkspaces());
        // entered tells the test that the worker is inside the first call; proceed lets that call
        // finish after the test's edit.
        QSemaphore entered;
        QSemaphore proceed;
        std::atomic<int> calls{0};
        auto change = [&](const WorkspaceRecord &r) {
            // Only the first call blocks. Calls counts reruns: after a rename in the middle, the
            // change is applied a second time to the renamed record, so the result keeps "Renamed"
            // and one call more is counted.
            if (calls++ == 0) {
                entered.release();
                proceed.acquire();
            }
            // One default pin is appended, so a change that was put in place shows pins + 1
            // assets.
            PinList assets = r.assets();
            assets.append(WorkspaceAsset());
            return r.copyWith({.assets = assets});
        };
        QCoro::Task<bool> changing = fx.shell.changeAndSelectWorkspace("big", change);
        entered.acquire();
        c.meanwhile(fx.shell);
        proceed.release();
        EXPECT_EQ(await(std::move(changing)), c.changed);
        EXPECT_EQ(calls.load(), c.changeCalls);
        QStringList names;
        for (const auto &r : fx.shell.workspaces())
            names.append(r.name());
        EXPECT_EQ(names, c.names);
        if (c.changed) {
            EXPECT_EQ(fx.shell.workspaces()[1].assets().size(), pins + 1);
            EXPECT_EQ(fx.shell.selectedWorkspaceId(), "big");
        } else {
            // When the record was removed in the middle, the change is dropped and returns false,
            // and the selection stays on "a".
            EXPECT_EQ(fx.shell.selectedWorkspaceId(), "a");
        }
    }
}

// A change that looks pins up by id reads the whole list only until the
// list's ids are indexed: the first change of a long list is made on a
// worker (and indexes them), the next at once on this thread.
TEST(ShellStore, AChangeOfManyPinsWhoseIdsAreIndexedIsMadeAtOnceOnThisThread)
{
    // One hundred over the threshold, so the first change of this list runs on a worker.
    const int pins = int(OstrelManagerShellState::kPinsChangedOnAWorker) + 100;
    Fixture fx;
    fx.seed({record("a", "A"), record("big", "Big", pins)}, "a");
    await(fx.shell.loadWorkspaces());
    std::vector<bool> onThisThread;
    const auto removing = [&](QString id) {
        return [&onThisThread, id](const WorkspaceRecord &r) {
            // Records for each call whether it ran on the application's main thread.
            onThisThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            PinList assets = r.assets();
            const qsizetype at = indexOfPinId(assets, id);
            if (at >= 0)
                assets.removeAt(at);
            return r.copyWith({.assets = assets});
        };
    };
    // A pin from the middle of the list, so the lookup by id has to search beyond the first
    // entries.
    const QString first = fx.shell.workspaces()[1].assets()[pins / 2].id();
    EXPECT_TRUE(await(fx.shell.changeAndSelectWorkspace("big", removing(first))));
    ASSERT_EQ(fx.shell.workspaces()[1].assets().size(), pins - 1);

    const QString second = fx.shell.workspaces()[1].assets()[pins / 3].id();
    QCoro::Task<bool> changing = fx.shell.changeAndSelectWorkspace("big", removing(second));
    // The second change is already applied when changeAndSelectWorkspace returns, before its task
    // is awaited, because the first change indexed the ids.
    EXPECT_EQ(fx.shell.workspaces()[1].assets().size(), pins - 2); // made before anything was awaited
    EXPECT_TRUE(await(std::move(changing)));
    // The first call ran on a worker and the second on this thread. Both pins are gone afterwards.
    EXPECT_EQ(onThisThread, (std::vector<bool>{false, true}));
    EXPECT_EQ(indexOfPinId(fx.shell.workspaces()[1].assets(), first), -1);
    EXPECT_EQ(indexOfPinId(fx.shell.workspaces()[1].assets(), second), -1);
}
