/*
 * A panel that lists a pin's additional assets. Each asset gets a row, and at most one row is
 * expanded with an inline editor, a photo block and a history block. On construction the panel
 * asks the service whether a user is signed in. When enabled it shows itself and requests a
 * listing. A generation counter, bumped whenever the ids change, makes late answers for earlier
 * ids drop out. Listings run one at a time, and requests made during one collapse into a single
 * rerun. Editors save through editorSave, whose result is written back into the panel's copy of
 * the asset so a reopened row starts from the saved values and revision.
 */
#include "additional_assets/views/additional_assets_panel.h"

#include "additional_assets/logic/asset_values.h"
#include "additional_assets/views/asset_history_block.h"
#include "additional_assets/views/inline_asset_editor.h"

#include "common/error.h"
#include "common/task_runner.h"
#include "net/http_client.h"
#include "shell/views/icon_font.h"
#include "shell/views/modal_dialog.h"
#include "shell/views/shell_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

using additional_assets::asText;
using additional_assets::sameValue;

namespace {

const QColor kRed(0xEF, 0x53, 0x50);

// A non-object gives null, which the title and subtitle turn into their fallback texts.
Json valueOf(const Json &values, const char *key)
{
    return values.is_object() ? values.value(key, Json()) : Json();
}

} // namespace

// An empty or missing name reads "Unnamed Asset".
QString additionalAssetTitle(const Json &values)
{
    const QString name = asText(valueOf(values, "name"));
    return name.isEmpty() ? QStringLiteral("Unnamed Asset") : name;
}

// Example: type "Pump" with no functionality gives "Pump  |  Not assessed"; no type at all gives
// "Asset".
QString additionalAssetSubtitle(const Json &values)
{
    QString type = asText(valueOf(values, "assetType"));
    if (type.isEmpty())
        type = QStringLiteral("Asset");
    QString functionality = asText(valueOf(values, "functionalityStatus"));
    if (functionality.isEmpty())
        functionality = QStringLiteral("Not assessed");
    return type + QStringLiteral("  |  ") + functionality;
}

// ---------------------------------------------------------------------------

ManagerAdditionalAuditPanel::ManagerAdditionalAuditPanel(QString workspaceId, QString pinId, PinPanelColors colors,
                                                         AdditionalAssetsPanelServices services, QWidget *parent)
    : QWidget(parent), m_workspaceId(std::move(workspaceId)), m_pinId(std::move(pinId)), m_colors(colors),
      m_services(std::move(services)), m_tasks(m_services.tasks)
{
    // Every listing, check and dialog below goes through the task runner, so the panel refuses to
    // run without one.
    if (!m_tasks)
        qFatal("The additional-assets panel was built without the program's task runner");
    setObjectName(QStringLiteral("additionalAssetsPanel"));
    m_service = m_services.service;
    Q_ASSERT(m_service);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);
    m_heading = makeLabel(QString(), colors.text, this, true);
    m_heading->setObjectName(QStringLiteral("additionalAssetsHeading"));
    layout->addWidget(m_heading);
    m_progress = new QProgressBar(this);
    // A zero range makes the bar an indeterminate busy indicator.
    m_progress->setRange(0, 0);
    m_progress->setFixedHeight(3);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    m_errorLabel = makeLabel(QString(), kRed, this);
    m_errorLabel->setObjectName(QStringLiteral("additionalAssetsError"));
    m_errorLabel->setWordWrap(true);
    layout->addWidget(m_errorLabel);
    m_empty = makeLabel(QStringLiteral("No additional cloud Audits found."), colors.muted, this);
    m_empty->setObjectName(QStringLiteral("additionalAssetsEmpty"));
    layout->addWidget(m_empty);
    m_rowsHost = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(4);
    layout->addWidget(m_rowsHost);

    // Optional: without an epoch the panel never re-checks on its own.
    if (m_services.refreshEpoch)
        connect(m_services.refreshEpoch, &AdditionalAssetsRefreshEpoch::changed, this,
                [this](int) { onWorkspaceRefreshed(); });
    // Hidden until the sign-in check says yes; rebuild still fills the labels so the first state
    // is consistent.
    setVisible(false);
    rebuild();
    checkEnabledAndList();
}

ManagerAdditionalAuditPanel::~ManagerAdditionalAuditPanel() = default;

