// Records of the asset assessment report (pins and their additional
// assets), their statistics and the coordinate plot, from the shared fixture
// workspace and from small tables of cases.
#include "report_fixtures.h"

#include "reporting/logic/asset_report_record.h"
#include "reporting/logic/asset_report_stats.h"
#include "reporting/logic/report_coordinate_plot.h"

#include "common/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Builds one record per fixture asset through fromAsset and keeps the fixture order, so the tests
// below can address each pin by index. For example, r[1] is always the second fixture asset.
QList<AssetReportRecord> fixtureRecords()
{
    QList<AssetReportRecord> records;
    for (const WorkspaceAsset &a : reportFixtureAssets())
        records.append(AssetReportRecord::fromAsset(a));
    return records;
}

// Parses the JSON and adds the two IDs only when the key is absent. A key that is present keeps
// its value even when it is null or blank, which is how FromAdditionalFailures reaches its
// missing-ID error.
Json additional(const char *json)
{
    Json data = Json::parse(json);
    if (!data.contains("workspaceId"))
        data["workspaceId"] = "AB12CD34";
    if (!data.contains("parentPinId"))
        data["parentPinId"] = "p_7";
    return data;
}

// Returns the message of an Error thrown by f. When nothing is thrown it returns a fixed text, so
// a call that should fail shows up as a readable mismatch against the expected message. Exceptions
// of any other type propagate and fail the test.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Error &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// Copies the counts into a vector of pairs, so each EXPECT_EQ compares the order of the entries as
// well as their counts.
std::vector<std::pair<QString, int>> entries(const ReportCounts &c)
{
    std::vector<std::pair<QString, int>> out;
    for (const auto &e : c.entries())
        out.emplace_back(e.first, e.second);
    return out;
}

using Counted = std::vector<std::pair<QString, int>>;

} // namespace

// Checks fromAsset against each of the five fixture pins: a full one, an empty open issue, cleaned
// values, free-text values and general photographs.
TEST(AssetReportRecord, FromEveryKindOfFixturePin)
{
    const QList<AssetReportRecord> r = fixtureRecords();
    // ASSERT rather than EXPECT, so the indexing below never runs past a shorter list.
    ASSERT_EQ(r.size(), 5);

    // A pin with every labelled value.
    EXPECT_EQ(r[0].title, "Valve 3");
    EXPECT_EQ(r[0].pinLabel, "Pin #1");
    EXPECT_EQ(r[0].workStatus, "Done");
    EXPECT_EQ(r[0].assignedTo, "Crew 1");
    EXPECT_EQ(r[0].pinNote, "Checked seal");
    EXPECT_EQ(r[0].assessmentNote, "Seal replaced");
    EXPECT_EQ(r[0].assetType, "Gate valve");
    EXPECT_EQ(r[0].surface, "Grass");
    EXPECT_EQ(r[0].modelType, "GV-50");
    EXPECT_EQ(r[0].specification, "50mm");
    EXPECT_EQ(r[0].automationResponse, "Yes");
    EXPECT_EQ(r[0].functionalCondition, "Working");
    EXPECT_FALSE(r[0].requiresAttention);
    EXPECT_EQ(r[0].colourHex, "4CAF50");
    EXPECT_EQ(r[0].files, QStringList{"Fairway 1"});
    EXPECT_EQ(r[0].auditPhotoRefs, (QStringList{"C:/p/IMG_1.jpg", "IMG_2.jpg"})); // one name, one photograph
    EXPECT_EQ(r[0].operationalPhotoRefs, QStringList{"op1.jpg"});
    EXPECT_EQ(r[0].attachments, (QStringList{"C:/docs/plan.pdf", "C:/docs/site.PNG"}));
    // Only the .PNG attachment counts as an image. The upper-case extension still qualifies, and
    // the .pdf does not.
    EXPECT_EQ(r[0].imageAttachments, QStringList{"C:/docs/site.PNG"});
    EXPECT_DOUBLE_EQ(r[0].latitude, -33.9);
    EXPECT_TRUE(r[0].hasPosition());

    // An open issue and nothing else: every default, no position.
    EXPECT_EQ(r[1].title, "Hydrant 4");
    EXPECT_EQ(r[1].pinLabel, "Pin #7");
    EXPECT_EQ(r[1].workStatus, "Open");
    EXPECT_EQ(r[1].assignedTo, "Unassigned");
    EXPECT_EQ(r[1].files, QStringList{"No folder"});
    EXPECT_EQ(r[1].functionalCondition, "Condition pending");
    EXPECT_EQ(r[1].automationResponse, "Not recorded");
    EXPECT_EQ(r[1].surface, "Not recorded");
    EXPECT_EQ(r[1].specification, "Not recorded");
    EXPECT_EQ(r[1].assetType, "Hydrant");
    EXPECT_EQ(r[1].modelType, "Hydrant");
    EXPECT_EQ(r[1].pinNote, "");
    EXPECT_EQ(r[1].assessmentNote, "");
    // A missing position is NaN, which is why hasPosition is false here.
    EXPECT_TRUE(std::isnan(r[1].latitude));
    EXPECT_FALSE(r[1].hasPosition());

    // Cleaned values, two files.
    EXPECT_EQ(r[2].functionalCondition, "Requires attention");
    EXPECT_TRUE(r[2].requiresAttention);
    EXPECT_EQ(r[2].automationResponse, "No");
    EXPECT_EQ(r[2].surface, "Pump house");
    // Several files are kept in their given order, not sorted.
    EXPECT_EQ(r[2].files, (QStringList{"Layer B", "Layer A"}));
    EXPECT_EQ(r[2].operationalPhotoRefs, (QStringList{"op_a.jpg", "op_b.jpg"}));

    EXPECT_EQ(r[3].title, "Sprinkler 9");
    EXPECT_EQ(r[3].functionalCondition, "OK");
    EXPECT_EQ(r[3].automationResponse, "Unsure");
    EXPECT_EQ(r[3].workStatus, "completed"); // the asset report shows the status as written

    EXPECT_EQ(r[4].functionalCondition, "Working");
    EXPECT_EQ(r[4].auditPhotoRefs, QStringList{"gen.jpg"}); // general photos stand in for audit photos
}

