/*
 * Builds the operations report page, where the manager narrows the workspace's pins by file and by
 * reporting period, sees five counts of the records in that scope, and generates the PDF on the
 * task runner into the workspace's report folder. The constructor selects every file, build() lays
 * the widgets out once, and refresh() repaints every label, count and enabled state from the
 * page's state: selected files, the all-dates flag, the range, the busy flag and the progress
 * text. The pickers change that state and call refresh(). generate() copies what it needs into a
 * job, sets the busy flag, and the task's done, failed and cancelled callbacks clear it again. On
 * success the onGenerated callback runs, the page closes and the new PDF opens.
 */
#include "reporting/views/operations_report_page.h"

#include "common/error.h"

#include "photos/logic/report_photo_source.h"
#include "reporting/views/report_map_snapshot.h"

#include "common/atomic_file.h"
#include "reporting/logic/operations_report_scope.h"
#include "reporting/logic/operations_report_stats.h"
#include "reporting/logic/report_folder.h"
#include "reporting/logic/report_generation.h"
#include "shell/views/dialog_parts.h"
#include "shell/views/icon_font.h"
#include "shell/views/shell_feedback.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace ostrel {

namespace {

// Hex ARGB keeps the alpha, so translucent theme colours survive in style sheets; the accent set
// in factory() becomes "#ff4da3ff".
QString css(const QColor &c) { return c.name(QColor::HexArgb); }

// The icon is drawn at 18 px in the given colour; the parent owns the button.
QPushButton *iconButton(QStringView icon, const QString &label, const QColor &color, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setIcon(QIcon(icons::iconPixmap(icon, color, 18)));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The fixed 24x24 size equals the pixmap size, so the icon column of every card has the same
// width.
QLabel *iconLabel(QStringView icon, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(icons::iconPixmap(icon, color, 24));
    label->setFixedSize(24, 24);
    return label;
}

} // namespace

// Each page the hub asks for gets its own copies of the captured photo fetch and map snapshot. The
// accent is overridden on a copy of the colours, so other routes keep theirs.
ReportRouteFactory OperationsReportPage::factory(ReportPhotoFetch fetchPhoto, ReportMapSnapshot mapSnapshot)
{
    return [fetchPhoto, mapSnapshot](const WorkspaceRecord &workspace, const ShellColors &colors,
                                      std::function<void()> onGenerated, QWidget *parent) -> ReportRoute * {
        ShellColors c = colors;
        c.accent = QColor(0x4D, 0xA3, 0xFF);
        auto *page = new OperationsReportPage(workspace, c, std::move(onGenerated), parent);
        page->setPhotoFetch(fetchPhoto);
        page->setMapSnapshot(mapSnapshot);
        return page;
    };
}

void OperationsReportPage::setMapSnapshot(ReportMapSnapshot capture)
{
    // An empty function is replaced by the program's snapshot, so the capture copied into a job in
    // generate() is callable whenever this setter was used.
    m_mapSnapshot = capture ? std::move(capture) : programReportMapSnapshot();
}

// build() must run before refresh(), because refresh() writes into the labels and buttons that
// build() creates.
OperationsReportPage::OperationsReportPage(const WorkspaceRecord &workspace, const ShellColors &colors,
                                           std::function<void()> onGenerated, QWidget *parent)
    : ReportRoute(parent), m_workspace(workspace), m_colors(colors), m_onGenerated(std::move(onGenerated))
{
    setObjectName(QStringLiteral("operationsReportPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#operationsReportPage{background:%1;}").arg(css(m_colors.bg)));
    m_allFileNames = operationsAllFileNames(m_workspace);
    // Every file starts selected, so the first counts cover the whole workspace.
    m_selectedFiles = QSet<QString>(m_allFileNames.begin(), m_allFileNames.end());
    build();
    refresh();
}

// Creates the widgets once and keeps pointers only to those that refresh() and the progress calls
// update later; the page owns all of them through Qt parenting.
void OperationsReportPage::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // App bar: back and the title.
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("operationsAppBar"));
    bar->setStyleSheet(QStringLiteral("#operationsAppBar{background:%1;border-bottom:1px solid %2;}")
                           .arg(css(m_colors.panel), css(m_colors.border)));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 6, 16, 6);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("operationsBack"));
    back->setIcon(QIcon(icons::iconPixmap(u"arrow_back", m_colors.text, 22)));
    back->setAutoRaise(true);
    back->setToolTip(QStringLiteral("Back"));
    connect(back, &QToolButton::clicked, this, [this]() { close(); });
    barRow->addWidget(back);
    auto *title = new QLabel(QStringLiteral("Operations Report V2  \u2022  ") + m_workspace.name(), bar);
    title->setObjectName(QStringLiteral("operationsTitle"));
    title->setStyleSheet(QStringLiteral("color:%1;font-size:17px;font-weight:700;").arg(css(m_colors.text)));
    barRow->addWidget(title, 1);
    outer->addWidget(bar);

    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    outer->addWidget(body, 1);

    auto *heading = new QLabel(QStringLiteral("Report Scope"), body);
    heading->setStyleSheet(QStringLiteral("color:%1;font-size:22px;font-weight:900;").arg(css(m_colors.text)));
    column->addWidget(heading);
    auto *workspaceLine = new QLabel(QStringLiteral("Workspace: ") + m_workspace.name(), body);
    workspaceLine->setStyleSheet(QStringLiteral("color:%1;").arg(css(m_colors.text)));
    column->addWidget(workspaceLine);
    auto *counts = new QLabel(QString::number(m_workspace.assets().size()) + QStringLiteral(" pins/assets \u2022 ") +
                                  QString::number(m_workspace.photoCount()) + QStringLiteral(" total workspace photos"),
                              body);
    counts->setObjectName(QStringLiteral("operationsWorkspaceCounts"));
    counts->setStyleSheet(QStringLiteral("color:%1;").arg(css(m_colors.muted)));
    column->addWidget(counts);

    // Adds a rounded, bordered card to the column and returns its row layout. Callers get the
    // frame back through the layout's parentWidget(), because the layout is installed on that
    // frame.
    auto card = [&](const QString &name) {
        auto *frame = new QFrame(body);
        frame->setObjectName(name);
        frame->setStyleSheet(QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:14px;} #%1 QLabel{border:none;}")
                                 .arg(name, css(m_colors.panel2), css(m_colors.border)));
        auto *row = new QHBoxLayout(frame);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(12);
        column->addWidget(frame);
        return row;
    };

    // Scope card.
    {
        QHBoxLayout *row = card(QStringLiteral("operationsScopeCard"));
        QWidget *frame = row->parentWidget();
        row->addWidget(iconLabel(u"layers", m_colors.accent, frame));
        auto *texts = new QVBoxLayout;
        m_scopeTitle = new QLabel(frame);
        m_scopeTitle->setObjectName(QStringLiteral("operationsScopeTitle"));
        m_scopeTitle->setStyleSheet(QStringLiteral("color:%1;font-weight:700;").arg(css(m_colors.text)));
        m_scopeTitle->setWordWrap(true);
        m_scopeCount = new QLabel(frame);
        m_scopeCount->setObjectName(QStringLiteral("operationsScopeCount"));
        m_scopeCount->setStyleSheet(QStringLiteral("color:%1;").arg(css(m_colors.muted)));
        texts->addWidget(m_scopeTitle);
        texts->addWidget(m_scopeCount);
        row->addLayout(texts, 1);
        m_chooseFiles = iconButton(u"tune", QStringLiteral("Choose files"), m_colors.accent, frame);
        m_chooseFiles->setObjectName(QStringLiteral("operationsChooseFiles"));
        connect(m_chooseFiles, &QPushButton::clicked, this, [this]() { pickScope(); });
        row->addWidget(m_chooseFiles);
    }
    // Period card.
    {
        QHBoxLayout *row = card(QStringLiteral("operationsPeriodCard"));
        QWidget *frame = row->parentWidget();
        row->addWidget(iconLabel(u"date_range", m_colors.accent, frame));
        auto *texts = new QVBoxLayout;
        auto *caption = new QLabel(QStringLiteral("Reporting period"), frame);
        caption->setStyleSheet(QStringLiteral("color:%1;font-weight:700;").arg(css(m_colors.text)));
        m_periodText = new QLabel(frame);
        m_periodText->setObjectName(QStringLiteral("operationsPeriod"));
        m_periodText->setStyleSheet(QStringLiteral("color:%1;").arg(css(m_colors.muted)));
        texts->addWidget(caption);
        texts->addWidget(m_periodText);
        row->addLayout(texts, 1);
        m_allDatesSwitch = new QCheckBox(frame);
        m_allDatesSwitch->setObjectName(QStringLiteral("operationsAllDates"));
        m_allDatesSwitch->setToolTip(QStringLiteral("All dates"));
        connect(m_allDatesSwitch, &QCheckBox::toggled, this, [this](bool on) { setAllDates(on); });
        row->addWidget(m_allDatesSwitch);
        m_chooseDates = iconButton(u"calendar_today", QStringLiteral("Choose dates"), m_colors.accent, frame);
        m_chooseDates->setObjectName(QStringLiteral("operationsChooseDates"));
        connect(m_chooseDates, &QPushButton::clicked, this, [this]() { pickDateRange(); });
        row->addWidget(m_chooseDates);
    }

    // Tiles and the note, scrolling.
    auto *scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *scrolled = new QWidget(scroll);
    scrolled->setObjectName(QStringLiteral("operationsTiles"));
    scrolled->setStyleSheet(QStringLiteral("#operationsTiles{background:transparent;}"));
    auto *scrolledColumn = new QVBoxLayout(scrolled);
    scrolledColumn->setContentsMargins(0, 0, 0, 0);
    scrolledColumn->setSpacing(12);
    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(10);
    // The order of these five captions must match the values array in refresh(), which writes
    // m_tileValues by index.
    for (const char *label : {"Records in scope", "Open", "In progress", "Done", "Operational photos"}) {
        auto *tile = new QFrame(scrolled);
        tile->setObjectName(QStringLiteral("operationsTile"));
        tile->setStyleSheet(QStringLiteral("#operationsTile{background:%1;border:1px solid %2;border-radius:12px;}"
                                           " QLabel{border:none;}")
                                .arg(css(m_colors.panel), css(m_colors.border)));
        auto *tileColumn = new QVBoxLayout(tile);
        tileColumn->setContentsMargins(12, 10, 12, 10);
        auto *value = new QLabel(QStringLiteral("0"), tile);
        value->setStyleSheet(QStringLiteral("color:%1;font-size:22px;font-weight:900;").arg(css(m_colors.text)));
        auto *caption = new QLabel(QString::fromUtf8(label), tile);
        caption->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(css(m_colors.muted)));
        tileColumn->addWidget(value);
        tileColumn->addWidget(caption);
        tiles->addWidget(tile, 1);
        m_tileValues << value;
    }
    scrolledColumn->addLayout(tiles);
    auto *note = new QLabel(QStringLiteral(
        "Operations V2 tells the work story: current status, assignment, operational notes, selected-period activity, "
        "spatial distribution and complete operational evidence. Asset-assessment fields are not used to decide "
        "operational priority."),
                            scrolled);
    note->setObjectName(QStringLiteral("operationsNote"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("#operationsNote{color:%1;background:%2;border-radius:12px;padding:12px;}")
                            .arg(css(m_colors.text), cssColor(m_colors.accent, 0.12)));
    scrolledColumn->addWidget(note);
    scrolledColumn->addStretch(1);
    scroll->setWidget(scrolled);
    column->addWidget(scroll, 1);

    m_progressBar = new QProgressBar(body);
    m_progressBar->setObjectName(QStringLiteral("operationsProgressBar"));
    // A 0..0 range makes the bar an endless busy indicator. The progress callback passes only text
    // on, so no fraction ever drives it.
    m_progressBar->setRange(0, 0);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(4);
    m_progressBar->setStyleSheet(QStringLiteral("QProgressBar{background:%1;border:none;}"
                                                "QProgressBar::chunk{background:%2;}")
                                     .arg(css(m_colors.panel2), css(m_colors.accent)));
    column->addWidget(m_progressBar);
    m_progressLabel = new QLabel(body);
    m_progressLabel->setObjectName(QStringLiteral("operationsProgress"));
    m_progressLabel->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(css(m_colors.muted)));
    m_progressLabel->setWordWrap(true);
    column->addWidget(m_progressLabel);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    m_generate = iconButton(u"picture_as_pdf", QStringLiteral("Generate full Operations PDF"), Qt::white, body);
    m_generate->setObjectName(QStringLiteral("operationsGenerate"));
    m_generate->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:10px;"
                                             "padding:10px 18px;font-weight:700;}"
                                             "QPushButton:disabled{background:%2;color:%3;}")
                                  .arg(css(m_colors.accent), css(m_colors.panel2), css(m_colors.muted)));
    // The click goes through generateFromPage(), so the records are recomputed from the scope at
    // the moment of the click.
    connect(m_generate, &QPushButton::clicked, this, [this]() { generateFromPage(); });
    m_cancel = new QPushButton(QStringLiteral("Cancel"), body);
    m_cancel->setObjectName(QStringLiteral("operationsCancel"));
    connect(m_cancel, &QPushButton::clicked, this, &OperationsReportPage::cancelGeneration);
    bottom->addWidget(m_cancel);
    bottom->addWidget(m_generate);
    column->addLayout(bottom);

    // The snack bar floats at the foot of the scrolled part, above the
    // progress line and the buttons, so a failure never covers its text.
    m_messages = new ToastOverlay(scroll);
}

