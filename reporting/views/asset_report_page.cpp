/*
 * Provides the page where a user picks which files or layers of a workspace a PDF asset assessment
 * report covers, and starts the report in the background. assetReportServices bundles three
 * callables: loading extra assets, capturing a map, and fetching photos. These reach the page
 * through the route factory. refresh is the one place that turns the selected files, the busy flag
 * and the progress text into what the widgets show, and every change calls it. generate copies
 * everything the report needs into a job and starts it on the task runner. Its callbacks are the
 * only code that clears the busy flag, which guards the back button, the file picker and a second
 * start.
 */
#include "reporting/views/asset_report_page.h"

#include "common/error.h"

#include "photos/logic/report_photo_source.h"

#include "common/atomic_file.h"
#include "reporting/logic/additional_report_assets.h"
#include "reporting/logic/asset_report_scope.h"
#include "reporting/logic/report_folder.h"
#include "reporting/logic/report_generation.h"
#include "reporting/views/report_map_snapshot.h"
#include "shell/views/icon_font.h"
#include "shell/views/shell_feedback.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

// Uses the #AARRGGBB form, so a colour's transparency survives into the style sheets.
QString css(const QColor &c) { return c.name(QColor::HexArgb); }

} // namespace

AssetReportServices assetReportServices(HttpClient &http, AuthClient *auth, Preferences &store,
                                        std::shared_ptr<FirestoreClient> gateway)
{
    AssetReportServices s;
    // A fresh loader is made on each call. As a local of the coroutine, it stays alive across the
    // co_await until the loaded list is returned.
    s.loadAdditionalAssets = [gateway](WorkspaceRecord workspace, QList<WorkspaceAsset> assets,
                                       std::function<void(const QString &)> progress)
        -> QCoro::Task<std::vector<Json>> {
        AdditionalReportAssetsLoader loader(gateway);
        auto loading = loader.load(std::move(workspace), std::move(assets), std::move(progress));
        std::vector<Json> loaded = co_await std::move(loading);
        co_return loaded;
    };
    s.captureMap = programReportMapSnapshot();
    // Photo-vault records, photos found on this computer and downloads.
    s.fetchPhoto = programReportPhotoFetch(http, auth, store, std::move(gateway));
    return s;
}

ReportPhotoFetch programReportPhotoFetch(HttpClient &http, AuthClient *auth, Preferences &store,
                                         std::shared_ptr<FirestoreClient> gateway)
{
    const ReportPhotoClients clients{http, auth, store, std::move(gateway)};
    // The returned function keeps its own copy of `clients` and passes each reference on to
    // fetchReportPhoto.
    return [clients](QString reference) { return fetchReportPhoto(std::move(reference), clients); };
}

ReportRouteFactory assetReportRouteFactory(AssetReportServices services)
{
    // `services` is captured by value, so every page the route makes gets the same loaders; each
    // call creates a new page owned by `parent`.
    return [services](const WorkspaceRecord &workspace, const ShellColors &colors, std::function<void()> onGenerated,
                      QWidget *parent) -> ReportRoute * {
        return new AssetAssessmentReportPage(workspace, colors, std::move(onGenerated), services, parent);
    };
}

