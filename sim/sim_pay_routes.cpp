/*
 * Installs the merchant routes that collect an unpaid order, and the test route that makes its QR
 * codes paid at once. Each handler first calls openOrder, which refuses an order outside the
 * caller's current mall shop, applies the provider decisions already due, and reads the order
 * again, so every check sees the order as it stands now. Posts run inside SimIdempotency::once.
 * The two status reads and the settle call run inside a database write, because applying due
 * decisions can update records even when the caller only reads. Every handler answers with
 * SimPayments::recordJson for the attempt it made or looked up.
 */
#include "sim_pay_routes.h"

#include "sim_api_error.h"
#include "sim_clock.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_idempotency.h"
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

// Strips spaces, tabs and line ends from both ends, so "  abc\r\n" becomes "abc". An all-blank
// text becomes empty: the first erase removes everything, and the second then erases from position
// 0.
std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

// The unpaid order of the caller's shop, with the due decisions applied.
SimPayments::Order openOrder(SimConnection& db, const SimRequest& request, std::int64_t orderId,
                             std::int64_t now) {
    const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
    // The first read throws 40402 for an order that is not the caller's shop's, before settleDue
    // touches its records. The second read returns the status and amounts after the due decisions
    // were applied.
    SimPayments::order(db, shopId, orderId);
    SimPayments::settleDue(db, orderId, now);
    return SimPayments::order(db, shopId, orderId);
}

// The shift comes from SimShifts::runningHere for the caller and stays empty outside a shift;
// manual_pay refuses cash on that empty shift.
SimPayments::Asker asker(SimConnection& db, const SimRequest& request) {
    return {SimShifts::runningHere(db, request.caller()), request.caller().adminId};
}

// Refuses with 40901 once the order is no longer unpaid or nothing is left to collect; a total of
// 1000 with 1000 paid leaves 0 fen and is refused.
void refuseWhenPaid(const SimPayments::Order& order) {
    if (order.status != "unpaid" || order.unpaidFen() <= 0) {
        throw SimApiError::refused(40901, "订单已支付，无需重复收款");
    }
}

}  // namespace

