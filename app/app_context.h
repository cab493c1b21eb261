#pragma once
// The application context: built once at start, it holds the program's
// services as interfaces and hands each page and panel what it needs
// through its factory. Nothing below app/ reaches a process-wide instance
// of these; tests build a context of fakes.
#include "common/task_runner.h"

#include <memory>

namespace ostrel {

class AdditionalAssetsRefreshEpoch;
class AuthClient;
class DesktopOpener;
class FirestoreClient;
class HttpClient;
class LiveSyncClock;
class ManagerMapDisplayPreferences;
class Preferences;
class ShellDialogs;
class Toaster;
struct UpdateEnvironment;

struct AppContext
{
    // Every long or awaited flow of the program.
    std::unique_ptr<TaskRunner> tasks = std::make_unique<TaskRunner>();
    // The sign-in session.
    AuthClient *auth = nullptr;
    HttpClient *http = nullptr;
    // The local store.
    Preferences *preferences = nullptr;
    // The live database gateway, over `http`, `auth` and `preferences`.
    std::shared_ptr<FirestoreClient> firestore;
    DesktopOpener *opener = nullptr;
    // The time the live flows stamp and wait by.
    std::shared_ptr<LiveSyncClock> clock;
    ManagerMapDisplayPreferences *mapDisplay = nullptr;
    AdditionalAssetsRefreshEpoch *additionalAssetsRefresh = nullptr;
    UpdateEnvironment *updates = nullptr;
    // Messages and dialogs over the shell: set once the shell exists.
    Toaster *toaster = nullptr;
    ShellDialogs *dialogs = nullptr;
};

} // namespace ostrel
