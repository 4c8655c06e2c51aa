#include "sim_shift_summary.h"

#include "sim_clock.h"
#include "sim_connection.h"
#include "sim_money.h"
#include "sim_refunds.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What belongs to a shift. An order belongs to the shift its operator was running at the
// order's shop and store when it was placed. A collection attempt (pay record) belongs to the
// shift that the operator who started it was running at his shop and store then: the money
// lands in that till, whoever placed the order. Both are stamped when created and never move.
// An attempt decided later (a merchant QR code paid after the shift closed, a customer who
// confirms a payment code late) therefore stays with the shift that asked for the money: its
// figures move from pending to received, and its cash, which is never paid that way, stays as
// it was counted. A member card or a recharge sold at the counter is an order of its own kind
// (SimStoredValue): stored value, not a sale. Its money is received and lands in the till, but
// it is no revenue, which the balance's spending becomes later. One whose collection failed or
// was given up is owed no more (the terminal sells it anew): it leaves the pending figures.
// A write-off is a sale paid by the voucher, a payment of its own method (see
// SimRedemptionRoutes). docs/books.md defines every figure and how the screens agree.
//
// The figures, all in fen and sent as yuan:
//   order_count       the shift's sale orders (not recharges or member cards) that are paid
//   revenue           the sum of their totals: what the customers owed after every discount
//                     and points, i.e. the sales made; unpaid orders are not revenue yet
//   discount_amount   the sum, over the same paid orders, of line discounts + order discount
//                     + rounding + points taken off (member prices are prices, not discounts)
//   stored_value_count, stored_value_amount
//                     the shift's paid recharges and member cards, and their totals
//   pending_count     the shift's orders not yet paid
//   pending_amount    the sum of their unpaid amounts (total - paid)
//   received_amount   the sum of the shift's successful attempts with an amount above zero
//   pay_breakdown     those attempts per method, in the order 现金, 微信支付, 支付宝, 会员余额,
//                     券核销, 礼品卡核销 (a method without a payment is left out):
//                     payment_method (its code; "wxpay" counts as "wepay"), label, count, amount
//   unsettled_amount  revenue + stored_value_amount - received_amount: zero when the till took
//                     exactly the money of its own paid orders; a paid order collected at
//                     another till (or the reverse) shows here, with opposite signs on the two
//                     shifts
//   refund_count, refunded_amount
//                     the money paid back by the scope's refunds that succeeded, every method,
//                     counter refunds and approved after-sale requests alike. A refund belongs
//                     to the shift its operator was running when paying it out, whichever shift
//                     took the payment. Sales and payments are not reduced by it: they stay
//                     what was sold and received
//   opening_cash      the float typed at opening
//   cash_refunded     the part of refunded_amount handed out of the till in cash
//                     (cashRefundedFen)
//   cash_expected     opening_cash + cash received (the breakdown's 现金 amount)
//                     - cash_refunded
//   closing_cash      the cash counted at closing; null while the shift runs
//   cash_difference   closing_cash - cash_expected; null while the shift runs
// A closed shift keeps the cash_expected and cash_difference fixed when it was counted.
//
// A day counts the same order and payment figures over the shop's orders placed that local
// calendar day and the attempts for the shop's orders started that day, every operator's, in a
// shift or not, and the refunds whose money went back that day. It has no cash figures: cash
// belongs to a till and is reconciled per shift.

namespace sim {

namespace {

struct Method {
    std::string_view code;
    std::string_view label;
};

constexpr Method kMethods[] = {
    {"cash", "现金"},         {"wepay", "微信支付"}, {"alipay", "支付宝"},
    {"moneybag", "会员余额"}, {"voucher", "券核销"}, {"gift_card", "礼品卡核销"},
};

struct Share {
    std::string method;
    std::int64_t count = 0;
    std::int64_t amountFen = 0;
};

struct Figures {
    std::int64_t orderCount = 0;
    std::int64_t revenueFen = 0;
    std::int64_t discountFen = 0;
    std::int64_t storedValueCount = 0;
    std::int64_t storedValueFen = 0;
    std::int64_t pendingCount = 0;
    std::int64_t pendingFen = 0;
    std::int64_t receivedFen = 0;
    std::int64_t refundCount = 0;
    std::int64_t refundedFen = 0;
    std::vector<Share> breakdown;  // in kMethods order, then any other code