TEST(AssetReportRecord, NotesAndFilesFallBacks)
{
    // A "Pin note:" label also reads as the description's note; the legacy
    // reading stays for texts the parser leaves without a note, and never
    // when there is an assessment note.
    const auto legacy = [](const char *description) {
        // Builds a fixture asset whose description alone is replaced, then reads it back through
        // fromAsset.
        return AssetReportRecord::fromAsset(reportAsset([&](auto &f) { f.description = QString::fromUtf8(description); }));
    };
    // The pin note stops at the next label, "Surface:", and is trimmed.
    EXPECT_EQ(legacy("Pin note: leaking at base Surface: grass").pinNote, "leaking at base");
    EXPECT_EQ(legacy("Audit note: seen").pinNote, "");
    EXPECT_EQ(legacy("Audit note: seen").assessmentNote, "seen");
    // "Work note:" gives the pin note, cut at the following "Audit photos:" label.
    EXPECT_EQ(legacy("Work note: w Audit photos: a.jpg").pinNote, "w");

    // File names: blanks dropped, the rest stripped; all blank gives the folder of the description.
    const auto files = [](QStringList names, const char *description) {
        return AssetReportRecord::fromAsset(reportAsset([&](auto &f) {
                   f.fileNames = names;
                   f.description = QString::fromUtf8(description);
               }))
            .files;
    };
    // With every name blank, the "Files:" label of the description supplies the folder, cut at the
    // next label.
    EXPECT_EQ(files({" ", ""}, "Files: Layer 9 Audit photos: a.jpg"), QStringList{"Layer 9"});
    // The name "Messages: x" is dropped as well. With an empty description the fallback is "No
    // folder".
    EXPECT_EQ(files({" ", "Messages: x"}, ""), QStringList{"No folder"});
    // Runs of inner spaces collapse to one and the trailing " -" is removed.
    EXPECT_EQ(files({"North  field -", "South"}, ""), (QStringList{"North field", "South"}));
}

