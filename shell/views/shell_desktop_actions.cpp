#include "shell/views/shell_desktop_actions.h"

#include "shell/views/ostrel_manager_shell.h"
#include "shell/views/page_host.h"
#include "shell/views/shell_feedback.h"
#include "shell/views/top_bar.h"
#include "workspace/logic/shell_state.h"

#include "common/task_runner.h"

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
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (QFileInfo::exists(path))
            paths << path;
    }
    return paths;
}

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
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, action = actions[i]] {
            if (!m_shell.state().loading())
                action();
        });
    }
    shell.setAcceptDrops(true);
    shell.installEventFilter(this);
}

bool ShellDesktopActions::importPath(const QString &path)
{
    if (m_shell.state().loading())
        return false;
    m_shell.state().setPage(ManagerPage::importWizard);
    ShellPage *page = m_shell.pageHost()->currentPage();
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
    if (!page || !page->runAction(PageAction::newPin))
        m_shell.toaster()->toast(QStringLiteral("Choose a workspace to add a pin to."));
}

void ShellDesktopActions::refresh()
{
    ShellPage *page = m_shell.pageHost()->currentPage();
    if (page && page->runAction(PageAction::refresh))
        return;
    if (const auto refresh = m_shell.commands().refresh)
        m_shell.tasks().start(&m_shell, QStringLiteral("Refresh"), [refresh](TaskControl) { return refresh(); });
}

void ShellDesktopActions::focusSearch()
{
    QLineEdit *field = m_shell.topBar()->searchField();
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

bool ShellDesktopActions::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != &m_shell)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!m_shell.state().loading() && !droppedLocalPaths(drag->mimeData()).isEmpty())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList paths = droppedLocalPaths(drop->mimeData());
        if (paths.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // One analysis at a time: the first item is imported.
        if (importPath(paths.first()) && paths.size() > 1)
            m_shell.toaster()->toast(QStringLiteral("Importing ") + QFileInfo(paths.first()).fileName()
                                     + QStringLiteral(" only: drop one file or folder at a time."));
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace ostrel
