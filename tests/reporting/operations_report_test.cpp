// Records of the operations report and their statistics: the fixture
// workspace, the readers of dates, histories, statuses and assignees, and
// the period test.
#include "report_fixtures.h"

#include "reporting/logic/operations_report_record.h"
#include "reporting/logic/operations_report_stats.h"
#include "reporting/logic/report_coordinate_plot.h"

#include <gtest/gtest.h>

#include <time.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Keeps the fixture order, so r[0] to r[4] in the tests below are the five assets of
// reportFixtureAssets in turn, and the statistics' first-seen key orders follow from it.
QList<OperationsReportRecord> fixtureRecords()
{
    QList<OperationsReportRecord> records;
    for (const WorkspaceAsset &a : reportFixtureAssets())
        records.append(OperationsReportRecord::fromAsset(a));
    return records;
}

// Takes the expected microseconds from the same ISO parser the records use, so expectations need
// no hand-computed epoch numbers; it is only given literals that parse.
qint64 micros(const char *iso) { return IsoTime::parse(QString::fromUtf8(iso))->microsSinceEpoch(); }

// The argument is inserted as raw JSON text as the value of simplifiedValues, so it must itself be
// a JSON value. The asset name "Valve 8" is the title every case expects when the raw data gives
// none.
OperationsReportRecord withRaw(const char *simplified, const char *description = "")
{
    return OperationsReportRecord::fromAsset(reportAsset([&](auto &f) {
        f.name = QStringLiteral("Valve 8");
        f.description = QString::fromUtf8(description);
        f.firestoreDebugJson = QStringLiteral(R"({"documentId":"x","simplifiedValues":)") + QString::fromUtf8(simplified)
                               + QLatin1Char('}');
    }));
}

// Runs the body with the process in another time zone.
class TimeZoneScope
{
public:
    // Both the old value and whether TZ was set are saved, because qgetenv gives an empty array
    // for an unset variable and for an empty one alike. tzset makes the C library reread TZ;
    // without it local-time conversions would keep the previous zone.
    explicit TimeZoneScope(const char *zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    // Restores exactly the earlier state, unsetting TZ rather than leaving it empty, and calls
    // tzset again so later tests convert in the original zone.
    ~TimeZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    // The TZ value before the scope, meaningful only when m_had is true.
    QByteArray m_old;
    bool m_had;
};

} // namespace

TEST(OperationsReportRecord, FromTheFixtureWorkspace)
{
    const QList<OperationsReportRecord> r = fixtureRecords();
    ASSERT_EQ(r.size(), 5);

    EXPECT_EQ(r[0].title, "Valve 3");
    EXPECT_EQ(r[0].pinLabel, "Pin #1");
    EXPECT_EQ(r[0].workStatus, "Done");
    EXPECT_EQ(r[0].assignedTo, "Crew 1");
    EXPECT_EQ(r[0].workNote, "Checked seal");
    EXPECT_EQ(r[0].files, QStringList{"Fairway 1"});
    EXPECT_EQ(r[0].operationalPhotoRefs, QStringList{"op1.jpg"});
    // Of the three attachment paths, the blank one and the PDF are not kept as image attachments.
    EXPECT_EQ(r[0].imageAttachments, QStringList{"C:/docs/site.PNG"});
    EXPECT_EQ(r[0].colourHex, "4CAF50");

    // Nothing recorded: every default.
    EXPECT_EQ(r[1].title, "Hydrant 4");
    EXPECT_EQ(r[1].workStatus, "Open");
    EXPECT_EQ(r[1].assignedTo, "Unassigned");
    // A blank and an empty file name both give the single "No folder" entry.
    EXPECT_EQ(r[1].files, QStringList{"No folder"});
    EXPECT_EQ(r[1].workNote, "");
    EXPECT_EQ(r[1].managerNote, "");
    EXPECT_TRUE(r[1].history.isEmpty());
    EXPECT_FALSE(r[1].createdAt || r[1].updatedAt);
    // Its latitude is NaN, so it has no position even though its longitude is set.
    EXPECT_FALSE(r[1].hasPosition());

    // The live pin: raw values win over the description.
    const OperationsReportRecord &live = r[2];
    EXPECT_EQ(live.title, "Pump 2");
    EXPECT_EQ(live.workStatus, "In Progress");
    // The raw assignee is the text "null", which reads as no assignee.
    EXPECT_EQ(live.assignedTo, "Unassigned");
    // The empty note entry is skipped, the message and the plain string are joined with " | ", and
    // the description's manager note is not used.
    EXPECT_EQ(live.managerNote, "Check valve | Call client");
    EXPECT_EQ(live.files, (QStringList{"Layer B", "Layer A"}));
    ASSERT_TRUE(live.createdAt && live.updatedAt);
    EXPECT_EQ(live.createdAt->microsSinceEpoch(), micros("2024-01-01T08:00:00Z"));
    // Parsed dates are held as local time, not UTC.
    EXPECT_FALSE(live.createdAt->isUtc());
    EXPECT_EQ(live.updatedAt->microsSinceEpoch(), micros("2024-01-05T09:30:00Z"));
    // Dated entries come first, newest first: the status change's ISO date is later than the
    // photo's numeric seconds; the undated edit follows.
    ASSERT_EQ(live.history.size(), 3);
    EXPECT_EQ(live.history[0].label, "Status Change");
    // The summary and the changes list are joined with " — ", and the blank change between lat and
    // lng is dropped.
    EXPECT_EQ(live.history[0].detail, "Moved — lat; lng");
    EXPECT_EQ(live.history[1].label, "Photo Added");
    EXPECT_EQ(live.history[1].date->microsSinceEpoch(), 1700000000LL * 1000000);
    EXPECT_EQ(live.history[2].label, "Edit");
    EXPECT_FALSE(live.history[2].date);
    EXPECT_EQ(live.history[2].detail, "");

    EXPECT_EQ(r[3].title, "Asset"); // a blank name and no live title; the description's title is not read
    // The description's "completed" reads as "Done".
    EXPECT_EQ(r[3].workStatus, "Done");
    EXPECT_EQ(r[3].assignedTo, "Crew 2");
    EXPECT_EQ(r[3].workNote, "tidy");
}