    std::int64_t cashFen() const {
        for (const Share& share : breakdown) {
            if (share.method == "cash") {
                return share.amountFen;
            }
        }
        return 0;
    }
};

// The SQL of a scope picks the orders or attempts counted; each takes the same parameters.
constexpr const char* kOwed =
    "(status <> 'paid' AND (order_type NOT IN ('recharge', 'member_card') OR EXISTS (SELECT 1 "
    "FROM pay_records w WHERE w.order_id = o.id AND w.status IN ('user_paying', 'pending'))))";
constexpr const char* kSale = "(status = 'paid' AND order_type NOT IN ('recharge', 'member_card'))";
constexpr const char* kStoredValue =
    "(status = 'paid' AND order_type IN ('recharge', 'member_card'))";
const std::string kOrderFigures =
    std::string("SELECT coalesce(sum(") + kSale + "), 0), coalesce(sum(CASE WHEN " + kSale +
    " THEN total_fen END), 0), coalesce(sum(CASE WHEN " + kSale +
    " THEN item_discount_fen + order_discount_fen + round_off_fen + points_fen END), 0), "
    "coalesce(sum(" +
    kOwed + "), 0), coalesce(sum(CASE WHEN " + kOwed +
    " THEN total_fen - paid_fen END), 0), coalesce(sum(" + kStoredValue +
    "), 0), coalesce(sum(CASE WHEN " + kStoredValue + " THEN total_fen END), 0) FROM orders o ";
constexpr const char* kPaymentFigures =
    "SELECT CASE p.pay_method WHEN 'wxpay' THEN 'wepay' ELSE p.pay_method END AS method, "
    "count(*), sum(p.amount_fen) FROM pay_records p ";
constexpr const char* kPaymentsCounted =
    " AND p.status = 'success' AND p.amount_fen > 0 GROUP BY method";

constexpr const char* kRefundFigures =
    "SELECT count(*), coalesce(sum(r.amount_fen), 0) FROM refunds r ";

template <typename... Args>
Figures count(SimConnection& db, std::string_view ordersOfScope, std::string_view paymentsOfScope,
              std::string_view refundsOfScope, const Args&... args) {
    Figures figures;
    auto orders = db.prepare(kOrderFigures + std::string(ordersOfScope), args...);
    orders.step();
    figures.orderCount = orders.integer(0);
    figures.revenueFen = orders.integer(1);
    figures.discountFen = orders.integer(2);
    figures.pendingCount = orders.integer(3);
    figures.pendingFen = orders.integer(4);
    figures.storedValueCount = orders.integer(5);
    figures.storedValueFen = orders.integer(6);

    std::vector<Share> shares;
    auto payments = db.prepare(
        std::string(kPaymentFigures) + std::string(paymentsOfScope) + kPaymentsCounted, args...);
    while (payments.step()) {
        shares.push_back({payments.text(0), payments.integer(1), payments.integer(2)});
        figures.receivedFen += payments.integer(2);
    }
    auto refunds = db.prepare(
        std::string(kRefundFigures) + std::string(refundsOfScope) + " AND r.status = 'success'",
        args...);
    refunds.step();
    figures.refundCount = refunds.integer(0);
    figures.refundedFen = refunds.integer(1);
    for (const Method& method : kMethods) {
        for (const Share& share : shares) {
            if (share.method == method.code) {
                figures.breakdown.push_back(share);
            }
        }
    }
    for (const Share& share : shares) {  // a code without a label (GROUP BY keeps them sorted)
        bool known = false;
        for (const Method& method : kMethods) {
            known = known || share.method == method.code;
        }
        if (!known) {
            figures.breakdown.push_back(share);
        }
    }
    return figures;
}

std::string_view labelOf(std::string_view code) {
    for (const Method& method : kMethods) {
        if (method.code == code) {
            return method.label;
        }
    }
    return code;
}

nlohmann::json toJson(const Figures& figures) {
    nlohmann::json breakdown = nlohmann::json::array();
    for (const Share& share : figures.breakdown) {
        breakdown.push_back({{"payment_method", share.method},
                             {"label", labelOf(share.method)},
                             {"count", share.count},
                             {"amount", SimMoney::yuan(share.amountFen)}});
    }
    return {{"order_count", figures.orderCount},
            {"revenue", SimMoney::yuan(figures.revenueFen)},
            {"received_amount", SimMoney::yuan(figures.receivedFen)},
            {"pay_breakdown", std::move(breakdown)},
            {"discount_amount", SimMoney::yuan(figures.discountFen)},
            {"pending_count", figures.pendingCount},
            {"pending_amount", SimMoney::yuan(figures.pendingFen)},
            {"stored_value_count", figures.storedValueCount},
            {"stored_value_amount", SimMoney::yuan(figures.storedValueFen)},
            {"unsettled_amount",
             SimMoney::yuan(figures.revenueFen + figures.storedValueFen - figures.receivedFen)},
            {"refund_count", figures.refundCount},
            {"refunded_amount", SimMoney::yuan(figures.refundedFen)}};
}

Figures ofShiftFigures(SimConnection& db, std::int64_t shiftId) {
    return count(db, "WHERE o.shift_id = ?", "WHERE p.shift_id = ?", "WHERE r.shift_id = ?",
                 shiftId);
}

std::int64_t expectedFen(SimConnection& db, std::int64_t shiftId, std::int64_t openingFen,
                         const Figures& figures) {
    return openingFen + figures.cashFen() - SimShiftSummary::cashRefundedFen(db, shiftId);
}

}  // namespace

std::int64_t SimShiftSummary::cashRefundedFen(SimConnection& db, std::int64_t shiftId) {
    return SimRefunds::cashRefundedFen(db, shiftId);
}

std::int64_t SimShiftSummary::cashExpectedFen(SimConnection& db, std::int64_t shiftId) {
    auto shift = db.prepare("SELECT opening_fen FROM pos_shifts WHERE id = ?", shiftId);
    if (!shift.step()) {
        throw std::logic_error("SimShiftSummary of a shift that does not exist");
    }
    return expectedFen(db, shiftId, shift.integer(0), ofShiftFigures(db, shiftId));
}

nlohmann::json SimShiftSummary::ofShift(SimConnection& db, std::int64_t shiftId) {
    auto shift = db.prepare(
        "SELECT status, opening_fen, closing_fen, expected_fen, difference_fen FROM pos_shifts "
        "WHERE id = ?",
        shiftId);
    if (!shift.step()) {
        throw std::logic_error("SimShiftSummary of a shift that does not exist");
    }
    const Figures figures = ofShiftFigures(db, shiftId);
    nlohmann::json summary = toJson(figures);
    summary["opening_cash"] = SimMoney::yuan(shift.integer(1));
    summary["cash_refunded"] = SimMoney::yuan(cashRefundedFen(db, shiftId));
    if (shift.text(0) == "open") {
        summary["cash_expected"] =
            SimMoney::yuan(expectedFen(db, shiftId, shift.integer(1), figures));
        summary["closing_cash"] = nullptr;
        summary["cash_difference"] = nullptr;
    } else {
        summary["cash_expected"] = SimMoney::yuan(shift.integer(3));
        summary["closing_cash"] = SimMoney::yuan(shift.integer(2));
        summary["cash_difference"] = SimMoney::yuan(shift.integer(4));
    }
    return summary;
}

nlohmann::json SimShiftSummary::ofDay(SimConnection& db, std::int64_t shopId, const SimDay& day) {
    return toJson(count(db, "WHERE o.shop_id = ? AND o.created_at >= ? AND o.created_at < ?",
                        "JOIN orders o ON o.id = p.order_id WHERE o.shop_id = ? "
                        "AND p.created_at >= ? AND p.created_at < ?",
                        "WHERE r.shop_id = ? AND r.refunded_at >= ? AND r.refunded_at < ?", shopId,
                        day.startMs, day.endMs));
}

}  // namespace sim
