// Typed values read and written for additional-asset documents, and the
// display groups of an asset's history.
#include "additional_assets/logic/asset_values.h"
#include "additional_assets/logic/history_display.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::additional_assets;

// Each case pairs a typed value, as the cloud store writes it, with the plain JSON that
// decodeValue should give. Malformed payloads fall to the zero or empty value of their kind: an
// integerValue of "4.5x" gives 0, and a booleanValue given as the text "true" gives false. A
// geoPointValue and a bare string, which have no plain form here, both give null.
TEST(AssetValues, DecodesEveryTypedValue)
{
    struct Case
    {
        const char *typed;
        Json plain;
    };
    const std::vector<Case> cases{
        {R"({"stringValue":"Valve"})", "Valve"},
        {R"({"stringValue":null})", ""},
        {R"({"integerValue":"42"})", 42},
        {R"({"integerValue":"4.5x"})", 0},
        {R"({"doubleValue":2.5})", 2.5},
        {R"({"doubleValue":"oops"})", 0.0},
        {R"({"booleanValue":true})", true},
        {R"({"booleanValue":"true"})", false},
        {R"({"timestampValue":"2024-05-01T10:00:00Z"})", "2024-05-01T10:00:00Z"},
        {R"({"nullValue":null})", nullptr},
        {R"({"arrayValue":{}})", Json::array()},
        {R"({"arrayValue":{"values":[{"stringValue":"a"},{"integerValue":"1"}]}})", Json::array({"a", 1})},
        {R"({"mapValue":{"fields":{"k":{"booleanValue":false}}}})", Json{{"k", false}}},
        {R"({"mapValue":[]})", Json::object()},
        {R"({"geoPointValue":{"latitude":1,"longitude":2}})", nullptr},
        {R"("plain")", nullptr},
    };
    for (const Case &c : cases) {
        // Each typed string is parsed first, so these cases test decoding of parsed JSON, not of
        // raw text.
        const Json decoded = decodeValue(Json::parse(c.typed));
        // The typed input and the decoded dump are printed on failure so that the failing case can
        // be told apart, since every case shares one assertion.
        EXPECT_TRUE(sameValue(decoded, c.plain)) << c.typed << " -> " << decoded.dump();
    }
}

// Integers are written as integerValue text ("7"). A float stays a doubleValue number, even deep
// inside a map, so -33.9 under "lat" must come back as a float number with the same value.
TEST(AssetValues, EncodesPlainValuesWithDoublesAsDoubles)
{
    EXPECT_EQ(encodeValue(Json()), Json::parse(R"({"nullValue":null})"));
    EXPECT_EQ(encodeValue("x"), Json::parse(R"({"stringValue":"x"})"));
    EXPECT_EQ(encodeValue(7), Json::parse(R"({"integerValue":"7"})"));
    EXPECT_EQ(encodeValue(true), Json::parse(R"({"booleanValue":true})"));
    EXPECT_EQ(encodeValue(Json::array()), Json::parse(R"({"arrayValue":{"values":[]}})"));
    const Json d = encodeValue(Json{{"lat", -33.9}});
    EXPECT_TRUE(d["mapValue"]["fields"]["lat"]["doubleValue"].is_number_float()) << d.dump();
    EXPECT_DOUBLE_EQ(d["mapValue"]["fields"]["lat"]["doubleValue"].get<double>(), -33.9);
}

