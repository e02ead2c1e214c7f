#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace tondra::test {

// Runs a task to its end on a local event loop and returns its value or rethrows its error.
// (QCoro::waitFor alone never returns when the task throws.)
template <typename T>
T await(QCoro::Task<T> task)
{
    std::exception_ptr error;
    std::optional<T> value;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(wrapper());
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void await(QCoro::Task<> task)
{
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(wrapper());
    if (error)
        std::rethrow_exception(error);
}

} // namespace tondra::test
