#pragma once

#include "data/models/admin_session.h"

#include <QString>

#include <QCoro/QCoroTask>

class ApiClient;
class SessionStore;

// Sign-in, profile and sign-out calls of the merchant service.
class AuthRepository {
public:
    AuthRepository(ApiClient& api, SessionStore& store) : _api(api), _store(store) {}

    // Returns the bearer token.
    QCoro::Task<QString> login(QString username, QString password);
    QCoro::Task<AdminSession> fetchProfile();
    // Tells the service, then forgets the session locally whatever the service said.
    QCoro::Task<> logout();

private:
    ApiClient& _api;
    SessionStore& _store;
};
