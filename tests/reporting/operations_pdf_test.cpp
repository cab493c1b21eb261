/*
 * Tests OperationsPdf: the pure helpers behind a record's card (facts, times, history lines,
 * register order, photo keys, scope text), a build that fails on a bad snapshot, and read-back
 * tests. The read-back tests build real PDFs and inspect them with qpdf and poppler's tools and
 * with the test helpers pdfPages, pdfWords and pdfImages. OperationsPdfReadBack skips when any of
 * those tools is absent and writes into a temporary folder that also serves as APPDATA. Its
 * expectValid checks structure, A4 size and the page footers, and hands back the page count for
 * the layout checks that follow. Photos are written as solid colours or patterned images, so the
 * embedded images can be matched to their sources by size and centre colour.
 */
#include "reporting/logic/operations_pdf.h"

#include "common/worker_pool.h"

#include "reporting/logic/report_errors.h"
#include "reporting/logic/report_photo_fetch.h"
#include "reporting/logic/report_photos.h"
#include "tests/reporting/large_photo_fixtures.h"
#include "tests/reporting/pdf_read_back.h"
#include "tests/reporting/report_fixtures.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#ifdef __GLIBC__
#endif
#include <iostream>
#include <string>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Creates the parent folder first, then writes a solid-colour JPEG whose centre pixel later
// identifies it. It returns the path so the call can sit inside a list.
QString writeJpeg(const QString &path, QSize size, QColor colour = QColor(30, 120, 200))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QImageWriter writer(path, "jpeg");
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return path;
}

// What an external tool returned; -1 stands until the process reports its exit code.
struct Tool
{
    int exitCode = -1;
    QString out;
};

// Waits up to 60 seconds, then joins stdout and stderr so a failing check can print everything at
// once.
Tool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
}

// The first PDF reader that is not installed, or an empty text.
QString missingTool()
{
    for (const char *tool : {"qpdf", "pdfinfo", "pdftotext", "pdfimages"})
        if (test::findTool(QString::fromLatin1(tool)).isEmpty())
            return QString::fromLatin1(tool);
    return {};
}

// -layout keeps columns in their places on the line; a page above 0 narrows the output to that
// page with -f/-l, and "-" sends the text to stdout.
QString pdfText(const QString &path, int page = 0)
{
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    return run(QStringLiteral("pdftotext"), args << path << QStringLiteral("-")).out;
}

// Builds a zone-less ISO time padded to two digits, for example (2026, 3, 7, 9, 5) gives
// "2026-03-07T09:05:00", which is read as local time.
std::optional<IsoTime> localTime(int y, int mo, int d, int h, int mi)
{
    return IsoTime::parse(QStringLiteral("%1-%2-%3T%4:%5:00")
                              .arg(y)
                              .arg(mo, 2, 10, QLatin1Char('0'))
                              .arg(d, 2, 10, QLatin1Char('0'))
                              .arg(h, 2, 10, QLatin1Char('0'))
                              .arg(mi, 2, 10, QLatin1Char('0')));
}

// A minimal outstanding record: fixed coordinates (-33.9, 18.4), file "North", assignee
// "Unassigned", and status "Open" unless given.
OperationsReportRecord record(const QString &pin, const QString &title, const QString &status = QStringLiteral("Open"))
{
    OperationsReportRecord r;
    r.asset = test::reportAsset([&](WorkspaceAsset::Fields &f) {
        f.id = pin;
        f.name = title;
    });
    r.pinLabel = pin;
    r.title = title;
    r.workStatus = status;
    r.assignedTo = QStringLiteral("Unassigned");
    r.latitude = -33.9;
    r.longitude = 18.4;
    r.files = {QStringLiteral("North")};
    return r;
}

// ---- the card's values -----------------------------------------------------

