// The inline editor's state: delayed saves, change records, the save queue,
// refused saves and the editor's end.
#include "additional_assets/logic/inline_editor_model.h"

#include "common/error.h"
#include "test_support.h"

#include <QCoreApplication>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Records each save call with its payload and the revision it was based on, and can hold or refuse
// the save to steer the editor's queue. revision counts up, so successive successful saves return
// rev-2, rev-3 and so on.
struct FakeSaves
{
    std::vector<std::pair<Json, QString>> calls;
    WatchedFlag hold; // the save waits until released
    bool refuse = false; // the save fails
    int revision = 1;

    // The operation records the call before its first suspension, so calls grows as soon as a save
    // starts, even while hold keeps that save from finishing.
    InlineAssetEditorModel::SaveOperation operation()
    {
        return [this](Json payload, QString revision) -> QCoro::Task<InlineAssetEditorModel::Saved> {
            calls.emplace_back(payload, revision);
            co_await hold.until(false);
            if (refuse)
                throw Error(QStringLiteral("Cloud save refused (HTTP 400). The cloud record was not overwritten. "
                                           "Refresh and reconcile before retrying."));
            // The editor adopts this returned revision, which is why a later save in the same test
            // is based on rev-2.
            co_return InlineAssetEditorModel::Saved{QStringLiteral("rev-") + QString::number(++this->revision), Json()};
        };
    }
};

// A stored asset with fields of several kinds: a list (modelTypes), list items kept as text
// (nozzles), a boolean, a one-entry history and a server revision of rev-1.
Json asset()
{
    return Json{{"id", "a1"},
                {"name", "Hydrant"},
                {"assetType", "Valve"},
                {"modelTypes", Json::array({"A", "B"})},
                {"nozzles", "N1, N2"},
                {"respondsToAutomation", true},
                {"functionalityStatus", "Working"},
                {"history", Json::array({Json{{"type", "created"}}})},
                {"version", 3},
                {"photoPaths", Json::array({"x.jpg"})},
                {"_serverUpdateTime", "rev-1"}};
}

// Every editor stamps its change records with the same fixed time and waits only 20 ms of quiet
// before saving, so tests finish quickly and payloads can be compared exactly.
std::shared_ptr<InlineAssetEditorModel> editor(FakeSaves &saves, Json a = asset())
{
    auto m = InlineAssetEditorModel::create(std::move(a), saves.operation(),
                                            [] { return QStringLiteral("2025-03-05T10:00:00.000Z"); });
    m->setSaveDelay(20);
    return m;
}

} // namespace

TEST(InlineEditor, StartsFromTheAssetAndSavesOneChangeAfterTheQuietPeriod)
{
    FakeSaves saves;
    auto m = editor(saves);
    EXPECT_EQ(m->status(), QStringLiteral("Cloud revision confirmed"));
    // A list field is shown as its items joined by ", ", and a field missing from the asset reads
    // as empty text.
    EXPECT_EQ(m->text(QStringLiteral("modelTypes")), QStringLiteral("A, B"));
    EXPECT_EQ(m->text(QStringLiteral("note")), QString());
    EXPECT_EQ(m->version(), 3);
    // Three quick edits within the quiet period end in a single save of the last value, with one
    // change record whose before is the stored name.
    m->setText(QStringLiteral("name"), QStringLiteral("HydrantX"));
    m->setText(QStringLiteral("name"), QStringLiteral("HydrantXY"));
    m->setText(QStringLiteral("name"), QStringLiteral("HydrantXYZ"));
    EXPECT_EQ(m->status(), QStringLiteral("Unsaved changes"));
    ASSERT_TRUE(waitUntil([&] { return m->status() == QLatin1String("Sync confirmed"); }));
    ASSERT_EQ(saves.calls.size(), 1u);
    const auto &[payload, revision] = saves.calls[0];
    // The save is based on the asset's _serverUpdateTime.
    EXPECT_EQ(revision, QStringLiteral("rev-1"));
    EXPECT_EQ(payload["name"], "HydrantXYZ");
    // version goes from the stored 3 to 4, and history gains one entry after the stored one.
    EXPECT_EQ(payload["version"], 4);
    ASSERT_EQ(payload["history"].size(), 2u);
    EXPECT_EQ(payload["history"][1],
              Json::parse(R"({"atIso":"2025-03-05T10:00:00.000Z","type":"edited","summary":"1 field change",
                  "changes":[{"field":"Asset name","before":"Hydrant","after":"HydrantXYZ"}],
                  "source":"ostrel_manager_desktop"})"));
    // Untouched fields go out as the cloud holds them: a missing note stays
    // null, the list stays the list, other fields are copied.
    EXPECT_TRUE(payload["note"].is_null());
    EXPECT_EQ(payload["modelTypes"], Json::array({"A", "B"}));
    EXPECT_EQ(payload["photoPaths"], Json::array({"x.jpg"}));
    // Values of another kind than the editor writes are not rewritten
    // unless the manager edits them.
    EXPECT_EQ(payload["nozzles"], "N1, N2");
    EXPECT_EQ(payload["respondsToAutomation"], true);
    // After success the editor adopts the revision and version this save produced, and these
    // become the base for the next save.
    EXPECT_EQ(m->revision(), QStringLiteral("rev-2"));
    EXPECT_EQ(m->version(), 4);
}

