// Classifying incoming pins against live pins: the rules in their order,
// the distance bounds, duplicates inside the file and live pins claimed
// twice.
#include "send/logic/existing_workspace_import_preview.h"

#include "import/model/import_result.h"
#include "live/client/firestore_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace ostrel;

namespace {

using D = ImportPinDecision;

// Degrees of latitude for `m` metres on the comparison's sphere.
double north(double m) { return m / (6371000.0 * M_PI / 180.0); }

// Default position shared by the pin and live helpers; most cases place pins relative to it.
constexpr double kLat = -33.9;
constexpr double kLng = 18.4;

// Builds an incoming pin at the default position with no source id unless one is given. Passing
// std::nullopt for a coordinate makes the pin's coordinates unavailable.
ImportPinPreview pin(int index, const QString &name, std::optional<double> lat = kLat,
                     std::optional<double> lng = kLng, const QString &sourceId = QString())
{
    ImportPinPreview::Data d;
    d.index = index;
    d.name = name;
    d.latitude = lat;
    d.longitude = lng;
    d.sourcePinId = sourceId;
    return ImportPinPreview(d);
}

// Builds a live pin record with a document id, title, lat and lng. The coordinates are Json, so
// cases can pass text, null or NaN as well as numbers.
Json live(const QString &docId, const QString &title, Json lat = kLat, Json lng = kLng)
{
    Json j = Json::object();
    j["__liveDocumentId"] = toStd(docId);
    j["title"] = toStd(title);
    j["lat"] = lat;
    j["lng"] = lng;
    return j;
}

ExistingWorkspaceImportPreview compare(const std::vector<Json> &livePins, const QList<ImportPinPreview> &pins)
{
    return ExistingWorkspaceImportPreviewService::compare(livePins, pins);
}

} // namespace

TEST(ExistingWorkspaceCompare, Metres)
{
    // Two metres north must come back as 2.0, which ties north() to the same sphere the service
    // uses.
    EXPECT_NEAR(ExistingWorkspaceImportPreviewService::metres(kLat, kLng, kLat + north(2), kLng), 2.0, 1e-6);
    // Half the equator: 6371000 × π ≈ 20,015,087 m between longitudes 0 and 180.
    EXPECT_NEAR(ExistingWorkspaceImportPreviewService::metres(0, 0, 0, 180), 6371000.0 * M_PI, 1e-3);
    // A NaN coordinate gives a NaN distance, which no distance bound can accept.
    EXPECT_TRUE(std::isnan(ExistingWorkspaceImportPreviewService::metres(0, 0, std::nan(""), 0)));
}

