#pragma once

#include "data/models/admin_session.h"
#include "state/session_state.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

class ApiClient;
class SessionStore;

// The only writer of the session holder: start-up, sign-in, sign-out and profile reloads.
class SessionNotifier : public QObject {
    Q_OBJECT
public:
    SessionNotifier(SessionProvider& state, ApiClient& api, SessionStore& store,
                    QObject* parent = nullptr);

    QCoro::Task<> bootstrap();
    QCoro::Task<> login(QString username, QString password);
    QCoro::Task<> logout();
    QCoro::Task<> refreshAdminInfo();
    QCoro::Task<AdminSession> _loadProfile();

private:
    void _signedIn(AdminSession admin);
    void _signedOut();

    SessionProvider& _state;
    ApiClient& _api;
    SessionStore& _store;
};