TEST(OperationsCard, FactsLeaveOutWhatIsNotRecorded)
{
    OperationsReportRecord bare = record(QStringLiteral("P1"), QStringLiteral("Valve"));
    using Facts = QList<QPair<QString, QString>>;
    // Unset creation, update and colour values produce no rows; coordinates show six decimals.
    EXPECT_EQ(OperationsPdf::cardFacts(bare),
              (Facts{{QStringLiteral("File / layer"), QStringLiteral("North")},
                     {QStringLiteral("Coordinates"), QStringLiteral("-33.900000, 18.400000")},
                     {QStringLiteral("Work status"), QStringLiteral("Open")},
                     {QStringLiteral("Assigned to"), QStringLiteral("Unassigned")}}));

    OperationsReportRecord full = bare;
    // Several files join with " | ".
    full.files = {QStringLiteral("A"), QStringLiteral("B")};
    full.createdAt = localTime(2026, 3, 7, 9, 5);
    full.updatedAt = localTime(2026, 3, 8, 23, 59);
    full.colourHex = QStringLiteral("#FF2196F3");
    // A padded "not recorded" assignee is treated as unrecorded, and its row is dropped.
    full.assignedTo = QStringLiteral(" not recorded ");
    // Created and Updated go after the status and the colour comes last, while the assignee row is
    // gone.
    EXPECT_EQ(OperationsPdf::cardFacts(full),
              (Facts{{QStringLiteral("File / layer"), QStringLiteral("A | B")},
                     {QStringLiteral("Coordinates"), QStringLiteral("-33.900000, 18.400000")},
                     {QStringLiteral("Work status"), QStringLiteral("Open")},
                     {QStringLiteral("Created"), QStringLiteral("2026-03-07 09:05")},
                     {QStringLiteral("Updated"), QStringLiteral("2026-03-08 23:59")},
                     {QStringLiteral("Pin colour"), QStringLiteral("#FF2196F3")}}));

    EXPECT_EQ(OperationsPdf::formatDateTime(std::nullopt), QStringLiteral("Not recorded"));
    // A UTC time is written in local time.
    const auto utc = IsoTime::parse(QStringLiteral("2026-03-07T09:05:00Z"));
    EXPECT_EQ(OperationsPdf::formatDateTime(utc),
              utc->toDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

TEST(OperationsCard, HistoryLinesAndLegacyEdits)
{
    OperationsReportRecord r = record(QStringLiteral("P1"), QStringLiteral("Valve"));
    // One timed entry, two "edit" entries without detail (one padded, one with a blank detail), an
    // untimed action, and an "edit" that has detail.
    r.history = {{localTime(2026, 3, 7, 9, 5), QStringLiteral("Status changed"), QStringLiteral("open to done")},
                 {std::nullopt, QStringLiteral(" Edit "), QString()},
                 {std::nullopt, QStringLiteral("edit"), QStringLiteral("  ")},
                 {std::nullopt, QStringLiteral("Photo added"), QString()},
                 {std::nullopt, QStringLiteral("edit"), QStringLiteral("title")}};
    // A timed entry reads "time • action: detail"; untimed ones print bare. The two detail-less
    // edits match case-insensitively after trimming, so they collapse into one closing count line,
    // while "edit: title" stays because it has detail.
    EXPECT_EQ(OperationsPdf::historyLines(r),
              (QStringList{QStringLiteral("2026-03-07 09:05 \u2022 Status changed: open to done"),
                           QStringLiteral("Photo added"), QStringLiteral("edit: title"),
                           QStringLiteral("2 legacy edit event(s) are recorded, but those older records do not "
                                          "contain a timestamp or field-level change detail.")}));
}

TEST(OperationsCard, RegisterOrderAndPhotoKeys)
{
    // Two "Open" and two "In Progress" records, with titles in mixed case.
    const QList<OperationsReportRecord> outstanding{
        record(QStringLiteral("P1"), QStringLiteral("zeta"), QStringLiteral("Open")),
        record(QStringLiteral("P2"), QStringLiteral("Beta"), QStringLiteral("In Progress")),
        record(QStringLiteral("P3"), QStringLiteral("alpha"), QStringLiteral("Open")),
        record(QStringLiteral("P4"), QStringLiteral("Alpha 2"), QStringLiteral("in progress"))};
    QStringList order;
    for (const auto &r : OperationsPdf::outstandingOrder(outstanding))
        order << r.pinLabel;
    // In-progress records come first, with status matched case-insensitively, then open ones;
    // within each status the titles sort ignoring case, so "Alpha 2" precedes "Beta" and "alpha"
    // precedes "zeta".
    EXPECT_EQ(order, (QStringList{QStringLiteral("P4"), QStringLiteral("P2"), QStringLiteral("P3"), QStringLiteral("P1")}));

    // Keys are the exact trimmed reference: two photographs of one file
    // name in different folders stay two; the same reference is loaded once.
    OperationsReportRecord a = record(QStringLiteral("P1"), QStringLiteral("A"));
    a.operationalPhotoRefs = {QStringLiteral(" C:/site/a/IMG_1.jpg "), QStringLiteral("C:/site/b/IMG_1.jpg"), QStringLiteral(" ")};
    a.imageAttachments = {QStringLiteral("C:/docs/plan.png")};
    OperationsReportRecord b = record(QStringLiteral("P2"), QStringLiteral("B"));
    b.operationalPhotoRefs = {QStringLiteral("C:/site/a/IMG_1.jpg"), QStringLiteral("C:/site/a/img_1.jpg")};
    // A's trimmed photos come first (the blank one dropped), then its image attachment, then B's
    // only new reference. B's exact duplicate is dropped, while "img_1.jpg" differs by case and is
    // kept.
    EXPECT_EQ(OperationsPdf::photoList({a, b}),
              (QStringList{QStringLiteral("C:/site/a/IMG_1.jpg"), QStringLiteral("C:/site/b/IMG_1.jpg"),
                           QStringLiteral("C:/docs/plan.png"), QStringLiteral("C:/site/a/img_1.jpg")}));
    // With no selection, the scope text is the entire workspace; otherwise the names join with " |
    // ".
    EXPECT_EQ(OperationsPdf::scopeText({}), QStringLiteral("Entire workspace"));
    EXPECT_EQ(OperationsPdf::scopeText({QStringLiteral("A"), QStringLiteral("B")}), QStringLiteral("A | B"));
}

TEST(OperationsPdfBuild, ASnapshotThatIsNotAnImageStopsTheBuild)
{
    OperationsPdfInput input;
    input.records = {record(QStringLiteral("P1"), QStringLiteral("Valve"))};
    input.mapSnapshot = ReportMapImage{QByteArray("not a picture")};
    try {
        // Must throw; if it returns bytes, ADD_FAILURE marks the test failed.
        OperationsPdf::build(input);
        ADD_FAILURE() << "built";
    } catch (const ReportStateError &e) {
        // reportFailureText puts "Bad state: " in front of the state error's text.
        EXPECT_EQ(reportFailureText(e), QStringLiteral("Bad state: The map snapshot is not an image."));
    }
}

// ---- read back -------------------------------------------------------------

class OperationsPdfReadBack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString missing = missingTool();
        // Every read-back test needs all four tools, so one absent tool skips the whole fixture.
        if (!missing.isEmpty())
            OSTREL_SKIP_WITHOUT_PEER(missing, QStringLiteral("not installed (qpdf, poppler-utils)"));
        qputenv("APPDATA", m_dir.path().toUtf8()); // no brand logo
    }

    // The QFile closes when the function returns, so the bytes are flushed before any tool reads
    // the path.
    QString writePdf(const QByteArray &bytes, const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    int expectValid(const QString &path)
    {
        // qpdf --check validates the file's structure, and its output is printed if it fails.
        const Tool check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
        const Tool info = run(QStringLiteral("pdfinfo"), {path});
        // The page size pdfinfo reports must be A4, 595 by 842 points.
        EXPECT_TRUE(info.out.contains(QStringLiteral("595 x 842 pts (A4)"))) << info.out.toStdString();
        const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info.out);
        // -1 when pdfinfo gives no count, which skips the footer loop and fails any page-count
        // expectation.
        const int pages = m.hasMatch() ? m.captured(1).toInt() : -1;
        const QString text = pdfText(path);
        // Every page carries its own footer; a 3-page report must read "Page 1 of 3" through "Page
        // 3 of 3".
        for (int p = 1; p <= pages; ++p)
            EXPECT_TRUE(text.contains(QStringLiteral("Page %1 of %2").arg(p).arg(pages))) << p;
        return pages;
    }

    QTemporaryDir m_dir;
};

