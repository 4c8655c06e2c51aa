/*
 * Keeps a string map in memory, loads it once from a file sealed with libsodium's secretbox, and
 * rewrites the whole file after each change. Each public operation calls _open first, so the first
 * read, write or remove does the loading. A store that fails to decode is moved aside so the
 * program starts with an empty map. _persist seals the whole map under a fresh random nonce and
 * writes it atomically, getting or creating the key through _key.
 */
#include "core/storage/file_secure_store.h"

#include "core/storage/private_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <sodium.h>

Q_LOGGING_CATEGORY(lcStore, "mallpos.store")

namespace {

// Each sealed file is laid out as this marker, then the nonce, then the secretbox output (MAC and
// ciphertext).
constexpr QByteArrayView kMagic{"MPSTORE1"};
constexpr auto kKeySize = crypto_secretbox_KEYBYTES;
constexpr auto kNonceSize = crypto_secretbox_NONCEBYTES;

// sodium_init returns 1 when already initialised, so only a negative result is a failure and
// calling it on each open is harmless.
void initSodium() {
    if (sodium_init() < 0) {
        throw SecureStoreError("libsodium could not be initialised");
    }
}

// An absent file gives none, while an existing file that cannot be opened throws, so a missing
// store and an unreadable one are told apart.
std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw SecureStoreError("cannot read " + path.toStdString());
    }
    return file.readAll();
}

// Returns the decoded values, or none when the bytes are not a store sealed with `key`.
std::optional<QHash<QString, QString>> unseal(const QByteArray& sealed, const QByteArray& key) {
    const qsizetype header = kMagic.size() + static_cast<qsizetype>(kNonceSize);
    // A key of the wrong length, bytes too short to hold the header and a MAC, or a wrong marker
    // all mean "not this store" before any decryption is tried.
    if (key.size() != static_cast<qsizetype>(kKeySize) ||
        sealed.size() < header + static_cast<qsizetype>(crypto_secretbox_MACBYTES) ||
        !sealed.startsWith(kMagic)) {
        return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData()) + kMagic.size();
    const auto* box = nonce + kNonceSize;
    const auto boxSize = static_cast<unsigned long long>(sealed.size() - header);
    // The plaintext is the box minus its MAC; the size check above keeps boxSize at least the MAC
    // size, so this length cannot go negative.
    QByteArray plain(static_cast<qsizetype>(boxSize - crypto_secretbox_MACBYTES),
                     Qt::Uninitialized);
    // Fails on a wrong key or on any changed byte, since the MAC covers the whole ciphertext.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, boxSize,
                                   nonce,
                                   reinterpret_cast<const unsigned char*>(key.constData())) != 0) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(plain, &error);
    // The decrypted bytes are wiped as soon as parsing is done; from here on the values live only
    // in the parsed document.
    sodium_memzero(plain.data(), static_cast<size_t>(plain.size()));
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    QHash<QString, QString> values;
    const QJsonObject object = document.object();
    // One non-string value makes the whole store unreadable instead of dropping just that entry.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            return std::nullopt;
        }
        values.insert(it.key(), it.value().toString());
    }
    return values;
}

QByteArray seal(const QHash<QString, QString>& values, const QByteArray& key) {
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it) {
        object.insert(it.key(), it.value());
    }
    // The output buffer holds exactly the marker, the nonce, the MAC and the compact JSON of all
    // values.
    QByteArray plain = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray sealed(kMagic.size() + static_cast<qsizetype>(kNonceSize) +
                          static_cast<qsizetype>(crypto_secretbox_MACBYTES) + plain.size(),
                      Qt::Uninitialized);
    std::copy(kMagic.begin(), kMagic.end(), sealed.begin());
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data()) + kMagic.size();
    // A fresh random nonce for every write, so one key never seals two different stores under the
    // same nonce.
    randombytes_buf(nonce, kNonceSize);
    // Writes the MAC and ciphertext right after the nonce, filling the rest of the buffer.
    crypto_secretbox_easy(nonce + kNonceSize,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(plain.data(), static_cast<size_t>(plain.size()));
    return sealed;
}