void ManagerAdditionalAuditPanel::checkEnabledAndList()
{
    // Captured now, so an answer arriving after setIds has changed the ids is ignored by
    // applyEnabled.
    const quint64 generation = m_generation;
    // A blank workspace disables the panel without asking the service.
    if (m_workspaceId.trimmed().isEmpty()) {
        applyEnabled(generation, false);
        return;
    }
    TaskCallbacks<bool> callbacks;
    callbacks.done = [this, generation](bool signedIn) { applyEnabled(generation, signedIn); };
    // Without an answer the panel stays away; the runner logs why.
    callbacks.failed = [this, generation](const QString &) { applyEnabled(generation, false); };
    m_tasks->start<bool>(
        this, QStringLiteral("Additional assets: sign-in check"),
        [service = m_service](TaskControl) -> QCoro::Task<bool> {
            auto checking = service->hasCurrentUser();
            co_return co_await checking;
        },
        std::move(callbacks));
}

void ManagerAdditionalAuditPanel::applyEnabled(quint64 generation, bool enabled)
{
    if (generation != m_generation)
        return;
    m_enabled = enabled;
    setVisible(m_enabled);
    rebuild();
    if (m_enabled)
        requestListing();
}

// Setting the same ids changes nothing. Otherwise the cached photos, assets, expanded row and
// error are dropped before the new ids are checked.
void ManagerAdditionalAuditPanel::setIds(const QString &workspaceId, const QString &pinId)
{
    if (workspaceId == m_workspaceId && pinId == m_pinId)
        return;
    m_workspaceId = workspaceId;
    m_pinId = pinId;
    // If a listing for the old ids is still in flight, the new request only sets m_refreshPending;
    // the stale result is then discarded by generation and the rerun fetches the new ids.
    ++m_generation;
    m_vaultPhotoCache.clear();
    m_assets.clear();
    m_expandedAssetId.reset();
    m_error.reset();
    rebuild();
    checkEnabledAndList();
}

void ManagerAdditionalAuditPanel::onWorkspaceRefreshed()
{
    // A user may have signed in since the panel was made: ask again.
    if (m_enabled)
        requestListing();
    else
        checkEnabledAndList();
}

void ManagerAdditionalAuditPanel::requestListing()
{
    if (!m_enabled)
        return;
    // Only one listing runs at a time; any number of requests made meanwhile cause exactly one
    // rerun.
    if (m_loading) {
        m_refreshPending = true;
        return;
    }
    runListing();
}

void ManagerAdditionalAuditPanel::refresh()
{
    requestListing();
}

void ManagerAdditionalAuditPanel::runListing()
{
    if (!m_enabled || m_loading)
        return;
    const quint64 generation = m_generation;
    m_loading = true;
    m_error.reset();
    // Shows the progress bar and clears an earlier error before the request starts.
    rebuild();
    using Assets = std::vector<AdditionalAsset>;
    TaskCallbacks<Assets> callbacks;
    callbacks.done = [this, generation](Assets assets) { finishListing(generation, std::move(assets), QString()); };
    callbacks.failed = [this, generation](const QString &failure) { finishListing(generation, std::nullopt, failure); };
    m_tasks->start<Assets>(
        this, QStringLiteral("Additional assets: listing"),
        [service = m_service, workspaceId = m_workspaceId, pinId = m_pinId](TaskControl) -> QCoro::Task<Assets> {
            auto listing = service->listAssets(workspaceId, pinId);
            co_return co_await listing;
        },
        std::move(callbacks));
}

void ManagerAdditionalAuditPanel::finishListing(quint64 generation, std::optional<std::vector<AdditionalAsset>> assets,
                                                QString failure)
{
    // A listing for an earlier pin or workspace is dropped.
    if (generation == m_generation) {
        if (assets) {
            // A fresh listing also drops cached thumbnails, so photographs are loaded again.
            m_vaultPhotoCache.clear();
            m_assets = std::move(*assets);
            ++m_listings;
        } else {
            m_error = failure;
        }
    }
    // Cleared even for a discarded listing, so the next request is not left waiting.
    m_loading = false;
    rebuild();
    Q_EMIT listingFinished();
    if (m_refreshPending) {
        m_refreshPending = false;
        requestListing();
    }
}

void ManagerAdditionalAuditPanel::rebuild()
{
    m_heading->setText(headingText());
    m_progress->setVisible(m_loading);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    // The empty text shows only after a successful listing that found nothing.
    m_empty->setVisible(!m_loading && m_assets.empty() && !m_error);
    rebuildRows();
}

QString ManagerAdditionalAuditPanel::headingText() const
{
    return QStringLiteral("Additional Assets (") + QString::number(m_assets.size()) + QLatin1Char(')');
}

