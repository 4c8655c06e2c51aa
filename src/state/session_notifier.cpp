#include "state/session_notifier.h"

#include "core/api/api_exception.h"
#include "core/storage/session_store.h"
#include "data/repositories/auth_repository.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSession, "mallpos.session")

namespace {
constexpr qint64 kExpired = 401;
}

SessionNotifier::SessionNotifier(SessionProvider& state, ApiClient& api, SessionStore& store,
                                 QObject* parent)
    : QObject(parent), _state(state), _api(api), _store(store) {}

void SessionNotifier::_signedIn(AdminSession admin, bool sameSession) {
    const quint64 signIn = sameSession && _state.value().admin ? _state.value().signIn : ++_signIns;
    _state.set(SessionState{std::move(admin), false, true, signIn});
}

void SessionNotifier::_signedOut() {
    _state.set(SessionState{std::nullopt, false, true, _state.value().signIn});
}

void SessionNotifier::_endSession(const std::optional<QString>& storeError) {
    // The token has already left memory (SessionStore::clear drops it first), so the
    // session ends even when the stored copy could not be removed.
    _signedOut();
    if (storeError) {
        qCWarning(lcSession).noquote() << "secure store: clearing the session failed:"
                                       << *storeError;
        emit storeFailed(QStringLiteral("清除本机登录凭证失败：%1").arg(*storeError));
    }
}

QCoro::Task<AdminSession> SessionNotifier::_loadProfile() {
    AdminSession profile = co_await AuthRepository(_api, _store).fetchProfile();
    if (profile.currentShopId) {
        co_await _store.saveShopId(*profile.currentShopId);
    }
    co_return profile;
}

QCoro::Task<> SessionNotifier::bootstrap() {
    try {
        co_await _store.load();
    } catch (const std::exception& error) {
        // A store that cannot be read must not keep the program on its loading screen.
        qCWarning(lcSession).noquote() << "secure store unreadable:" << error.what();
    }
    if (!_store.isLoggedIn()) {
        _state.set(_state.value().copyWith(std::nullopt, true));
        co_return;
    }
    bool expired = false;
    try {
        _signedIn(co_await _loadProfile());
        co_return;
    } catch (const ApiException& error) {
        expired = error.statusCode() == kExpired || error.code() == kExpired;
    } catch (const std::exception& error) {
        // A profile we cannot read is treated like a service that cannot be used now:
        // the token stays and the sign-in page lets the operator try again.
        qCWarning(lcSession).noquote() << "profile unreadable:" << error.what();
    }
    std::optional<QString> storeError;
    if (expired) {
        try {
            co_await _store.clear();
        } catch (const std::exception& error) {
            storeError = QString::fromStdString(error.what());
        }
    }
    _endSession(storeError);
}

QCoro::Task<> SessionNotifier::login(QString username, QString password) {
    _state.set(_state.value().copyWith(true));
    try {
        const QString token = co_await AuthRepository(_api, _store).login(username, password);
        co_await _store.save(token);
        _signedIn(co_await _loadProfile());
    } catch (...) {
        _state.set(_state.value().copyWith(false));
        throw;
    }
}

QCoro::Task<> SessionNotifier::logout() {
    // The service's failures are ignored by the repository; what can still fail is the store.
    std::optional<QString> storeError;
    try {
        co_await AuthRepository(_api, _store).logout();
    } catch (const std::exception& error) {
        storeError = QString::fromStdString(error.what());
    }
    _endSession(storeError);
}

QCoro::Task<> SessionNotifier::refreshAdminInfo() {
    // A profile asked for by a session that has ended since must neither sign anybody in
    // again nor write into the store of the next one.
    const quint64 signIn = _state.value().signIn;
    auto sameSession = [this, signIn] {
        return _state.value().admin && _state.value().signIn == signIn;
    };
    AdminSession profile = co_await AuthRepository(_api, _store).fetchProfile();
    if (!sameSession()) {
        co_return;
    }
    if (profile.currentShopId) {
        co_await _store.saveShopId(*profile.currentShopId);
        if (!sameSession()) {
            co_return;
        }
    }
    _signedIn(std::move(profile), true);
}
