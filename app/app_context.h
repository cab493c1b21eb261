#pragma once
// The application context: built once at start, it owns the program's
// services and hands each page and panel what it needs through its factory.
// Nothing below app/ reaches a process-wide instance of these.
#include "common/task_runner.h"

#include <memory>

namespace ostrel {

class AuthClient;
class HttpClient;
class Preferences;

struct AppContext
{
    // Every long or awaited flow of the program.
    std::unique_ptr<TaskRunner> tasks = std::make_unique<TaskRunner>();
    AuthClient *auth = nullptr;
    HttpClient *http = nullptr;
    Preferences *preferences = nullptr;
};

} // namespace ostrel
