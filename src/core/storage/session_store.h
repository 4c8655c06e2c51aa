#pragma once

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class SecureStore;

// The gateway to the secure store for the session and the update prompt. It keeps
// the token in memory so that every request can carry it without reading the store.
class SessionStore {
public:
    static constexpr const char* kAuthToken = "auth_token";
    static constexpr const char* kAdminId = "admin_id";
    static constexpr const char* kShopId = "shop_id";
    static constexpr const char* kUpdatePromptAt = "update_prompt_at";
    static constexpr const char* kIgnoredUpdateCode = "ignored_update_code";

    explicit SessionStore(SecureStore& store);

    const std::optional<QString>& token() const { return _token; }
    bool isLoggedIn() const { return _token.has_value() && !_token->isEmpty(); }

    QCoro::Task<> load();
    QCoro::Task<> save(QString token);
    QCoro::Task<> saveShopId(qint64 id);
    QCoro::Task<> clear();

    QCoro::Task<std::optional<QDateTime>> lastUpdatePromptAt();
    QCoro::Task<> saveLastUpdatePromptAt(QDateTime time);
    QCoro::Task<std::optional<qint64>> ignoredUpdateCode();
    QCoro::Task<> saveIgnoredUpdateCode(qint64 code);

    // The store itself, for the few preferences kept beside the session.
    SecureStore& store() { return _store; }

    // Local date and time in ISO 8601 without a zone: milliseconds always, and
    // microseconds when a value carries them.
    static QString formatLocalTime(const QDateTime& time);
    static std::optional<QDateTime> parseLocalTime(const QString& text);

private:
    SecureStore& _store;
    std::optional<QString> _token;
};
