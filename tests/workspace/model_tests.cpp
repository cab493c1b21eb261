/*
 * Tests for how workspace records, assets and users are read from and written to JSON, copied and
 * summarised, and for how IsoTime text is parsed and printed. Most tests build a value either from
 * JSON text through fromJson or from a Fields struct passed to a constructor, then check its
 * accessors or its dumped JSON. Several checks compare against the local clock read before
 * construction, so generated ids and updatedAt stamps must not be older than that reading. The
 * store codec's streaming reader is also run on the same asset text as the tree reader, and both
 * must read coordinates the same way.
 */
#include "workspace/logic/workspace_model.h"
#include "workspace/logic/workspace_store_codec.h"
#include "qt_printers.h"

#include "common/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

using namespace ostrel;

namespace {
// Wraps Json::parse so that table entries can stay as plain C string literals.
Json parse(const char *text) { return Json::parse(text); }
// Local clock in microseconds, read before a value is built so that generated ids and stamps can
// be checked as not older than it.
qint64 nowMicros() { return IsoTime::nowLocal().microsSinceEpoch(); }
} // namespace

TEST(WorkspaceRecordJson, EmptyObjectReadsDefaults)
{
    const qint64 before = nowMicros();
    const WorkspaceRecord r = WorkspaceRecord::fromJson(Json::object());
    EXPECT_EQ(r.name(), "Workspace");
    bool ok = false;
    // The default id is numeric text: it must convert to a 64-bit integer that is no smaller than
    // the clock reading taken before the read.
    const qint64 id = r.id().toLongLong(&ok);
    EXPECT_TRUE(ok);
    EXPECT_GE(id, before);
    EXPECT_DOUBLE_EQ(r.homeZoom(), 16.2);
    EXPECT_DOUBLE_EQ(r.homeLat(), kDefaultLatitude);
    EXPECT_EQ(r.sourceType(), "local_import");
    EXPECT_EQ(r.syncStatus(), "Local workspace");
    EXPECT_TRUE(r.users().isEmpty());
    EXPECT_TRUE(r.assets().isEmpty());
    // A generated updatedAt is local time rather than UTC, and it is stamped during the read.
    EXPECT_FALSE(r.updatedAt().isUtc());
    EXPECT_GE(r.updatedAt().microsSinceEpoch(), before);
    // Optional fields missing from the JSON stay empty optionals rather than becoming empty
    // strings.
    EXPECT_FALSE(r.logoPath());
    EXPECT_FALSE(r.remoteWorkspaceId());
}

