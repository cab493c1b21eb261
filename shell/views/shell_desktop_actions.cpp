/*
 * Turns window-level input into shell actions. Keyboard shortcuts and files or folders dragged
 * onto the window both run only while the shell state is not loading. Drops are screened by an
 * application-wide event filter that reduces the dragged items to existing local paths. Those
 * paths go to importPath, which opens the Import page and hands it the first path. Failures are
 * reported through the shell's toaster rather than by return codes alone.
 */
#include "shell/views/shell_desktop_actions.h"

#include "shell/views/ostrel_manager_shell.h"
#include "shell/views/page_host.h"
#include "shell/views/shell_feedback.h"
#include "shell/views/top_bar.h"
#include "workspace/logic/shell_state.h"

#include "common/task_runner.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QShortcut>
#include <QUrl>

namespace ostrel {

const QList<ShellShortcut> &shellShortcuts()
{
    // A function-local static, built on the first call and shared afterwards. The constructor
    // pairs its actions with these entries by index, so reordering this list changes which key
    // runs which action.
    static const QList<ShellShortcut> list{
        {QKeySequence(Qt::CTRL | Qt::Key_I), QStringLiteral("Import a file or folder")},
        {QKeySequence(Qt::CTRL | Qt::Key_F), QStringLiteral("Search workspaces and pins")},
        {QKeySequence(Qt::Key_F5), QStringLiteral("Refresh the workspace")},
        {QKeySequence(Qt::CTRL | Qt::Key_N), QStringLiteral("Add a pin on the map")},
        {QKeySequence(Qt::CTRL | Qt::Key_Comma), QStringLiteral("Open Settings")},
        {QKeySequence(Qt::Key_Escape), QStringLiteral("Close the open dialog")},
    };
    return list;
}

QStringList droppedLocalPaths(const QMimeData *mime)
{
    QStringList paths;
    // A null or URL-free payload (plain text, for instance) yields an empty list. Callers treat an
    // empty list as "nothing to import".
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls()) {
        // Remote URLs such as http links are skipped; only file URLs can name a path on this
        // machine.
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // A dropped path that no longer exists is dropped silently rather than reported.
        if (QFileInfo::exists(path))
            paths << path;
    }
    return paths;
}

QStringList droppedMapPaths(const QMimeData *mime)
{
    QStringList paths;
    for (const QString &path : droppedLocalPaths(mime)) {
        const QFileInfo info(path);
        // The suffix is lower-cased before comparison, so "Site.KMZ" gives "kmz" and is kept.
        // "notes.txt" is rejected unless it is a folder.
        const QString suffix = info.suffix().toLower();
        if (info.isDir() || suffix == QLatin1String("kmz") || suffix == QLatin1String("kml")
            || suffix == QLatin1String("zip") || suffix == QLatin1String("geojson") || suffix == QLatin1String("json"))
            paths << path;
    }
    return paths;
}

// The QObject parent is the shell, so this object and its filter go away with the window.
ShellDesktopActions::ShellDesktopActions(OstrelManagerShell &shell) : QObject(&shell), m_shell(shell)
{
    const QList<ShellShortcut> &keys = shellShortcuts();
    const std::function<void()> actions[] = {
        [this] { m_shell.state().setPage(ManagerPage::importWizard); },
        [this] { focusSearch(); },
        [this] { refresh(); },
        [this] { newPin(); },
        [this] { m_shell.state().setPage(ManagerPage::settings); },
    };
    // Esc stays with the dialogs, which close on it themselves.
    for (int i = 0; i < int(std::size(actions)); ++i) {
        auto *shortcut = new QShortcut(keys[i].keys, &shell);
        // WindowShortcut fires while any widget of the shell's window has focus, not only the
        // shell widget itself.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, action = actions[i]] {
            // The loading state is read at each key press, so a shortcut pressed during loading
            // does nothing.
            if (!m_shell.state().loading())
                action();
        });
    }
    shell.setAcceptDrops(true);
    // Drops reach the widget under the pointer first, and a text field (the
    // search box) would take a dropped file's path as text: the drags of the
    // whole window are seen here before any widget of it.
    if (qApp)
        qApp->installEventFilter(this);
}

bool ShellDesktopActions::importPath(const QString &path)
{
    // While loading, this returns false without a toast; the drop filter then adds no toast
    // either.
    if (m_shell.state().loading())
        return false;
    m_shell.state().setPage(ManagerPage::importWizard);
    ShellPage *page = m_shell.pageHost()->currentPage();
    // The page shown after the switch decides whether it can open the path; pages that keep
    // ShellPage's default openPath refuse.
    if (page && page->openPath(path))
        return true;
    m_shell.toaster()->toast(QStringLiteral("Import is not available, so ") + QFileInfo(path).fileName()
                             + QStringLiteral(" was not opened."));
    return false;
}

void ShellDesktopActions::newPin()
{
    m_shell.state().setPage(ManagerPage::workspace);
    ShellPage *page = m_shell.pageHost()->currentPage();
    // Ctrl+N always switches to the Dashboard page first. The toast appears when that page is
    // absent or refuses the action.
    if (!page || !page->runAction(PageAction::newPin))
        m_shell.toaster()->toast(QStringLiteral("Choose a workspace to add a pin to."));
}

void ShellDesktopActions::refresh()
{
    ShellPage *page = m_shell.pageHost()->currentPage();
    // A page's own refresh takes precedence. Only when it declines does the shell-wide refresh
    // command run, as a task named "Refresh".
    if (page && page->runAction(PageAction::refresh))
        return;
    // An empty refresh command leaves the key doing nothing.
    if (const auto refresh = m_shell.commands().refresh)
        m_shell.tasks().start(&m_shell, QStringLiteral("Refresh"), [refresh](TaskControl) { return refresh(); });
}

void ShellDesktopActions::focusSearch()
{
    QLineEdit *field = m_shell.topBar()->searchField();
    field->setFocus(Qt::ShortcutFocusReason);
    // Selecting the existing text lets typing after Ctrl+F replace the previous query.
    field->selectAll();
}

// The filter is installed on the application, so it sees every object's events. It ignores all but
// drag events aimed at the shell or its descendants.
bool ShellDesktopActions::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || (widget != &m_shell && !m_shell.isAncestorOf(widget)))
        return QObject::eventFilter(watched, event);
    auto *drag = static_cast<QDropEvent *>(event);
    // The window itself takes any local file or folder (the import says what
    // it cannot read); a widget inside it gives up map files and folders
    // only, and keeps other drops (text, other files) for itself.
    const QStringList paths =
        widget == &m_shell ? droppedLocalPaths(drag->mimeData()) : droppedMapPaths(drag->mimeData());
    // A child widget with no map files among the drop keeps the event, so text dragged into the
    // search box still works.
    if (widget != &m_shell && paths.isEmpty())
        return QObject::eventFilter(watched, event);
    if (type != QEvent::Drop) {
        if (!m_shell.state().loading() && !paths.isEmpty())
            drag->acceptProposedAction();
        else
            drag->ignore();
        // Returning true for handled drag events keeps them from the child widget, so a field
        // never takes the file's path as text.
        return true;
    }
    if (paths.isEmpty()) {
        drag->ignore();
        return true;
    }
    drag->acceptProposedAction();
    // One analysis at a time: the first item is imported.
    if (importPath(paths.first()) && paths.size() > 1)
        m_shell.toaster()->toast(QStringLiteral("Importing ") + QFileInfo(paths.first()).fileName()
                                 + QStringLiteral(" only: drop one file or folder at a time."));
    return true;
}

} // namespace ostrel
