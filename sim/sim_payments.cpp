/*
 * Stores an order's payment attempts in pay_records and moves the order to paid through them.
 * chargeCode, showQrCode and bookNow create attempts through addRecord. A provider decision is
 * stored on an attempt as decide_at and outcome, and settleDue applies the due ones in time order,
 * either through markPaid or by failing the attempt. markPaid is where an attempt turns to
 * success: it also closes the order's other open attempts and books the order and its stored value
 * as paid. recordJson builds the answer the routes return from an order and one attempt.
 */
#include "sim_payments.h"

#include "sim_api_error.h"
#include "sim_clock.h"
#include "sim_connection.h"
#include "sim_money.h"
#include "sim_stored_value.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace sim {

namespace {

constexpr const char* kPaidElsewhere = "订单已通过其他方式收款";

// Columns are read by position, so they must follow the order of kOrderColumns.
SimPayments::Order readOrder(SimStatement& row) {
    return {row.integer(0), row.text(1), row.text(2), row.text(3), row.integer(4), row.integer(5)};
}

// Ends in a space so that a WHERE clause can be appended directly.
constexpr const char* kOrderColumns =
    "SELECT id, trade_no, pay_method, status, total_fen, paid_fen FROM orders ";

}  // namespace

SimPayments::Order SimPayments::order(SimConnection& db, std::int64_t shopId,
                                      std::int64_t orderId) {
    // Filtering on shop_id as well makes another shop's order look absent, and it is refused with
    // 40402 just like an unknown id.
    auto row =
        db.prepare(std::string(kOrderColumns) + "WHERE id = ? AND shop_id = ?", orderId, shopId);
    if (!row.step()) {
        throw SimApiError::refused(40402, "订单不存在");
    }
    return readOrder(row);
}

std::optional<std::int64_t> SimPayments::findOrderId(SimConnection& db,
                                                     std::string_view idOrTradeNo) {
    std::int64_t id = 0;
    auto [end, error] =
        std::from_chars(idOrTradeNo.data(), idOrTradeNo.data() + idOrTradeNo.size(), id);
    // The whole text must parse as a number to be taken as an id: "42" looks up id 42, while "42A"
    // or an out-of-range number is looked up as a trade number.
    auto row = error == std::errc() && end == idOrTradeNo.data() + idOrTradeNo.size()
                   ? db.prepare("SELECT id FROM orders WHERE id = ?", id)
                   : db.prepare("SELECT id FROM orders WHERE trade_no = ?", idOrTradeNo);
    if (!row.step()) {
        return std::nullopt;
    }
    return row.integer(0);
}

void SimPayments::settleDue(SimConnection& db, std::int64_t orderId, std::int64_t nowMs) {
    struct Due {
        std::int64_t id;
        std::string outcome;
        std::optional<std::string> message;
    };
    std::vector<Due> due;
    {
        // Ordered by decide_at, then id, so the earliest decision wins. If two successes fall due
        // at 1000 and 1200 ms, the first pays the order and markPaid fails the second. The block
        // ends the query before any update runs.
        auto rows = db.prepare(
            "SELECT id, outcome, message FROM pay_records WHERE order_id = ? "
            "AND status IN ('user_paying', 'pending') AND decide_at IS NOT NULL "
            "AND decide_at <= ? ORDER BY decide_at, id",
            orderId, nowMs);
        while (rows.step()) {
            due.push_back({rows.integer(0), rows.text(1),
                           rows.isNull(2) ? std::nullopt : std::optional(rows.text(2))});
        }
    }
    for (const Due& record : due) {
        // The gathered list can be stale, so each status is read again here.
        auto open = db.prepare("SELECT status FROM pay_records WHERE id = ?", record.id);
        open.step();
        const std::string status = open.text(0);
        if (status != "user_paying" && status != "pending") {
            continue;  // closed by an earlier record of this loop
        }
        if (record.outcome == "success") {
            auto state = db.prepare("SELECT status FROM orders WHERE id = ?", orderId);
            state.step();
            // A success that arrives after the order was paid another way, for example through
            // manual_pay, is failed instead of being booked twice.
            if (state.text(0) == "unpaid") {
                markPaid(db, orderId, record.id, nowMs);
                continue;
            }
            db.run("UPDATE pay_records SET status = 'failed', message = ? WHERE id = ?",
                   kPaidElsewhere, record.id);
        } else {
            // coalesce keeps a message set when the attempt was made, such as chargeCode's message
            // for a customer who cancels, and fills in the default only when there is none.
            db.run(
                "UPDATE pay_records SET status = 'failed', message = coalesce(message, ?) "
                "WHERE id = ?",
                "顾客未完成付款", record.id);
        }
    }
}

