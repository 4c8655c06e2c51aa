#include "sim_clock.h"
#include "sim_connection.h"
#include "sim_seed.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Five past days of the demo shops' business, so that the order history, the payment records
// and the daily reports of those days have something to show on first start. The records keep
// what a checkout and its collection keep: line fees add up to the order's total (no
// discounts here; an active member pays member prices), a paid order has exactly one
// successful attempt for its total, which also gives the order its method and paid time, and
// an unpaid one has none. They belong to no shift. The seeded stock, points and balances are
// what is left after this history, so it changes none of them.

namespace sim {

namespace {

// How an order was collected, as a list of attempts.
enum class Collected {
    cash,
    balance,
    qrCode,              // the merchant's WeChat QR code, paid
    weChatCode,          // the customer's WeChat payment code
    alipayCode,          // the customer's Alipay payment code
    bookedAlipay,        // booked by hand as Alipay
    qrShownUnpaid,       // a QR code shown and never paid: the order is still unpaid
    codeFailedThenCash,  // the customer cancelled on the phone and paid cash
    online,              // paid in the online mall
};

struct Attempt {
    std::string_view channel;
    std::string_view payMethod;
    std::string_view status;
    int afterSeconds;          // after the order was placed
    std::string_view message;  // empty: none
};

std::vector<Attempt> attemptsOf(Collected collected) {
    switch (collected) {
        case Collected::cash:
            return {{"cash", "cash", "success", 0, {}}};
        case Collected::balance:
            return {{"moneybag", "moneybag", "success", 0, {}}};
        case Collected::qrCode:
            return {{"qr", "wepay", "success", 40, {}}};
        case Collected::weChatCode:
            return {{"scan", "wepay", "success", 12, {}}};
        case Collected::alipayCode:
            return {{"scan", "alipay", "success", 15, {}}};
        case Collected::bookedAlipay:
            return {{"manual", "alipay", "success", 30, {}}};
        case Collected::qrShownUnpaid:
            return {{"qr", "wepay", "pending", 20, {}}};
        case Collected::codeFailedThenCash:
            return {{"scan", "wepay", "failed", 10, "顾客取消了支付"},
                    {"manual", "cash", "success", 95, {}}};
        case Collected::online:
            return {{"online", "wepay", "success", 25, "线上商城支付"}};
    }
    return {};
}

struct SeedLine {
    std::int64_t productId;  // 0: no line
    std::int64_t quantity;
};

struct SeedOrder {
    int daysAgo;  // 1: the day before seeding
    int hour;
    int minute;
    std::int64_t shopId;
    std::int64_t adminId;   // the operator; the owner's account stands for the online mall
    std::int64_t memberId;  // 0: no member
    std::string_view type;  // "onsite", "online" or "delivery"
    Collected collected;
    SeedLine lines[3];
};

constexpr std::int64_t kOwner = 1;
constexpr std::int64_t kCashier = 2;

// clang-format off
constexpr SeedOrder kOrders[] = {
    {5,  9, 12, 1, kCashier, 0, "onsite",   Collected::cash,               {{4, 2}, {52, 1}}},
    {5, 12, 40, 1, kCashier, 1, "onsite",   Collected::balance,            {{19, 1}, {13, 2}}},
    {5, 18,  5, 1, kOwner,   0, "onsite",   Collected::qrCode,             {{57, 1}}},
    {5, 20, 30, 1, kOwner,   2, "online",   Collected::online,             {{37, 1}, {34, 2}}},
    {4,  8, 55, 1, kCashier, 0, "onsite",   Collected::cash,               {{49, 2}, {20, 2}}},
    {4, 11, 20, 1, kCashier, 6, "onsite",   Collected::weChatCode,         {{26, 1}, {27, 1}}},
    {4, 16, 45, 1, kCashier, 0, "onsite",   Collected::codeFailedThenCash, {{8, 2}, {14, 1}}},
    {4, 19, 10, 1, kCashier, 2, "onsite",   Collected::alipayCode,         {{10, 2}, {1, 4}}},
    {3, 10,  2, 1, kCashier, 0, "onsite",   Collected::cash,               {{43, 1}, {42, 2}}},
    {3, 13, 30, 1, kCashier, 1, "onsite",   Collected::qrCode,             {{16, 1}, {22, 2}}},
    {3, 17, 48, 1, kCashier, 0, "onsite",   Collected::qrShownUnpaid,      {{54, 6}}},
    {3, 21, 15, 1, kOwner,   6, "delivery", Collected::online,             {{51, 2}, {48, 1}}},
    {2,  9, 40, 1, kOwner,   0, "onsite",   Collected::bookedAlipay,       {{35, 2}}},
    {2, 12,  5, 1, kCashier, 6, "onsite",   Collected::balance,            {{37, 1}, {38, 1}}},
    {2, 15, 22, 1, kCashier, 0, "onsite",   Collected::cash,               {{7, 3}, {11, 1}}},
    {2, 18, 58, 1, kCashier, 0, "onsite",   Collected::weChatCode,         {{29, 2}, {28, 1}}},
    {1, 10, 30, 1, kCashier, 2, "onsite",   Collected::cash,               {{21, 2}, {23, 1}}},
    {1, 14, 15, 1, kOwner,   1, "online",   Collected::online,             {{45, 2}, {47, 1}}},
    {1, 17, 36, 1, kCashier, 0, "onsite",   Collected::qrCode,             {{55, 6}, {18, 1}}},
    {1, 20,  8, 1, kCashier, 0, "onsite",   Collected::cash,               {{5, 2}, {12, 1}}},
    {2, 11, 11, 2, kCashier, 0, "onsite",   Collected::cash,               {{101, 2}, {105, 1}}},
    {1, 16, 20, 2, kCashier, 7, "onsite",   Collected::weChatCode,         {{112, 1}}},
};
// clang-format on

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;

// A number of the kind the simulator gives, dated the day it was made: "PS20250307000042".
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

// The starts of the local days before today, the day before first.
std::vector<std::int64_t> pastDayStarts(int count) {
    std::vector<std::int64_t> starts;
    std::optional<SimDay> day = SimClock::localDay(SimClock::today());
    for (int i = 0; i < count && day; ++i) {
        day = SimClock::localDay(SimClock::localDateTimeAt(day->startMs - 1).substr(0, 10));
        if (day) {
            starts.push_back(day->startMs);
        }
    }
    return starts;
}

void insertOrder(SimConnection& db, const SeedOrder& seed, std::int64_t placedMs) {
    std::optional<std::int64_t> memberId;
    bool memberPrices = false;
    if (seed.memberId != 0) {
        memberId = seed.memberId;
        auto member =
            db.prepare("SELECT level_id, end_at FROM members WHERE id = ?", seed.memberId);
        member.step();
        memberPrices =
            member.integer(0) > 0 &&
            member.text(1).substr(0, 10) >= SimClock::localDateTimeAt(placedMs).substr(0, 10);
    }

    const std::int64_t orderId = nextId(db, "orders");
    const bool onsite = seed.type == "onsite";
    const std::optional<std::int64_t> subShopId =
        onsite && seed.shopId == 1 ? std::optional<std::int64_t>(1) : std::nullopt;
    db.run(
        "INSERT INTO orders (id, shop_id, sub_shop_id, admin_id, trade_no, user_weixin_id, "
        "pay_method, status, origin_fen, item_discount_fen, order_discount_fen, round_off_fen, "
        "points_used, points_fen, total_fen, paid_fen, created_at, order_type) "
        "VALUES (?, ?, ?, ?, ?, ?, 'cash', 'unpaid', 0, 0, 0, 0, 0, 0, 0, 0, ?, ?)",
        orderId, seed.shopId, subShopId, seed.adminId,
        serial(onsite ? "PS" : "MO", placedMs, orderId), memberId, placedMs, seed.type);

    std::int64_t totalFen = 0;
    for (const SeedLine& line : seed.lines) {
        if (line.productId == 0) {
            continue;
        }
        auto product = db.prepare(
            "SELECT name, unit, price_fen, member_price_fen FROM products WHERE id = ? AND "
            "shop_id = ?",
            line.productId, seed.shopId);
        product.step();
        std::int64_t unitFen = product.integer(2);
        if (memberPrices && !product.isNull(3) && product.integer(3) < unitFen) {
            unitFen = product.integer(3);
        }
        const std::int64_t feeFen = unitFen * line.quantity;
        totalFen += feeFen;
        db.run(
            "INSERT INTO order_items (order_id, product_id, name, unit, unit_price_fen, quantity, "
            "origin_fen, fee_fen) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            orderId, line.productId, product.text(0), product.text(1), unitFen, line.quantity,
            feeFen, feeFen);
    }

    std::string_view payMethod = "cash";
    std::optional<std::int64_t> paidMs;
    for (const Attempt& attempt : attemptsOf(seed.collected)) {
        const std::int64_t recordId = nextId(db, "pay_records");
        const std::int64_t atMs = placedMs + attempt.afterSeconds * 1000;
        const bool success = attempt.status == "success";
        std::optional<std::string_view> message;
        if (!attempt.message.empty()) {
            message = attempt.message;
        }
        std::optional<std::string> transactionId;
        if (success) {
            transactionId = serial("TX", atMs, recordId);
            paidMs = atMs;
        }
        std::optional<std::int64_t> adminId;
        if (attempt.channel != "online") {
            adminId = seed.adminId;
        }
        db.run(
            "INSERT INTO pay_records (id, order_id, channel, pay_method, status, message, "
            "amount_fen, out_trade_no, transaction_id, created_at, admin_id) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            recordId, orderId, attempt.channel, attempt.payMethod, attempt.status, message,
            totalFen, serial("PR", atMs, recordId), transactionId, atMs, adminId);
        payMethod = attempt.payMethod;
    }
    db.run(
        "UPDATE orders SET pay_method = ?, origin_fen = ?, total_fen = ?, status = ?, "
        "paid_fen = ?, paid_at = ? WHERE id = ?",
        payMethod, totalFen, totalFen, paidMs ? "paid" : "unpaid", paidMs ? totalFen : 0, paidMs,
        orderId);
}

}  // namespace

void SimSeed::history(SimConnection& db, const SimOptions&) {
    const std::vector<std::int64_t> days = pastDayStarts(5);
    struct Placed {
        std::int64_t ms;
        const SeedOrder* seed;
    };
    std::vector<Placed> placed;
    for (const SeedOrder& seed : kOrders) {
        if (seed.daysAgo >= 1 && static_cast<std::size_t>(seed.daysAgo) <= days.size()) {
            placed.push_back({days[static_cast<std::size_t>(seed.daysAgo - 1)] + seed.hour * kHour +
                                  seed.minute * kMinute,
                              &seed});
        }
    }
    // Numbered in the order they happened, as the checkout numbers them.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.ms < b.ms; });
    for (const Placed& order : placed) {
        insertOrder(db, *order.seed, order.ms);
    }
}

}  // namespace sim
