/*
 * Runs the Reports page. A stacked widget holds the hub, with a title, two report cards, the
 * generated-reports drawer and a footnote, plus at most one ReportRoute pushed from a factory.
 * Routes and the drawer run their dialogs through the program's TaskRunner, which must be set
 * before any task starts. The drawer lists the PDFs in the workspace's report folder, opens them
 * with the desktop opener and deletes them after a confirmation. Whenever a route reports a
 * generated report or finishes, refreshReports builds a new drawer so the new file appears.
 */
#include "reporting/views/reporting_hub_page.h"

#include "common/desktop_opener.h"
#include "common/error.h"
#include "reporting/logic/report_folder.h"
#include "shell/views/checklist_dialog.h"
#include "shell/views/desktop_open.h"
#include "shell/views/dialog_parts.h"
#include "shell/views/elided_label.h"
#include "shell/views/icon_font.h"
#include "shell/views/modal_dialog.h"
#include "shell/views/shell_feedback.h"

#include <QDir>
#include <QFileInfo>
#include <QApplication>
#include <QTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

// HexArgb keeps the alpha in the colour name, which the badge background below relies on.
QString css(const QColor &c) { return c.name(QColor::HexArgb); }

QLabel *iconLabel(QStringView name, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(icons::iconPixmap(name, color, size));
    label->setFixedSize(size, size);
    return label;
}

// A row or card that reports a click anywhere on it.
class ClickFrame : public QFrame
{
public:
    std::function<void()> onClick;
    using QFrame::QFrame;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The click fires only when the left button is released inside the frame, so pressing and
        // dragging out does nothing; an unset onClick is ignored.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
        // The base handler runs whether or not the click fired.
        QFrame::mouseReleaseEvent(event);
    }
};

// The result of a delete task. When confirmed is false the dialog was dismissed, and the
// completion callback does nothing.
struct ReportRemoval
{
    bool confirmed = false;
    QString error; // empty: removed (or already gone)
};

ReportRemoval removeGeneratedReport(const QString &path, bool confirmed)
{
    ReportRemoval removal;
    removal.confirmed = confirmed;
    if (!confirmed)
        return removal;
    QFile target(path);
    // A file that is already missing is not an error; an error is recorded only when the file
    // exists and cannot be removed.
    if (target.exists() && !target.remove())
        removal.error = target.errorString();
    return removal;
}

} // namespace

TaskRunner &ReportRoute::taskRunner()
{
    // qFatal aborts the program, so setTaskRunner must be called before the first dialog or
    // picker.
    if (!m_tasks)
        qFatal("ReportRoute started a task before it was given the program's task runner");
    return *m_tasks;
}

TaskHandle ReportRoute::pickFiles(const char *objectName, QStringList names, QSet<QString> selected,
                                  std::function<void(QSet<QString>)> chosen)
{
    using Picked = std::optional<QSet<QString>>;
    TaskCallbacks<Picked> callbacks;
    // chosen is called only for a real choice; a cancelled dialog or a vanished parent gives
    // nullopt and leaves the caller's state as it was.
    callbacks.done = [chosen = std::move(chosen)](Picked picked) {
        if (picked)
            chosen(std::move(*picked));
    };
    // The dialog is this route's child: it goes with the route, and the
    // flow ends with nothing chosen.
    QPointer<QWidget> parent(this);
    return taskRunner().start<Picked>(
        this, QStringLiteral("Choose files"),
        [parent, objectName, names = std::move(names), selected = std::move(selected)](TaskControl) -> QCoro::Task<Picked> {
            // The route may be gone by the time the task body runs.
            if (!parent)
                co_return std::nullopt;
            QCoro::Task<Picked> picking = runFileChecklistDialog(parent.data(), objectName, names, selected);
            Picked picked = co_await std::move(picking);
            co_return picked;
        },
        std::move(callbacks));
}

