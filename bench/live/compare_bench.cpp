// Comparing an analysed file of 5,000 pins with a live workspace of 5,000
// pins before an add (decoding the listed documents, the vault linkage, the
// classification and the photo inventory):
// 1. the comparison itself, on one thread: target <= 100 ms (median of runs);
// 2. the same comparison as the add runs it, on a worker (with what the
//    review needs: order, report, approvals, an earlier add), then the
//    review dialog opened on the UI thread with the result, while the UI
//    thread's event loop keeps a 1 ms timer going: the longest gap between
//    two ticks, from the start to the shown review, must stay <= 16 ms (one
//    frame).
// Each figure is printed as its ratio to the target.
#include "bench/bench_result.h"
#include "send/logic/single_file_add.h"
#include "send/views/single_file_add_dialogs.h"

#include "live/client/firestore_codec.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <memory>
#include <vector>

using namespace ostrel;

namespace {

const int kLivePins = bench::sized(5000, 500);
const int kIncomingPins = bench::sized(5000, 500);
const int kRuns = bench::sized(7, 1);
constexpr double kTargetMs = 100.0;
constexpr double kFrameMs = 16.0;

double north(double metres) { return metres / (6371000.0 * M_PI / 180.0); }

// A listed live pin document as the database sends it.
Json liveDocument(int i)
{
    Json fields = Json::object();
    fields["title"] = toFirestoreValue(Json(toStd(QStringLiteral("Valve ") + QString::number(i))));
    fields["lat"] = toFirestoreValue(Json(-33.9 + north(30.0 * (i / 100))));
    fields["lng"] = toFirestoreValue(Json(18.4 + north(30.0 * (i % 100))));
    if (i % 3 == 0)
        fields["sourcePinId"] = toFirestoreValue(Json(toStd(QStringLiteral("SRC-") + QString::number(i))));
    fields["notes"] = toFirestoreValue(Json("Checked on site; nothing to report."));
    fields["workStatus"] = toFirestoreValue(Json("Open"));
    fields["colorHex"] = toFirestoreValue(Json("FFFF9800"));
    Json doc = Json::object();
    doc["name"] = toStd(QStringLiteral("projects/p/databases/(default)/documents/workspaces/BENCH5K/pins/L")
                        + QString::number(i));
    doc["fields"] = std::move(fields);
    return doc;
}

// A third matched by source id, a third by name and position, a third new
// (among them some a few metres off a live pin: doubtful).
ImportPinPreview incomingPin(int i)
{
    ImportPinPreview::Data d;
    d.index = i;
    d.name = QStringLiteral("Valve ") + QString::number(i);
    d.latitude = -33.9 + north(30.0 * (i / 100));
    d.longitude = 18.4 + north(30.0 * (i % 100));
    switch (i % 3) {
    case 0:
        d.sourcePinId = QStringLiteral("SRC-") + QString::number(i);
        break;
    case 1:
        *d.latitude += north(0.5);
        break;
    default:
        d.name = QStringLiteral("New ") + QString::number(i);
        *d.latitude += north(i % 2 ? 1.0 : 12.0);
        break;
    }
    d.matchedPhotoNames = {QStringLiteral("photos/IMG_") + QString::number(i) + QStringLiteral(".jpg")};
    return ImportPinPreview(d);
}

std::shared_ptr<SingleFileAddState> freshState(const std::vector<Json> &live, const ImportResult &file)
{
    auto state = std::make_shared<SingleFileAddState>();
    state->livePinDocuments = live;
    state->importResult = file;
    return state;
}

// This thread's processor time in milliseconds: on a machine busy with
// other work the wall-clock figure also counts the waits for a processor.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

using bench::median;

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1280, 800);
    window.show();

    std::vector<Json> live;
    live.reserve(kLivePins);
    for (int i = 0; i < kLivePins; ++i)
        live.push_back(liveDocument(i));
    ImportResult::Data data;
    for (int i = 0; i < kIncomingPins; ++i)
        data.pins << incomingPin(i);
    const ImportResult file(data);

    // 1. The comparison on this thread.
    std::vector<double> ms;
    std::vector<double> cpuMs;
    int counts[3] = {0, 0, 0};
    for (int run = 0; run < kRuns; ++run) {
        const auto state = freshState(live, file);
        QElapsedTimer t;
        const double cpuStart = threadCpuMs();
        t.start();
        SingleFileAdd::compareWithLive(*state);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        cpuMs.push_back(threadCpuMs() - cpuStart);
        counts[0] = state->preview.newPins();
        counts[1] = state->preview.existingPins();
        counts[2] = state->preview.needsReview();
    }
    const double compareMs = median(ms);
    const double compareCpuMs = median(cpuMs);
    std::printf("comparison of %d x %d pins: median %.1f ms (%.1f ms of processor time) over %d runs (new %d, "
                "present %d, review %d)\n",
                kIncomingPins, kLivePins, compareMs, compareCpuMs, kRuns, counts[0], counts[1], counts[2]);

    // 2. The same on a worker, with the UI thread's event loop ticking; and,
    //    for scale, the same loop ticking for as long with nothing else to do
    //    (on a busy machine both include waits for a processor).
    double longestGapMs = 0;
    double longestCpuGapMs = 0;
    double openReviewCpuMs = 0;
    double idleGapMs = 0;
    for (int run = 0; run < kRuns; ++run) {
        QEventLoop idle;
        QTimer idleTicker;
        idleTicker.setTimerType(Qt::PreciseTimer);
        idleTicker.setInterval(1);
        QElapsedTimer sinceIdleTick;
        QObject::connect(&idleTicker, &QTimer::timeout, [&] {
            idleGapMs = std::max(idleGapMs, double(sinceIdleTick.nsecsElapsed()) / 1e6);
            sinceIdleTick.restart();
        });
        QTimer::singleShot(int(compareMs) + 1, &idle, &QEventLoop::quit);
        sinceIdleTick.start();
        idleTicker.start();
        idle.exec();
    }
    // The program has shown dialogs before this one: the one-time costs of
    // the first (style sheets parsed, fonts loaded) are paid before timing.
    {
        const auto state = freshState(live, file);
        SingleFileAdd::prepareReview(*state);
        WidgetSingleFileAddDialogs dialogs(&window);
        auto review = dialogs.openReview(state);
        QCoreApplication::processEvents();
        review.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    for (int run = 0; run < kRuns; ++run) {
        const auto state = freshState(live, file);
        QEventLoop loop;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QElapsedTimer sinceTick;
        double gap = 0;
        // The UI thread's own processor time between two ticks: the block
        // apart from waits for a processor on a loaded machine.
        double cpuAtTick = threadCpuMs();
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            gap = std::max(gap, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
            const double now = threadCpuMs();
            longestCpuGapMs = std::max(longestCpuGapMs, now - cpuAtTick);
            cpuAtTick = now;
        });
        QFutureWatcher<void> watcher;
        WidgetSingleFileAddDialogs dialogs(&window);
        std::unique_ptr<SingleFileReview> review;
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, [&] {
            const double before = threadCpuMs();
            review = dialogs.openReview(state);
            openReviewCpuMs = std::max(openReviewCpuMs, threadCpuMs() - before);
            // Until the review has been laid out and painted once.
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
        });
        sinceTick.start();
        ticker.start();
        watcher.setFuture(SingleFileAdd::compareInBackground(state));
        loop.exec();
        ticker.stop();
        // The last stretch counts too.
        gap = std::max(gap, double(sinceTick.nsecsElapsed()) / 1e6);
        longestCpuGapMs = std::max(longestCpuGapMs, threadCpuMs() - cpuAtTick);
        longestGapMs = std::max(longestGapMs, gap);
        if (!review || !review->isOpen())
            std::printf("the review did not open\n");
        // The closed review (and the state it holds) goes before the next
        // run is timed.
        review.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::printf("UI thread while the comparison runs on a worker and its review opens: longest gap between 1 ms "
                "ticks %.2f ms over %d runs (%.2f ms with nothing running)\n",
                longestGapMs, kRuns, idleGapMs);
    std::printf("UI thread's own processor time: at most %.2f ms between two ticks; opening the review %.2f ms\n",
                longestCpuGapMs, openReviewCpuMs);

    char note[96];
    std::snprintf(note, sizeof note, "%.1f ms for %d x %d pins", compareMs, kIncomingPins, kLivePins);
    bench::printResult("add comparison, 5,000 x 5,000 pins", "target 100 ms", compareMs / kTargetMs, 1.0, note);
    bench::printFigure("add comparison, processor time", "target 100 ms", compareCpuMs, "ms", kTargetMs,
                       "the wall-clock figure above also counts waits for a processor");
    std::snprintf(note, sizeof note, "longest gap %.2f ms; %.2f ms with nothing running", longestGapMs, idleGapMs);
    bench::printResult("add comparison, UI thread block", "target 16 ms (one frame)", longestGapMs / kFrameMs, 1.0,
                       note);
    bench::printFigure("add comparison, UI thread block, processor time", "target 16 ms (one frame)", longestCpuGapMs,
                       "ms", kFrameMs, "the UI thread's own work between two ticks, without waits for a processor");
    return 0;
}
