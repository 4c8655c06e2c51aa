#pragma once

#include "core/utils/money.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

// The notes a customer is likely to hand over for `due`: the exact amount, then the next
// whole ¥10, ¥50 and ¥100 above it, each once and in rising order.
std::vector<Money> cashTenderSuggestions(Money due);

// Asks how much cash the customer handed over before the order is booked, and shows the
// change while the cashier types. Digits and Enter are enough; the quick buttons fill in the
// usual notes.
class CashTenderDialog : public QWidget {
    Q_OBJECT
public:
    explicit CashTenderDialog(Money due, QWidget* parent = nullptr);

    QLineEdit* field() const { return _field; }
    QPushButton* confirmButton() const { return _confirm; }
    // What was typed, when it is an amount that covers what is due.
    std::optional<Money> tendered() const;

private:
    void _sync();
    void _confirmTender();

    Money _due;
    QLineEdit* _field;
    QLabel* _change;
    QLabel* _changeCaption;
    QPushButton* _confirm;
};

// The cash handed over, or none when the cashier went back to the cart.
QCoro::Task<std::optional<Money>> showCashTenderDialog(QWidget* context, Money due);