QString ManagerAdditionalAuditPanel::emptyText() const
{
    // Tests visibility relative to the panel, so a hidden panel still reports the text it would
    // show.
    return m_empty->isVisibleTo(this) ? m_empty->text() : QString();
}

void ManagerAdditionalAuditPanel::setExpandedAsset(const std::optional<QString> &assetId)
{
    m_expandedAssetId = assetId;
    rebuildRows();
}

// Reuses an old row only when both its id and its open state match. Example: expanding asset B
// finds no open row for B, so a new open row is built and B's closed row is removed. Collapsing A
// replaces its open row, and the editor on the discarded row ends.
void ManagerAdditionalAuditPanel::rebuildRows()
{
    QList<AdditionalAssetRow *> old = m_rows;
    QList<AdditionalAssetRow *> rows;
    for (const AdditionalAsset &asset : m_assets) {
        const QString id = asset.id();
        const bool open = m_expandedAssetId && *m_expandedAssetId == id;
        AdditionalAssetRow *row = nullptr;
        // takeAt removes the match, so each old row is reused at most once, even when ids repeat.
        for (int i = 0; i < old.size(); ++i) {
            if (old[i]->assetId() == id && old[i]->isOpen() == open) {
                row = old.takeAt(i);
                break;
            }
        }
        if (row)
            row->setAsset(asset);
        else
            row = new AdditionalAssetRow(this, asset, open, m_colors, m_services.saveDelayMs, m_rowsHost);
        rows << row;
    }
    // A row whose open state changed is built anew; the old one (with its
    // editor, which sends its waiting edits as it ends) goes.
    for (AdditionalAssetRow *gone : std::as_const(old)) {
        // Its editor ends now: waiting edits are queued at once.
        if (gone->editor())
            gone->editor()->model()->end();
        m_rowsLayout->removeWidget(gone);
        gone->hide();
        // Deferred deletion is needed because this can run from the row's own click, via
        // setExpandedAsset, while its mouse event is still being handled.
        gone->deleteLater();
    }
    // Removing and reinserting each row puts the layout in listing order.
    for (int i = 0; i < rows.size(); ++i) {
        m_rowsLayout->removeWidget(rows[i]);
        m_rowsLayout->insertWidget(i, rows[i]);
        rows[i]->show();
    }
    m_rows = rows;
}

AdditionalAssetRow *ManagerAdditionalAuditPanel::row(const QString &assetId) const
{
    for (AdditionalAssetRow *r : m_rows)
        if (r->assetId() == assetId)
            return r;
    return nullptr;
}

// Only an expanded row has an editor, so this finds the open one or null.
InlineAssetEditor *ManagerAdditionalAuditPanel::openEditor() const
{
    for (AdditionalAssetRow *r : m_rows)
        if (r->editor())
            return r->editor();
    return nullptr;
}

namespace {

using SavedApplier = std::function<void(const Json &asset, const SavedAsset &saved)>;

// The guarded patch of one asset: `originals` follow the fields sent and
// `applied` takes the result. A free coroutine: its frame owns what it uses,
// not the closure that started it.
QCoro::Task<InlineAssetEditorModel::Saved> saveAndApply(bool refused, std::shared_ptr<AdditionalAssetService> service,
                                                        QString workspaceId, QString pinId,
                                                        std::shared_ptr<Json> originals, Json asset, QString revision,
                                                        SavedApplier applied)
{
    // Refused saves fail before any request, so the editor model stops with this message.
    if (refused)
        throw Error(QStringLiteral("TEST access or cloud revision unavailable."));
    // originals are the fields as last sent, against which the service guards the patch.
    auto saving = service->saveGuardedAsset(workspaceId, pinId, asset, revision, *originals);
    const SavedAsset saved = co_await saving;
    // The editor's copy of originals follows each successful save, so its next save is guarded
    // against what it just wrote.
    for (const QString &field : savedAssetFields()) {
        const std::string key = toStd(field);
        (*originals)[key] = saved.sentFields.value(key, Json());
    }
    // After a merge the asset holds the other client's values of the fields
    // this save left alone: the panel's copy takes those, not the editor's.
    Json stored = asset;
    if (saved.mergedValues.is_object())
        for (auto it = saved.mergedValues.begin(); it != saved.mergedValues.end(); ++it)
            stored[it.key()] = it.value();
    // Called only after success, and with the merged values applied.
    applied(stored, saved);
    co_return InlineAssetEditorModel::Saved{saved.revision, saved.mergedValues};
}

} // namespace

