// The read-only live diagnostics: the comparison rules at their edges, the
// report texts built from listed documents, and the runs against a fake
// database (guards, the live-task state, failed listings, the rebuild).
#include "live_sync_fakes.h"

#include "live/diagnostics/logic/diagnostic_reports.h"
#include "live/diagnostics/logic/live_diagnostics.h"
#include "live/sync/live_task_lease.h"

#include "common/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace ostrel;
using namespace ostrel::diagnostics;
using namespace ostrel::test;

namespace {

// Builds a document as a Firestore listing returns it: a full resource name under
// projects/p/databases/(default)/documents/ and the plain values turned into typed fields. The
// reports print only the last path segment, e.g. "workspaces/ABC/pins/d1" appears as doc:d1.
Json doc(const QString &path, const Json &plain)
{
    return Json{{"name", ("projects/p/databases/(default)/documents/" + path).toStdString()},
                {"fields", toFirestoreFields(plain)}};
}

// Pairs the listed documents with the listing's error text. The second pull test shows that an
// error given here is printed right under the count it limits.
DocumentListing listing(std::vector<Json> documents, QString error = QString())
{
    return DocumentListing{std::move(documents), std::move(error)};
}

// Splitting on '\n' lets a whole report be compared line by line, so a mismatch names the
// differing line.
QStringList lines(const QString &report) { return report.split(QLatin1Char('\n')); }

// Degrees of latitude for a distance in metres along a meridian.
double metres(double m) { return m / (6371000.0 * std::numbers::pi / 180.0); }

// Builds a local asset with only a position and name by default: type "Asset", no photos, no files
// and no colour.
WorkspaceAsset pin(const QString &id, const QString &name, double lat, double lng, QStringList photos = {},
                   QStringList files = {}, QString type = QStringLiteral("Asset"), QString colour = QString())
{
    WorkspaceAsset::Fields f;
    f.id = id;
    f.name = name;
    f.type = std::move(type);
    f.lat = lat;
    f.lng = lng;
    f.photoNames = std::move(photos);
    f.fileNames = std::move(files);
    f.colorHex = std::move(colour);
    return WorkspaceAsset(f);
}

// --- Rules ----------------------------------------------------------------------

TEST(DiagnosticRules, TextCompatibility)
{
    // One pair of names and whether textCompatible should accept it in that order.
    struct Case {
        const char *a;
        const char *b;
        bool compatible;
    };
    const Case cases[] = {
        {"Valve 12", "valve-12", true},                  // equal once normalised
        {"Gate", "Gate valve", true},                    // containment
        {"Main gate valve", "Gate valve north", true},   // two shared tokens
        {"North pump", "Pump house", false},             // one shared token of two each
        {"Pump", "pump station", true},                  // containment
        {"A", "B", false},                               // no token of two characters
        {"", "Anything", false},                         // an empty name never matches
        {"Hydrant", "Valve", false},
    };
    // Streaming both names makes a failing expectation say which pair broke.
    for (const Case &c : cases)
        EXPECT_EQ(textCompatible(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.compatible) << c.a << " / " << c.b;
    // Case is lowered, each run of spaces and punctuation becomes one space, and the ends are
    // trimmed: "  Valve--12 (North)  " gives "valve 12 north".
    EXPECT_EQ(normText(QStringLiteral("  Valve--12 (North)  ")), QStringLiteral("valve 12 north"));
}

TEST(DiagnosticRules, VaultIdsAndBaseNames)
{
    // The leading digit run before "__" is the pin id, here 16 digits.
    EXPECT_EQ(vaultPinIdFromDocumentId(QStringLiteral("1718023456789012__IMG_9.jpg")), QStringLiteral("1718023456789012"));
    // A "pin_" segment can carry the id further in; 12 digits are accepted here.
    EXPECT_EQ(vaultPinIdFromDocumentId(QStringLiteral("site__pin_123456789012__a.jpg")), QStringLiteral("123456789012"));
    EXPECT_EQ(vaultPinIdFromDocumentId(QStringLiteral("12345678901__a.jpg")), QString()); // 11 digits
    // A letter in front of the digits gives no id, even with 13 digits after it.
    EXPECT_EQ(vaultPinIdFromDocumentId(QStringLiteral("x1234567890123__a.jpg")), QString());
    // The base name drops the backslash directory and the "?token=1" query and is lower-cased; a
    // bare name passes through unchanged.
    EXPECT_EQ(reconciliationBaseName(QStringLiteral("C:\\Site\\Photos\\IMG_0001.JPG?token=1")),
              QStringLiteral("img_0001.jpg"));
    EXPECT_EQ(reconciliationBaseName(QStringLiteral("img_0001.jpg")), QStringLiteral("img_0001.jpg"));
}

TEST(DiagnosticRules, HaversineDistances)
{
    // metres() uses the same 6 371 000 m radius, so 3 m north must come back as 3 m to within
    // 1e-6.
    EXPECT_NEAR(distanceMeters(-33.9, 18.4, -33.9 + metres(3.0), 18.4), 3.0, 1e-6);
    // One degree of longitude on the equator is 6371 km * pi / 180, about 111.19 km.
    EXPECT_NEAR(distanceKm(0, 0, 0, 1), 111.19, 0.01);
}

// --- Live pull report -----------------------------------------------------------

TEST(LivePullReport, FullTextForMatchedNewAndFarPins)
{
    // Both local pins sit near each other; their mean (-33.91, 18.41) is the cluster centre the
    // outlier distance is measured from.
    const WorkspaceRecord local =
        workspace(QStringLiteral("w"), QStringLiteral("Site"),
                  {pin(QStringLiteral("p1"), QStringLiteral("Valve A"), -33.90, 18.40),
                   pin(QStringLiteral("p2"), QStringLiteral("Valve B"), -33.92, 18.42)},
                  QStringLiteral("ABC"));
    LivePullInput input;
    input.project = QStringLiteral("demo");
    input.code = QStringLiteral("ABC");
    input.workspaceHttpStatus = 200;
    input.workspace = local;
    // d1 matches local p1 by id and counts as Manager-imported with its source field.
    // manager_import_7 has no id or title, so its document id and "Untitled" stand in; it is also
    // counted as Manager-imported. d3 is a mobile pin about 435 km north, so it is the only
    // outlier.
    input.pins = listing({
        doc(QStringLiteral("workspaces/ABC/pins/d1"),
            Json{{"id", "p1"}, {"title", "Valve A"}, {"updatedAtIso", "2024-01-02"}, {"colorHex", "#FF0000"},
                 {"lat", -33.9}, {"lng", 18.4}, {"photoPaths", {"a.jpg", "b.jpg"}},
                 {"auditInfo", {{"photoPaths", {"c.jpg"}}}}, {"attachments", {"x.pdf"}},
                 {"source", "ostrel_manager_desktop"}}),
        // Text coordinates and a single photo path are read as the pull reads them.
        doc(QStringLiteral("workspaces/ABC/pins/manager_import_7"),
            Json{{"lat", " -33.91 "}, {"lng", "18.41"}, {"photoPaths", "single.jpg"}}),
        doc(QStringLiteral("workspaces/ABC/pins/d3"),
            Json{{"id", "m9"}, {"title", "Far"}, {"updatedAtIso", "2024-03-01"}, {"lat", -30.0}, {"lng", 18.4}}),
    });
    // Measured from the mean of the two local pins: (-33.90 + -33.92) / 2 = -33.91 and (18.40 +
    // 18.42) / 2 = 18.41.
    const double far = distanceKm(-33.91, 18.41, -30.0, 18.4);
    const QStringList expected{
        "LIVE PULL DIAGNOSTIC",
        "",
        "Project: demo",
        "Workspace ID queried: ABC",
        "Workspace document HTTP: 200",
        "",
        "Remote Firestore pin documents found: 3",
        "Manager-imported remote pins: 2",
        "Mobile/native remote pins: 1",
        "Local Manager pins currently loaded: 2",
        "Remote pins not matched locally: 2",
        "",
        "Newest remote updatedAt: 2024-03-01",
        "Newest remote pin: Far (d3)",
        "",
        "First 20 remote documents:",
        "| MATCH  doc:d1  id:p1  title:Valve A  colour:#FF0000  photos top:2 audit:1 attach:1",
        "| NEW  doc:manager_import_7  id:manager_import_7  title:Untitled  colour:  photos top:1 audit:0 attach:0",
        "| NEW  doc:d3  id:m9  title:Far  colour:  photos top:0 audit:0 attach:0",
        "",
        "20 MOST RECENT REMOTE DOCUMENTS:",
        "| NEW MOBILE  Far  doc:d3  updated:2024-03-01 @ -30.000000, 18.400000",
        "| MATCH MANAGER  Valve A  doc:d1  updated:2024-01-02 @ -33.900000, 18.400000",
        "| NEW MANAGER  Untitled  doc:manager_import_7  updated: @ -33.910000, 18.410000",
        "",
        "GEOGRAPHIC OUTLIERS (>50 km from the main workspace cluster): 1",
        "| Far  " + QString::number(far, 'f', 1) + " km from workspace cluster  doc:d3  @ -30.000000, 18.400000",
        "",
        "Important: pins dropped far away can be successfully loaded but remain outside the current map view. Search "
        "their title/ID or inspect the outlier list above.",
        "Use Force Rebuild if the remote count/newest pin is correct but Manager is showing old data.",
    };
    // The recent list is ordered by updatedAt, newest first (2024-03-01 before 2024-01-02), and
    // the pin with no date comes last.
    EXPECT_EQ(lines(livePullReport(input)), expected);
}

TEST(LivePullReport, ClusterEdgesCapsAndFailedListing)
{
    // No local pins: the home position is the centre.
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("w");
    f.homeLat = 0;
    f.homeLng = 0;
    f.remoteWorkspaceId = QStringLiteral("ABC");
    LivePullInput input;
    input.code = QStringLiteral("ABC");
    input.workspace = WorkspaceRecord(f);
    // Pins run straight north of the home position at (0, 0), so each distance is the latitude
    // offset alone.
    std::vector<Json> docs;
    // 25 pins 60 km away and 5 within 49 km; none has an updated text.
    for (int i = 0; i < 30; ++i) {
        // 60 km is beyond the 50 km outlier limit and 49 km is inside it: 25 outliers, 5 not.
        const double km = i < 25 ? 60.0 : 49.0;
        docs.push_back(doc(QStringLiteral("workspaces/ABC/pins/p%1").arg(i),
                           Json{{"title", QStringLiteral("T%1").arg(i).toStdString()}, {"lat", metres(km * 1000)},
                                {"lng", 0.0}}));
    }
    // The error text is passed with a full list of 30 documents, so the count line still reads 30.
    input.pins = listing(docs, QStringLiteral("Firestore list workspaces/ABC/pins returned HTTP 503"));
    const QStringList report = lines(livePullReport(input));
    EXPECT_TRUE(report.contains(QStringLiteral("Local Manager pins currently loaded: 0")));
    EXPECT_TRUE(report.contains(QStringLiteral("GEOGRAPHIC OUTLIERS (>50 km from the main workspace cluster): 25")));
    EXPECT_TRUE(report.contains(QStringLiteral("Newest remote updatedAt: Not found")));
    EXPECT_TRUE(report.contains(QStringLiteral("Newest remote pin: Not found")));
    // A failed page is said, right under the count it limits.
    const qsizetype found = report.indexOf(QStringLiteral("Remote Firestore pin documents found: 30"));
    ASSERT_GE(found, 0);
    // The stop line must come directly after the count it qualifies.
    EXPECT_EQ(report.at(found + 1), QStringLiteral("Pin listing stopped early, counts cover the documents read before: "
                                                   "Firestore list workspaces/ABC/pins returned HTTP 503"));
    // 20 lines in each list, 20 outlier lines of the 25.
    const qsizetype first = report.indexOf(QStringLiteral("First 20 remote documents:"));
    // The list starts one line after its heading, so first + 20 is its 20th entry: p19 in listing
    // order. The blank line after it shows the list stops at 20.
    EXPECT_EQ(report.at(first + 20), QStringLiteral("| NEW  doc:p19  id:p19  title:T19  colour:  photos top:0 audit:0 attach:0"));
    EXPECT_EQ(report.at(first + 21), QString());
    const qsizetype outliers = report.indexOf(QStringLiteral("GEOGRAPHIC OUTLIERS (>50 km from the main workspace cluster): 25"));
    // All 25 outliers are at the same 60.0 km, and the 20th line is T19, so equal distances keep
    // listing order.
    EXPECT_TRUE(report.at(outliers + 20).startsWith(QStringLiteral("| T19  60.0 km")));
    EXPECT_EQ(report.at(outliers + 21), QString());
}

// --- Pin photo report -----------------------------------------------------------

TEST(PinPhotoReport, SearchTakesTheFirstContainingPin)
{
    // "253" is contained in both titles; the first containing pin in listing order wins over the
    // exact title "253".
    PinPhotoInput input;
    input.code = QStringLiteral("ABC");
    input.search = QStringLiteral("253");
    input.pins = listing({doc(QStringLiteral("workspaces/ABC/pins/a"), Json{{"title", "Pump 2530"}}),
                          doc(QStringLiteral("workspaces/ABC/pins/b"), Json{{"title", "253"}})});
    // No local workspace is set, so the local copy is reported as NOT FOUND. The pin has no photo
    // fields, so no references are listed.
    const QStringList report = lines(pinPhotoReport(input));
    EXPECT_TRUE(report.contains(QStringLiteral("Title: Pump 2530")));
    EXPECT_TRUE(report.contains(QStringLiteral("| Local Manager copy: NOT FOUND")));
    EXPECT_TRUE(report.contains(QStringLiteral("| No photo references found on this pin.")));

    // With no match the report stops after the count of searched documents.
    input.search = QStringLiteral("nowhere");
    EXPECT_EQ(lines(pinPhotoReport(input)),
              (QStringList{"PIN & PHOTO DIAGNOSTIC", "", "Workspace: ABC", "Search: nowhere", "",
                           "RESULT: NOT FOUND IN FIRESTORE", "", "Remote pin documents searched: 2",
                           "The pin may not have synced from the work device yet, or the title/ID is different."}));
}

TEST(PinPhotoReport, DuplicatesVaultMatchesAndLocalComparison)
{
    PinPhotoInput input;
    input.code = QStringLiteral("ABC");
    input.search = QStringLiteral("valve");
    input.pins = listing({doc(QStringLiteral("workspaces/ABC/pins/d1"),
                              Json{{"id", "p1"}, {"title", "Valve 7"}, {"colorHex", "FF5722"}, {"lat", -33.9},
                                   {"lng", 18.4}, {"updatedAtIso", "2024-05-01"},
                                   {"photoPaths", {"IMG_1.jpg", "missing.png"}},
                                   {"auditInfo", {{"photoPaths", {"IMG_1.jpg"}}}}})});
    // Three vault documents: v1 names IMG_1.jpg with a blank pinId, v2 names the same file under
    // another pin id, and the third carries the pin id both in its field and in its document id.
    // IMG_1.jpg is expected to match 2 of them.
    input.vault = listing({
        doc(QStringLiteral("workspaces/ABC/photo_vault/v1"), Json{{"pinId", ""}, {"fileName", "IMG_1.jpg"}}),
        doc(QStringLiteral("workspaces/ABC/photo_vault/v2"), Json{{"pinId", "other"}, {"fileName", "IMG_1.jpg"}}),
        doc(QStringLiteral("workspaces/ABC/photo_vault/p1__IMG_1.jpg"), Json{{"pinId", "p1"}}),
    });
    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("p1");
    f.name = QStringLiteral("Valve 7");
    // Colours are expected to MATCH despite the differing case and the missing '#' in Firestore's
    // "FF5722".
    f.colorHex = QStringLiteral("#ff5722");
    f.lat = -33.9;
    f.lng = 18.4;
    f.operationalPhotoNames = {QStringLiteral("IMG_1.jpg")};
    input.workspace = workspace(QStringLiteral("w"), QStringLiteral("Site"), {WorkspaceAsset(f)}, QStringLiteral("ABC"));
    // IMG_1.jpg is referenced once as an operational photo and once as an audit photo. That gives
    // 2 unique base names, one duplicate group of 2 and one name with several vault matches, which
    // is counted once for both references.
    const QStringList report = lines(pinPhotoReport(input));
    const QStringList expected{
        "| Title: Manager=\"Valve 7\" | Firestore=\"Valve 7\" MATCH",
        "| Colour: Manager=\"#ff5722\" | Firestore=\"FF5722\" MATCH",
        "| Operational photos: Manager=1 | Firestore refs=2",
        "| Audit photos: Manager=0 | Firestore refs=1",
        "| Coordinates: Manager=-33.900000,18.400000 | Firestore=-33.900000,18.400000 MATCH",
        "",
        "PHOTO SUMMARY",
        "Operational references: 2",
        "Audit references: 1",
        "Unique photo base names: 2",
        "Duplicate reference groups: 1",
        "Unresolved references: 1",
        "References matching multiple vault documents: 1",
        "",
        "DUPLICATE REFERENCE GROUPS:",
        "| img_1.jpg appears 2 times",
        "",
        "UNRESOLVED REFERENCES (likely blank placeholder cards):",
        "| missing.png",
        "",
        "PHOTO DETAILS:",
        "| OPERATIONAL: IMG_1.jpg | vault matches: 2",
        "| OPERATIONAL: missing.png | vault matches: 0 | UNRESOLVED",
        "| AUDIT: IMG_1.jpg | vault matches: 2",
    };
    // The expected block is located by its first line, and the failure message dumps the whole
    // report.
    const qsizetype at = report.indexOf(expected.first());
    ASSERT_GE(at, 0) << report.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(report.mid(at, expected.size()), expected);
    // d1 has no source field and a plain document id, so it is classified as Mobile/native.
    EXPECT_TRUE(report.contains(QStringLiteral("Source classification: Mobile/native")));
    EXPECT_TRUE(report.contains(QStringLiteral("Updated: 2024-05-01")));
}

// --- Reconciliation report ------------------------------------------------------

TEST(ReconciliationReport, DistanceThresholdsAmbiguityAndEvidence)
{
    // Each asset sits alone on its own meridian, with its live pins north of it.
    QList<WorkspaceAsset> assets;
    std::vector<Json> pins;
    int n = 0;
    // Each call puts one asset at (-30, 10 + n) with its live pins d metres due north. The
    // latitudes are stored as space-padded text with 17 significant digits, so thresholds such as
    // 0.75 m and 3 m are tested at their edges after parsing. Live ids are n then k, e.g. "31" and
    // "32" for Ambiguous D.
    const auto place = [&](const QString &name, std::initializer_list<double> distances, QStringList photos = {},
                           QStringList files = {}) {
        const double lng = 10.0 + n;
        assets << pin(QStringLiteral("import_%1").arg(n), name, -30.0, lng, photos, files);
        int k = 0;
        for (double d : distances) {
            ++k;
            pins.push_back(doc(QStringLiteral("workspaces/L/pins/d%1_%2").arg(n).arg(k),
                               Json{{"id", QStringLiteral("%1%2").arg(n).arg(k).toStdString()},
                                    {"title", name.toStdString()},
                                    {"lat", QStringLiteral(" %1 ").arg(-30.0 + metres(d), 0, 'g', 17).toStdString()},
                                    {"lng", lng}}));
        }
        ++n;
    };
    // 0.7499 m is within the 0.75 m strong limit and is printed rounded as 0.75 m.
    place(QStringLiteral("Strong A"), {0.7499});
    // 2.999 m is a probable match. The photo base name img_9.jpg matches the vault document
    // 1718023456789012__IMG_9.jpg, which links this asset to that historical pin id. Its one file
    // falls under "Valves"; the other four assets are "Unfiled".
    place(QStringLiteral("Probable B"), {2.999}, {QStringLiteral("C:\\Photos\\IMG_9.JPG")}, {QStringLiteral("Valves")});
    // 3.001 m is just past the 3 m limit, so this asset is reported as a candidate missing record.
    place(QStringLiteral("Missing C"), {3.001});
    // Two candidates 0.34 m apart count as equally close, which is ambiguous.
    place(QStringLiteral("Ambiguous D"), {1.00, 1.34});
    // Two candidates 0.36 m apart are not: the 1.00 m pin is a unique probable match, so probable
    // matches total 2 (B and E).
    place(QStringLiteral("Unique E"), {1.00, 1.36});
    // A live pin without a readable position still counts as a live id.
    pins.push_back(doc(QStringLiteral("workspaces/L/pins/nopos"), Json{{"id", "1718023456789012"}, {"lat", "n/a"}}));

    ReconciliationInput input;
    input.live = workspace(QStringLiteral("live"), QStringLiteral("Live Site"), {}, QStringLiteral("L"));
    input.liveId = QStringLiteral("L");
    input.source = workspace(QStringLiteral("src"), QStringLiteral("Backup"), assets, std::nullopt,
                             QStringLiteral("local_import"));
    input.pins = listing(pins);
    // Remote file names are expected sorted without regard to case, so "A.kml" precedes the
    // listed-first "b.kml".
    input.files = listing({doc(QStringLiteral("workspaces/L/files/f1"), Json{{"name", "b.kml"}}),
                           doc(QStringLiteral("workspaces/L/files/f2"), Json{{"name", "A.kml"}})});
    // Both vault documents yield a pin id: the first from its document id prefix, the second from
    // its pinId field. Only 1718023456789012 exists among the live pins, via the "nopos" pin.
    input.vault = listing({doc(QStringLiteral("workspaces/L/photo_vault/1718023456789012__IMG_9.jpg"), Json::object()),
                           doc(QStringLiteral("workspaces/L/photo_vault/x"), Json{{"pinId", "999999999999"},
                                                                                    {"fileName", "other.jpg"}})});
    // 1 + 1 + 1 + 2 + 2 + 1 = 8 remote pins, all with distinct ids.
    const QStringList report = lines(reconciliationReport(input));
    // On failure this prints the missing line together with the full report.
    const auto has = [&](const char *line) {
        EXPECT_TRUE(report.contains(QString::fromUtf8(line))) << line << "\n" << report.join('\n').toStdString();
    };
    has("Remote pin documents: 8");
    has("Unique live pin IDs: 8");
    has("Remote files: A.kml | b.kml");
    has("Synthetic import_ IDs: 5");
    has("Strong unique coordinate matches (\u22640.75 m): 1");
    has("  of which title/type also compatible: 1");
    has("Probable unique coordinate matches (>0.75 m to 3 m): 2");
    has("Ambiguous source pins with multiple equally-close live candidates: 1");
    has("No live pin within 3 m \u2014 candidate missing records: 1");
    // Missing C's pin, both of Ambiguous D's and the farther of Unique E's.
    has("Live pins not consumed by a unique spatial match: 4");
    has("Vault documents with recoverable pin ID: 2");
    has("Vault pin IDs still present live: 1");
    has("Vault pin IDs NOT present in live pins collection: 1");
    has("Imported assets linked to exactly one historical pin ID by photo filename: 1");
    has("| Probable B  \u2192 possible original pin 1718023456789012  (1 local photo ref)");
    has("| Unfiled: 4");
    has("| Valves: 1");
    has("| Strong A  \u2194  Strong A  0.75 m  title compatible");
    // Missing C was the third asset placed (n = 2), so its longitude is 12.
    has("| import_2  Missing C  @ -30.000000, 12.000000");
    has("| 5 source record(s) use synthetic import_ IDs, so zero exact ID matches is expected and should not be "
        "interpreted as zero relationship.");
}

TEST(ReconciliationReport, SourcesAndPreselection)
{
    const WorkspaceRecord live = workspace(QStringLiteral("live"), QStringLiteral("Harbour"), {}, QStringLiteral("L"));
    const WorkspaceRecord small =
        workspace(QStringLiteral("a"), QStringLiteral("Harbour backup"), {pin("1", "x", 0, 0)}, std::nullopt);
    const WorkspaceRecord big = workspace(QStringLiteral("b"), QStringLiteral("Other"),
                                          {pin("1", "x", 0, 0), pin("2", "y", 0, 0)}, std::nullopt);
    const WorkspaceRecord empty = workspace(QStringLiteral("c"), QStringLiteral("Empty"), {}, std::nullopt);
    // The live workspace and the workspace without assets are left out. The rest come largest
    // first, so "Other" with 2 assets precedes "Harbour backup" with 1.
    const QList<WorkspaceRecord> sources = reconciliationSources({live, small, big, empty}, live);
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[0].id(), QStringLiteral("b"));
    // Preselection is by name: index 1 is chosen over the larger source at index 0.
    EXPECT_EQ(preselectedSource(sources, live), 1); // its name contains the live name
}

// --- Runs against a fake database -----------------------------------------------

class FakeDiagnosticDialogs : public LiveDiagnosticDialogs
{
public:
    // Every report shown, in the order shown, by all three report dialogs.
    QStringList reports;
    // The answer the live pull dialog gives; true asks for the rebuild, which the fixture counts
    // in refreshes.
    bool rebuild = false;
    // Answers returned by the search and source prompts.
    std::optional<QString> search;
    std::optional<QString> source;
    // The last choice passed to the source prompt, kept so a test can check what it was offered.
    std::optional<ReconciliationChoice> choice;
    // Runs while a report is being shown, so a test can inspect the live-task state at that
    // moment.
    std::function<void()> onShow;

