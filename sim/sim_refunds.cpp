/*
 * Issues refunds against pay records, pays the money back through the method the payment used, and
 * keeps each attempt in the refunds table. A caller reads the payment with payment(), and issue()
 * checks it, raises refunded_fen on the pay record, pays out, then inserts the refund row as
 * success or failed. A failed row keeps its amount claimed and can be paid again through retry().
 * Payouts for methods other than cash and moneybag consume rows of sim_payout_faults, which
 * queueFaults() fills, so the next payouts can be made to fail in order. resultJson() and
 * methodLabel() turn rows into the terminal's JSON through the kMethods table.
 */
#include "sim_refunds.h"

#include "sim_api_error.h"
#include "sim_clock.h"
#include "sim_connection.h"
#include "sim_money.h"
#include "sim_payments.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace sim {

namespace {

// One refundable method, keyed by its pay-record code; find() matches on code, and methodLabel()
// returns label.
struct Method {
    std::string_view code;
    std::string_view label;
    std::string_view receivedAt;  // where the customer finds the money
};

// The methods a refund may go back through. A pay method missing here makes unsupportedReason()
// refuse the payment, and resultJson() gives null for user_received_account.
constexpr Method kMethods[] = {
    {"cash", "现金", "现金"},
    {"wxpay", "微信", "微信零钱"},
    {"alipay", "支付宝", "支付宝余额"},
    {"moneybag", "余额", "会员余额"},
};

// Linear search that returns a pointer into the static kMethods table, or nullptr for an unknown
// code.
const Method* find(std::string_view code) {
    for (const Method& method : kMethods) {
        if (method.code == code) {
            return &method;
        }
    }
    return nullptr;
}

// Used both when the payment has no member and when the balance update touched no row, so a member
// id that matches nothing reads the same as no member.
constexpr const char* kNoMember = "找不到付款的会员，余额无法退回";

// Result of one payout attempt; when paid is false, error holds the text stored in
// refunds.error_message.
struct Payout {
    bool paid = false;
    std::optional<std::string> error;
};

// Cash is handed over and a balance credited on the spot; the simulated channels pay unless a
// fault is queued for them.
Payout payOut(SimConnection& db, std::string_view channel, std::optional<std::int64_t> memberId,
              std::int64_t amountFen) {
    // Cash needs no write here: the till's refunded total comes from cashRefundedFen(), which sums
    // successful cash refunds of the shift.
    if (channel == "cash") {
        return {true, std::nullopt};
    }
    if (channel == "moneybag") {
        if (!memberId) {
            return {false, kNoMember};
        }
        db.run("UPDATE members SET balance_fen = balance_fen + ? WHERE id = ?", amountFen,
               *memberId);
        // Exactly one row must change; zero means the member id matches no member.
        if (db.changes() != 1) {
            return {false, kNoMember};
        }
        return {true, std::nullopt};
    }
    // Every other method draws on the fault queue. The oldest fault by id is deleted and its
    // message becomes the failure, so three queued faults fail the next three such payouts,
    // whether they come from issue() or retry().
    auto fault = db.prepare("SELECT id, message FROM sim_payout_faults ORDER BY id LIMIT 1");
    if (fault.step()) {
        const std::int64_t id = fault.integer(0);
        std::string message = fault.text(1);
        db.run("DELETE FROM sim_payout_faults WHERE id = ?", id);
        return {false, std::move(message)};
    }
    return {true, std::nullopt};
}

// Shared by both amount checks in issue(); the message names the refundable amount in yuan, e.g.
// 1250 fen as 12.50.
[[noreturn]] void refuseAmount(std::int64_t refundableFen) {
    throw SimApiError::refused(42213,
                               "退款金额超过可退金额 ¥" + SimRefunds::yuanText(refundableFen));
}

// JSON null for a NULL column, so the reply keeps an absent value apart from text.
nlohmann::json optionalText(const SimStatement& row, int column) {
    return row.isNull(column) ? nlohmann::json() : nlohmann::json(row.text(column));
}

}  // namespace