void SimPayRoutes::install(SimRouter& router, SimContext& context) {
    const std::string mall(kMall);

    router.post(mall + "/pos/scan_pay", [&context](SimRequest& request) {
        const std::int64_t orderId = request.integer("order_id", kOrderNeeded);
        const std::string code = trimmed(request.text("auth_code", "请扫描顾客的付款码"));
        // Read before the transaction starts and passed on as chargeCode's delayMs.
        const auto delay = context.options.scanPayDelay.count();
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            const std::int64_t now = SimClock::nowMs();
            const SimPayments::Order order = openOrder(db, request, orderId, now);
            refuseWhenPaid(order);
            // Allows one open scan attempt per order: a code still 'user_paying' or 'pending' must
            // be cancelled before another is read. openOrder already applied the due decisions, so
            // an attempt that has fallen due no longer blocks.
            auto busy = db.prepare(
                "SELECT 1 FROM pay_records WHERE order_id = ? AND channel = 'scan' "
                "AND status IN ('user_paying', 'pending')",
                orderId);
            if (busy.step()) {
                throw SimApiError::refused(40902, "这笔订单有正在处理的收款，请先取消");
            }
            // The money lands at the till of whoever asks for it, whoever placed the order.
            const std::int64_t recordId =
                SimPayments::chargeCode(db, order, code, asker(db, request), now, delay);
            return SimPayments::recordJson(db, orderId, recordId);
        });
    });

    router.get(mall + "/pos/scan_pay/status", [&context](SimRequest& request) {
        const std::int64_t orderId = request.queryInteger("order_id", 0, kOrderNeeded);
        const std::int64_t recordId = request.queryInteger("pay_record_id", 0, kRecordNeeded);
        // queryInteger gives 0 for an absent parameter, so an absent, zero or negative id is
        // refused. The order's message wins when both ids are wrong.
        if (orderId <= 0 || recordId <= 0) {
            throw SimApiError::unprocessable(orderId <= 0 ? kOrderNeeded : kRecordNeeded);
        }
        // A write rather than a read, because openOrder may settle due attempts.
        return SimReply(context.database.write([&](SimConnection& db) {
            openOrder(db, request, orderId, SimClock::nowMs());
            return SimPayments::recordJson(db, orderId, recordId);
        }));
    });

    router.post(mall + "/pos/scan_pay/cancel", [&context](SimRequest& request) {
        const std::int64_t orderId = request.integer("order_id", kOrderNeeded);
        const std::int64_t recordId = request.integer("pay_record_id", kRecordNeeded);
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            openOrder(db, request, orderId, SimClock::nowMs());
            // Closes the attempt only while it is still open; an attempt that already succeeded or
            // failed is left alone, and the answer shows its real status. Clearing decide_at keeps
            // settleDue from deciding it later. A decision that was already due was applied by
            // openOrder first, so a cancel cannot undo a payment.
            db.run(
                "UPDATE pay_records SET status = 'failed', message = ?, decide_at = NULL "
                "WHERE id = ? AND order_id = ? AND status IN ('user_paying', 'pending')",
                "已撤销这笔收款", recordId, orderId);
            return SimPayments::recordJson(db, orderId, recordId);
        });
    });

    router.post(mall + "/pos/wechat_pay", [&context](SimRequest& request) {
        const std::int64_t orderId = request.integer("order_id", kOrderNeeded);
        const auto delay = context.options.qrPayDelay.count();
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            const std::int64_t now = SimClock::nowMs();
            const SimPayments::Order order = openOrder(db, request, orderId, now);
            refuseWhenPaid(order);
            // A new code replaces the one shown before.
            db.run(
                "UPDATE pay_records SET status = 'failed', message = ?, decide_at = NULL "
                "WHERE order_id = ? AND channel = 'qr' AND status = 'pending'",
                "已换新的收款码", orderId);
            const auto [recordId, link] =
                SimPayments::showQrCode(db, order, asker(db, request), now, delay);

            // The new attempt's status, message and transaction id are left out; wechat_pay/status
            // reports those. The link is returned both as text and as a PNG QR image data URL.
            nlohmann::json answer = SimPayments::recordJson(db, orderId, recordId);
            answer.erase("pay_record_status");
            answer.erase("message");
            answer.erase("transaction_id");
            answer["code_url"] = link;
            answer["qr_image"] = SimPng::dataUrl(SimPng::qrCode(link));
            return answer;
        });
    });

    router.get(mall + "/pos/wechat_pay/status", [&context](SimRequest& request) {
        const std::int64_t orderId = request.queryInteger("order_id", 0, kOrderNeeded);
        // pay_record_id is optional here; without it the order's latest QR attempt is reported.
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
                // An aggregate always yields one row, so the step needs no check. max(id) is NULL
                // when the order has no QR attempt.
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
        // Only these four methods are accepted. The amount booked is always the whole unpaid rest;
        // a total of 1000 fen with 0 paid books 1000 fen.
        if (method != "cash" && method != "wepay" && method != "wxpay" && method != "alipay") {
            throw SimApiError::unprocessable("不支持的收款方式");
        }
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            const std::int64_t now = SimClock::nowMs();
            const SimPayments::Order order = openOrder(db, request, orderId, now);
            refuseWhenPaid(order);
            const SimPayments::Asker booker = asker(db, request);
            // Cash taken outside a shift would be in no till's count.
            if (method == "cash" && !booker.shiftId) {
                throw SimApiError::refused(40921, "请先开班");
            }
            const std::int64_t recordId = SimPayments::bookNow(db, orderId, "manual", method,
                                                               order.unpaidFen(), booker, now);
            return SimPayments::recordJson(db, orderId, recordId);
        });
    });

    // Plays the customer who scans the merchant QR code: every code of the order shown and
    // not yet decided is paid now.
    router.post("/api/sim/v1/wechat_pay/settle", [&context](SimRequest& request) {
        const std::int64_t orderId = request.integer("order_id", kOrderNeeded);
        return SimReply(context.database.write([&](SimConnection& db) {
            const std::int64_t now = SimClock::nowMs();
            openOrder(db, request, orderId, now);
            // openOrder already applied the codes that were due, so only QR attempts still pending
            // are counted. An order already paid through one of them has none left and is refused
            // with 40905.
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