TEST(AssetReportRecord, FromAdditionalComposesTheAssessmentNote)
{
    const WorkspaceAsset pin = reportFixtureAssets().at(0);
    // Each key exercises one branch: padded texts, an empty surface, a list of models, a number, a
    // lower-case answer, three styles of photo path, and underscore, blank, null, boolean and list
    // values.
    Json doc = additional(R"({"name":"  Valve box ","note":" Lid cracked ","assetType":"Box","surface":"",
        "modelTypes":["M1","M2"],"nozzles":7,"respondsToAutomation":"yes","functionalityStatus":"Poor",
        "photoPaths":["photos\\IMG 1.jpg","ostrel-vault://X/Y/z.jpg","https://h/a/b(1).jpg"],
        "_private":"hidden","blank":"  ","nothing":null,"Zeta":true,"version":2,"tags":["a"],
        "history":[]})");
    // The pin supplies the label, status, assignee, colour, files and position. The document
    // supplies the rest.
    const AssetReportRecord r = AssetReportRecord::fromAdditional(pin, doc);
    EXPECT_EQ(r.title, "Valve box");
    EXPECT_EQ(r.pinLabel, "Pin #1");
    EXPECT_EQ(r.workStatus, "Done");
    EXPECT_EQ(r.assignedTo, "Crew 1");
    EXPECT_EQ(r.colourHex, "4CAF50");
    EXPECT_EQ(r.pinNote, "");
    EXPECT_EQ(r.assetType, "Box");
    // An empty surface becomes "Unspecified" here, where fromAsset gives "Not recorded".
    EXPECT_EQ(r.surface, "Unspecified");
    // Models are joined with " | ", and the nozzle count becomes the specification text "7".
    EXPECT_EQ(r.modelType, "M1 | M2");
    EXPECT_EQ(r.specification, "7");
    EXPECT_EQ(r.automationResponse, "Yes");
    // "Poor" counts as needing attention.
    EXPECT_EQ(r.functionalCondition, "Requires attention");
    EXPECT_TRUE(r.requiresAttention);
    EXPECT_EQ(r.files, QStringList{"Fairway 1"});
    // A relative path keeps only its file name, percent-encoded, under the IDs that additional()
    // filled in. An existing vault reference is kept unchanged. A web URL is reduced to its last
    // segment, "b(1).jpg".
    EXPECT_EQ(r.auditPhotoRefs, (QStringList{"ostrel-vault://AB12CD34/p_7/IMG%201.jpg", "ostrel-vault://X/Y/z.jpg",
                                             "ostrel-vault://AB12CD34/p_7/b(1).jpg"}));
    // A record built from an additional asset carries no operational photos or attachments, even
    // though the pin has them.
    EXPECT_TRUE(r.operationalPhotoRefs.isEmpty());
    EXPECT_TRUE(r.attachments.isEmpty());
    EXPECT_TRUE(r.imageAttachments.isEmpty());
    EXPECT_DOUBLE_EQ(r.longitude, 18.4);
    // Keys sorted by code units (upper case first); texts as they are, the rest as JSON.
    EXPECT_EQ(r.assessmentNote, "Lid cracked\n\n"
                                "COMPLETE ASSET FIELDS\n"
                                "Zeta: true\n"
                                "assetType: Box\n"
                                "functionalityStatus: Poor\n"
                                "modelTypes: [\"M1\",\"M2\"]\n"
                                "name:   Valve box \n"
                                "note:  Lid cracked \n"
                                "nozzles: 7\n"
                                "parentPinId: p_7\n"
                                "respondsToAutomation: yes\n"
                                "tags: [\"a\"]\n"
                                "version: 2\n"
                                "workspaceId: AB12CD34");
}