TEST_F(OperationsPdfReadBack, MissingBrokenAndSameNamedPhotos)
{
    // Two different photographs called IMG_1.jpg, one missing, one whose
    // bytes are not an image, and an image attachment.
    const QString a = writeJpeg(m_dir.filePath(QStringLiteral("a/IMG_1.jpg")), {1200, 900}, Qt::red);
    const QString b = writeJpeg(m_dir.filePath(QStringLiteral("b/IMG_1.jpg")), {640, 480}, Qt::darkGreen);
    const QString plan = writeJpeg(m_dir.filePath(QStringLiteral("plan.jpg")), {300, 200});
    const QString broken = m_dir.filePath(QStringLiteral("broken.jpg"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Text bytes under an image name, to be reported as unreadable.
        f.write("these bytes are not a photograph");
    }
    // Never written, so it can be neither found nor read.
    const QString gone = m_dir.filePath(QStringLiteral("gone/lost.jpg"));

    OperationsReportRecord valve = record(QStringLiteral("P1"), QStringLiteral("Valve North"), QStringLiteral("In Progress"));
    valve.assignedTo = QStringLiteral("Crew 1");
    valve.workNote = QStringLiteral("Replace valve");
    // Equal to the work note once trimmed, so it is printed only once.
    valve.managerNote = QStringLiteral(" Replace valve ");
    // The leading space checks that references are trimmed before they are looked up.
    valve.operationalPhotoRefs = {QStringLiteral(" ") + a, b, broken, gone};
    // The listed attachments include a PDF, but only the plan is given as an image attachment to
    // embed.
    valve.attachments = {plan, QStringLiteral("C:/docs/spec.pdf")};
    valve.imageAttachments = {plan};
    // One timed entry and one detail-less edit give "Operational history (2)" and "1 legacy edit
    // event(s)".
    valve.history = {{localTime(2026, 3, 7, 9, 5), QStringLiteral("Status changed"), QStringLiteral("open to in progress")},
                     {std::nullopt, QStringLiteral("edit"), QString()}};
    valve.createdAt = localTime(2026, 3, 1, 8, 0);
    OperationsReportRecord pump = record(QStringLiteral("P2"), QStringLiteral("Pump"), QStringLiteral("Done"));
    pump.operationalPhotoRefs = {b};
    pump.files = {QStringLiteral("South")};
    QList<OperationsReportRecord> records{valve, pump};
    // Thirty filler records with latitudes 0.001 apart; with no snapshot, the spatial page draws
    // the coordinate fallback.
    for (int i = 0; i < 30; ++i) {
        OperationsReportRecord r = record(QStringLiteral("Q%1").arg(i), QStringLiteral("Hydrant %1").arg(i));
        r.latitude = -33.9 + i * 0.001;
        records << r;
    }

    OperationsPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Site One")});
    input.records = records;
    input.periodLabel = QStringLiteral("All dates / current operational snapshot");
    input.selectedFiles = {QStringLiteral("North"), QStringLiteral("South")};
    QStringList progress;
    const QByteArray bytes = OperationsPdf::build(input, [&](const QString &t) { progress << t; });
    // 2 named records plus 30 fillers make 32.
    EXPECT_EQ(progress.first(), QStringLiteral("Preparing 32 operational records\u2026"));
    // Five distinct references are loaded, counted as a, b, broken, gone and plan; the pump's b is
    // the same key as the valve's.
    EXPECT_TRUE(progress.contains(QStringLiteral("Optimising operational photographic evidence 1/5\u2026")));
    EXPECT_EQ(progress.last(), QStringLiteral("Finalising Operations PDF\u2026"));

    const QString path = writePdf(bytes, QStringLiteral("ops.pdf"));
    const int pages = expectValid(path);
    EXPECT_GE(pages, 4);
    const QString text = pdfText(path);
    // "(2)" counts the valve's a and b that loaded, and "(1)" counts the pump's b. The two that
    // failed are listed with their reasons.
    for (const char *expected :
         {"OPERATIONS DASHBOARD", "TOTAL RECORDS", "OPERATIONAL", "North | South", "REPORTING PERIOD",
          "WORK STATUS", "ITEMS BY ASSIGNEE", "ITEMS BY FILE / LAYER", "Operational Overview",
          "This Operations Report contains 32 operational records from North | South in Site One.",
          "Selected operational scope", "Spatial Work Overview", "Coordinate distribution fallback",
          "Operations Analysis", "Assignment", "Outstanding Work Register", "No operational note recorded",
          "Detailed Operational Records", "Valve North", "IN PROGRESS", "Work note", "Operational history (2)",
          "2026-03-07 09:05", "1 legacy edit event(s)", "Desktop attachments: plan.jpg | spec.pdf",
          "Open coordinates in map", "Operational photographs (2)", "Operational photographs (1)",
          "Manager image attachments (1)", "Photographs that could not be loaded (2): broken.jpg (the file is not an image this program can read) | "
          "lost.jpg (it could not be found or read)",
          "OPERATIONS RECORD SUMMARY", "OPERATIONS REPORT",
          "Generated by Ostrel Manager | Complete desktop operations record"})
        EXPECT_TRUE(text.simplified().contains(QString::fromUtf8(expected).simplified())) << expected;
    // The manager note equal to the work note is not printed again.
    EXPECT_FALSE(QRegularExpression(QStringLiteral("Manager note(?!s)")).match(text).hasMatch());
    // Page 1 has no running header.
    EXPECT_FALSE(pdfText(path, 1).contains(QStringLiteral("OPERATIONS REPORT\n")));
    EXPECT_TRUE(pdfText(path, 2).contains(QStringLiteral("OPERATIONS REPORT")));

    // Both same-named photographs are embedded as their own images, whole
    // at the loader's size (1000 pixels on the longer side at most): the
    // red one scaled, the green one on the valve's and the pump's cards,
    // and the plan.
    const Tool images = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    ASSERT_EQ(images.exitCode, 0) << images.out.toStdString();
    {
        const QString list = images.out;
        // Red scaled once to 1000×750, green twice because it sits on both cards, and the plan
        // once.
        EXPECT_EQ(list.count(QRegularExpression(QStringLiteral("image\\s+1000\\s+750\\s"))), 1) << list.toStdString();
        EXPECT_EQ(list.count(QRegularExpression(QStringLiteral("image\\s+640\\s+480\\s"))), 2) << list.toStdString();
        EXPECT_EQ(list.count(QRegularExpression(QStringLiteral("image\\s+300\\s+200\\s"))), 1) << list.toStdString();
        // Red, green and the blue plan: photographs matched by file name
        // would show the red one twice and never the green one.
        const QString out = m_dir.filePath(QStringLiteral("extracted"));
        QDir().mkpath(out);
        run(QStringLiteral("pdfimages"), {QStringLiteral("-png"), path, out + QStringLiteral("/img")});
        QSet<QByteArray> distinct;
        for (const QFileInfo &file : QDir(out).entryInfoList(QDir::Files)) {
            QImage image(file.filePath());
            distinct.insert(QByteArray::number(image.pixel(image.width() / 2, image.height() / 2), 16));
        }
        EXPECT_EQ(distinct.size(), 3);
    }
    const QString open = m_dir.filePath(QStringLiteral("open.pdf"));
    // --qdf with object streams disabled leaves the objects uncompressed, so the link annotation
    // and its URI can be found in the raw bytes.
    run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), path, open});
    QFile raw(open);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray body = raw.readAll();
    // The link carries the coordinates in their shortest form, -33.9,18.4.
    EXPECT_TRUE(body.contains("https://www.google.com/maps/search/?api=1&query=-33.9,18.4"));
    EXPECT_TRUE(body.contains("/Subtype /Link"));
}

