#pragma once

#include "data/models/pos_pay.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

// How to collect an order that still needs paying: the customer scans the screen, the
// cashier scans the customer, the cashier books a payment made elsewhere, or not now.
class PayActionSheet : public QWidget {
    Q_OBJECT
public:
    PayActionSheet(const QString& amount, const QString& tradeNo, bool manualPayEnabled,
                   QWidget* parent = nullptr);
};

// Gives the choice, or none when the sheet was dismissed.
QCoro::Task<std::optional<PayAction>> showPayActionSheet(QWidget* context, QString amount,
                                                         QString tradeNo, bool manualPayEnabled);
