/*
 * Sells balance recharges and member cards at the counter by turning each sale into an order
 * collected through SimPayments. A request is checked first by readCustomer and readAuthCode. Then
 * memberFor, placeOrder and collect run inside the caller's transaction, while attempt, cancel and
 * attemptJson serve later polls of the payment record. When the order is booked, paid dispatches
 * on order_type to applyRecharge or applyCard. Each of these changes the member, then fills a
 * column of its sale row that was NULL; a later call finds it filled and does nothing.
 */
#include "sim_stored_value.h"

#include "sim_api_error.h"
#include "sim_clock.h"
#include "sim_connection.h"
#include "sim_options.h"
#include "sim_payments.h"
#include "sim_png.h"
#include "sim_request.h"
#include "sim_shifts.h"
#include "sim_shops.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr const char* kNeverEnds = "2099-12-31 23:59:59";
// The limit is counted in UTF-8 characters, not bytes.
constexpr std::size_t kMaxNameCharacters = 30;

std::string trimmed(std::string text) {
    // For all-whitespace text, find_first_not_of returns npos and the whole string is erased. The
    // second erase then gets npos + 1, which wraps to 0, on an empty string.
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

std::size_t characters(const std::string& utf8) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each encoded character
    // counts once. A two-character Chinese name of 6 bytes counts as 2.
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The method an order is booked under, as a checkout books it.
std::string bookedMethod(const std::string& payMethod) {
    // Both WeChat methods are booked as "wepay". Any other code, such as "cash" or "alipay",
    // passes through unchanged.
    if (payMethod == "wxpay_native" || payMethod == "wxpay_codepay") {
        return "wepay";
    }
    return payMethod;
}

// balance_after_fen is the applied flag, and NULL means not yet applied. After the balance grows,
// the flag is set to the new balance. For example, 10000 fen paid with a 2000 bonus on a balance
// of 500 adds 12000 and writes 12500. A missing sale row also returns without change.
void applyRecharge(SimConnection& db, std::int64_t orderId, std::int64_t memberId) {
    auto sale = db.prepare(
        "SELECT amount_fen + bonus_fen, balance_after_fen FROM recharge_orders WHERE order_id = ?",
        orderId);
    if (!sale.step() || !sale.isNull(1)) {
        return;
    }
    db.run("UPDATE members SET balance_fen = balance_fen + ?, is_mall_member = 1 WHERE id = ?",
           sale.integer(0), memberId);
    db.run(
        "UPDATE recharge_orders SET balance_after_fen = "
        "(SELECT balance_fen FROM members WHERE id = ?) WHERE order_id = ?",
        memberId, orderId);
}

// end_at on the card order is the applied flag and is written last. A missing sale row, or one
// already applied, returns without touching the member.
void applyCard(SimConnection& db, std::int64_t orderId, std::int64_t memberId, std::int64_t nowMs) {
    auto sale = db.prepare(
        "SELECT level_id, level_name, expiry_months, end_at FROM member_card_orders "
        "WHERE order_id = ?",
        orderId);
    if (!sale.step() || !sale.isNull(3)) {
        return;
    }
    const std::int64_t levelId = sale.integer(0);
    const auto months = static_cast<int>(sale.integer(2));
    auto member = db.prepare("SELECT level_id, end_at FROM members WHERE id = ?", memberId);
    member.step();
    // A level sold with months > 0 starts counting from now unless it renews the member's running
    // level. A 0-month level always gets kNeverEnds.
    const std::string now = SimClock::localDateTimeAt(nowMs);
    std::string endAt = kNeverEnds;
    if (months > 0) {
        // The member's current end is used only for the same level, only when it has the same
        // length as the local time text (so an empty end is skipped), and only while it compares
        // later than now as text. For example, renewing a level that ends on the 10th of next
        // month for 1 month ends on the 10th of the month after.
        const bool renewsRunningLevel = member.integer(0) == levelId &&
                                        member.text(1).size() == now.size() && member.text(1) > now;
        endAt = SimStoredValue::addMonths(renewsRunningLevel ? member.text(1) : now, months);
    }
    // The level name is copied from the sale row. Writing the card order's end_at afterwards marks
    // the sale as applied.
    db.run(
        "UPDATE members SET level_id = ?, level_name = ?, end_at = ?, is_mall_member = 1 "
        "WHERE id = ?",
        levelId, sale.text(1), endAt, memberId);
    db.run("UPDATE member_card_orders SET end_at = ? WHERE order_id = ?", endAt, orderId);
}

}  // namespace