// Large photographs decode within the report's memory budget, each one the
// budget holds at full resolution, and a truncated one is named, not shown
// with half of it grey.
TEST_F(OperationsPdfReadBack, LargePhotosStayWithinTheDecodeBudgetAndDamagedOnesAreNamed)
{
    // Writes raw bytes under the temporary folder and returns the path.
    auto save = [&](const QString &name, const QByteArray &bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    };
    // A truncated JPEG: its header whole, its picture cut off.
    QImage picture(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 13) & 255, (y * 7) & 255, (x + y) & 255));
    QByteArray whole;
    {
        QBuffer buffer(&whole);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, "JPEG", 85));
    }
    picture = QImage();
    // Only the first 60% of the bytes are kept.
    const QByteArray cut = whole.left(whole.size() * 6 / 10);
    // QImage still reports the full size, so the report has to detect the cut itself.
    ASSERT_EQ(QImage::fromData(cut).size(), QSize(1600, 1200)); // Qt alone passes it off as a photograph

    // An empty embedded size marks a photo that must be refused and named.
    struct Photo { QString name; QByteArray bytes; QSize embedded; };
    // 8000×6000 scales to 1000×750 on its longer side; the 6000×4000 ones scale to 1000×667
    // (4000×1000/6000 is 666.7, rounded).
    const QByteArray progressive = test::progressiveJpeg({8000, 6000});
    QList<Photo> photos;
    for (int i = 1; i <= 4; ++i)
        photos.append({QStringLiteral("progressive-%1.jpg").arg(i), progressive, {1000, 750}});
    photos.append({QStringLiteral("deep-24mp.png"), test::png16({6000, 4000}, QColor(40, 90, 160)), {1000, 667}});
    photos.append({QStringLiteral("deep-48mp.png"), test::png16({8000, 6000}, QColor(160, 90, 40)), {1000, 750}});
    // Transparency makes Qt copy the whole image once more before scaling.
    photos.append({QStringLiteral("deep-alpha-24mp.png"), test::png16({6000, 4000}, QColor(40, 160, 90, 128), true),
                   {1000, 667}});
    // One encoded image reused under four names, each embedded separately.
    const QByteArray deepAlpha = test::png16({4000, 3000}, QColor(90, 40, 160, 200), true);
    for (int i = 1; i <= 4; ++i)
        photos.append({QStringLiteral("deep-alpha-12mp-%1.png").arg(i), deepAlpha, {1000, 750}});
    // Four full-size components: twice the coefficients of a colour one.
    photos.append({QStringLiteral("cmyk-24mp.jpg"), test::progressiveJpeg({6000, 4000}, true), {1000, 667}});
    photos.append({QStringLiteral("cmyk-12mp.jpg"), test::progressiveJpeg({4000, 3000}, true), {1000, 750}});
    // More than the budget alone: refused, and named.
    photos.append({QStringLiteral("cmyk-48mp.jpg"), test::progressiveJpeg({8000, 6000}, true), {}});
    photos.append({QStringLiteral("cut.jpg"), cut, {}});

    OperationsReportRecord pin = record(QStringLiteral("P1"), QStringLiteral("Large photographs"));
    // Bytes are dropped once written, so they do not weigh on the measured build.
    for (Photo &photo : photos) {
        pin.operationalPhotoRefs << save(photo.name, photo.bytes);
        photo.bytes.clear();
    }
    OperationsPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Site")});
    // A report made before, as in a session of the program: its document
    // sets the allocator for the documents.
    input.records = {record(QStringLiteral("P0"), QStringLiteral("Earlier report"))};
    OperationsPdf::build(input);
    input.records = {pin};

    // Every worker that decodes a large photograph, on a machine of many
    // cores or of one, holds it only while it decodes: what the workers
    // keep after it would come on top of the budget, once a worker.
    const int threads = workerThreadCount();
    const auto restoreThreads = qScopeGuard([threads] { setWorkerThreadCount(threads); });
    QByteArray bytes;
    // At least four workers, then one, so the budget holds for parallel and serial decoding alike.
    for (const int workers : {std::max(4, threads), 1}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        setWorkerThreadCount(workers);
        // Where peak memory cannot be measured, the build still runs so the later checks have a
        // document to read.
        if (!test::kPeakMemoryMeasured) {
            bytes = OperationsPdf::build(input);
            continue;
        }
        ASSERT_TRUE(test::resetPeakMemory()) << "this system cannot measure the peak memory of a process";
        const qint64 before = test::residentKb();
        bytes = OperationsPdf::build(input);
        // Both values are in MB above the resident size before the build: the peak while it runs,
        // and what remains afterwards.
        const qint64 peakMb = (test::peakResidentKb() - before) / 1024;
        const qint64 keptMb = (test::residentKb() - before) / 1024;
        // The budget, and what the report holds beside the decodes (the
        // photographs' files, their JPEGs, the document).
        EXPECT_LE(peakMb, kReportDecodeBudgetMb + 64);
        // Once it ends, the report's memory is the system's again but for
        // the document it gave.
        EXPECT_LE(keptMb, 50);
        std::cout << "peak memory of the report above the start, " << workers << " workers: " << peakMb
                  << " MB; kept after it: " << keptMb << " MB" << std::endl;
    }

    const QString path = writePdf(bytes, QStringLiteral("large.pdf"));
    expectValid(path);
    const QString text = pdfText(path).simplified();
    // Each says why.
    EXPECT_TRUE(text.contains(QStringLiteral("Photographs that could not be loaded (2): cmyk-48mp.jpg (the photograph "
                                             "(8000 x 6000 pixels) would need about")))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("| cut.jpg (the photograph is damaged or cut short)"))) << qPrintable(text);
    // Fifteen photos minus the two refused leaves 13 on the card.
    EXPECT_TRUE(text.contains(QStringLiteral("Operational photographs (%1)").arg(photos.size() - 2)));
    QStringList sizes;
    // Compared as sorted lists, so the document holds exactly the expected images at their
    // expected sizes and nothing more, such as a logo.
    for (const test::PdfImage &image : test::pdfImages(path))
        sizes << QStringLiteral("%1x%2").arg(image.width).arg(image.height);
    QStringList expected;
    for (const Photo &photo : photos)
        if (!photo.embedded.isEmpty())
            expected << QStringLiteral("%1x%2").arg(photo.embedded.width()).arg(photo.embedded.height());
    sizes.sort();
    expected.sort();
    EXPECT_EQ(sizes, expected);
}