TEST(AssetReportRecord, FromAdditionalHistoryBlock)
{
    const WorkspaceAsset pin = reportFixtureAssets().at(0);
    // Builds n history entries in which only the last one is "created", so the line that comes
    // first shows which end of the array is treated as latest.
    const auto noteWithHistory = [&](int n) {
        Json doc = additional(R"({"name":"A","photoPaths":[]})");
        Json history = Json::array();
        for (int i = 0; i < n; ++i)
            history.push_back({{"type", i == n - 1 ? "created" : "edited"}});
        doc["history"] = history;
        return AssetReportRecord::fromAdditional(pin, doc).assessmentNote;
    };
    const QString twelve = noteWithHistory(12);
    // With 12 entries only 10 lines are shown, and the first one is the last array entry.
    EXPECT_TRUE(twelve.contains("\n\nASSET HISTORY (12 total, latest 10 shown)\nDate not recorded - Asset created\n"));
    EXPECT_EQ(twelve.count("Date not recorded - "), 10);
    // The pointer to the full history is added only when lines were cut.
    EXPECT_TRUE(twelve.endsWith("\nFull history is available in the pin's live Audit section in Ostrel."));
    const QString ten = noteWithHistory(10);
    // With exactly ten entries nothing is cut, so the header has no "latest" part.
    EXPECT_TRUE(ten.contains("ASSET HISTORY (10 total)\n"));
    EXPECT_FALSE(ten.contains("Full history"));
    // An empty history adds no block at all.
    EXPECT_FALSE(noteWithHistory(0).contains("ASSET HISTORY"));
}

TEST(AssetReportRecord, FromAdditionalFailures)
{
    const WorkspaceAsset pin = reportFixtureAssets().at(0);
    // Covers a blank workspace ID, a null pin ID, a blank entry after a valid one, and paths whose
    // part after the last separator is empty or blank.
    const std::pair<const char *, const char *> cases[] = {
        {R"({"name":"A","workspaceId":" ","parentPinId":"p","photoPaths":[]})",
         "Cannot resolve Asset photographs without workspace and pin IDs."},
        {R"({"name":"A","workspaceId":"W","parentPinId":null,"photoPaths":[]})",
         "Cannot resolve Asset photographs without workspace and pin IDs."},
        {R"({"name":"A","photoPaths":["a.jpg","  "]})", "Asset contains an empty photo reference."},
        {R"({"name":"A","photoPaths":["photos/"]})", "Invalid Asset photograph filename."},
        {R"({"name":"A","photoPaths":["photos\\ "]})", "Invalid Asset photograph filename."},
    };
    // Each case passes through additional(), which leaves its explicit IDs as written. Streaming
    // the JSON names the failing case.
    for (const auto &[json, message] : cases)
        EXPECT_EQ(errorOf([&] { AssetReportRecord::fromAdditional(pin, additional(json)); }), message) << json;
}

TEST(AssetReportRecord, FriendlyHistoryLines)
{
    // Dates are shown in local time; build the expected text the same way.
    const QString local = QDateTime::fromString("2025-03-05T14:07:00Z", Qt::ISODate).toLocalTime().toString("dd/MM/yyyy HH:mm");
    // The type is matched without regard to case but is not trimmed (" created" is unknown). The
    // time comes from atIso, timestamp or createdAt, with a null atIso falling through. An
    // unreadable time gives "Date not recorded". Changes that touch only photo fields give
    // "Photographs updated"; mixed, empty or non-object changes give the details line.
    const std::pair<const char *, QString> cases[] = {
        {R"("plain text")", "Historical event"},
        {R"({"type":"created","atIso":"2025-03-05T14:07:00Z"})", local + " - Asset created"},
        {R"({"type":"DELETED","timestamp":"2025-03-05T14:07:00Z"})", local + " - Asset deleted"},
        {R"({"type":"restored","atIso":null,"createdAt":"2025-03-05T14:07:00Z"})", local + " - Asset restored"},
        {R"({"type":"photo_added","atIso":"soon"})", "Date not recorded - Photograph added"},
        {R"({"type":"photo_removed"})", "Date not recorded - Photograph removed"},
        {R"({"type":"EDITED","changes":[{"field":"photoPaths"},{"field":"Audit Photo"}]})",
         "Date not recorded - Photographs updated"},
        {R"({"type":"updated","changes":[{"field":"photoPaths"},{"field":"name"}]})",
         "Date not recorded - Asset details updated"},
        {R"({"type":"edited","changes":[]})", "Date not recorded - Asset details updated"},
        {R"({"type":"edited","changes":["photo"]})", "Date not recorded - Asset details updated"},
        {R"({})", "Date not recorded - Asset activity recorded"},
        {R"({"type":" created"})", "Date not recorded - Asset activity recorded"},
    };
    for (const auto &[json, expected] : cases)
        EXPECT_EQ(AssetReportRecord::friendlyAssetHistoryEntry(Json::parse(json)), expected) << json;

    // Day, month, hours and minutes two digits; the year unpadded.
    const QString padded = AssetReportRecord::friendlyAssetHistoryEntry(Json::parse(R"({"type":"created","atIso":"0987-01-02T03:04:00"})"));
    EXPECT_EQ(padded, "02/01/987 03:04 - Asset created");
}

