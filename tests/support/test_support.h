#pragma once
// Shared helpers for the test suite.
#include <QString>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace ostrel::test {

namespace detail {
// QCoro::waitFor does not return when the awaited task throws; the error is
// caught inside a coroutine instead and rethrown after the wait.
template<typename T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr *error)
{
    try {
        T value = co_await task;
        co_return std::optional<T>(std::move(value));
    } catch (...) {
        *error = std::current_exception();
    }
    co_return std::nullopt;
}
QCoro::Task<bool> catchingVoid(QCoro::Task<> task, std::exception_ptr *error);
} // namespace detail

// Runs `task` to completion on the event loop of the test thread and returns
// its value; an exception it raises is rethrown here.
template<typename T>
T await(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    std::optional<T> value = QCoro::waitFor(detail::catching<T>(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}
void await(QCoro::Task<> &&task);

// The folder of the real field data shared with the project, or an empty text
// when it is not there.
QString realTestDataDir();

// A tool on PATH, or an empty text.
QString findTool(const QString &name);

// Spins the event loop until `pred` holds or `timeout` passes.
bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace ostrel::test
