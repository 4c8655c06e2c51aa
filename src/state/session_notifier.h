#pragma once

#include "data/models/admin_session.h"
#include "state/session_state.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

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

signals:
    // Ending a session could not clear the secure store (sign-out, or a token refused at
    // start-up). The session has ended in memory all the same; `message` is for the operator.
    void storeFailed(const QString& message);

private:
    // A new session, or (`sameSession`) the current one's profile read again.
    void _signedIn(AdminSession admin, bool sameSession = false);
    void _signedOut();
    // Signed out in memory, then the store's failure (if any) logged and announced.
    void _endSession(const std::optional<QString>& storeError);

    SessionProvider& _state;
    ApiClient& _api;
    SessionStore& _store;
    quint64 _signIns = 0;
};
