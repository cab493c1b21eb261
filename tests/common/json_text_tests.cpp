#include "common/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel {
namespace {

// The store's readers and the live codec each had their own double text and
// disagreed on 0.0001, 1e-7 and large fractions; both now use this one.
TEST(JsonText, ShortestNumberTextReadsBackAndKeepsTheWritersForm)
{
    struct Case {
        double value;
        const char *text;
    };
    const Case cases[] = {
        {2.0, "2.0"},
        {28.0, "28.0"},
        {0.0, "0.0"},
        {-26.2041, "-26.2041"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},              // was "1e-04" in the store reader
        {0.00001, "0.00001"},            // was "1e-05" in both
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},                  // was "1e-07"
        {-1.5e-9, "-1.5e-9"},
        {1234567890123456.5, "1234567890123456.5"}, // was "1.2345678901234565e+15" in the codec
        {1e20, "100000000000000000000.0"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const Case &c : cases) {
        const QString text = shortestNumberText(c.value);
        EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.text;
        if (std::isfinite(c.value)) {
            bool ok = false;
            EXPECT_EQ(text.toDouble(&ok), c.value) << c.text;
            EXPECT_TRUE(ok) << c.text;
        }
    }
    EXPECT_EQ(shortestNumberText(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("NaN"));
}

TEST(JsonText, TextFormOfEveryKind)
{
    struct Case {
        const char *json;
        const char *text;
    };
    const Case cases[] = {
        {R"("a b")", "a b"},
        {"5", "5"},
        {"5.0", "5.0"},
        {"-12", "-12"},
        {"18446744073709551615", "18446744073709551615"},
        {"true", "true"},
        {"null", "null"},
        {"0.0001", "0.0001"},
        {R"([1,"b",2.5,null,[]])", "[1, b, 2.5, null, []]"},
        {R"({"k":{"x":1e-7},"a":false})", "{k: {x: 1e-7}, a: false}"},
        {R"("")", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jsonText(Json::parse(c.json)), QString::fromUtf8(c.text)) << c.json;
}

} // namespace
} // namespace ostrel
