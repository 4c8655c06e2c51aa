#include "data/repositories/auth_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"
#include "core/storage/session_store.h"

QCoro::Task<QString> AuthRepository::login(QString username, QString password) {
    // Built before the await: GCC 12 cannot keep a braced initializer in a coroutine frame.
    nlohmann::json body = nlohmann::json::object();
    body["username"] = username.toStdString();
    body["password"] = password.toStdString();
    const nlohmann::json data =
        co_await _api.postData(QStringLiteral("/api/merchant/v1/sessions"), std::move(body));
    const QString token = data.is_object() ? JsonReader(data).text("token") : QString();
    if (token.isEmpty()) {
        throw ApiException(QStringLiteral("登录失败：未获取到凭证"));
    }
    co_return token;
}

QCoro::Task<AdminSession> AuthRepository::fetchProfile() {
    const nlohmann::json data =
        co_await _api.getData(QStringLiteral("/api/merchant/common/v1/admins/info"));
    if (!data.is_object()) {
        throw ApiException(QStringLiteral("获取账号信息失败"));
    }
    co_return AdminSession::fromJson(data);
}

QCoro::Task<> AuthRepository::logout() {
    try {
        co_await _api.postData(QStringLiteral("/api/merchant/v1/sessions/logout"));
    } catch (...) {
        // The operator is leaving either way; the service's token expires by itself.
    }
    co_await _store.clear();
}