// Old history entries written by other clients keep every typed value when
// the history is sent back with one new entry.
TEST(AssetValues, KeepsUntouchedTypedValuesAndEncodesOnlyWhatIsNew)
{
    // The old entry mixes kinds that do not survive a decode and plain re-encode. The
    // geoPointValue, for one, decodes to null, so rebuilding the entry from its plain form alone
    // could not give the same typed fields back.
    const Json oldEntry = Json::parse(R"({"mapValue":{"fields":{
        "at":{"timestampValue":"2024-05-01T10:00:00.123456Z"},
        "where":{"geoPointValue":{"latitude":-33.9,"longitude":18.4}},
        "ref":{"referenceValue":"projects/p/databases/(default)/documents/a/b"},
        "blob":{"bytesValue":"AAEC"},
        "lat":{"doubleValue":-33.9},
        "n":{"integerValue":"3"}}}})");
    const Json original = Json{{"arrayValue", Json{{"values", Json::array({oldEntry})}}}};
    // The decoded history is plain JSON, and the new entry is appended after the decoded old one,
    // so index 0 still lines up with the original's first value.
    Json history = decodeValue(original);
    history.push_back(Json{{"type", "edited"}, {"summary", "1 field change"}});
    // Passing the original lets encodeValue reuse each original typed value whose decoded form
    // matches the plain one. The appended entry has no counterpart, so it is encoded afresh as a
    // map of stringValues.
    const Json sent = encodeValue(history, original);
    ASSERT_EQ(sent["arrayValue"]["values"].size(), 2u);
    EXPECT_EQ(sent["arrayValue"]["values"][0], oldEntry);
    EXPECT_EQ(sent["arrayValue"]["values"][1],
              Json::parse(R"({"mapValue":{"fields":{"type":{"stringValue":"edited"},
                              "summary":{"stringValue":"1 field change"}}}})"));

    // A value that reads the same goes back as it came; a changed one is new.
    const Json timestamp = Json::parse(R"({"timestampValue":"2024-05-01T10:00:00Z"})");
    // The timestampValue decodes to this same text, so the match keeps the timestampValue instead
    // of writing a stringValue.
    EXPECT_EQ(encodeValue("2024-05-01T10:00:00Z", timestamp), timestamp);
    EXPECT_EQ(encodeValue("other", timestamp), Json::parse(R"({"stringValue":"other"})"));
    const Json typedDouble = Json::parse(R"({"doubleValue":2})");
    // 2.0 is a double like the original's 2, so the doubleValue is kept. The integer 2 reads
    // differently, so it is encoded as new, with the integerValue text "2".
    EXPECT_EQ(encodeValue(2.0, typedDouble), typedDouble);
    EXPECT_EQ(encodeValue(2, typedDouble), Json::parse(R"({"integerValue":"2"})"));
}

// Null, "" and an empty array all count as no value when deciding whether a field changed. A
// non-empty text still differs from a list holding that same text, and the integer 1 differs from
// the double 1.0.
TEST(AssetValues, ChangesTreatNullEmptyTextAndEmptyListAlike)
{
    EXPECT_TRUE(sameForChanges(Json(), ""));
    EXPECT_TRUE(sameForChanges(Json(), Json::array()));
    EXPECT_TRUE(sameForChanges("", Json::array()));
    EXPECT_FALSE(sameForChanges("", "a"));
    EXPECT_FALSE(sameForChanges("a", Json::array({"a"})));
    EXPECT_TRUE(sameForChanges(Json::array({"a", "b"}), Json::array({"a", "b"})));
    EXPECT_FALSE(sameForChanges(1, 1.0));
    // asText flattens nested arrays into one list separated by comma and space, and writes numbers
    // as text; null gives empty text.
    EXPECT_EQ(asText(Json::array({"a", Json::array({"b", "c"}), 2})), QStringLiteral("a, b, c, 2"));
    EXPECT_EQ(asText(Json()), QString());
}

namespace {

// Builds a minimal "edited" history entry. editedBy is set only when an actor is given, so nullptr
// stands for the editor's own entries. The default changes list names one ordinary field, not a
// photo field.
Json edited(const char *at, const char *actor = nullptr, Json changes = Json::array({Json{{"field", "Surface"}}}))
{
    Json e{{"atIso", at}, {"type", "edited"}, {"changes", changes}};
    if (actor)
        e["editedBy"] = actor;
    return e;
}

} // namespace

