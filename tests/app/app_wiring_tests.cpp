/*
 * Checks that the app-side clients reach their handlers through the engine's channels. Clients are
 * built on the app messenger. Handlers come from the host plug-ins, from a handler set on the
 * platform messenger, or from a plugin registrar, so registration must come before any call that
 * needs it. Each test owns a fresh Engine. Later tests build the map page, the start-up and the
 * additional-assets panel from an AppContext of fakes. They check that start-up errors reach the
 * screen and that requests use the context's HTTP client, token and project.
 */
#include "app/channel_geolocation_source.h"
#include "app/firebase_core_client.h"
#include "host/plugin_registrant.h"

#include "engine/channels.h"
#include "engine/engine.h"
#include "engine/plugin_channels.h"
#include "common/error.h"

#include "test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::engine;

TEST(AppWiring, CoreClientInitialisesThroughTheHostPlugin)
{
    Engine eng;
    FirebaseCoreClient client(eng.appMessenger());
    // Without the host's plug-ins the start fails with a readable reason.
    EXPECT_THROW(test::await(client.initializeDefaultApp(config::FirebaseOptions{})), Error);
    // Registering the host plug-ins on the same engine afterwards is enough for the same client,
    // given a projectId, to start.
    host::registerHostPlugins(&eng);
    config::FirebaseOptions options;
    options.projectId = QStringLiteral("demo-project");
    EXPECT_NO_THROW(test::await(client.initializeDefaultApp(options)));
}

TEST(AppWiring, GeolocationAnswersFromThePlugin)
{
    Engine eng;
    // A stand-in plug-in with a known answer for each method.
    MethodChannel(eng.platformMessenger(), QString::fromUtf8(channels::kGeolocation))
        .setMethodCallHandler([](const MethodCall &call, std::unique_ptr<MethodResult> result) {
            if (call.method == QLatin1String("isLocationServiceEnabled"))
                result->success(EncodableValue(true));
            else if (call.method == QLatin1String("checkPermission"))
                result->success(EncodableValue("denied"));
            else if (call.method == QLatin1String("requestPermission"))
                result->success(EncodableValue("whileInUse"));
            else if (call.method == QLatin1String("getCurrentPosition")) {
                // currentPosition sends its limit in milliseconds as timeLimitMs. The 1 ms call
                // below therefore gets the error, and the 5 s call (5000) gets the fix.
                if (call.arguments.value(QStringLiteral("timeLimitMs")).toInt() == 1)
                    result->error(QStringLiteral("TIMEOUT"), QStringLiteral("The position request timed out."));
                else
                    result->success(EncodableValue(makeMap({{"latitude", EncodableValue(-33.9)},
                                                             {"longitude", EncodableValue(18.4)},
                                                             {"accuracy", EncodableValue(12.5)}})));
            }
        });
    // The source talks on the app messenger and is answered by the handler set on the platform
    // messenger for the geolocation channel. Each text answer maps to a LocationPermission value.
    ChannelGeolocationSource source(eng.appMessenger());
    EXPECT_TRUE(test::await(source.isLocationServiceEnabled()));
    EXPECT_EQ(test::await(source.checkPermission()), LocationPermission::denied);
    EXPECT_EQ(test::await(source.requestPermission()), LocationPermission::whileInUse);
    const MapPositionFix fix = test::await(source.currentPosition(std::chrono::seconds(5)));
    EXPECT_DOUBLE_EQ(fix.lat, -33.9);
    EXPECT_DOUBLE_EQ(fix.lng, 18.4);
    EXPECT_DOUBLE_EQ(fix.accuracy, 12.5);
    // The channel error's message becomes the message of the thrown Error.
    try {
        test::await(source.currentPosition(std::chrono::milliseconds(1)));
        FAIL() << "expected an error";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("The position request timed out."));
    }
}

TEST(AppWiring, HostGeolocationPluginAlwaysAnswers)
{
    Engine eng;
    host::registerHostPlugins(&eng);
    ChannelGeolocationSource source(eng.appMessenger());
    // Whatever this machine has, every call ends with an answer.
    test::await(source.isLocationServiceEnabled());
    const LocationPermission permission = test::await(source.checkPermission());
    // With the host plug-in registered, the permission answer is never unableToDetermine.
    EXPECT_NE(permission, LocationPermission::unableToDetermine);
    // A short limit keeps the test quick. Either a fix or an Error is accepted; the test only
    // needs the call to return.
    try {
        test::await(source.currentPosition(std::chrono::milliseconds(300)));
    } catch (const Error &) {
        // No position source here: a clear error, not a hang.
    }
}

#include "app/channel_auth_client.h"
#include "host/identity_plugin.h"

