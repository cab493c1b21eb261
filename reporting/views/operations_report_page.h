#pragma once
// The operations report page shown over the Reports page: the manager sets
// the files / layers and the period in scope, sees the counts of the
// records in scope and generates the PDF, which is written into the
// workspace's report folder and opened.
#include "reporting/logic/operations_report_record.h"
#include "reporting/logic/report_map_view.h"
#include "reporting/logic/report_photo_fetch.h"
#include "reporting/views/report_map_snapshot.h"
#include "reporting/views/reporting_hub_page.h"
#include "shell/views/shell_colors.h"
#include "workspace/logic/workspace_model.h"

#include <QByteArray>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace ostrel {

class ToastOverlay;

class OperationsReportPage : public ReportRoute
{
    Q_OBJECT
public:
    OperationsReportPage(const WorkspaceRecord &workspace, const ShellColors &colors,
                         std::function<void()> onGenerated, QWidget *parent = nullptr);

    // The factory the Reports page opens this page with; `fetchPhoto` gives
    // the photographs that are neither data addresses nor a local import's
    // files (fetched on the UI thread before the document is built), and
    // `mapSnapshot` the map picture (the program's own capture when empty).
    static ReportRouteFactory factory(ReportPhotoFetch fetchPhoto = {},
                                      ReportMapSnapshot mapSnapshot = {});
    void setPhotoFetch(ReportPhotoFetch fetch)
    {
        m_fetchPhoto = std::move(fetch);
    }
    // Empty sets the program's own capture back.
    void setMapSnapshot(ReportMapSnapshot capture);

    const QStringList &allFileNames() const { return m_allFileNames; }
    const QSet<QString> &selectedFiles() const { return m_selectedFiles; }
    bool allDates() const { return m_allDates; }
    void setAllDates(bool on);
    const std::optional<ReportDateRange> &range() const { return m_range; }
    void setRange(const ReportDateRange &range); // also turns all dates off
    QList<WorkspaceAsset> fileScopedAssets() const;
    QList<OperationsReportRecord> recordsInScope() const;
    QString periodLabel() const;
    bool isBusy() const { return m_busy; }
    QString progressText() const { return m_progress; }
    QString scopeSummary() const;
    QString currentMessage() const;

    // Open the scope checklist and the period dialog; a choice applies when
    // it is used.
    TaskHandle pickScope();
    TaskHandle pickDateRange();
    // Starts the report on the task runner; the progress shows on the page
    // and the Cancel button stops it before the file is written.
    TaskHandle generate(QList<OperationsReportRecord> records, QString periodLabel);
    // What the generate button does.
    TaskHandle generateFromPage();
    void cancelGeneration();

private:
    void showFailure(const QString &text);
    void showProgressNote(const QString &text);
    void build();
    void refresh();
    void setProgress(const QString &text);
    void close();

    WorkspaceRecord m_workspace;
    ShellColors m_colors;
    std::function<void()> m_onGenerated;
    ReportPhotoFetch m_fetchPhoto;
    ReportMapSnapshot m_mapSnapshot = programReportMapSnapshot();
    QStringList m_allFileNames;
    QSet<QString> m_selectedFiles;
    bool m_allDates = true;
    std::optional<ReportDateRange> m_range;
    bool m_busy = false;
    QString m_progress;

    QLabel *m_scopeTitle = nullptr;
    QLabel *m_scopeCount = nullptr;
    QPushButton *m_chooseFiles = nullptr;
    QLabel *m_periodText = nullptr;
    QCheckBox *m_allDatesSwitch = nullptr;
    QPushButton *m_chooseDates = nullptr;
    QList<QLabel *> m_tileValues;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressLabel = nullptr;
    QPushButton *m_generate = nullptr;
    QPushButton *m_cancel = nullptr;
    ToastOverlay *m_messages = nullptr;
    TaskHandle m_task;
};

} // namespace ostrel
