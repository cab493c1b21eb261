/*
 * Drives the import wizard. A file or folder comes from a picker, a drop or a recent entry, and is
 * analysed as a task on the runner. Its result fills an action bar and an AnalysisReport, from
 * which a workspace is named and created, or the analysis is added to an existing workspace. Every
 * visible fact lives in State: each change goes through setState, which counts a new generation
 * when the analysis changes, and render then redraws all widgets from State. The recent imports
 * list is read from the preferences store once and rewritten after each analysis, removal or
 * clear.
 */
#include "import/views/import_page.h"

#include "shell/views/icon_font.h"

#include "import/views/import_file_dialogs.h"
#include "import/views/import_report.h"
#include "import/views/import_report_rules.h"
#include "import/views/import_widgets.h"
#include "shell/views/dialog_parts.h"
#include "shell/views/modal_dialog.h"

#include "common/error.h"
#include "common/preferences.h"
#include "workspace/logic/shell_state.h"

#include <qcoro/qcorofuture.h>

#include <QDialog>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

using namespace importview;

namespace {

// The picker line's resting text: render falls back to it whenever pickerMessage holds nothing.
const QString kSupportedText = QStringLiteral(
    "Supported: KMZ, KML, ZIP, GeoJSON and JSON. You can import one file or a folder containing multiple export files.");
// Shown while a file is analysed; progress reports append their text to it after a space.
const QString kReadingFile =
    QStringLiteral("Reading file, extracting pins, coordinates, descriptions, media and photo references...");
// The folder counterpart of kReadingFile, with the same progress suffix.
const QString kScanningFolder =
    QStringLiteral("Scanning folder, grouping supported files and recording excluded files...");
// Prefixed to a store error, both after an analysis and after a removal or clear of the recent
// list.
const QString kRecentListNotSaved = QStringLiteral("The recent imports list could not be saved: ");

// What the analysis task hands its done callback: the result, the recent list with the analysed
// path added, and the store's error text when that list could not be written.
struct AnalysedImport
{
    ImportResult result;
    QStringList recentImports;
    std::optional<QString> notRemembered; // the recent list could not be written
};

// The analysis and the recent list that remembers it. Holds copies only;
// after a cancellation (the page left, or Cancel) nothing is written.
QCoro::Task<AnalysedImport> analyseImport(ImportLimits limits, QString path, bool folder, Preferences *store,
                                          QStringList recent, TaskControl control)
{
    // On a worker thread; it stops at its next file, entry or batch of
    // placemarks once the task is cancelled.
    const ImportService service(limits);
    // Both analyses take the control, so Cancel reaches whichever one runs.
    QCoro::Task<ImportResult> job = folder ? service.analyseFolder(path, control) : service.analyseFile(path, control);
    ImportResult result = co_await std::move(job);
    // Checked again once the analysis returns, so a cancellation that arrives as it finishes stops
    // here, before the recent list is built or written.
    control.checkCancelled();
    // The new list is built from the copy taken when the task started, not from the page's list at
    // this moment.
    AnalysedImport analysed{std::move(result), recentImportsWith(recent, path), std::nullopt};
    // A recent list that cannot be written costs the list, never the
    // finished analysis.
    try {
        QCoro::Task<> write = store->setStringList(QString::fromLatin1(kRecentImportsKey), analysed.recentImports);
        co_await std::move(write);
    } catch (const std::exception &e) {
        // The error becomes text on the result instead of failing the task, so the done callback
        // still receives the analysis.
        analysed.notRemembered = errorText(e);
    }
    co_return analysed;
}

// The name dialog's answer: the confirmed name trimmed, or nothing. It reads
// only the dialog, which goes with the page.
QCoro::Task<std::optional<QString>> nameFromDialog(QPointer<QDialog> dialog)
{
    // A dialog already gone yields nothing without being run.
    if (!dialog)
        co_return std::nullopt;
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    std::optional<QString> answer;
    // Checked again after the await, because the dialog may have been deleted with the page while
    // it was open.
    if (dialog) {
        // The field is found by the object name openNameDialog gives it; renaming it in only one
        // place leaves every answer empty. A rejected dialog leaves the answer as nothing.
        if (code == QDialog::Accepted)
            if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("workspaceNameField")))
                answer = field->text().trimmed();
        // The dialog is deleted whatever the answer, so each dialog serves one question.
        dialog->deleteLater();
    }
    co_return answer;
}

} // namespace

