#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// A key/value store of texts, encrypted at rest and bound to the current user.
// Failures of the underlying store reach the caller as exceptions.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
