#pragma once
// Runs a task to its end from a benchmark's plain code: its value, or its
// exception rethrown (QCoro::waitFor alone never returns when a task throws).
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

namespace ostrel::bench {

template<typename T>
T run(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    auto wrapper = [](QCoro::Task<T> t, std::exception_ptr *e) -> QCoro::Task<std::optional<T>> {
        try {
            co_return std::optional<T>(co_await std::move(t));
        } catch (...) {
            *e = std::current_exception();
        }
        co_return std::nullopt;
    };
    std::optional<T> value = QCoro::waitFor(wrapper(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline QCoro::Task<bool> asBool(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

inline void runVoid(QCoro::Task<> &&task) { run(asBool(std::move(task))); }

} // namespace ostrel::bench