// One incoming pin against a set of live pins, no identity.
TEST(ExistingWorkspaceCompare, NameAndPositionTable)
{
    // One row per live set. Each gives the expected decision, reason, and live document id (none
    // unless a single live pin is taken).
    struct Case {
        const char *what;
        std::vector<Json> live;
        D decision;
        QString reason;
        std::optional<QString> liveId;
    };
    // Read together, the rows show the rules. A live pin with the same normalised name within 2 m
    // is a match. Any other name within 2 m, a same-name pin up to 15 m away, or a second exact
    // match sends the pin to review. Beyond those distances the pin is new.
    const QList<Case> cases = {
        {"empty live workspace", {}, D::newPin, comparisonreason::noMatch, {}},
        {"same name 1.5 m", {live("L1", "Valve 3", kLat + north(1.5))}, D::alreadyExists,
         comparisonreason::exactPosition, "L1"},
        {"same name, other case and spacing, exactly 2 m", {live("L1", "  VALVE   3 ", kLat + north(2.0) - 1e-12)},
         D::alreadyExists, comparisonreason::exactPosition, "L1"},
        {"plus another name within 1 m",
         {live("L1", "Valve 3", kLat + north(1.5)), live("L2", "Pump", kLat + north(1.0))}, D::needsReview,
         comparisonreason::conflict, {}},
        {"same name 9 m", {live("L1", "Valve 3", kLat + north(9))}, D::needsReview, comparisonreason::conflict, {}},
        {"same name 16 m", {live("L1", "Valve 3", kLat + north(16))}, D::newPin, comparisonreason::noMatch, {}},
        {"another name 3 m", {live("L1", "Pump", kLat + north(3))}, D::newPin, comparisonreason::noMatch, {}},
        {"two exact matches", {live("L1", "Valve 3"), live("L2", "Valve 3")}, D::needsReview,
         comparisonreason::conflict, {}},
        {"exact match without a document id", {live("", "Valve 3")}, D::needsReview, comparisonreason::exactPosition,
         {}},
        {"coordinates as text", {live("L1", "Valve 3", " -33.9 ", "18.4")}, D::alreadyExists,
         comparisonreason::exactPosition, "L1"},
        {"non-numeric lat ignores the latitude key",
         [] {
             // The lat text does not parse, and because lat is present the latitude key is not
             // used in its place, so the live pin has no position and the incoming pin is new.
             Json j = live("L1", "Valve 3", "north");
             j["latitude"] = kLat;
             return std::vector<Json>{j};
         }(),
         D::newPin, comparisonreason::noMatch, {}},
        {"latitude/longitude when lat/lng are absent or null",
         [] {
             // With lat null and lng absent, the latitude and longitude keys supply the position.
             Json j = live("L1", "Valve 3", nullptr);
             j.erase("lng");
             j["latitude"] = kLat;
             j["longitude"] = kLng;
             return std::vector<Json>{j};
         }(),
         D::alreadyExists, comparisonreason::exactPosition, "L1"},
        {"empty title does not read name",
         [] {
             // An empty title is taken as the name, with no fallback to the name key. The live pin
             // therefore counts as another name within 2 m, which is a conflict.
             Json j = live("L1", "");
             j["name"] = "Valve 3";
             return std::vector<Json>{j};
         }(),
         D::needsReview, comparisonreason::conflict, {}},
        {"NaN live coordinates", {live("L1", "Valve 3", std::numeric_limits<double>::quiet_NaN())}, D::newPin,
         comparisonreason::noMatch, {}},
    };
    // Every row is checked against the same incoming pin, "Valve 3" at the default position with
    // no source id.
    for (const Case &c : cases) {
        const auto preview = compare(c.live, {pin(0, QStringLiteral("Valve 3"))});
        ASSERT_EQ(preview.comparisons.size(), 1) << c.what;
        const ImportPinComparison &r = preview.comparisons.first();
        EXPECT_EQ(r.decision, c.decision) << c.what;
        EXPECT_EQ(r.reason, c.reason) << c.what;
        EXPECT_EQ(r.liveDocumentId, c.liveId) << c.what;
    }
}

TEST(ExistingWorkspaceCompare, IdentityRules)
{
    // Live pins far from the incoming pin and under another name, so any match here can only come
    // from identity. pin_id is a string on one and a number on the other.
    Json byPinId = live("X9", "Elsewhere", 10.0, 10.0);
    byPinId["pin_id"] = "A12";
    Json numeric = live("N1", "Elsewhere", 11.0, 11.0);
    numeric["pin_id"] = 12;
    // Identity matches a pin far away and under another name; the source id
    // is trimmed and compared case-sensitively.
    auto p = compare({byPinId}, {pin(0, "Valve", kLat, kLng, " A12 ")});
    EXPECT_EQ(p.comparisons[0].decision, D::alreadyExists);
    EXPECT_EQ(p.comparisons[0].reason, comparisonreason::identityMatch);
    EXPECT_EQ(p.comparisons[0].liveDocumentId, QString("X9"));
    // "a12" differs from "A12" only in case, so there is no identity match. The far position and
    // other name also rule out a match by name and position, so the pin is new.
    EXPECT_EQ(compare({byPinId}, {pin(0, "Valve", kLat, kLng, "a12")}).comparisons[0].decision, D::newPin);
    // The numeric pin_id 12 is compared as the text "12".
    EXPECT_EQ(compare({numeric}, {pin(0, "Valve", kLat, kLng, "12")}).comparisons[0].liveDocumentId, QString("N1"));
    // The document id itself is an identity.
    EXPECT_EQ(compare({live("A12", "x", 1.0, 1.0)}, {pin(0, "Valve", kLat, kLng, "A12")}).comparisons[0].decision,
              D::alreadyExists);
    // Two identity matches: review, and no name/position test (an exact
    // position match exists too).
    Json other = live("X8", "x", 2.0, 2.0);
    // A second live pin carries A12 under another key. Two identity matches give identityMultiple,
    // even though L1 alone would be an exact name-and-position match.
    other["originalPinId"] = "A12";
    p = compare({byPinId, other, live("L1", "Valve")}, {pin(0, "Valve", kLat, kLng, "A12")});
    EXPECT_EQ(p.comparisons[0].decision, D::needsReview);
    EXPECT_EQ(p.comparisons[0].reason, comparisonreason::identityMultiple);
    // A live pin with non-numeric coordinates still takes part in identity.
    Json noPos = live("X7", "Valve", "bad", "bad");
    // The coordinate text does not parse, yet the sourcePinId still matches.
    noPos["sourcePinId"] = "Q1";
    EXPECT_EQ(compare({noPos}, {pin(0, "Valve", kLat, kLng, "Q1")}).comparisons[0].liveDocumentId, QString("X7"));
}

