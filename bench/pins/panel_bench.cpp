// Selecting pins one after another in a workspace of 20,000 pins: the time
// from the selection on the map to the selected-pin panel painted, against
// a baseline measured in the same run: a bare grid of QLabels showing the
// same texts, made and painted at the same size. Both are timed up to the
// image painted with their layouts settled.
//
// Each case runs in rounds spread over the run; the figure is the median
// of all selections, so a busy machine moves it less than a mean.
//
//   bench_pins [--rounds N] [--selections N] [--save FILE]
// --save writes the last panel painted as a PNG, to look at what was timed.
#include "bench/bench_result.h"
#include "pins/logic/pin_attachments.h"
#include "pins/logic/pin_details.h"
#include "pins/logic/pin_panel_texts.h"
#include "pins/views/selected_asset_panel.h"
#include "common/task_runner.h"

#include "map/logic/map_tile_fetcher.h"
#include "shell/views/icon_font.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace ostrel;

namespace {

const int kPins = bench::sized(20000, 2000);

// Builds one workspace of kPins sprinkler assets on a grid of 200 per column, 0.0001 degrees apart
// from the home point. For example, asset 401 sits at homeLat + 1 × 0.0001 and homeLng + 2 ×
// 0.0001. Every asset has one operational photo and two audit photos, every seventh has an open
// issue, and every third has two attachments.
WorkspaceRecord workspace()
{
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("bench");
    f.homeLat = -33.92;
    f.homeLng = 18.42;
    QList<WorkspaceAsset> assets;
    assets.reserve(kPins);
    for (int i = 0; i < kPins; ++i) {
        WorkspaceAsset::Fields a;
        a.id = QStringLiteral("import_%1").arg(i);
        a.name = QStringLiteral("Sprinkler %1").arg(i);
        a.type = QStringLiteral("Sprinkler");
        a.lat = f.homeLat + (i % 200) * 0.0001;
        a.lng = f.homeLng + (i / 200) * 0.0001;
        // Each asset gets its own values in the description, so every selection gives the panel
        // different texts to lay out.
        a.description = QStringLiteral("Files: Fairway %1 Work status: Open Assigned: Crew %2 Work note: Check the "
                                       "valve box and clear the nozzle Asset Type: Rotor Surface: Grass "
                                       "Model: R-%3 Nozzle: 22 Automation responds: Yes Functionality: Working "
                                       "Audit note: Seen %4")
                            .arg(i % 18)
                            .arg(i % 5)
                            .arg(i % 40)
                            .arg(i);
        a.issueOpen = i % 7 == 0;
        a.operationalPhotoNames = {QStringLiteral("C:\\Photos\\op_%1.jpg").arg(i)};
        a.auditPhotoNames = {QStringLiteral("audit_%1_a.jpg").arg(i), QStringLiteral("audit_%1_b.jpg").arg(i)};
        // These paths lie under /nowhere, and panelTexts shows a not-found line for each one, so a
        // third of the selections carry two extra attachment rows.
        if (i % 3 == 0)
            a.attachmentPaths = {QStringLiteral("/nowhere/sheet_%1.pdf").arg(i),
                                 QStringLiteral("/nowhere/invoice_%1.pdf").arg(i)};
        assets.push_back(WorkspaceAsset(a));
    }
    f.assets.append(assets);
    return WorkspaceRecord(f);
}

// The texts the panel shows for one pin, for the baseline grid.
QStringList panelTexts(const WorkspaceAsset &asset)
{
    // Takes the same details the panel derives from an asset, so the baseline grid shows the same
    // titles, values, subtitles and photo names.
    const OstrelPinDetails d = OstrelPinDetails::fromAsset(asset);
    QStringList t{d.title, d.pinLabel, QStringLiteral("File: "), d.folder, QStringLiteral("Status: "), d.status,
                  QStringLiteral("Assigned: "), d.assigned, QStringLiteral("Work Note"),
                  QStringLiteral("Read-only imported note"), d.workNote, QStringLiteral("Operational Photos"),
                  pin_panel_texts::operationalPhotosSubtitle(d.operationalPhotoRefs.size()),
                  QStringLiteral("Audit & Assets"), QStringLiteral("Main Asset first, followed by additional Assets"),
                  QStringLiteral("Main Asset"), pin_panel_texts::mainAssetSubtitle(d.auditPhotoRefs.size()),
                  QStringLiteral("Asset type"), d.assetType, QStringLiteral("Surface"), d.surface,
                  QStringLiteral("Model/Type"), d.modelType, QStringLiteral("Specification"), d.specification,
                  QStringLiteral("Control response"), d.automationResponse, QStringLiteral("Functionality"),
                  d.functionality, QStringLiteral("Audit note"), d.auditNote, QStringLiteral("Audit Photo"),
                  QStringLiteral("Attachments"), pin_attachments::sectionSubtitle(d.attachmentPaths.size())};
    t += d.operationalPhotoRefs;
    t += d.auditPhotoRefs;
    // Each attachment gives two labels: its file name and the not-found message.
    for (const QString &p : d.attachmentPaths)
        t << pin_attachments::fileNameFromPath(p) << QStringLiteral("Local file not found");
    t << QStringLiteral("Add file") << QStringLiteral("Add photo") << QStringLiteral("Edit") << QStringLiteral("History")
      << QStringLiteral("Photos") << QStringLiteral("Delete Pin");
    return t;
}

// Nearest-rank percentile: it sorts a copy and takes the index round(p × (n − 1)), capped at n −
// 1. For 10 values and p = 0.9 this is 8.6, which becomes 8, the ninth smallest. An empty list
// gives 0.
double percentileOf(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// One case's printed label and its time in milliseconds for each selection.
struct Result
{
    const char *name;
    std::vector<double> times;
};

} // namespace

int main(int argc, char **argv)
{
    int rounds = bench::sized(5, 1);
    int selections = bench::sized(40, 5);
    QString save;
    // Reads options in pairs, so a flag at the end without a value is ignored and an unknown flag
    // skips the word after it. A value that atoi cannot read gives 0, which is raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--selections"))
            selections = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--save"))
            save = QString::fromLocal8Bit(argv[i + 1]);
    }
    // No tiles: the map stays empty and asks nothing of the network.
    qputenv("OSTREL_STREET_TILE_URL", "http://tiles.invalid");
    qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
    qputenv("OSTREL_REFERENCE_TILE_URL", "http://tiles.invalid");
    // The tile variables are set above, before the application and the map are created.
    QApplication app(argc, argv);
    if (!icons::loadIconFont())
        std::printf("%s\n", qPrintable(icons::missingIconFontMessage()));
    // Gives the tile fetcher a cache folder that is removed when the run ends.
    QTemporaryDir cache;