TEST_F(OperationsPdfReadBack, AllDoneNoFilesAndProgressEveryFifthPhoto)
{
    QList<OperationsReportRecord> records;
    QStringList progress;
    // Twelve done records; i % 9 gives nine distinct crews, each with one small photo.
    for (int i = 0; i < 12; ++i) {
        OperationsReportRecord r = record(QStringLiteral("P%1").arg(i), QStringLiteral("Done %1").arg(i), QStringLiteral("Done"));
        r.assignedTo = QStringLiteral("Crew %1").arg(i % 9);
        r.operationalPhotoRefs = {writeJpeg(m_dir.filePath(QStringLiteral("p%1.jpg").arg(i)), {120, 90})};
        records << r;
    }
    OperationsPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Done Site")});
    input.records = records;
    input.periodLabel = QStringLiteral("2026-03-01 to 2026-03-31");
    const QByteArray bytes = OperationsPdf::build(input, [&](const QString &t) { progress << t; });
    QStringList photoSteps;
    for (const QString &p : progress)
        if (p.startsWith(QLatin1String("Optimising")))
            photoSteps << p;
    // Progress is reported for every fifth photo: 1, 6 and 11 of 12.
    EXPECT_EQ(photoSteps, (QStringList{QStringLiteral("Optimising operational photographic evidence 1/12\u2026"),
                                       QStringLiteral("Optimising operational photographic evidence 6/12\u2026"),
                                       QStringLiteral("Optimising operational photographic evidence 11/12\u2026")}));
    const QString path = writePdf(bytes, QStringLiteral("done.pdf"));
    expectValid(path);
    const QString text = pdfText(path).simplified();
    for (const char *expected : {"Entire workspace", "Current work status is 0 Open, 0 In Progress and 12 Done.",
                                 "Reporting period: 2026-03-01 to 2026-03-31.", "100.0%"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    // With nothing outstanding there is no register, and every record has a crew, so none is
    // unassigned.
    EXPECT_FALSE(text.contains(QStringLiteral("Outstanding Work Register")));
    EXPECT_FALSE(text.contains(QStringLiteral("currently unassigned")));
    // Nine assignees: the dashboard shows five and "Other (4 categories)",
    // the analysis seven and "Other (2 categories)".
    EXPECT_TRUE(text.contains(QStringLiteral("Other (4 categories)")));
    EXPECT_TRUE(text.contains(QStringLiteral("Other (2 categories)")));
}

TEST_F(OperationsPdfReadBack, ALongRegisterFlowsOverPages)
{
    // 120 outstanding records: the register runs over several pages at its
    // own size rather than being squeezed onto one.
    OperationsPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Long")});
    // Zero-padded ids R000 to R119, so labels sort in the same order as they were made.
    for (int i = 0; i < 120; ++i)
        input.records << record(QStringLiteral("R%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Task %1").arg(i));
    // Each record lacks a note, so the placeholder appears once per register row.
    const QString path = writePdf(OperationsPdf::build(input), QStringLiteral("long.pdf"));
    const int pages = expectValid(path);
    int registerPages = 0;
    for (int p = 1; p <= pages; ++p)
        if (pdfText(path, p).contains(QStringLiteral("No operational note recorded")))
            ++registerPages;
    // The register runs over at least three pages instead of being shrunk onto one.
    EXPECT_GE(registerPages, 3);
    const QString text = pdfText(path);
    EXPECT_EQ(text.count(QStringLiteral("No operational note recorded")), 120);
}

TEST_F(OperationsPdfReadBack, TheRegisterRepeatsItsHeaderAndAPinWithoutPositionShowsNone)
{
    // 1,111 outstanding records, one without coordinates and one with a
    // note far longer than a page.
    OperationsPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Long")});
    // 1,111 records: number 7 has no position and number 8 has a note over 10,000 characters.
    for (int i = 0; i < 1111; ++i) {
        OperationsReportRecord r = record(QStringLiteral("R%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("Task %1").arg(i));
        if (i == 7) {
            r.latitude = std::nan("");
            r.longitude = std::nan("");
        }
        if (i == 8)
            while (r.workNote.size() < 10000)
                r.workNote += QStringLiteral("Trench reinstated beside the culvert ");
        input.records << r;
    }
    const QString path = writePdf(OperationsPdf::build(input), QStringLiteral("register.pdf"));
    const int pages = expectValid(path);
    const QStringList text = test::pdfPages(path);
    ASSERT_EQ(text.size(), pages);
    int registerPages = 0;
    bool inRegister = false;
    QString all;
    // A page that mentions the register begins the section, and the detailed records end it; each
    // page in between must repeat the column headers.
    for (const QString &page : text) {
        all += page;
        if (page.contains(QStringLiteral("Detailed Operational Records")))
            inRegister = false;
        else if (page.contains(QStringLiteral("Outstanding Work Register")))
            inRegister = true;
        if (inRegister) {
            ++registerPages;
            EXPECT_TRUE(page.contains(QStringLiteral("ASSIGNEE")) && page.contains(QStringLiteral("WORK NOTE")))
                << page.left(400).toStdString();
        }
    }
    EXPECT_GE(registerPages, 15);
    // Every record except number 8, which has a note.
    EXPECT_EQ(all.count(QStringLiteral("No operational note recorded")), 1110);
    // The position-less record must print no NaN text anywhere.
    EXPECT_FALSE(all.contains(QStringLiteral("nan"), Qt::CaseInsensitive));

    const QList<test::PdfWord> words = test::pdfWords(path);
    double least = 1e9;
    int seen = 0;
    for (const test::PdfWord &w : words)
        if (w.text == QLatin1String("Trench")) {
            least = std::min(least, w.height);
            ++seen;
        }
    // 271 copies of "Trench" in the register plus 271 on the card give 542.
    EXPECT_GE(seen, 500); // in the register and on the card
    // However long the note, its text is never set smaller than 6 points.
    EXPECT_GE(least, 6.0);

    // One map link per card with a position.
    const QString open = m_dir.filePath(QStringLiteral("open.pdf"));
    run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), path, open});
    QFile raw(open);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray body = raw.readAll();
    // One link for each of the 1,110 records that have a position.
    EXPECT_EQ(body.count("maps/search/?api=1&query="), 1110);
    EXPECT_FALSE(body.contains("query=nan"));
}

TEST_F(OperationsPdfReadBack, LogosInTheBannerAndHeaders)
{
    if (test::findTool(QStringLiteral("pdfimages")).isEmpty())
        OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("pdfimages"), QStringLiteral("not installed (poppler-utils)"));
    // pdfimages -list starts with two header lines, so the rows after them are the page's images.
    auto imagesOnPage = [&](const QString &path, int page) {
        const Tool list = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), QStringLiteral("-f"), QString::number(page),
                                                            QStringLiteral("-l"), QString::number(page), path});
        // Subtracts those two header lines from the line count.
        return int(list.out.split(u'\n', Qt::SkipEmptyParts).size()) - 2;
    };
    OperationsPdfInput input;
    input.records = {record(QStringLiteral("P1"), QStringLiteral("Valve"))};
    // Placed under APPDATA at the branding path, where the build reads the brand image from.
    const QString brand = writeJpeg(m_dir.filePath(QStringLiteral("OstrelManager/branding/ostrel_report_logo.jpg")), {200, 200});
    const QString logo = writeJpeg(m_dir.filePath(QStringLiteral("logo.jpg")), {300, 100});
    struct Case { QString reportLogo; bool brand; int bannerImages; int headerImages; };
    const QString junk = m_dir.filePath(QStringLiteral("junk.png"));
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no picture here");
    }
    // The brand file exists for the first two cases and is removed from the third on; each case
    // gives the images expected in the banner and in the running header.
    const Case cases[] = {
        {logo, true, 2, 2},
        {QString(), true, 1, 1},
        {logo, false, 1, 1},
        // Unreadable or missing logos are left out; the report is still made.
        {junk, false, 0, 0},
        {m_dir.filePath(QStringLiteral("none.png")), false, 0, 0},
    };
    int i = 0;
    for (const Case &c : cases) {
        // Removing a file that is already gone does nothing, so later cases simply run without the
        // brand.
        if (!c.brand)
            QFile::remove(brand);
        WorkspaceRecord::Fields f{.id = QStringLiteral("w"), .name = QStringLiteral("Logo Site")};
        if (!c.reportLogo.isEmpty())
            f.reportLogoPath = QStringLiteral(" ") + c.reportLogo + QStringLiteral(" ");
        input.workspace = WorkspaceRecord(f);
        const QString path = writePdf(OperationsPdf::build(input), QStringLiteral("logo%1.pdf").arg(i++));
        expectValid(path);
        EXPECT_EQ(imagesOnPage(path, 1), c.bannerImages) << i;
        EXPECT_EQ(imagesOnPage(path, 2), c.headerImages) << i;
        // Page 2's header shows a lone "O" at the start of a line exactly when there is no brand
        // image.
        EXPECT_EQ(pdfText(path, 2).contains(QRegularExpression(QStringLiteral("^\\s*O\\s"), QRegularExpression::MultilineOption)),
                  !c.brand)
            << i;
    }
}