TEST(ExistingWorkspaceCompare, DuplicatesInsideTheFileAndSharedLiveRecords)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Json l1 = live("L1", "Valve 1");
    // L1 sits at the default position and carries S1. Pin 8 reaches it both by identity and by
    // name and position, and it is still one live pin.
    l1["pin_id"] = "S1";
    const auto p = compare({l1, live("L2", "Tank", 5.0, 5.0), live("Z3", "Far", 7.0, 7.0)},
                           {
                               pin(0, "No coords", std::nullopt, kLng, "Z3"), // coordinates first
                               pin(1, "Dup A", 1.0, 1.0, "D"),
                               pin(2, "Dup B", std::nullopt, 1.0, "D"),
                               pin(3, "Valve 3", 2.0, 2.0),
                               pin(4, "valve  3", 2.0, 2.0),
                               pin(5, "Valve 3", 2.0000011, 2.0),
                               pin(6, "Tank", 5.0, 5.0),           // L2 by position
                               pin(7, "Other", 3.0, 3.0, "L2"),    // L2 by identity
                               pin(8, "Valve 1", kLat, kLng, "S1"), // L1 alone
                               pin(9, "Infinite", std::numeric_limits<double>::infinity(), 1.0),
                               pin(10, "NaN", nan, 1.0),
                               pin(11, "Beyond the pole", 90.5, 1.0),
                               pin(12, "Beyond the date line", 1.0, -180.5),
                           });
    // One comparison per incoming pin, kept in input order by index.
    ASSERT_EQ(p.comparisons.size(), 13);
    for (int i = 0; i < p.comparisons.size(); ++i)
        EXPECT_EQ(p.comparisons[i].sourcePin.index(), i);
    EXPECT_EQ(p.comparisons[0].reason, comparisonreason::coordinatesUnavailable);
    // Pins 1 and 2 share source id D. Pin 1 gets the duplicate reason with the id in the text,
    // even though pin 2 has no coordinates, so the duplicate count includes pins without
    // coordinates.
    EXPECT_EQ(p.comparisons[1].reason, "Original pin ID D appears more than once in this KMZ.");
    EXPECT_EQ(p.comparisons[2].reason, comparisonreason::coordinatesUnavailable);
    // Pins 3 and 4 have the same position and names that normalise alike, and no live pin is there
    // to pair with, so both are flagged as repeated.
    EXPECT_EQ(p.comparisons[3].reason, comparisonreason::positionRepeated);
    EXPECT_EQ(p.comparisons[4].reason, comparisonreason::positionRepeated);
    // 2.0000011 is only about 0.12 m from pins 3 and 4. Nearness inside the file alone does not
    // flag it, and no live pin is near, so it is new.
    EXPECT_EQ(p.comparisons[5].decision, D::newPin); // differs in the sixth decimal
    // L2 is claimed twice: by pin 6 through position and by pin 7 through identity. Neither pin
    // gets the live id.
    for (int i : {6, 7}) {
        EXPECT_EQ(p.comparisons[i].decision, D::needsReview);
        EXPECT_EQ(p.comparisons[i].reason, comparisonreason::sharedLiveRecord);
        EXPECT_FALSE(p.comparisons[i].liveDocumentId);
    }
    EXPECT_EQ(p.comparisons[8].liveDocumentId, QString("L1"));
    // Infinite, NaN, latitude beyond 90 and longitude beyond 180 all count as unavailable
    // coordinates.
    for (int i : {9, 10, 11, 12})
        EXPECT_EQ(p.comparisons[i].reason, comparisonreason::coordinatesUnavailable) << i;
    // Each comparison falls into exactly one of the three counts. Only pin 8 exists and only pin 5
    // is new; the other 11 need review.
    EXPECT_EQ(p.newPins() + p.existingPins() + p.needsReview(), 13);
    EXPECT_EQ(p.existingPins(), 1);
    EXPECT_EQ(p.newPins(), 1);
    EXPECT_EQ(importPinDecisionText(D::needsReview), "ImportPinDecision.needsReview");
}