TEST(AssetReportStats, FixtureWorkspace)
{
    // The fixture pins give: working r0 and r4, attention r2, and pending r1 and r3 (r3's "OK" is
    // free text).
    const AssetReportStats s(fixtureRecords());
    EXPECT_EQ(s.total(), 5);
    EXPECT_EQ(s.working(), 2);
    EXPECT_EQ(s.attention(), 1);
    EXPECT_EQ(s.pending(), 2);
    EXPECT_EQ(s.automationYes(), 2);
    EXPECT_EQ(s.automationNo(), 1);
    EXPECT_EQ(s.automationOther(), 2);
    // Three photos: r0's two audit references plus r4's general photo. r2's operational photos are
    // not counted.
    EXPECT_EQ(s.photos(), 3);
    EXPECT_EQ(s.withNotes(), 2);
    // Asset types come out sorted. Files, automation and functionality keep the order in which
    // values were first seen, and models has four entries for five records, so one model is not
    // counted.
    EXPECT_EQ(entries(s.assetTypes()),
              (Counted{{"Gate valve", 1}, {"Hydrant", 1}, {"Pump", 1}, {"Sprinkler", 1}, {"Valve", 1}}));
    EXPECT_EQ(entries(s.surfaces()), (Counted{{"Grass", 1}, {"Not recorded", 3}, {"Pump house", 1}}));
    EXPECT_EQ(entries(s.models()), (Counted{{"GV-50", 1}, {"Hydrant", 1}, {"Pump", 1}, {"Valve", 1}}));
    EXPECT_EQ(entries(s.files()),
              (Counted{{"Fairway 1", 2}, {"No folder", 1}, {"Layer B", 1}, {"Layer A", 1}, {"Fairway 2", 1}}));
    EXPECT_EQ(entries(s.automationMap()), (Counted{{"Yes", 2}, {"Not recorded", 1}, {"No", 1}, {"Unsure", 1}}));
    EXPECT_EQ(entries(s.functionalityMap()),
              (Counted{{"Working", 2}, {"Condition pending", 1}, {"Requires attention", 1}, {"OK", 1}}));
    ASSERT_EQ(s.attentionRecords().size(), 1);
    EXPECT_EQ(s.attentionRecords()[0].title, "Pump 2");
    // 1 of 5 records, shown with one decimal.
    EXPECT_EQ(s.percent(1), "20.0%");
    // The invariants the dashboard relies on.
    EXPECT_EQ(s.working() + s.attention() + s.pending(), s.total());
    EXPECT_EQ(s.automationYes() + s.automationNo() + s.automationOther(), s.total());
    // Files and models are left out of the sum check because one record may count under several
    // files or under no model.
    for (const ReportCounts *c : {&s.assetTypes(), &s.surfaces(), &s.automationMap(), &s.functionalityMap()})
        EXPECT_EQ(c->sum(), s.total());
}

