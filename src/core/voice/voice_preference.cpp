/*
 * Stores the announcement setting in the encrypted store under kKey. It writes "1" for on and "0"
 * for off, and reads it back through the store's asynchronous read and write.
 */
#include "core/voice/voice_preference.h"

#include "core/storage/secure_store.h"

QCoro::Task<bool> SecureVoicePreference::load() {
    SecureStore& store = _store;
    const std::optional<QString> stored = co_await store.read(QString::fromLatin1(kKey));
    co_return stored != QStringLiteral("0");
}

QCoro::Task<> SecureVoicePreference::save(bool enabled) {
    SecureStore& store = _store;
    co_await store.write(QString::fromLatin1(kKey),
                         enabled ? QStringLiteral("1") : QStringLiteral("0"));
}