namespace {

// The classification of one incoming pin by looking at every live pin: what
// the indexed comparison must keep giving, rules 4 and 5 only (the pins
// given to it have coordinates and no repeats inside the file).
std::pair<D, std::optional<QString>> byEveryLivePin(const std::vector<Json> &livePins, const ImportPinPreview &p)
{
    // Identity keys in the order they are read. The first key is the document id, which is also
    // the id returned for a match.
    const char *keys[] = {"__liveDocumentId", "sourcePinId", "source_pin_id", "pin_id", "originalPinId",
                          "original_pin_id"};
    // An absent or null key reads as empty text, and an empty source id never matches one.
    auto text = [](const Json &r, const char *k) {
        return r.contains(k) && !r[k].is_null() ? plainText(r[k]).trimmed() : QString();
    };
    const QString sourceId = p.sourcePinId().trimmed();
    std::vector<size_t> identity;
    // The break stops at the first matching key, so a live pin that holds the id under several
    // keys is counted once.
    for (size_t i = 0; i < livePins.size() && !sourceId.isEmpty(); ++i)
        for (const char *k : keys)
            if (text(livePins[i], k) == sourceId) {
                identity.push_back(i);
                break;
            }
    if (identity.size() > 1)
        return {D::needsReview, {}};
    if (identity.size() == 1)
        return {D::alreadyExists, text(livePins[identity[0]], keys[0])};
    int exact = 0, conflicts = 0;
    size_t found = 0;
    const QString name = p.name().trimmed().toLower().simplified();
    for (size_t i = 0; i < livePins.size(); ++i) {
        // get<double> assumes numeric lat and lng. That holds for the generated live pins this is
        // used with, not for text coordinates.
        const double d = ExistingWorkspaceImportPreviewService::metres(*p.latitude(), *p.longitude(),
                                                                       livePins[i]["lat"].get<double>(),
                                                                       livePins[i]["lng"].get<double>());
        const bool same = plainText(livePins[i]["title"]).trimmed().toLower().simplified() == name;
        if (same && d <= 2.0) {
            ++exact;
            found = i;
        } else if (d <= 2.0 || (same && d <= 15.0)) {
            ++conflicts;
        }
    }
    // Only a single exact match with no conflict is taken as existing; every mixed case needs
    // review.
    if (exact == 1 && conflicts == 0)
        return {D::alreadyExists, text(livePins[found], keys[0])};
    if (exact == 0 && conflicts == 0)
        return {D::newPin, {}};
    return {D::needsReview, {}};
}

} // namespace