TaskHandle ReportRoute::runDialog(const QString &name, QDialog *dialog, std::function<void(int code)> closed)
{
    // The guard goes null if the dialog is destroyed with its parent.
    QPointer<QDialog> guarded(dialog);
    TaskCallbacks<int> callbacks;
    callbacks.done = [guarded, closed = std::move(closed)](int code) {
        if (!guarded) // it went with its parent: nothing to read from it
            return;
        // closed runs before deleteLater, so the callback can still read the dialog's widgets.
        closed(code);
        guarded->deleteLater();
    };
    return taskRunner().start<int>(
        this, name,
        [guarded](TaskControl) -> QCoro::Task<int> {
            // A dialog destroyed before it could be shown yields kDialogDestroyed, and the done
            // callback then returns early because its guard is null.
            if (!guarded)
                co_return kDialogDestroyed;
            QCoro::Task<int> shown = runModal(guarded.data());
            const int code = co_await std::move(shown);
            co_return code;
        },
        std::move(callbacks));
}

TaskRunner &GeneratedReportsDrawer::taskRunner()
{
    if (!m_tasks)
        qFatal("GeneratedReportsDrawer started a task before it was given the program's task runner");
    return *m_tasks;
}

void ReportRoute::openGeneratedReport(ReportOpener opener, const QString &path)
{
    if (!opener)
        return;
    // The opener runs after 250 ms on the application object, so it still runs if the route is
    // deleted first; the file is checked again at that moment and any exception from the opener is
    // only logged.
    QTimer::singleShot(250, qApp, [opener = std::move(opener), path]() {
        try {
            if (QFileInfo(path).isFile())
                opener(path);
        } catch (const std::exception &e) {
            qWarning("Could not open the report %s: %s", qUtf8Printable(path), qUtf8Printable(errorText(e)));
        }
    });
}

// ---------------------------------------------------------------------------

GeneratedReportsDrawer::GeneratedReportsDrawer(const WorkspaceRecord &workspace, const ShellColors &colors,
                                               ToastOverlay *messages, QWidget *parent)
    : QWidget(parent), m_folder(managerReportDirectoryFor(workspace)), m_colors(colors), m_messages(messages)
{
    // Builds a panel with a clickable header (icon, title, subtitle, chevron) and a body that
    // holds the list; the drawer starts with the list hidden.
    setObjectName(QStringLiteral("generatedReportsDrawer"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("drawerPanel"));
    panel->setStyleSheet(QStringLiteral("#drawerPanel{background:%1;border:1px solid %2;border-radius:14px;}")
                             .arg(css(colors.panel), css(colors.border)));
    outer->addWidget(panel);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(14, 10, 14, 10);

    auto *header = new ClickFrame(panel);
    header->setCursor(Qt::PointingHandCursor);
    // Clicking the header flips the expansion and rebuilds the drawer.
    header->onClick = [this]() { setExpanded(!m_expanded); };
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(iconLabel(u"folder", colors.accent, 22, header));
    auto *texts = new QVBoxLayout;
    m_title = new QLabel(header);
    m_title->setStyleSheet(QStringLiteral("color:%1;font-weight:800;font-size:14px;").arg(css(colors.text)));
    m_subtitle = new QLabel(header);
    m_subtitle->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(css(colors.muted)));
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    headerRow->addLayout(texts, 1);
    m_chevron = new QLabel(header);
    headerRow->addWidget(m_chevron);
    layout->addWidget(header);

    m_body = new QWidget(panel);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(m_body);
    // load fills m_files and calls rebuild, which uses the title, subtitle, chevron and body
    // layout, so it must come after they exist.
    load();
}

QString GeneratedReportsDrawer::headerTitle() const
{
    // For example, three listed files give "Generated Reports (3)".
    return QStringLiteral("Generated Reports (%1)").arg(m_files.size());
}

QString GeneratedReportsDrawer::headerSubtitle() const
{
    return m_files.isEmpty() ? QStringLiteral("No generated reports yet")
                             : QStringLiteral("Stored inside Ostrel Manager \u2022 click a report to open");
}

void GeneratedReportsDrawer::setExpanded(bool expanded)
{
    m_expanded = expanded;
    rebuild();
}