// Throws std::invalid_argument without a preferences store or task runner. Builds the column top
// to bottom: title, subtitle, drop card, action bar, report slot, recent panel. It then reads the
// recent list and renders once.
ImportPage::ImportPage(const ShellColors &colors, ImportPageCallbacks callbacks, ImportPageServices services,
                       QWidget *parent)
    : ShellPage(parent), m_colors(colors), m_callbacks(std::move(callbacks)), m_services(services)
{
    if (!m_services.store)
        throw std::invalid_argument("ImportPage needs the preferences store");
    if (!m_services.tasks)
        throw std::invalid_argument("ImportPage needs the task runner");
    // Starts from the services' runner; update replaces it with the context's runner when one is
    // given.
    m_tasks = m_services.tasks;
    setObjectName(QStringLiteral("importPage"));
    // Without injected dialogs the page owns system ones; the services pointer then refers into
    // m_ownDialogs and lives exactly as long as the page.
    if (!m_services.fileDialogs) {
        m_ownDialogs = std::make_unique<SystemImportFileDialogs>();
        m_services.fileDialogs = m_ownDialogs.get();
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(plainLabel(QStringLiteral("Import Wizard"), m_colors.text, 26, true));
    column->addWidget(plainLabel(
        QStringLiteral("Import a single file or folder, analyse the data, then create a local desktop workspace."),
        m_colors.muted, 14));
    buildDropCard(column);
    buildActionBar(column);
    // The slot holds either the empty state or the current report; render swaps between them.
    m_reportSlot = new QVBoxLayout;
    m_reportSlot->setContentsMargins(0, 0, 0, 0);
    m_empty = emptyState(m_colors);
    m_reportSlot->addWidget(m_empty);
    column->addLayout(m_reportSlot);
    buildRecentPanel(column);
    column->addStretch(1);

    // The recent list is read once, when the page is made.
    m_state.recentImports = store().getStringList(QString::fromLatin1(kRecentImportsKey)).value_or(QStringList());
    // The first render hides the action bar and recent panel as needed and shows the empty state,
    // since State starts with no analysis.
    render();
}

ImportPage::~ImportPage() = default;

void ImportPage::update(const PageContext &context)
{
    // The shell is kept for startDetached, whose failures go to its toast once the page is gone.
    m_shell = context.shell;
    // A context without a runner keeps the one the page already has.
    if (context.tasks)
        m_tasks = context.tasks;
}

Preferences &ImportPage::store() const
{
    return *m_services.store;
}

void ImportPage::buildDropCard(QVBoxLayout *column)
{
    QFrame *drop = card(m_colors, false, QStringLiteral("dropCard"));
    auto *layout = new QVBoxLayout(drop);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->addWidget(glyph(QStringLiteral("file_upload"), m_colors.accent, 30), 0, Qt::AlignHCenter);
    QLabel *title = plainLabel(QStringLiteral("Select a file or folder to analyse"), m_colors.text, 18, true);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    m_pickerLabel = plainLabel(kSupportedText, m_colors.muted, 13);
    m_pickerLabel->setObjectName(QStringLiteral("pickerMessage"));
    m_pickerLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_pickerLabel);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_chooseFile = new QPushButton(QStringLiteral("Choose file"));
    m_chooseFile->setObjectName(QStringLiteral("chooseFile"));
    styleButton(m_chooseFile, m_colors, true);
    m_chooseFolder = new QPushButton(QStringLiteral("Choose folder"));
    m_chooseFolder->setObjectName(QStringLiteral("chooseFolder"));
    styleButton(m_chooseFolder, m_colors, false);
    buttons->addWidget(m_chooseFile);
    buttons->addWidget(m_chooseFolder);
    m_cancelAnalysis = new QPushButton(QStringLiteral("Cancel"));
    m_cancelAnalysis->setObjectName(QStringLiteral("cancelAnalysis"));
    styleButton(m_cancelAnalysis, m_colors, false);
    m_cancelAnalysis->hide();
    // Cancel is visible only while analysing; the task's cancelled callback then clears the flag
    // and reports it.
    connect(m_cancelAnalysis, &QPushButton::clicked, this, [this] { m_analysisTask.cancel(); });
    buttons->addWidget(m_cancelAnalysis);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    column->addWidget(drop);
    connect(m_chooseFile, &QPushButton::clicked, this, [this] { pickAndAnalyse(); });
    connect(m_chooseFolder, &QPushButton::clicked, this, [this] { pickFolderAndAnalyse(); });
}