// Each identity key finds its live pin, and a changed pin (moved, renamed or
// given another id) is no longer taken for the live one.
// Identical twins in the file (same name and position) take the live pins
// of that name there one each: added again, they add nothing. Twins beyond
// the live ones, or with another pin near, still need a review.
TEST(ExistingWorkspaceCompare, TwinsPairOneToOneWithTheLivePinsThere)
{
    // H1 and H2 share a position and a name that differs only in case. T9 stands 1 m from T1 under
    // another name.
    const auto p = compare({live("H1", "Hydrant"), live("H2", "hydrant"), live("V1", "Valve", 1.0, 1.0),
                            live("T1", "Tank", 2.0, 2.0), live("T9", "Pump", 2.0 + north(1), 2.0)},
                           {pin(0, "Hydrant"), pin(1, " HYDRANT "), pin(2, "Valve", 1.0, 1.0),
                            pin(3, "Valve", 1.0, 1.0), pin(4, "Tank", 2.0, 2.0), pin(5, "Tank", 2.0, 2.0)});
    ASSERT_EQ(p.comparisons.size(), 6);
    // The twins are paired in file order with the live pins in list order: pin 0 with H1, pin 1
    // with H2.
    EXPECT_EQ(p.comparisons[0].decision, D::alreadyExists);
    EXPECT_EQ(p.comparisons[0].liveDocumentId, QString("H1"));
    EXPECT_EQ(p.comparisons[1].decision, D::alreadyExists);
    EXPECT_EQ(p.comparisons[1].liveDocumentId, QString("H2"));
    EXPECT_EQ(p.comparisons[0].reason, comparisonreason::twinPaired);
    // One live Valve for two: the first pairs, the second is reviewed.
    EXPECT_EQ(p.comparisons[2].liveDocumentId, QString("V1"));
    EXPECT_EQ(p.comparisons[3].decision, D::needsReview);
    EXPECT_EQ(p.comparisons[3].reason, comparisonreason::positionRepeated);
    // Another pin within 2 m of the Tanks: no automatic pairing.
    for (int i : {4, 5}) {
        EXPECT_EQ(p.comparisons[i].decision, D::needsReview) << i;
        EXPECT_EQ(p.comparisons[i].reason, comparisonreason::positionRepeated) << i;
    }
    // H1, H2 and V1 are taken. Every other pin needs review, so no pin is new.
    EXPECT_EQ(p.existingPins(), 3);
    EXPECT_EQ(p.newPins(), 0);
}

TEST(ExistingWorkspaceCompare, IdentityKeysNewAndChangedTable)
{
    struct Case {
        const char *what;
        Json live;
        ImportPinPreview incoming;
        D decision;
        std::optional<QString> liveId;
    };
    // Each keyed live pin is at 40,40 and titled "Far away", so only the tested key can make it
    // match.
    auto keyed = [](const char *key, Json value) {
        Json j = live("DOC", "Far away", 40.0, 40.0);
        j[key] = std::move(value);
        return j;
    };
    const QList<Case> cases = {
        {"document id", live("S-1", "Far away", 40.0, 40.0), pin(0, "Valve", kLat, kLng, "S-1"), D::alreadyExists,
         "S-1"},
        {"sourcePinId", keyed("sourcePinId", "S-1"), pin(0, "Valve", kLat, kLng, "S-1"), D::alreadyExists, "DOC"},
        {"source_pin_id", keyed("source_pin_id", " S-1 "), pin(0, "Valve", kLat, kLng, "S-1"), D::alreadyExists,
         "DOC"},
        {"pin_id as a number", keyed("pin_id", 7), pin(0, "Valve", kLat, kLng, "7"), D::alreadyExists, "DOC"},
        {"originalPinId", keyed("originalPinId", "S-1"), pin(0, "Valve", kLat, kLng, "S-1"), D::alreadyExists, "DOC"},
        {"original_pin_id", keyed("original_pin_id", "S-1"), pin(0, "Valve", kLat, kLng, "S-1"), D::alreadyExists,
         "DOC"},
        {"one live pin holding the id under two keys is one match",
         [&] {
             Json j = keyed("sourcePinId", "S-1");
             j["pin_id"] = "S-1";
             return j;
         }(),
         pin(0, "Valve", kLat, kLng, "S-1"), D::alreadyExists, "DOC"},
        {"new: another id, far away", keyed("sourcePinId", "S-2"), pin(0, "Valve", kLat, kLng, "S-1"), D::newPin, {}},
        {"new: same name, moved 20 m", live("L1", "Valve", kLat + north(20)), pin(0, "Valve"), D::newPin, {}},
        {"changed: moved 5 m", live("L1", "Valve", kLat + north(5)), pin(0, "Valve"), D::needsReview, {}},
        {"changed: renamed in place", live("L1", "Valve (old)"), pin(0, "Valve"), D::needsReview, {}},
        {"same pin, by name and position", live("L1", "Valve"), pin(0, "valve"), D::alreadyExists, "L1"},
    };
    // Each row compares one live pin with one incoming pin.
    for (const Case &c : cases) {
        const auto preview = compare({c.live}, {c.incoming});
        ASSERT_EQ(preview.comparisons.size(), 1) << c.what;
        EXPECT_EQ(preview.comparisons[0].decision, c.decision) << c.what;
        EXPECT_EQ(preview.comparisons[0].liveDocumentId, c.liveId) << c.what;
    }
}

