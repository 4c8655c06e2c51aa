#pragma once

#include "core/storage/secure_store.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// Encrypted file store for machines without an operating-system keychain (and for
// tests). Values live in one file sealed with XSalsa20-Poly1305 under a random
// key kept in a second file that only the user can read. Both files are written
// atomically, so a crash never leaves half a store.
class FileSecureStore : public SecureStore {
public:
    // `directory` is created (private to the user) when missing.
    explicit FileSecureStore(QString directory);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    QString storePath() const;
    QString keyPath() const;
    // Where an unreadable store was moved on opening; empty when none was.
    QString setAsidePath() const { return _setAsidePath; }

    static QString defaultDirectory();

private:
    void _open();
    void _persist();
    QByteArray _key();

    QString _directory;
    bool _opened = false;
    QHash<QString, QString> _values;
    QByteArray _cachedKey;
    QString _setAsidePath;
};
