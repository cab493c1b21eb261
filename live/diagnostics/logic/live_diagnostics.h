#pragma once
// The shell's three read-only live diagnostics: they read the selected live
// workspace, build a report and show it. They write nothing; while they read
// they hold the shell's live-task state, and they refuse to start while
// another live task (a refresh, a send) holds it.
#include "workspace/logic/workspace_model.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class FirestoreClient;
class OstrelManagerShellState;

struct ReconciliationChoice {
    QString liveName;
    QString liveId;
    QList<WorkspaceRecord> sources; // most assets first
    int preselected = 0;
};

class LiveDiagnosticDialogs
{
public:
    virtual ~LiveDiagnosticDialogs() = default;
    // "Live Pull Diagnostic": true when closed by "Force rebuild from Firestore".
    virtual QCoro::Task<bool> showLivePullReport(QString report) = 0;
    // "Pin & Photo Diagnostic" search: the typed text trimmed, or nothing.
    virtual QCoro::Task<std::optional<QString>> askPinSearch() = 0;
    virtual QCoro::Task<> showPinPhotoReport(QString report) = 0;
    // "Read-only Workspace Reconciliation V2": the chosen source's id, or nothing.
    virtual QCoro::Task<std::optional<QString>> chooseReconciliationSource(ReconciliationChoice choice) = 0;
    // "Workspace Reconciliation V2 — Read only", with "Copy report".
    virtual QCoro::Task<> showReconciliationReport(QString report) = 0;
};

struct LiveDiagnosticsDependencies {
    // The live database gateway (required).
    std::shared_ptr<FirestoreClient> firestore;
    // Null: no dialog shows (every question is answered with nothing).
    std::shared_ptr<LiveDiagnosticDialogs> dialogs;
    // The ordinary refresh with toasts, run by "Force rebuild from Firestore".
    std::function<QCoro::Task<>()> refresh;
};

struct LiveDiagnosticsContext;

class LiveDiagnostics : public QObject
{
    Q_OBJECT
public:
    // Becomes a child of `shell`, so it lives exactly as long as the shell.
    LiveDiagnostics(OstrelManagerShellState &shell, LiveDiagnosticsDependencies dependencies);
    ~LiveDiagnostics() override;

    // Each never fails: every outcome is a toast or a dialog.
    QCoro::Task<> showLivePullDiagnostic();
    QCoro::Task<> showPinPhotoDiagnostic();
    QCoro::Task<> showWorkspaceReconciliation();

private:
    std::shared_ptr<LiveDiagnosticsContext> m_context;
};

} // namespace ostrel