TEST(OperationsReportRecord, StatusAssigneeAndNoteSources)
{
    // One row per raw document: the raw values, the description, and the five fields the record
    // must produce from them.
    struct Case {
        const char *raw;
        const char *description;
        const char *status, *assignee, *workNote, *managerNote, *title;
    };
    // Upper-case and underscored statuses are normalised, while "in-progress" and "On hold" stay
    // as written. A blank raw value falls back to the next source, but the text "NULL" counts as
    // set and keeps the description out. A label inside a value cuts it short, a number becomes
    // its text, and a title that is only a label gives "Asset" rather than the name.
    const Case cases[] = {
        {R"({"workStatus":"IN_PROGRESS"})", "", "In Progress", "Unassigned", "", "", "Valve 8"},
        {R"({"status":"Completed"})", "", "Done", "Unassigned", "", "", "Valve 8"},
        {R"({"workStatus":"not_recorded"})", "", "Open", "Unassigned", "", "", "Valve 8"},
        {R"({"workStatus":"On hold"})", "", "On hold", "Unassigned", "", "", "Valve 8"},
        {R"({"workStatus":"in-progress"})", "", "in-progress", "Unassigned", "", "", "Valve 8"},
        {R"({"workStatus":" ","status":"closed"})", "", "Done", "Unassigned", "", "", "Valve 8"},
        {R"({"workStatus":""})", "Work status: inprogress", "In Progress", "Unassigned", "", "", "Valve 8"},
        {R"({"assignee":"NULL"})", "Assigned: Crew 2", "Open", "Unassigned", "", "", "Valve 8"},
        {R"({"assignee":" "})", "Assigned: Crew 2", "Open", "Crew 2", "", "", "Valve 8"},
        {R"({"assigneeRole":"Supervisor Messages: x"})", "", "Open", "Supervisor", "", "", "Valve 8"},
        {R"({"notes":"raw note"})", "Work note: desc note", "Open", "Unassigned", "raw note", "", "Valve 8"},
        {R"({})", "Note: plain note", "Open", "Unassigned", "plain note", "", "Valve 8"},
        {R"({"managerNotes":[]})", "Manager note: from text", "Open", "Unassigned", "", "from text", "Valve 8"},
        {R"({"managerNotes":[{"text":"t"},{"other":1},5]})", "", "Open", "Unassigned", "", "t | 5", "Valve 8"},
        {R"({"title":" ","name":"Named"})", "", "Open", "Unassigned", "", "", "Named"},
        {R"({"title":"Audit photos: a.jpg"})", "", "Open", "Unassigned", "", "", "Asset"},
        {R"({"workStatus":5})", "", "5", "Unassigned", "", "", "Valve 8"},
    };
    // Each expectation streams the raw text, so a failure names its row.
    for (const Case &c : cases) {
        const OperationsReportRecord r = withRaw(c.raw, c.description);
        EXPECT_EQ(r.workStatus, QString::fromUtf8(c.status)) << c.raw;
        EXPECT_EQ(r.assignedTo, QString::fromUtf8(c.assignee)) << c.raw;
        EXPECT_EQ(r.workNote, QString::fromUtf8(c.workNote)) << c.raw;
        EXPECT_EQ(r.managerNote, QString::fromUtf8(c.managerNote)) << c.raw;
        EXPECT_EQ(r.title, QString::fromUtf8(c.title)) << c.raw;
    }
}

