#include "sim_order_history_routes.h"

#include "sim_api_error.h"
#include "sim_clock.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_list_query.h"
#include "sim_money.h"
#include "sim_payments.h"
#include "sim_request.h"
#include "sim_router.h"
#include "sim_shops.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

namespace {

constexpr const char* kMall = "/api/merchant/mall/v1";

struct Wording {
    std::string_view code;
    std::string_view wire;
    std::string_view chinese;
};

// The order's state as the terminal reads it: "checkouted" is what it takes for paid.
constexpr Wording kStatuses[] = {
    {"paid", "checkouted", "已完成"},
    {"unpaid", "unpaid", "待付款"},
};

constexpr Wording kOrderTypes[] = {
    {"onsite", "onsite", "门店订单"},
    {"online", "online", "线上订单"},
    {"delivery", "delivery", "外卖配送"},
};

template <std::size_t N>
const Wording* find(const Wording (&table)[N], std::string_view code) {
    for (const Wording& wording : table) {
        if (wording.code == code) {
            return &wording;
        }
    }
    return nullptr;
}

// The orders of the shop placed within the days whose trade number, a product name or the
// member's nickname holds the key. ?1 shop, ?2 ?3 the days, ?4 the key, ?5 its LIKE pattern.
// Member cards and recharges are orders of their own kinds, not sales: the payment records list
// them, the order history does not.
constexpr const char* kMatching =
    " FROM orders o LEFT JOIN members m ON m.id = o.user_weixin_id "
    "WHERE o.shop_id = ?1 AND o.order_type NOT IN ('recharge', 'member_card') "
    "AND o.created_at >= ?2 AND o.created_at < ?3 AND (?4 = '' "
    "OR o.trade_no LIKE ?5 ESCAPE '\\' OR m.nickname LIKE ?5 ESCAPE '\\' "
    "OR EXISTS (SELECT 1 FROM order_items i WHERE i.order_id = o.id "
    "AND i.name LIKE ?5 ESCAPE '\\'))";

nlohmann::json itemsOf(SimConnection& db, std::int64_t orderId) {
    nlohmann::json items = nlohmann::json::array();
    // A line is refunded once an after-sale request for it has been paid back; a counter
    // refund gives back part of a payment, not of a line, and marks none.
    auto rows = db.prepare(
        "SELECT i.id, i.product_id, i.name, i.fee_fen, i.quantity, i.unit, EXISTS (SELECT 1 "
        "FROM mall_refunds r WHERE r.order_item_id = i.id AND r.status = 'SUCCESS') "
        "FROM order_items i WHERE i.order_id = ? ORDER BY i.id",
        orderId);
    while (rows.step()) {
        items.push_back({{"id", rows.integer(0)},
                         {"mall_product_id", rows.integer(1)},
                         {"mall_product_name", rows.text(2)},
                         {"fee", SimMoney::yuan(rows.integer(3))},
                         {"quantity", rows.integer(4)},
                         {"unit", rows.text(5)},
                         {"is_refund", rows.integer(6) != 0}});
    }
    return items;
}

SimReply history(SimConnection& db, std::int64_t shopId, const SimDayRange& days,
                 const std::string& key, const SimPage& page) {
    const std::string pattern = SimListQuery::containing(key);
    auto count = db.prepare(std::string("SELECT count(*)") + kMatching, shopId, days.startMs,
                            days.endMs, key, pattern);
    count.step();
    const std::int64_t total = count.integer(0);

    auto rows =
        db.prepare(std::string("SELECT o.id, o.trade_no, o.total_fen, o.status, "
                               "o.order_type, m.nickname, o.created_at, o.paid_at, "
                               "o.pay_method") +
                       kMatching + " ORDER BY o.created_at DESC, o.id DESC LIMIT ?6 OFFSET ?7",
                   shopId, days.startMs, days.endMs, key, pattern, page.per, page.offset());
    struct Row {
        std::int64_t id;
        nlohmann::json order;
    };
    std::vector<Row> found;
    while (rows.step()) {
        const std::string status = rows.text(3);
        const std::string type = rows.text(4);
        const Wording* statusWording = find(kStatuses, status);
        const Wording* typeWording = find(kOrderTypes, type);
        const std::optional<std::int64_t> paidAt = rows.optionalInteger(7);
        nlohmann::json order = {
            {"id", rows.integer(0)},
            {"trade_no", rows.text(1)},
            {"total_fee", SimMoney::yuan(rows.integer(2))},
            {"status", std::string(statusWording ? statusWording->wire : status)},
            {"status_zh", std::string(statusWording ? statusWording->chinese : status)},
            {"order_type", type},
            {"order_type_zh", std::string(typeWording ? typeWording->chinese : type)},
            {"user_weixin_nickname", rows.text(5)},
            {"pay_method", rows.text(8)},
            {"created_at", SimClock::localDateTimeAt(rows.integer(6))},
            {"pay_at",
             paidAt ? nlohmann::json(SimClock::localDateTimeAt(*paidAt)) : nlohmann::json()}};
        found.push_back({rows.integer(0), std::move(order)});
    }
    nlohmann::json orders = nlohmann::json::array();
    for (Row& row : found) {
        row.order["mall_order_items"] = itemsOf(db, row.id);
        orders.push_back(std::move(row.order));
    }
    return SimReply::list(std::move(orders), total);
}

void reprint(SimConnection& db, const SimCaller& caller, std::int64_t orderId) {
    const std::int64_t adminId = caller.adminId;
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    auto order = db.prepare(
        "SELECT order_type FROM orders WHERE id = ? AND shop_id = ? "
        "AND order_type NOT IN ('recharge', 'member_card')",
        orderId, shopId);
    // Another shop's order is as unknown here as one that never was.
    if (!order.step()) {
        throw SimApiError::refused(40402, "订单不存在");
    }
    // An online order's receipt belongs to the online mall, which prints its own.
    if (order.text(0) != "onsite") {
        throw SimApiError::refused(42209, "线上订单不支持补打小票，只有门店订单可以补打");
    }
    db.run("INSERT INTO order_prints (order_id, admin_id, printed_at) VALUES (?, ?, ?)", orderId,
           adminId, SimClock::nowMs());
}

}  // namespace

void SimOrderHistoryRoutes::install(SimRouter& router, SimContext& context) {
    const std::string orders = std::string(kMall) + "/mall_orders";

    // Reading applies the collection decisions that fell due, so an order shows paid as soon
    // as it is; hence a write.
    router.get(orders, [&context](SimRequest& request) {
        const SimPage page = SimListQuery::page(request);
        const SimDayRange days = SimListQuery::days(request, "begin_at", "end_at");
        const std::string key = SimListQuery::trimmed(request, "search_key");
        return context.database.write([&](SimConnection& db) {
            const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
            SimPayments::settleDueInShop(db, shopId, SimClock::nowMs());
            return history(db, shopId, days, key, page);
        });
    });

    // The receipt is printed on the service's side; what the simulator keeps is the request.
    router.post(orders + R"(/(\d{1,18})/print_order_page)", [&context](SimRequest& request) {
        const std::int64_t orderId = request.pathId();
        context.database.write([&](SimConnection& db) { reprint(db, request.caller(), orderId); });
        return SimReply(nlohmann::json::object());
    });
}

}  // namespace sim
