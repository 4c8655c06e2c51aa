#include "sim_clock.h"
#include "sim_connection.h"
#include "sim_seed.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// After-sale requests of shop 1 for lines of the seeded past orders, so the approval sheet has
// something in every state on first start. Each is tied to the line's order and to the
// order's successful payment, through which it is paid back. What an approved request paid out
// is written as the approval would have: a refund of the payment that succeeded, or one that
// failed and waits for a retry. The seeded balances are what is left after all of it.

namespace sim {

namespace {

enum class Seeded { pending, abnormal, paid, rejected };

struct SeedRequest {
    std::int64_t productId;  // the line of the seeded order of shop 1 with this product
    std::int64_t quantity;
    std::string_view type;
    std::string_view reason;
    Seeded state;
    int hoursAfter;  // after the order was placed
    std::string_view error;
};

constexpr std::int64_t kShop = 1;
constexpr std::int64_t kOwner = 1;
constexpr std::int64_t kHour = 3600 * 1000;

// clang-format off
constexpr SeedRequest kRequests[] = {
    // An online order paid by WeChat, a counter order paid from the balance, one paid in cash.
    {34, 1, "refund_only",   "收到时外包装破损",     Seeded::pending,  20, {}},
    {38, 1, "return_refund", "买错了，还没拆封",     Seeded::pending,   3, {}},
    {23, 1, "return_refund", "临近保质期",           Seeded::pending,   1, {}},
    {51, 1, "refund_only",   "少送了一盒",           Seeded::abnormal,  2,
     "微信支付退款失败：商户可用余额不足"},
    {47, 1, "refund_only",   "猕猴桃坏了两个",       Seeded::paid,      5, {}},
    {20, 1, "return_refund", "不想要了",             Seeded::rejected,  6, {}},
};
// clang-format on

// A number of the kind the simulator gives, dated the day it was made: "AS20250307000042".
std::string serial(std::string_view prefix, std::int64_t ms, std::int64_t id) {
    std::string digits;
    for (char c : SimClock::localDateTimeAt(ms).substr(0, 10)) {
        if (c != '-') {
            digits.push_back(c);
        }
    }
    char number[24] = {};
    std::snprintf(number, sizeof number, "%06lld", static_cast<long long>(id));
    return std::string(prefix) + digits + number;
}

std::int64_t nextId(SimConnection& db, std::string_view table) {
    auto next = db.prepare("SELECT coalesce(max(id), 0) + 1 FROM " + std::string(table));
    next.step();
    return next.integer(0);
}

void insertRequest(SimConnection& db, const SeedRequest& seed, std::int64_t nowMs) {
    auto line = db.prepare(
        "SELECT i.id, i.order_id, i.unit_price_fen, o.created_at, p.id, "
        "CASE p.pay_method WHEN 'wepay' THEN 'wxpay' ELSE p.pay_method END "
        "FROM order_items i JOIN orders o ON o.id = i.order_id "
        "JOIN pay_records p ON p.order_id = o.id AND p.status = 'success' "
        "WHERE o.shop_id = ? AND i.product_id = ? AND o.status = 'paid' "
        "ORDER BY o.created_at, i.id LIMIT 1",
        kShop, seed.productId);
    if (!line.step()) {
        return;  // the history has no such order (a seed of fewer days)
    }
    const std::int64_t itemId = line.integer(0);
    const std::int64_t orderId = line.integer(1);
    const std::int64_t amountFen = line.integer(2) * seed.quantity;
    const std::int64_t askedMs = std::min(line.integer(3) + seed.hoursAfter * kHour, nowMs);
    const std::int64_t payRecordId = line.integer(4);
    const std::string channel = line.text(5);

    const std::int64_t id = nextId(db, "mall_refunds");
    const bool approved = seed.state == Seeded::abnormal || seed.state == Seeded::paid;
    const std::int64_t decidedMs = std::min(askedMs + kHour, nowMs);
    const char* approval = "pending";
    const char* status = "PENDING";
    std::optional<std::string_view> error;
    std::optional<std::int64_t> successMs;
    switch (seed.state) {
        case Seeded::pending:
            break;
        case Seeded::abnormal:
            approval = "success";
            status = "ABNORMAL";
            error = seed.error;
            break;
        case Seeded::paid:
            approval = "success";
            status = "SUCCESS";
            successMs = decidedMs;
            break;
        case Seeded::rejected:
            approval = "fail";
            status = "CLOSED";
            break;
    }
    const bool decided = seed.state != Seeded::pending;
    db.run(
        "INSERT INTO mall_refunds (id, shop_id, order_id, order_item_id, pay_record_id, "
        "refund_no, refund_type, quantity, amount_fen, reason, approval_status, status, "
        "error_message, approved_by, approved_at, success_at, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, kShop, orderId, itemId, payRecordId, serial("AS", askedMs, id), seed.type,
        seed.quantity, amountFen, seed.reason, approval, status, error,
        decided ? std::optional<std::int64_t>(kOwner) : std::nullopt,
        decided ? std::optional<std::int64_t>(decidedMs) : std::nullopt, successMs, askedMs);
    if (!approved) {
        return;
    }
    const std::int64_t refundId = nextId(db, "refunds");
    db.run(
        "INSERT INTO refunds (id, shop_id, pay_record_id, order_id, mall_refund_id, admin_id, "
        "channel, amount_fen, status, reason, error_message, out_refund_no, created_at, "
        "refunded_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        refundId, kShop, payRecordId, orderId, id, kOwner, channel, amountFen,
        successMs ? "success" : "failed", seed.reason, error, serial("RF", decidedMs, refundId),
        decidedMs, successMs);
    db.run("UPDATE pay_records SET refunded_fen = refunded_fen + ? WHERE id = ?", amountFen,
           payRecordId);
}

}  // namespace

void SimSeed::refunds(SimConnection& db, const SimOptions&) {
    const std::int64_t now = SimClock::nowMs();
    for (const SeedRequest& seed : kRequests) {
        insertRequest(db, seed, now);
    }
}

}  // namespace sim
