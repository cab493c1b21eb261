/*
 * Builds the shell's extensions from the application context as page factories that the shell
 * calls with a page context whenever it makes a page. wireShell then creates the services bound to
 * a live shell, keeps them in AppServices and points the shell's commands at them. The commands
 * and import callbacks hold those services only weakly, so once release drops them, the commands
 * return finished tasks instead of acting. The factories capture the context by raw pointer, so
 * the context must outlive the shell and its pages.
 */
#include "app/shell_extensions.h"

#include "app/app_context.h"

#include "app/channel_geolocation_source.h"
#include "shell/views/ostrel_manager_shell.h"

#include "exporting/views/export_card.h"
#include "import/views/import_page.h"
#include "live/diagnostics/views/install_live_diagnostics.h"
#include "live/sync/views/install_live_sync.h"
#include "send/views/install_send_to_live.h"
#include "send/views/install_single_file_add.h"
#include "import/views/import_page_wiring.h"
#include "shell/views/shell_feedback.h"
#include "workspace/logic/shell_state.h"
#include "shell/pages/workspaces/workspaces_page.h"
#include "settings/logic/workspace_branding.h"
#include "settings/views/branding_image_picker.h"
#include "settings/views/help_centre_page.h"
#include "settings/views/settings_page.h"
#include "settings/views/update_check_ui.h"
#include "settings/views/workspace_users_page.h"
#include "workspace/logic/map_display_preferences.h"

#include "additional_assets/logic/additional_asset_service.h"
#include "additional_assets/views/additional_assets_panel.h"
#include "map/views/workspace_map.h"
#include "live/client/firestore_client.h"
#include "live/sync/live_pin_commands.h"
#include "live/sync/live_workspace_sync.h"
#include "net/http_client.h"
#include "pins/logic/manager_pin_commands.h"
#include "pins/views/pin_command_dialogs.h"
#include "pins/views/pin_creation.h"
#include "pins/views/pin_edit_dialog.h"
#include "pins/views/asset_list_page.h"
#include "pins/views/selected_asset_panel.h"
#include "photos/views/resolved_photo_gallery.h"
#include "photos/logic/report_photo_source.h"
#include "reporting/logic/additional_report_assets.h"
#include "reporting/views/asset_report_page.h"
#include "reporting/views/operations_report_page.h"
#include "common/desktop_opener.h"
#include "reporting/views/reporting_hub_page.h"
#include "import/workspace_from_import/workspace_from_import.h"

#include "engine/engine.h"

#include <QVBoxLayout>

