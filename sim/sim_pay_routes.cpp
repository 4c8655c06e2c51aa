#include "sim_pay_routes.h"

#include "sim_api_error.h"
#include "sim_clock.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_money.h"
#include "sim_options.h"
#include "sim_payments.h"
#include "sim_png.h"
#include "sim_request.h"
#include "sim_router.h"
#include "sim_shifts.h"
#include "sim_shops.h"

#include <algorithm>

namespace sim {

namespace {

constexpr const char* kMall = "/api/merchant/mall/v1";
constexpr const char* kOrderNeeded = "订单编号缺失或格式错误";
constexpr const char* kRecordNeeded = "收款单编号缺失或格式错误";

// What a customer's payment code makes the simulated provider do; see the README.
enum class CodeOutcome { paid, payingThenPaid, payingThenFailed, expired, payingForever, invalid };

CodeOutcome outcomeOf(const std::string& code) {
    const bool eighteenDigits =
        code.size() == 18 &&
        std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!eighteenDigits) {
        return CodeOutcome::invalid;
    }
    const std::string prefix = code.substr(0, 2);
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

std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

// The unpaid order of the caller's shop, with the due decisions applied.
SimPayments::Order openOrder(SimConnection& db, const SimRequest& request, std::int64_t orderId,
                             std::int64_t now) {
    const std::int64_t shopId = SimShops::currentMallShop(db, request.caller().adminId);
    SimPayments::order(db, shopId, orderId);
    SimPayments::settleDue(db, orderId, now);
    return SimPayments::order(db, shopId, orderId);
}

void refuseWhenPaid(const SimPayments::Order& order) {
    if (order.status != "unpaid" || order.unpaidFen() <= 0) {
        throw SimApiError::refused(40901, "订单已支付，无需重复收款");
    }
}

std::string qrLink(const SimPayments::Order& order, std::int64_t recordId) {
    const std::string outTradeNo = SimPayments::serialNumber("PR", recordId);
    if (order.payMethod == "alipay") {
        return "https://qr.alipay.com/sim" + outTradeNo;
    }
    return "weixin://wxpay/bizpayurl?pr=" + outTradeNo;
}

}  // namespace

void SimPayRoutes::install(SimRouter& router, SimContext& context) {
    const std::string mall(kMall);

    router.post(mall + "/pos/scan_pay", [&context](SimRequest& request) {
        const std::int64_t orderId = request.integer("order_id", kOrderNeeded);
        const std::string code = trimmed(request.text("auth_code", "请扫描顾客的付款码"));
        const auto delay = context.options.scanPayDelay.count();
        return SimReply(context.database.write([&](SimConnection& db) {
            const std::int64_t now = SimClock::nowMs();
            const SimPayments::Order order = openOrder(db, request, orderId, now);
            refuseWhenPaid(order);
            auto busy = db.prepare(
                "SELECT 1 FROM pay_records WHERE order_id = ? AND channel = 'scan' "
                "AND status IN ('user_paying', 'pending')",
                orderId);
            if (busy.step()) {
                throw SimApiError::refused(40902, "这笔订单有正在处理的收款，请先取消");
            }
            const CodeOutcome outcome = outcomeOf(code);
            if (outcome == CodeOutcome::expired) {
                throw SimApiError::refused(40903, "付款码已过期，请让顾客刷新付款码后重试");
            }
            SimPayments::NewRecord record{"scan", order.payMethod, "user_paying",
                                          order.unpaidFen()};
            // The money lands at the till of whoever asks for it, whoever placed the order.
            record.shiftId = SimShifts::runningHere(db, request.caller().adminId);
            record.adminId = request.caller().adminId;
            switch (outcome) {
                case CodeOutcome::paid:
                    record.status = "pending";
                    break;
                case CodeOutcome::payingThenPaid:
                    record.decideAt = now + delay;
                    record.outcome = "success";
                    break;
                case CodeOutcome::payingThenFailed:
                    record.decideAt = now + delay;
                    record.outcome = "failed";
                    record.message = "顾客取消了支付";
                    break;
                case CodeOutcome::payingForever:
                    break;
                case CodeOutcome::expired:
                case CodeOutcome::invalid:
                    record.status = "failed";
                    record.message = "付款码无效，请扫描顾客微信里的付款码";
                    break;
            }
            const std::int64_t recordId = SimPayments::addRecord(db, orderId, record, now);
            if (outcome == CodeOutcome::paid) {
                SimPayments::markPaid(db, orderId, recordId, now);
            }
            return SimPayments::recordJson(db, orderId, recordId);
        }));
    });

    router.get(mall + "/pos/scan_pay/status", [&context](SimRequest& request) {
        const std::int64_t orderId = request.queryInteger("order_id", 0, kOrderNeeded);
        const std::int64_t recordId = request.queryInteger("pay_record_id", 0, kRecordNeeded);
        if (orderId <= 0 || recordId <= 0) {
            throw SimApiError::unprocessable(orderId <= 0 ? kOrderNeeded : kRecordNeeded);
        }
        return SimReply(context.database.write([&](SimConnection& db) {
            openOrder(db, request, orderId, SimClock::nowMs());
            return SimPayments::recordJson(db, orderId, recordId);
        }));
    });

    router.post(mall + "/pos/scan_pay/cancel", [&context](SimRequest& request) {
        const std::int64_t orderId = request.integer("order_id", kOrderNeeded);
        const std::int64_t recordId = request.integer("pay_record_id", kRecordNeeded);
        return SimReply(context.database.write([&](SimConnection& db) {
            openOrder(db, request, orderId, SimClock::nowMs());
            db.run(
                "UPDATE pay_records SET status = 'failed', message = ?, decide_at = NULL "
                "WHERE id = ? AND order_id = ? AND status IN ('user_paying', 'pending')",
                "已撤销这笔收款", recordId, orderId);
            return SimPayments::recordJson(db, orderId, recordId);
        }));
    });

    router.post(mall + "/pos/wechat_pay", [&context](SimRequest& request) {
        const std::int64_t orderId = request.integer("order_id", kOrderNeeded);
        const auto delay = context.options.qrPayDelay.count();
        return SimReply(context.database.write([&](SimConnection& db) {
            const std::int64_t now = SimClock::nowMs();
            const SimPayments::Order order = openOrder(db, request, orderId, now);
            refuseWhenPaid(order);
            // A new code replaces the one shown before.
            db.run(
                "UPDATE pay_records SET status = 'failed', message = ?, decide_at = NULL "
                "WHERE order_id = ? AND channel = 'qr' AND status = 'pending'",
                "已换新的收款码", orderId);
            SimPayments::NewRecord record{"qr", order.payMethod, "pending", order.unpaidFen()};
            record.shiftId = SimShifts::runningHere(db, request.caller().adminId);
            record.adminId = request.caller().adminId;
            record.decideAt = now + delay;
            record.outcome = "success";
            const std::int64_t recordId = SimPayments::addRecord(db, orderId, record, now);
            const std::string link = qrLink(order, recordId);
            db.run("UPDATE pay_records SET code_url = ? WHERE id = ?", link, recordId);

            nlohmann::json answer = SimPayments::recordJson(db, orderId, recordId);
            answer.erase("pay_record_status");
            answer.erase("message");
            answer.erase("transaction_id");
            answer["code_url"] = link;
            answer["qr_image"] = SimPng::dataUrl(SimPng::qrCode(link));
            return answer;
        }));
    });

    router.get(mall + "/pos/wechat_pay/status", [&context](SimRequest& request) {
        const std::int64_t orderId = request.queryInteger("order_id", 0, kOrderNeeded);
        const std::int64_t wanted = request.queryInteger("pay_record_id", 0, kRecordNeeded);
        if (orderId <= 0) {
            throw SimApiError::unprocessable(kOrderNeeded);
        }
        return SimReply(context.database.write([&](SimConnection& db) {
            openOrder(db, request, orderId, SimClock::nowMs());
            std::optional<std::int64_t> recordId;
            if (wanted > 0) {
                recordId = wanted;
            } else {
                auto latest = db.prepare(
                    "SELECT max(id) FROM pay_records WHERE order_id = ? AND channel = 'qr'",
                    orderId);
                latest.step();
                recordId = latest.optionalInteger(0);
            }
            nlohmann::json answer = SimPayments::recordJson(db, orderId, recordId);
            answer.erase("message");
            return answer;
        }));
    });

    router.post(mall + "/pos/manual_pay", [&context](SimRequest& request) {
        const std::int64_t orderId = request.integer("order_id", kOrderNeeded);
        const std::string method = request.text("payment_method", "请选择收款方式");
        if (method != "cash" && method != "wepay" && method != "wxpay" && method != "alipay") {
            throw SimApiError::unprocessable("不支持的收款方式");
        }
        return SimReply(context.database.write([&](SimConnection& db) {
            const std::int64_t now = SimClock::nowMs();
            const SimPayments::Order order = openOrder(db, request, orderId, now);
            refuseWhenPaid(order);
            SimPayments::NewRecord record{"manual", method, "pending", order.unpaidFen()};
            record.shiftId = SimShifts::runningHere(db, request.caller().adminId);
            record.adminId = request.caller().adminId;
            const std::int64_t recordId = SimPayments::addRecord(db, orderId, record, now);
            SimPayments::markPaid(db, orderId, recordId, now);
            return SimPayments::recordJson(db, orderId, recordId);
        }));
    });

    // Plays the customer who scans the merchant QR code: every code of the order shown and
    // not yet decided is paid now.
    router.post("/api/sim/v1/wechat_pay/settle", [&context](SimRequest& request) {
        const std::int64_t orderId = request.integer("order_id", kOrderNeeded);
        return SimReply(context.database.write([&](SimConnection& db) {
            const std::int64_t now = SimClock::nowMs();
            openOrder(db, request, orderId, now);
            if (SimPayments::settleQrNow(db, orderId, now) == 0) {
                throw SimApiError::refused(40905, "这笔订单没有待支付的收款码");
            }
            auto latest = db.prepare(
                "SELECT max(id) FROM pay_records WHERE order_id = ? AND channel = 'qr'", orderId);
            latest.step();
            return SimPayments::recordJson(db, orderId, latest.optionalInteger(0));
        }));
    });
}

}  // namespace sim