// The name length is checked first. If a member id was given, the phone is not checked at all.
// Otherwise the phone must be exactly 11 ASCII digits starting with 1, so a number with a leading
// + or 12 digits is refused with 422.
SimStoredValue::Customer SimStoredValue::readCustomer(const SimRequest& request) {
    Customer customer;
    customer.memberId = request.optionalInteger("user_weixin_id", "会员编号格式错误");
    customer.phone = trimmed(request.optionalText("phone", "手机号应为文本").value_or(""));
    customer.name = trimmed(request.optionalText("name", "姓名应为文本").value_or(""));
    if (characters(customer.name) > kMaxNameCharacters) {
        throw SimApiError::unprocessable("姓名不能超过 30 个字");
    }
    if (customer.memberId) {
        return customer;
    }
    if (customer.phone.empty()) {
        throw SimApiError::unprocessable("请填写会员手机号");
    }
    const bool elevenDigits = customer.phone.size() == 11 && customer.phone.front() == '1' &&
                              std::all_of(customer.phone.begin(), customer.phone.end(),
                                          [](char c) { return c >= '0' && c <= '9'; });
    if (!elevenDigits) {
        throw SimApiError::unprocessable("请填写正确的 11 位手机号");
    }
    return customer;
}

std::int64_t SimStoredValue::memberFor(SimConnection& db, std::int64_t shopId,
                                       const Customer& customer) {
    // An id that belongs to another shop is refused like a missing one, with 40401.
    if (customer.memberId) {
        auto row = db.prepare("SELECT id FROM members WHERE id = ? AND shop_id = ?",
                              *customer.memberId, shopId);
        if (!row.step()) {
            throw SimApiError::refused(40401, "会员不存在");
        }
        return row.integer(0);
    }
    // More than one member may share a phone, and the lowest id wins.
    auto found =
        db.prepare("SELECT id FROM members WHERE shop_id = ? AND phone = ? ORDER BY id LIMIT 1",
                   shopId, customer.phone);
    if (found.step()) {
        const std::int64_t id = found.integer(0);
        if (!customer.name.empty()) {
            // The real_name = '' condition in SQL leaves any existing real name in place.
            db.run("UPDATE members SET real_name = ? WHERE id = ? AND real_name = ''",
                   customer.name, id);
        }
        return id;
    }
    // The new id is the largest id over every shop's members plus 1, which is 1 on an empty table.
    auto next = db.prepare("SELECT coalesce(max(id), 0) + 1 FROM members");
    next.step();
    const std::int64_t id = next.integer(0);
    // A new member starts as a mall member with level 0, an empty end, no points and a zero
    // balance.
    db.run(
        "INSERT INTO members (id, shop_id, nickname, real_name, phone, avatar_url, "
        "is_mall_member, level_id, level_name, end_at, points, balance_fen) "
        "VALUES (?, ?, '', ?, ?, '', 1, 0, '', '', 0, 0)",
        id, shopId, customer.name, customer.phone);
    return id;
}

std::string SimStoredValue::readAuthCode(const SimRequest& request, const std::string& payMethod) {
    // Only the payment-code method needs a code. The other methods get an empty string, which
    // collect passes on unused.
    if (payMethod != "wxpay_codepay") {
        return {};
    }
    const std::string code =
        trimmed(request.optionalText("auth_code", "请扫顾客的微信付款码").value_or(""));
    if (code.empty()) {
        throw SimApiError::unprocessable("请扫顾客的微信付款码");
    }
    return code;
}