namespace ostrel {

namespace {

// An already finished task, returned by commands whose service is gone, so callers can still await
// a result.
QCoro::Task<> nothing() { co_return; }

// The import page's "Add to Existing Workspace": the add-to-existing flow
// installed with the shell.
std::function<QCoro::Task<>(ImportResult)> addToExistingWorkspace(const std::shared_ptr<AppServices> &services)
{
    // The services are held weakly so the import page's callback does not keep AppServices alive.
    // singleFileAdd is read at call time, which matters because wireShell sets it after the
    // extensions are built. With the services gone, a null SingleFileAdd pointer is passed on.
    std::weak_ptr<AppServices> weak = services;
    return [weak](ImportResult result) {
        auto s = weak.lock();
        return previewImportToExistingWorkspace(s ? s->singleFileAdd : QPointer<SingleFileAdd>(), std::move(result));
    };
}

// The import page's store and limits from the context.
ImportPageServices importPageServices(const AppContext &app)
{
    // Only the store is set; every other field keeps its default.
    ImportPageServices s;
    s.store = app.preferences;
    return s;
}

} // namespace

AdditionalAssetsPanelServices additionalAssetsPanelServices(const AppContext &app, const PageContext &context)
{
    AdditionalAssetsPanelServices s;
    // Each call makes a new AdditionalAssetService over the shared Firestore client. The refresh
    // epoch comes from the page context.
    s.service = std::make_shared<AdditionalAssetService>(app.firestore);
    s.refreshEpoch = context.additionalAssetsRefresh;
    s.tasks = app.tasks.get();
    return s;
}

namespace {

// The workspace map's fields from the page context.
WorkspaceMapFields dashboardMapFields(const PageContext &context)
{
    WorkspaceMapFields fields;
    fields.workspace = context.workspace;
    // The map's five colours are taken from the page palette in the order panel, border, text,
    // muted, accent.
    fields.colors = {context.colors.panel, context.colors.border, context.colors.text, context.colors.muted,
                     context.colors.accent};
    fields.pinSize = context.pinSize;
    fields.mapFocusRequest = context.mapFocusRequest;
    fields.pinPreview = context.pinPreview;
    // Without shell commands, the map gets no save, delete or create callbacks.
    if (context.commands) {
        fields.onSaveAsset = context.commands->saveAsset;
        fields.onDeleteAsset = context.commands->deleteAsset;
        fields.onCreateAsset = context.commands->createAsset;
    }
    return fields;
}

// The Dashboard's map: the workspace map fed from the page context. It is
// made for the workspace shown, so its first view is that workspace's home.
class DashboardMap : public ShellPage
{
public:
    DashboardMap(AppContext &app, const PageContext &context, QWidget *parent) : ShellPage(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        WorkspaceMapServices services;
        // Geolocation is offered only when Engine::current gives an engine; otherwise the map's
        // geolocation source stays unset.
        if (engine::Engine *eng = engine::Engine::current()) {
            services.geolocation = std::make_shared<ChannelGeolocationSource>(eng->appMessenger());
        }
        services.displayPreferences = app.mapDisplay;
        services.http = app.http;
        services.tasks = app.tasks.get();
        m_map = new WorkspaceMap(dashboardMapFields(context), this, services);
        // The selected pin's panel with the resolved photo gallery and the
        // edit dialog; its messages take the shell's one message place, so
        // an attachment's message and a save's never lie over each other.
        PinPanelServices pinPanel;
        pinPanel.opener = app.opener;
        // The shell is held by QPointer, so a message that arrives after the shell is destroyed is
        // dropped.
        pinPanel.showMessage = [shell = QPointer<OstrelManagerShellState>(context.shell)](const QString &message) {
            if (shell)
                shell->toast(message);
        };
        TaskRunner *tasks = app.tasks.get();
        PhotoGalleryServices photos = PhotoGalleryServices::standard(*app.http, app.auth, *app.preferences, app.firestore);
        photos.tasks = tasks;
        // The gallery maps the pin panel's palette onto its own in the same five-colour order and
        // resolves photos through the services copied in at construction.
        pinPanel.gallery = [photos](const PinPhotoGalleryRequest &request, QWidget *parent) {
            const PinPanelColors &c = request.colors;
            return makeResolvedPhotoGallery(request.refs, request.tileWidth, request.tileHeight, request.wrap,
                                            PhotoGalleryColors{c.panel, c.border, c.text, c.muted, c.accent}, parent,
                                            photos);
        };
        pinPanel.editPin = pinEditDialogHook(*tasks);
        pinPanel.tasks = tasks;
        // The pin's additional assets, listed from its live workspace.
        pinPanel.additionalAssets = [panel = additionalAssetsPanelServices(app, context)](
                                        const QString &workspaceId, const QString &pinId,
                                        const PinPanelColors &colors, QWidget *parent) -> QWidget * {
            // The panel services are built once, when this map is made, and kept in the capture,
            // so every additional-assets panel of this map shares one AdditionalAssetService.
            return new ManagerAdditionalAuditPanel(workspaceId, pinId, colors, panel, parent);
        };
        m_map->setSelectedPanelFactory(selectedAssetPanelFactory(std::move(pinPanel)));
        new PinCreation(m_map, *tasks); // the Add Pin button and clicks in add-pin mode
        layout->addWidget(m_map);
    }