TEST(OperationsReportRecord, RawDataSources)
{
    // Reads the raw data of an asset whose debug JSON is exactly the given text.
    const auto rawOf = [](const char *json) {
        return operationsRawData(reportAsset([&](auto &f) { f.firestoreDebugJson = QString::fromUtf8(json); }));
    };
    // An object under simplifiedValues replaces the whole document.
    EXPECT_EQ(rawOf(R"({"simplifiedValues":{"a":1},"b":2})"), Json::parse(R"({"a":1})"));
    // When simplifiedValues is not an object, the whole document is the raw data.
    EXPECT_EQ(rawOf(R"({"simplifiedValues":"x","b":2})"), Json::parse(R"({"simplifiedValues":"x","b":2})"));
    // Blank, unparsable and non-object texts all give an empty object rather than a failure.
    EXPECT_EQ(rawOf("  "), Json::object());
    EXPECT_EQ(rawOf("{broken"), Json::object());
    EXPECT_EQ(rawOf("[1,2]"), Json::object());
    // An imported pin's summary has no simplified values: its keys rarely match.
    const OperationsReportRecord imported = OperationsReportRecord::fromAsset(reportAsset([](auto &f) {
        f.firestoreDebugJson = QStringLiteral(R"({"sourcePinId":"7","descriptionText":"x"})");
        f.description = QStringLiteral("Work status: Done");
    }));
    EXPECT_EQ(imported.workStatus, "Done");
}

TEST(OperationsReportRecord, DateReaders)
{
    // Every case is expected to give this value or a small offset from it; the ISO strings below
    // are the same instant.
    const qint64 base = 1700000000LL * 1000000;
    struct Case {
        const char *json;
        std::optional<qint64> micros;
    };
    // A bare number up to 9999999999 counts as seconds and a larger one as milliseconds, so both
    // 1700000000 and 1700000000000 give base. Fractions are dropped, and zero and negative values
    // give no date. Objects are read through several key pairs and nested values, and an
    // unparsable iso gives way to a numeric timestamp. Strings are trimmed and may carry an
    // offset.
    const Case cases[] = {
        {"null", std::nullopt},
        {"1700000000", base},
        {"1700000000000", base},
        {"1700000000.9", base},
        {"9999999999", 9999999999LL * 1000000},      // seconds
        {"10000000000", 10000000000LL * 1000},       // milliseconds
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"1e300", std::nullopt},                     // out of range: no date, no failure
        {R"({"_seconds":1700000000,"_nanoseconds":500000000})", base + 500000},
        {R"({"seconds":1700000000,"nanoseconds":"5"})", base},
        {R"({"seconds":"1700000000","iso":"2023-11-14T22:13:20Z"})", base},
        {R"({"value":{"date":1700000000}})", base},
        {R"({"iso":"later","timestamp":1700000000000})", base},
        {R"({"other":1})", std::nullopt},
        {R"("2023-11-14T22:13:20Z")", base},
        {R"("  2023-11-14T23:13:20+01:00 ")", base},
        {R"("NULL")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("yesterday")", std::nullopt},
        {"true", std::nullopt},
        {"[1700000000]", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<IsoTime> date = operationsParseDate(Json::parse(c.json));
        ASSERT_EQ(date.has_value(), c.micros.has_value()) << c.json;
        if (date) {
            EXPECT_EQ(date->microsSinceEpoch(), *c.micros) << c.json;
            // Every date is held as local time, whatever its source format.
            EXPECT_FALSE(date->isUtc()) << c.json;
        }
    }
}