void ImportPage::buildActionBar(QVBoxLayout *column)
{
    QFrame *bar = card(m_colors, false, QStringLiteral("importActionBar"));
    m_actionBar = bar;
    auto *layout = new QVBoxLayout(bar);
    layout->setContentsMargins(16, 12, 16, 12);
    auto *row = new QHBoxLayout;
    // Icon, title and detail line start empty; render fills them from the analysis.
    m_actionIcon = glyph(QString(), colors::green, 22);
    row->addWidget(m_actionIcon);
    auto *texts = new QVBoxLayout;
    m_actionTitle = plainLabel(QString(), m_colors.text, 16, true);
    m_actionTitle->setObjectName(QStringLiteral("actionTitle"));
    m_actionLine = new ElidedLabel;
    m_actionLine->setObjectName(QStringLiteral("actionLine"));
    m_actionLine->setStyleSheet(QStringLiteral("color:%1;font-size:13px;").arg(cssColor(m_colors.muted)));
    texts->addWidget(m_actionTitle);
    texts->addWidget(m_actionLine);
    row->addLayout(texts, 1);
    m_closeAnalysis = new QPushButton(QStringLiteral("Close analysis"));
    m_closeAnalysis->setObjectName(QStringLiteral("closeAnalysis"));
    styleButton(m_closeAnalysis, m_colors, false);
    m_addExisting = new QPushButton(QStringLiteral("Add to Existing Workspace"));
    m_addExisting->setObjectName(QStringLiteral("addToExisting"));
    styleButton(m_addExisting, m_colors, false);
    // Shown only when a callback for it was given; visibility is fixed here and never revisited by
    // render.
    m_addExisting->setVisible(bool(m_callbacks.onAddToExistingWorkspace));
    m_createSpinner = smallSpinner(m_colors.accent);
    m_createButton = new QPushButton;
    m_createButton->setObjectName(QStringLiteral("createWorkspace"));
    styleButton(m_createButton, m_colors, true);
    row->addWidget(m_closeAnalysis);
    row->addWidget(m_addExisting);
    row->addWidget(m_createSpinner);
    row->addWidget(m_createButton);
    layout->addLayout(row);
    m_creatingProgress = new QProgressBar;
    m_creatingProgress->setObjectName(QStringLiteral("creatingProgress"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    m_creatingProgress->setRange(0, 0);
    m_creatingProgress->setTextVisible(false);
    m_creatingProgress->setFixedHeight(5);
    m_creatingLine = plainLabel(QStringLiteral("Creating workspace from pins and photo references. Photos will load on demand when opened."), m_colors.muted, 12);
    m_creatingLine->setObjectName(QStringLiteral("creatingLine"));
    m_cancelCreate = new QPushButton(QStringLiteral("Cancel"));
    m_cancelCreate->setObjectName(QStringLiteral("cancelCreation"));
    styleButton(m_cancelCreate, m_colors, false);
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(m_creatingProgress, 1);
    progressRow->addWidget(m_cancelCreate);
    layout->addLayout(progressRow);
    layout->addWidget(m_creatingLine);
    // Cancelling the creation task ends in its cancelled callback, which clears the creating flag.
    connect(m_cancelCreate, &QPushButton::clicked, this, [this] { m_createTask.cancel(); });
    column->addWidget(bar);
    connect(m_closeAnalysis, &QPushButton::clicked, this, &ImportPage::clearAnalysis);
    connect(m_addExisting, &QPushButton::clicked, this, &ImportPage::addToExistingWorkspace);
    // Wrapped in a lambda so the returned TaskHandle is dropped; the report's own Create button
    // reaches the same call.
    connect(m_createButton, &QPushButton::clicked, this, [this] { createWorkspace(); });
}

void ImportPage::buildRecentPanel(QVBoxLayout *column)
{
    QFrame *panel = card(m_colors, false, QStringLiteral("recentImports"));
    m_recentPanel = panel;
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 12, 16, 12);
    auto *header = new QHBoxLayout;
    header->addWidget(glyph(QStringLiteral("history"), m_colors.accent));
    header->addWidget(plainLabel(QStringLiteral("Recent imports"), m_colors.text, 16, true), 1);
    m_clearRecent = new QPushButton(QStringLiteral("Clear all"));
    m_clearRecent->setObjectName(QStringLiteral("clearRecent"));
    styleButton(m_clearRecent, m_colors, false);
    header->addWidget(m_clearRecent);
    layout->addLayout(header);
    m_recentList = new QVBoxLayout;
    m_recentList->setSpacing(6);
    layout->addLayout(m_recentList);
    column->addWidget(panel);
    connect(m_clearRecent, &QPushButton::clicked, this,
            [this] { clearRecentImports(); });
}

// Runs a flow with no owning object, unlike the page's other tasks, which pass this. The flow
// takes no control, and only failure is handled.
void ImportPage::startDetached(std::function<QCoro::Task<>()> flow, QString failurePrefix)
{
    // It belongs to the program: its failure goes to the page's status line
    // while the page exists, else to the shell's toast.
    QPointer<ImportPage> self(this);
    QPointer<OstrelManagerShellState> shell(m_shell);
    TaskCallbacks<void> callbacks;
    // The page and shell are captured as guarded pointers, so a destroyed one is skipped rather
    // than used.
    callbacks.failed = [self, shell, failurePrefix](const QString &error) {
        const QString message = failurePrefix + error;
        // Every failure is logged, whichever place then shows it.
        qWarning("%s", qUtf8Printable(message));
        if (self)
            self->setState([&](State &s) { s.pickerMessage = message; });
        else if (shell)
            shell->toast(message);
    };
    taskRunner().start(
        nullptr, QStringLiteral("Import"), [flow = std::move(flow)](TaskControl) { return flow(); },
        std::move(callbacks));
}

void ImportPage::setState(const std::function<void(State &)> &change)
{
    // Results are immutable values whose lists are shared by copies: the
    // address of their data tells one analysis from another.
    auto identity = [this]() -> std::pair<const void *, const void *> {
        if (!m_state.analysis)
            return {nullptr, nullptr};
        return {m_state.analysis->pins().constData(), m_state.analysis->steps().constData()};
    };
    const bool had = m_state.analysis.has_value();
    const auto before = identity();
    change(m_state);
    // render rebuilds the report when the generation differs from the one it was built for, and
    // startCreation compares generations to know whether its analysis is still shown.
    if (had != m_state.analysis.has_value() || before != identity())
        ++m_analysisGeneration;
    // Every change redraws the whole page from State, so widgets never hold their own state.
    render();
}

void ImportPage::render()
{
    const State &s = m_state;
    m_pickerLabel->setText(s.pickerMessage.value_or(kSupportedText));
    // While analysing both pickers are disabled and Cancel takes their place.
    m_chooseFile->setEnabled(!s.analysing);
    m_chooseFolder->setEnabled(!s.analysing);
    m_cancelAnalysis->setVisible(s.analysing);

    m_actionBar->setVisible(s.analysis.has_value());
    if (s.analysis) {
        const ImportResult &a = *s.analysis;
        // Readiness picks the green check or orange warning and gates both Add to Existing and
        // Create.
        const bool ready = a.readyForWorkspace();
        setGlyph(m_actionIcon, ready ? QStringLiteral("check_circle") : QStringLiteral("warning"),
                 ready ? colors::green : colors::orange, 22);
        // The chosen colour's name is kept upper case in a property alongside the drawn glyph.
        m_actionIcon->setProperty("iconColor", (ready ? colors::green : colors::orange).name().toUpper());
        m_actionTitle->setText(ready ? QStringLiteral("Analysis ready to create workspace") : QStringLiteral("Analysis needs review"));
        // Reads for instance "Field Survey  |  42 pins  |  7 photos ready".
        m_actionLine->setText(a.suggestedWorkspaceName() + QStringLiteral("  |  ") + QString::number(a.importablePins())
                              + QStringLiteral(" pins  |  ") + QString::number(a.previewPhotosReady()) + QStringLiteral(" photos ready"));
        // Close, Add and Create are all disabled while an analysis or a creation runs.
        const bool busy = s.analysing || s.creating;
        m_closeAnalysis->setEnabled(!busy);
        m_addExisting->setEnabled(ready && !busy);
        m_createButton->setEnabled(ready && !busy);
    }
    // Set outside the analysis branch, so the creating widgets are hidden again even once the
    // analysis is gone.
    m_createButton->setText(s.creating ? QStringLiteral("Creating...") : QStringLiteral("Create Workspace"));
    m_createButton->setIcon(s.creating ? QIcon() : icons::icon(u"add", QColor(0x07, 0x11, 0x1E), 18));
    m_createSpinner->setVisible(s.creating);
    m_creatingProgress->setVisible(s.creating);
    m_cancelCreate->setVisible(s.creating);
    m_creatingLine->setVisible(s.creating);

    if (s.analysis) {
        // Rebuilt only for a new analysis, so the browsers keep their
        // filters while the page's flags change.
        if (!m_report || m_reportGeneration != m_analysisGeneration) {
            if (m_report)
                m_report->deleteLater();
            m_report = new AnalysisReport(*s.analysis, m_colors, this);
            connect(m_report, &AnalysisReport::createRequested, this, [this] { createWorkspace(); });
            m_reportSlot->addWidget(m_report);
            m_reportGeneration = m_analysisGeneration;
        }
        // Creation state is handed to the report on every render, including the first after a
        // rebuild.
        m_report->setCreation(s.creating, s.createMessage);
        m_empty->hide();
    } else {
        // With no analysis the report is dropped and the empty state shown again.
        if (m_report) {
            m_report->deleteLater();
            m_report = nullptr;
        }
        m_empty->show();
    }
    renderRecent();
}

void ImportPage::renderRecent()
{
    const QStringList &recent = m_state.recentImports;
    // Rows are rebuilt only when the list differs from the last one drawn or the row count
    // disagrees with it; otherwise the existing rows stay.
    if (recent != m_renderedRecent || m_recentRows.size() != recent.size()) {
        for (QWidget *row : std::as_const(m_recentRows))
            row->deleteLater();
        m_recentRows.clear();
        for (const QString &path : recent) {
            auto *row = new QFrame;
            row->setObjectName(QStringLiteral("recentRow"));
            // The row carries its path as a property as well as in its labels.
            row->setProperty("path", path);
            row->setStyleSheet(QStringLiteral("QFrame#recentRow{background:%1;border:1px solid %2;border-radius:12px;}")
                                   .arg(cssColor(m_colors.panel2), cssColor(m_colors.border)));
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(10, 6, 10, 6);
            auto *names = new QVBoxLayout;
            names->setSpacing(1);
            ElidedLabel *name = elidedLabel(recentImportDisplayName(path), m_colors.text, 14, true);
            name->setObjectName(QStringLiteral("recentName"));
            names->addWidget(name);
            names->addWidget(elidedLabel(path, m_colors.muted, 12));
            layout->addLayout(names, 1);
            auto *open = new QPushButton(QStringLiteral("Open"));
            open->setObjectName(QStringLiteral("openRecent"));
            styleButton(open, m_colors, false);
            auto *remove = new QToolButton;
            remove->setObjectName(QStringLiteral("removeRecent"));
            remove->setIcon(icons::icon(u"close", m_colors.muted, 18));
            remove->setAutoRaise(true);
            remove->setToolTip(QStringLiteral("Remove from recent imports"));
            layout->addWidget(open);
            layout->addWidget(remove);
            // Each button captures its own path by value, so it stays correct after the list
            // changes.
            connect(open, &QPushButton::clicked, this, [this, path] { openRecentImport(path); });
            connect(remove, &QToolButton::clicked, this,
                    [this, path] { removeRecentImport(path); });
            m_recentList->addWidget(row);
            m_recentRows << row;
        }
        m_renderedRecent = recent;
    }
    // Run on every render, even without a rebuild, so Open follows the analysing flag.
    for (QWidget *row : std::as_const(m_recentRows)) {
        if (auto *open = row->findChild<QPushButton *>(QStringLiteral("openRecent")))
            open->setEnabled(!m_state.analysing);
    }
    // An empty list hides the panel, including after Clear all.
    m_recentPanel->setVisible(!recent.isEmpty());
}

// --- Flows -------------------------------------------------------------------------------

TaskHandle ImportPage::pickAndAnalyse()
{
    // Shown while the picker is open; every callback outcome replaces or clears it.
    setState([](State &s) { s.pickerMessage = QStringLiteral("Opening file picker..."); });
    TaskCallbacks<std::optional<QString>> callbacks;
    callbacks.done = [this](std::optional<QString> chosen) {
        // Nothing means a cancel, so the resting text returns. An empty path and an unsupported
        // type each get a message; only a usable path is analysed.
        if (!chosen) {
            setState([](State &s) { s.pickerMessage.reset(); });
        } else if (chosen->trimmed().isEmpty()) {
            setState([](State &s) { s.pickerMessage = QStringLiteral("No readable file path was returned. Please try again."); });
        } else if (!isSupportedImportFile(*chosen)) {
            setState([](State &s) { s.pickerMessage = QStringLiteral("Unsupported file type. Please select KMZ, KML, ZIP, GeoJSON or JSON."); });
        } else {
            analysePath(*chosen);
        }
    };
    // Reached when the dialogs throw, for instance when the picker cannot open.
    callbacks.failed = [this](const QString &error) {
        setState([&](State &s) { s.pickerMessage = QStringLiteral("Could not open file picker: ") + error; });
    };
    // The dialog is asked through the page's dialogs interface; the answer
    // comes back through the callbacks while the page lives.
    ImportFileDialogs *dialogs = m_services.fileDialogs;
    return taskRunner().start<std::optional<QString>>(
        this, QStringLiteral("Choose import file"),
        [dialogs, parent = QPointer<QWidget>(this)](TaskControl) { return dialogs->pickFile(parent.data()); },
        std::move(callbacks));
}

TaskHandle ImportPage::analysePath(QString path)
{
    // Both wrappers share analyse; only the folder flag differs.
    return analyse(std::move(path), false);
}

TaskHandle ImportPage::analyseFolderPath(QString path)
{
    return analyse(std::move(path), true);
}

TaskHandle ImportPage::analyse(QString path, bool folder)
{
    // Only one analysis runs at a time: a second request returns an empty handle and changes
    // nothing.
    if (m_analysisTask.isRunning())
        return {};
    // Starting clears the current analysis, which counts a new generation and removes its report.
    setState([folder](State &s) {
        s.analysing = true;
        s.pickerMessage = folder ? kScanningFolder : kReadingFile;
        s.analysis.reset();
    });
    TaskCallbacks<AnalysedImport> callbacks;
    // The recent list comes from the task, already including this path, and the picker line shows
    // the store error if one was returned.
    callbacks.done = [this](AnalysedImport analysed) {
        setState([&](State &s) {
            s.analysis = std::move(analysed.result);
            s.analysing = false;
            s.recentImports = analysed.recentImports;
            s.pickerMessage.reset();
            if (analysed.notRemembered)
                s.pickerMessage = kRecentListNotSaved + *analysed.notRemembered;
        });
    };
    // The message names the input by its display name, as "Could not analyse <name>: <error>".
    callbacks.failed = [this, path](const QString &error) {
        setState([&](State &s) {
            s.analysing = false;
            s.pickerMessage = QStringLiteral("Could not analyse ") + recentImportDisplayName(path) +
                              QStringLiteral(": ") + error;
        });
    };
    callbacks.cancelled = [this]() {
        setState([](State &s) {
            s.analysing = false;
            s.pickerMessage = QStringLiteral("Analysis cancelled.");
        });
    };
    // Progress changes the line only while analysing, so a late report cannot overwrite the
    // finished state. The fraction is ignored.
    callbacks.progress = [this, folder](const QString &text, double) {
        setState([&](State &s) {
            if (s.analysing)
                s.pickerMessage = (folder ? kScanningFolder : kReadingFile) + QLatin1Char(' ') + text;
        });
    };
    // The task captures copies of the limits, path and recent list plus the store pointer, so it
    // never reads page state while running.
    m_analysisTask = taskRunner().start<AnalysedImport>(
        this, QStringLiteral("Import analysis"),
        [limits = m_services.limits, path, folder, store = &store(),
         recent = m_state.recentImports](TaskControl control) {
            return analyseImport(limits, path, folder, store, recent, std::move(control));
        },
        std::move(callbacks));
    return m_analysisTask;
}

// Every task goes through this runner, set from the services or the latest context.
TaskRunner &ImportPage::taskRunner()
{
    // The page never outlives the program's runner (the context's).
    Q_ASSERT(m_tasks);
    return *m_tasks;
}

TaskHandle ImportPage::pickFolderAndAnalyse()
{
    setState([](State &s) { s.pickerMessage = QStringLiteral("Opening folder picker..."); });
    TaskCallbacks<QString> callbacks;
    // An empty or blank folder means the picker was cancelled, so the resting text returns.
    callbacks.done = [this](QString folder) {
        if (folder.trimmed().isEmpty())
            setState([](State &s) { s.pickerMessage.reset(); });
        else
            analyseFolderPath(folder);
    };
    callbacks.failed = [this](const QString &error) {
        setState([&](State &s) { s.pickerMessage = QStringLiteral("Could not open folder picker: ") + error; });
    };
    ImportFileDialogs *dialogs = m_services.fileDialogs;
    return taskRunner().start<QString>(
        this, QStringLiteral("Choose import folder"),
        [dialogs, parent = QPointer<QWidget>(this)](TaskControl) { return dialogs->pickFolder(parent.data()); },
        std::move(callbacks));
}

bool ImportPage::openPath(const QString &path)
{
    // Always returns true. Reasons are shown on the picker line, and a drop during an analysis is
    // turned away, not queued.
    if (m_state.analysing) {
        setState([](State &s) { s.pickerMessage = QStringLiteral("An analysis is running. Drop the file again when it has finished."); });
        return true;
    }
    // Folders pass without a type check; files must have a supported type.
    if (!QFileInfo(path).isDir() && !isSupportedImportFile(path)) {
        setState([](State &s) { s.pickerMessage = QStringLiteral("Unsupported file type. Please select KMZ, KML, ZIP, GeoJSON or JSON."); });
        return true;
    }
    openRecentImport(path);
    return true;
}

TaskHandle ImportPage::openRecentImport(QString path)
{
    if (m_state.analysing)
        return {};
    // File or folder is decided from the file system when opened, not when the path was
    // remembered.
    return QFileInfo(path).isDir() ? analyseFolderPath(path) : analysePath(path);
}

TaskHandle ImportPage::storeRecentImports(QStringList next)
{
    // A failed write keeps the new list in the store for this run; the page
    // shows what the store holds.
    TaskCallbacks<void> callbacks;
    callbacks.done = [this, next] { setState([&](State &s) { s.recentImports = next; }); };
    callbacks.failed = [this, next](const QString &error) {
        setState([&](State &s) {
            s.recentImports = next;
            s.pickerMessage = kRecentListNotSaved + error;
        });
    };
    return taskRunner().start(
        this, QStringLiteral("Save recent imports"),
        [store = &store(), next](TaskControl) {
            return store->setStringList(QString::fromLatin1(kRecentImportsKey), next);
        },
        std::move(callbacks));
}

TaskHandle ImportPage::removeRecentImport(QString path)
{
    // Removing a path writes the rest of the list and shows it once the write has finished.
    return storeRecentImports(recentImportsWithout(m_state.recentImports, path));
}

TaskHandle ImportPage::clearRecentImports()
{
    // Clearing writes an empty list, which also hides the panel.
    return storeRecentImports(QStringList());
}

void ImportPage::clearAnalysis()
{
    // Recent list and creating flag stay; the report goes and the generation moves on.
    setState([](State &s) {
        s.analysis.reset();
        s.pickerMessage.reset();
        s.createMessage.reset();
    });
}

void ImportPage::addToExistingWorkspace()
{
    // Does nothing without an analysis or a callback for it.
    if (!m_state.analysis || !m_callbacks.onAddToExistingWorkspace)
        return;
    // The flow carries its own copy of the analysis, so closing it or leaving the page does not
    // affect the add.
    startDetached([add = m_callbacks.onAddToExistingWorkspace, analysis = *m_state.analysis] { return add(analysis); },
                  QStringLiteral("Could not add to the existing workspace: "));
}

QDialog *ImportPage::openNameDialog(const QString &suggested)
{
    // The dialog is parented to the page and remembered in m_nameDialog; it is only built here,
    // and nameFromDialog runs it.
    auto *dialog = new QDialog(this);
    m_nameDialog = dialog;
    dialog->setObjectName(QStringLiteral("workspaceNameDialog"));
    dialog->setWindowTitle(QStringLiteral("Create Workspace"));
    dialog->setMinimumWidth(460);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(plainLabel(QStringLiteral("Create Workspace"), m_colors.text, 20, true));
    column->addWidget(plainLabel(QStringLiteral("Confirm the workspace name. Ostrel will create the local workspace and open it on the Dashboard."), m_colors.muted, 13));
    column->addWidget(plainLabel(QStringLiteral("Workspace name"), m_colors.muted, 12));
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("workspaceNameField"));
    const QString initial = suggested.trimmed();
    // A blank suggestion falls back to "Imported Workspace".
    field->setText(initial.isEmpty() ? QStringLiteral("Imported Workspace") : initial);
    column->addWidget(field);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *create = new QPushButton(QStringLiteral("Create Workspace"));
    create->setObjectName(QStringLiteral("confirmButton"));
    create->setDefault(true);
    styleButton(create, m_colors, true);
    column->addWidget(dialogs::buttonBox(dialog, {{cancel, dialogs::kRejectRole}, {create, dialogs::kAcceptRole}}));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(create, &QPushButton::clicked, dialog, &QDialog::accept);
    field->setFocus();
    return dialog;
}