// Derives everything from state, so any change to the scope, the period or the busy flag only has
// to call this to bring the whole page up to date.
void OperationsReportPage::refresh()
{
    m_scopeTitle->setText(scopeSummary());
    m_scopeCount->setText(QString::number(fileScopedAssets().size()) +
                          QStringLiteral(" pins available before date filtering"));
    m_periodText->setText(periodLabel());
    {
        // Blocking signals stops setChecked from emitting toggled, which would call setAllDates()
        // and re-enter refresh().
        const QSignalBlocker block(m_allDatesSwitch);
        m_allDatesSwitch->setChecked(m_allDates);
    }
    const QList<OperationsReportRecord> records = recordsInScope();
    const OperationsReportStats stats(records);
    // For example, a scope with 3 open, 1 in progress and 2 done records shows 6, 3, 1, 2 and the
    // photo count in that order; the total comes from the stats, not from the sum.
    const int values[] = {stats.total(), stats.open(), stats.inProgress(), stats.done(), stats.operationalPhotos()};
    for (int i = 0; i < m_tileValues.size(); ++i)
        m_tileValues.at(i)->setText(QString::number(values[i]));
    m_chooseFiles->setEnabled(!m_busy);
    m_allDatesSwitch->setEnabled(!m_busy);
    m_chooseDates->setEnabled(!m_busy);
    m_progressBar->setVisible(m_busy);
    m_progressLabel->setVisible(m_busy);
    m_progressLabel->setText(m_progress);
    m_generate->setText(m_busy ? QStringLiteral("Generating\u2026") : QStringLiteral("Generate full Operations PDF"));
    // With no records in scope, for example a period with no activity, the button stays disabled
    // and generateFromPage() would return without starting.
    m_generate->setEnabled(!m_busy && !records.isEmpty());
    m_cancel->setVisible(m_busy);
}