AssetAssessmentReportPage::AssetAssessmentReportPage(const WorkspaceRecord &workspace, const ShellColors &colors,
                                                     std::function<void()> onGenerated, AssetReportServices services,
                                                     QWidget *parent)
    : ReportRoute(parent), m_workspace(workspace), m_colors(colors), m_onGenerated(std::move(onGenerated)),
      m_services(std::move(services)), m_allFileNames(assetReportAllFileNames(workspace))
{
    setObjectName(QStringLiteral("assetReportPage"));
    // Starts with every file selected, so the first scope is the entire workspace.
    for (const QString &name : m_allFileNames)
        m_selectedFiles.insert(name);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // App bar.
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("reportAppBar"));
    bar->setStyleSheet(QStringLiteral("#reportAppBar{background:%1;border-bottom:1px solid %2;}")
                           .arg(css(colors.panel), css(colors.border)));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(10, 8, 16, 8);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setAutoRaise(true);
    back->setIcon(icons::icon(u"arrow_back", colors.text, 22));
    back->setToolTip(QStringLiteral("Back"));
    connect(back, &QToolButton::clicked, this, [this]() {
        // While a report is being generated, the back button does nothing, so the page cannot be
        // left through it mid-run.
        if (!m_busy)
            emit finished();
    });
    barRow->addWidget(back);
    auto *title = new QLabel(QStringLiteral("Asset Assessment Report V2  \u2022  ") + workspace.name(), bar);
    title->setObjectName(QStringLiteral("reportTitle"));
    title->setStyleSheet(QStringLiteral("color:%1;font-size:17px;font-weight:800;").arg(css(colors.text)));
    barRow->addWidget(title, 1);
    outer->addWidget(bar);

    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(22, 18, 22, 18);
    column->setSpacing(10);
    // Adds a word-wrapped, styled label to the body column and returns it.
    auto label = [&](const QString &text, const QString &style) {
        auto *l = new QLabel(text, body);
        l->setWordWrap(true);
        l->setStyleSheet(style);
        column->addWidget(l);
        return l;
    };
    label(QStringLiteral("Report Scope"), QStringLiteral("color:%1;font-size:20px;font-weight:900;").arg(css(colors.text)));
    label(QStringLiteral("Workspace: ") + workspace.name(), QStringLiteral("color:%1;").arg(css(colors.text)));
    label(QString::number(workspace.assets().size()) + QStringLiteral(" assets \u2022 ") +
              QString::number(workspace.photoCount()) + QStringLiteral(" total workspace photos"),
          QStringLiteral("color:%1;").arg(css(colors.muted)));
    label(QStringLiteral("Everything in the PDF is calculated from the same selected scope. No whole-workspace chart "
                         "can accidentally be mixed with a file-specific detailed register."),
          QStringLiteral("color:%1;").arg(css(colors.muted)));

    // Scope card.
    auto *card = new QFrame(body);
    card->setObjectName(QStringLiteral("scopeCard"));
    card->setStyleSheet(QStringLiteral("#scopeCard{background:%1;border:1px solid %2;border-radius:14px;}")
                            .arg(css(colors.panel), css(colors.border)));
    auto *cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(14, 12, 14, 12);
    auto *layersIcon = new QLabel(card);
    layersIcon->setPixmap(icons::iconPixmap(u"layers", colors.accent, 26));
    cardRow->addWidget(layersIcon);
    auto *cardTexts = new QVBoxLayout;
    m_scopeTitle = new QLabel(card);
    m_scopeTitle->setStyleSheet(QStringLiteral("color:%1;font-weight:800;border:none;").arg(css(colors.text)));
    m_scopeCount = new QLabel(card);
    m_scopeCount->setStyleSheet(QStringLiteral("color:%1;border:none;").arg(css(colors.muted)));
    cardTexts->addWidget(m_scopeTitle);
    cardTexts->addWidget(m_scopeCount);
    cardRow->addLayout(cardTexts, 1);
    m_choose = new QPushButton(icons::icon(u"tune", colors.accent, 18), QStringLiteral("Choose files"), card);
    m_choose->setObjectName(QStringLiteral("chooseFiles"));
    connect(m_choose, &QPushButton::clicked, this, [this]() { pickScope(); });
    cardRow->addWidget(m_choose);
    column->addWidget(card);

    // Preview tiles and the structure box, scrolling.
    auto *scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *scrolled = new QWidget(scroll);
    auto *scrolledColumn = new QVBoxLayout(scrolled);
    scrolledColumn->setContentsMargins(0, 0, 0, 0);
    auto *tiles = new QHBoxLayout;
    // The order here must match the values array in refresh: assets, attention, notes, photos,
    // pending.
    const QStringList tileLabels{QStringLiteral("Assets in scope"), QStringLiteral("Require attention"),
                                 QStringLiteral("Notes / findings"), QStringLiteral("Assessment photos"),
                                 QStringLiteral("Condition pending")};
    for (const QString &tileLabel : tileLabels) {
        auto *tile = new QFrame(scrolled);
        tile->setObjectName(QStringLiteral("previewTile"));
        tile->setStyleSheet(QStringLiteral("#previewTile{background:%1;border:1px solid %2;border-radius:12px;}")
                                .arg(css(colors.panel2), css(colors.border)));
        auto *tileColumn = new QVBoxLayout(tile);
        auto *value = new QLabel(tile);
        value->setStyleSheet(QStringLiteral("color:%1;font-size:22px;font-weight:900;border:none;").arg(css(colors.text)));
        auto *name = new QLabel(tileLabel, tile);
        name->setStyleSheet(QStringLiteral("color:%1;border:none;").arg(css(colors.muted)));
        tileColumn->addWidget(value);
        tileColumn->addWidget(name);
        tiles->addWidget(tile);
        m_tileValues << value;
    }
    scrolledColumn->addLayout(tiles);
    auto *structure = new QLabel(
        QStringLiteral("V2 report structure: visual dashboard \u2192 factual assessment overview \u2192 spatial map/plot "
                       "\u2192 adaptive analysis \u2192 attention register \u2192 complete adaptive asset records. Pins "
                       "with little data stay compact; pins with notes/photos expand automatically."),
        scrolled);
    structure->setWordWrap(true);
    structure->setStyleSheet(QStringLiteral("color:%1;background:%2;border:1px solid %3;border-radius:10px;padding:10px;")
                                 .arg(css(colors.muted), css(colors.panel2), css(colors.border)));
    scrolledColumn->addWidget(structure);
    scrolledColumn->addStretch(1);
    scroll->setWidget(scrolled);
    column->addWidget(scroll, 1);

    m_bar = new QProgressBar(body);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator, since the steps of a run
    // are not counted.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar{background:%1;border:none;}QProgressBar::chunk{background:%2;}")
                             .arg(css(colors.panel2), css(colors.accent)));
    column->addWidget(m_bar);
    m_progressLabel = new QLabel(body);
    m_progressLabel->setObjectName(QStringLiteral("progressText"));
    m_progressLabel->setWordWrap(true);
    m_progressLabel->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(css(colors.muted)));
    column->addWidget(m_progressLabel);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_generate = new QPushButton(icons::icon(u"picture_as_pdf", Qt::white, 18), QString(), body);
    m_generate->setObjectName(QStringLiteral("generateReport"));
    m_generate->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border-radius:10px;padding:9px 16px;"
                                             "font-weight:800;}QPushButton:disabled{background:%2;color:%3;}")
                                  .arg(css(colors.accent), css(colors.panel2), css(colors.muted)));
    connect(m_generate, &QPushButton::clicked, this, [this]() { generate(); });
    m_cancel = new QPushButton(QStringLiteral("Cancel"), body);
    m_cancel->setObjectName(QStringLiteral("cancelReport"));
    connect(m_cancel, &QPushButton::clicked, this, &AssetAssessmentReportPage::cancelGeneration);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_generate);
    column->addLayout(buttons);
    outer->addWidget(body, 1);

    // The snack bar floats at the foot of the scrolled part, above the
    // progress line and the buttons, so a failure never covers its text.
    m_messages = new ToastOverlay(scroll);
    // Fills the scope texts, tile counts and button states before the page is first shown.
    refresh();
}