TEST(WorkspaceRecordJson, LogoFallbacks)
{
    struct Case {
        const char *json;
        std::optional<QString> logo, sidebar, report, splash;
    };
    // The cases show four rules. An empty string counts as absent, and sidebarLogoPath falls back
    // to logoPath when it is absent or empty. The report and splash paths have no fallback. A
    // single space is kept as given, and a number is read as its text.
    const Case cases[] = {
        {R"({"logoPath":""})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {R"({"logoPath":"a.png"})", "a.png", "a.png", std::nullopt, std::nullopt},
        {R"({"logoPath":"a.png","sidebarLogoPath":""})", "a.png", "a.png", std::nullopt, std::nullopt},
        {R"({"logoPath":"a.png","sidebarLogoPath":"b.png","reportLogoPath":"","splashLogoPath":" "})",
         "a.png", "b.png", std::nullopt, " "},
        {R"({"logoPath":5})", "5", "5", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const WorkspaceRecord r = WorkspaceRecord::fromJson(parse(c.json));
        EXPECT_EQ(r.logoPath(), c.logo);
        EXPECT_EQ(r.sidebarLogoPath(), c.sidebar);
        EXPECT_EQ(r.reportLogoPath(), c.report);
        EXPECT_EQ(r.splashLogoPath(), c.splash);
    }
}

TEST(WorkspaceRecordJson, NumberAndListKindsAreStrict)
{
    // Each payload puts the wrong JSON kind where a number or list is expected, such as a numeric
    // string, a boolean, an object or a string. This also applies inside nested assets, and every
    // case must throw Error.
    const char *failing[] = {
        R"({"homeLat":"12.5"})", R"({"homeZoom":true})", R"({"reports":"2"})",
        R"({"users":{}})", R"({"assets":"x"})", R"({"assets":[{"lat":"1"}]})",
        R"({"assets":[{"photoNames":"a.jpg"}]})", R"({"assets":[{"photoCount":[1]}]})",
    };
    for (const char *json : failing) {
        SCOPED_TRACE(json);
        EXPECT_THROW(WorkspaceRecord::fromJson(parse(json)), Error);
    }
    // Integer JSON is accepted for doubles. Doubles given for integer counts are truncated toward
    // zero, so 2.9 gives 2 and -1.7 gives -1. A null reads as the default longitude.
    const WorkspaceRecord r =
        WorkspaceRecord::fromJson(parse(R"({"homeLat":12,"reports":2.9,"orphanPhotos":-1.7,"homeLng":null})"));
    EXPECT_DOUBLE_EQ(r.homeLat(), 12.0);
    EXPECT_EQ(r.reports(), 2);
    EXPECT_EQ(r.orphanPhotos(), -1);
    EXPECT_DOUBLE_EQ(r.homeLng(), kDefaultLongitude);
}

TEST(WorkspaceRecordJson, NonObjectElementsAreSkipped)
{
    // Elements that are not objects are dropped, while an empty object still yields an asset. That
    // leaves one of the three users and one of the three assets.
    const WorkspaceRecord r =
        WorkspaceRecord::fromJson(parse(R"({"users":[1,{"displayName":"A"},null],"assets":["x",{},[]]})"));
    ASSERT_EQ(r.users().size(), 1);
    EXPECT_EQ(r.users()[0].displayName(), "A");
    EXPECT_EQ(r.assets().size(), 1);
}

TEST(WorkspaceRecordJson, TextFormOfOtherKinds)
{
    // Text fields accept any JSON kind and keep a text form. Numbers appear as written, booleans
    // as true or false, and arrays and objects in a bracket form without quotes around strings or
    // keys.
    const WorkspaceRecord r = WorkspaceRecord::fromJson(
        parse(R"({"id":5,"name":"","companyName":true,"website":2.0,"contactDetails":[1,"a",null],"syncStatus":{"a":1}})"));
    EXPECT_EQ(r.id(), "5");
    EXPECT_EQ(r.name(), ""); // an empty name stays empty
    EXPECT_EQ(r.companyName(), "true");
    EXPECT_EQ(r.website(), "2.0");
    EXPECT_EQ(r.contactDetails(), "[1, a, null]");
    EXPECT_EQ(r.syncStatus(), "{a: 1}");
}

TEST(WorkspaceRecordJson, RoundTripKeepsKeyOrderAndTimes)
{
    // The keys are listed in the order toJson writes them, so matching dumps show that both the
    // values and the key order survive. The trailing Z keeps the UTC flag and the six fraction
    // digits.
    const char *stored =
        R"({"id":"w1","name":"Site","companyName":"Co","logoPath":null,"sidebarLogoPath":"s.png",)"
        R"("reportLogoPath":null,"splashLogoPath":null,"website":"","contactDetails":"","homeLat":1.5,)"
        R"("homeLng":2.0,"homeZoom":16.2,"users":[{"id":"u","displayName":"U","email":"","role":"Viewer",)"
        R"("isPrimary":false,"isActive":false,"createdAtIso":"x"}],"assets":[],"reports":1,"orphanPhotos":0,)"
        R"("missingPhotos":0,"sourceType":"firestore","remoteWorkspaceId":"ABC","syncStatus":"ok",)"
        R"("lastSyncIso":"2024-01-01T00:00:00.000","updatedAt":"2024-03-04T05:06:07.000123Z"})";
    const WorkspaceRecord r = WorkspaceRecord::fromJson(parse(stored));
    EXPECT_EQ(r.toJson().dump(), parse(stored).dump());
    EXPECT_TRUE(r.updatedAt().isUtc());
}

TEST(WorkspaceAssetJson, ReadingRules)
{
    // Booleans must be real JSON booleans, so the string true reads as false. fileIds drop empty
    // and whitespace-only entries, including a non-breaking space. fileNames keep their
    // surrounding spaces, and photoNames keep empty entries while turning null and numbers into
    // text.
    const WorkspaceAsset a = WorkspaceAsset::fromJson(parse(
        R"({"issueOpen":"true","fileIds":[""," ","F1","\u00a0"],"fileNames":[" x "],"photoNames":["","a.jpg",null,3]})"));
    EXPECT_FALSE(a.issueOpen());
    EXPECT_EQ(a.fileIds(), QStringList{"F1"});
    EXPECT_EQ(a.fileNames(), QStringList{" x "});
    EXPECT_EQ(a.photoNames(), (QStringList{"", "a.jpg", "null", "3"}));
    // A missing name, type and position take their defaults.
    EXPECT_EQ(a.name(), "Unnamed Asset");
    EXPECT_EQ(a.type(), "Asset");
    EXPECT_DOUBLE_EQ(a.lat(), kDefaultLatitude);
    // toJson writes 16 keys for this asset, including keys whose values were never given.
    EXPECT_EQ(a.toJson().size(), 16u);
}

TEST(WorkspaceAssetJson, StoredNullOrOutOfRangeCoordinatesStayMissing)
{
    // A stored null, or a coordinate outside -90..90 / -180..180, is read as
    // missing (NaN), in the tree reader and in the store's streaming reader.
    const char *cases[] = {R"({"id":"p","lat":null,"lng":3})", R"({"id":"p","lat":1e308,"lng":3})",
                           R"({"id":"p","lat":-90.5,"lng":3})", R"({"id":"p","lat":3,"lng":180.01})",
                           R"({"id":"p","lat":3,"lng":null})"};
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        // Each case goes through both readers: the tree reader directly, and the store codec after
        // being wrapped as the only asset of a one-workspace array.
        const WorkspaceAsset tree = WorkspaceAsset::fromJson(Json::parse(text));
        const DecodedWorkspaceStore streamed = WorkspaceStoreCodec::decode(
            QStringLiteral("[{\"id\":\"w\",\"assets\":[%1]}]").arg(QString::fromUtf8(text)));
        ASSERT_EQ(streamed.records.size(), 1);
        const WorkspaceAsset stream = streamed.records[0].assets().at(0);
        for (const WorkspaceAsset &a : {tree, stream}) {
            // At least one coordinate reads as NaN, and neither may fall back to the default
            // position.
            EXPECT_TRUE(std::isnan(a.lat()) || std::isnan(a.lng()));
            EXPECT_NE(a.lat(), kDefaultLatitude);
            EXPECT_NE(a.lng(), kDefaultLongitude);
        }
    }
    // Absent keys still give the default position; edge values are kept.
    const WorkspaceAsset absent = WorkspaceAsset::fromJson(Json::parse(R"({"id":"p"})"));
    EXPECT_EQ(absent.lat(), kDefaultLatitude);
    EXPECT_EQ(absent.lng(), kDefaultLongitude);
    // Exactly -90 and 180 are kept, so the range bounds are inclusive.
    const WorkspaceAsset edge = WorkspaceAsset::fromJson(Json::parse(R"({"id":"p","lat":-90,"lng":180})"));
    EXPECT_EQ(edge.lat(), -90.0);
    EXPECT_EQ(edge.lng(), 180.0);
}

TEST(WorkspaceAssetJson, NonFiniteCoordinatesAreStoredAsMissing)
{
    // Covers NaN and both infinities.
    const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double v : values) {
        WorkspaceAsset::Fields f;
        f.id = "p";
        f.lat = v;
        f.lng = 3.0;
        // Writing turns a non-finite coordinate into JSON null. Reading that null back gives NaN,
        // not the default latitude.
        const Json j = WorkspaceAsset(f).toJson();
        EXPECT_TRUE(j["lat"].is_null());
        EXPECT_EQ(j["lng"], 3.0);
        const WorkspaceAsset back = WorkspaceAsset::fromJson(Json::parse(j.dump()));
        // Missing stays missing: never the default position.
        EXPECT_TRUE(std::isnan(back.lat()));
        EXPECT_EQ(back.lng(), 3.0);
    }
    // The same null rule applies to the record's homeZoom.
    WorkspaceRecord::Fields rf;
    rf.homeZoom = std::nan("");
    EXPECT_TRUE(WorkspaceRecord(rf).toJson()["homeZoom"].is_null());
}