#include "host/plugins/credential_store.h"
#include "host/plugins/identity_service.h"
#include "net/fake_http_client.h"

TEST(AppWiring, AuthClientTalksToTheIdentityPluginOverItsChannel)
{
    Engine eng;
    // The identity service answers from a fake identity server.
    FakeHttpClient http([](const HttpRequest &request) {
        HttpResponse response;
        response.status = 200;
        if (request.url.path().endsWith(QLatin1String("accounts:signUp")))
            response.body = R"({"localId":"u1","idToken":"ID-1","refreshToken":"R-1","expiresIn":"3600"})";
        else
            response.body = R"({"user_id":"u1","id_token":"ID-2","refresh_token":"R-2","expires_in":"3600"})";
        return response;
    });
    MemoryCredentialStore store;
    IdentityService service(http, store);
    // The identity plugin is registered under "auth" with the service, which keeps its credentials
    // in memory.
    host::registerIdentityPlugin(eng.registrarForPlugin(QStringLiteral("auth")), &service);

    ChannelAuthClient client(eng.appMessenger());
    // Before sign-in there is no user, and the token is empty.
    EXPECT_FALSE(test::await(client.currentUser()).has_value());
    EXPECT_TRUE(test::await(client.idToken(false)).isEmpty());
    const auto user = test::await(client.signInAnonymously());
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, QStringLiteral("u1"));
    EXPECT_TRUE(user->isAnonymous);
    EXPECT_EQ(test::await(client.idToken(false)), QStringLiteral("ID-1"));
    // idToken(false) returns the stored sign-up token. idToken(true) makes the service fetch a new
    // one, which the fake answers with ID-2.
    EXPECT_EQ(test::await(client.idToken(true)), QStringLiteral("ID-2"));
    ASSERT_TRUE(test::await(client.currentUser()).has_value());
}

TEST(AppWiring, AuthClientReportsAMissingPlugin)
{
    Engine eng;
    ChannelAuthClient client(eng.appMessenger());
    // Without the identity plugin, signing in throws an Error.
    EXPECT_THROW(test::await(client.signInAnonymously()), Error);
}

#include "app/app_context.h"
#include "app/shell_extensions.h"
#include "additional_assets/views/additional_assets_panel.h"
#include "common/preferences.h"
#include "live/client/fake_auth_client.h"
#include "map/logic/map_viewport_memory.h"
#include "settings/views/settings_page.h"
#include "workspace/logic/map_display_preferences.h"

TEST(AppWiring, DashboardMapStartsAtTheWorkspaceShown)
{
    // A workspace whose home is the default home, with a view remembered
    // from an earlier visit elsewhere.
    WorkspaceRecord::Fields f;
    // Only the id is set, so the workspace home equals the default record's home; the assertion
    // below checks that premise.
    f.id = QStringLiteral("w1");
    const WorkspaceRecord workspace(f);
    const WorkspaceRecord fallback;
    ASSERT_EQ(workspace.homeLat(), fallback.homeLat());
    MapViewportMemory::clearForTests();
    // A view away from the home is remembered for w1. The process-wide memory is cleared first so
    // that no earlier test leaks into it.
    MapViewportMemory::remember(QStringLiteral("w1"), {10, 20}, 5);

    // Every request fails with 404, so nothing loaded over HTTP can move the map.
    FakeHttpClient http([](const HttpRequest &) { return FakeHttpClient::json(404, "{}"); });
    FakeAuthClient auth;
    Preferences prefs;
    ManagerMapDisplayPreferences display(prefs);
    AppContext app;
    app.http = &http;
    app.auth = &auth;
    app.preferences = &prefs;
    app.mapDisplay = &display;
    ShellExtensions extensions = makeShellExtensions(app, std::make_shared<AppServices>());
    PageContext context;
    context.workspace = workspace;
    QWidget parent;
    ShellPage *map = extensions.workspaceMap(context, &parent);
    // Showing the workspace replaces the remembered view with the workspace's home centre and
    // zoom, which are read back below.
    map->update(context);

    const auto center = MapViewportMemory::lastCenter(QStringLiteral("w1"));
    ASSERT_TRUE(center.has_value());
    EXPECT_DOUBLE_EQ(center->lat, workspace.homeLat());
    EXPECT_DOUBLE_EQ(center->lng, workspace.homeLng());
    EXPECT_EQ(MapViewportMemory::lastZoom(QStringLiteral("w1")), workspace.homeZoom());
}

#include "app/app_start.h"
#include "live/client/firestore_client.h"

#include <QLabel>

#include <qcoro/qcorotimer.h>

