#pragma once
// The Reports page: cards that open the asset assessment and operations
// report pages, and the drawer of the PDFs written into the workspace's
// report folder, where each can be opened or deleted.
#include "common/task_runner.h"
#include "shell/views/shell_page.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>

class QDialog;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QToolButton;

namespace ostrel {

class DesktopOpener;
class ToastOverlay;

// Opens a report just written with the system's viewer; false when that
// failed.
using ReportOpener = std::function<bool(const QString &path)>;

// A report page shown over the hub: built with the workspace, the colours
// and the after-generation callback; it emits `finished` (see
// ReportRoute) when it closes.
class ReportRoute : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    // The runner of the route's long flows: the program's, which the
    // Reports page hands in (and a test). It is required before a flow starts.
    void setTaskRunner(TaskRunner *tasks) { m_tasks = tasks; }
    TaskRunner &taskRunner();
    // How a report the route wrote is opened; the Reports page hands in the
    // program's desktop opener. Unset, nothing opens.
    void setReportOpener(ReportOpener opener) { m_reportOpener = std::move(opener); }
    const ReportOpener &reportOpener() const { return m_reportOpener; }
    // Opens `path` with `opener` a moment later (once the route has closed,
    // so the viewer comes up over the hub) when the file exists; never
    // reports anything. Static: the route may be gone by then.
    static void openGeneratedReport(ReportOpener opener, const QString &path);
signals:
    void finished();
    // A message for the user that should outlive the route (the Reports
    // page shows it).
    void notice(const QString &text);

protected:
    // The file / layer checklist (see runFileChecklistDialog) over this
    // route, on its runner: `chosen` gets the ticked names when the dialog
    // is used, while the route lives.
    TaskHandle pickFiles(const char *objectName, QStringList names, QSet<QString> selected,
                         std::function<void(QSet<QString>)> chosen);
    // `dialog` (a child of this route) run modally on the route's runner:
    // `closed` gets its result code while the route and the dialog live,
    // and the dialog goes afterwards.
    TaskHandle runDialog(const QString &name, QDialog *dialog, std::function<void(int code)> closed);

private:
    QPointer<TaskRunner> m_tasks;
    ReportOpener m_reportOpener;
};

using ReportRouteFactory = std::function<ReportRoute *(const WorkspaceRecord &workspace, const ShellColors &colors,
                                                       std::function<void()> onGenerated, QWidget *parent)>;

// The drawer of generated reports. It lists the folder once when built; the
// hub builds a new one each time its revision rises.
class GeneratedReportsDrawer : public QWidget
{
    Q_OBJECT
public:
    GeneratedReportsDrawer(const WorkspaceRecord &workspace, const ShellColors &colors, ToastOverlay *messages,
                           QWidget *parent = nullptr);

    const QList<QFileInfo> &files() const { return m_files; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QString headerTitle() const;
    QString headerSubtitle() const;

    // The program's task runner; required before a report is removed.
    void setTaskRunner(TaskRunner *tasks) { m_tasks = tasks; }
    // The program's desktop opener (not owned); null: nothing opens.
    void setDesktopOpener(DesktopOpener *opener) { m_opener = opener; }

    void load();
    // Opens the report through the desktop opener; says so when it is gone,
    // and in a dialog that offers its path when nothing could open it.
    void open(const QFileInfo &file);
    // Asks, then removes the file and lists the folder again.
    TaskHandle remove(QFileInfo file);

private:
    void rebuild();
    TaskRunner &taskRunner();

    QPointer<TaskRunner> m_tasks;
    DesktopOpener *m_opener = nullptr;
    QString m_folder;
    ShellColors m_colors;
    QPointer<ToastOverlay> m_messages;
    QList<QFileInfo> m_files;
    bool m_expanded = false;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_chevron = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
};

class ReportingHubPage : public ShellPage
{
    Q_OBJECT
public:
    explicit ReportingHubPage(QWidget *parent = nullptr);
    void update(const PageContext &context) override;

    // Replaces the page a card opens (the operations report has none yet).
    void setAssetReportFactory(ReportRouteFactory factory) { m_assetFactory = std::move(factory); }
    void setOperationsReportFactory(ReportRouteFactory factory) { m_operationsFactory = std::move(factory); }
    // Opens the generated reports (not owned).
    void setDesktopOpener(DesktopOpener *opener);

    int drawerRevision() const { return m_drawerRevision; }
    GeneratedReportsDrawer *drawer() const { return m_drawer; }
    ReportRoute *currentRoute() const { return m_route; }
    void refreshReports();
    void openAssetReport();
    void openOperationsReport();
    QString currentMessage() const;

private:
    void build();
    void rebuildDrawer();
    void pushRoute(const ReportRouteFactory &factory);

    WorkspaceRecord m_workspace;
    ShellColors m_colors;
    bool m_built = false;
    int m_drawerRevision = 0;
    ReportRouteFactory m_assetFactory;
    ReportRouteFactory m_operationsFactory;
    DesktopOpener *m_opener = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_hub = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPointer<GeneratedReportsDrawer> m_drawer;
    QPointer<ReportRoute> m_route;
    ToastOverlay *m_messages = nullptr;
    QPointer<TaskRunner> m_tasks;
};

} // namespace ostrel