// Matches the listed asset by id for its raw fields; an unlisted id guards against an empty
// object. When ids repeat, the last match wins.
QCoro::Task<InlineAssetEditorModel::Saved> ManagerAdditionalAuditPanel::saveGuardedAsset(Json asset, QString revision)
{
    if (!m_enabled)
        throw Error(QStringLiteral("TEST access or cloud revision unavailable."));
    const QString id = asText(asset.value("id", Json()));
    auto originals = std::make_shared<Json>(Json::object());
    for (const AdditionalAsset &listed : m_assets)
        if (listed.id() == id)
            *originals = listed.rawFields;
    auto saving = editorSave(originals)(std::move(asset), std::move(revision));
    co_return co_await saving;
}

InlineAssetEditorModel::SaveOperation ManagerAdditionalAuditPanel::editorSave(std::shared_ptr<Json> originals)
{
    // The QPointer makes a save that finishes after the panel is gone skip the write-back. The
    // captured generation makes one that finishes after the ids change skip it too.
    QPointer<ManagerAdditionalAuditPanel> panel(this);
    // Taken only while the panel lives.
    SavedApplier applied = [panel, generation = m_generation](const Json &asset, const SavedAsset &saved) {
        if (panel)
            panel->applySavedAsset(generation, asset, saved);
    };
    // The service and ids are copied, so a save still runs after the panel is destroyed; it is
    // refused only while the panel exists and is disabled.
    return [panel, service = m_service, workspaceId = m_workspaceId, pinId = m_pinId, originals,
            applied](Json asset, QString revision) -> QCoro::Task<InlineAssetEditorModel::Saved> {
        const bool refused = panel && !panel->enabled();
        return saveAndApply(refused, service, workspaceId, pinId, originals, std::move(asset), std::move(revision),
                            applied);
    };
}

void ManagerAdditionalAuditPanel::applySavedAsset(quint64 generation, const Json &asset, const SavedAsset &saved)
{
    // The panel's copy follows its own save, so an editor opened on it again
    // starts from the saved values and the new revision.
    if (generation != m_generation)
        return;
    const QString id = asText(asset.value("id", Json()));
    // Does not stop at the first match, so every listed entry with this id is updated.
    for (AdditionalAsset &listed : m_assets) {
        if (listed.id() != id)
            continue;
        for (const QString &field : savedAssetFields()) {
            const std::string key = toStd(field);
            listed.values[key] = asset.value(key, Json());
            listed.rawFields[key] = saved.sentFields.value(key, Json());
        }
        // The new revision is stored where the editor model reads it, so a row rebuilt later
        // starts from it.
        listed.values["_serverUpdateTime"] = toStd(saved.revision);
        // Updates only the header and blocks; an open editor keeps its own model and state.
        if (AdditionalAssetRow *r = row(id))
            r->setAsset(listed);
    }
}

QCoro::Task<QByteArray> ManagerAdditionalAuditPanel::loadAuditVaultPhoto(QString path)
{
    // The cloud is not asked while the panel is disabled.
    if (!m_enabled)
        throw Error(QStringLiteral("Audit photo viewing is TEST-only."));
    auto service = m_service;
    auto loading = service->loadAuditVaultPhoto(m_workspaceId, m_pinId, path);
    co_return co_await loading;
}

// Rows showing the same path share one load until the ids change or a new listing arrives.
std::shared_ptr<VaultPhotoLoad> ManagerAdditionalAuditPanel::thumbnailLoad(const QString &path)
{
    auto it = m_vaultPhotoCache.find(path);
    if (it != m_vaultPhotoCache.end())
        return it->second;
    auto service = m_service;
    const QString workspaceId = m_workspaceId;
    const QString pinId = m_pinId;
    auto load = VaultPhotoLoad::start(
        [service, workspaceId, pinId](QString p) { return service->loadAuditVaultPhoto(workspaceId, pinId, p); },
        path);
    m_vaultPhotoCache[path] = load;
    return load;
}

void ManagerAdditionalAuditPanel::showAuditVaultPhoto(const QString &path)
{
    if (!m_enabled)
        return;
    auto service = m_service;
    const QString workspaceId = m_workspaceId;
    const QString pinId = m_pinId;
    auto *dialog = new VaultPhotoDialog(
        path, [service, workspaceId, pinId](QString p) { return service->loadAuditVaultPhoto(workspaceId, pinId, p); },
        m_colors, this);
    // When a showDialog hook is supplied it takes the dialog instead of the modal run below.
    if (m_services.showDialog) {
        m_services.showDialog(dialog);
        return;
    }
    // The dialog may be deleted before the task starts, which the QPointer turns into a no-op.
    QPointer<QDialog> guarded(dialog);
    m_tasks->start(this, QStringLiteral("Additional assets: photograph"), [guarded](TaskControl) -> QCoro::Task<> {
        if (!guarded)
            co_return;
        auto running = runModal(guarded.data());
        co_await running;
    });
}

