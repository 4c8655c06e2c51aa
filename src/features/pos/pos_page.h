/*
 * Declares the cashier's workspace page, which keeps a reference to the app scope it reads from
 * and offers sign-out.
 */
#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

class AppScope;
class QLabel;
class QPushButton;

// The cashier's workspace.
class PosPage : public QWidget {
    Q_OBJECT
public:
    explicit PosPage(AppScope& scope, QWidget* parent = nullptr);

    QCoro::Task<> _logout();

private:
    void _syncProfile();

    AppScope& _scope;
    QLabel* _caption;
    QLabel* _operator;
    QPushButton* _logoutButton;
};
