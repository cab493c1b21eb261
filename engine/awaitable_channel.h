#pragma once
// Awaiting a method call from a coroutine on the UI thread.
#include "engine/channels.h"

#include <qcoro/qcorotask.h>

#include <chrono>

namespace ostrel::engine {

// The error code of a call still unanswered when the program quits.
inline constexpr char kProgramClosingCode[] = "closing";

// Calls `method` on `channel` and completes with the outcome; a call that has
// not been answered within `timeout` completes as an error with the code
// "timeout", and one still unanswered when the program quits as an error with
// the code kProgramClosingCode (so its awaiters end instead of being left
// suspended).
QCoro::Task<MethodOutcome> invokeAwaitable(const MethodChannel &channel, const QString &method,
                                           const EncodableValue &arguments,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace ostrel::engine