    std::printf("preparing a workspace of %d pins...\n", kPins);
    const WorkspaceRecord w = workspace();
    MapTileFetcher tiles(nullptr, cache.path());
    WorkspaceMapFields fields;
    fields.workspace = w;
    WorkspaceMapServices services;
    services.tiles = &tiles;
    WorkspaceMap map(fields, nullptr, services);
    map.resize(1600, 1000);
    TaskRunner tasks;
    PinPanelServices panelServices;
    panelServices.tasks = &tasks;
    // Installed before any selection, so every panel the map opens comes from this factory with
    // panelServices' task runner.
    map.setSelectedPanelFactory(selectedAssetPanelFactory(panelServices));
    map.show();
    // Lets the map show and lay out before anything is timed.
    QApplication::processEvents();

    // The target image and the host share this size, so the baseline grid and the panel paint into
    // the same area.
    const QSize panelSize(SelectedAssetPanel::kWidth, 1000 - 36);
    QImage target(panelSize, QImage::Format_ARGB32_Premultiplied);
    // Parent of each baseline grid. It is shown so that grids shown inside it get their layouts
    // settled.
    QWidget host;
    host.resize(panelSize);
    host.show();

    Result panel{"select pin -> panel painted", {}};
    Result baseline{"baseline: QLabel grid, same texts", {}};
    Result inPlace{"same pin changed -> panel updated", {}};