QString AssetAssessmentReportPage::currentMessage() const { return m_messages->currentMessage(); }

QList<WorkspaceAsset> AssetAssessmentReportPage::scopedAssets() const
{
    // Worked out again on each call from the current selection, so the preview and the job always
    // match it.
    return assetReportScopedAssets(m_workspace, m_selectedFiles);
}

QString AssetAssessmentReportPage::scopeTitle() const
{
    if (assetReportIsEntireWorkspace(m_allFileNames, m_selectedFiles))
        return QStringLiteral("Entire workspace \u2022 ") + m_workspace.name();
    // Example: two of five files chosen reads "2 selected file(s) / layer(s) • " followed by the
    // workspace name.
    return QString::number(m_selectedFiles.size()) + QStringLiteral(" selected file(s) / layer(s) \u2022 ") +
           m_workspace.name();
}

QString AssetAssessmentReportPage::scopeCount() const
{
    return QString::number(scopedAssets().size()) + QStringLiteral(" of ") +
           QString::number(m_workspace.assets().size()) + QStringLiteral(" pins/assets included");
}

void AssetAssessmentReportPage::setSelectedFiles(QSet<QString> files)
{
    m_selectedFiles = std::move(files);
    refresh();
}

void AssetAssessmentReportPage::setProgress(const QString &text)
{
    m_progress = text;
    refresh();
}

// Called after every change to the selection, busy flag or progress text; it recomputes the scoped
// assets each time.
void AssetAssessmentReportPage::refresh()
{
    const QList<WorkspaceAsset> scoped = scopedAssets();
    m_scopeTitle->setText(scopeTitle());
    m_scopeCount->setText(scopeCount());
    const AssetReportPreview preview = AssetReportPreview::of(scoped);
    const int values[] = {preview.assets, preview.attention, preview.withNotes, preview.photos, preview.pending};
    // The count of 5 is the number of tiles made in the constructor.
    for (int i = 0; i < 5; ++i)
        m_tileValues.at(i)->setText(QString::number(values[i]));
    m_choose->setEnabled(!m_busy);
    m_bar->setVisible(m_busy);
    // After a run has ended, the label stays visible while it still holds a failure or
    // cancellation message.
    m_progressLabel->setVisible(m_busy || !m_progress.isEmpty());
    m_progressLabel->setText(m_progress);
    m_generate->setText(m_busy ? QStringLiteral("Generating\u2026") : QStringLiteral("Generate full Asset Assessment PDF"));
    // Generating is also refused when the scope holds no assets.
    m_generate->setEnabled(!m_busy && !scoped.isEmpty());
    m_cancel->setVisible(m_busy);
}

