#pragma once

#include "core/storage/secure_store.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// The operating system's own per-user protection (Windows Credential Manager,
// the Secret Service on Linux), reached through QtKeychain.
class KeychainSecureStore : public SecureStore {
public:
    explicit KeychainSecureStore(QString service);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // True when the keychain answers within `timeout` (a missing entry counts as an
    // answer). Machines without one (no desktop session, CI) answer false.
    QCoro::Task<bool> probe(std::chrono::milliseconds timeout);

private:
    QString _service;
};

// Uses the keychain when it answers, else the encrypted file store. The choice is
// made once, on the first operation.
class DefaultSecureStore : public SecureStore {
public:
    DefaultSecureStore(QString keychainService, QString fileDirectory);
    ~DefaultSecureStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QCoro::Task<SecureStore*> _backend();

    QString _service;
    QString _directory;
    std::unique_ptr<SecureStore> _chosen;
    // Whether a keychain that did not answer at first answers when a value is removed.
    std::optional<bool> _keychainLate;
};