    // Warm up fonts and styles once.
    map.selectAsset(w.assets().at(1));
    map.selectedPanel()->render(&target);
    QApplication::processEvents();

    int next = 2;
    QElapsedTimer timer;
    for (int r = 0; r < rounds; ++r) {
        for (int s = 0; s < selections; ++s) {
            // Stepping by 7919 spreads the selections over the workspace: with 20,000 pins, 2
            // gives 15838 and 3 gives 23757 mod 20000 = 3757. Because 7919 shares no factor with
            // 20,000 or 2,000, no pin repeats within kPins selections.
            const WorkspaceAsset &asset = w.assets().at((next * 7919) % kPins);
            ++next;

            timer.start();
            map.selectAsset(asset);
            // Delivers only the pending layout requests, so the render sees settled geometry
            // without other queued events being counted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); // layouts settled
            map.selectedPanel()->render(&target);
            panel.times.push_back(double(timer.nsecsElapsed()) / 1e6);
            // Run after the clock is read, so this clean-up falls outside the timed span.
            QApplication::processEvents(); // the old panel goes

            timer.start();
            // A new grid on every selection, so building the widgets is timed, just as the panel's
            // construction is.
            auto *grid = new QWidget(&host);
            auto *layout = new QGridLayout(grid);
            const QStringList texts = panelTexts(asset);
            for (int i = 0; i < texts.size(); ++i)
                layout->addWidget(new QLabel(texts.at(i), grid), i / 2, i % 2);
            grid->resize(panelSize);
            grid->show();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            grid->render(&target);
            baseline.times.push_back(double(timer.nsecsElapsed()) / 1e6);
            // Deleted after its time is recorded, outside the timed span.
            delete grid;

            // The in-place case renames the pin so that setAsset gets a changed asset. The panel
            // already shown is updated instead of a new one being built.
            WorkspaceAsset::Changes change;
            change.name = asset.name() + QStringLiteral(" (edited)");
            const WorkspaceAsset edited = asset.copyWith(change);
            timer.start();
            static_cast<SelectedPinPanel *>(map.selectedPanel())->setAsset(w.id(), edited);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            map.selectedPanel()->render(&target);
            inPlace.times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }

    // Filling with black first makes any area the panel leaves unpainted show up in the saved
    // image.
    if (!save.isEmpty()) {
        target.fill(Qt::black);
        map.selectedPanel()->render(&target);
        target.save(save);
    }
    // The median of the baseline is the denominator for every ratio; a median of 0 prints a ratio
    // of 0.
    const double base = percentileOf(baseline.times, 0.5);
    std::printf("\n%d rounds x %d selections; time in ms: median, 90th percentile, fastest\n", rounds, selections);
    std::printf("%-40s %8s %8s %8s %11s %s\n", "case", "median", "p90", "min", "x baseline", "target");
    // The baseline is printed first and without a ratio.
    for (const Result *res : {&baseline, &panel, &inPlace}) {
        const double ms = percentileOf(res->times, 0.5);
        std::printf("%-40s %8.2f %8.2f %8.2f", res->name, ms, percentileOf(res->times, 0.9),
                    percentileOf(res->times, 0));
        if (res == &baseline) {
            std::printf("\n");
            continue;
        }
        const double ratio = base > 0 ? ms / base : 0;
        // A case counts as met only if it is within 1.5 times the baseline and its median is also
        // at most 16 ms.
        const bool met = ratio <= 1.5 && ms <= 16.0;
        std::printf(" %10.2fx  <= 1.5x and <= 16 ms: %s\n", ratio, met ? "met" : "MISSED");
    }
    return 0;
}