TaskHandle AssetAssessmentReportPage::pickScope()
{
    // Returns an empty handle when there is nothing to pick or a report is running; a confirmed
    // pick replaces the whole selection.
    if (m_allFileNames.isEmpty() || m_busy)
        return {};
    return pickFiles("scopeDialog", m_allFileNames, m_selectedFiles,
                     [this](QSet<QString> picked) { setSelectedFiles(std::move(picked)); });
}

TaskHandle AssetAssessmentReportPage::generate()
{
    if (m_busy)
        return {};
    const QList<WorkspaceAsset> scoped = scopedAssets();
    if (scoped.isEmpty())
        return {};
    // The folder is created before anything is marked busy, so a failure here only reports the
    // problem and starts no task.
    const QString folder = managerReportDirectoryFor(m_workspace);
    if (!makePrivateFolder(folder)) {
        const QString message = QStringLiteral("Report failed: ") +
                                QStringLiteral("Could not create folder %1").arg(QDir::toNativeSeparators(folder));
        setProgress(message);
        m_messages->toast(message);
        return {};
    }

    // The flow gets copies of all it needs: the page may be left at any step.
    AssetReportJob job;
    job.workspace = m_workspace;
    job.scopedAssets = scoped;
    job.selectedFiles = QStringList(m_selectedFiles.cbegin(), m_selectedFiles.cend());
    // Sorted because a set's order is arbitrary; the job gets the same file list for the same
    // selection every time.
    std::sort(job.selectedFiles.begin(), job.selectedFiles.end());
    job.path = folder + QLatin1Char('/') + assetReportFileName(m_workspace.name(), QDateTime::currentDateTime());
    job.loadAdditionalAssets = m_services.loadAdditionalAssets;
    if (m_services.captureMap) {
        // Binds the workspace and the scoped list into the map callable; when no capture service
        // is present, job.captureMap stays empty.
        job.captureMap = [capture = m_services.captureMap, workspace = m_workspace, scoped]() {
            return capture(workspace, scoped);
        };
    }
    job.fetchPhoto = m_services.fetchPhoto;

    // Set before the task starts, so the guards in generate, pickScope and the back button hold
    // for the whole run.
    m_busy = true;
    setProgress(QStringLiteral("Preparing report data\u2026"));
    TaskCallbacks<QString> callbacks;
    // The progress fraction is ignored; the bar only shows that work is going on.
    callbacks.progress = [this](const QString &text, double) { setProgress(text); };
    callbacks.done = [this](QString path) {
        setProgress(QStringLiteral("Report created. Opening PDF\u2026"));
        m_busy = false;
        QPointer<AssetAssessmentReportPage> self(this);
        // The opener is taken while the page certainly exists, because m_onGenerated may delete
        // the page. The QPointer then tells whether `finished` can still be emitted, and the PDF
        // opens in either case.
        ReportOpener opener = reportOpener(); // the page may be gone below
        if (m_onGenerated)
            m_onGenerated();
        if (self)
            emit finished();
        openGeneratedReport(std::move(opener), path);
    };
    callbacks.failed = [this](const QString &message) {
        m_busy = false;
        // Any error lead-in is removed from the message before the page's own "Report failed:"
        // prefix is added, so the prefix does not appear twice.
        const QString failure = QStringLiteral("Report failed: ") + withoutErrorLeadIn(message);
        setProgress(failure);
        m_messages->toast(failure);
    };
    callbacks.cancelled = [this]() {
        m_busy = false;
        setProgress(QStringLiteral("Report cancelled. Nothing was written."));
    };
    m_task = taskRunner().start<QString>(
        this, QStringLiteral("Asset Assessment Report"),
        [job = std::move(job)](TaskControl control) { return generateAssetReport(job, std::move(control)); },
        std::move(callbacks));
    // Shows the busy state at once: "Generating…", the moving bar, and the Cancel button.
    refresh();
    return m_task;
}

void AssetAssessmentReportPage::cancelGeneration()
{
    // Only asks the task to stop; the page leaves its busy state through one of the callbacks,
    // never from here.
    m_task.cancel();
}

} // namespace ostrel