TEST(InlineEditor, NothingIsSentWhenTheValuesMatch)
{
    FakeSaves saves;
    auto m = editor(saves);
    // A click into a field, blanks around the same list pieces, an empty note.
    m->setText(QStringLiteral("name"), QStringLiteral("Hydrant"));
    // Items are trimmed and empty pieces dropped, so this text equals the stored list A, B. The
    // empty note matches the missing note because null and empty count alike.
    m->setText(QStringLiteral("modelTypes"), QStringLiteral(" A ,B,, "));
    m->setText(QStringLiteral("note"), QString());
    // The quiet period still ends, but with nothing to send the editor reports this in its status
    // and does not call the save.
    ASSERT_TRUE(waitUntil([&] { return m->status() == QLatin1String("No changes to save"); }));
    EXPECT_TRUE(saves.calls.empty());
}

TEST(InlineEditor, NotAssessedStoresTheEmptyFunctionality)
{
    FakeSaves saves;
    auto m = editor(saves);
    // "Not assessed" is a display choice that stores the empty string, and the change record shows
    // it as "".
    m->chooseFunctionality(QStringLiteral("Not assessed"));
    ASSERT_TRUE(waitUntil([&] { return !saves.calls.empty() && !m->saving(); }));
    const Json &payload = saves.calls[0].first;
    EXPECT_EQ(payload["functionalityStatus"], "");
    EXPECT_EQ(payload["history"][1]["changes"],
              Json::parse(R"([{"field":"Functionality","before":"Working","after":""}])"));
}

TEST(InlineEditor, EditsDuringASaveFollowOnTheNewRevision)
{
    FakeSaves saves;
    auto m = editor(saves);
    // Holding the first save lets the second edit arrive while that save is running.
    saves.hold = true;
    m->setText(QStringLiteral("surface"), QStringLiteral("Grass"));
    ASSERT_TRUE(waitUntil([&] { return saves.calls.size() == 1; }));
    EXPECT_EQ(m->status(), QStringLiteral("Saving to cloud..."));
    m->setText(QStringLiteral("surface"), QStringLiteral("Gravel"));
    saves.hold = false;
    // The queued edit is sent only after the first save finishes, and is based on the rev-2 that
    // save returned. version moves 3 to 4 to 5, history gains a third entry, and the change's
    // before is Grass, the value the first save stored, not the original surface.
    ASSERT_TRUE(waitUntil([&] { return saves.calls.size() == 2 && !m->saving(); }));
    EXPECT_EQ(saves.calls[1].second, QStringLiteral("rev-2"));
    EXPECT_EQ(saves.calls[1].first["version"], 5);
    EXPECT_EQ(saves.calls[1].first["history"].size(), 3u);
    EXPECT_EQ(saves.calls[1].first["history"][2]["changes"][0]["before"], "Grass");
    EXPECT_EQ(m->status(), QStringLiteral("Sync confirmed"));
}

TEST(InlineEditor, ARefusedSaveBlocksEveryLaterSave)
{
    FakeSaves saves;
    saves.refuse = true;
    auto m = editor(saves);
    m->setText(QStringLiteral("note"), QStringLiteral("leaks"));
    // A refused save puts the editor in the blocked state and shows the error with guidance
    // appended.
    ASSERT_TRUE(waitUntil([&] { return m->blocked(); }));
    EXPECT_EQ(m->status(), QStringLiteral("Save stopped: Cloud save refused (HTTP 400). The cloud record was not "
                                          "overwritten. Refresh and reconcile before retrying. Your entered text is "
                                          "still displayed. Do not close this Asset until reconciled."));
    // With no delay the delayed save is due on the next turn of the event
    // loop, so once the events are drained it would have been sent.
    m->setSaveDelay(0);
    // The edit is still accepted and shown, and the status returns to unsaved. Yet neither the
    // zero-delay save nor end() sends anything more, so the call count stays at the one refused
    // save.
    m->setText(QStringLiteral("note"), QStringLiteral("leaks badly"));
    EXPECT_EQ(m->status(), QStringLiteral("Unsaved changes"));
    EXPECT_EQ(m->text(QStringLiteral("note")), QStringLiteral("leaks badly"));
    drainEvents();
    m->end();
    drainEvents();
    EXPECT_EQ(saves.calls.size(), 1u);
}

TEST(InlineEditor, EndingSendsWaitingEditsAtOnceAndTheSaveOutlivesTheEditor)
{
    FakeSaves saves;
    saves.hold = true;
    std::weak_ptr<InlineAssetEditorModel> weak;
    {
        auto m = editor(saves);
        // The long delay keeps the quiet period from ending during the test, so only end() can
        // start this save, and it does so at once.
        m->setSaveDelay(10000);
        weak = m;
        m->setText(QStringLiteral("assetType"), QStringLiteral("Pump"));
        m->end();
        EXPECT_EQ(saves.calls.size(), 1u);
    }
    EXPECT_FALSE(weak.expired()) << "the running save keeps the editor's state";
    saves.hold = false;
    // Once released, the save completes and lets go of the editor's state, which then expires.
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    EXPECT_EQ(saves.calls[0].first["assetType"], "Pump");
}

TEST(InlineEditor, AStoredVersionThatIsNotANumberStartsAtOne)
{
    FakeSaves saves;
    Json a = asset();
    a["version"] = "seven";
    // A non-numeric version and a missing one both start the counter at 1.
    EXPECT_EQ(editor(saves, a)->version(), 1);
    a.erase("version");
    EXPECT_EQ(editor(saves, a)->version(), 1);
}
