#pragma once

#include <QObject>

#include <utility>

// The signal half of a holder; templates cannot declare signals themselves.
class StateNotifierBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();
};

// A shared, observable value. Screens read `value()` and watch `changed()`; only the
// holder's notifier calls `set`.
template <typename T>
class StateHolder : public StateNotifierBase {
public:
    explicit StateHolder(T initial = T{}, QObject* parent = nullptr)
        : StateNotifierBase(parent), _value(std::move(initial)) {}

    const T& value() const { return _value; }

    void set(T value) {
        _value = std::move(value);
        emit changed();
    }

private:
    T _value;
};