// Updates only the text, so progress ticks from the task do not recompute the scope. Keeping
// m_progress means a later refresh() shows the same text.
void OperationsReportPage::setProgress(const QString &text)
{
    m_progress = text;
    m_progressLabel->setText(text);
}

// While busy the switch is disabled; this guard also drops direct calls, so the state matches what
// the running job was given.
void OperationsReportPage::setAllDates(bool on)
{
    if (m_busy)
        return;
    m_allDates = on;
    refresh();
}

// Saving a range turns all-dates off, so the chosen dates take effect at once.
void OperationsReportPage::setRange(const ReportDateRange &range)
{
    m_range = range;
    m_allDates = false;
    refresh();
}

// The scope count label shows this file-only set, while the tiles and the Generate button use
// recordsInScope(), which also applies the period.
QList<WorkspaceAsset> OperationsReportPage::fileScopedAssets() const
{
    return operationsFileScopedAssets(m_workspace, m_allFileNames, m_selectedFiles);
}

QList<OperationsReportRecord> OperationsReportPage::recordsInScope() const
{
    return operationsRecordsInScope(fileScopedAssets(), m_allDates, m_range);
}

QString OperationsReportPage::periodLabel() const { return operationsPeriodLabel(m_allDates, m_range); }

QString OperationsReportPage::scopeSummary() const
{
    return operationsScopeSummary(m_workspace.name(), m_allFileNames.size(), m_selectedFiles.size());
}

