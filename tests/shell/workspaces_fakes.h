/*
 * Builders and recording fakes for the My Workspaces tests. assetAt and workspaceRecord each fill
 * a Fields struct and wrap it in a record. The fakes keep every message, duration, folder title
 * and command name in public lists, in call order, so tests can read them back. contextWith puts a
 * list, a current workspace and a command table into a page context for the workspaces page. A
 * RecordingCommands must outlive any page given its commands, because each stored lambda captures
 * its this pointer.
 */
#pragma once
// Builders and stand-ins shared by the My Workspaces tests.
#include "shell/pages/workspaces/folder_picker.h"
#include "shell/pages/workspaces/page_snack_bar.h"
#include "shell/views/shell_page.h"
#include "workspace/logic/workspace_model.h"

#include "test_support.h"

#include <QStringList>

#include <chrono>
#include <utility>

namespace ostrel::test {

// Photo names are built from the id and a counter, so assetAt("a1", ..., 2) adds "a1_0.jpg" and
// "a1_1.jpg"; a zero or negative count adds none.
inline WorkspaceAsset assetAt(const QString &id, const QString &name, double lat, double lng,
                              const QStringList &fileIds = {}, const QStringList &fileNames = {}, int photos = 0)
{
    WorkspaceAsset::Fields f;
    f.id = id;
    f.name = name;
    f.lat = lat;
    f.lng = lng;
    f.fileIds = fileIds;
    f.fileNames = fileNames;
    for (int i = 0; i < photos; ++i)
        f.operationalPhotoNames.append(QStringLiteral("%1_%2.jpg").arg(id).arg(i));
    return WorkspaceAsset(std::move(f));
}

// With the defaults the record is a local import with no remote id; pass "firestore" and a remote
// id to build a linked live copy.
inline WorkspaceRecord workspaceRecord(const QString &id, const QString &name, QList<WorkspaceAsset> assets = {},
                                       const QString &sourceType = QStringLiteral("local_import"),
                                       std::optional<QString> remoteId = std::nullopt)
{
    WorkspaceRecord::Fields f;
    f.id = id;
    f.name = name;
    f.assets = std::move(assets);
    f.sourceType = sourceType;
    f.remoteWorkspaceId = std::move(remoteId);
    return WorkspaceRecord(std::move(f));
}

class FakeSnackBar : public PageSnackBar
{
public:
    // Stores the message and the duration instead of showing anything, so tests can compare the
    // exact texts.
    void showSnackBar(const QString &message, std::chrono::milliseconds duration) override
    {
        messages.append(message);
        durations.append(duration);
    }
    QStringList messages;
    QList<std::chrono::milliseconds> durations;
};

class FakeFolderPicker : public FolderPicker
{
public:
    // Returns answer without opening a dialog, and keeps the title for checks; answer stays empty
    // unless a test sets it.
    QCoro::Task<QString> pickFolder(QWidget *, QString title) override
    {
        titles.append(title);
        co_return answer;
    }
    QString answer;
    QStringList titles;
};

// Shell commands that record what they were asked, in order.
struct RecordingCommands {
    QStringList calls;
    ShellCommands commands;

    // Copying is deleted because every lambda captures this, so a copy's commands would still
    // write to the original's calls list.
    RecordingCommands(const RecordingCommands &) = delete;
    RecordingCommands &operator=(const RecordingCommands &) = delete;
    RecordingCommands()
    {
        commands.connectWorkspace = [this]() -> QCoro::Task<> { return record(QStringLiteral("connect")); };
        commands.renameWorkspace = [this]() -> QCoro::Task<> { return record(QStringLiteral("rename")); };
        commands.importLogo = [this]() -> QCoro::Task<> { return record(QStringLiteral("logo")); };
        commands.refresh = [this]() -> QCoro::Task<> { return record(QStringLiteral("refresh")); };
        // Commands that take an id record it after a prefix, so deleteWorkspace("w2") records
        // "delete:w2".
        commands.deleteWorkspace = [this](QString id) { return record(QStringLiteral("delete:") + id); };
        commands.selectWorkspace = [this](QString id) { return record(QStringLiteral("select:") + id); };
        commands.goToWorkspace = [this](QString id) { return record(QStringLiteral("goto:") + id); };
        commands.previewSendToLive = [this](QString id) { return record(QStringLiteral("preview:") + id); };
    }

    // Appends the call name to calls and completes without awaiting anything.
    QCoro::Task<> record(QString call)
    {
        calls.append(call);
        co_return;
    }
};

// Colors come from forTheme(true), and tasks come from the shared test runner. The commands
// pointer is only stored here, so the table it points to must outlive the page.
inline PageContext contextWith(const QList<WorkspaceRecord> &workspaces, const WorkspaceRecord &current,
                               const ShellCommands *commands)
{
    PageContext context;
    context.page = ManagerPage::workspaces;
    context.workspace = current;
    context.workspaces = workspaces;
    context.colors = ShellColors::forTheme(true);
    context.commands = commands;
    context.tasks = &ostrel::test::testTaskRunner();
    return context;
}

} // namespace ostrel::test
