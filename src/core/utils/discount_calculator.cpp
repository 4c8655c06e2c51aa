/*
 * Prices a cart in fen. Each line's price times quantity takes its own discount, the order
 * discount is spread across the lines' remaining nets, and the round-off remainder is spread the
 * same way; the payable total is the sum of those adjusted nets. _ratio1000 turns a typed discount
 * value into integer thousandths, _discountOf turns that into an amount for a base, and _allocate
 * takes an amount off the rows.
 */
#include "core/utils/discount_calculator.h"

#include "core/utils/checked_math.h"
#include "core/utils/decimal_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

using checkedmath::divRoundHalfUp;
using checkedmath::mulDivRoundHalfUp;

namespace {

// Ratios beyond this take the whole base or nothing anyway; holding them here keeps
// the round-half-up arithmetic inside 64 bits.
constexpr qint64 kRatioLimit = qint64(1) << 61;
constexpr qint64 kPercentWhole = 100'000;  // 100 % in thousandths

}  // namespace

std::optional<qint64> DiscountCalculator::_ratio1000(const QString& value) {
    const QStringView text = QStringView(value).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const auto number = parseDecimalText(text);
    if (!number) {
        return std::nullopt;
    }
    // Values are held as integer thousandths, so "12.5" becomes 12500; larger magnitudes are
    // clamped to plus or minus 2^61.
    const double ratio = std::round(*number * 1000);  // halves away from zero
    if (ratio >= static_cast<double>(kRatioLimit)) {
        return kRatioLimit;
    }
    if (ratio <= -static_cast<double>(kRatioLimit)) {
        return -kRatioLimit;
    }
    return static_cast<qint64>(ratio);
}

qint64 DiscountCalculator::_discountOf(qint64 base,
                                       const std::optional<AppliedDiscount>& discount) {
    if (!discount || base <= 0) {
        return 0;
    }
    const auto ratio = _ratio1000(discount->value);
    if (!ratio || *ratio < 0) {
        return 0;
    }
    if (discount->kind == DiscountKind::amount) {
        // An amount discount is the value times 100, that is thousandths ÷ 10 rounded half up:
        // "12.5" gives 1250. It is capped at the base so the line never goes below zero.
        return std::min(divRoundHalfUp(*ratio, 10), base);
    }
    // For a percent, the value is the share still paid: "85" on a base of 1000 pays 850 and
    // discounts 150. A value above 100 gives no discount, and "0" discounts the whole base.
    if (*ratio > kPercentWhole) {
        return 0;
    }
    const qint64 paid = mulDivRoundHalfUp(base, *ratio, kPercentWhole);
    return std::max<qint64>(base - paid, 0);
}

void DiscountCalculator::_allocate(std::vector<Row>& rows, qint64 amount) {
    const qint64 total = std::accumulate(rows.begin(), rows.end(), qint64(0),
                                         [](qint64 sum, const Row& row) { return sum + row.net; });
    if (amount <= 0 || total <= 0 || rows.empty()) {
        return;
    }
    // The amount is capped at the nets' total so no row is pushed below zero.
    amount = std::min(amount, total);
    qint64 allocated = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row& row = rows[i];
        qint64 share = amount - allocated;
        if (i + 1 < rows.size()) {
            // Every row but the last takes a share in proportion to its net, rounded half up; the
            // last row takes whatever is left. Each share is clamped to the row's net.
            share = std::min(mulDivRoundHalfUp(amount, row.net, total), share);
        }
        share = std::clamp<qint64>(share, 0, std::max<qint64>(row.net, 0));
        row.net -= share;
        allocated += share;
    }
    // Rounding left something over that the last row could not take: settle it on the
    // largest rows, cart order breaking ties.
    std::vector<std::size_t> order(rows.size());
    // Example: with nets 3, 3, 3, 0 and amount 4, each of the first three rows takes round(4 × 3 ÷
    // 9) = 1. The last row can take nothing, so the 1 left over comes off the first row, with ties
    // keeping cart order.
    for (std::size_t pass = 0; allocated < amount && pass < rows.size(); ++pass) {
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(), [&rows](std::size_t a, std::size_t b) {
            return rows[a].net > rows[b].net;
        });
        for (const std::size_t index : order) {
            if (allocated >= amount) {
                break;
            }
            Row& row = rows[index];
            if (row.net > 0) {
                const qint64 take = std::min(amount - allocated, row.net);
                row.net -= take;
                allocated += take;
            }
        }
    }
}

DiscountResult DiscountCalculator::compute(const std::vector<DiscountLineInput>& lines,
                                           const std::optional<AppliedDiscount>& order,
                                           RoundOffMode roundOff) {
    // Each origin is held so that the sum of all of them still fits in 64 bits.
    const qint64 originLimit =
        std::numeric_limits<qint64>::max() / std::max<qint64>(qint64(lines.size()), 1);
    std::vector<Row> rows;
    rows.reserve(lines.size());
    qint64 itemDiscount = 0;
    for (const DiscountLineInput& line : lines) {
        const qint64 product = checkedmath::saturatingMul(line.unitPrice, line.quantity);
        // Non-positive products, such as a zero or negative quantity, count as 0.
        const qint64 origin = product <= 0 ? 0 : std::min(product, originLimit);
        const qint64 reduction = _discountOf(origin, line.discount);
        rows.push_back(Row{line.productId, line.name, origin, origin - reduction, reduction});
        itemDiscount += reduction;
    }
    const auto sumOfNets = [&rows] {
        return std::accumulate(rows.begin(), rows.end(), qint64(0),
                               [](qint64 sum, const Row& row) { return sum + row.net; });
    };

    // The order discount works on the nets left after item discounts, not on the original prices.
    const qint64 orderDiscount = _discountOf(sumOfNets(), order);
    if (orderDiscount > 0) {
        _allocate(rows, orderDiscount);
    }

    qint64 roundOffAmount = 0;
    const qint64 afterOrder = sumOfNets();
    if (const auto unit = roundOff.unit(); unit && afterOrder > 0) {
        // The remainder below one unit is taken off so the payable total becomes a multiple of the
        // unit: 1237 with a unit of 10 takes 7 and leaves 1230.
        roundOffAmount = afterOrder % *unit;
    }
    if (roundOffAmount > 0) {
        _allocate(rows, roundOffAmount);
    }

    DiscountResult result;
    result.lines.reserve(rows.size());
    qint64 originFee = 0;
    qint64 payable = 0;
    // Each line reports its capped origin and its net after all three reductions; the payable
    // total is the sum of those nets.
    for (const Row& row : rows) {
        result.lines.push_back(
            DiscountLineResult{row.productId, Money(row.origin), Money(row.net)});
        originFee += row.origin;
        payable += row.net;
    }
    result.originFee = Money(originFee);
    result.itemDiscountFee = Money(itemDiscount);
    result.orderDiscountFee = Money(orderDiscount);
    result.roundOffFee = Money(roundOffAmount);
    result.discountFee = Money(itemDiscount + orderDiscount + roundOffAmount);
    result.payableFee = Money(payable);
    return result;
}