// The indexed comparison against the same rules applied to every live pin,
// over clusters that straddle grid cells, the date line and a pole, with
// live pins under other names, twins and shared identities.
TEST(ExistingWorkspaceCompare, IndexedMatchesEveryLivePinLookup)
{
    struct Centre {
        double lat, lng;
    };
    // Centres on both sides of the date line, near each pole, and just west of the zero meridian,
    // so pin clusters cross grid cell edges.
    const Centre centres[] = {{kLat, kLng}, {0.0, 179.99995}, {0.0, -179.99995}, {89.99993, 10.0},
                              {89.99993, -170.0}, {-89.99995, 0.0}, {51.5, -0.0001}};
    std::vector<Json> livePins;
    QList<ImportPinPreview> incoming;
    // A fixed-seed linear congruential generator makes the fixture the same on every run. The top
    // 24 bits of the state are taken modulo n.
    std::uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % std::uint32_t(n));
    };
    int doc = 0;
    for (const Centre &c : centres) {
        for (int k = 0; k < 40; ++k) {
            // Offsets of up to about 25 m east and north.
            const double dn = north(next(500) / 10.0 - 25.0);
            // Converts the east offset to degrees of longitude. The cosine floor of 1e-4 stops
            // near-pole offsets from blowing up: at 89.99993° the cosine is about 1.2e-6, so the
            // floor applies and 25 m becomes about 2.25°.
            const double de = north(next(500) / 10.0 - 25.0) / std::max(std::cos(c.lat * M_PI / 180.0), 1e-4);
            // Six names only, so pins with the same name often land close together.
            const QString name = QStringLiteral("Pin ") + QString::number(next(6));
            // std::remainder wraps the longitude into −180..180.
            Json j = live(QStringLiteral("D%1").arg(doc++), name, c.lat + dn, std::remainder(c.lng + de, 360.0));
            // One live pin in five gets a source id from S0 to S29.
            if (next(5) == 0)
                j["sourcePinId"] = toStd(QStringLiteral("S%1").arg(next(30)));
            livePins.push_back(j);
        }
    }
    int index = 0;
    for (const Centre &c : centres) {
        for (int k = 0; k < 40; ++k) {
            const double dn = north(next(500) / 10.0 - 25.0);
            const double de = north(next(500) / 10.0 - 25.0) / std::max(std::cos(c.lat * M_PI / 180.0), 1e-4);
            // Incoming latitudes are clamped so pins near a pole stay valid and reach the name and
            // position rules.
            const double lat = std::clamp(c.lat + dn, -90.0, 90.0);
            // One incoming pin in four gets the id S plus its index. Indices below 30 can hit live
            // source ids, and these are what exercise the identity rules.
            const QString sourceId = next(4) == 0 ? QStringLiteral("S%1").arg(index) : QString();
            // A lower-case name with a double space must normalise to the live "Pin N".
            incoming << pin(index, QStringLiteral("pin  ") + QString::number(next(6)), lat,
                            std::remainder(c.lng + de, 360.0), sourceId);
            ++index;
        }
    }
    // An incoming pin on top of a live one, under its name.
    incoming << pin(index, "Exact", 0.0, 180.0);
    livePins.push_back(live("EXACT", "exact", 0.0, -180.0));

    const auto preview = compare(livePins, incoming);
    ASSERT_EQ(preview.comparisons.size(), incoming.size());
    // Counts indexed by the decision's integer value; the array of three assumes the values are 0
    // to 2.
    int decided[3] = {0, 0, 0};
    for (qsizetype i = 0; i < incoming.size(); ++i) {
        const ImportPinComparison &c = preview.comparisons[i];
        // Pins excluded before rule 4 and live pins claimed twice are the
        // other tests' concern.
        if (c.reason == comparisonreason::positionRepeated || c.reason == comparisonreason::sharedLiveRecord
            || c.reason == comparisonreason::twinPaired)
            continue;
        const auto expected = byEveryLivePin(livePins, incoming[i]);
        EXPECT_EQ(c.decision, expected.first) << "pin " << i << " " << qPrintable(c.reason);
        EXPECT_EQ(c.liveDocumentId, expected.second) << "pin " << i;
        ++decided[int(c.decision)];
    }
    // The fixture reaches every verdict.
    EXPECT_GT(decided[int(D::newPin)], 0);
    EXPECT_GT(decided[int(D::alreadyExists)], 0);
    EXPECT_GT(decided[int(D::needsReview)], 0);
    // The pin on the date line is paired with EXACT even though its longitude has the other sign.
    EXPECT_EQ(preview.comparisons.last().liveDocumentId, QString("EXACT"));
}