// ---------------------------------------------------------------------------

namespace {

// The clickable head of a row.
class RowHeader : public QWidget
{
public:
    RowHeader(std::function<void()> onClick, QWidget *parent) : QWidget(parent), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Fires only when released over the header, so pressing and dragging off cancels the
        // click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

AdditionalAssetRow::AdditionalAssetRow(ManagerAdditionalAuditPanel *panel, const AdditionalAsset &asset, bool open,
                                       const PinPanelColors &colors, int saveDelayMs, QWidget *parent)
    : QWidget(parent), m_panel(panel), m_id(asset.id()), m_open(open), m_colors(colors)
{
    setObjectName(QStringLiteral("assetRow_") + m_id);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *header = new RowHeader([this] { click(); }, this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(4, 4, 4, 4);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_title = makeLabel(QString(), colors.text, header, true);
    m_subtitle = makeLabel(QString(), colors.muted, header, false, 0.85);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    headerLayout->addLayout(texts, 1);
    auto *chevron = new QLabel(header);
    // The chevron is fixed when the row is built; a change of open state builds a new row anyway.
    chevron->setPixmap(icons::icon(open ? u"expand_less" : u"expand_more", colors.muted).pixmap(20, 20));
    headerLayout->addWidget(chevron);
    layout->addWidget(header);
    showHeader(asset.values);

    // A closed row has no body, editor or blocks, which is why editor() and rebuildBlocks test for
    // them.
    if (!open)
        return;
    m_body = new QWidget(this);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(8, 0, 4, 8);
    body->setSpacing(8);
    // Each editor gets its own copy of the raw fields as its originals, shared across that
    // editor's saves.
    auto save = panel->editorSave(std::make_shared<Json>(asset.rawFields));
    auto model = InlineAssetEditorModel::create(asset.values, std::move(save));
    model->setSaveDelay(saveDelayMs);
    m_editor = new InlineAssetEditor(model, colors, m_body);
    m_editor->setObjectName(QStringLiteral("manager_editor_") + m_id);
    body->addWidget(m_editor);
    layout->addWidget(m_body);
    rebuildBlocks(asset.values);
}

void AdditionalAssetRow::showHeader(const Json &values)
{
    m_title->setText(additionalAssetTitle(values));
    m_subtitle->setText(additionalAssetSubtitle(values));
}

void AdditionalAssetRow::rebuildBlocks(const Json &values)
{
    if (!m_body)
        return;
    auto *body = static_cast<QVBoxLayout *>(m_body->layout());
    const Json photoPaths = valueOf(values, "photoPaths");
    const Json history = valueOf(values, "history");
    // Blocks are rebuilt only when the photo paths or the history serialise differently, so a save
    // that changed neither keeps the thumbnails shown.
    if (m_photos && m_photos->property("paths").toString() == QString::fromStdString(photoPaths.dump())
        && m_history && m_history->property("history").toString() == QString::fromStdString(history.dump()))
        return;
    delete m_photos;
    delete m_history;
    QPointer<ManagerAdditionalAuditPanel> panel(m_panel);
    m_photos = new AssetPhotoBlock(
        photoPaths,
        [panel](const QString &path) {
            // Once the panel is gone no load is started and a null load is returned.
            return panel ? panel->thumbnailLoad(path) : std::shared_ptr<VaultPhotoLoad>();
        },
        [panel](const QString &path) {
            if (panel)
                panel->showAuditVaultPhoto(path);
        },
        m_colors, m_body);
    m_photos->setProperty("paths", QString::fromStdString(photoPaths.dump()));
    body->addWidget(m_photos);
    m_history = new AssetHistoryBlock(history, m_id, m_colors, m_body);
    m_history->setProperty("history", QString::fromStdString(history.dump()));
    body->addWidget(m_history);
}

void AdditionalAssetRow::setAsset(const AdditionalAsset &asset)
{
    showHeader(asset.values);
    rebuildBlocks(asset.values);
}

QString AdditionalAssetRow::titleText() const
{
    return m_title->text();
}

QString AdditionalAssetRow::subtitleText() const
{
    return m_subtitle->text();
}

void AdditionalAssetRow::click()
{
    // Expanding this row closes any other, since the panel tracks a single expanded id.
    if (m_open)
        m_panel->setExpandedAsset(std::nullopt);
    else
        m_panel->setExpandedAsset(m_id);
}

} // namespace ostrel
