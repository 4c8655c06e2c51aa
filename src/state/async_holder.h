#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <coroutine>
#include <stdexcept>
#include <vector>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

enum class AsyncStatus { loading, loaded, failed };

// One moment of an asynchronously loaded value: still loading, loaded, or failed.
template <typename T>
class AsyncValue {
public:
    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue loaded(T value) {
        AsyncValue out;
        out._status = AsyncStatus::loaded;
        out._value = std::make_shared<const T>(std::move(value));
        return out;
    }
    static AsyncValue failed(std::exception_ptr error) {
        AsyncValue out;
        out._status = AsyncStatus::failed;
        out._error = std::move(error);
        return out;
    }

    AsyncStatus status() const { return _status; }
    bool isLoading() const { return _status == AsyncStatus::loading; }
    bool hasValue() const { return _status == AsyncStatus::loaded; }
    bool hasError() const { return _status == AsyncStatus::failed; }
    // Null unless loaded.
    const T* value() const { return _value.get(); }
    std::exception_ptr error() const { return _error; }

private:
    AsyncValue() = default;

    AsyncStatus _status = AsyncStatus::loading;
    // Shared: screens copy the state on every rebuild, the value (a whole catalogue) stays put.
    std::shared_ptr<const T> _value;
    std::exception_ptr _error;
};

// The signal half of every asynchronous holder; templates cannot declare signals.
class AsyncHolderBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AsyncHolderBase() override;

    // What a failure says to the cashier: an ApiException's message, else the
    // exception's text.
    static QString errorText(const std::exception_ptr& error);

    struct Waiter {
        std::coroutine_handle<> handle;
        bool* alive;
    };
    // Awaiting it resumes the awaiting code right after the next `changed()`, with true,
    // or with false when the holder goes away first. (A signal await of QCoro resumes
    // through the event queue; two changes in a row could then resume a waiter twice.)
    struct ChangeAwaiter {
        AsyncHolderBase* holder;
        bool alive = true;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) {
            holder->_waiters.push_back(Waiter{waiting, &alive});
        }
        bool await_resume() const noexcept { return alive; }
    };
    ChangeAwaiter nextChange() { return ChangeAwaiter{this}; }

signals:
    // The state moved: a load started after an invalidation, or a load ended.
    void changed();

protected:
    // Emits `changed()`, then resumes whoever awaits the next change.
    void _announce();

private:
    std::vector<Waiter> _waiters;
};

// A shared value loaded from the service. Nothing is loaded until the first `watch()`
// (or `ensure()`); the value is then kept until `invalidate()`, which throws it away
// and loads again at once if anyone has watched, or `reset()`, which throws it away and
// waits for the next watch. Only the newest load may set the value: the result of a load
// overtaken by an invalidation or a reset is dropped.
template <typename T>
class AsyncHolder : public AsyncHolderBase {
public:
    using Loader = std::function<QCoro::Task<T>()>;

    explicit AsyncHolder(Loader loader, QObject* parent = nullptr)
        : AsyncHolderBase(parent), _loader(std::move(loader)) {}

    // The current state, without starting anything.
    const AsyncValue<T>& state() const { return _state; }
    // Whether a load has been asked for since creation.
    bool started() const { return _started; }

    // The current state; the first call starts loading. Watchers follow `changed()`.
    const AsyncValue<T>& watch() {
        ensure();
        return _state;
    }

    // Starts the first load if none was started yet. Signals nothing: the caller is the
    // one who asked and reads the state itself.
    void ensure() {
        if (!_started) {
            _start(false);
        }
    }

    // Discards the value. When the holder is in use, a new load starts now and
    // watchers see the loading state; otherwise the next watch loads.
    void invalidate() {
        if (_started) {
            _start(true);
        }
    }

    // Back to the state before the first watch: the value and any load under way are
    // dropped and nothing loads until the next `watch()`. For a value that belongs to
    // someone who has gone (the operator signed out): loading it now would ask the service
    // on nobody's behalf.
    void reset() {
        _started = false;
        ++_generation;
        _state = AsyncValue<T>::loading();
        _announce();
    }

    // The value of the newest load, waiting for it when it is still running (through any
    // invalidations meanwhile). Rethrows the load's failure; fails when the holder is reset
    // meanwhile, as the value awaited belongs to what went away.
    QCoro::Task<T> future() {
        ensure();
        while (_state.isLoading()) {
            // A named awaiter: QCoro hands a temporary on by reference, and GCC does not
            // keep such a temporary in the coroutine frame across the suspension.
            ChangeAwaiter change = nextChange();
            if (!co_await change) {
                throw std::runtime_error("the holder closed before its value arrived");
            }
            if (!_started) {
                throw std::runtime_error("the holder was reset before its value arrived");
            }
        }
        if (_state.hasError()) {
            std::rethrow_exception(_state.error());
        }
        co_return *_state.value();
    }

protected:
    // Puts `value` in place of the loaded one, without a load and without `changed()`, for a
    // change the holder's owner announces itself. False unless a value is loaded: a load
    // under way brings the service's own figures.
    bool _replaceLoaded(T value) {
        if (!_state.hasValue()) {
            return false;
        }
        _state = AsyncValue<T>::loaded(std::move(value));
        return true;
    }

private:
    void _start(bool notify) {
        _started = true;
        const quint64 generation = ++_generation;
        _state = AsyncValue<T>::loading();
        if (notify) {
            _announce();
        }
        _run(generation);
    }

    QCoro::Task<> _run(quint64 generation) {
        QPointer<AsyncHolderBase> alive(this);
        std::optional<AsyncValue<T>> outcome;
        try {
            outcome = AsyncValue<T>::loaded(co_await _loader());
        } catch (...) {
            outcome = AsyncValue<T>::failed(std::current_exception());
        }
        if (!alive || generation != _generation) {
            co_return;
        }
        _state = std::move(*outcome);
        _announce();
    }

    Loader _loader;
    AsyncValue<T> _state = AsyncValue<T>::loading();
    quint64 _generation = 0;
    bool _started = false;
};