    // Updates keep the same map and replace only its fields, rebuilt from the new context.
    void update(const PageContext &context) override { m_map->setFields(dashboardMapFields(context)); }
    // Ctrl+N: the Add Pin button's question.
    bool runAction(PageAction action) override
    {
        // Every action but newPin is left unhandled, and false tells the shell so.
        if (action != PageAction::newPin)
            return false;
        m_map->addPinButtonClicked();
        return true;
    }

private:
    WorkspaceMap *m_map;
};

} // namespace

AppServices::AppServices() = default;
AppServices::~AppServices() = default;

// Drops the pin commands, branding, import service and dialogs, so the weak references in the
// shell's commands stop resolving. The live sync, diagnostics, send-to-live and single-file add
// handles are left untouched.
void AppServices::release()
{
    pinCommands.reset();
    branding.reset();
    importService.reset();
    dialogs.reset();
}

ShellExtensions makeShellExtensions(AppContext &app, std::shared_ptr<AppServices> services)
{
    ShellExtensions extensions;
    extensions.additionalAssetsRefresh = app.additionalAssetsRefresh;
    // A raw pointer is enough because the start keeps the context in a static, which outlives
    // every page.
    AppContext *ctx = &app;
    extensions.workspaceMap = [ctx](const PageContext &context, QWidget *parent) -> ShellPage * {
        return new DashboardMap(*ctx, context, parent);
    };

    extensions.pages[ManagerPage::assetList] = makeAssetListPage;

    // The import service is read from services when the page is made, not when the extensions are
    // built, because wireShell sets it only after the shell exists.
    extensions.pages[ManagerPage::importWizard] = [ctx, services](const PageContext &context, QWidget *parent) {
        return makeImportPage(context, parent,
                              importPageCallbacks(services->importService, addToExistingWorkspace(services)),
                              importPageServices(*ctx));
    };

    WorkspacesPageExtensions workspaces;
    workspaces.exportCard = makeExportCardFactory();
    workspaces.importPage = [ctx, services](const PageContext &context, const WorkspacesCardServices &,
                                            QWidget *parent) {
        return makeImportPageWidget(context, parent,
                                    importPageCallbacks(services->importService, addToExistingWorkspace(services)),
                                    importPageServices(*ctx));
    };
    // The workspaces extensions are copied into the factory, so later pages all use this same
    // export card and import page factory.
    extensions.pages[ManagerPage::workspaces] = [workspaces](const PageContext &context, QWidget *parent) {
        return makeWorkspacesPage(context, parent, workspaces);
    };
    extensions.pages[ManagerPage::team] = [](const PageContext &, QWidget *parent) -> ShellPage * {
        return new WorkspaceUsersPage(parent);
    };
    extensions.pages[ManagerPage::settings] = [ctx](const PageContext &, QWidget *parent) -> ShellPage * {
        // When the context has no update environment, a default-made one is used for the check.
        return new SettingsPage(*ctx->mapDisplay, [ctx](QWidget *page) {
            startUpdateCheck(*ctx->tasks, ctx->updates ? *ctx->updates : UpdateEnvironment(), QPointer<QWidget>(page),
                             false);
        }, parent);
    };
    extensions.pages[ManagerPage::reports] = [ctx](const PageContext &, QWidget *parent) -> ShellPage * {
        auto *page = new ReportingHubPage(parent);
        page->setDesktopOpener(ctx->opener); // also opens each report just written
        // Reports get their own service bundle built from the context's HTTP client, auth, store
        // and Firestore each time the page is made.
        page->setAssetReportFactory(assetReportRouteFactory(assetReportServices(*ctx->http, ctx->auth, *ctx->preferences, ctx->firestore)));
        page->setOperationsReportFactory(
            OperationsReportPage::factory(programReportPhotoFetch(*ctx->http, ctx->auth, *ctx->preferences, ctx->firestore)));
        return page;
    };
    extensions.pages[ManagerPage::help] = [ctx](const PageContext &, QWidget *parent) -> ShellPage * {
        return new HelpCentrePage(ctx->opener, parent);
    };
    return extensions;
}

void wireShell(OstrelManagerShell &shell, AppContext &app, AppServices &services)
{
    // The dialogs are created first because the import service depends on them. app.dialogs
    // becomes a raw pointer into services, so it is valid only until release.
    services.dialogs = std::make_unique<WidgetShellDialogs>(&shell);
    app.dialogs = services.dialogs.get();
    app.toaster = shell.toaster();
    services.importService = std::make_shared<WorkspaceFromImportService>(shell.state(), services.dialogs.get());
    // Live sync is installed before the pin commands, send-to-live and single-file add, which all
    // take its pointer. Send-to-live is installed before single-file add for the same reason.
    services.liveSync = installLiveSync(shell, {app.firestore, nullptr, app.clock});
    services.diagnostics = installLiveDiagnostics(shell, {app.firestore, nullptr, {}});
    QPointer<OstrelManagerShell> guardedShell(&shell);
    services.branding = std::make_shared<WorkspaceBranding>(shell.state(), [guardedShell]() {
        return pickBrandingImage(guardedShell);
    });
    std::weak_ptr<WorkspaceBranding> branding = services.branding;
    // Each branding command locks its weak pointer per call, so it does nothing once release has
    // dropped the branding.
    shell.commands().importBrandingLogo = [branding](QString kind) -> QCoro::Task<> {
        auto b = branding.lock();
        return b ? b->importBrandingLogo(kind) : nothing();
    };
    shell.commands().removeBrandingLogo = [branding](QString kind) -> QCoro::Task<> {
        auto b = branding.lock();
        return b ? b->removeBrandingLogo(kind) : nothing();
    };
    // The sidebar logo command is the sidebar kind of the branding import.
    shell.commands().importLogo = [branding]() -> QCoro::Task<> {
        auto b = branding.lock();
        return b ? b->importBrandingLogo(QStringLiteral("sidebar")) : nothing();
    };
    // The manager's pin commands: create on the map, save from the pin's
    // panel and edit dialog, delete from the panel.
    auto live = std::make_shared<LivePinCommands>(app.firestore);
    // The pin commands combine the shell state, the live Firestore commands, widget dialogs
    // parented to the shell and the live sync pointer.
    services.pinCommands = std::make_shared<ManagerPinCommands>(
        shell.state(), std::move(live), std::make_shared<WidgetPinCommandDialogs>(&shell), services.liveSync.data());
    std::weak_ptr<ManagerPinCommands> pins = services.pinCommands;
    // Like the branding commands, each pin command returns a finished task once the pin commands
    // are released.
    shell.commands().createAsset = [pins](WorkspaceAsset asset) -> QCoro::Task<> {
        auto p = pins.lock();
        return p ? p->createAssetFromManager(std::move(asset)) : nothing();
    };
    shell.commands().saveAsset = [pins](WorkspaceAsset edited) -> QCoro::Task<> {
        auto p = pins.lock();
        return p ? p->saveEditedAssetDraft(std::move(edited)) : nothing();
    };
    shell.commands().deleteAsset = [pins](WorkspaceAsset asset) -> QCoro::Task<> {
        auto p = pins.lock();
        return p ? p->deleteAssetFromManager(std::move(asset)) : nothing();
    };
    services.sendToLive = installSendToLive(shell, {app.firestore, nullptr, app.clock, services.liveSync.data()});
    services.singleFileAdd = installSingleFileAdd(shell, {app.firestore, nullptr, services.importService, app.clock,
                                                          services.liveSync.data(), services.sendToLive.data()});
}

} // namespace ostrel