// A black-and-white logo is a one-bit image like the stand-ins of the
// photographs: it is drawn as the logo, and the photograph as itself.
TEST_F(OperationsPdfReadBack, AOneBitLogoBesideAPhotograph)
{
    // A 76×76 one-bit image: a white field with an 8-pixel checker pattern in its middle.
    QImage mono(76, 76, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(1);
    for (int y = 10; y < 66; ++y)
        for (int x = 10; x < 66; ++x)
            mono.setPixel(x, y, (x / 8 + y / 8) % 2);
    const QString logo = m_dir.filePath(QStringLiteral("mono.png"));
    ASSERT_TRUE(mono.save(logo, "PNG"));
    // Saving must keep the image at one bit per pixel, or the case below would not be tested.
    ASSERT_EQ(QImage(logo).depth(), 1);
    OperationsPdfInput input;
    input.workspace = WorkspaceRecord(
        WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Mono"), .reportLogoPath = logo});
    OperationsReportRecord r = record(QStringLiteral("P1"), QStringLiteral("Valve"));
    r.operationalPhotoRefs = {writeJpeg(m_dir.filePath(QStringLiteral("one.jpg")), {120, 90})};
    input.records = {r};
    const QString path = writePdf(OperationsPdf::build(input), QStringLiteral("mono-logo.pdf"));
    expectValid(path);
    bool photo = false;
    for (const test::PdfImage &image : test::pdfImages(path))
        photo = photo || (image.width == 120 && image.height == 90);
    EXPECT_TRUE(photo);
    EXPECT_FALSE(pdfText(path).contains(QStringLiteral("could not be loaded")));
}

// A reference that is not an absolute path is never a local import's file:
// it is not read relative to the folder the program runs in, even when that
// folder holds it, and the card names it as not loaded.
TEST_F(OperationsPdfReadBack, ARelativeReferenceIsNeverReadFromTheWorkingFolder)
{
    // Both copies of x.jpg exist, one under the run folder and one outside it.
    QTemporaryDir work;
    QDir(work.path()).mkpath(QStringLiteral("run/sub"));
    QDir(work.path()).mkpath(QStringLiteral("outside"));
    writeJpeg(work.filePath(QStringLiteral("run/sub/x.jpg")), {64, 48});
    writeJpeg(work.filePath(QStringLiteral("outside/x.jpg")), {64, 48});
    const QString before = QDir::currentPath();
    // With run as the current folder, both relative references resolve to real files.
    ASSERT_TRUE(QDir::setCurrent(work.filePath(QStringLiteral("run"))));
    const auto restore = qScopeGuard([&]() { QDir::setCurrent(before); });
    const QStringList refs{QStringLiteral("sub/x.jpg"), QStringLiteral("sub/../../outside/x.jpg")};
    ASSERT_TRUE(QFileInfo(refs.at(0)).isFile());
    ASSERT_TRUE(QFileInfo(refs.at(1)).isFile());
    for (const QString &ref : refs) {
        // Neither the photo loader nor the ownership check accepts a relative reference.
        EXPECT_EQ(reportPhotoBytes(ref, {}), std::nullopt) << ref.toStdString();
        EXPECT_FALSE(reportReadsPhotoItself(ref)) << ref.toStdString();
    }
    OperationsPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Live")});
    OperationsReportRecord r = record(QStringLiteral("P1"), QStringLiteral("Valve"));
    r.operationalPhotoRefs = refs;
    input.records = {r};
    // Starts at 0; the build reports the two refused references through it.
    auto leftOut = std::make_shared<std::atomic_int>(0);
    input.photosLeftOut = leftOut;
    const QString path = writePdf(OperationsPdf::build(input), QStringLiteral("relative.pdf"));
    expectValid(path);
    EXPECT_EQ(leftOut->load(), 2);
    // Neither 64×48 file may reach the document.
    for (const test::PdfImage &image : test::pdfImages(path))
        EXPECT_FALSE(image.width == 64 && image.height == 48);
    EXPECT_TRUE(pdfText(path).simplified().contains(QStringLiteral("Photographs that could not be loaded (2)")));
}

// A card that fits a page is never cut at a page foot: it moves whole to
// the next page, so no "(continued)" heading appears.
TEST_F(OperationsPdfReadBack, ACardThatFitsAPageMovesWhole)
{
    OperationsPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Cards")});
    // Notes repeat 1 to 11 times ((i*7)%11 + 1), and histories hold 0 to 8 entries ((i*5)%9). For
    // i = 3 that gives 1 repetition and 6 entries, so card heights vary and many land near a page
    // foot.
    for (int i = 0; i < 40; ++i) {
        OperationsReportRecord r = record(QStringLiteral("P%1").arg(i), QStringLiteral("Pump %1").arg(i));
        r.workNote = QStringLiteral("Checked the seals and the inlet. ").repeated(1 + (i * 7) % 11);
        for (int h = 0; h < (i * 5) % 9; ++h)
            r.history << OperationsHistoryEntry{std::nullopt, QStringLiteral("Visit %1").arg(h), QStringLiteral("Pressure normal")};
        input.records << r;
    }
    const QString path = writePdf(OperationsPdf::build(input), QStringLiteral("cards.pdf"));
    expectValid(path);
    const QString text = pdfText(path);
    EXPECT_FALSE(text.contains(QStringLiteral("(continued)")));
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("Pump %1").arg(i))) << i;
}