    QCoro::Task<bool> showLivePullReport(QString report) override
    {
        shown(report);
        co_return rebuild;
    }
    QCoro::Task<std::optional<QString>> askPinSearch() override { co_return std::optional<QString>(search); }
    QCoro::Task<> showPinPhotoReport(QString report) override
    {
        shown(report);
        co_return;
    }
    QCoro::Task<std::optional<QString>> chooseReconciliationSource(ReconciliationChoice c) override
    {
        choice = c;
        co_return std::optional<QString>(source);
    }
    QCoro::Task<> showReconciliationReport(QString report) override
    {
        shown(report);
        co_return;
    }

private:
    // Records the report first, then runs the hook.
    void shown(const QString &report)
    {
        reports << report;
        if (onShow)
            onShow();
    }
};

class LiveDiagnosticsFixture : public ::testing::Test
{
protected:
    // The expected report lines rely on project "demo" set through clientPrefs below; a build with
    // a built-in project id is skipped.
    void SetUp() override
    {
        if (!config::firebaseOptions().projectId.isEmpty())
            GTEST_SKIP() << "this build has a built-in project id";
        // Every request from the client is answered by the fake database.
        http.setHandler([this](const HttpRequest &r) { return db.handle(r); });
        auth.user = AuthUser{QStringLiteral("u"), true};
        await(clientPrefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("demo")));
        // The client keeps http, auth and clientPrefs by reference and pointer, and all of them
        // are members declared before it.
        client = std::make_shared<FirestoreClient>(http, &auth, &clientPrefs);
        dialogs = std::make_shared<FakeDiagnosticDialogs>();
    }