QCoro::Task<std::optional<QString>> ImportPage::askWorkspaceName(QString suggested)
{
    // Opens the name dialog now and answers with its trimmed name, or nothing when rejected.
    return nameFromDialog(openNameDialog(suggested));
}

TaskHandle ImportPage::createWorkspace()
{
    // Returns an empty handle when there is no ready analysis or a creation already runs.
    if (!m_state.analysis || !m_state.analysis->readyForWorkspace() || m_state.creating)
        return {};
    // The copy is the analysis the name is asked for, even if another replaces it before the
    // dialog closes.
    const ImportResult analysis = *m_state.analysis;
    TaskCallbacks<std::optional<QString>> callbacks;
    callbacks.done = [this, analysis](std::optional<QString> name) {
        // A blank name, a cancel, or a creation begun meanwhile all drop the answer.
        if (!name || name->trimmed().isEmpty() || m_state.creating)
            return;
        startCreation(analysis, name->trimmed());
    };
    callbacks.failed = [this](const QString &error) {
        setState([&](State &s) { s.createMessage = QStringLiteral("Could not create workspace: ") + error; });
    };
    return taskRunner().start<std::optional<QString>>(
        this, QStringLiteral("Name the workspace"),
        [dialog = QPointer<QDialog>(openNameDialog(analysis.suggestedWorkspaceName()))](TaskControl) {
            return nameFromDialog(dialog);
        },
        std::move(callbacks));
}

