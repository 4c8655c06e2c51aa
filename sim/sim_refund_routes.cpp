#include "sim_refund_routes.h"

#include "sim_api_error.h"
#include "sim_clock.h"
#include "sim_connection.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_idempotency.h"
#include "sim_list_query.h"
#include "sim_money.h"
#include "sim_payments.h"
#include "sim_refunds.h"
#include "sim_request.h"
#include "sim_router.h"
#include "sim_shifts.h"
#include "sim_shops.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The counter refunds the payments of its scope. While the operator runs a shift at the
// current shop and store, that is the payments the operator took in the shift, which the till
// holds; with no shift running, it is every payment the shop took today at its counters,
// whoever took it (an operator without a till, such as a manager, refunds for the shop). The
// list offers the successful counter payments of the scope with something left to refund;
// online mall payments are refunded through after-sale requests and are not listed. A payment
// booked by hand as WeChat or Alipay never went through a channel, so it is listed with
// refund_supported false and the reason. Issuing checks the same scope. Member cards and
// recharges are not refunded here: their money became a card or a balance, which paying it
// back would have to take away again (SimRefunds::payment knows no such payment).

namespace sim {

namespace {

constexpr const char* kMall = "/api/merchant/mall/v1";
// Far above any payment, and within what a double holds to the fen.
constexpr double kMaxRefundYuan = 100000000.0;
constexpr std::size_t kMaxReasonCharacters = 200;
constexpr const char* kDefaultFault = "支付渠道退款失败：商户可用余额不足";
// A payout failure reads like a channel's one-line reason; 100 Chinese characters.
constexpr std::size_t kMaxFaultBytes = 300;

struct Scope {
    std::optional<std::int64_t> shiftId;
    std::string label;
    SimDay today;

