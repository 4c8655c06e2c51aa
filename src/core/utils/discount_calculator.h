#pragma once

#include "core/utils/money.h"
#include "core/utils/pos_discount.h"

#include <QString>

#include <optional>
#include <vector>

// One cart line as the calculator sees it.
struct DiscountLineInput {
    qint64 productId = 0;
    QString name;          // carried along; not used in the arithmetic
    qint64 unitPrice = 0;  // fen, after the member price rule
    qint64 quantity = 0;
    std::optional<AppliedDiscount> discount;
};

struct DiscountLineResult {
    qint64 productId = 0;
    Money origin;  // before any reduction
    Money net;     // after the line's own discount and its shares of order discount and rounding

    bool operator==(const DiscountLineResult&) const = default;
};

struct DiscountResult {
    std::vector<DiscountLineResult> lines;  // one per input line, in input order
    Money originFee;
    Money itemDiscountFee;
    Money orderDiscountFee;
    Money roundOffFee;
    Money discountFee;  // item + order + round-off
    Money payableFee;   // sum of the nets; always originFee - discountFee

    bool operator==(const DiscountResult&) const = default;
};

// Turns a cart and its discount settings into per-line net amounts in whole fen. Every
// reduction that covers several lines is spread over them in proportion to their
// amounts, so the line nets always add up to exactly the amount payable; what the
// cashier sees here is what goes on the receipt and out of stock.
class DiscountCalculator {
public:
    static DiscountResult compute(const std::vector<DiscountLineInput>& lines,
                                  const std::optional<AppliedDiscount>& order,
                                  RoundOffMode roundOff);

private:
    struct Row {
        qint64 productId = 0;
        QString name;
        qint64 origin = 0;
        qint64 net = 0;
        qint64 lineDiscount = 0;
    };

    // The value in thousandths (8.5 -> 8500), halves away from zero; none when unreadable.
    static std::optional<qint64> _ratio1000(const QString& value);
    static qint64 _discountOf(qint64 base, const std::optional<AppliedDiscount>& discount);
    static void _allocate(std::vector<Row>& rows, qint64 amount);
};