void ImportPage::startCreation(const ImportResult &analysis, const QString &name)
{
    // Kept to restore the line if creation ends without making anything.
    const std::optional<QString> previousMessage = m_state.createMessage;
    setState([](State &s) {
        s.creating = true;
        s.createMessage = QStringLiteral("Creating workspace... Large photo imports can take a moment.");
    });
    // The analysis this creation started from; a newer one chosen meanwhile
    // is never cleared by its end.
    const quint64 startedWith = m_analysisGeneration;
    TaskCallbacks<bool> callbacks;
    callbacks.done = [this, startedWith, previousMessage](bool created) {
        // For example, creation starts at generation 3 and the user closes the analysis, making 4:
        // success still reports, but the analysis is not cleared, leaving nothing to be reset
        // twice.
        const bool sameAnalysis = startedWith == m_analysisGeneration;
        setState([&](State &s) {
            if (created) {
                s.createMessage = QStringLiteral("Workspace created successfully. Opening dashboard...");
                if (sameAnalysis)
                    s.analysis.reset();
            } else {
                s.createMessage = previousMessage; // nothing was made: the page stays as it was
            }
            s.creating = false;
        });
    };
    // The creating flag is cleared on every ending, so Create becomes usable again.
    callbacks.failed = [this](const QString &error) {
        setState([&](State &s) {
            s.createMessage = QStringLiteral("Could not create workspace: ") + error;
            s.creating = false;
        });
    };
    callbacks.cancelled = [this]() {
        setState([](State &s) {
            s.createMessage = QStringLiteral("Workspace creation cancelled.");
            s.creating = false;
        });
    };
    callbacks.progress = [this](const QString &text, double) {
        setState([&](State &s) {
            // Progress text replaces the creation message only while creating.
            if (s.creating)
                s.createMessage = text;
        });
    };
    m_createTask = taskRunner().start<bool>(
        this, QStringLiteral("Create workspace"),
        [create = m_callbacks.onCreateWorkspace, analysis, name](TaskControl control) -> QCoro::Task<bool> {
            // A missing creation callback fails the task, and the failed callback shows the
            // message.
            if (!create)
                throw Error(QStringLiteral("Workspace creation is not available."));
            return create(analysis, name, std::move(control));
        },
        std::move(callbacks));
}

