#pragma once
// Openers, for the dialog tables, of the dialogs that a page, a drawer or
// another dialog opens: each makes what the dialog needs under `parent`,
// opens the dialog and completes once it has closed and what was made for
// it is gone.
#include "import/views/import_page.h"
#include "pins/views/pin_edit_dialog.h"
#include "reporting/views/operations_report_page.h"
#include "reporting/views/reporting_hub_page.h"
#include "settings/views/workspace_users_page.h"
#include "shell/views/modal_dialog.h"
#include "shell/views/shell_colors.h"

#include "common/preferences.h"
#include "common/task_runner.h"
#include "reporting/logic/report_folder.h"

#include "test_support.h"

#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <functional>

namespace ostrel::test {

using DialogOpener = std::function<QCoro::Task<>(QWidget *)>;

// The colours of the theme `parent` is painted in, for the pages made under it.
inline ShellColors colorsUnder(const QWidget *parent)
{
    return ShellColors::forTheme(parent->palette().color(QPalette::Window).lightnessF() < 0.5);
}

// Each names its task before awaiting it (temporaries inside a co_await
// expression are miscompiled by GCC 12).

// "Edit Preview Summary" over the Manager Edit dialog of `asset`, every
// text field of which holds `typed` (so every field is a change to show).
inline DialogOpener editPreviewOpener(WorkspaceAsset asset, QString typed)
{
    return [asset, typed](QWidget *parent) -> QCoro::Task<> {
        QPointer<PinEditDialog> edit = new PinEditDialog(asset, PinPanelColors{}, parent);
        for (QLineEdit *line : edit->findChildren<QLineEdit *>())
            line->setText(typed);
        for (QPlainTextEdit *area : edit->findChildren<QPlainTextEdit *>())
            area->setPlainText(typed);
        QCoro::Task<int> editing = runModal(edit);
        edit->showPreview();
        if (QPointer<QDialog> preview = edit->previewDialog()) {
            auto closed = qCoro(preview.data(), &QDialog::finished);
            co_await std::move(closed);
        }
        if (edit)
            edit->reject();
        co_await std::move(editing);
        delete edit.data();
    };
}

// A Workspace Users page under `parent` whose flows run on `tasks`.
inline WorkspaceUsersPage *usersPageUnder(QWidget *parent, TaskRunner *tasks)
{
    auto *page = new WorkspaceUsersPage(parent);
    PageContext context;
    context.colors = colorsUnder(parent);
    context.isDark = parent->palette().color(QPalette::Window).lightnessF() < 0.5;
    context.tasks = tasks;
    page->update(context);
    return page;
}

// "Edit user" of the Workspace Users page for `user`.
inline DialogOpener workspaceUserOpener(WorkspaceUser user)
{
    return [user](QWidget *parent) -> QCoro::Task<> {
        TaskRunner tasks;
        QPointer<WorkspaceUsersPage> page = usersPageUnder(parent, &tasks);
        const TaskHandle editing = page->editExisting(user);
        auto ended = editing.finished();
        co_await std::move(ended);
        delete page.data();
    };
}

// "Remove workspace user?" of the Workspace Users page for `user`.
inline DialogOpener workspaceUserRemovalOpener(WorkspaceUser user)
{
    return [user](QWidget *parent) -> QCoro::Task<> {
        TaskRunner tasks;
        QPointer<WorkspaceUsersPage> page = usersPageUnder(parent, &tasks);
        const TaskHandle removing = page->removeUser(user);
        auto ended = removing.finished();
        co_await std::move(ended);
        delete page.data();
    };
}

// "Create Workspace" of the import page, its name field holding `suggested`
// (`store` is the page's, not owned).
inline DialogOpener importNameOpener(QString suggested, Preferences *store)
{
    return [suggested, store](QWidget *parent) -> QCoro::Task<> {
        TaskRunner tasks;
        ImportPageServices services;
        services.store = store;
        services.tasks = &tasks;
        QPointer<ImportPage> page = new ImportPage(colorsUnder(parent), ImportPageCallbacks{}, services, parent);
        auto asking = page->askWorkspaceName(suggested);
        co_await std::move(asking);
        delete page.data();
    };
}

// "Reporting period" of the operations report of `workspace`.
inline DialogOpener reportPeriodOpener(WorkspaceRecord workspace)
{
    return [workspace](QWidget *parent) -> QCoro::Task<> {
        QPointer<OperationsReportPage> page = new OperationsReportPage(workspace, colorsUnder(parent), {}, parent);
        page->setTaskRunner(&ostrel::test::testTaskRunner());
        const TaskHandle picking = page->pickDateRange();
        auto ended = picking.finished();
        co_await std::move(ended);
        delete page.data();
    };
}

// "Delete report?" of the generated-reports drawer of `workspace`, for a
// report named `fileName` (never deleted: the tables only cancel it).
inline DialogOpener deleteReportOpener(WorkspaceRecord workspace, QString fileName)
{
    return [workspace, fileName](QWidget *parent) -> QCoro::Task<> {
        QPointer<GeneratedReportsDrawer> drawer =
            new GeneratedReportsDrawer(workspace, colorsUnder(parent), nullptr, parent);
        drawer->setTaskRunner(&ostrel::test::testTaskRunner());
        const TaskHandle removing =
            drawer->remove(QFileInfo(QDir(managerReportDirectoryFor(workspace)).filePath(fileName)));
        auto ended = removing.finished();
        co_await std::move(ended);
        delete drawer.data();
    };
}

} // namespace ostrel::test
