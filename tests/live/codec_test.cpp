/*
 * Checks how Firestore's typed values convert to plain JSON and back, and how a read-modify-write
 * carries unmodelled types back from the original fields. It also covers the lenient readers built
 * on the plain form: string pickers, number parsers, string lists, display text and document-id
 * cleaning. Each test calls the free functions directly, with the typed side written as JSON text
 * and parsed through J.
 */
#include "live/client/firestore_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ostrel::Json;

namespace {

// Parses literal JSON text so the cases can be written as raw strings.
Json J(const char *text) { return Json::parse(text); }

TEST(FirestoreCodec, DecodesTypedValues)
{
    // Each case pairs typed input with the plain value expected. An integer string that is not a
    // number gives 0, a boolean sent as text gives false, a null string gives empty text, a
    // timestamp stays text, and a bare non-object such as 7 passes through.
    struct Case { const char *typed; Json plain; };
    const Case cases[] = {
        {R"({"integerValue":"12"})", Json(12)},
        {R"({"integerValue":"twelve"})", Json(0)},
        {R"({"doubleValue":"1e3"})", Json(1000.0)},
        {R"({"doubleValue":2.5})", Json(2.5)},
        {R"({"booleanValue":"true"})", Json(false)},
        {R"({"booleanValue":true})", Json(true)},
        {R"({"stringValue":null})", Json("")},
        {R"({"timestampValue":"2024-05-01T10:00:00.123456Z"})", Json("2024-05-01T10:00:00.123456Z")},
        {R"({"arrayValue":{}})", Json::array()},
        {R"({"nullValue":null})", Json(nullptr)},
        {R"({"mapValue":{"fields":{"b":{"stringValue":"x"},"a":{"integerValue":"1"}}}})", J(R"({"b":"x","a":1})")},
        {R"(7)", Json(7)},
    };
    for (const auto &c : cases) {
        const Json got = ostrel::firestoreValueToPlain(J(c.typed));
        EXPECT_TRUE(ostrel::samePlainValue(got, c.plain)) << c.typed << " -> " << got.dump();
    }
    // Integers stay integers, doubles stay doubles.
    EXPECT_TRUE(ostrel::firestoreValueToPlain(J(R"({"integerValue":"3"})")).is_number_integer());
    EXPECT_TRUE(ostrel::firestoreValueToPlain(J(R"({"doubleValue":3})")).is_number_float());
    EXPECT_TRUE(std::isnan(ostrel::firestoreValueToPlain(J(R"({"doubleValue":"NaN"})")).get<double>()));
    // Keys of a map keep their order.
    EXPECT_EQ(ostrel::firestoreValueToPlain(J(R"({"mapValue":{"fields":{"z":{"nullValue":null},"a":{"nullValue":null}}}})"))
                  .begin().key(),
              "z");
}

TEST(FirestoreCodec, EncodesPlainValues)
{
    // Integers go out as decimal strings, the large one kept digit for digit, and a NaN or
    // infinite double goes out as a string.
    struct Case { Json plain; const char *typed; };
    // In the map case nested keys are trimmed and blank ones dropped, so " a " becomes a second
    // "a" whose 2 replaces the earlier 1.
    const Case cases[] = {
        {Json(nullptr), R"({"nullValue":null})"},
        {Json(true), R"({"booleanValue":true})"},
        {Json(-42), R"({"integerValue":"-42"})"},
        {Json(9007199254740993LL), R"({"integerValue":"9007199254740993"})"},
        {Json(2.0), R"({"doubleValue":2.0})"},
        {Json("hi"), R"({"stringValue":"hi"})"},
        // Text other than ASCII goes out as UTF-8; bytes that are not UTF-8
        // become U+FFFD, so the body can always be written.
        {Json("Zo\u00eb \u2713"), R"({"stringValue":"Zo\u00eb \u2713"})"},
        {Json(std::string("a\xff\xfe" "b")), R"({"stringValue":"a\ufffd\ufffdb"})"},
        {Json::array(), R"({"arrayValue":{}})"},
        {J(R"([1,"a"])"), R"({"arrayValue":{"values":[{"integerValue":"1"},{"stringValue":"a"}]}})"},
        {J(R"({"a":1," a ":2,"":3,"  ":4,"b":true})"),
         R"({"mapValue":{"fields":{"a":{"integerValue":"2"},"b":{"booleanValue":true}}}})"},
        {Json(std::numeric_limits<double>::quiet_NaN()), R"({"doubleValue":"NaN"})"},
        {Json(-std::numeric_limits<double>::infinity()), R"({"doubleValue":"-Infinity"})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ostrel::toFirestoreValue(c.plain), J(c.typed)) << c.plain.dump();

    // Top-level field keys are sent as given, even blank ones.
    const Json fields = ostrel::toFirestoreFields(J(R"({" x ":1,"":2})"));
    // Contrast with the nested map case above, where these keys would be trimmed or dropped.
    EXPECT_TRUE(fields.contains(" x "));
    EXPECT_TRUE(fields.contains(""));
}

TEST(FirestoreCodec, UnmodelledValuesSurviveReadModifyWrite)
{
    const Json original = J(R"({
        "when": {"timestampValue": "2024-05-01T10:00:00Z"},
        "where": {"geoPointValue": {"latitude": 1.5, "longitude": 2.5}},
        "ref": {"referenceValue": "projects/p/databases/(default)/documents/a/b"},
        "blob": {"bytesValue": "AAEC"},
        "audit": {"mapValue": {"fields": {
            "checked": {"timestampValue": "2023-01-01T00:00:00Z"},
            "note": {"stringValue": "old"}}}},
        "list": {"arrayValue": {"values": [{"timestampValue": "2022-02-02T00:00:00Z"}, {"integerValue": "1"}]}},
        "count": {"integerValue": "5"}
    })");
    Json plain = ostrel::firestoreFieldsToPlain(original);
    EXPECT_TRUE(plain["when"].is_string());
    plain["audit"]["note"] = "new";
    plain["list"][1] = 2;
    plain["count"] = 5.0; // a double now: must not reuse the integer

    // With the original fields as second argument, a value the caller left alone is written back
    // in its stored typed form, inside maps and at the same array index too, while edited values
    // are encoded afresh.
    const Json written = ostrel::toFirestoreFields(plain, original);
    EXPECT_EQ(written["when"], original["when"]);
    EXPECT_EQ(written["where"], original["where"]);
    EXPECT_EQ(written["ref"], original["ref"]);
    EXPECT_EQ(written["blob"], original["blob"]);
    EXPECT_EQ(written["audit"]["mapValue"]["fields"]["checked"], original["audit"]["mapValue"]["fields"]["checked"]);
    EXPECT_EQ(written["audit"]["mapValue"]["fields"]["note"], J(R"({"stringValue":"new"})"));
    EXPECT_EQ(written["list"]["arrayValue"]["values"][0], J(R"({"timestampValue":"2022-02-02T00:00:00Z"})"));
    EXPECT_EQ(written["list"]["arrayValue"]["values"][1], J(R"({"integerValue":"2"})"));
    EXPECT_EQ(written["count"], J(R"({"doubleValue":5.0})"));
}

TEST(FirestoreCodec, FirestoreStringTakesFirstNonBlankScalar)
{
    const Json fields = J(R"({"name":{"stringValue":"  "},"workspaceName":{"stringValue":" North "},
                              "n":{"integerValue":"7"},"raw":" plain ","blank":{"stringValue":""}})");
    // The first key whose value trims to non-blank text wins. The blank name gives way to the
    // trimmed workspace name, and two blank keys give empty text. A missing key is skipped, an
    // integer counts as its digits, and a raw untyped string is read too.
    EXPECT_EQ(ostrel::firestoreString(fields, {"name", "workspaceName"}), "North");
    EXPECT_EQ(ostrel::firestoreString(fields, {"name", "blank"}), "");
    EXPECT_EQ(ostrel::firestoreString(fields, {"missing", "n"}), "7");
    EXPECT_EQ(ostrel::firestoreString(fields, {"raw"}), "plain");
}

TEST(FirestoreCodec, LenientNumberReaders)
{
    // Doubles are truncated toward zero, so 3.9 gives 3 and -3.9 gives -3; text is trimmed but
    // must be a whole number.
    EXPECT_EQ(ostrel::asInt(Json(3.9)), 3);
    EXPECT_EQ(ostrel::asInt(Json(-3.9)), -3);
    EXPECT_EQ(ostrel::asInt(Json(" 42 ")), 42);
    EXPECT_EQ(ostrel::asInt(Json("4.2")), std::nullopt);
    EXPECT_EQ(ostrel::asInt(Json(nullptr)), std::nullopt);
    // Non-finite and out-of-range doubles never reach an integer conversion.
    EXPECT_EQ(ostrel::asInt(Json(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
    EXPECT_EQ(ostrel::asInt(Json(std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(ostrel::asInt(Json(1e30)), std::nullopt);

    // Text is trimmed and parsed and integers widen, but booleans are refused rather than read as
    // 0 or 1.
    EXPECT_EQ(ostrel::asDouble(Json(" -33.5 ")), -33.5);
    EXPECT_EQ(ostrel::asDouble(Json(7)), 7.0);
    EXPECT_EQ(ostrel::asDouble(Json("abc")), std::nullopt);
    EXPECT_EQ(ostrel::asDouble(Json(true)), std::nullopt);
}

TEST(FirestoreCodec, StringListAndTextForms)
{
    // In an array, blank items are dropped and numbers become text, but "b " keeps its space; a
    // single string is trimmed into a one-item list.
    EXPECT_EQ(ostrel::stringList(J(R"(["a"," ","b ",3])")), QStringList({"a", "b ", "3"}));
    EXPECT_EQ(ostrel::stringList(Json(" x ")), QStringList({"x"}));
    EXPECT_TRUE(ostrel::stringList(Json("")).isEmpty());
    EXPECT_TRUE(ostrel::stringList(Json(nullptr)).isEmpty());
    // A double keeps its decimal point, and containers print with unquoted keys and strings.
    EXPECT_EQ(ostrel::plainText(Json(2.0)), "2.0");
    EXPECT_EQ(ostrel::plainText(J(R"({"a":[1,"b"]})")), "{a: [1, b]}");
}

TEST(FirestoreCodec, SafeFirestoreId)
{
    // After trimming, characters such as space, '#', '/' and 'é' each become '_', while ASCII
    // letters, digits, '.', '_' and '-' stay.
    EXPECT_EQ(ostrel::safeFirestoreId("  pin #7/a  "), "pin__7_a");
    EXPECT_EQ(ostrel::safeFirestoreId("Ab.c_d-9"), "Ab.c_d-9");
    EXPECT_EQ(ostrel::safeFirestoreId(QString::fromUtf8("é")), "_");
    // Path names of their own: never a document id.
    EXPECT_EQ(ostrel::safeFirestoreId(" .. "), "__");
    // A lone "." or ".." turns into underscores, one per dot, but "..." and a ".." followed by
    // more text stay as they are.
    EXPECT_EQ(ostrel::safeFirestoreId("."), "_");
    EXPECT_EQ(ostrel::safeFirestoreId("..."), "...");
    EXPECT_EQ(ostrel::safeFirestoreId("../x"), ".._x");
    // An id that is blank after trimming is replaced by digits that parse as a 64-bit integer.
    const QString now = ostrel::safeFirestoreId("   ");
    bool ok = false;
    const qint64 us = now.toLongLong(&ok);
    EXPECT_TRUE(ok);
    EXPECT_GT(us, 1'600'000'000'000'000LL); // microseconds, not milliseconds
}

} // namespace
