#pragma once
// The diagnostics' dialogs as modal widgets, opened without blocking the UI
// thread. A dialog whose parent goes away answers with nothing.
#include "live/diagnostics/logic/live_diagnostics.h"

#include <QPointer>
#include <QWidget>

namespace ostrel {

class WidgetLiveDiagnosticDialogs : public LiveDiagnosticDialogs
{
public:
    explicit WidgetLiveDiagnosticDialogs(QWidget *parent);

    QCoro::Task<bool> showLivePullReport(QString report) override;
    QCoro::Task<std::optional<QString>> askPinSearch() override;
    QCoro::Task<> showPinPhotoReport(QString report) override;
    QCoro::Task<std::optional<QString>> chooseReconciliationSource(ReconciliationChoice choice) override;
    QCoro::Task<> showReconciliationReport(QString report) override;

    // Object names of the dialogs, for finding them on screen.
    static constexpr const char *kLivePullDialog = "livePullDiagnosticDialog";
    static constexpr const char *kPinSearchDialog = "pinPhotoSearchDialog";
    static constexpr const char *kPinReportDialog = "pinPhotoReportDialog";
    static constexpr const char *kSourceDialog = "reconciliationSourceDialog";
    static constexpr const char *kReconciliationDialog = "reconciliationReportDialog";

private:
    QPointer<QWidget> m_parent;
};

} // namespace ostrel