TEST(AssetHistory, MergesQuickDetailEditsOfOnePerson)
{
    const Json history = Json::array({edited("2025-03-05T10:00:00Z", "Ann"), edited("2025-03-05T10:01:30Z", "Ann"),
                                       edited("2025-03-05T10:03:10Z", "Ann")});
    // Groups come out newest first. The two latest entries, 100 s apart, form groups[0]. The
    // earliest is only 90 s before the middle one but 190 s before the latest, and it stands
    // alone, so the 120 s window is counted from a group's newest entry, not chained from entry to
    // entry.
    const auto groups = historyDisplayGroups(history);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].count, 2);
    EXPECT_EQ(historyTitleLine(groups[0]), QStringLiteral("Asset details updated (2 edits)"));
    // The subtitle shows the group's newest time in local time, so the expected text is built
    // through the same conversion rather than written out, which keeps the test independent of the
    // machine's time zone.
    const QString local = QDateTime::fromString(QStringLiteral("2025-03-05T10:03:10Z"), Qt::ISODate)
                              .toLocalTime()
                              .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    EXPECT_EQ(historySubtitleLine(groups[0]), local + QStringLiteral(" · Ann"));
    EXPECT_EQ(groups[1].count, 1);

    // Other actors, photo changes and entries without a grouping time never merge.
    EXPECT_EQ(historyDisplayGroups(Json::array({edited("2025-03-05T10:00:00Z", "Ann"),
                                                edited("2025-03-05T10:02:00Z", "Bob")}))
                  .size(),
              2);
    // Both entries change "Photo paths" and are 30 s apart with no actor, yet they stay two
    // groups, each titled as a photograph update.
    const Json photos = Json::array({Json{{"field", "Photo paths"}}});
    const auto photoGroups = historyDisplayGroups(Json::array(
        {edited("2025-03-05T10:00:00Z", nullptr, photos), edited("2025-03-05T10:00:30Z", nullptr, photos)}));
    ASSERT_EQ(photoGroups.size(), 2);
    EXPECT_EQ(photoGroups[0].title, QStringLiteral("Photographs updated"));
    // This entry has createdAt but no atIso, so it does not merge with the entry 10 s later. It
    // still gets a shown date rather than the "not recorded" text.
    const Json createdAtOnly = Json{{"type", "edited"}, {"createdAt", "2025-03-05T10:00:10Z"}};
    const auto dated = historyDisplayGroups(Json::array({createdAtOnly, edited("2025-03-05T10:00:20Z")}));
    ASSERT_EQ(dated.size(), 2);
    EXPECT_NE(dated[1].dateText, QStringLiteral("Date not recorded"));
    // The editor's own entries carry no actor and merge within 120 seconds.
    EXPECT_EQ(historyDisplayGroups(Json::array({edited("2025-03-05T10:00:00Z"), edited("2025-03-05T10:02:00Z")}))
                  .size(),
              1);
}

// Each entry maps to a title by its type, which is trimmed and compared without regard to case. A
// missing type reads as a details update and an unknown type as generic activity. An "updated"
// entry whose changes name "Photos" next to a non-object item is still a details update.
TEST(AssetHistory, ActionsAndDates)
{
    struct Case
    {
        Json entry;
        const char *title;
    };
    const std::vector<Case> cases{
        {Json{{"type", "created"}}, "Asset created"},
        {Json{{"type", " Deleted "}}, "Asset deleted"},
        {Json{{"type", "restored"}}, "Asset restored"},
        {Json{{"type", "photo_added"}}, "Photograph added"},
        {Json{{"type", "photo_removed"}}, "Photograph removed"},
        {Json::object(), "Asset details updated"},
        {Json{{"type", "updated"}, {"changes", Json::array({Json{{"field", "Photos"}}, "x"})}},
         "Asset details updated"},
        {Json{{"type", "moved"}}, "Asset activity recorded"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(historyAction(c.entry), QString::fromLatin1(c.title)) << c.entry.dump();
    // Unparseable and absent times both give the same fallback text.
    EXPECT_EQ(historyDate(Json{{"atIso", "nonsense"}}), QStringLiteral("Date not recorded"));
    EXPECT_EQ(historyDate(Json::object()), QStringLiteral("Date not recorded"));
    // The time is built in local time and stored under "timestamp" as UTC with milliseconds. The
    // expected text shows that historyDate reads that key and converts back to local time in
    // day/month/year hours:minutes form.
    const QDateTime local(QDate(2025, 3, 5), QTime(14, 7));
    EXPECT_EQ(historyDate(Json{{"timestamp", toStd(local.toUTC().toString(Qt::ISODateWithMs))}}),
              QStringLiteral("05/03/2025 14:07"));
    // Every array element counts, whatever its kind; a value that is not an array counts as none.
    EXPECT_EQ(historyEntryCount(Json::array({1, "x", Json::object()})), 3);
    EXPECT_EQ(historyEntryCount("x"), 0);
}
