/*
 * Installs a method-call handler on the authentication channel; each call is answered by the
 * answer coroutine, which awaits the identity service and replies through its MethodResult. With
 * no service given, registration builds an OwnedIdentity held by a shared_ptr that the handler and
 * every running call capture, so it lives while either does. Its notices appear as non-modal
 * warning boxes over the engine's view. Any exception thrown while answering becomes an
 * "auth-error" reply.
 */
#include "host/identity_plugin.h"

#include "engine/channels.h"
#include "engine/engine.h"
#include "engine/plugin_channels.h"
#include "common/error.h"
#include "host/plugins/credential_store.h"
#include "host/plugins/identity_service.h"
#include "net/network_http_client.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace ostrel::host {

using namespace ostrel::engine;

namespace {

// The plug-in's own service and what it needs, alive as long as the channel.
struct OwnedIdentity {
    // Declared before service, which keeps references to http and store: they are built first and
    // destroyed last.
    NetworkHttpClient http;
    KeychainCredentialStore store{QStringLiteral("Ostrel Manager")};
    IdentityService service{http, store};
};

// No user answers a null value. Otherwise the answer is a map of uid and isAnonymous.
EncodableValue userValue(const std::optional<IdentityUser> &user)
{
    if (!user)
        return EncodableValue();
    return EncodableValue(makeMap({{"uid", EncodableValue(user->uid)},
                                   {"isAnonymous", EncodableValue(user->isAnonymous)}}));
}

// The call is taken by value and the result owned, so both outlive the handler's return while the
// coroutine is suspended.
QCoro::Task<> answer(IdentityService *service, std::shared_ptr<OwnedIdentity> keepAlive, MethodCall call,
                     std::unique_ptr<MethodResult> result)
{
    // Never read: holding this copy keeps an owned service alive across every suspension.
    Q_UNUSED(keepAlive);
    try {
        if (call.method == QLatin1String(channels::kCurrentUser)) {
            QCoro::Task<std::optional<IdentityUser>> pending = service->currentUser();
            std::optional<IdentityUser> user = co_await std::move(pending);
            result->success(userValue(user));
        } else if (call.method == QLatin1String(channels::kSignInAnonymously)) {
            QCoro::Task<IdentityUser> pending = service->signInAnonymously();
            IdentityUser user = co_await std::move(pending);
            result->success(userValue(user));
        } else if (call.method == QLatin1String(channels::kGetIdToken)) {
            // value() answers a copy: keep it while its bool is read.
            const EncodableValue forceArgument = call.arguments.value(QStringLiteral("forceRefresh"));
            const bool *force = forceArgument.tryAs<bool>();
            // A missing or non-bool forceRefresh counts as false.
            const bool forceRefresh = force && *force;
            QCoro::Task<QString> pending = service->idToken(forceRefresh);
            QString token = co_await std::move(pending);
            result->success(EncodableValue(token));
        } else if (call.method == QLatin1String(channels::kSignOut)) {
            QCoro::Task<> pending = service->signOut();
            co_await std::move(pending);
            result->success();
        } else {
            // Any unknown method name answers notImplemented.
            result->notImplemented();
        }
    } catch (const std::exception &e) {
        // Error texts of the service carry no token or key.
        result->error(QStringLiteral("auth-error"), errorText(e));
    }
}

// A message that does not stop the program: it stays until closed. None on
// the screenless platforms of tests and measurements.
void showNotice(QWidget *over, const QString &text)
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    // The box's parent is the view's top-level window when one is known. WA_DeleteOnClose makes
    // the box free itself on closing, and a non-modal show returns at once.
    auto *box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok,
                                over ? over->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

} // namespace

void registerIdentityPlugin(PluginRegistrar *registrar, IdentityService *service)
{
    std::shared_ptr<OwnedIdentity> owned;
    // A caller's service is used as it is; owned then stays null, and the handler captures nothing
    // to keep alive.
    if (!service) {
        owned = std::make_shared<OwnedIdentity>();
        service = &owned->service;
        // The user hears it over the window, not only in the log.
        owned->service.setNotice([engine = QPointer<Engine>(registrar->engine())](const QString &text) {
            showNotice(engine ? engine->view() : nullptr, text);
        });
    }
    MethodChannel(registrar->messenger(), QString::fromUtf8(channels::kFirebaseAuth))
        .setMethodCallHandler([service, owned](const MethodCall &call, std::unique_ptr<MethodResult> result) {
            // The task is not kept. The result and the shared owned state travel inside the
            // coroutine.
            answer(service, owned, call, std::move(result));
        });
}

} // namespace ostrel::host