namespace {

// Collects the texts of all labels under the root widget, joined by '|', but only when the root is
// the start-up error screen. Any other root, or none, gives empty text.
QString startupErrorText(Engine &eng)
{
    QWidget *root = eng.rootWidget();
    if (!root || root->objectName() != QStringLiteral("startupError"))
        return QString();
    QStringList texts;
    for (auto *label : root->findChildren<QLabel *>())
        texts << label->text();
    return texts.join(QLatin1Char('|'));
}

} // namespace

TEST(AppWiring, FailuresOfTheStartAreShownNotLost)
{
    {
        // Without the host's plug-ins Firebase cannot start.
        Engine eng;
        // The returned value is kept in start for the length of the scope. The failure comes from
        // startApplication, because this engine has no host plug-ins.
        auto start = runStartShowingFailures(&eng, [&eng]() { return startApplication(&eng); });
        ASSERT_TRUE(test::waitUntil([&] { return eng.rootWidget() != nullptr; }));
        // Only the heading and its separator are fixed; the reason that follows comes from the
        // failed start.
        EXPECT_TRUE(startupErrorText(eng).startsWith(QStringLiteral("Ostrel Manager could not start|")));
    }
    {
        // A failure later in the start, after an await, reaches the screen too.
        Engine eng;
        auto start = runStartShowingFailures(&eng, []() -> QCoro::Task<> {
            // Waiting one turn first makes the throw happen after the task has suspended, not
            // during the first synchronous call.
            co_await test::nextTurn();
            throw Error(QStringLiteral("The shell could not be built."));
        });
        ASSERT_TRUE(test::waitUntil([&] { return eng.rootWidget() != nullptr; }));
        // The exact text is the heading label followed by the thrown message.
        EXPECT_EQ(startupErrorText(eng), QStringLiteral("Ostrel Manager could not start|The shell could not be built."));
    }
}

// The additional-assets panel built the way the Dashboard builds it, from a
// context of fakes: every request goes through the context's live database
// gateway (over its HTTP client, with its session's token), and the panel
// follows the context's refresh counter (the process-wide clients are never
// set here, so a fall-back to them would send nothing through the fake).
TEST(AppWiring, PagesTakeTheirServicesFromTheContext)
{
    // Each request is recorded as its path and its Authorization header joined by '|', so one
    // string shows both the project the request went to and the token it carried.
    std::vector<QString> listed;
    FakeHttpClient http([&](const HttpRequest &request) {
        QByteArray authorization;
        for (const auto &header : request.headers)
            if (header.first == "Authorization")
                authorization = header.second;
        listed.push_back(request.url.path() + QLatin1Char('|') + QString::fromUtf8(authorization));
        return FakeHttpClient::json(200, R"({"documents":[]})");
    });
    FakeAuthClient auth;
    auth.user = AuthUser{QStringLiteral("manager"), false};
    auth.token = QStringLiteral("context-token");
    QTemporaryDir dir;
    Preferences prefs(dir.filePath(QStringLiteral("preferences.json")));
    // The project id is read from these preferences, so the listing path must contain ctxproj.
    test::await(prefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("ctxproj")));
    ManagerMapDisplayPreferences display(prefs);
    AdditionalAssetsRefreshEpoch epoch;
    AppContext app;
    app.http = &http;
    app.auth = &auth;
    app.preferences = &prefs;
    app.mapDisplay = &display;
    app.additionalAssetsRefresh = &epoch;
    // The Firestore client is built on the same fake HTTP client, auth and preferences, so its
    // requests land in listed.
    app.firestore = std::make_shared<FirestoreClient>(http, &auth, &prefs);

    ShellExtensions extensions = makeShellExtensions(app, std::make_shared<AppServices>());
    // The shell extensions expose the same refresh counter they were given.
    EXPECT_EQ(extensions.additionalAssetsRefresh, &epoch);

    PageContext context;
    context.additionalAssetsRefresh = &epoch;
    ManagerAdditionalAuditPanel panel(QStringLiteral("ws"), QStringLiteral("P1"), PinPanelColors{},
                                      additionalAssetsPanelServices(app, context));
    // The panel lists once when built, and exactly one request reaches the fake.
    ASSERT_TRUE(test::waitUntil([&] { return panel.listingCount() >= 1 && !panel.loading(); }));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].contains(QStringLiteral("/projects/ctxproj/"))) << listed[0].toStdString();
    EXPECT_TRUE(listed[0].endsWith(QStringLiteral("|Bearer context-token"))) << listed[0].toStdString();
    // The context's counter makes it list again.
    epoch.raise();
    // Raising the counter brings one more listing, so listed grows to two.
    ASSERT_TRUE(test::waitUntil([&] { return listed.size() == 2u && !panel.loading(); }));
}
