#pragma once
// An application context of fakes for tests that build the whole shell: no
// request leaves the machine and no process-wide instance is reached.
#include "app/app_context.h"
#include "live/client/fake_auth_client.h"
#include "live/client/firestore_client.h"
#include "net/fake_http_client.h"
#include "workspace/logic/map_display_preferences.h"

namespace ostrel::test {

struct TestAppContext
{
    explicit TestAppContext(Preferences &prefs) : display(prefs)
    {
        app.http = &http;
        app.auth = &auth;
        app.preferences = &prefs;
        app.mapDisplay = &display;
        app.firestore = std::make_shared<FirestoreClient>(http, &auth, &prefs);
    }

    FakeHttpClient http{[](const HttpRequest &) { return FakeHttpClient::json(404, "{}"); }};
    FakeAuthClient auth;
    ManagerMapDisplayPreferences display;
    AppContext app;
};

} // namespace ostrel::test
