/*
 * Installs the merchant mall routes for after-sale requests: a filtered, paged list, plus the
 * approve and retry actions. Each route works only on the caller's current mall shop. The list
 * runs through context.database.read, and both actions run through SimIdempotency::once with a
 * connection. decide and retry both load the request with findRequest, pay out through SimRefunds,
 * and copy the state of the refunds row into mall_refunds with recordPayout. Every reply is built
 * by requestJson from the shared kColumns query.
 */
#include "sim_after_sale_routes.h"

#include "sim_api_error.h"
#include "sim_asset_routes.h"
#include "sim_clock.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_idempotency.h"
#include "sim_list_query.h"
#include "sim_money.h"
#include "sim_refunds.h"
#include "sim_request.h"
#include "sim_router.h"
#include "sim_shifts.h"
#include "sim_shops.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// An after-sale request is a customer's claim on one order line, made in the online mall. It
// waits for approval ("pending"); rejecting it ("fail") closes it ("CLOSED") and nothing is
// paid; approving it ("success") pays the amount back at once through the payment the order
// was paid by (SimRefunds): "SUCCESS", or "ABNORMAL" with the channel's error_message when the
// payout failed, which a retry pays out again. Approval is refused, and the request stays
// pending, when the payment has less left to refund than asked (the counter may have refunded
// it meanwhile) or its channel cannot refund. "PENDING" is the payout of a request not yet
// approved; "PROCESSING" is never reached, since the simulated channels decide at once.