// Moves an unreadable store to a name of its own and returns it; empty when it could not be
// moved. Two set aside within one second get two names: a rename never replaces a file, so
// the second would otherwise stay in place and be overwritten by the next write.
QString setAside(const QString& path) {
    // The stem appends the local time to the second; later tries append -2, -3 and so on, up to
    // -100.
    const QString stem = path + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    for (int n = 1; n <= 100; ++n) {
        const QString target = n == 1 ? stem : stem + QStringLiteral("-%1").arg(n);
        if (QFileInfo::exists(target)) {
            continue;
        }
        if (QFile::rename(path, target)) {
            return target;
        }
        if (!QFileInfo::exists(target)) {
            break;  // not a name taken meanwhile: the store cannot be moved at all
        }
    }
    // Empty after all 100 names were taken, or when the file could not be moved at all.
    return {};
}

}  // namespace

// Nothing touches the disk here; the directory and files are first used on the first operation.
FileSecureStore::FileSecureStore(QString directory) : _directory(std::move(directory)) {}

QString FileSecureStore::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/secure");
}

QString FileSecureStore::storePath() const {
    return _directory + QStringLiteral("/store.bin");
}

QString FileSecureStore::keyPath() const {
    return _directory + QStringLiteral("/store.key");
}

// Sources in order: the cached key, then the key file when it has exactly the key length, else a
// new random key. A key file of any other length is overwritten with the new key.
QByteArray FileSecureStore::_key() {
    if (!_cachedKey.isEmpty()) {
        return _cachedKey;
    }
    if (auto existing = readFile(keyPath()); existing && existing->size() == qsizetype(kKeySize)) {
        _cachedKey = *existing;
        return _cachedKey;
    }
    QByteArray key(static_cast<qsizetype>(kKeySize), Qt::Uninitialized);
    randombytes_buf(key.data(), kKeySize);
    // _persist gets the key before it seals, so the key file is on disk before a store sealed with
    // it is written.
    privatefile::writeAtomically(keyPath(), key);
    _cachedKey = key;
    return _cachedKey;
}

void FileSecureStore::_open() {
    if (_opened) {
        return;
    }
    initSodium();
    privatefile::ensurePrivateDirectory(_directory);
    // No store file means a first start: the map stays empty, and no key is made until the first
    // write.
    const auto sealed = readFile(storePath());
    if (sealed) {
        const auto existingKey = readFile(keyPath());
        // A missing key file makes an existing store unreadable, just as a wrong key does.
        auto values = existingKey ? unseal(*sealed, *existingKey) : std::nullopt;
        if (values) {
            _values = std::move(*values);
            // The key that opened the store is cached, so the next write seals with it and does
            // not read or replace the key file.
            _cachedKey = *existingKey;
        } else {
            // A store we cannot open must not keep the program from starting: keep the
            // bytes aside for inspection and start signed out.
            _setAsidePath = setAside(storePath());
            if (_setAsidePath.isEmpty()) {
                qCWarning(lcStore) << "secure store could not be read nor set aside";
            } else {
                qCWarning(lcStore).noquote()
                    << "secure store could not be read and was set aside as" << _setAsidePath;
            }
        }
    }
    // An exception earlier in this method leaves the store unopened, so the next operation tries
    // again. After a store was set aside, the map stays empty and the next write seals a new
    // store.
    _opened = true;
}

// The whole map is sealed and rewritten for every change.
void FileSecureStore::_persist() {
    privatefile::writeAtomically(storePath(), seal(_values, _key()));
}

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString key) {
    _open();
    const auto it = _values.constFind(key);
    if (it == _values.constEnd()) {
        co_return std::nullopt;
    }
    co_return *it;
}

// The map is changed before the file is written; if _persist throws, memory already holds the new
// value while the file keeps the old one.
QCoro::Task<> FileSecureStore::write(QString key, QString value) {
    _open();
    _values.insert(key, value);
    _persist();
    co_return;
}

QCoro::Task<> FileSecureStore::remove(QString key) {
    _open();
    // Removing a key that is not there writes nothing.
    if (_values.remove(key) > 0) {
        _persist();
    }
    co_return;
}