TEST(OperationsReportRecord, HistoryLabelsAndChanges)
{
    // Underscores and hyphens split words, each word is capitalised and "id" becomes "ID". Blank
    // or null gives "Update", a label made only of separators gives an empty text, repeated spaces
    // collapse, and a number becomes its text.
    const std::pair<const char *, const char *> labels[] = {
        {R"("status_change")", "Status Change"}, {R"("id-update")", "ID Update"}, {R"("  ")", "Update"},
        {"null", "Update"},                     {R"("_-_")", ""},             {R"("PHOTO  added")", "Photo Added"},
        {"42", "42"},
    };
    for (const auto &[json, expected] : labels)
        EXPECT_EQ(operationsHistoryLabel(Json::parse(json)), QString::fromUtf8(expected)) << json;

    // Array items are trimmed and blanks dropped before joining with "; ", object members are
    // written as "key: value", and a string is trimmed.
    const std::pair<const char *, const char *> changes[] = {
        {R"(["lat"," ","lng"])", "lat; lng"},
        {R"({"lat":1.5,"name":"A"})", "lat: 1.5; name: A"},
        {"null", ""},
        {R"("  moved ")", "moved"},
    };
    for (const auto &[json, expected] : changes)
        EXPECT_EQ(operationsHistoryChanges(Json::parse(json)), QString::fromUtf8(expected)) << json;
}

TEST(OperationsReportRecord, HistoryEntries)
{
    // Nine entries go in. The blank string, the bare "_-" type and the "_-" type with only a
    // status give empty labels with nothing else and are dropped, leaving six.
    const QList<OperationsHistoryEntry> h = operationsHistory(Json::parse(R"([
        "  plain  ", " ", 7,
        {"action":"edit"},
        {"type":"_-","status":"x"},
        {"type":"_-"},
        {"type":"_-","timestamp":1600000000},
        {"event":"moved","summary":"Moved","changes":["lat"," ","lng"],"createdAtIso":"bad","at":1700000000},
        {"status":"done","message":null,"note":" n ","updatedAt":{"_seconds":1800000000}}
    ])"));
    // An entry with an empty label and nothing else is left out.
    ASSERT_EQ(h.size(), 6);
    // With no type, action or event, the status supplies the label; the null message is skipped
    // and the trimmed note is the detail.
    EXPECT_EQ(h[0].label, "Done");
    EXPECT_EQ(h[0].detail, "n");
    // The event is the label; the unparsable createdAtIso gives way to "at".
    EXPECT_EQ(h[1].label, "Moved");
    EXPECT_EQ(h[1].detail, "Moved — lat; lng");
    EXPECT_EQ(h[1].date->microsSinceEpoch(), 1700000000LL * 1000000);
    EXPECT_EQ(h[2].label, "Update"); // a dated entry whose label came out empty
    EXPECT_EQ(h[2].date->microsSinceEpoch(), 1600000000LL * 1000000);
    // Undated entries follow, in their own order.
    EXPECT_EQ(h[3].label, "Update");
    EXPECT_EQ(h[3].detail, "plain");
    EXPECT_EQ(h[4].detail, "7");
    EXPECT_EQ(h[5].label, "Edit");
    // A history that is not an array gives no entries.
    EXPECT_TRUE(operationsHistory(Json::parse(R"({"a":1})")).isEmpty());
}

TEST(OperationsReportRecord, PeriodTest)
{
    TimeZoneScope zone("Asia/Tokyo"); // east of UTC
    // One day whose start and end are both included.
    const ReportDateRange march1{QDate(2026, 3, 1), QDate(2026, 3, 1)};
    // 08:00 UTC is 17:00 the same day in Tokyo.
    EXPECT_TRUE(withRaw(R"({"createdAtIso":"2026-03-01T08:00:00Z"})").isInDateRange(march1));
    // Without a range every record passes, even one with no dates.
    EXPECT_TRUE(withRaw(R"({})").isInDateRange(std::nullopt));
    EXPECT_FALSE(withRaw(R"({})").isInDateRange(march1));
    // Local midnight after the end day is outside; the last microsecond before it inside.
    EXPECT_FALSE(withRaw(R"({"updatedAtIso":"2026-03-02T00:00:00"})").isInDateRange(march1));
    EXPECT_TRUE(withRaw(R"({"updatedAtIso":"2026-03-01T23:59:59.999999"})").isInDateRange(march1));
    EXPECT_TRUE(withRaw(R"({"updatedAtIso":"2026-03-01T00:00:00"})").isInDateRange(march1));
    EXPECT_FALSE(withRaw(R"({"updatedAtIso":"2026-02-28T23:59:59"})").isInDateRange(march1));
    // 2026-02-28T16:00Z is 1 March 01:00 in Tokyo.
    EXPECT_TRUE(withRaw(R"({"updatedAt":"2026-02-28T16:00:00Z"})").isInDateRange(march1));
    // Update time outside, creation time outside, a history date inside.
    EXPECT_TRUE(withRaw(R"({"updatedAtIso":"2026-05-01T00:00:00","createdAtIso":"2025-01-01T00:00:00",
                           "history":[{"type":"x","at":"2026-03-01T12:00:00"}]})")
                    .isInDateRange(march1));
}