TEST(AssetReportStats, TablesOfSingleRecords)
{
    // One row per single-record case: the edit to apply, the expected counts, and the expected
    // model key.
    struct Case {
        const char *name;
        std::function<void(AssetReportRecord &)> edit;
        int working, attention, pending, yes, no, other;
        const char *modelKey; // nullptr: not counted
    };
    // " no " still counts as No, so answers are trimmed and compared without case. "Unspecified"
    // in any case, "Not recorded" and blank models are not counted, while " M " counts as "M".
    const Case cases[] = {
        {"working/yes", [](auto &r) { r.functionalCondition = "Working"; r.automationResponse = "Yes"; }, 1, 0, 0, 1, 0, 0, "M"},
        {"attention wins over the text", [](auto &r) { r.functionalCondition = "Working"; r.requiresAttention = true; r.automationResponse = " no "; }, 0, 1, 0, 0, 1, 0, "M"},
        {"free text is pending", [](auto &r) { r.functionalCondition = "OK"; r.automationResponse = "Unsure"; }, 0, 0, 1, 0, 0, 1, "M"},
        {"model not recorded", [](auto &r) { r.modelType = "Not recorded"; }, 0, 0, 1, 0, 0, 1, nullptr},
        {"model unspecified", [](auto &r) { r.modelType = " UNSPECIFIED "; }, 0, 0, 1, 0, 0, 1, nullptr},
        {"model empty", [](auto &r) { r.modelType = "  "; }, 0, 0, 1, 0, 0, 1, nullptr},
        {"model trimmed", [](auto &r) { r.modelType = " M "; }, 0, 0, 1, 0, 0, 1, "M"},
    };
    for (const Case &c : cases) {
        // A fresh record for each case starts as pending, not recorded and model "M", so each edit
        // changes only what it names.
        AssetReportRecord r;
        r.modelType = "M";
        r.functionalCondition = "Condition pending";
        r.automationResponse = "Not recorded";
        r.files = {"F"};
        c.edit(r);
        const AssetReportStats s({r});
        EXPECT_EQ(s.working(), c.working) << c.name;
        EXPECT_EQ(s.attention(), c.attention) << c.name;
        EXPECT_EQ(s.pending(), c.pending) << c.name;
        EXPECT_EQ(s.automationYes(), c.yes) << c.name;
        EXPECT_EQ(s.automationNo(), c.no) << c.name;
        EXPECT_EQ(s.automationOther(), c.other) << c.name;
        // A null key means models must be empty.
        const Counted expectedModels = c.modelKey ? Counted{{c.modelKey, 1}} : Counted{};
        EXPECT_EQ(entries(s.models()), expectedModels) << c.name;
    }
}

TEST(AssetReportStats, EmptyKeysAndDuplicates)
{
    AssetReportRecord blank;
    // The blank file name counts as "Unspecified". The duplicate "A" counts twice within each
    // record, so two records give 4.
    blank.files = {" ", "A", "A"};
    blank.auditPhotoRefs = {"a.jpg", "b.jpg"};
    blank.operationalPhotoRefs = {"c.jpg"};
    blank.imageAttachments = {"d.png"};
    blank.pinNote = " ";
    blank.assessmentNote = "\t";
    // The same record twice, so every count is doubled.
    const AssetReportStats s({blank, blank});
    // Values left at their defaults are counted under the labels shown.
    EXPECT_EQ(entries(s.assetTypes()), (Counted{{"Unspecified", 2}}));
    EXPECT_EQ(entries(s.surfaces()), (Counted{{"Unspecified", 2}}));
    EXPECT_EQ(entries(s.files()), (Counted{{"Unspecified", 2}, {"A", 4}}));
    EXPECT_EQ(entries(s.automationMap()), (Counted{{"Not recorded", 2}}));
    EXPECT_EQ(entries(s.functionalityMap()), (Counted{{"Condition pending", 2}}));
    EXPECT_EQ(s.photos(), 4); // audit references only
    // Whitespace-only notes do not count as notes.
    EXPECT_EQ(s.withNotes(), 0);
    EXPECT_EQ(s.records().size(), 2);

    const AssetReportStats empty({});
    EXPECT_EQ(empty.total(), 0);
    EXPECT_EQ(empty.working() + empty.attention() + empty.pending() + empty.photos() + empty.withNotes(), 0);
    EXPECT_TRUE(empty.files().isEmpty());
    EXPECT_TRUE(empty.attentionRecords().isEmpty());
    // With no records every percentage is "0%", without decimals, whatever the count.
    EXPECT_EQ(empty.percent(0), "0%");
    EXPECT_EQ(empty.percent(3), "0%");
}

