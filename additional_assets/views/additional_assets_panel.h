#pragma once
// The additional assets that field users recorded under one pin of a live
// workspace: listed from the pin's "auditAssets" collection, one asset open
// at a time with its inline editor, photographs and history. The panel lists
// when it is created, when its pin or workspace changes and after every
// successful Dashboard refresh; it offers no refresh control of its own.
#include "additional_assets/logic/additional_asset_service.h"
#include "additional_assets/logic/inline_editor_model.h"
#include "additional_assets/views/asset_photo_block.h"
#include "pins/views/pin_panel_parts.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace ostrel {

class AdditionalAssetsRefreshEpoch;

class InlineAssetEditor;
class AdditionalAssetRow;
class TaskRunner;

struct AdditionalAssetsPanelServices
{
    // Required: reads and writes the pin's assets.
    std::shared_ptr<AdditionalAssetService> service;
    // The panel lists again whenever it is raised; null: only on its own.
    AdditionalAssetsRefreshEpoch *refreshEpoch = nullptr;
    // The editor's quiet period before a save (tests shorten it).
    int saveDelayMs = InlineAssetEditorModel::kSaveDelayMs;
    // Opens the photograph dialog; empty: runModal on a VaultPhotoDialog.
    std::function<void(QDialog *)> showDialog;
    // Runs the panel's listings and dialogs: the program's runner, which
    // the panel requires.
    TaskRunner *tasks = nullptr;
};

class ManagerAdditionalAuditPanel : public QWidget
{
    Q_OBJECT
public:
    ManagerAdditionalAuditPanel(QString workspaceId, QString pinId, PinPanelColors colors,
                                AdditionalAssetsPanelServices services = {}, QWidget *parent = nullptr);
    ~ManagerAdditionalAuditPanel() override;

    // Another pin or workspace: forgets the list, the open asset and the
    // cached photographs and lists again.
    void setIds(const QString &workspaceId, const QString &pinId);

    // Lists the pin's assets (or marks one more listing while one runs);
    // listingFinished follows.
    void refresh();

    bool enabled() const { return m_enabled; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    const std::vector<AdditionalAsset> &assets() const { return m_assets; }
    std::optional<QString> expandedAssetId() const { return m_expandedAssetId; }
    int listingCount() const { return m_listings; }
    const VaultPhotoCache &vaultPhotoCache() const { return m_vaultPhotoCache; }

    // Opens the row of `assetId` (closing the open one), or closes all.
    void setExpandedAsset(const std::optional<QString> &assetId);

    QString headingText() const;
    QString emptyText() const;
    QList<AdditionalAssetRow *> rows() const { return m_rows; }
    AdditionalAssetRow *row(const QString &assetId) const;
    InlineAssetEditor *openEditor() const;

    // The panel's save operation handed to each editor: saves through the
    // guarded patch and, on success, takes the saved values and the new
    // revision into the panel's copy of the asset.
    QCoro::Task<InlineAssetEditorModel::Saved> saveGuardedAsset(Json asset, QString revision);
    // The save operation of an editor opened on `originals` (the typed
    // fields its saves are based on, updated by each save). It runs on when
    // the panel has gone (an editor that ends sends its waiting edits); only
    // a living panel takes the saved values.
    InlineAssetEditorModel::SaveOperation editorSave(std::shared_ptr<Json> originals);
    quint64 generation() const { return m_generation; }
    const QString &workspaceId() const { return m_workspaceId; }
    const QString &pinId() const { return m_pinId; }
    std::shared_ptr<AdditionalAssetService> service() const { return m_service; }
    // One photograph of an asset (the strict vault read).
    QCoro::Task<QByteArray> loadAuditVaultPhoto(QString path);
    void showAuditVaultPhoto(const QString &path);
    // The thumbnail load of a path: the cached one, else a new one kept in
    // the cache until the next successful listing or change of pin.
    std::shared_ptr<VaultPhotoLoad> thumbnailLoad(const QString &path);

Q_SIGNALS:
    void listingFinished();

private:
    void checkEnabledAndList();
    void applyEnabled(quint64 generation, bool enabled);
    void runListing();
    void finishListing(quint64 generation, std::optional<std::vector<AdditionalAsset>> assets, QString failure);
    void onWorkspaceRefreshed();
    void requestListing();
    void rebuild();
    void rebuildRows();
    void applySavedAsset(quint64 generation, const Json &asset, const SavedAsset &saved);

    QString m_workspaceId;
    QString m_pinId;
    PinPanelColors m_colors;
    AdditionalAssetsPanelServices m_services;
    std::shared_ptr<AdditionalAssetService> m_service;
    TaskRunner *m_tasks;

    bool m_enabled = false;
    bool m_loading = false;
    std::optional<QString> m_error;
    std::vector<AdditionalAsset> m_assets;
    bool m_refreshPending = false;
    std::optional<QString> m_expandedAssetId;
    VaultPhotoCache m_vaultPhotoCache;
    // Raised on every change of pin or workspace: a listing started for an
    // earlier one is dropped when it arrives.
    quint64 m_generation = 0;
    int m_listings = 0;

    QLabel *m_heading;
    QProgressBar *m_progress;
    QLabel *m_errorLabel;
    QLabel *m_empty;
    QWidget *m_rowsHost;
    QVBoxLayout *m_rowsLayout;
    QList<AdditionalAssetRow *> m_rows;
};

// One expandable row: the title and subtitle, and when open the editor, the
// photographs and the history of the asset.
class AdditionalAssetRow : public QWidget
{
    Q_OBJECT
public:
    AdditionalAssetRow(ManagerAdditionalAuditPanel *panel, const AdditionalAsset &asset, bool open,
                       const PinPanelColors &colors, int saveDelayMs, QWidget *parent);

    QString assetId() const { return m_id; }
    bool isOpen() const { return m_open; }
    QString titleText() const;
    QString subtitleText() const;
    InlineAssetEditor *editor() const { return m_editor; }
    AssetPhotoBlock *photoBlock() const { return m_photos; }
    class AssetHistoryBlock *historyBlock() const { return m_history; }
    // New listed values: the title, subtitle, photographs and history follow;
    // an open editor keeps its state.
    void setAsset(const AdditionalAsset &asset);
    void click();

private:
    void showHeader(const Json &values);
    void rebuildBlocks(const Json &values);

    ManagerAdditionalAuditPanel *m_panel;
    QString m_id;
    bool m_open;
    PinPanelColors m_colors;
    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_body = nullptr;
    InlineAssetEditor *m_editor = nullptr;
    AssetPhotoBlock *m_photos = nullptr;
    class AssetHistoryBlock *m_history = nullptr;
};

// The subtitle of a row: type "  |  " functionality, with their defaults.
QString additionalAssetSubtitle(const Json &values);
QString additionalAssetTitle(const Json &values);

} // namespace ostrel