std::int64_t SimStoredValue::placeOrder(SimConnection& db, const SimCaller& caller,
                                        std::string_view kind, std::int64_t memberId,
                                        const std::string& payMethod, std::int64_t amountFen,
                                        std::int64_t nowMs) {
    const std::int64_t adminId = caller.adminId;
    // Refused unless the session has a shop with the mall, so no sale can be placed before a shop
    // is chosen.
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    const std::optional<std::int64_t> subShopId = SimShops::currentSubShop(db, caller, shopId);
    // With no running shift, or no store chosen, the optional binds as SQL NULL.
    const std::optional<std::int64_t> shiftId = SimShifts::running(db, adminId, shopId, subShopId);
    auto next = db.prepare("SELECT coalesce(max(id), 0) + 1 FROM orders");
    next.step();
    const std::int64_t orderId = next.integer(0);
    // origin, total and the NULL-free discounts make the order worth amountFen, and paid_fen stays
    // 0 until booking. The trade number uses prefix RC for recharges and MC for any other kind.
    db.run(
        "INSERT INTO orders (id, shop_id, sub_shop_id, admin_id, trade_no, user_weixin_id, "
        "pay_method, status, origin_fen, item_discount_fen, order_discount_fen, round_off_fen, "
        "points_used, points_fen, total_fen, paid_fen, created_at, shift_id, order_type) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 'unpaid', ?, 0, 0, 0, 0, 0, ?, 0, ?, ?, ?)",
        orderId, shopId, subShopId, adminId,
        SimPayments::serialNumber(kind == kRecharge ? "RC" : "MC", orderId), memberId,
        bookedMethod(payMethod), amountFen, amountFen, nowMs, shiftId, kind);
    return orderId;
}

std::int64_t SimStoredValue::collect(SimConnection& db, const SimOptions& options,
                                     const SimCaller& caller, std::int64_t orderId,
                                     const std::string& payMethod, const std::string& authCode,
                                     std::int64_t nowMs) {
    // Dispatches on payMethod. "moneybag" debits the balance and books at once, "cash" or any zero
    // total books at once, and "wxpay_codepay" charges the scanned code. Any other code shows a
    // merchant QR code. The return value is the payment record id.
    const std::int64_t adminId = caller.adminId;
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    const SimPayments::Order order = SimPayments::order(db, shopId, orderId);
    const SimPayments::Asker asker{SimShifts::runningHere(db, caller), adminId};
    if (payMethod == "moneybag") {
        auto member = db.prepare(
            "SELECT m.id, m.is_mall_member FROM members m JOIN orders o "
            "ON o.user_weixin_id = m.id WHERE o.id = ?",
            orderId);
        member.step();
        // A customer who is not a mall member cannot pay from a balance and is refused with 42202.
        if (member.integer(1) == 0) {
            throw SimApiError::refused(42202, "该顾客不是商城会员，不能使用余额支付");
        }
        // Guarded like a checkout's, so two terminals never spend the same balance.
        db.run("UPDATE members SET balance_fen = balance_fen - ? WHERE id = ? AND balance_fen >= ?",
               order.totalFen, member.integer(0), order.totalFen);
        // changes() is 0 when the guard failed. For example, a total of 3000 against a balance of
        // 2500 updates nothing and is refused with 42207.
        if (db.changes() != 1) {
            throw SimApiError::refused(42207, "会员余额不足");
        }
        return SimPayments::bookNow(db, orderId, "moneybag", "moneybag", order.totalFen, asker,
                                    nowMs);
    }
    // Cash taken outside a shift would be in no till's count.
    if (payMethod == "cash" && order.totalFen > 0 && !asker.shiftId) {
        throw SimApiError::refused(40921, "请先开班");
    }
    // A zero total is booked here even when the terminal chose cash, so a free order needs no open
    // shift.
    if (payMethod == "cash" || order.totalFen == 0) {
        return SimPayments::bookNow(db, orderId, "cash", order.payMethod, order.totalFen, asker,
                                    nowMs);
    }
    if (payMethod == "wxpay_codepay") {
        return SimPayments::chargeCode(db, order, authCode, asker, nowMs,
                                       options.scanPayDelay.count());
    }
    // The merchant QR code, as a checkout collects WeChat and Alipay orders.
    return SimPayments::showQrCode(db, order, asker, nowMs, options.qrPayDelay.count()).recordId;
}