TEST(OperationsReportStats, FixtureWorkspace)
{
    const OperationsReportStats s(fixtureRecords());
    EXPECT_EQ(s.total(), 5);
    // The first asset's "Done" and the fourth's "completed".
    EXPECT_EQ(s.done(), 2);
    EXPECT_EQ(s.inProgress(), 1);
    EXPECT_EQ(s.open(), 2);
    EXPECT_EQ(s.open() + s.inProgress() + s.done(), s.total());
    // The hydrant, the pump with its "null" assignee, and the last valve.
    EXPECT_EQ(s.unassigned(), 3);
    // The first record's work note, the pump's manager notes and the fourth record's work note.
    EXPECT_EQ(s.withNotes(), 3);
    // One operational photo on the first asset and two on the pump.
    EXPECT_EQ(s.operationalPhotos(), 3);
    // Keys follow the order each value is first met in the records, not alphabetical order.
    EXPECT_EQ(s.statuses().keys(), (QStringList{"Done", "Open", "In Progress"}));
    EXPECT_EQ(s.statuses().value("Done"), 2);
    EXPECT_EQ(s.assignees().keys(), (QStringList{"Crew 1", "Unassigned", "Crew 2"}));
    // Each file name counts once per record that lists it; "Fairway 1" comes from the first and
    // fourth assets.
    EXPECT_EQ(s.files().keys(), (QStringList{"Fairway 1", "No folder", "Layer B", "Layer A", "Fairway 2"}));
    EXPECT_EQ(s.files().value("Fairway 1"), 2);
    QStringList outstanding;
    for (const auto &r : s.outstanding())
        outstanding << r.title;
    EXPECT_EQ(outstanding, (QStringList{"Hydrant 4", "Pump 2", "Valve 3"}));
    // 2 of 5 records gives 40.0%, written with one decimal.
    EXPECT_EQ(s.percent(s.done()), "40.0%");

    const ReportCoordinatePlot plot = ReportCoordinatePlot::fromRecords(s.records());
    // Four dots for five records: the hydrant has no position.
    EXPECT_EQ(plot.dots.size(), 4);
    EXPECT_TRUE(plot.dots[1].requiresAttention); // the pump, drawn as its asset record
}

TEST(OperationsReportStats, TablesOfStatuses)
{
    // Builds records directly, bypassing fromAsset, so the statistics see these values unchanged.
    const auto record = [](const char *status, const char *assignee, const char *work, const char *manager) {
        OperationsReportRecord r{.asset = reportAsset([](auto &) {})};
        r.workStatus = QString::fromUtf8(status);
        r.assignedTo = QString::fromUtf8(assignee);
        r.workNote = QString::fromUtf8(work);
        r.managerNote = QString::fromUtf8(manager);
        r.files = {"A", "B"};
        return r;
    };
    // The blank status and "On hold" both count as open, beside one Done and one In Progress.
    const OperationsReportStats s({record("Done", "Crew", "w", "m"), record("In Progress", "UNASSIGNED", " ", ""),
                                   record("On hold", "", "", "m"), record(" ", "Crew", "", "")});
    EXPECT_EQ(s.done(), 1);
    EXPECT_EQ(s.inProgress(), 1);
    EXPECT_EQ(s.open(), 2);
    EXPECT_EQ(s.unassigned(), 1);
    // The second record's blank work note does not count; the third's manager note does.
    EXPECT_EQ(s.withNotes(), 2); // both notes count once
    // A blank status is tabled as "Unspecified".
    EXPECT_EQ(s.statuses().keys(), (QStringList{"Done", "In Progress", "On hold", "Unspecified"}));
    EXPECT_EQ(s.assignees().keys(), (QStringList{"Crew", "UNASSIGNED", "Unspecified"}));
    // Every record lists both A and B, so each file counts all four.
    EXPECT_EQ(s.files().value("A"), 4);
    EXPECT_EQ(s.files().value("B"), 4);
    // The three records not Done, kept in record order.
    ASSERT_EQ(s.outstanding().size(), 3);
    EXPECT_EQ(s.outstanding()[1].workStatus, "On hold");
    // 1 of 4 is 25.0%.
    EXPECT_EQ(s.percent(1), "25.0%");

    const OperationsReportStats empty({});
    EXPECT_EQ(empty.total() + empty.open() + empty.done() + empty.inProgress() + empty.withNotes(), 0);
    EXPECT_TRUE(empty.statuses().isEmpty());
    EXPECT_TRUE(empty.outstanding().isEmpty());
    // A zero total gives "0%" without decimals rather than a division.
    EXPECT_EQ(empty.percent(2), "0%");
}
