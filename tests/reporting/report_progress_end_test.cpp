// The progress of a PDF built on a worker thread and the lifetime of the
// object it is shown for. A test program of its own: it holds the calls Qt
// queues from other threads (queued_call_hook.h).
#include "reporting/logic/report_pdf_look.h"
#include "test_support.h"

#include "common/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "queued_call_hook.h"

using namespace ostrel;
using namespace ostrel::test;

// The worker says its progress while the UI thread may be deleting the
// object it is shown for: that thread never queues a call on the object
// itself (which reads its memory, freed or not), and the texts still come,
// in order, while the object lives.
TEST(ReportProgressEnd, TheWorkerSayingProgressNeverReachesForItsObject)
{
    const struct ReleaseAtEnd {
        ~ReleaseAtEnd() { QueuedCallHook::instance().release(); }
    } releaseAtEnd;
    auto context = std::make_unique<QObject>();
    QueuedCallHook::instance().watch(context.get());
    QStringList said;
    bool done = false;
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    auto file = std::make_shared<AtomicFileWriter>(path);
    ASSERT_FALSE(file->open());
    const auto run = [&]() -> QCoro::Task<> {
        auto building = pdf::buildPdfInBackground(
            [](QIODevice &out, const pdf::PdfProgress &report) {
                report(QStringLiteral("Laying out"));
                report(QStringLiteral("Finalising"));
                out.write("%PDF");
            },
            file, context.get(), [&](const QString &text) { said << text; });
        co_await std::move(building);
        done = true;
    };
    QCoro::Task<> running = run();
    ASSERT_TRUE(waitUntil([&] { return QueuedCallHook::instance().reached() || done; }));
    EXPECT_FALSE(QueuedCallHook::instance().reached()) << "the worker made a call on the object";
    QueuedCallHook::instance().release();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    drainEvents();
    // Written and flushed, but put in place only by the caller.
    EXPECT_FALSE(QFileInfo::exists(path));
    ASSERT_FALSE(file->commit());
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("%PDF"));
    EXPECT_EQ(said, (QStringList{QStringLiteral("Laying out"), QStringLiteral("Finalising")}));

    // Once the object is gone, what the worker still says goes nowhere.
    said.clear();
    done = false;
    QObject *gone = context.get();
    file = std::make_shared<AtomicFileWriter>(dir.filePath(QStringLiteral("again.pdf")));
    ASSERT_FALSE(file->open());
    const auto runGone = [&]() -> QCoro::Task<> {
        auto building = pdf::buildPdfInBackground(
            [&](QIODevice &out, const pdf::PdfProgress &report) {
                report(QStringLiteral("Laying out"));
                out.write("%PDF");
            },
            file, gone, [&](const QString &text) { said << text; });
        context.reset();
        co_await std::move(building);
        done = true;
    };
    QCoro::Task<> runningGone = runGone();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    drainEvents();
    EXPECT_TRUE(said.isEmpty());
}
