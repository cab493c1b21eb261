/*
 * Checks the reader that turns a stored pin record's text into two event lists and a message for
 * the user, and the helpers that title, date, order and head those lists. fromRecordText is given
 * whole record texts, and its message, pinHistory and mainAssetHistory fields are compared. The
 * free functions in pin_history are called directly on small JSON values. Each table-driven test
 * loops under SCOPED_TRACE, so a failure names the input that caused it.
 */
#include "pins/logic/pin_history.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
// Builds expected Json values from literal text; every text passed here is valid JSON.
Json json(const char *text) { return Json::parse(text); }
}

TEST(PinHistory, RecordTextsThatHoldNoHistory)
{
    // Each case pairs a record text with the exact message expected. Both stay C strings and are
    // converted with fromUtf8 only at the comparison.
    struct Case {
        const char *text;
        const char *message;
    };
    // The expected messages split the inputs three ways. Blank text, whether empty or spaces, gets
    // the not-available message. Text that parses but has no usable simplifiedValues object (an
    // array, an object without the key, or the key holding an array) gets the could-not-read
    // message. Text that fails to parse gets the not-decoded message.
    const Case cases[] = {
        {"", "Cloud history information is not available for this pin in the current Manager record."},
        {"   ", "Cloud history information is not available for this pin in the current Manager record."},
        {"[1,2]", "History could not be read from the available pin information."},
        // An imported pin's record: no simplifiedValues.
        {R"({"sourcePinId":"p1","descriptionHtml":"","photoReferences":[]})",
         "History could not be read from the available pin information."},
        {R"({"simplifiedValues":[]})", "History could not be read from the available pin information."},
        {"{not json", "The existing history could not be decoded. No records have been modified."},
    };
    // For every case both lists must come back empty, so a message here always comes with no
    // history.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const PinHistory h = PinHistory::fromRecordText(QString::fromUtf8(c.text));
        EXPECT_EQ(h.message, QString::fromUtf8(c.message));
        EXPECT_TRUE(h.pinHistory.empty());
        EXPECT_TRUE(h.mainAssetHistory.empty());
    }
}

TEST(PinHistory, ListsFromTheStoredLivePin)
{
    PinHistory h = PinHistory::fromRecordText(QString::fromUtf8(
        R"({"simplifiedValues":{"history":[{"type":"created"},"text"],
            "auditInfo":{"assetHistory":[{"type":"edited"}],"history":[1,2,3]}}})"));
    EXPECT_EQ(h.message, "");
    EXPECT_EQ(h.pinHistory.size(), 2u);
    EXPECT_EQ(h.mainAssetHistory, json(R"([{"type":"edited"}])"));

    // A non-list assetHistory falls back to history.
    h = PinHistory::fromRecordText(QString::fromUtf8(
        R"({"simplifiedValues":{"history":"x","auditInfo":{"assetHistory":"no","history":[1,2,3]}}})"));
    // A history given as a string gives an empty pinHistory, not a message.
    EXPECT_TRUE(h.pinHistory.empty());
    EXPECT_EQ(h.mainAssetHistory, json("[1,2,3]"));

    // An auditInfo that is a plain string is still not an error: the message stays empty and the
    // asset list is empty.
    h = PinHistory::fromRecordText(QString::fromUtf8(R"({"simplifiedValues":{"auditInfo":"x"}})"));
    EXPECT_EQ(h.message, "");
    EXPECT_TRUE(h.mainAssetHistory.empty());
}

TEST(PinHistory, EventTitles)
{
    struct Case {
        const char *entry;
        const char *title;
    };
    // Types match whatever their case (Deleted, MANAGER_EDIT), and the manager_ forms map to the
    // same titles as the plain ones. Here "Photographs updated" comes only from an edit whose
    // changes are all objects naming a photo field. One other field, a string entry, an empty list
    // or no list gives "Details updated". An unknown or missing type gives "Activity recorded".
    const Case cases[] = {
        {R"({"type":"created"})", "Pin or Asset created"},
        {R"({"type":"manager_create"})", "Pin or Asset created"},
        {R"({"type":"Deleted"})", "Pin or Asset deleted"},
        {R"({"type":"restored"})", "Pin or Asset restored"},
        {R"({"type":"photo_added"})", "Photograph added"},
        {R"({"type":"photo_removed"})", "Photograph removed"},
        {R"({"type":"MANAGER_EDIT","changes":["Title: a -> b"]})", "Details updated"},
        {R"({"type":"edited","changes":[{"field":"photoPaths"},{"field":"auditPhotos"}]})", "Photographs updated"},
        {R"({"type":"updated","changes":[{"field":"photoPaths"},{"field":"title"}]})", "Details updated"},
        {R"({"type":"updated","changes":[{"field":"photoPaths"},"photo"]})", "Details updated"},
        {R"({"type":"manager_edit","changes":[]})", "Details updated"},
        {R"({"type":"edited"})", "Details updated"},
        {R"({})", "Activity recorded"},
        {R"({"type":"moved"})", "Activity recorded"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(pin_history::eventTitle(json(c.entry)), QString::fromUtf8(c.title));
    }
    // Entries that are not objects, such as a string or a number, get the generic row title.
    EXPECT_EQ(pin_history::rowTitle(json(R"("a text")")), "Historical event");
    EXPECT_EQ(pin_history::rowTitle(json("42")), "Historical event");
}

TEST(PinHistory, EventDates)
{
    // The expected text is built from the same instant converted to the machine's zone, so the
    // test holds anywhere; at an offset of +2, 14:07 UTC shows as 16:07.
    const QDateTime utc(QDate(2026, 3, 5), QTime(14, 7), QTimeZone::utc());
    const QString local = utc.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    EXPECT_EQ(pin_history::eventDate(json(R"({"atIso":"2026-03-05T14:07:00Z"})")), local);
    // Fractional seconds after the time are accepted and dropped from the shown text.
    EXPECT_EQ(pin_history::eventDate(json(R"({"createdAtIso":"2026-03-05T14:07:00.123Z"})")), local);
    // With no Z suffix the clock time comes out as written, 05/03/2026 14:07.
    EXPECT_EQ(pin_history::eventDate(json(R"({"timestamp":"2026-03-05T14:07:00"})")), "05/03/2026 14:07");
    // Only the first present key is tried.
    EXPECT_EQ(pin_history::eventDate(json(R"({"atIso":"","createdAtIso":"2026-03-05T14:07:00Z"})")),
              "Date not recorded");
    // An unparseable value under a known key and a date under an unknown key both give the
    // fallback text.
    EXPECT_EQ(pin_history::eventDate(json(R"({"updatedAtIso":"yesterday"})")), "Date not recorded");
    EXPECT_EQ(pin_history::eventDate(json(R"({"other":"2026-03-05"})")), "Date not recorded");
}

TEST(PinHistory, NewestFirstAndHeaders)
{
    // newestFirst reverses a list; a value that is not a list, such as {}, gives an empty list
    // rather than an error.
    EXPECT_EQ(pin_history::newestFirst(json("[1,2,3]")), json("[3,2,1]"));
    EXPECT_EQ(pin_history::newestFirst(json("{}")), json("[]"));
    // Both headers append the count in parentheses; olderChangesHeader supplies its own fixed
    // label.
    EXPECT_EQ(pin_history::sectionHeader(QStringLiteral("Pin History"), 7), "Pin History (7)");
    EXPECT_EQ(pin_history::olderChangesHeader(2), "Show older changes (2)");
}