void SimPayments::settleDueInShop(SimConnection& db, std::int64_t shopId, std::int64_t nowMs) {
    std::vector<std::int64_t> orders;
    {
        // Each order with at least one due attempt appears once, in id order; settleDue then
        // applies all of that order's due attempts.
        auto rows = db.prepare(
            "SELECT DISTINCT p.order_id FROM pay_records p JOIN orders o ON o.id = p.order_id "
            "WHERE o.shop_id = ? AND p.status IN ('user_paying', 'pending') "
            "AND p.decide_at IS NOT NULL AND p.decide_at <= ? ORDER BY p.order_id",
            shopId, nowMs);
        while (rows.step()) {
            orders.push_back(rows.integer(0));
        }
    }
    for (std::int64_t orderId : orders) {
        settleDue(db, orderId, nowMs);
    }
}

int SimPayments::settleQrNow(SimConnection& db, std::int64_t orderId, std::int64_t nowMs) {
    db.run(
        "UPDATE pay_records SET decide_at = ?, outcome = 'success' WHERE order_id = ? "
        "AND channel = 'qr' AND status = 'pending'",
        nowMs, orderId);
    // Taken right after the UPDATE, because settleDue's own writes would change the count.
    const int touched = db.changes();
    settleDue(db, orderId, nowMs);
    return touched;
}

std::int64_t SimPayments::addRecord(SimConnection& db, std::int64_t orderId,
                                    const NewRecord& record, std::int64_t nowMs) {
    // The next id is the largest one plus one, or 1 on an empty table. The query runs in the
    // caller's transaction, and the id also feeds the out_trade_no serial.
    auto next = db.prepare("SELECT coalesce(max(id), 0) + 1 FROM pay_records");
    next.step();
    const std::int64_t id = next.integer(0);
    db.run(
        "INSERT INTO pay_records (id, order_id, channel, pay_method, status, message, "
        "amount_fen, out_trade_no, code_url, decide_at, outcome, created_at, shift_id, admin_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, orderId, record.channel, record.payMethod, record.status, record.message,
        record.amountFen, serialNumber("PR", id), record.codeUrl, record.decideAt, record.outcome,
        nowMs, record.shiftId, record.adminId);
    return id;
}

void SimPayments::markPaid(SimConnection& db, std::int64_t orderId, std::int64_t recordId,
                           std::int64_t nowMs) {
    // The transaction id is the record's serial with the TX prefix: record 7 gives TX, the day's
    // digits, then 000007.
    db.run(
        "UPDATE pay_records SET status = 'success', message = NULL, transaction_id = ? "
        "WHERE id = ?",
        serialNumber("TX", recordId), recordId);
    // Every other attempt still open on the order is failed, so a later due decision finds it
    // already closed.
    db.run(
        "UPDATE pay_records SET status = 'failed', message = ? WHERE order_id = ? AND id <> ? "
        "AND status IN ('user_paying', 'pending')",
        kPaidElsewhere, orderId, recordId);
    // The order is paid in full whatever the record's amount. It takes the record's method, with
    // 'wxpay' stored as 'wepay'.
    db.run(
        "UPDATE orders SET status = 'paid', paid_fen = total_fen, paid_at = ?, "
        "pay_method = (SELECT CASE pay_method WHEN 'wxpay' THEN 'wepay' ELSE pay_method END "
        "FROM pay_records WHERE id = ?) WHERE id = ?",
        nowMs, recordId, orderId);
    SimStoredValue::paid(db, orderId, nowMs);
}

nlohmann::json SimPayments::recordJson(SimConnection& db, std::int64_t orderId,
                                       std::optional<std::int64_t> recordId) {
    // Read by id alone, without the shop filter that order() applies.
    auto orderRow = db.prepare(std::string(kOrderColumns) + "WHERE id = ?", orderId);
    orderRow.step();
    const Order current = readOrder(orderRow);
    // not_pay is the unpaid rest; a total of 1000 fen with 0 paid answers 1000 fen after
    // SimMoney::yuan.
    nlohmann::json answer = {{"not_pay", SimMoney::yuan(current.unpaidFen())},
                             {"paid_amount", SimMoney::yuan(current.paidFen)},
                             {"mall_order_status", current.status}};
    // With no id at all the answer is not_found without a message; an id that belongs to another
    // order gets a message below.
    if (!recordId) {
        answer["pay_record_status"] = "not_found";
        return answer;
    }
    auto row = db.prepare(
        "SELECT id, status, message, amount_fen, out_trade_no, transaction_id FROM pay_records "
        "WHERE id = ? AND order_id = ?",
        *recordId, orderId);
    if (!row.step()) {
        answer["pay_record_status"] = "not_found";
        answer["message"] = "收款记录不存在";
        return answer;
    }
    answer["pay_record_id"] = row.integer(0);
    answer["pay_record_status"] = row.text(1);
    answer["message"] = row.isNull(2) ? nlohmann::json() : nlohmann::json(row.text(2));
    answer["amount"] = SimMoney::yuan(row.integer(3));
    answer["out_trade_no"] = row.text(4);
    answer["transaction_id"] = row.text(5);
    return answer;
}