    bool covers(const SimRefunds::Payment& payment) const {
        if (shiftId) {
            return payment.shiftId == shiftId;
        }
        return payment.createdAt >= today.startMs && payment.createdAt < today.endMs;
    }
};

Scope scopeOf(SimConnection& db, const SimCaller& caller) {
    Scope scope;
    const std::string today = SimClock::today();
    scope.today = SimClock::localDay(today).value_or(SimDay{});
    scope.shiftId = SimShifts::runningHere(db, caller);
    if (!scope.shiftId) {
        scope.label = "今天";
        return scope;
    }
    auto shift = db.prepare(
        "SELECT a.name, s.start_time FROM pos_shifts s JOIN admins a ON a.id = s.admin_id "
        "WHERE s.id = ?",
        *scope.shiftId);
    shift.step();
    const std::string start = shift.text(1);  // "YYYY-MM-DD HH:MM:SS"
    // A shift that began on an earlier day says which.
    const std::string when =
        start.substr(0, 10) == today ? start.substr(11, 5) : start.substr(5, 11);
    scope.label = "本班次（" + shift.text(0) + " " + when + " 开班）";
    return scope;
}

// The scope's refundable payments whose order number, merchant number or channel number holds
// the keyword. ?1 shop, ?2 shift (null: the day ?3 to ?4), ?5 keyword, ?6 its LIKE pattern.
constexpr const char* kRefundable =
    " FROM pay_records p JOIN orders o ON o.id = p.order_id "
    "LEFT JOIN admins a ON a.id = p.admin_id "
    "WHERE o.shop_id = ?1 AND p.status = 'success' AND p.channel NOT IN ('online', 'writeoff') "
    "AND o.order_type NOT IN ('recharge', 'member_card') "
    "AND p.amount_fen > p.refunded_fen "
    "AND (CASE WHEN ?2 IS NULL THEN p.created_at >= ?3 AND p.created_at < ?4 "
    "ELSE p.shift_id = ?2 END) "
    "AND (?5 = '' OR o.trade_no LIKE ?6 ESCAPE '\\' OR p.out_trade_no LIKE ?6 ESCAPE '\\' "
    "OR p.transaction_id LIKE ?6 ESCAPE '\\')";

nlohmann::json refundable(SimConnection& db, const SimCaller& caller, const std::string& keyword,
                          const SimPage& page) {
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    SimPayments::settleDueInShop(db, shopId, SimClock::nowMs());
    const Scope scope = scopeOf(db, caller);
    const std::string pattern = SimListQuery::containing(keyword);

    auto count = db.prepare(std::string("SELECT count(*)") + kRefundable, shopId, scope.shiftId,
                            scope.today.startMs, scope.today.endMs, keyword, pattern);
    count.step();
    const std::int64_t total = count.integer(0);

    nlohmann::json list = nlohmann::json::array();
    auto rows = db.prepare(
        std::string("SELECT p.id, p.order_id, o.trade_no, p.out_trade_no, p.transaction_id, "
                    "p.amount_fen, (SELECT coalesce(sum(r.amount_fen), 0) FROM refunds r "
                    "WHERE r.pay_record_id = p.id AND r.status = 'success'), "
                    "p.amount_fen - p.refunded_fen, p.channel, "
                    "CASE p.pay_method WHEN 'wepay' THEN 'wxpay' ELSE p.pay_method END, a.name, "
                    "coalesce(o.paid_at, p.created_at), (SELECT coalesce(sum(r.amount_fen), 0) "
                    "FROM refunds r WHERE r.pay_record_id = p.id AND r.status = 'failed')") +
            kRefundable + " ORDER BY p.created_at DESC, p.id DESC LIMIT ?7 OFFSET ?8",
        shopId, scope.shiftId, scope.today.startMs, scope.today.endMs, keyword, pattern, page.per,
        page.offset());
    while (rows.step()) {
        SimRefunds::Payment payment;
        payment.channel = rows.text(8);
        payment.method = rows.text(9);
        const std::optional<std::string> unsupported = SimRefunds::unsupportedReason(payment);
        list.push_back(
            {{"id", rows.integer(0)},
             {"mall_order_id", rows.integer(1)},
             {"trade_no", rows.text(2)},
             {"out_trade_no", rows.text(3)},
             {"transaction_id", rows.isNull(4) ? nlohmann::json() : nlohmann::json(rows.text(4))},
             {"amount", SimMoney::yuan(rows.integer(5))},
             {"refunded_amount", SimMoney::yuan(rows.integer(6))},
             {"refundable_amount", SimMoney::yuan(rows.integer(7))},
             {"refund_failed_amount", SimMoney::yuan(rows.integer(12))},
             {"payment_method", payment.method},
             {"payment_method_label", SimRefunds::methodLabel(payment.method)},
             {"refund_supported", !unsupported.has_value()},
             {"unsupported_reason", unsupported ? nlohmann::json(*unsupported) : nlohmann::json()},
             {"admin_name", rows.isNull(10) ? nlohmann::json() : nlohmann::json(rows.text(10))},
             {"paid_at", SimClock::localDateTimeAt(rows.integer(11))}});
    }
    nlohmann::json shift = {{"has_active_shift", scope.shiftId.has_value()}};
    if (scope.shiftId) {
        shift["id"] = *scope.shiftId;
    }
    return {{"scope_label", scope.label},
            {"shift", std::move(shift)},
            {"total_count", total},
            {"list", std::move(list)}};
}

// The amount to refund, in yuan as a JSON number, taken exactly: 10.001 is refused, never
// rounded to 10.00.
std::int64_t readAmount(const SimRequest& request) {
    const std::optional<double> yuan = request.optionalNumber("amount", "退款金额应为数字");
    if (!yuan) {
        throw SimApiError::unprocessable("请填写退款金额");
    }
    if (*yuan <= 0) {
        throw SimApiError::unprocessable("退款金额应大于 0");
    }
    if (*yuan > kMaxRefundYuan) {
        throw SimApiError::unprocessable("退款金额过大");
    }
    const std::optional<std::int64_t> fen = SimMoney::fenOfNumber(*yuan);
    if (!fen) {
        throw SimApiError::unprocessable("退款金额最多精确到分");
    }
    if (*fen == 0) {
        throw SimApiError::unprocessable("退款金额应大于 0");
    }
    return *fen;
}

std::optional<std::string> readReason(const SimRequest& request) {
    std::optional<std::string> reason = request.optionalText("reason", "退款原因应为文本");
    if (!reason) {
        return std::nullopt;
    }
    reason->erase(0, reason->find_first_not_of(" \t\r\n"));
    reason->erase(reason->find_last_not_of(" \t\r\n") + 1);
    if (reason->empty()) {
        return std::nullopt;
    }
    std::size_t characters = 0;
    for (unsigned char c : *reason) {
        characters += (c & 0xC0U) != 0x80U ? 1 : 0;  // UTF-8 lead bytes
    }
    if (characters > kMaxReasonCharacters) {
        throw SimApiError::unprocessable("退款原因最多 200 字");
    }
    return reason;
}

nlohmann::json issue(SimConnection& db, const SimCaller& caller, std::int64_t payRecordId,
                     std::int64_t amountFen, const std::optional<std::string>& reason) {
    const std::int64_t adminId = caller.adminId;
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    const std::int64_t now = SimClock::nowMs();
    SimPayments::settleDueInShop(db, shopId, now);
    const SimRefunds::Payment payment = SimRefunds::payment(db, shopId, payRecordId);
    if (payment.status != "success") {
        throw SimApiError::refused(42212, "这笔收款没有成功，无法退款");
    }
    if (payment.channel == "online") {
        throw SimApiError::refused(42216, "线上商城的收款请在售后审批中退款");
    }
    const Scope scope = scopeOf(db, caller);
    if (!scope.covers(payment)) {
        throw SimApiError::refused(42215, scope.shiftId
                                              ? "只能退本班次的收款，其他收款请在售后里处理"
                                              : "只能退今天的收款，其他收款请在售后里处理");
    }
    SimRefunds::NewRefund refund;
    refund.amountFen = amountFen;
    refund.reason = reason;
    refund.adminId = adminId;
    refund.shiftId = scope.shiftId;
    return SimRefunds::resultJson(db, SimRefunds::issue(db, payment, refund, now));
}

nlohmann::json retry(SimConnection& db, const SimCaller& caller, std::int64_t refundId) {
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    auto row = db.prepare("SELECT mall_refund_id FROM refunds WHERE id = ? AND shop_id = ?",
                          refundId, shopId);
    if (!row.step()) {
        throw SimApiError::refused(40413, "退款记录不存在");
    }
    if (!row.isNull(0)) {
        throw SimApiError::refused(40915, "这笔退款来自售后申请，请在售后审批中重试");
    }
    SimRefunds::retry(db, refundId, SimClock::nowMs(), SimShifts::runningHere(db, caller));
    return SimRefunds::resultJson(db, refundId);
}

}  // namespace

void SimRefundRoutes::install(SimRouter& router, SimContext& context) {
    const std::string pos = std::string(kMall) + "/pos";

    // Reading applies the collection decisions that fell due; hence a write.
    router.get(pos + "/refundable_pay_records", [&context](SimRequest& request) {
        const std::string keyword = SimListQuery::trimmed(request, "keyword");
        const SimPage page = SimListQuery::page(request);
        return SimReply(context.database.write(
            [&](SimConnection& db) { return refundable(db, request.caller(), keyword, page); }));
    });

    router.post(pos + "/refunds", [&context](SimRequest& request) {
        const std::int64_t payRecordId =
            request.integer("mall_pos_pay_record_id", "请选择要退款的收款");
        const std::int64_t amountFen = readAmount(request);
        const std::optional<std::string> reason = readReason(request);
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            return issue(db, request.caller(), payRecordId, amountFen, reason);
        });
    });

    router.post(pos + R"(/refunds/(\d{1,18})/retry_refund)", [&context](SimRequest& request) {
        const std::int64_t refundId = request.pathId();
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            return retry(db, request.caller(), refundId);
        });
    });

    // Plays the payment channels having a bad moment: the next payouts through WeChat or
    // Alipay fail with the message, until as many have failed. A new fault replaces the one
    // pending rather than piling up behind it.
    router.post("/api/sim/v1/refunds/fail_next", [&context](SimRequest& request) {
        const std::int64_t count =
            request.optionalInteger("count", "失败次数应为 1 到 100 的整数").value_or(1);
        if (count < 1 || count > 100) {
            throw SimApiError::unprocessable("失败次数应为 1 到 100 的整数");
        }
        const std::string message =
            request.optionalText("message", "失败原因应为文本").value_or(kDefaultFault);
        if (message.empty()) {
            throw SimApiError::unprocessable("失败原因不能为空");
        }
        if (message.size() > kMaxFaultBytes) {
            throw SimApiError::unprocessable("失败原因过长");
        }
        return SimReply(context.database.write([&](SimConnection& db) {
            db.run("DELETE FROM sim_payout_faults");
            SimRefunds::queueFaults(db, count, message);
            return nlohmann::json{{"queued_faults", SimRefunds::queuedFaults(db)}};
        }));
    });
}

}  // namespace sim
