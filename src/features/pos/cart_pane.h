#pragma once

#include <QWidget>

class AppScope;
class QLabel;
class QListWidget;

// The cart column: its lines and the amount payable, following the cart as it changes.
class CartPane : public QWidget {
    Q_OBJECT
public:
    explicit CartPane(AppScope& scope, QWidget* parent = nullptr);

    QListWidget* lines() const { return _lines; }

private:
    void _sync();

    AppScope& _scope;
    QLabel* _count;
    QListWidget* _lines;
    QLabel* _payable;
};
