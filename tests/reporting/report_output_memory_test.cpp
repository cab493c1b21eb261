// What a report holds in memory while it is written, through the flow the
// Reports page runs: its pages and photographs wait on disk and go into the
// file a piece at a time, so more photographs make a longer file, not a
// higher peak. Read back with qpdf and poppler's pdfimages.
#include "common/atomic_file.h"
#include "common/task_runner.h"
#include "reporting/logic/operations_report_record.h"
#include "reporting/logic/report_generation.h"
#include "tests/reporting/pdf_read_back.h"
#include "tests/reporting/report_fixtures.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

namespace ostrel {
namespace {

// Grain in every pixel: an encoder cannot make it small, so each
// photograph weighs in the document what a field photograph does.
QByteArray noisePhoto(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate() | 0xFF000000u;
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    EXPECT_TRUE(writer.write(image));
    return out;
}

class ReportOutputMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *tool : {"qpdf", "pdfimages"})
            if (test::findTool(QString::fromLatin1(tool)).isEmpty())
                OSTREL_SKIP_WITHOUT_PEER(QString::fromLatin1(tool), QStringLiteral("not installed (qpdf, poppler-utils)"));
        qputenv("APPDATA", m_dir.path().toUtf8()); // no brand logo
        m_photo = noisePhoto({1000, 750});
    }

    // An operations report of `photos` photographs, two a pin, each a file
    // of its own, written where the page would write it.
    OperationsReportJob job(int photos, const QString &name)
    {
        const QString folder = m_dir.filePath(name + QStringLiteral("-photos"));
        QDir().mkpath(folder);
        OperationsReportJob job;
        job.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Site")});
        job.periodLabel = QStringLiteral("All dates / current operational snapshot");
        job.path = m_dir.filePath(QStringLiteral("reports/") + name + QStringLiteral(".pdf"));
        for (int i = 0; i < photos; ++i) {
            const QString path = folder + QStringLiteral("/photo_%1.jpg").arg(i);
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(m_photo);
            if (i % 2 == 0) {
                OperationsReportRecord r;
                r.asset = test::reportAsset([i](WorkspaceAsset::Fields &f) {
                    f.id = QStringLiteral("P%1").arg(i);
                    f.name = QStringLiteral("Valve %1").arg(i);
                });
                r.pinLabel = r.asset.id();
                r.title = r.asset.name();
                r.workStatus = QStringLiteral("Open");
                r.latitude = -33.9 + i * 1e-4;
                r.longitude = 18.4;
                job.records << r;
            }
            job.records.last().operationalPhotoRefs << path;
        }
        return job;
    }

    QTemporaryDir m_dir;
    QByteArray m_photo;
};

TEST_F(ReportOutputMemory, MorePhotographsMakeALongerFileNotAHigherPeak)
{
    if (!test::kPeakMemoryMeasured)
        GTEST_SKIP() << "this build cannot measure the peak memory of its process";
    // A first report loads what every report shares (fonts, image readers).
    test::await(generateOperationsReport(job(2, QStringLiteral("first")), TaskControl()));

    struct Written
    {
        int photos;
        qint64 peakKb = 0;
        qint64 keptKb = 0;
        qint64 bytes = 0;
    };
    Written runs[] = {{48}, {480}};
    for (Written &w : runs) {
        SCOPED_TRACE(testing::Message() << w.photos << " photographs");
        const QString name = QStringLiteral("report-%1").arg(w.photos);
        OperationsReportJob report = job(w.photos, name);
        const QString path = report.path;
        ASSERT_TRUE(test::resetPeakMemory()) << "this system cannot measure the peak memory of a process";
        const qint64 before = test::residentKb();
        const GeneratedReport written = test::await(generateOperationsReport(std::move(report), TaskControl()));
        w.peakKb = test::peakResidentKb() - before;
        w.keptKb = test::residentKb() - before;
        w.bytes = QFileInfo(path).size();
        std::cout << w.photos << " photographs: a file of " << w.bytes / (1024 * 1024) << " MB, peak above the start "
                  << w.peakKb / 1024 << " MB, kept after it " << w.keptKb / 1024 << " MB" << std::endl;

        // Whole and sound, every photograph in it, nothing else left in the folder.
        EXPECT_EQ(written.path, path);
        EXPECT_EQ(written.photosLeftOut, 0);
        const test::PdfCheck check = test::qpdfCheck(path);
        EXPECT_TRUE(check.sound) << check.output.toStdString();
        EXPECT_EQ(test::pdfImages(path).size(), w.photos);
        for (const QString &file : QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden))
            EXPECT_TRUE(file.endsWith(QStringLiteral(".pdf"))) << qPrintable(file);
        // Once it ends, the report's memory is the system's again.
        EXPECT_LE(w.keptKb, 50 * 1024);
    }
    // Ten times the photographs: the file grows by all of them, the peak by
    // far less than they weigh (a document held whole would add them all).
    const qint64 grownBytes = runs[1].bytes - runs[0].bytes;
    ASSERT_GT(grownBytes, 64 * 1024 * 1024);
    EXPECT_LT((runs[1].peakKb - runs[0].peakKb) * 1024, grownBytes / 4);
}

// A cancel that comes while the document is being written, after every
// step that looks for one: the document was written beside its target,
// and nothing is there once the task has ended, not even that.
TEST_F(ReportOutputMemory, ACancelWhileTheDocumentIsWrittenLeavesNoFile)
{
    OperationsReportJob report = job(4, QStringLiteral("cancelled"));
    const QDir folder = QFileInfo(report.path).absoluteDir();
    TaskRunner runner;
    auto handle = std::make_shared<TaskHandle>();
    QStringList filesWhileWriting;
    bool cancelled = false;
    TaskCallbacks<GeneratedReport> callbacks;
    callbacks.progress = [&, handle](const QString &text, double) {
        if (!text.startsWith(QStringLiteral("Finalising")))
            return;
        filesWhileWriting = folder.entryList(QDir::Files | QDir::Hidden);
        handle->cancel();
    };
    callbacks.cancelled = [&]() { cancelled = true; };
    *handle = runner.start<GeneratedReport>(
        nullptr, QStringLiteral("Operations report"),
        [report](TaskControl control) { return generateOperationsReport(report, std::move(control)); },
        std::move(callbacks));
    ASSERT_TRUE(test::waitUntil([&]() { return !handle->isRunning(); }, std::chrono::seconds(300)));
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(filesWhileWriting.size(), 1);
    EXPECT_TRUE(filesWhileWriting.first().endsWith(atomicTemporarySuffix())) << qPrintable(filesWhileWriting.first());
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden), QStringList());
}

} // namespace
} // namespace ostrel