namespace sim {

namespace {

constexpr const char* kMall = "/api/merchant/mall/v1";
constexpr const char* kNoSuchRequest = "售后单不存在";

// Pairs an API code with the Chinese wording sent next to it in the *_zh fields; the tables also
// serve as the lists of codes that the list filters accept.
struct Wording {
    std::string_view code;
    std::string_view chinese;
};

constexpr Wording kTypes[] = {{"refund_only", "仅退款"}, {"return_refund", "退货退款"}};
constexpr Wording kPayouts[] = {{"PENDING", "待退款"},
                                {"PROCESSING", "退款中"},
                                {"SUCCESS", "已退款"},
                                {"ABNORMAL", "打款异常"},
                                {"CLOSED", "已关闭"}};
constexpr Wording kApprovals[] = {{"pending", "待审批"}, {"success", "已通过"}, {"fail", "已拒绝"}};

// Linear search; nullptr means the code is not in the table, which the list route reports as
// unprocessable.
template <std::size_t N>
const Wording* find(const Wording (&table)[N], std::string_view code) {
    for (const Wording& wording : table) {
        if (wording.code == code) {
            return &wording;
        }
    }
    return nullptr;
}

// An unknown code passes through unchanged, so a state missing from the table still shows its raw
// code in the _zh field.
template <std::size_t N>
std::string chinese(const Wording (&table)[N], const std::string& code) {
    const Wording* wording = find(table, code);
    return wording != nullptr ? std::string(wording->chinese) : code;
}

// requestJson reads these columns by index (0 is id, 20 is trade_no), so adding or moving a column
// means renumbering there. The CASE sends the stored pay method 'wepay' as 'wxpay'. The item and
// member joins are LEFT JOINs, so a request without a matching order line or member still appears,
// with those columns null. The trailing space lets a WHERE clause be appended.
constexpr const char* kColumns =
    "SELECT r.id, r.refund_no, r.refund_type, r.amount_fen, r.reason, r.status, "
    "r.approval_status, r.error_message, "
    "CASE p.pay_method WHEN 'wepay' THEN 'wxpay' ELSE p.pay_method END, r.success_at, "
    "r.created_at, r.order_item_id, i.name, r.quantity, i.product_id, o.user_weixin_id, "
    "m.real_name, m.nickname, m.phone, r.order_id, o.trade_no "
    "FROM mall_refunds r JOIN orders o ON o.id = r.order_id "
    "JOIN pay_records p ON p.id = r.pay_record_id "
    "LEFT JOIN order_items i ON i.id = r.order_item_id "
    "LEFT JOIN members m ON m.id = o.user_weixin_id ";

// SQL NULL becomes JSON null; anything else becomes the column's text.
nlohmann::json optionalText(const SimStatement& row, int column) {
    return row.isNull(column) ? nlohmann::json() : nlohmann::json(row.text(column));
}

// Stored times are epoch milliseconds, as written from SimClock::nowMs, and are sent as local
// date-time text; NULL stays null.
nlohmann::json optionalTime(const SimStatement& row, int column) {
    return row.isNull(column) ? nlohmann::json()
                              : nlohmann::json(SimClock::localDateTimeAt(row.integer(column)));
}

// Builds the wire form of one request from a kColumns row. mall_order_item stays null when
// order_item_id (column 11) is null, and user_weixin stays null when the order has no member id
// (column 15). The product id in column 14 and the request's origin give the picture address.
nlohmann::json requestJson(const SimStatement& row, const std::string& origin) {
    const std::string type = row.text(2);
    const std::string status = row.text(5);
    const std::string approval = row.text(6);
    nlohmann::json item;
    if (!row.isNull(11)) {
        item = {{"mall_product_name", row.text(12)},
                {"quantity", row.integer(13)},
                {"mall_product_avatar", SimAssetRoutes::productPicture(origin, row.integer(14))}};
    }
    nlohmann::json customer;
    if (!row.isNull(15)) {
        customer = {
            {"real_name", row.text(16)}, {"nickname", row.text(17)}, {"phone", row.text(18)}};
    }
    return {{"id", row.integer(0)},
            {"refund_no", row.text(1)},
            {"refund_type", type},
            {"refund_type_zh", chinese(kTypes, type)},
            {"amount", SimMoney::yuan(row.integer(3))},
            {"reason", optionalText(row, 4)},
            {"status", status},
            {"status_zh", chinese(kPayouts, status)},
            {"approval_status", approval},
            {"approval_status_zh", chinese(kApprovals, approval)},
            {"error_message", optionalText(row, 7)},
            {"channel", row.text(8)},
            {"success_at", optionalTime(row, 9)},
            {"created_at", SimClock::localDateTimeAt(row.integer(10))},
            {"mall_order_id", row.integer(19)},
            {"trade_no", row.text(20)},
            {"mall_order_item", std::move(item)},
            {"user_weixin", std::move(customer)}};
}

// Does not check whether step found a row; decide and retry only call it for ids that findRequest
// has already matched on the same connection.
nlohmann::json oneRequest(SimConnection& db, std::int64_t id, const std::string& origin) {
    auto row = db.prepare(std::string(kColumns) + "WHERE r.id = ?", id);
    row.step();
    return requestJson(row, origin);
}

struct Filter {
    std::string status;
    std::string approval;
};

// The count and the page use the same WHERE text, so total matches the rows the pages are cut
// from. Results come newest first, and id breaks ties in created_at so that page edges stay
// stable. ?4 and ?5 are the page size and the offset.
SimReply listOf(SimConnection& db, std::int64_t shopId, const Filter& filter, const SimPage& page,
                const std::string& origin) {
    // ?1 shop, ?2 payout state, ?3 approval state (empty: any).
    constexpr const char* kMatching =
        "WHERE r.shop_id = ?1 AND (?2 = '' OR r.status = ?2) AND (?3 = '' OR r.approval_status = "
        "?3) ";
    auto count = db.prepare(std::string("SELECT count(*) FROM mall_refunds r ") + kMatching, shopId,
                            filter.status, filter.approval);
    count.step();
    const std::int64_t total = count.integer(0);
    auto rows = db.prepare(std::string(kColumns) + kMatching +
                               "ORDER BY r.created_at DESC, r.id DESC LIMIT ?4 OFFSET ?5",
                           shopId, filter.status, filter.approval, page.per, page.offset());
    nlohmann::json list = nlohmann::json::array();
    while (rows.step()) {
        list.push_back(requestJson(rows, origin));
    }
    return SimReply::list(std::move(list), total);
}

// The columns of a request that decide and retry need; reason is empty when the column is NULL.
struct Request {
    std::string approval;
    std::string status;
    std::int64_t payRecordId = 0;
    std::int64_t amountFen = 0;
    std::optional<std::string> reason;
};

Request findRequest(SimConnection& db, std::int64_t shopId, std::int64_t id) {
    auto row = db.prepare(
        "SELECT approval_status, status, pay_record_id, amount_fen, reason FROM mall_refunds "
        "WHERE id = ? AND shop_id = ?",
        id, shopId);
    // Another shop's request is as unknown here as one that never was.
    if (!row.step()) {
        throw SimApiError::refused(40410, kNoSuchRequest);
    }
    return {row.text(0), row.text(1), row.integer(2), row.integer(3),
            row.isNull(4) ? std::nullopt : std::optional(row.text(4))};
}

// Writes the outcome of a payout of the request.
void recordPayout(SimConnection& db, std::int64_t id, std::int64_t refundId, std::int64_t now) {
    // Reads the refunds row that SimRefunds just wrote or retried. Status 'success' gives SUCCESS
    // with a timestamp, and any other status gives ABNORMAL with the channel's error message.
    // Clearing error_message on success removes the message left by an earlier failed attempt.
    auto refund = db.prepare("SELECT status, error_message FROM refunds WHERE id = ?", refundId);
    refund.step();
    if (refund.text(0) == "success") {
        db.run(
            "UPDATE mall_refunds SET status = 'SUCCESS', error_message = NULL, success_at = ? "
            "WHERE id = ?",
            now, id);
    } else {
        db.run("UPDATE mall_refunds SET status = 'ABNORMAL', error_message = ? WHERE id = ?",
               refund.text(1), id);
    }
}

nlohmann::json decide(SimConnection& db, const SimCaller& caller, std::int64_t id, bool approved,
                      const std::string& origin) {
    const std::int64_t adminId = caller.adminId;
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    const Request request = findRequest(db, shopId, id);
    // A request that is already decided is refused with 40911, whichever decision the new call
    // carries.
    if (request.approval != "pending") {
        throw SimApiError::refused(40911, "该售后单已审批过，不能重复处理");
    }
    const std::int64_t now = SimClock::nowMs();
    if (approved) {
        // The payment is looked up by the request's own pay record within the caller's shop. If
        // this lookup or issue throws, the approval update below never runs and the request stays
        // pending.
        const SimRefunds::Payment payment = SimRefunds::payment(db, shopId, request.payRecordId);
        SimRefunds::NewRefund refund;
        refund.amountFen = request.amountFen;
        refund.reason = request.reason;
        refund.mallRefundId = id;
        refund.adminId = adminId;
        // The payout is booked on the shift that SimShifts::runningHere finds for this caller.
        refund.shiftId = SimShifts::runningHere(db, caller);
        const std::int64_t refundId = SimRefunds::issue(db, payment, refund, now);
        recordPayout(db, id, refundId, now);
    } else {
        // Rejecting sets the payout state to CLOSED and pays nothing.
        db.run("UPDATE mall_refunds SET status = 'CLOSED' WHERE id = ?", id);
    }
    // Runs after either branch, using the same now as the payout, so approved_at and success_at
    // agree for an approval that pays out at once.
    db.run(
        "UPDATE mall_refunds SET approval_status = ?, approved_by = ?, approved_at = ? "
        "WHERE id = ?",
        approved ? "success" : "fail", adminId, now, id);
    // The row is read again, so the reply shows the state just written.
    return oneRequest(db, id, origin);
}

nlohmann::json retry(SimConnection& db, const SimCaller& caller, std::int64_t id,
                     const std::string& origin) {
    const std::int64_t adminId = caller.adminId;
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    const Request request = findRequest(db, shopId, id);
    // Only a request whose payout is ABNORMAL may be retried; in this file only recordPayout
    // writes that state, after an approved payout.
    if (request.status != "ABNORMAL") {
        throw SimApiError::refused(40912, "只有打款异常的售后单可以重试");
    }
    const std::int64_t now = SimClock::nowMs();
    // The newest failed refunds row of this request is the one retried. max(id) yields one row
    // even when nothing matches, and its NULL becomes an empty optional.
    auto failed = db.prepare(
        "SELECT max(id) FROM refunds WHERE mall_refund_id = ? AND status = 'failed'", id);
    failed.step();
    std::optional<std::int64_t> refundId = failed.optionalInteger(0);
    if (refundId) {
        SimRefunds::retry(db, *refundId, now, SimShifts::runningHere(db, caller));
    } else {
        // A payout that was never written down: pay it out as a new one.
        SimRefunds::NewRefund refund;
        refund.amountFen = request.amountFen;
        refund.reason = request.reason;
        refund.mallRefundId = id;
        refund.adminId = adminId;
        refund.shiftId = SimShifts::runningHere(db, caller);
        // The fresh payout uses the request's amount and reason, and looks up the payment again as
        // decide does.
        refundId = SimRefunds::issue(db, SimRefunds::payment(db, shopId, request.payRecordId),
                                     refund, now);
    }
    recordPayout(db, id, *refundId, now);
    return oneRequest(db, id, origin);
}

}  // namespace

// The handlers capture context by reference, so it must outlive every call the router makes to
// them.
void SimAfterSaleRoutes::install(SimRouter& router, SimContext& context) {
    const std::string refunds = std::string(kMall) + "/mall_refunds";

    // Both filters are checked against the code tables before any database access; an empty filter
    // matches every state.
    router.get(refunds, [&context](SimRequest& request) {
        Filter filter;
        filter.status = SimListQuery::trimmed(request, "status");
        if (!filter.status.empty() && find(kPayouts, filter.status) == nullptr) {
            throw SimApiError::unprocessable(
                "退款状态应为 PENDING、PROCESSING、SUCCESS、"
                "ABNORMAL 或 CLOSED");
        }
        filter.approval = SimListQuery::trimmed(request, "approval_status");
        if (!filter.approval.empty() && find(kApprovals, filter.approval) == nullptr) {
            throw SimApiError::unprocessable("审批状态应为 pending、success 或 fail");
        }
        const SimPage page = SimListQuery::page(request);
        const std::string origin = SimAssetRoutes::origin(request.http());
        return context.database.read([&](SimConnection& db) {
            const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
            return listOf(db, shopId, filter, page, origin);
        });
    });

    // The id comes from a path pattern of at most 18 digits, so it fits in int64. The decision is
    // checked before SimIdempotency::once is called, so a bad body is refused before any database
    // work.
    router.post(refunds + R"(/(\d{1,18})/approve)", [&context](SimRequest& request) {
        const std::int64_t id = request.pathId();
        const std::string decision =
            request.text("approval_status", "审批结果应为 success（通过）或 fail（拒绝）");
        if (decision != "success" && decision != "fail") {
            throw SimApiError::unprocessable("审批结果应为 success（通过）或 fail（拒绝）");
        }
        const std::string origin = SimAssetRoutes::origin(request.http());
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            return decide(db, request.caller(), id, decision == "success", origin);
        });
    });

    // Retry takes no body beyond the path id; like approve, it runs through SimIdempotency::once.
    router.post(refunds + R"(/(\d{1,18})/retry_refund)", [&context](SimRequest& request) {
        const std::int64_t id = request.pathId();
        const std::string origin = SimAssetRoutes::origin(request.http());
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            return retry(db, request.caller(), id, origin);
        });
    });
}

}  // namespace sim
