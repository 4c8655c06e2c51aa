#pragma once

#include "core/utils/money.h"

#include <QString>

#include <optional>

class QWidget;

// The end of a paid checkout: amount, trade number, and "完成"; for cash, what was handed over
// and the change. Not awaited: the cashier goes on with the next customer while it shows.
void showPaymentSuccessDialog(QWidget* context, Money totalFee, const QString& tradeNo,
                              std::optional<Money> tendered = std::nullopt);

// An order placed but not paid: where to find it later. Not awaited either.
void showPendingPaymentNotice(QWidget* context, const QString& tradeNo);

// A collection whose outcome is unknown (a charge or its cancel unanswered, the wait given up):
// the money may have moved, so the records are checked before anything is collected again.
void showUnsettledPaymentNotice(QWidget* context, const QString& tradeNo);