TEST(WorkspaceUserJson, ReadingRules)
{
    struct Case {
        const char *json;
        QString displayName, role;
        bool primary, active;
    };
    // Roles match only exact spellings, so lower case or a leading space falls back to Field User.
    // isActive defaults to true and isPrimary to false unless given as real booleans. displayName
    // is trimmed of whitespace, including a non-breaking space and a newline, and a blank name
    // becomes Workspace User.
    const Case cases[] = {
        {R"({"role":"manager"})", "Workspace User", "Field User", false, true},
        {R"({"role":"Manager","isActive":"false"})", "Workspace User", "Manager", false, true},
        {R"({"role":"Viewer","isActive":false,"isPrimary":true})", "Workspace User", "Viewer", true, false},
        {R"({"role":" Viewer","displayName":"\u00a0 Ann \n"})", "Ann", "Field User", false, true},
        {R"({"displayName":"   ","isPrimary":"true"})", "Workspace User", "Field User", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const WorkspaceUser u = WorkspaceUser::fromJson(parse(c.json));
        EXPECT_EQ(u.displayName(), c.displayName);
        EXPECT_EQ(u.role(), c.role);
        EXPECT_EQ(u.isPrimary(), c.primary);
        EXPECT_EQ(u.isActive(), c.active);
        // With no id in the JSON, each user gets a generated id that starts with user_.
        EXPECT_TRUE(u.id().startsWith("user_"));
    }
}

TEST(WorkspaceRecordCopy, ClearFlagsWinAndUpdatedAtMovesOn)
{
    WorkspaceRecord::Fields f;
    f.logoPath = "a.png";
    f.reportLogoPath = "r.png";
    f.remoteWorkspaceId = "LIVE";
    f.updatedAt = IsoTime::fromMicros(0, false);
    const WorkspaceRecord r(f);
    // clearLogo wins over a logoPath given in the same call. Fields not named, such as
    // reportLogoPath and remoteWorkspaceId, carry over unchanged.
    const WorkspaceRecord c = r.copyWith({.clearLogo = true, .logoPath = QString("b.png"), .name = QString("N")});
    EXPECT_FALSE(c.logoPath());
    EXPECT_EQ(c.reportLogoPath(), "r.png");
    EXPECT_EQ(c.name(), "N");
    EXPECT_EQ(c.remoteWorkspaceId(), "LIVE");
    // Without an explicit updatedAt, the copy stamps a fresh local time, so it moves past the zero
    // stamp.
    EXPECT_GT(c.updatedAt().microsSinceEpoch(), 0);
    EXPECT_FALSE(c.updatedAt().isUtc());
    EXPECT_EQ(r.name(), "Workspace"); // the old value is untouched
    const IsoTime fixed = IsoTime::fromMicros(42, true);
    // An explicit updatedAt is kept exactly as given, including its UTC flag.
    EXPECT_EQ(r.copyWith({.updatedAt = fixed}).updatedAt(), fixed);
}

TEST(WorkspaceAssetCopy, KeepsOtherFields)
{
    WorkspaceAsset::Fields f;
    f.id = "p1";
    f.photoNames = {"a.jpg"};
    f.lat = 1;
    const WorkspaceAsset a(f);
    // Only the named fields change: id and photo names carry over, and the source asset keeps
    // issueOpen false.
    const WorkspaceAsset b = a.copyWith({.issueOpen = true, .name = QString("N")});
    EXPECT_EQ(b.id(), "p1");
    EXPECT_EQ(b.photoNames(), QStringList{"a.jpg"});
    EXPECT_TRUE(b.issueOpen());
    EXPECT_EQ(b.name(), "N");
    EXPECT_FALSE(a.issueOpen());
}

TEST(WorkspaceRecordDerived, IssuesUsersAndPlaceholder)
{
    WorkspaceAsset::Fields open;
    open.issueOpen = true;
    WorkspaceRecord::Fields f;
    f.id = "w9";
    // One open issue among the two assets gives an issue count of 1, which makes the record
    // unhealthy.
    f.assets = {WorkspaceAsset(open), WorkspaceAsset()};
    const WorkspaceRecord r(f);
    EXPECT_EQ(r.issueCount(), 1);
    EXPECT_FALSE(r.healthy());
    EXPECT_EQ(r.statusLabel(), "Warnings");
    // With no stored users, effectiveUsers supplies one primary Manager whose id is the workspace
    // id prefixed with primary_. The stored user list stays empty.
    const QList<WorkspaceUser> users = r.effectiveUsers();
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users[0].id(), "primary_w9");
    EXPECT_EQ(users[0].role(), "Manager");
    EXPECT_TRUE(users[0].isPrimary());
    EXPECT_TRUE(r.users().isEmpty());

    WorkspaceRecord::Fields g;
    g.missingPhotos = 1;
    // Missing photos alone also give Warnings, while a default record is Healthy.
    EXPECT_EQ(WorkspaceRecord(g).statusLabel(), "Warnings");
    EXPECT_EQ(WorkspaceRecord().statusLabel(), "Healthy");

    const WorkspaceRecord p = WorkspaceRecord::defaultWorkspace();
    EXPECT_EQ(p.id(), "__ostrel_empty_workspace__");
    EXPECT_EQ(p.name(), "No workspace");
    EXPECT_EQ(p.sourceType(), "empty");
    EXPECT_EQ(p.syncStatus(), "No workspace selected");
    EXPECT_DOUBLE_EQ(p.homeZoom(), 5);
    // An integral zoom is still written as a double, so it dumps as 5.0.
    EXPECT_EQ(p.toJson()["homeZoom"].dump(), "5.0");
}