QString OperationsReportPage::currentMessage() const { return m_messages->currentMessage(); }

// Only signals the hub; the page is not destroyed here, so code after close() still runs on a live
// object.
void OperationsReportPage::close() { emit finished(); }

// Returns an empty handle when there is nothing to choose from or a job is running. The picked set
// replaces the selection only when the dialog reports it.
TaskHandle OperationsReportPage::pickScope()
{
    if (m_allFileNames.isEmpty() || m_busy)
        return {};
    return pickFiles("operationsScopeDialog", m_allFileNames, m_selectedFiles, [this](QSet<QString> picked) {
        m_selectedFiles = std::move(picked);
        refresh();
    });
}

// The date edits allow the start of 2000 up to the end of the year two years after the current
// one. The dialog opens on the range operationsInitialRange() derives from the current one and
// today.
TaskHandle OperationsReportPage::pickDateRange()
{
    if (m_busy)
        return {};
    const QDate today = QDate::currentDate();
    const ReportDateRange initial = operationsInitialRange(m_range, today);
    const QDate first(2000, 1, 1);
    const QDate last(today.year() + 2, 12, 31);

    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("operationsDateDialog"));
    dialog->setWindowTitle(QStringLiteral("Reporting period"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(dialogs::titleLabel(QStringLiteral("Reporting period"), dialog));
    auto *form = new QFormLayout;
    auto *start = new QDateEdit(initial.start, dialog);
    start->setObjectName(QStringLiteral("periodStart"));
    auto *end = new QDateEdit(initial.end, dialog);
    end->setObjectName(QStringLiteral("periodEnd"));
    for (QDateEdit *edit : {start, end}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setDateRange(first, last);
    }
    // The end never lies before the start.
    connect(start, &QDateEdit::dateChanged, end, [end](const QDate &d) { end->setMinimumDate(d); });
    // dateChanged fires only on later edits, so the minimum has to be set once by hand. Without
    // it, an initial end before the start would stay selectable.
    end->setMinimumDate(start->date());
    form->addRow(QStringLiteral("From"), start);
    form->addRow(QStringLiteral("To"), end);
    layout->addLayout(form);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("periodCancel"));
    auto *save = new QPushButton(QStringLiteral("Save"), dialog);
    save->setObjectName(QStringLiteral("periodSave"));
    layout->addWidget(dialogs::buttonBox(dialog, {{cancel, dialogs::kRejectRole}, {save, dialogs::kAcceptRole}}));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog, &QDialog::accept);

    // Only Save applies the dates. The edits are read inside the callback, while the dialog that
    // owns them is still alive there.
    return runDialog(QStringLiteral("Reporting period"), dialog, [this, start, end](int result) {
        if (result == QDialog::Accepted)
            setRange({start->date(), end->date()});
    });
}

