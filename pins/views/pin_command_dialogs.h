#pragma once
// The questions of the manager's pin commands as modal widgets, opened
// without blocking the UI thread: live creation, live push and delete. A
// dialog whose parent goes away answers no.
#include "pins/logic/manager_pin_commands.h"

#include <QPointer>
#include <QWidget>

namespace ostrel {

class WidgetPinCommandDialogs : public PinCommandDialogs
{
public:
    explicit WidgetPinCommandDialogs(QWidget *parent);

    QCoro::Task<bool> confirmCreateLivePin(CreateLivePinQuestion question) override;
    QCoro::Task<std::optional<bool>> confirmLivePinEdit(LiveEditQuestion question) override;
    QCoro::Task<bool> confirmDeletePin(DeletePinQuestion question) override;

    static constexpr const char *kCreateDialog = "createLivePinDialog";
    static constexpr const char *kPushDialog = "pushLiveEditDialog";
    static constexpr const char *kDeleteDialog = "deletePinDialog";

private:
    QPointer<QWidget> m_parent;
};

} // namespace ostrel