TEST(AssetReportStats, PercentOfSixteenRecords)
{
    // Sixteen default records, all pending; the first is then marked for attention.
    QList<AssetReportRecord> records(16);
    records[0].requiresAttention = true;
    const AssetReportStats s(records);
    // 1 of 16 is 6.25%, shown rounded up to one decimal. The pending 15 give 93.75%.
    EXPECT_EQ(s.percent(s.attention()), "6.3%");
    EXPECT_EQ(s.percent(s.pending()), "93.8%"); // 93.75
}

TEST(ReportCoordinatePlot, NonFinitePositionsStandNowhere)
{
    const ReportCoordinatePlot plot = ReportCoordinatePlot::fromRecords(fixtureRecords());
    ASSERT_TRUE(plot.hasPositions);
    // The bounds come from the four pins that have a position.
    EXPECT_DOUBLE_EQ(plot.minLatitude, -34.0);
    EXPECT_DOUBLE_EQ(plot.maxLatitude, -33.8);
    EXPECT_DOUBLE_EQ(plot.minLongitude, 18.4);
    EXPECT_DOUBLE_EQ(plot.maxLongitude, 18.6);
    ASSERT_EQ(plot.dots.size(), 4); // the pin without a position is left out
    // dots[1] is r2, because r1 has no position. It lands on the right edge at x 510 and at the
    // top at y 10.
    EXPECT_NEAR(plot.dots[1].topLeft.x(), 510, 1e-9);
    EXPECT_NEAR(plot.dots[1].topLeft.y(), 10, 1e-9);
    EXPECT_TRUE(plot.dots[1].requiresAttention);
    for (const ReportPlotDot &d : plot.dots) {
        EXPECT_TRUE(std::isfinite(d.topLeft.x()) && std::isfinite(d.topLeft.y()));
        EXPECT_GE(d.topLeft.x(), 10);
        EXPECT_LE(d.topLeft.x(), 510);
    }

    // Every position unusable: no plot at all.
    const double inf = std::numeric_limits<double>::infinity();
    // Each record carries one non-finite coordinate: NaN, plus infinity or minus infinity.
    QList<AssetReportRecord> unusable(3);
    unusable[0].latitude = std::nan("");
    unusable[1].longitude = inf;
    unusable[2].latitude = -inf;
    EXPECT_FALSE(ReportCoordinatePlot::fromRecords(unusable).hasPositions);
    EXPECT_TRUE(ReportCoordinatePlot::fromRecords(unusable).dots.isEmpty());
    EXPECT_FALSE(ReportCoordinatePlot::fromRecords(QList<AssetReportRecord>()).hasPositions);

    // One position: the smallest spans, the dot in the lower left.
    QList<AssetReportRecord> one(1);
    // A single position has zero spans, which are replaced by the smallest span, putting the dot
    // at (10, 250).
    one[0].latitude = 12;
    const ReportCoordinatePlot single = ReportCoordinatePlot::fromRecords(one);
    EXPECT_DOUBLE_EQ(single.latitudeSpan, 0.000001);
    EXPECT_EQ(single.dots.at(0).topLeft, QPointF(10, 250));

    // At most 1000 dots, though every record counts for the bounds.
    QList<AssetReportRecord> many(1500);
    // 1500 distinct latitudes. Only 1000 dots are drawn, yet the maximum latitude, 1499, comes
    // from the last record.
    for (int i = 0; i < many.size(); ++i)
        many[i].latitude = i;
    const ReportCoordinatePlot crowded = ReportCoordinatePlot::fromRecords(many);
    EXPECT_EQ(crowded.dots.size(), 1000);
    EXPECT_DOUBLE_EQ(crowded.maxLatitude, 1499);
}