void GeneratedReportsDrawer::load()
{
    try {
        // A listing that throws is logged and shown as an empty drawer instead of propagating out
        // of the constructor or out of a refresh.
        m_files = listGeneratedReports(m_folder);
    } catch (const std::exception &e) {
        qWarning("Could not list the generated reports: %s", e.what());
        m_files.clear();
    } catch (...) {
        qWarning("Could not list the generated reports.");
        m_files.clear();
    }
    rebuild();
}

void GeneratedReportsDrawer::rebuild()
{
    m_title->setText(headerTitle());
    m_subtitle->setText(headerSubtitle());
    m_chevron->setPixmap(icons::iconPixmap(m_expanded ? u"expand_less" : u"expand_more", m_colors.muted, 22));
    // The old rows are deleted later rather than at once, because rebuild can be reached from a
    // row's own click handler through open and load.
    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // When collapsed, the body is emptied and hidden, and only the header texts are refreshed.
    m_body->setVisible(m_expanded);
    if (!m_expanded)
        return;
    if (m_files.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("Generated Asset and Operations reports will appear here."), m_body);
        empty->setObjectName(QStringLiteral("drawerEmpty"));
        empty->setStyleSheet(QStringLiteral("color:%1;").arg(css(m_colors.muted)));
        m_bodyLayout->addWidget(empty);
        return;
    }
    auto *scroll = new QScrollArea(m_body);
    scroll->setObjectName(QStringLiteral("drawerList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(330);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    auto *list = new QWidget(scroll);
    list->setStyleSheet(QStringLiteral("background:transparent;"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        const QFileInfo file = m_files.at(i);
        if (i > 0) {
            auto *divider = new QFrame(list);
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background:%1;").arg(css(m_colors.border)));
            rows->addWidget(divider);
        }
        auto *row = new ClickFrame(list);
        row->setObjectName(QStringLiteral("reportRow"));
        // The path is stored on the row as a property next to the click handler.
        row->setProperty("reportPath", file.absoluteFilePath());
        row->setCursor(Qt::PointingHandCursor);
        // Rows capture a QPointer, so a click or delete on a row does nothing once the drawer is
        // gone.
        QPointer<GeneratedReportsDrawer> self(this);
        row->onClick = [self, file]() {
            if (self)
                self->open(file);
        };
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(4, 8, 4, 8);
        line->addWidget(iconLabel(u"picture_as_pdf", QColor(0xD9, 0x4A, 0x4A), 24, row));
        auto *texts = new QVBoxLayout;
        auto *title = new QLabel(generatedReportTitle(file.fileName()), row);
        title->setStyleSheet(QStringLiteral("color:%1;font-weight:700;").arg(css(m_colors.text)));
        QString date;
        try {
            // If the date cannot be formatted it is logged and the date line stays empty.
            date = generatedReportDateText(file.lastModified());
        } catch (const std::exception &e) {
            qWarning("Report date could not be shown: %s", e.what());
        }
        // The subtitle: the date, then the file name cut with an ellipsis.
        const QString subtitleStyle = QStringLiteral("color:%1;font-size:12px;").arg(css(m_colors.muted));
        auto *dateLine = new QLabel(date, row);
        dateLine->setStyleSheet(subtitleStyle);
        auto *nameLine = new ElidedLabel(row);
        nameLine->setFullText(file.fileName());
        nameLine->setStyleSheet(subtitleStyle);
        texts->setSpacing(1);
        texts->addWidget(title);
        texts->addWidget(dateLine);
        texts->addWidget(nameLine);
        line->addLayout(texts, 1);
        auto *del = new QToolButton(row);
        del->setObjectName(QStringLiteral("deleteReport"));
        del->setToolTip(QStringLiteral("Delete report"));
        del->setIcon(icons::icon(u"delete_outline", m_colors.muted, 20));
        del->setAutoRaise(true);
        // The drawer is the connection's context, so the delete button's connection ends when the
        // drawer is destroyed.
        connect(del, &QToolButton::clicked, this, [self, file]() {
            if (self)
                self->remove(file);
        });
        line->addWidget(del);
        rows->addWidget(row);
    }
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    // As high as the rows, up to 330 pixels; beyond that the list scrolls.
    list->adjustSize();
    // The needed height is the list's size hint plus twice the frame width. For example, a hint of
    // 300 fits under the 330 limit and gets a fixed height with no scroll bar, while a hint of 500
    // is capped at 330 and scrolls.
    const int wanted = list->sizeHint().height() + 2 * scroll->frameWidth();
    if (wanted <= 330) {
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFixedHeight(wanted);
    } else {
        scroll->setFixedHeight(330);
    }
    m_bodyLayout->addWidget(scroll);
}

void GeneratedReportsDrawer::open(const QFileInfo &file)
{
    QPointer<GeneratedReportsDrawer> self(this);
    const QString path = file.absoluteFilePath();
    // If the file has vanished since the list was built, the list is reloaded and a toast explains
    // why nothing opened.
    if (!QFileInfo(path).isFile()) {
        load();
        if (self && m_messages)
            m_messages->toast(QStringLiteral("This report file is no longer available."));
        return;
    }
    // openOrSay opens the file's local URL through the drawer's opener.
    openOrSay(m_opener, this, QUrl::fromLocalFile(path));
}

TaskHandle GeneratedReportsDrawer::remove(QFileInfo file)
{
    const QString path = file.absoluteFilePath();
    // The dialog is parented to the top-level window rather than to the drawer, and is deleted by
    // the confirm step once its result is read.
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("deleteReportDialog"));
    dialog->setWindowTitle(QStringLiteral("Delete report?"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(dialogs::titleLabel(QStringLiteral("Delete report?"), dialog));
    // A long file name wraps inside the dialog.
    layout->addWidget(dialogs::textLabel(
        QStringLiteral("Remove ") + reportFileNameOnly(path) + QStringLiteral(" from Ostrel Manager?"), dialog));
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *remove = buttons->addButton(QStringLiteral("Delete"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    remove->setObjectName(QStringLiteral("deleteButton"));
    cancel->setDefault(true); // deleting takes a click, never Enter
    remove->setAutoDefault(false);
    remove->setIcon(icons::icon(u"delete", QColor(0xD9, 0x4A, 0x4A), 18));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    // The confirmation is awaited by the task; the file is removed only when
    // the drawer is still there to show it.
    std::function<QCoro::Task<bool>()> confirm = [guard = QPointer<QDialog>(dialog)]() -> QCoro::Task<bool> {
        // A dialog that is already gone counts as not confirmed, so nothing is removed.
        if (!guard)
            co_return false;
        QCoro::Task<int> shown = runModal(guard.data());
        const int result = co_await std::move(shown);
        // The dialog is deleted only after its result has been read.
        if (guard)
            guard->deleteLater();
        co_return result == QDialog::Accepted;
    };
    TaskCallbacks<ReportRemoval> callbacks;
    // Three outcomes: not confirmed does nothing, an error shows a toast with the file's error
    // text, and success reloads the list and then shows a toast.
    callbacks.done = [this](ReportRemoval removal) {
        if (!removal.confirmed)
            return;
        if (!removal.error.isEmpty()) {
            if (m_messages)
                m_messages->toast(QStringLiteral("Could not delete report: ") + removal.error);
            return;
        }
        QPointer<GeneratedReportsDrawer> self(this);
        // load rebuilds the rows, so the QPointer is checked again before the toast.
        load();
        if (self && m_messages)
            m_messages->toast(QStringLiteral("Report deleted."));
    };
    return taskRunner().start<ReportRemoval>(
        this, QStringLiteral("Delete report"),
        [confirm, path](TaskControl control) -> QCoro::Task<ReportRemoval> {
            QCoro::Task<bool> asking = confirm();
            const bool confirmed = co_await std::move(asking);
            // A cancellation requested while the dialog was open is checked here, before the file
            // is touched.
            control.checkCancelled();
            co_return removeGeneratedReport(path, confirmed);
        },
        std::move(callbacks));
}

// ---------------------------------------------------------------------------

ReportingHubPage::ReportingHubPage(QWidget *parent) : ShellPage(parent)
{
    setObjectName(QStringLiteral("reportingHubPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    // The overlay belongs to the page and is shared by the drawer and by the routes' notices.
    m_messages = new ToastOverlay(this);
}

QString ReportingHubPage::currentMessage() const { return m_messages->currentMessage(); }

void ReportingHubPage::update(const PageContext &context)
{
    // The workspace counts as changed when its id, remote id or name differs. The colours count as
    // changed only when the panel or text colour differs, so other colour changes alone do not
    // rebuild. The first call always builds because m_built is false.
    const bool workspaceChanged = !m_built || context.workspace.id() != m_workspace.id() ||
                                  context.workspace.remoteWorkspaceId() != m_workspace.remoteWorkspaceId() ||
                                  context.workspace.name() != m_workspace.name();
    const bool colorsChanged = !m_built || context.colors.panel != m_colors.panel ||
                               context.colors.text != m_colors.text;
    m_workspace = context.workspace;
    m_colors = context.colors;
    m_tasks = context.tasks;
    // An open report page keeps the workspace it was opened with.
    if ((workspaceChanged || colorsChanged) && !m_route)
        build();
}

void ReportingHubPage::build()
{
    m_built = true;
    // The previous hub is taken out of the stack and deleted later, along with its drawer.
    if (m_hub) {
        m_stack->removeWidget(m_hub);
        m_hub->deleteLater();
    }
    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_hub = scroll;
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("reportsContent"));
    content->setStyleSheet(QStringLiteral("#reportsContent{background:transparent;}"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 22, 24, 22);
    m_column->setSpacing(14);

    auto *title = new QLabel(QStringLiteral("Reports"), content);
    title->setStyleSheet(QStringLiteral("color:%1;font-size:26px;font-weight:900;").arg(css(m_colors.text)));
    m_column->addWidget(title);
    auto *intro = new QLabel(QStringLiteral("Professional desktop reporting. Generated PDFs are kept inside Ostrel "
                                            "Manager and can be opened or deleted from the report drawer below."),
                             content);
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("color:%1;").arg(css(m_colors.muted)));
    m_column->addWidget(intro);

    // Each call adds a clickable card to m_column, so the cards appear in the order they are
    // built.
    auto card = [&](const QString &name, QStringView icon, const QString &cardTitle, const QString &text,
                    std::function<void()> onClick) {
        auto *frame = new ClickFrame(content);
        frame->setObjectName(name);
        frame->setCursor(Qt::PointingHandCursor);
        frame->setStyleSheet(QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:16px;}")
                                 .arg(name, css(m_colors.panel), css(m_colors.border)));
        frame->onClick = std::move(onClick);
        auto *row = new QHBoxLayout(frame);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(14);
        auto *tile = new QLabel(frame);
        tile->setFixedSize(48, 48);
        tile->setAlignment(Qt::AlignCenter);
        tile->setPixmap(icons::iconPixmap(icon, m_colors.accent, 28));
        tile->setStyleSheet(QStringLiteral("background:%1;border-radius:12px;").arg(css(m_colors.panel2)));
        row->addWidget(tile, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        auto *head = new QHBoxLayout;
        auto *label = new QLabel(cardTitle, frame);
        label->setStyleSheet(QStringLiteral("color:%1;font-size:16px;font-weight:800;border:none;").arg(css(m_colors.text)));
        head->addWidget(label);
        auto *badge = new QLabel(QStringLiteral("V2"), frame);
        // The badge background is the accent colour at alpha 40 out of 255.
        badge->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:9px;padding:1px 8px;font-weight:800;")
                                 .arg(css(m_colors.accent), css(QColor(m_colors.accent.red(), m_colors.accent.green(),
                                                                       m_colors.accent.blue(), 40))));
        head->addWidget(badge);
        head->addStretch(1);
        texts->addLayout(head);
        auto *body = new QLabel(text, frame);
        body->setWordWrap(true);
        body->setStyleSheet(QStringLiteral("color:%1;border:none;").arg(css(m_colors.muted)));
        texts->addWidget(body);
        row->addLayout(texts, 1);
        row->addWidget(iconLabel(u"chevron_right", m_colors.muted, 24, frame), 0, Qt::AlignVCenter);
        m_column->addWidget(frame);
    };
    card(QStringLiteral("assetReportCard"), u"assessment", QStringLiteral("Asset Assessment Report"),
         QStringLiteral("Visual dashboard, scope-aware analysis, spatial overview, attention register and complete "
                        "adaptive pin records with photographic evidence."),
         [this]() { openAssetReport(); });
    card(QStringLiteral("operationsReportCard"), u"engineering", QStringLiteral("Operations Report"),
         QStringLiteral("Operational dashboard, file and date scope, work status and assignment analysis, spatial "
                        "overview, outstanding-work register and complete operational records with photographic "
                        "evidence."),
         [this]() { openOperationsReport(); });

    // The old drawer went with the old hub content, so the pointer is cleared and rebuildDrawer
    // inserts a new one at the default position.
    m_drawer = nullptr;
    rebuildDrawer();

    auto *footnote = new QLabel(
        QStringLiteral("Full captured evidence stays in Manager; mobile remains the visual field-dashboard layer."),
        content);
    footnote->setObjectName(QStringLiteral("reportsFootnote"));
    footnote->setWordWrap(true);
    footnote->setStyleSheet(QStringLiteral("color:%1;font-size:10px;").arg(css(m_colors.muted)));
    m_column->addWidget(footnote);
    m_column->addStretch(1);
    scroll->setWidget(content);
    // The hub always sits at index 0 of the stack, ahead of any pushed route.
    m_stack->insertWidget(0, m_hub);
    m_stack->setCurrentWidget(m_hub);
}

void ReportingHubPage::rebuildDrawer()
{
    // The drawer is made anew for every revision: a new list, loaded afresh.
    int index = 4; // after the title, the text and the two cards
    // An existing drawer's position in the column is reused for its replacement.
    if (m_drawer) {
        index = m_column->indexOf(m_drawer);
        m_column->removeWidget(m_drawer);
        m_drawer->deleteLater();
    }
    // The drawer is parented to the hub content, the widget that owns m_column.
    m_drawer = new GeneratedReportsDrawer(m_workspace, m_colors, m_messages, m_column->parentWidget());
    m_drawer->setTaskRunner(m_tasks);
    m_drawer->setDesktopOpener(m_opener);
    m_column->insertWidget(index, m_drawer);
}

void ReportingHubPage::setDesktopOpener(DesktopOpener *opener)
{
    m_opener = opener;
    if (m_drawer)
        m_drawer->setDesktopOpener(opener);
}

void ReportingHubPage::refreshReports()
{
    // The revision is counted even before the hub is built; the drawer is rebuilt only once the
    // hub exists.
    ++m_drawerRevision;
    if (m_built)
        rebuildDrawer();
}

void ReportingHubPage::openAssetReport() { pushRoute(m_assetFactory); }
void ReportingHubPage::openOperationsReport() { pushRoute(m_operationsFactory); }

void ReportingHubPage::pushRoute(const ReportRouteFactory &factory)
{
    // A missing factory is ignored, and only one route can be open at a time.
    if (!factory || m_route)
        return;
    QPointer<ReportingHubPage> self(this);
    // The route's generated callback refreshes the drawer only while the page still exists.
    ReportRoute *route = factory(m_workspace, m_colors, [self]() {
        if (self)
            self->refreshReports();
    }, m_stack);
    if (!route)
        return;
    route->setTaskRunner(m_tasks);
    // The opener pointer is captured as it is at push time; without one, opening reports false.
    route->setReportOpener([opener = m_opener](const QString &path) { return opener && opener->openLocalFile(path); });
    m_route = route;
    m_stack->addWidget(route);
    m_stack->setCurrentWidget(route);
    connect(route, &ReportRoute::notice, this, [self](const QString &text) {
        if (self && self->m_messages)
            self->m_messages->toast(text);
    });
    // When the route finishes it is removed and deleted later, the hub is shown again and the
    // drawer is rebuilt.
    connect(route, &ReportRoute::finished, this, [self, route]() {
        if (!self)
            return;
        self->m_stack->removeWidget(route);
        route->deleteLater();
        self->m_route = nullptr;
        self->m_stack->setCurrentWidget(self->m_hub);
        self->refreshReports();
    });
}

} // namespace ostrel