SimRefunds::Payment SimRefunds::payment(SimConnection& db, std::int64_t shopId,
                                        std::int64_t payRecordId) {
    // The CASE maps a stored 'wepay' to 'wxpay', so find() and payOut() see a single code.
    // Recharge and member-card orders are excluded, so their payments read as not found.
    auto row = db.prepare(
        "SELECT p.id, p.order_id, o.shop_id, p.channel, "
        "CASE p.pay_method WHEN 'wepay' THEN 'wxpay' ELSE p.pay_method END, p.status, "
        "p.amount_fen, p.refunded_fen, o.user_weixin_id, p.shift_id, p.created_at "
        "FROM pay_records p JOIN orders o ON o.id = p.order_id WHERE p.id = ? AND o.shop_id = ? "
        "AND o.order_type NOT IN ('recharge', 'member_card')",
        payRecordId, shopId);
    // A record of another shop or of an excluded order type gets the same 40412 as one that does
    // not exist.
    if (!row.step()) {
        throw SimApiError::refused(40412, "收款记录不存在");
    }
    Payment found;
    found.id = row.integer(0);
    found.orderId = row.integer(1);
    found.shopId = row.integer(2);
    found.channel = row.text(3);
    found.method = row.text(4);
    found.status = row.text(5);
    found.amountFen = row.integer(6);
    // refunded_fen counts amounts already claimed by issue(), including refunds whose payout
    // failed.
    found.claimedFen = row.integer(7);
    found.memberId = row.optionalInteger(8);
    found.shiftId = row.optionalInteger(9);
    found.createdAt = row.integer(10);
    return found;
}

// A manual record is refundable only when its method is cash, and any method must also be in
// kMethods. E.g. channel 'manual' with method 'wxpay' gets the first message, and an unknown
// method on another channel gets the second.
std::optional<std::string> SimRefunds::unsupportedReason(const Payment& payment) {
    if (payment.channel == "manual" && payment.method != "cash") {
        return "手工记账的收款没有经过支付渠道，无法原路退款，请线下退还";
    }
    if (find(payment.method) == nullptr) {
        return "这种收款方式不支持退款";
    }
    return std::nullopt;
}

std::int64_t SimRefunds::issue(SimConnection& db, const Payment& payment, const NewRefund& refund,
                               std::int64_t nowMs) {
    // The checks throw in this order before anything is written: status, method, positive amount,
    // amount within refundableFen(), then a shift for cash.
    if (payment.status != "success") {
        throw SimApiError::refused(42212, "这笔收款没有成功，无法退款");
    }
    if (const std::optional<std::string> reason = unsupportedReason(payment)) {
        throw SimApiError::refused(42214, *reason);
    }
    if (refund.amountFen <= 0) {
        throw SimApiError::unprocessable("退款金额应大于 0");
    }
    // Example: amount 10000 and claimed 3000 leave 7000 refundable; asking 7001 is refused and
    // names ¥70.00.
    if (refund.amountFen > payment.refundableFen()) {
        refuseAmount(payment.refundableFen());
    }
    // Cash leaves a till that someone counts; with no shift running it would leave none.
    if (payment.method == "cash" && !refund.shiftId) {
        throw SimApiError::refused(42217, "请先开班再退现金");
    }
    // Guarded in the statement too, against what the file holds now rather than what was read.
    db.run(
        "UPDATE pay_records SET refunded_fen = refunded_fen + ?1 WHERE id = ?2 "
        "AND amount_fen - refunded_fen >= ?1",
        refund.amountFen, payment.id);
    // No row changed means the stored remainder is below the amount, so the refusal is the same
    // one as the check above.
    if (db.changes() != 1) {
        refuseAmount(payment.refundableFen());
    }

    // The id is computed before the insert because the out_refund_no serial is built from it.
    auto next = db.prepare("SELECT coalesce(max(id), 0) + 1 FROM refunds");
    next.step();
    const std::int64_t id = next.integer(0);
    // The payout runs after the claim. A failed payout still inserts a row with status failed and
    // the error, and it leaves refunded_fen raised, so the amount stays reserved for retry().
    const Payout payout = payOut(db, payment.method, payment.memberId, refund.amountFen);
    // The channel column stores payment.method, which retry() later passes to payOut().
    // refunded_at is set only when the payout succeeded.
    db.run(
        "INSERT INTO refunds (id, shop_id, pay_record_id, order_id, mall_refund_id, admin_id, "
        "shift_id, channel, amount_fen, status, reason, error_message, out_refund_no, "
        "created_at, refunded_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, payment.shopId, payment.id, payment.orderId, refund.mallRefundId, refund.adminId,
        refund.shiftId, payment.method, refund.amountFen, payout.paid ? "success" : "failed",
        refund.reason, payout.error, SimPayments::serialNumber("RF", id), nowMs,
        payout.paid ? std::optional<std::int64_t>(nowMs) : std::nullopt);
    return id;
}

