/*
 * Lets synchronous test code wait on the Qt event loop: `waitUntil` spins the loop until a
 * condition holds or a deadline passes, and `await` builds on it to drive a QCoro task to
 * completion, returning its value or rethrowing its exception.
 */
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace testsupport {

// Runs the event loop until `done` holds or the time runs out.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Events are handled for at most 10 ms per round, then a 1 ms wait, before the condition
        // is checked again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(1);
    }
    return true;
}

// Awaits a task from plain test code; rethrows what the task threw.
template <typename T>
T await(QCoro::Task<T>&& task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::exception_ptr error;
    // For a void task an unused optional<bool> takes the value's place, so one body serves both
    // cases.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    bool finished = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                value.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    };
    // The wrapper task must stay alive while the loop runs, since its coroutine writes `value`,
    // `error` and `finished`.
    auto running = runner();
    if (!waitUntil([&] { return finished; }, timeout)) {
        // On a time-out the task may still be pending and will not be resumed by this function.
        throw std::runtime_error("task did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*value);
    }
}

inline void await(QCoro::Task<>&& task,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    // Lets `await(task)` be written for a void task without naming the template argument.
    await<void>(std::move(task), timeout);
}

}  // namespace testsupport
