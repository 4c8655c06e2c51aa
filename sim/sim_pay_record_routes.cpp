#include "sim_pay_record_routes.h"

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

// The payment records list every attempt to collect money for the shop, whatever became of
// it: "success", "pending" (a customer still confirming a payment code reads as pending too)
// or "failed", with the reason as its remark; and every refund, money paid back through a
// payment's channel, as a record of its own with a negative amount, dated when the money went
// back as the day report dates it: "refunded" once the money went back, "refund_failed" while its
// payout waits for a retry (the error as its remark). A merchant reads the total as the money the
// shop keeps, so total_amount and the per-method totals sum the successful payments less the
// refunds paid back, while total_count counts every matching record, as the pages do. All three
// cover every page, and are summed in fen by SQLite.
//
// Method codes are those of the terminal's payment-record filter: "cash", "wxpay", "alipay",
// "moneybag", and "voucher" and "gift_card" for what a write-off paid. Checkout and the
// collection calls book WeChat as "wepay" (and manual booking may say "wxpay"); both are
// "wxpay" here. Any other filter value is refused.

namespace sim {

namespace {

constexpr const char* kMall = "/api/merchant/mall/v1";

struct Method {
    std::string_view code;
    std::string_view label;
};

constexpr Method kMethods[] = {
    {"cash", "现金"},     {"wxpay", "微信"},     {"alipay", "支付宝"},
    {"moneybag", "余额"}, {"voucher", "券核销"}, {"gift_card", "礼品卡核销"},
};

std::string labelOf(std::string_view code) {
    for (const Method& method : kMethods) {
        if (method.code == code) {
            return std::string(method.label);
        }
    }
    return code.empty() ? "未知" : std::string(code);
}

bool isKnown(std::string_view code) {
    for (const Method& method : kMethods) {
        if (method.code == code) {
            return true;
        }
    }
    return false;
}

// Every payment and refund of the shop (?1) in the columns of a record. A refund carries the
// refund number as its merchant number and its payment's provider number, so a search for
// either finds it beside its payment. Member cards and recharges are orders of their own kinds
// (SimStoredValue), so their payments are here already, under their RC…/MC… trade numbers, and
// the filters, pages and totals take them in; they are no mall order, so mall_order_id is null.
constexpr const char* kPayments =
    "WITH payments AS ("
    "SELECT p.id, CASE WHEN o.order_type IN ('recharge', 'member_card') THEN NULL "
    "ELSE p.order_id END AS mall_order_id, o.trade_no, p.out_trade_no, p.transaction_id, "
    "p.amount_fen, CASE p.pay_method WHEN 'wepay' THEN 'wxpay' ELSE p.pay_method END AS method, "
    "CASE p.status WHEN 'user_paying' THEN 'pending' ELSE p.status END AS status, "
    "a.name AS admin_name, p.message AS remark, p.created_at, "
    "CASE WHEN p.status = 'success' THEN o.paid_at END AS paid_at "
    "FROM pay_records p JOIN orders o ON o.id = p.order_id "
    "LEFT JOIN admins a ON a.id = p.admin_id WHERE o.shop_id = ?1 "
    "UNION ALL "
    "SELECT r.id, r.order_id, o.trade_no, r.out_refund_no, p.transaction_id, -r.amount_fen, "
    "r.channel, CASE r.status WHEN 'success' THEN 'refunded' ELSE 'refund_failed' END, "
    "a.name, coalesce(r.error_message, r.reason), coalesce(r.refunded_at, r.created_at), "
    "r.refunded_at "
    "FROM refunds r JOIN pay_records p ON p.id = r.pay_record_id "
    "JOIN orders o ON o.id = r.order_id "
    "LEFT JOIN admins a ON a.id = r.admin_id WHERE r.shop_id = ?1) ";

// What a record adds to the money the shop keeps.
constexpr const char* kKept = "(status IN ('success', 'refunded'))";

// The payments of the days (?2 ?3) of the method (?4, empty: any) whose trade number, merchant
// number or provider number holds the keyword (?5, its LIKE pattern ?6).
constexpr const char* kMatching =
    " FROM payments WHERE created_at >= ?2 AND created_at < ?3 AND (?4 = '' OR method = ?4) "
    "AND (?5 = '' OR trade_no LIKE ?6 ESCAPE '\\' OR out_trade_no LIKE ?6 ESCAPE '\\' "
    "OR transaction_id LIKE ?6 ESCAPE '\\')";

struct Filter {
    std::string method;
    SimDayRange days;
    std::string keyword;
};

struct Share {
    std::string method;
    std::int64_t moved = 0;  // records that moved money
    std::int64_t keptFen = 0;
};

nlohmann::json optionalText(const SimStatement& row, int column) {
    return row.isNull(column) ? nlohmann::json() : nlohmann::json(row.text(column));
}

nlohmann::json optionalTime(const SimStatement& row, int column) {
    return row.isNull(column) ? nlohmann::json()
                              : nlohmann::json(SimClock::localDateTimeAt(row.integer(column)));
}

nlohmann::json records(SimConnection& db, std::int64_t shopId, const Filter& filter,
                       const SimPage& page) {
    const std::string pattern = SimListQuery::containing(filter.keyword);

    std::int64_t totalCount = 0;
    std::int64_t keptFen = 0;
    std::vector<Share> shares;
    {
        auto rows = db.prepare(
            std::string(kPayments) +
                "SELECT method, count(*), coalesce(sum(" + kKept + "), 0), "
                "coalesce(sum(CASE WHEN " + kKept + " THEN amount_fen END), 0)" +
                kMatching + " GROUP BY method",
            shopId, filter.days.startMs, filter.days.endMs, filter.method, filter.keyword, pattern);
        while (rows.step()) {
            totalCount += rows.integer(1);
            keptFen += rows.integer(3);
            if (rows.integer(2) > 0) {
                shares.push_back({rows.text(0), rows.integer(2), rows.integer(3)});
            }
        }
    }
    // In the filter's order, then any other code (GROUP BY keeps those sorted).
    nlohmann::json totals = nlohmann::json::array();
    const auto addTotal = [&totals](const Share& share) {
        totals.push_back({{"payment_method", share.method},
                          {"label", labelOf(share.method)},
                          {"amount", SimMoney::yuan(share.keptFen)}});
    };
    for (const Method& method : kMethods) {
        for (const Share& share : shares) {
            if (share.method == method.code) {
                addTotal(share);
            }
        }
    }
    for (const Share& share : shares) {
        if (!isKnown(share.method)) {
            addTotal(share);
        }
    }

    nlohmann::json list = nlohmann::json::array();
    auto rows = db.prepare(
        std::string(kPayments) +
            "SELECT id, mall_order_id, trade_no, out_trade_no, transaction_id, amount_fen, "
            "method, status, admin_name, remark, created_at, paid_at" +
            kMatching + " ORDER BY created_at DESC, id DESC LIMIT ?7 OFFSET ?8",
        shopId, filter.days.startMs, filter.days.endMs, filter.method, filter.keyword, pattern,
        page.per, page.offset());
    while (rows.step()) {
        const std::string method = rows.text(6);
        list.push_back(
            {{"id", rows.integer(0)},
             {"mall_order_id", rows.isNull(1) ? nlohmann::json() : nlohmann::json(rows.integer(1))},
             {"trade_no", optionalText(rows, 2)},
             {"out_trade_no", optionalText(rows, 3)},
             {"transaction_id", optionalText(rows, 4)},
             {"amount", SimMoney::yuan(rows.integer(5))},
             {"payment_method", method},
             {"payment_method_label", labelOf(method)},
             {"status", rows.text(7)},
             {"admin_name", optionalText(rows, 8)},
             {"remark", optionalText(rows, 9)},
             {"created_at", SimClock::localDateTimeAt(rows.integer(10))},
             {"paid_at", optionalTime(rows, 11)}});
    }
    return {{"total_count", totalCount},
            {"total_amount", SimMoney::yuan(keptFen)},
            {"totals", std::move(totals)},
            {"records", std::move(list)}};
}

}  // namespace

void SimPayRecordRoutes::install(SimRouter& router, SimContext& context) {
    // Reading applies the collection decisions that fell due; hence a write.
    router.get(std::string(kMall) + "/pos_pay_records", [&context](SimRequest& request) {
        Filter filter;
        filter.method = SimListQuery::trimmed(request, "payment_method");
        if (!filter.method.empty() && !isKnown(filter.method)) {
            throw SimApiError::unprocessable("不支持的收款方式");
        }
        filter.days = SimListQuery::days(request, "start_date", "end_date");
        filter.keyword = SimListQuery::trimmed(request, "keyword");
        const SimPage page = SimListQuery::page(request);
        return SimReply(context.database.write([&](SimConnection& db) {
            const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
            SimPayments::settleDueInShop(db, shopId, SimClock::nowMs());
            return records(db, shopId, filter, page);
        }));
    });
}

}  // namespace sim