// Returns an empty handle when busy or when nothing is in scope, so a stale click cannot start an
// empty report.
TaskHandle OperationsReportPage::generateFromPage()
{
    if (m_busy)
        return {};
    const QList<OperationsReportRecord> records = recordsInScope();
    if (records.isEmpty())
        return {};
    return generate(records, periodLabel());
}

// Takes the records and period label as given rather than rereading the page. It returns an empty
// handle when busy, or after showing a failure when the folder cannot be made, and in that case
// nothing is started.
TaskHandle OperationsReportPage::generate(QList<OperationsReportRecord> records, QString period)
{
    if (m_busy)
        return {};
    const QString folder = managerReportDirectoryFor(m_workspace);
    if (!makePrivateFolder(folder)) {
        showFailure(QStringLiteral("The report folder could not be created: ") + QDir::toNativeSeparators(folder));
        return {};
    }

    // The flow gets copies of all it needs: the page may be left at any step.
    QList<WorkspaceAsset> assets;
    // The map receives only the pins of the reported records, not every file-scoped pin.
    assets.reserve(records.size());
    for (const OperationsReportRecord &r : records)
        assets << r.asset;
    OperationsReportJob job;
    job.workspace = m_workspace;
    job.records = std::move(records);
    job.periodLabel = period;
    job.selectedFiles = QStringList(m_selectedFiles.begin(), m_selectedFiles.end());
    // QSet iteration order is unspecified, so sorting gives the job the same file list for the
    // same selection.
    std::sort(job.selectedFiles.begin(), job.selectedFiles.end());
    // The file name combines the workspace name with the current time, so repeated runs on one
    // workspace get distinct names.
    job.path = folder + QLatin1Char('/') + operationsReportFileName(m_workspace.name(), QDateTime::currentDateTime());
    // Captures copies of the snapshot function, the workspace and the assets rather than this, so
    // the map can be taken after the page is gone.
    job.captureMap = [capture = m_mapSnapshot, workspace = m_workspace, assets]() {
        return capture(workspace, assets);
    };
    job.fetchPhoto = m_fetchPhoto;

    // The busy flag is set before refresh(), so the pickers and switch are disabled and the bar,
    // progress label and Cancel button appear together.
    m_busy = true;
    m_progress = QStringLiteral("Preparing operations report data\u2026");
    refresh();
    TaskCallbacks<GeneratedReport> callbacks;
    // The fraction is ignored; the bar stays indeterminate and only the text changes.
    callbacks.progress = [this](const QString &text, double) { setProgress(text); };
    // The order matters: m_busy is cleared first, the opener and path are copied into locals, then
    // m_onGenerated runs, and that call may delete the page.
    callbacks.done = [this](GeneratedReport written) {
        const QString path = written.path;
        const QString leftOut = reportPhotosLeftOutNote(written.photosLeftOut);
        setProgress(leftOut.isEmpty() ? QStringLiteral("Operations Report created. Opening PDF\u2026")
                                      : QStringLiteral("Operations Report created. ") + leftOut +
                                            QStringLiteral(" Opening PDF\u2026"));
        if (!leftOut.isEmpty()) // told where it outlives this page
            emit notice(QStringLiteral("Operations Report created. ") + leftOut);
        m_busy = false;
        // The QPointer becomes null if m_onGenerated destroyed the page, which keeps close() from
        // running on a deleted object.
        QPointer<OperationsReportPage> self(this);
        ReportOpener opener = reportOpener(); // the page may be gone below
        if (m_onGenerated)
            m_onGenerated();
        if (self)
            close(); // the hub removes and deletes this page
        // Uses only locals, so the PDF still opens when the page no longer exists.
        openGeneratedReport(std::move(opener), path);
    };
    // showFailure() clears the busy flag and restores the controls, so the user can retry with the
    // same scope.
    callbacks.failed = [this](const QString &message) { showFailure(message); };
    callbacks.cancelled = [this]() {
        m_busy = false;
        refresh();
        // Called after refresh(), which hides the progress label when not busy; the note then
        // shows it again.
        showProgressNote(QStringLiteral("Report cancelled. Nothing was written."));
    };
    // The page is passed as the context and the job is moved into the worker, which touches no
    // page state. m_task is kept so Cancel can reach the running task.
    m_task = taskRunner().start<GeneratedReport>(
        this, QStringLiteral("Operations Report"),
        [job = std::move(job)](TaskControl control) { return generateOperationsReport(job, std::move(control)); },
        std::move(callbacks));
    return m_task;
}

void OperationsReportPage::cancelGeneration()
{
    // Cancelling works only while generation runs; the cancelled callback then restores the page,
    // and the file is not written.
    m_task.cancel();
}

void OperationsReportPage::showFailure(const QString &text)
{
    // The busy flag is cleared before refresh() so the controls come back, and the note is set
    // after it, because refresh() hides the progress label.
    m_busy = false;
    refresh();
    const QString shown = withoutErrorLeadIn(text);
    // The same shortened text goes both to the toast and to the progress line, so the reason
    // remains readable after the toast disappears.
    m_messages->toast(QStringLiteral("Operations Report failed: ") + shown);
    showProgressNote(QStringLiteral("Report failed: ") + shown);
}

// Sets the label visible directly, overriding refresh(), which shows it only while busy. The text
// is also kept in m_progress, but the next refresh() while idle hides the label again.
void OperationsReportPage::showProgressNote(const QString &text)
{
    // The note stays in view after the controls come back.
    m_progress = text;
    m_progressLabel->setText(text);
    m_progressLabel->setVisible(true);
}

} // namespace ostrel
