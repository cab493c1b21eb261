#pragma once
// The start of the app library: Firebase through the host, then the
// application root with the shell. The engine calls the entry point and
// never awaits what it starts, so failures of the start are shown here, on
// the start-up error screen, instead of being lost.
#include "engine/engine.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

namespace ostrel {

// Initialises Firebase, then shows the root in `engine`.
QCoro::Task<> startApplication(QPointer<engine::Engine> engine);

// Runs `start`; when it fails, the start-up error screen with the reason
// becomes the engine's root.
QCoro::Task<> runStartShowingFailures(QPointer<engine::Engine> engine, std::function<QCoro::Task<>()> start);

} // namespace ostrel
