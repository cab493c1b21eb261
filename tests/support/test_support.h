#pragma once
// Shared helpers for the test suite.
#include <QString>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <utility>

namespace ostrel::test {

// Runs `task` to completion on the event loop of the test thread and returns
// its value (exceptions propagate).
template<typename T>
T await(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<> &&task) { QCoro::waitFor(std::move(task)); }

// The folder of the real field data shared with the project, or an empty text
// when it is not there.
QString realTestDataDir();

// A tool on PATH, or an empty text.
QString findTool(const QString &name);

// Spins the event loop until `pred` holds or `timeout` passes.
bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace ostrel::test
