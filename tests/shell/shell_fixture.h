/*
 * Helpers that build the data and shells the shell tests run against. makeAsset and makeWorkspace
 * fill a Fields struct and construct a record from it. storeWith serializes such records into a
 * fresh preferences store along with a selected id. loadedShell opens a shell over a store and
 * returns once its state reports loading done. StyleChanges is an event filter that tallies the
 * style-change events of the widgets it watches.
 */
#pragma once
#include "shell/views/ostrel_manager_shell.h"
#include "workspace/logic/shell_state.h"
#include "workspace/logic/workspace_model.h"

#include "common/preferences.h"

#include "test_support.h"

#include <QEvent>
#include <QJsonArray>
#include <QObject>

#include <memory>

namespace ostrel::test {

// Counts the style changes of the widgets it is installed on (a restyle of
// a page or frame reaches every child).
struct StyleChanges : QObject
{
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The comparison adds 1 for a StyleChange event and 0 for any other.
        count += event->type() == QEvent::StyleChange;
        // Returning false lets every event reach its widget, so counting never changes what the
        // widget sees.
        return false;
    }
};

// The name is derived from the id: id "7" gives "Pin 7". By default there are no file ids and no
// open issue.
inline WorkspaceAsset makeAsset(const QString &id, QStringList fileNames, QStringList fileIds = {}, bool issue = false)
{
    WorkspaceAsset::Fields f;
    f.id = id;
    f.name = QStringLiteral("Pin ") + id;
    f.fileNames = std::move(fileNames);
    f.fileIds = std::move(fileIds);
    f.issueOpen = issue;
    return WorkspaceAsset(f);
}

// By default the workspace has no remote id and an empty last-sync string.
inline WorkspaceRecord makeWorkspace(const QString &id, const QString &name, QList<WorkspaceAsset> assets = {},
                                     std::optional<QString> remote = std::nullopt, QString lastSync = QString())
{
    WorkspaceRecord::Fields f;
    f.id = id;
    f.name = name;
    f.assets = std::move(assets);
    f.remoteWorkspaceId = std::move(remote);
    f.lastSyncIso = std::move(lastSync);
    return WorkspaceRecord(f);
}

// A preferences store holding `workspaces` with `selected` as the selection.
inline std::unique_ptr<Preferences> storeWith(const QList<WorkspaceRecord> &workspaces, const QString &selected)
{
    auto prefs = std::make_unique<Preferences>();
    // Each record's toJson() goes into one JSON array, which is dumped to a string and stored
    // under the workspaces key.
    Json list = Json::array();
    for (const auto &w : workspaces)
        list.push_back(w.toJson());
    // Both writes are awaited, so the store holds the list and the selection before it is
    // returned.
    await(prefs->setString(QString::fromUtf8(OstrelManagerShellState::kWorkspacesKey), fromStd(list.dump())));
    await(prefs->setString(QString::fromUtf8(OstrelManagerShellState::kSelectedWorkspaceKey), selected));
    return prefs;
}

// A loaded shell of the given size.
inline std::unique_ptr<OstrelManagerShell> loadedShell(Preferences *prefs, QSize size = QSize(1400, 800),
                                                       ShellExtensions ext = {})
{
    auto shell = std::make_unique<OstrelManagerShell>(*prefs, ostrel::test::testTaskRunner(), true, std::move(ext));
    shell->resize(size);
    shell->show();
    waitUntil([&] { return !shell->state().loading(); });
    // Once loading ends, processEvents lets the updates queued by it run before the caller
    // inspects the shell.
    QCoreApplication::processEvents();
    return shell;
}

} // namespace ostrel::test