SimStoredValue::Attempt SimStoredValue::attempt(SimConnection& db, std::int64_t shopId,
                                                std::string_view kind,
                                                std::optional<std::int64_t> recordId,
                                                const std::optional<std::string>& outTradeNo,
                                                std::int64_t nowMs) {
    // ?3 and ?4 are optional filters, and NULL disables each one. The newest matching record wins.
    auto row = db.prepare(
        "SELECT p.id, p.order_id FROM pay_records p JOIN orders o ON o.id = p.order_id "
        "WHERE o.shop_id = ?1 AND o.order_type = ?2 AND (?3 IS NULL OR p.id = ?3) "
        "AND (?4 IS NULL OR p.out_trade_no = ?4) ORDER BY p.id DESC LIMIT 1",
        shopId, kind, recordId, outTradeNo);
    // With neither an id nor a trade number, the filters would match any record of the kind. That
    // case is refused before the row is read.
    if ((!recordId && !outTradeNo) || !row.step()) {
        throw SimApiError::refused(40412, "收款记录不存在");
    }
    const Attempt found{row.integer(1), row.integer(0)};
    // Settling works on the whole order, not only on this record.
    SimPayments::settleDue(db, found.orderId, nowMs);
    return found;
}

void SimStoredValue::cancel(SimConnection& db, const Attempt& attempt) {
    // The status filter leaves decided records unchanged. A waiting one fails with a message, and
    // its decide_at is cleared.
    db.run(
        "UPDATE pay_records SET status = 'failed', message = ?, decide_at = NULL "
        "WHERE id = ? AND status IN ('user_paying', 'pending')",
        "已撤销这笔收款", attempt.recordId);
}

nlohmann::json SimStoredValue::attemptJson(SimConnection& db, const Attempt& attempt) {
    auto row =
        db.prepare("SELECT status, message, out_trade_no, code_url FROM pay_records WHERE id = ?",
                   attempt.recordId);
    row.step();
    nlohmann::json answer = {
        {"status", row.text(0)},
        {"pay_record_id", attempt.recordId},
        {"out_trade_no", row.text(2)},
        {"message", row.isNull(1) ? nlohmann::json() : nlohmann::json(row.text(1))}};
    if (!row.isNull(3)) {
        answer["code_url"] = row.text(3);
        // The QR image is drawn again from the stored URL on every call.
        answer["qr_image"] = SimPng::dataUrl(SimPng::qrCode(row.text(3)));
    }
    return answer;
}

std::string SimStoredValue::memberName(SimConnection& db, std::int64_t memberId) {
    auto row = db.prepare("SELECT real_name, nickname, phone FROM members WHERE id = ?", memberId);
    if (!row.step()) {
        return {};
    }
    // text() reads NULL as empty, so a NULL column is skipped just like ''. With all three empty,
    // the result is empty too.
    for (int column = 0; column < 3; ++column) {
        if (!row.text(column).empty()) {
            return row.text(column);
        }
    }
    return {};
}

void SimStoredValue::paid(SimConnection& db, std::int64_t orderId, std::int64_t nowMs) {
    auto order = db.prepare("SELECT order_type, user_weixin_id FROM orders WHERE id = ?", orderId);
    // An order with no member is skipped. Kinds other than the two sale kinds pass through both
    // branches untouched.
    if (!order.step() || order.isNull(1)) {
        return;
    }
    const std::string kind = order.text(0);
    if (kind == kRecharge) {
        applyRecharge(db, orderId, order.integer(1));
    } else if (kind == kMemberCard) {
        applyCard(db, orderId, order.integer(1), nowMs);
    }
}

std::string SimStoredValue::addMonths(const std::string& dateTime, int months) {
    int year = 0;
    int month = 0;
    int day = 0;
    char rest[16] = {};
    // Reads year, month and day and keeps up to 15 following characters, usually the time,
    // unchanged. Text with fewer than three leading numbers is returned as it is.
    if (std::sscanf(dateTime.c_str(), "%4d-%2d-%2d%15[^\n]", &year, &month, &day, rest) < 3) {
        return dateTime;
    }
    // Counts months from year 0 with a 0-based month, then splits them back. For example, month 11
    // of year Y plus 3 gives 12Y + 13, which is year Y + 1, month 2.
    const int total = year * 12 + (month - 1) + months;
    year = total / 12;
    month = total % 12 + 1;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The day is cut to the target month's last day, with leap years by the Gregorian rule. A day
    // 31 moved into a 30-day month becomes 30, and moved into February of a leap year it becomes
    // 29.
    const int last = month == 2 && leap ? 29 : kDays[month - 1];
    char date[40] = {};  // room for any int, so optimised builds see no truncation
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, std::min(day, last));
    return std::string(date) + rest;
}

}  // namespace sim