// Listed documents give the verdicts of their full live pin records: the
// comparison decodes only the fields it reads, and must read all of them.
TEST(ExistingWorkspaceCompare, DocumentsGiveTheVerdictsOfTheirRecords)
{
    // Wraps each plain field as a Firestore value and ends the document name with the pin id. Row
    // 8 matches D9 by its source id, so the record takes its document id from that name.
    auto document = [](const QString &id, Json plain) {
        Json fields = Json::object();
        for (auto it = plain.begin(); it != plain.end(); ++it)
            fields[it.key()] = toFirestoreValue(it.value());
        return Json{{"name", toStd("projects/p/databases/(default)/documents/workspaces/W/pins/" + id)},
                    {"fields", fields}};
    };
    // The documents carry extra fields (notes, history) that are not read. Names come through the
    // name key when title is absent or null. D5 to D7 have no coordinates and are reached only
    // through identity.
    const std::vector<Json> documents = {
        document("D1", Json{{"title", "Valve"}, {"lat", kLat}, {"lng", kLng}, {"notes", "x"}}),
        document("D2", Json{{"name", "Pump"}, {"latitude", 1.0}, {"longitude", 1.0}}),
        document("D3", Json{{"title", nullptr}, {"name", "Tank"}, {"lat", 2.0}, {"lng", 2.0}}),
        document("D4", Json{{"source_pin_id", "S4"}, {"lat", 3.0}, {"lng", 3.0}}),
        document("D5", Json{{"originalPinId", "S5"}}),
        document("D6", Json{{"original_pin_id", "S6"}}),
        document("D7", Json{{"pin_id", "S7"}}),
        document("D8", Json{{"sourcePinId", "S8"}, {"history", Json::array({"a", "b"})}}),
        document("D9", Json::object()),
    };
    const QList<ImportPinPreview> incoming = {
        pin(0, "Valve"),          pin(1, "pump", 1.0, 1.0), pin(2, "Tank", 2.0, 2.0),
        pin(3, "x", 9.0, 9.0, "S4"), pin(4, "x", 9.1, 9.1, "S5"), pin(5, "x", 9.2, 9.2, "S6"),
        pin(6, "x", 9.3, 9.3, "S7"), pin(7, "x", 9.4, 9.4, "S8"), pin(8, "x", 9.5, 9.5, "D9"),
    };
    std::vector<Json> records;
    for (const Json &d : documents)
        records.push_back(ExistingWorkspaceImportPreviewService::livePinRecord(d));
    const auto byRecords = compare(records, incoming);
    // Comparing the documents directly must give the same decision and live id, row for row, as
    // comparing their decoded records.
    const auto byDocuments = ExistingWorkspaceImportPreviewService::compareDocuments(documents, incoming);
    ASSERT_EQ(byDocuments.comparisons.size(), byRecords.comparisons.size());
    for (qsizetype i = 0; i < byRecords.comparisons.size(); ++i) {
        EXPECT_EQ(byDocuments.comparisons[i].decision, byRecords.comparisons[i].decision) << i;
        EXPECT_EQ(byDocuments.comparisons[i].liveDocumentId, byRecords.comparisons[i].liveDocumentId) << i;
    }
    // Every row found its live pin.
    EXPECT_EQ(byDocuments.existingPins(), incoming.size());
}