    // Created on first use so that a test can load its workspaces into h.state first. The refresh
    // callback only counts calls, standing for "Force rebuild from Firestore".
    LiveDiagnostics &diagnostics()
    {
        if (!m_diagnostics)
            m_diagnostics = new LiveDiagnostics(*h.state, {client, dialogs, [this]() -> QCoro::Task<> {
                                                               ++refreshes;
                                                               co_return;
                                                           }});
        return *m_diagnostics;
    }

    FakeFirestore db;
    FakeHttpClient http;
    FakeAuthClient auth;
    Preferences clientPrefs;
    std::shared_ptr<FirestoreClient> client;
    std::shared_ptr<FakeDiagnosticDialogs> dialogs;
    ShellHarness h;
    LiveDiagnostics *m_diagnostics = nullptr;
    int refreshes = 0;
};

TEST_F(LiveDiagnosticsFixture, GuardsAndTheLiveTaskState)
{
    // This workspace has no remote id, so both commands stop with a toast and show no report.
    h.load({workspace(QStringLiteral("local"), QStringLiteral("Local"), {pin("1", "x", 0, 0)}, std::nullopt,
                      QStringLiteral("local_import"))},
           QStringLiteral("local"));
    await(diagnostics().showLivePullDiagnostic());
    await(diagnostics().showWorkspaceReconciliation());
    EXPECT_EQ(h.toaster.messages,
              (QStringList{"This workspace is not linked to a live Firestore workspace yet.",
                           "Select a live Firestore workspace before running reconciliation."}));
    EXPECT_TRUE(dialogs->reports.isEmpty());

    // Another live task holds the state: the diagnostic refuses and leaves it alone.
    h.load({workspace(QStringLiteral("w"), QStringLiteral("Site"), {}, QStringLiteral("abc"))}, QStringLiteral("w"));
    // Drops the instance so the next call builds a new one after the reload.
    m_diagnostics = nullptr;
    // A lease held elsewhere marks a live task as running with its own progress text.
    std::optional<LiveTaskLease> refresh =
        LiveTaskLease::acquire(*h.state, false, QStringLiteral("Downloading live workspace ABC..."));
    ASSERT_TRUE(refresh);
    await(diagnostics().showLivePullDiagnostic());
    // The diagnostic only toasts the busy message; the other task's running flag and progress text
    // stay as they were.
    EXPECT_EQ(h.toaster.messages.last(), liveTaskBusyMessage());
    EXPECT_TRUE(h.state->liveTaskRunning());
    EXPECT_EQ(h.state->liveTaskProgress(), QStringLiteral("Downloading live workspace ABC..."));
    EXPECT_TRUE(dialogs->reports.isEmpty());
    // Releasing the lease frees the live-task state for the diagnostic's own run.
    refresh.reset();

    // Its own run holds the state while it reads, and clears it before the report shows.
    db.put(QStringLiteral("workspaces/ABC"), Json{{"name", "Site"}});
    bool runningWhileShown = true;
    // Checked at the moment the report shows, which must be after the run has cleared the state.
    dialogs->onShow = [&] { runningWhileShown = h.state->liveTaskRunning(); };
    bool sawProgress = false;
    // Returning 0 lets each request through to the fake database. Along the way it records whether
    // the run's progress text was set during a request; the remote id "abc" appears in upper case
    // as ABC.
    db.intercept = [&](const HttpRequest &, const QString &) {
        sawProgress = sawProgress
                      || h.state->liveTaskProgress() == QStringLiteral("Running live pull diagnostic for ABC...");
        return 0;
    };
    dialogs->rebuild = true;
    await(diagnostics().showLivePullDiagnostic());
    EXPECT_TRUE(sawProgress);
    EXPECT_FALSE(runningWhileShown);
    EXPECT_FALSE(h.state->liveTaskRunning());
    ASSERT_EQ(dialogs->reports.size(), 1);
    EXPECT_TRUE(lines(dialogs->reports[0]).contains(QStringLiteral("Workspace document HTTP: 200")));
    // The dialog answered true, so the refresh ran exactly once.
    EXPECT_EQ(refreshes, 1); // "Force rebuild from Firestore"
}

