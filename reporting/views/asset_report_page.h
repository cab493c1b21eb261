#pragma once
// The asset assessment report page: the manager narrows the report to some
// of the workspace's files or layers, sees five counts of that scope and
// generates the PDF into the workspace's report folder. On success the page
// closes and the new PDF opens.
#include "common/json.h"
#include "reporting/logic/report_map_view.h"
#include "reporting/logic/report_photo_fetch.h"
#include "reporting/views/reporting_hub_page.h"

#include <QSet>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QGridLayout;

namespace ostrel {

class AuthClient;
class FirestoreClient;
class HttpClient;
class Preferences;
class ToastOverlay;

struct AssetReportServices
{
    // The additional assets of the scoped pins, read afresh; reports
    // "Loading additional Assets i/n..." as it goes.
    std::function<QCoro::Task<std::vector<Json>>(WorkspaceRecord, QList<WorkspaceAsset>,
                                                 std::function<void(const QString &)>)>
        loadAdditionalAssets;
    // The PNG map snapshot of the pins; nothing when none.
    std::function<QCoro::Task<std::optional<ReportMapImage>>(WorkspaceRecord, QList<WorkspaceAsset>)> captureMap;
    // Photographs that are neither data addresses nor a local import's
    // files, fetched on the UI thread before the document is built.
    ReportPhotoFetch fetchPhoto;
};

// Photographs found the way the gallery finds them (the photo vault through
// `gateway`, the recent imports in `store`, downloads through `http` as
// `auth`'s user); all must outlive every fetch.
ReportPhotoFetch programReportPhotoFetch(HttpClient &http, AuthClient *auth, Preferences &store,
                                         std::shared_ptr<FirestoreClient> gateway);

// The program's services: the live workspace read through `gateway` (the
// live database gateway) as its signed-in user, the report map snapshot,
// photographs found the way the gallery finds them (`http` and `auth` for
// downloads; `store` holds the recent imports searched for local photos).
// All must outlive the pages given them.
AssetReportServices assetReportServices(HttpClient &http, AuthClient *auth, Preferences &store,
                                        std::shared_ptr<FirestoreClient> gateway);

class AssetAssessmentReportPage : public ReportRoute
{
    Q_OBJECT
public:
    AssetAssessmentReportPage(const WorkspaceRecord &workspace, const ShellColors &colors,
                              std::function<void()> onGenerated, AssetReportServices services,
                              QWidget *parent = nullptr);

    const QSet<QString> &selectedFiles() const { return m_selectedFiles; }
    void setSelectedFiles(QSet<QString> files);
    QList<WorkspaceAsset> scopedAssets() const;
    bool isBusy() const { return m_busy; }
    QString progressText() const { return m_progress; }
    QString scopeTitle() const;
    QString scopeCount() const;
    QPushButton *generateButton() const { return m_generate; }
    QString currentMessage() const;

    // Opens the scope checklist; the choice applies when it is used.
    TaskHandle pickScope();
    // Starts the report on the task runner; the progress shows on the page
    // and the Cancel button stops it before the file is written.
    TaskHandle generate();
    void cancelGeneration();
    QPushButton *cancelButton() const { return m_cancel; }

private:
    void refresh();
    void setProgress(const QString &text);

    WorkspaceRecord m_workspace;
    ShellColors m_colors;
    std::function<void()> m_onGenerated;
    AssetReportServices m_services;
    QStringList m_allFileNames;
    QSet<QString> m_selectedFiles;
    bool m_busy = false;
    QString m_progress;

    QLabel *m_scopeTitle = nullptr;
    QLabel *m_scopeCount = nullptr;
    QPushButton *m_choose = nullptr;
    QList<QLabel *> m_tileValues;
    QProgressBar *m_bar = nullptr;
    QLabel *m_progressLabel = nullptr;
    QPushButton *m_generate = nullptr;
    QPushButton *m_cancel = nullptr;
    ToastOverlay *m_messages = nullptr;
    TaskHandle m_task;
};

ReportRouteFactory assetReportRouteFactory(AssetReportServices services);

} // namespace ostrel
