#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

class AppScope;
class BusyIndicator;
class QLabel;
class QLineEdit;
class QPushButton;

// The sign-in page. It disappears by itself once a sign-in succeeds, because the
// root screen follows the session state.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(AppScope& scope, QWidget* parent = nullptr);

    QString errorText() const;

    QCoro::Task<> _submit();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* _buildBrandHeader();
    QWidget* _buildCard();
    void _setError(const QString& text);
    void _syncBusy();

    AppScope& _scope;
    QLineEdit* _account = nullptr;
    QLineEdit* _password = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _loginButton = nullptr;
    BusyIndicator* _busy = nullptr;
};