TEST(WorkspaceRecordDerived, PhotoCountIsMemoisedPerAsset)
{
    WorkspaceAsset::Fields f;
    // These names count as three photos for the asset, so a record holding the asset twice counts
    // six.
    f.auditPhotoNames = {"AUDIT_17_IMG_0042.JPG", "17_IMG_0042.jpg", "b.png"};
    f.operationalPhotoNames = {"op.jpg", " "};
    const WorkspaceAsset a(f);
    WorkspaceRecord::Fields rf;
    rf.assets = {a, a};
    const WorkspaceRecord r(rf);
    EXPECT_EQ(r.photoCount(), 6);
    // A copy with one asset replaced shares the other asset's memo.
    const WorkspaceRecord c = r.copyWith({.assets = QList<WorkspaceAsset>{a}});
    // Replacing the list with a single asset brings the count down to 3.
    EXPECT_EQ(c.photoCount(), 3);
    EXPECT_TRUE(c.assets()[0].sameData(a));
}

// A copy of a counted record takes the counts over, counting only the pins
// that differ; each case is checked against the same list counted afresh.
TEST(WorkspaceRecordDerived, CountsCarriedToACopyAreTheCountsOfItsPins)
{
    // Builds an asset with the given id and issue flag and that many distinct audit photo names.
    const auto pin = [](int i, bool issue, int photos) {
        WorkspaceAsset::Fields f;
        f.id = QStringLiteral("p%1").arg(i);
        f.issueOpen = issue;
        for (int k = 0; k < photos; ++k)
            f.auditPhotoNames.append(QStringLiteral("AUDIT_%1_%2.jpg").arg(i).arg(k));
        return WorkspaceAsset(f);
    };
    WorkspaceRecord::Fields rf;
    // 3000 assets: every seventh has an open issue, and i % 3 gives each one 0, 1 or 2 photos, so
    // both totals are above zero.
    for (int i = 0; i < 3000; ++i)
        rf.assets.append(pin(i, i % 7 == 0, i % 3));
    const WorkspaceRecord counted(rf);
    // Reading both counts here makes the original a counted record before any copies are taken
    // from it.
    ASSERT_GT(counted.photoCount(), 0);
    ASSERT_GT(counted.issueCount(), 0);
    struct Case {
        const char *what;
        std::function<void(QList<WorkspaceAsset> &)> edit;
    };
    // The edits cover removal at the start, middle and end, an insert, an append, in-place
    // replacement, a duplicate of an existing asset, clearing, replacing the whole list, and
    // changing every other entry.
    const std::vector<Case> cases = {
        {"the same list", [](auto &) {}},
        {"one removed", [](auto &l) { l.removeAt(14); }},
        {"the first removed", [](auto &l) { l.removeFirst(); }},
        {"the last removed", [](auto &l) { l.removeLast(); }},
        {"one inserted", [&](auto &l) { l.insert(100, pin(9001, true, 5)); }},
        {"one added at the end", [&](auto &l) { l.append(pin(9002, true, 2)); }},
        {"one edited", [&](auto &l) { l[700] = pin(700, true, 0); }},
        {"an issue closed", [&](auto &l) { l[0] = pin(0, false, 0); }},
        {"a pin repeated", [](auto &l) { l.insert(5, l[2999]); }},
        {"all gone", [](auto &l) { l.clear(); }},
        {"a new list", [&](auto &l) { l = {pin(1, true, 4)}; }},
        {"many changed", [&](auto &l) {
             for (int i = 0; i < 3000; i += 2)
                 l[i] = pin(i, true, 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<WorkspaceAsset> assets = counted.assets().toList();
        c.edit(assets);
        const WorkspaceRecord copy = counted.copyWith({.assets = assets});
        // A record built from the copy's fields counts from scratch, which gives the reference
        // values.
        const WorkspaceRecord fresh(copy.fields());
        EXPECT_EQ(copy.photoCount(), fresh.photoCount());
        EXPECT_EQ(copy.issueCount(), fresh.issueCount());
        // Also through a copy that leaves the pins alone.
        const WorkspaceRecord renamed = copy.copyWith({.name = QStringLiteral("Renamed")});
        EXPECT_EQ(renamed.photoCount(), fresh.photoCount());
        EXPECT_EQ(renamed.issueCount(), fresh.issueCount());
    }
}

TEST(UniqueIds, NeverRepeatWithinARun)
{
    std::set<QString> seen;
    // Twenty thousand default assets are made back to back. The set insert reports through its
    // second member whether each generated id is new.
    for (int i = 0; i < 20000; ++i)
        EXPECT_TRUE(seen.insert(WorkspaceAsset().id()).second);
}

TEST(IsoTimeText, FormatsAndParses)
{
    struct Case {
        const char *text;
        std::optional<QString> back; // nullopt: does not parse
    };
    // The cases show that fractions are padded to three digits or kept at six, with a seventh
    // digit truncated. A zone offset is converted to UTC with Z, the compact basic form is
    // accepted, and a time with no zone stays local without Z. A date alone reads as midnight, and
    // month 13 rolls into January of the next year. Trailing space and empty text are rejected.
    const Case cases[] = {
        {"2024-03-04T05:06:07.000123Z", QString("2024-03-04T05:06:07.000123Z")},
        {"2024-03-04T05:06:07.5Z", QString("2024-03-04T05:06:07.500Z")},
        {"2024-03-04T05:06:07.1234567Z", QString("2024-03-04T05:06:07.123456Z")},
        {"2024-03-04T07:06:07+02:00", QString("2024-03-04T05:06:07.000Z")},
        {"20240304T050607Z", QString("2024-03-04T05:06:07.000Z")},
        {"2024-03-04T05:06:07.250", QString("2024-03-04T05:06:07.250")},
        {"2024-03-04T05:06:07.000001", QString("2024-03-04T05:06:07.000001")},
        {"2024-03-04", QString("2024-03-04T00:00:00.000")},
        {"2024-13-01T00:00:00Z", QString("2025-01-01T00:00:00.000Z")},
        {"not a date", std::nullopt},
        {"2024-03-04T05:06:07Z ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // parse reports bad text as an empty optional rather than throwing.
        const auto t = IsoTime::parse(QString::fromLatin1(c.text));
        // An ASSERT here stops the case before dereferencing when the parse outcome differs from
        // the expected one.
        ASSERT_EQ(t.has_value(), c.back.has_value());
        if (t) {
            EXPECT_EQ(t->toIsoString(), *c.back);
        }
    }
    // A record whose updatedAt does not parse reads as just changed.
    const qint64 before = IsoTime::nowLocal().microsSinceEpoch();
    const WorkspaceRecord r = WorkspaceRecord::fromJson(parse(R"({"updatedAt":"yesterday"})"));
    // The fallback stamp is taken during fromJson, so it is not older than the clock reading taken
    // before the read.
    EXPECT_GE(r.updatedAt().microsSinceEpoch(), before);
}