// --- Factories ---------------------------------------------------------------------------------

namespace {
// The import page inside a vertical scroll area, for the shell's own slot.
class ScrollingImportPage : public ShellPage
{
public:
    // The page goes into a holder with 24px margins inside a resizable, frameless scroll area; the
    // holder becomes its parent.
    ScrollingImportPage(ImportPage *page, QWidget *parent) : ShellPage(parent), m_page(page)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *scroll = new QScrollArea;
        m_scroll = scroll;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *holder = new QWidget;
        auto *inner = new QVBoxLayout(holder);
        inner->setContentsMargins(24, 24, 24, 24);
        inner->addWidget(page);
        scroll->setWidget(holder);
        layout->addWidget(scroll);
        // Only the creation Cancel button is watched, for the moment it is shown.
        page->cancelCreationButton()->installEventFilter(this);
    }
    void update(const PageContext &context) override { m_page->update(context); }
    // What the window hands the slot is the page's to take.
    bool runAction(PageAction action) override { return m_page->runAction(action); }
    bool openPath(const QString &path) override { return m_page->openPath(path); }
    ImportPage *page() const { return m_page; }

protected:
    // A creation starting disables Create, and the focus moving on from it
    // scrolls the area down the report: the progress bar and Cancel are
    // brought back into view once the layout has placed them.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_page->cancelCreationButton() && event->type() == QEvent::Show) {
            // Deferred through the event loop so the layout has placed the bar before scrolling.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Checked again because the button may have been hidden before the queued call
                    // ran.
                    if (m_page->cancelCreationButton()->isVisible())
                        m_scroll->ensureWidgetVisible(m_page->actionBar(), 0, 0);
                },
                Qt::QueuedConnection);
        }
        // Every event continues to the base filter; none is consumed.
        return ShellPage::eventFilter(watched, event);
    }

private:
    ImportPage *m_page;
    QScrollArea *m_scroll = nullptr;
};
} // namespace

// The runner falls back to the context's. The page is made without a parent, receives the context,
// and is wrapped for scrolling.
ShellPage *makeImportPage(const PageContext &context, QWidget *parent, ImportPageCallbacks callbacks,
                          ImportPageServices services)
{
    if (!services.tasks)
        services.tasks = context.tasks;
    auto *page = new ImportPage(context.colors, std::move(callbacks), services);
    page->update(context);
    return new ScrollingImportPage(page, parent);
}

// The same page without the scroll wrapper, parented directly to the given widget.
QWidget *makeImportPageWidget(const PageContext &context, QWidget *parent, ImportPageCallbacks callbacks,
                              ImportPageServices services)
{
    if (!services.tasks)
        services.tasks = context.tasks;
    auto *page = new ImportPage(context.colors, std::move(callbacks), services, parent);
    page->update(context);
    return page;
}

} // namespace ostrel
