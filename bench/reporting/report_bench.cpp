// Preparing the data of both reports for a workspace of 20,000 pins: the
// asset and operations report records and their statistics, against a
// baseline measured in the same run: one plain pass over the same pins that
// reads the same values with the same text rules and sums the same counts
// into plain hash maps, building no records. Target: at most 3x.
//
// Each side runs several rounds, interleaved; the figure is the median, in
// wall and in processor time (the machine may be shared).
//
//   bench_reporting [--rounds N]
#include "bench/bench_result.h"
#include "reporting/logic/asset_report_stats.h"
#include "reporting/logic/operations_report_stats.h"
#include "reporting/logic/report_text.h"

#include "workspace/logic/description_parser.h"
#include "workspace/logic/photo_identity.h"
#include "workspace/logic/text_rules.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace ostrel;

namespace {

const int kPins = bench::sized(20000, 2000);

// Builds the synthetic workspace from the index alone, so every round sees identical pins. Values
// cycle by modulo, which makes many pins share hash keys. For example, pin 6 gets condition
// conditions[0] "Working" and automation automation[1] "No response".
QList<WorkspaceAsset> workspaceAssets()
{
    static const char *conditions[] = {"Working", "Not working - leaking", "Needs review", "Good", "OK", "Poor"};
    static const char *automation[] = {"Yes", "No response", "Unsure", "Not recorded", "yes - responds"};
    static const char *statuses[] = {"open", "in_progress", "done", "On hold"};
    QList<WorkspaceAsset> assets;
    assets.reserve(kPins);
    for (int i = 0; i < kPins; ++i) {
        WorkspaceAsset::Fields a;
        a.id = QStringLiteral("import_%1").arg(i);
        a.name = QStringLiteral("Sprinkler %1").arg(i);
        a.type = QStringLiteral("Sprinkler");
        // Every 997th pin, counting from pin 0, gets a NaN latitude, so the data holds pins
        // without a usable position; with 20,000 pins that is 21 of them.
        a.lat = i % 997 == 0 ? std::nan("") : -33.92 + (i % 200) * 0.0001;
        // Latitude cycles over 200 steps and longitude advances once per 200 pins, laying the pins
        // out on a grid of distinct points.
        a.lng = 18.42 + (i / 200) * 0.0001;
        // Each .arg fills the lowest remaining placeholder, so the seven calls fill %1 to %7 in
        // order. %7 appears twice and both places receive i. The labelled fields here are the ones
        // plainPass looks up by label.
        a.description = QStringLiteral("Files: Fairway %1 Work status: Open Assigned: Crew %2 Work note: Check the "
                                       "valve box and clear the nozzle Asset Type: Rotor %3 Surface: Grass "
                                       "Model: R-%4 Nozzle: 22 Automation responds: %5 Functionality: %6 "
                                       "Audit note: Seen %7 Audit photos: audit_%7.jpg")
                            .arg(i % 18)
                            .arg(i % 5)
                            .arg(i % 3)
                            .arg(i % 40)
                            .arg(QString::fromLatin1(automation[i % 5]))
                            .arg(QString::fromLatin1(conditions[i % 6]))
                            .arg(i);
        // Every 7th pin has an open issue, which changes the functionality fallback that plainPass
        // passes to firstOf.
        a.issueOpen = i % 7 == 0;
        // The operational photo name uses a backslash path, so photo handling sees a full path,
        // not a bare file name.
        a.operationalPhotoNames = {QStringLiteral("C:\\Photos\\op_%1.jpg").arg(i)};
        a.fileNames = {QStringLiteral("Fairway %1").arg(i % 18)};
        // Only even pins get the debug JSON. Its simplifiedValues supply workStatus, assignee and
        // notes, which plainPass prefers over the description. Odd pins keep an empty string and
        // fall back to the description.
        if (i % 2 == 0) {
            // Half the pins came from a live workspace with a work story.
            a.firestoreDebugJson =
                QStringLiteral(R"({"documentId":"%1","simplifiedValues":{"title":"Sprinkler %1","workStatus":"%2",)"
                               R"("assignee":"Crew %3","notes":"Flush line","createdAtIso":"2025-05-01T08:00:00Z",)"
                               R"("updatedAtIso":"2025-06-%4T10:00:00Z","history":[{"type":"status_change",)"
                               R"("createdAtIso":"2025-06-01T10:00:00Z","summary":"Started","changes":["status"]},)"
                               R"({"type":"photo_added","createdAt":1748772000}]}})")
                    .arg(i)
                    .arg(QString::fromLatin1(statuses[i % 4]))
                    .arg(i % 5)
                    .arg(10 + i % 18);
        }
        assets.append(WorkspaceAsset(a));
    }
    return assets;
}

// What the reports need, made the way the reports make it.
int reportData(const QList<WorkspaceAsset> &assets)
{
    // Records for both reports are built in the same loop over the assets; reserving up front
    // keeps the lists from regrowing during the timed part.
    QList<AssetReportRecord> assetRecords;
    QList<OperationsReportRecord> operationsRecords;
    assetRecords.reserve(assets.size());
    operationsRecords.reserve(assets.size());
    for (const WorkspaceAsset &a : assets) {
        assetRecords.append(AssetReportRecord::fromAsset(a));
        operationsRecords.append(OperationsReportRecord::fromAsset(a));
    }
    // Both statistics objects take the record lists by move, so the lists must not be read after
    // this point.
    const AssetReportStats assetStats(std::move(assetRecords));
    const OperationsReportStats operationsStats(std::move(operationsRecords));
    // The statistics are folded into one returned int so their work has an observable result; main
    // adds it into a volatile sink.
    return assetStats.working() + assetStats.photos() + int(assetStats.files().size()) + operationsStats.done()
           + int(operationsStats.assignees().size());
}

// Labels are tried in the order given, so earlier labels take priority; the fallback is returned
// only when the parsed fields hold none of them.
QString firstOf(const DescriptionFields &f, std::initializer_list<QStringView> labels, const QString &fallback)
{
    for (QStringView l : labels)
        if (f.contains(l))
            return f.value(l);
    return fallback;
}

// Returns the trimmed value of the first key that holds a non-blank string, skipping missing keys
// and values of other types. An empty QString means no key qualified, and callers then fall back
// to the description.
QString rawText(const Json &raw, std::initializer_list<const char *> keys)
{
    for (const char *k : keys) {
        const auto it = raw.find(k);
        if (it != raw.end() && it->is_string() && !isBlank(QString::fromStdString(it->get<std::string>())))
            return trimmedText(QString::fromStdString(it->get<std::string>()));
    }
    return QString();
}

// The same counts in one plain pass, no records.
int plainPass(const QList<WorkspaceAsset> &assets)
{
    // One hash per tally: the values are the counts and each map's size is the number of distinct
    // keys, which is what the statistics compare against.
    QHash<QString, int> assetTypes, surfaces, models, files, automationMap, functionalityMap, statuses, assignees;
    int working = 0, attention = 0, pending = 0, yes = 0, no = 0, other = 0, photos = 0, notes = 0;
    int done = 0, inProgress = 0, open = 0, opPhotos = 0, opNotes = 0;
    for (const WorkspaceAsset &a : assets) {
        // The description is parsed once per pin and the result is shared by every label lookup
        // below.
        const DescriptionFields f = OstrelDescriptionParser::parse(a.description());
        Json raw = Json::object();
        if (!a.firestoreDebugJson().isEmpty()) {
            // The parsed document is replaced by its simplifiedValues object, which is where
            // rawText looks for keys.
            raw = Json::parse(a.firestoreDebugJson().toStdString());
            raw = raw["simplifiedValues"];
        }
        const QString condition = assetReportNormaliseFunctionality(
            firstOf(f, {u"functionality", u"functional condition"}, a.issueOpen() ? "Needs review" : "Working"));
        const QString automation = assetReportNormaliseAutomation(
            firstOf(f, {u"automation responds", u"automation response", u"control response"}, "Not recorded"));
        ++functionalityMap[condition];
        ++automationMap[automation];
        // The attention check runs before the "Working" comparison, so each pin lands in exactly
        // one of attention, working or pending.
        if (assetReportRequiresAttention(condition))
            ++attention;
        else if (condition == u"Working")
            ++working;
        else
            ++pending;
        (automation == u"Yes" ? yes : automation == u"No" ? no : other)++;
        // Metadata is stripped before counting, so values that differ only in what the strip
        // removes share one key.
        ++assetTypes[assetReportStripMetadata(firstOf(f, {u"asset type"}, a.type()))];
        ++surfaces[assetReportStripMetadata(firstOf(f, {u"surface"}, "Not recorded"))];
        ++models[assetReportStripMetadata(firstOf(f, {u"model/type", u"model", u"type"}, a.type()))];
        for (const QString &name : a.fileNames())
            ++files[assetReportStripMetadata(name)];
        // Photo counts go through AuditPhotoIntegrity::fromAsset, the same helper used on the
        // asset itself, so both sides count the same references.
        const AuditPhotoIntegrity refs = AuditPhotoIntegrity::fromAsset(a);
        photos += int(refs.auditRefs().size());
        opPhotos += int(refs.operationalRefs().size());
        // A pin counts once toward notes if either its audit note or its work note is non-empty
        // after stripping.
        if (!assetReportStripMetadata(firstOf(f, {u"audit note"}, QString())).isEmpty()
            || !assetReportStripMetadata(firstOf(f, {u"work note", u"note"}, QString())).isEmpty())
            ++notes;

        // A status in the live JSON wins over the description's "work status", and "workStatus" is
        // tried before "status".
        QString status = rawText(raw, {"workStatus", "status"});
        if (status.isEmpty())
            status = f.value(u"work status");
        // The status is normalised before counting; anything that is neither "Done" nor "In
        // Progress" is tallied as open.
        status = operationsNormaliseStatus(status);
        ++statuses[status];
        (status == u"Done" ? done : status == u"In Progress" ? inProgress : open)++;
        QString assignee = rawText(raw, {"assignee", "assignedTo", "assigneeRole"});
        ++assignees[operationsNormaliseAssignee(assignee.isEmpty() ? f.value(u"assigned") : assignee)];
        // A pin counts once toward operations notes when either the JSON or the description has a
        // note.
        if (!rawText(raw, {"workNote", "workNotes", "notes"}).isEmpty() || !f.value(u"work note").isEmpty())
            ++opNotes;
    }
    // Every tally and map size goes into the result so none of the pass's work has an unused
    // result.
    return working + photos + int(files.size()) + done + int(assignees.size()) + attention + pending + yes + no
           + other + notes + inProgress + open + opPhotos + opNotes + int(assetTypes.size() + surfaces.size())
           + int(models.size() + automationMap.size() + functionalityMap.size() + statuses.size());
}

using bench::median;

// Returns user plus system processor time in milliseconds. Seconds and microseconds are summed
// separately, then combined; for example, 1 s of user time plus 250,000 µs of system time gives
// 1250 ms.
double processorMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1000.0 +
           (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The i + 1 < argc bound guarantees "--rounds" has a following value. A non-numeric value
    // gives 0 from atoi and is raised to 1.
    int rounds = bench::sized(5, 1);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));

    std::printf("preparing a workspace of %d pins...\n", kPins);
    const QList<WorkspaceAsset> assets = workspaceAssets();
    // The warm-up runs both sides once before timing. The volatile sink keeps this call and every
    // later result from being dropped.
    volatile int sink = reportData(assets) + plainPass(assets); // warm up

    std::vector<double> reportTimes, plainTimes, reportCpu, plainCpu;
    // Each round times the plain pass and then the report side back to back, so a slowdown on a
    // shared machine tends to hit both sides of a round.
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        double cpu = processorMs();
        t.start();
        sink = sink + plainPass(assets);
        // nsecsElapsed divided by 1e6 gives milliseconds; processor time is taken as the
        // difference of two processorMs readings around the same call.
        plainTimes.push_back(t.nsecsElapsed() / 1e6);
        plainCpu.push_back(processorMs() - cpu);
        cpu = processorMs();
        t.restart();
        sink = sink + reportData(assets);
        reportTimes.push_back(t.nsecsElapsed() / 1e6);
        reportCpu.push_back(processorMs() - cpu);
    }
    // The median of the rounds damps outlier rounds, on both the wall and the processor figures.
    const double report = median(reportTimes);
    const double plain = median(plainTimes);
    const double reportP = median(reportCpu);
    const double plainP = median(plainCpu);
    std::printf("records and statistics, both reports: %8.1f ms, processor %8.1f ms\n", report, reportP);
    std::printf("baseline, one plain pass of counts:   %8.1f ms, processor %8.1f ms\n", plain, plainP);
    // The QByteArray is kept in a variable so constData stays valid through both printResult
    // calls.
    const QByteArray what = QStringLiteral("report records and statistics, %1 pins").arg(kPins).toUtf8();
    // The report time over the baseline time is checked against a target of 3.0. A zero baseline
    // yields 0 rather than a division by zero.
    bench::printResult(what.constData(), "one plain pass of the same counts (wall)", plain > 0 ? report / plain : 0, 3.0);
    bench::printResult(what.constData(), "one plain pass of the same counts (processor)",
                       plainP > 0 ? reportP / plainP : 0, 3.0);
    return 0;
}