bool SimRefunds::retry(SimConnection& db, std::int64_t refundId, std::int64_t nowMs,
                       std::optional<std::int64_t> shiftId) {
    // The member is read again from the order's user_weixin_id at retry time; the refund row does
    // not store it.
    auto row = db.prepare(
        "SELECT r.status, r.channel, r.amount_fen, o.user_weixin_id FROM refunds r "
        "JOIN orders o ON o.id = r.order_id WHERE r.id = ?",
        refundId);
    if (!row.step()) {
        throw SimApiError::refused(40413, "退款记录不存在");
    }
    if (row.text(0) == "success") {
        throw SimApiError::refused(40913, "这笔退款已成功，不会重复打款");
    }
    // Only 'failed' may be retried; 'success' gets 40913, and any other status gets 40914.
    if (row.text(0) != "failed") {
        throw SimApiError::refused(40914, "这笔退款正在处理，不能重试");
    }
    // issue() already claimed the amount, so retry neither checks nor raises refunded_fen.
    const Payout payout = payOut(db, row.text(1), row.optionalInteger(3), row.integer(2));
    if (payout.paid) {
        // A success stamps now and moves the refund to the retrying shift. A new failure only
        // replaces error_message, so the status stays failed and the refund can be retried again.
        db.run(
            "UPDATE refunds SET status = 'success', error_message = NULL, refunded_at = ?, "
            "shift_id = ? WHERE id = ?",
            nowMs, shiftId, refundId);
    } else {
        db.run("UPDATE refunds SET error_message = ? WHERE id = ?", payout.error, refundId);
    }
    return payout.paid;
}

nlohmann::json SimRefunds::resultJson(SimConnection& db, std::int64_t refundId) {
    auto row = db.prepare(
        "SELECT id, amount_fen, status, channel, out_refund_no, reason, error_message, "
        "refunded_at, pay_record_id, order_id, created_at FROM refunds WHERE id = ?",
        refundId);
    if (!row.step()) {
        throw SimApiError::refused(40413, "退款记录不存在");
    }
    const std::string status = row.text(2);
    const std::string channel = row.text(3);
    const Method* method = find(channel);
    const std::optional<std::int64_t> refundedAt = row.optionalInteger(7);
    // status_zh reports every status other than success as failed. Amounts go out in yuan through
    // SimMoney, and times as local date-time text through SimClock.
    return {{"id", row.integer(0)},
            {"amount", SimMoney::yuan(row.integer(1))},
            {"status", status},
            {"status_zh", status == "success" ? "退款成功" : "退款失败"},
            {"payment_method", channel},
            {"payment_method_label", methodLabel(channel)},
            {"out_refund_no", row.text(4)},
            {"user_received_account",
             method != nullptr ? nlohmann::json(method->receivedAt) : nlohmann::json()},
            {"reason", optionalText(row, 5)},
            {"error_message", optionalText(row, 6)},
            {"refunded_at", refundedAt ? nlohmann::json(SimClock::localDateTimeAt(*refundedAt))
                                       : nlohmann::json()},
            {"mall_pos_pay_record_id", row.integer(8)},
            {"mall_order_id", row.integer(9)},
            {"created_at", SimClock::localDateTimeAt(row.integer(10))}};
}

// An unknown code falls back to itself, e.g. "card" stays "card".
std::string SimRefunds::methodLabel(std::string_view method) {
    const Method* found = find(method);
    return found != nullptr ? std::string(found->label) : std::string(method);
}

std::int64_t SimRefunds::cashRefundedFen(SimConnection& db, std::int64_t shiftId) {
    // Failed refunds are left out, and coalesce makes a shift with no cash refunds give 0.
    auto row = db.prepare(
        "SELECT coalesce(sum(amount_fen), 0) FROM refunds WHERE shift_id = ? "
        "AND channel = 'cash' AND status = 'success'",
        shiftId);
    row.step();
    return row.integer(0);
}

void SimRefunds::queueFaults(SimConnection& db, std::int64_t count, std::string_view message) {
    // One row per fault, so a count of zero or less queues nothing; payOut() consumes the rows
    // oldest first.
    for (std::int64_t i = 0; i < count; ++i) {
        db.run("INSERT INTO sim_payout_faults (message) VALUES (?)", message);
    }
}

std::int64_t SimRefunds::queuedFaults(SimConnection& db) {
    auto row = db.prepare("SELECT count(*) FROM sim_payout_faults");
    row.step();
    return row.integer(0);
}

// Sign and magnitude are formatted apart, so -1250 gives "-12.50" and -5 gives "-0.05".
std::string SimRefunds::yuanText(std::int64_t fen) {
    char text[32] = {};
    std::snprintf(text, sizeof text, "%s%lld.%02lld", fen < 0 ? "-" : "",
                  static_cast<long long>((fen < 0 ? -fen : fen) / 100),
                  static_cast<long long>((fen < 0 ? -fen : fen) % 100));
    return text;
}

}  // namespace sim
