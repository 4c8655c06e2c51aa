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

void SessionNotifier::_signedIn(AdminSession admin) {
    _state.set(SessionState{std::move(admin), false, true});
}

void SessionNotifier::_signedOut() {
    _state.set(SessionState{std::nullopt, false, true});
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
    if (expired) {
        co_await _store.clear();
    }
    _signedOut();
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
    co_await AuthRepository(_api, _store).logout();
    _signedOut();
}

QCoro::Task<> SessionNotifier::refreshAdminInfo() {
    _signedIn(co_await _loadProfile());
}
