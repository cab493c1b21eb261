// The text rules both reports share: cleaning free text, the two
// vocabularies, the percent rule and the compact breakdown of a bar block.
#include "report_fixtures.h"

#include "reporting/logic/report_counts.h"
#include "reporting/logic/report_text.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Input and expected result, both read as UTF-8.
struct TextCase {
    const char *input;
    const char *expected;
};

// Adds the entries in the order given, which matters because equal counts keep the order they were
// first met.
ReportCounts counts(std::initializer_list<std::pair<const char *, int>> entries)
{
    ReportCounts c;
    for (const auto &[key, n] : entries)
        c.add(QString::fromUtf8(key), n);
    return c;
}

} // namespace

// Cuts the text at a photo or messages label, with or without a space before the colon and in any
// case. A qualifier word before the label, such as "Audit" or "normal pin", goes with it. Leftover
// separators and extra whitespace are then trimmed. A colon alone, as in "ratio 1:2", is no label,
// and "Submessages" is no label either, since it has no word boundary before the label.
TEST(ReportText, StripMetadataCutsAtPhotoAndMessageLabels)
{
    const TextCase cases[] = {
        {"Valve 3 Audit photos: IMG_1.jpg; IMG_2.jpg", "Valve 3"},
        {"Pump -", "Pump"},
        {"  Gate \n valve  ", "Gate valve"},
        {"Valve | ; , : -", "Valve"},
        {"Note MESSAGES : hi", "Note"},
        {"Crew normal pin photo: a.jpg", "Crew"},
        {"Valve operational   photos:x", "Valve"},
        {"Valve assessment photo : x", "Valve"},
        {"Audit photos: only", ""},
        {"Messages without colon", "Messages without colon"},
        {"Submessages: stays", "Submessages: stays"}, // no word boundary before the label
        {"", ""},
        {" \t ", ""},
        {"ratio 1:2", "ratio 1:2"},
    };
    // Each failure names its input.
    for (const auto &c : cases)
        EXPECT_EQ(assetReportStripMetadata(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

// The fallback is used only when the raw title is blank, and it is trimmed and its spaces
// collapsed. A title that cleans down to nothing, such as "Pin note: check", gives "Asset"
// instead, as does a blank title with a blank fallback.
TEST(ReportText, CleanTitleFallsBackOnlyForABlankTitle)
{
    struct Case {
        const char *title;
        const char *fallback;
        const char *expected;
    };
    const Case cases[] = {
        {"Pin note: check", "Hydrant 4", "Asset"},
        {"  ", " Hydrant  4 ", "Hydrant 4"},
        {"", "", "Asset"},
        {"Valve 9 Pin notes: leaking", "x", "Valve 9"},
        {"Valve 9 - Messages: a", "x", "Valve 9"},
        {"Sprinkler; ", "x", "Sprinkler"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(assetReportCleanTitle(QString::fromUtf8(c.title), QString::fromUtf8(c.fallback)),
                  QString::fromUtf8(c.expected))
            << c.title;
}

// Finds "Pin note:" or "Pin notes:" in any case and on any line. It keeps the trimmed text up to
// the next known label, such as "Surface:", "Model/Type:", "Audit photos:" or "Automation
// response:". There is no note when the label is missing or nothing follows it.
TEST(ReportText, LegacyPinNoteRunsToTheNextKnownLabel)
{
    const TextCase cases[] = {
        {"Pin note: leaking at base Surface: grass", "leaking at base"},
        {"Old text\nPIN NOTES:  loose cap  ", "loose cap"},
        {"Pin note: a Model/Type: b", "a"},
        {"Pin note: a Audit photos: x.jpg", "a"},
        {"Pin note: a Automation response: Yes", "a"},
        {"Pin note:", ""},
        {"No note here", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(assetReportLegacyPinNote(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

// Sorts free text into "Requires attention", "Condition pending" or "Working". Other short texts
// pass through unchanged, as "OK" does. Pending words win over failure words ("needs review, not
// working"), and metadata is stripped first ("Good Audit photos: a.jpg").
TEST(ReportText, FunctionalityVocabulary)
{
    // 43 characters is one past the longest text allowed through unchanged; 42 is the longest.
    const QString longText = QString(43, QLatin1Char('x'));
    const QString longest = QString(42, QLatin1Char('x'));
    const std::pair<QString, QString> cases[] = {
        {"Not working", "Requires attention"},
        {"needs review, not working", "Condition pending"},
        {"", "Condition pending"},
        {"Not recorded", "Condition pending"},
        {"Pending parts", "Condition pending"},
        {"not assessed", "Condition pending"},
        {"Failed test", "Requires attention"},
        {"Poor", "Requires attention"},
        {"fault found", "Requires attention"},
        {"requires attention", "Requires attention"},
        {"Working fine", "Working"},
        {"Good", "Working"},
        {"FUNCTIONAL", "Working"},
        {"OK", "OK"},
        {"Good Audit photos: a.jpg", "Working"},
        {longest, longest},
        {longText, "Condition pending"},
    };
    for (const auto &[input, expected] : cases) {
        EXPECT_EQ(assetReportNormaliseFunctionality(input), expected) << input.toStdString();
        // Each normalised value is checked again: only "Requires attention" may count as needing
        // attention.
        EXPECT_EQ(assetReportRequiresAttention(assetReportNormaliseFunctionality(input)),
                  expected == u"Requires attention")
            << input.toStdString();
    }
}

// Yes and "responds" give Yes, but only as a whole word: "yesterday" passes unchanged. Blank,
// none, N/A, pending and not assessed give Not recorded. No and its forms give No, while "nothing"
// passes unchanged. Unsure, unknown and uncertain give Unsure. 36 characters pass unchanged; 37
// give Not recorded.
TEST(ReportText, AutomationVocabulary)
{
    const std::pair<QString, QString> cases[] = {
        {"Yes, responds to app", "Yes"},
        {"yes - responds", "Yes"},
        {"yesterday", "yesterday"},
        {"responsive", "Yes"},
        {"responds", "Yes"},
        {"none", "Not recorded"},
        {"N/A", "Not recorded"},
        {"", "Not recorded"},
        {"no response", "No"},
        {"No", "No"},
        {"nothing", "nothing"},
        {"does not respond", "No"},
        {"not responsive", "No"},
        {"Unsure", "Unsure"},
        {"unknown yet", "Unsure"},
        {"uncertain", "Unsure"},
        {"pending check", "Not recorded"},
        {"not assessed", "Not recorded"},
        {QString(36, QLatin1Char('z')), QString(36, QLatin1Char('z'))},
        {QString(37, QLatin1Char('z')), "Not recorded"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(assetReportNormaliseAutomation(input), expected) << input.toStdString();
}

TEST(ReportText, RequiresAttentionRule)
{
    // The match ignores case, and words such as "not working", "faulty" or "poor" count anywhere
    // in the text.
    EXPECT_TRUE(assetReportRequiresAttention(u"Requires Attention"));
    EXPECT_TRUE(assetReportRequiresAttention(u"Pump not working"));
    EXPECT_TRUE(assetReportRequiresAttention(u"Faulty"));
    EXPECT_TRUE(assetReportRequiresAttention(u"poor"));
    EXPECT_FALSE(assetReportRequiresAttention(u"Working"));
    EXPECT_FALSE(assetReportRequiresAttention(u"Condition pending"));
    EXPECT_FALSE(assetReportRequiresAttention(u"OK"));
}

// One decimal place, with exact halves rounded up. For example, 7/2000 = 0.35 gives 0.4%, and
// 19999/20000 = 99.995 gives 100.0%. A zero total gives "0%" with no decimal, whatever the count.
TEST(ReportText, PercentRoundsExactHalvesUp)
{
    struct Case {
        qint64 count;
        qint64 total;
        const char *expected;
    };
    const Case cases[] = {
        {1, 16, "6.3%"},   // 6.25 exactly: the half rounds up
        {3, 16, "18.8%"},  // 18.75
        {5, 16, "31.3%"},  // 31.25
        {1, 80, "1.3%"},   // 1.25
        {1, 3, "33.3%"},   {2, 3, "66.7%"}, {3, 3, "100.0%"}, {0, 3, "0.0%"},
        {0, 0, "0%"},      {5, 0, "0%"},
        {1, 8, "12.5%"},   {7, 2000, "0.4%"}, {1, 2000, "0.1%"}, {1, 20000, "0.0%"},
        {3, 2, "150.0%"},  // a record in two files counts twice
        {19999, 20000, "100.0%"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reportPercent(c.count, c.total), QString::fromUtf8(c.expected)) << c.count << "/" << c.total;
}

// Rows go largest first, with ties in first-met order. With more categories than the limit, limit
// − 1 rows remain and the rest are summed into "Other (n categories)", always last. In the
// seven-category case, a and g (1 each) become "Other (2 categories)" with 2.
TEST(ReportText, CompactBreakdown)
{
    // Seven categories, limit 6: five rows and "Other".
    const ReportCounts seven = counts({{"a", 1}, {"b", 5}, {"c", 3}, {"d", 4}, {"e", 3}, {"f", 2}, {"g", 1}});
    // Limit 6 keeps b, d, c, e and f, and gathers the two remaining categories into one row.
    EXPECT_EQ(assetReportCompactBreakdown(seven, 6).entries(),
              counts({{"b", 5}, {"d", 4}, {"c", 3}, {"e", 3}, {"f", 2}, {"Other (2 categories)", 2}}).entries());
    // Exactly the limit: all of them, largest first, ties in first-met order.
    const ReportCounts six = counts({{"x", 1}, {"y", 2}, {"z", 1}, {"u", 2}, {"v", 3}, {"w", 1}});
    EXPECT_EQ(assetReportCompactBreakdown(six, 6).entries(),
              counts({{"v", 3}, {"y", 2}, {"u", 2}, {"x", 1}, {"z", 1}, {"w", 1}}).entries());
    // "Other" stays last even when it outweighs the rows above it.
    EXPECT_EQ(assetReportCompactBreakdown(counts({{"a", 2}, {"b", 1}, {"c", 1}, {"d", 1}}), 2).entries(),
              counts({{"a", 2}, {"Other (3 categories)", 3}}).entries());
    // Zero counts and blank keys never stand; keys keep their own spelling.
    EXPECT_EQ(assetReportCompactBreakdown(counts({{" ", 4}, {"zero", 0}, {" Valve ", 1}}), 6).entries(),
              counts({{" Valve ", 1}}).entries());
    // Placeholders go only when asked.
    const ReportCounts placeholders =
        counts({{"Unspecified", 3}, {"NOT RECORDED", 2}, {" condition pending ", 1}, {"No folder", 1}});
    // With the third argument true, placeholders are dropped whatever their case or surrounding
    // spaces, leaving nothing.
    EXPECT_TRUE(assetReportCompactBreakdown(placeholders, 9, true).isEmpty());
    // Without it, a placeholder stands like any other key.
    EXPECT_EQ(assetReportCompactBreakdown(counts({{"Unspecified", 3}}), 9).entries(),
              counts({{"Unspecified", 3}}).entries());
    // No counts give an empty breakdown rather than an "Other" row.
    EXPECT_TRUE(assetReportCompactBreakdown(ReportCounts(), 6).isEmpty());
}