// A card taller than a page goes on over the next pages, and each of them
// says whose card it is: its title marked as continued, beside its pin chip
// and its status, made long after the card was put together.
TEST_F(OperationsPdfReadBack, ACardTallerThanAPageSaysWhoseItIsOnEveryPage)
{
    OperationsPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Tall")});
    OperationsReportRecord tall = record(QStringLiteral("P77"), QStringLiteral("Pump 77"), QStringLiteral("Pending review"));
    // 220 history entries make this card taller than a page.
    for (int h = 0; h < 220; ++h)
        tall.history << OperationsHistoryEntry{std::nullopt, QStringLiteral("Visit %1").arg(h), QStringLiteral("Pressure normal")};
    input.records = {record(QStringLiteral("P1"), QStringLiteral("Valve 1")), tall};
    const QString path = writePdf(OperationsPdf::build(input), QStringLiteral("tall.pdf"));
    expectValid(path);
    int continued = 0;
    // Every continuation page must carry the pin chip and the status in upper case.
    for (const QString &page : test::pdfPages(path)) {
        const QString text = page.simplified();
        if (!text.contains(QStringLiteral("Pump 77 (continued)")))
            continue;
        ++continued;
        EXPECT_TRUE(text.contains(QStringLiteral("P77"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("PENDING REVIEW"))) << text.toStdString();
    }
    EXPECT_GE(continued, 2);
}

// A .webp photograph counts as a photograph, so it loads like the others.
TEST_F(OperationsPdfReadBack, AWebpPhotographIsEmbedded)
{
    QImage picture(90, 60, QImage::Format_RGB32);
    picture.fill(QColor(200, 90, 30));
    const QString webp = m_dir.filePath(QStringLiteral("site.webp"));
    ASSERT_TRUE(picture.save(webp, "WEBP")) << "Qt's WebP image plugin is missing";
    OperationsPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Webp")});
    OperationsReportRecord r = record(QStringLiteral("P1"), QStringLiteral("Valve"));
    r.operationalPhotoRefs = {webp};
    input.records = {r};
    // Starts at -1, so a final 0 shows the build wrote the count.
    auto leftOut = std::make_shared<std::atomic_int>(-1);
    input.photosLeftOut = leftOut;
    const QString path = writePdf(OperationsPdf::build(input), QStringLiteral("webp.pdf"));
    expectValid(path);
    EXPECT_EQ(leftOut->load(), 0);
    bool embedded = false;
    for (const test::PdfImage &image : test::pdfImages(path))
        embedded = embedded || (image.width == 90 && image.height == 60);
    EXPECT_TRUE(embedded);
}

TEST_F(OperationsPdfReadBack, EmptyReportAndTheSnapshot)
{
    OperationsPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Empty")});
    input.periodLabel = QStringLiteral("All dates / current operational snapshot");
    QString path = writePdf(OperationsPdf::build(input), QStringLiteral("empty.pdf"));
    // With no records the report still has three pages, each showing a placeholder.
    EXPECT_EQ(expectValid(path), 3);
    QString text = pdfText(path);
    for (const char *expected : {"No populated values", "0%", "No coordinates available.", "Entire workspace"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;

    input.records = {record(QStringLiteral("P1"), QStringLiteral("Valve"))};
    // A 1350×756 PNG stands for the captured map, and its caption replaces the coordinate
    // fallback.
    QImage snapshot(1350, 756, QImage::Format_RGB32);
    snapshot.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    snapshot.save(&buffer, "PNG");
    input.mapSnapshot = ReportMapImage{png};
    path = writePdf(OperationsPdf::build(input), QStringLiteral("snapshot.pdf"));
    expectValid(path);
    text = pdfText(path).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Manager map snapshot. Exact coordinates remain available")));
    EXPECT_FALSE(text.contains(QStringLiteral("Coordinate distribution fallback")));
    // "Unassigned" counts as unassigned, so the one record is reported as such.
    EXPECT_TRUE(text.contains(QStringLiteral("1 records are currently unassigned.")));
    EXPECT_FALSE(text.contains(reportMapTilesMissingNote()));

    // A snapshot taken with tiles missing says so under the picture.
    input.mapSnapshot = ReportMapImage{png, true};
    path = writePdf(OperationsPdf::build(input), QStringLiteral("snapshot-missing-tiles.pdf"));
    expectValid(path);
    text = pdfText(path).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Manager map snapshot. Exact coordinates remain available")));
    EXPECT_TRUE(text.contains(QStringLiteral("Some map tiles could not be loaded.")));
}

} // namespace
} // namespace ostrel
