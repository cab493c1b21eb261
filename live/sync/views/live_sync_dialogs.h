#pragma once
// The live sync's dialogs as modal widgets, opened without blocking the UI
// thread. A dialog whose parent goes away answers with nothing.
#include "live/sync/live_sync_interfaces.h"

#include <QPointer>
#include <QWidget>

class QDialog;

namespace ostrel {

class WidgetLiveSyncDialogs : public LiveSyncDialogs
{
public:
    explicit WidgetLiveSyncDialogs(QWidget *parent);

    QCoro::Task<std::optional<QString>> askLiveWorkspaceCode() override;
    QCoro::Task<std::optional<QString>> askNewLiveWorkspaceName(QString initialName, int pinCount) override;
    QCoro::Task<> showLiveWorkspaceCreated(QString siteName, QString code) override;
    QCoro::Task<std::optional<QString>> askLiveTargetForLocalEdit(LocalEditTargetQuestion question) override;

    // Object names of the dialogs, for finding them on screen.
    static constexpr const char *kConnectDialog = "connectLiveWorkspaceDialog";
    static constexpr const char *kCreateDialog = "createLiveWorkspaceDialog";
    static constexpr const char *kCreatedDialog = "liveWorkspaceCreatedDialog";
    static constexpr const char *kLocalEditDialog = "pushLocalEditDialog";

private:
    QPointer<QWidget> m_parent;
};

} // namespace ostrel