TEST_F(LiveDiagnosticsFixture, FailedListingsAreReportedNotSwallowed)
{
    h.load({workspace(QStringLiteral("w"), QStringLiteral("Site"), {}, QStringLiteral("ABC")),
            workspace(QStringLiteral("b"), QStringLiteral("Backup"), {pin("1", "x", 0, 0)}, std::nullopt,
                      QStringLiteral("local_import"))},
           QStringLiteral("w"));
    db.put(QStringLiteral("workspaces/ABC/pins/p1"), Json{{"title", "Valve"}, {"lat", 1.0}, {"lng", 2.0}});
    // Every pin listing fails with 403; other requests go through.
    db.intercept = [](const HttpRequest &r, const QString &path) {
        return r.method == "GET" && path.endsWith(QLatin1String("/pins")) ? 403 : 0;
    };
    await(diagnostics().showLivePullDiagnostic());
    dialogs->search = QStringLiteral("valve");
    await(diagnostics().showPinPhotoDiagnostic());
    dialogs->source = QStringLiteral("b");
    await(diagnostics().showWorkspaceReconciliation());
    ASSERT_EQ(dialogs->reports.size(), 3);
    const QStringList pull = lines(dialogs->reports[0]);
    // The pull report is still shown, with 0 pins and the failure printed under that count.
    EXPECT_TRUE(pull.contains(QStringLiteral("Remote Firestore pin documents found: 0")));
    EXPECT_TRUE(pull.contains(QStringLiteral("Pin listing stopped early, counts cover the documents read before: "
                                             "Firestore list workspaces/ABC/pins returned HTTP 403")));
    // The pin/photo run cannot search without the pins, so its whole report is the failure text.
    EXPECT_EQ(dialogs->reports[1], QStringLiteral("Pin/photo diagnostic failed:\nException: Firestore list "
                                                  "workspaces/ABC/pins returned HTTP 403"));
    // The reconciliation report starts with the failure, followed by a blank line and more text.
    EXPECT_TRUE(dialogs->reports[2].startsWith(QStringLiteral(
        "Workspace reconciliation V2 failed:\nException: Firestore list workspaces/ABC/pins returned HTTP 403\n\n")));
    // Each failed run still releases the live-task state.
    EXPECT_FALSE(h.state->liveTaskRunning());
    // The source prompt was reached before the failure, offered with the live id ABC.
    ASSERT_TRUE(dialogs->choice);
    EXPECT_EQ(dialogs->choice->liveId, QStringLiteral("ABC"));

    // A failing vault listing does not fail the pin report: it is said.
    db.intercept = [](const HttpRequest &r, const QString &path) {
        return r.method == "GET" && path.endsWith(QLatin1String("/photo_vault")) ? 500 : 0;
    };
    await(diagnostics().showPinPhotoDiagnostic());
    const QStringList pinReport = lines(dialogs->reports.last());
    // The pin is still found, and the vault failure is stated in the report instead of failing it.
    EXPECT_TRUE(pinReport.contains(QStringLiteral("RESULT: FOUND")));
    EXPECT_TRUE(pinReport.contains(QStringLiteral("Photo-vault listing stopped early, counts cover the documents read "
                                                  "before: Firestore list workspaces/ABC/photo_vault returned HTTP 500")));
}

} // namespace