SimPayments::CodeOutcome SimPayments::codeOutcome(const std::string& code) {
    // Only exactly 18 ASCII digits are examined further; 17 digits or any letter makes the code
    // invalid.
    const bool eighteenDigits =
        code.size() == 18 &&
        std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!eighteenDigits) {
        return CodeOutcome::invalid;
    }
    const std::string prefix = code.substr(0, 2);
    // The first two digits pick the outcome: a code starting 13 is payingThenPaid, and one
    // starting 12 is invalid.
    if (prefix == "10" || prefix == "11") {
        return CodeOutcome::paid;
    }
    if (prefix == "13") {
        return CodeOutcome::payingThenPaid;
    }
    if (prefix == "14") {
        return CodeOutcome::payingThenFailed;
    }
    if (prefix == "15") {
        return CodeOutcome::expired;
    }
    if (prefix == "16") {
        return CodeOutcome::payingForever;
    }
    return CodeOutcome::invalid;
}

std::int64_t SimPayments::chargeCode(SimConnection& db, const Order& order, const std::string& code,
                                     const Asker& asker, std::int64_t nowMs, std::int64_t delayMs) {
    const CodeOutcome outcome = codeOutcome(code);
    // An expired code throws before addRecord, so no attempt is stored.
    if (outcome == CodeOutcome::expired) {
        throw SimApiError::refused(40903, "付款码已过期，请让顾客刷新付款码后重试");
    }
    // Each attempt starts as 'user_paying' for the whole unpaid rest, and the switch below adjusts
    // it.
    NewRecord record{"scan", order.payMethod, "user_paying", order.unpaidFen()};
    record.shiftId = asker.shiftId;
    record.adminId = asker.adminId;
    switch (outcome) {
        case CodeOutcome::paid:
            record.status = "pending";
            break;
        case CodeOutcome::payingThenPaid:
            record.decideAt = nowMs + delayMs;
            record.outcome = "success";
            break;
        case CodeOutcome::payingThenFailed:
            record.decideAt = nowMs + delayMs;
            record.outcome = "failed";
            record.message = "顾客取消了支付";
            break;
        // Stays 'user_paying' with no decide_at, so settleDue never picks it up; only a cancel or
        // another payment closes it.
        case CodeOutcome::payingForever:
            break;
        case CodeOutcome::expired:
        case CodeOutcome::invalid:
            // The bad code is still stored as a failed attempt among the order's records.
            record.status = "failed";
            record.message = "付款码无效，请扫描顾客微信里的付款码";
            break;
    }
    const std::int64_t recordId = addRecord(db, order.id, record, nowMs);
    if (outcome == CodeOutcome::paid) {
        markPaid(db, order.id, recordId, nowMs);
    }
    return recordId;
}

SimPayments::QrCode SimPayments::showQrCode(SimConnection& db, const Order& order,
                                            const Asker& asker, std::int64_t nowMs,
                                            std::int64_t delayMs) {
    NewRecord record{"qr", order.payMethod, "pending", order.unpaidFen()};
    record.shiftId = asker.shiftId;
    record.adminId = asker.adminId;
    // Each QR code is set to succeed delayMs after it is shown; settleQrNow can bring that moment
    // forward.
    record.decideAt = nowMs + delayMs;
    record.outcome = "success";
    const std::int64_t recordId = addRecord(db, order.id, record, nowMs);
    // The link needs the record's serial, which exists only after the insert, so code_url is
    // written by a second update. The serial is built the same way addRecord builds out_trade_no.
    const std::string outTradeNo = serialNumber("PR", recordId);
    // An 'alipay' order gets the Alipay link; every other method gets the WeChat one.
    const std::string link = order.payMethod == "alipay"
                                 ? "https://qr.alipay.com/sim" + outTradeNo
                                 : "weixin://wxpay/bizpayurl?pr=" + outTradeNo;
    db.run("UPDATE pay_records SET code_url = ? WHERE id = ?", link, recordId);
    return {recordId, link};
}

std::int64_t SimPayments::bookNow(SimConnection& db, std::int64_t orderId, std::string_view channel,
                                  std::string_view payMethod, std::int64_t amountFen,
                                  const Asker& asker, std::int64_t nowMs) {
    // Inserted as pending and made success at once by markPaid, so no provider decision is ever
    // due for it.
    NewRecord record{channel, payMethod, "pending", amountFen};
    record.shiftId = asker.shiftId;
    record.adminId = asker.adminId;
    const std::int64_t recordId = addRecord(db, orderId, record, nowMs);
    markPaid(db, orderId, recordId, nowMs);
    return recordId;
}

std::string SimPayments::serialNumber(std::string_view prefix, std::int64_t id) {
    // The first ten characters of the local date-time, with the dashes removed, form the day's
    // digits.
    std::string day = SimClock::localDateTime().substr(0, 10);
    std::string digits;
    for (char c : day) {
        if (c != '-') {
            digits.push_back(c);
        }
    }
    char serial[24] = {};
    // The id is zero-padded to six digits, so 42 gives 000042; larger ids keep all their digits,
    // and the buffer holds any 64-bit value.
    std::snprintf(serial, sizeof serial, "%06lld", static_cast<long long>(id));
    return std::string(prefix) + digits + serial;
}

}  // namespace sim
