/*
 * Serves the counter routes for selling member cards and recharging member balances: listing a
 * shop's card levels and recharge plans, creating a sale, reading its payment attempt and
 * cancelling it. Each handler checks its request fields first, then works inside one database
 * transaction: a read for the lists, a write for status, and SimIdempotency::once for create and
 * cancel. Lookups take the caller's current mall shop from SimShops::currentMallShop. A sale
 * passes through SimStoredValue in a fixed order (memberFor, placeOrder, a row of its own kind,
 * collect), and the answer is then rebuilt from the stored rows by cardJson or rechargeJson.
 */
#include "sim_stored_value_routes.h"

#include "sim_api_error.h"
#include "sim_clock.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_idempotency.h"
#include "sim_money.h"
#include "sim_refunds.h"
#include "sim_request.h"
#include "sim_router.h"
#include "sim_shops.h"
#include "sim_stored_value.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Selling is one transaction: the member (created for a new phone number), the sale's order
// and the first collection attempt, and for cash or balance the booking and its effect on the
// member. Status and cancel first apply the provider's decisions that fell due, as the
// checkout's collection calls do, so every answer is the state of the books. A cancel of an
// attempt already paid changes nothing and answers "success": the terminal decides by it. A
// sale whose attempt failed or was cancelled stays an unpaid order; the terminal sells anew.
// Create and cancel honour an Idempotency-Key like every call that moves money.

namespace sim {

namespace {

// Prefix shared by every route installed below.
constexpr const char* kPos = "/api/merchant/mall/v1/pos";
// Error text for a missing or malformed attempt id or merchant number, shared by the status and
// cancel routes.
constexpr const char* kRecordNeeded = "收款单编号缺失或格式错误";
// Typed-amount recharge limits in fen, used when a shop has no recharge_limits row.
constexpr std::int64_t kDefaultMinFen = 1;
constexpr std::int64_t kDefaultMaxFen = 10000000;

// Accepts only the listed methods. moneybag is allowed only when balanceAllowed is true: the card
// sale passes true and the recharge route passes false.
std::string readPayMethod(const SimRequest& request, bool balanceAllowed) {
    const std::string method = request.text("pay_method", "请选择收款方式");
    if (method == "cash" || method == "wxpay_native" || method == "wxpay_codepay" ||
        method == "alipay" || (balanceAllowed && method == "moneybag")) {
        return method;
    }
    throw SimApiError::unprocessable("不支持的收款方式");
}

// ---- member cards ----

nlohmann::json levelsJson(SimConnection& db, std::int64_t shopId) {
    nlohmann::json list = nlohmann::json::array();
    // The shop's levels come in their sort order, with ties broken by id, and prices are turned
    // from fen into yuan for the answer.
    auto rows = db.prepare(
        "SELECT id, name, price_fen, expiry_months FROM member_card_levels WHERE shop_id = ? "
        "ORDER BY sort, id",
        shopId);
    while (rows.step()) {
        list.push_back({{"id", rows.integer(0)},
                        {"name", rows.text(1)},
                        {"price", SimMoney::yuan(rows.integer(2))},
                        {"expiry_months", rows.integer(3)}});
    }
    return {{"list", std::move(list)}};
}

// Adds the card order, its order status and the member to the attempt's own fields. The joins
// reach the member through the order's user_weixin_id.
nlohmann::json cardJson(SimConnection& db, const SimStoredValue::Attempt& attempt) {
    nlohmann::json answer = SimStoredValue::attemptJson(db, attempt);
    auto row = db.prepare(
        "SELECT c.level_id, c.level_name, c.pay_method, c.price_fen, c.end_at, o.status, "
        "o.user_weixin_id, m.phone FROM member_card_orders c JOIN orders o ON o.id = c.order_id "
        "JOIN members m ON m.id = o.user_weixin_id WHERE c.order_id = ?",
        attempt.orderId);
    row.step();
    answer["member_order_id"] = attempt.orderId;
    answer["member_order_status"] = row.text(5);
    answer["mall_member_level_id"] = row.integer(0);
    answer["level_name"] = row.text(1);
    answer["pay_method"] = row.text(2);
    answer["amount"] = SimMoney::yuan(row.integer(3));
    // Empty until the card takes effect.
    answer["member_end_at"] = row.isNull(4) ? std::string() : row.text(4);
    answer["user_weixin_id"] = row.integer(6);
    answer["user_name"] = SimStoredValue::memberName(db, row.integer(6));
    answer["phone"] = row.text(7);
    return answer;
}

// Builds one sale inside the caller's transaction and answers with the same shape as the status
// route.
nlohmann::json sellCard(SimConnection& db, const SimContext& context, const SimCaller& caller,
                        std::int64_t levelId, const std::string& payMethod,
                        const SimStoredValue::Customer& customer, const std::string& authCode) {
    const std::int64_t now = SimClock::nowMs();
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    // Scoped to the caller's shop, so a level id from another shop is refused just like an unknown
    // one.
    auto level = db.prepare(
        "SELECT name, price_fen, expiry_months FROM member_card_levels WHERE id = ? "
        "AND shop_id = ?",
        levelId, shopId);
    if (!level.step()) {
        throw SimApiError::refused(40421, "会员卡等级不存在");
    }
    // Each step needs the id made by the one before: member, then order, then card row, then
    // collection.
    const std::int64_t memberId = SimStoredValue::memberFor(db, shopId, customer);
    const std::int64_t priceFen = level.integer(1);
    const std::int64_t orderId = SimStoredValue::placeOrder(db, caller, SimStoredValue::kMemberCard,
                                                            memberId, payMethod, priceFen, now);
    // Copies the level's name, term and price into the sale, so the sale row keeps them as they
    // were when it was sold.
    db.run(
        "INSERT INTO member_card_orders (order_id, level_id, level_name, expiry_months, "
        "pay_method, price_fen) VALUES (?, ?, ?, ?, ?, ?)",
        orderId, levelId, level.text(0), level.integer(2), payMethod, priceFen);
    // The record id that collect returns is what the status and cancel routes later take as
    // pay_record_id.
    const std::int64_t recordId =
        SimStoredValue::collect(db, context.options, caller, orderId, payMethod, authCode, now);
    return cardJson(db, {orderId, recordId});
}

// ---- recharges ----

struct Limits {
    std::int64_t minFen = kDefaultMinFen;
    std::int64_t maxFen = kDefaultMaxFen;
};

// Falls back to the defaults (1 fen to kDefaultMaxFen) when the shop has no limits row.
Limits limitsOf(SimConnection& db, std::int64_t shopId) {
    auto row = db.prepare("SELECT min_fen, max_fen FROM recharge_limits WHERE shop_id = ?", shopId);
    return row.step() ? Limits{row.integer(0), row.integer(1)} : Limits{};
}

nlohmann::json plansJson(SimConnection& db, std::int64_t shopId) {
    nlohmann::json list = nlohmann::json::array();
    auto rows = db.prepare(
        "SELECT id, amount_fen, bonus_fen, title FROM recharge_plans WHERE shop_id = ? "
        "ORDER BY sort, id",
        shopId);
    while (rows.step()) {
        list.push_back({{"id", rows.integer(0)},
                        {"amount", SimMoney::yuan(rows.integer(1))},
                        {"bonus", SimMoney::yuan(rows.integer(2))},
                        {"title", rows.text(3)}});
    }
    // free_amount gives the terminal the same range that recharge enforces on typed amounts.
    const Limits limits = limitsOf(db, shopId);
    return {{"list", std::move(list)},
            {"free_amount",
             {{"min", SimMoney::yuan(limits.minFen)}, {"max", SimMoney::yuan(limits.maxFen)}}}};
}

nlohmann::json rechargeJson(SimConnection& db, const SimStoredValue::Attempt& attempt) {
    nlohmann::json answer = SimStoredValue::attemptJson(db, attempt);
    auto row = db.prepare(
        "SELECT r.plan_id, r.pay_method, r.amount_fen, r.bonus_fen, r.balance_after_fen, "
        "o.status, o.user_weixin_id, m.phone, m.balance_fen FROM recharge_orders r "
        "JOIN orders o ON o.id = r.order_id JOIN members m ON m.id = o.user_weixin_id "
        "WHERE r.order_id = ?",
        attempt.orderId);
    row.step();
    // The total is the paid amount plus the bonus, e.g. a plan of 10000 fen with a bonus of 1000
    // gives 11000.
    const std::int64_t totalFen = row.integer(2) + row.integer(3);
    // Once paid, the balance the payment left; while waiting, what it will leave; after a
    // failure, the balance as it is.
    std::int64_t balanceAfterFen = row.integer(8);
    // Example with a member balance of 2000 fen and a total of 11000: once balance_after_fen is
    // stored, it wins. While waiting, 13000 is shown. After a failure, 2000 is shown. The status
    // compared here comes from attemptJson.
    if (!row.isNull(4)) {
        balanceAfterFen = row.integer(4);
    } else if (answer["status"] != "failed") {
        balanceAfterFen += totalFen;
    }
    answer["recharge_order_id"] = attempt.orderId;
    answer["recharge_order_status"] = row.text(5);
    // Null for a typed amount, which has no plan.
    answer["mall_recharge_plan_id"] =
        row.isNull(0) ? nlohmann::json() : nlohmann::json(row.integer(0));
    answer["pay_method"] = row.text(1);
    answer["amount"] = SimMoney::yuan(row.integer(2));
    answer["bonus"] = SimMoney::yuan(row.integer(3));
    answer["total_amount"] = SimMoney::yuan(totalFen);
    answer["balance_after"] = SimMoney::yuan(balanceAfterFen);
    answer["user_weixin_id"] = row.integer(6);
    answer["user_name"] = SimStoredValue::memberName(db, row.integer(6));
    answer["phone"] = row.text(7);
    return answer;
}

struct RechargeAmount {
    std::optional<std::int64_t> planId;
    std::int64_t amountFen = 0;  // typed; 0 with a plan
};

// Exactly one of plan id and typed amount must be given. A plan id is returned as it is and
// checked against the shop later. A typed amount must be above zero and must be one that
// SimMoney::fenOfNumber can turn into fen.
RechargeAmount readRechargeAmount(const SimRequest& request) {
    RechargeAmount wanted;
    wanted.planId = request.optionalInteger("mall_recharge_plan_id", "充值档位编号格式错误");
    const std::optional<double> amount = request.optionalNumber("amount", "请输入正确的金额");
    if (wanted.planId && amount) {
        throw SimApiError::unprocessable("充值档位和自由金额只能选一个");
    }
    if (wanted.planId) {
        return wanted;
    }
    if (!amount) {
        throw SimApiError::unprocessable("请选择档位或输入充值金额");
    }
    if (*amount <= 0) {
        throw SimApiError::unprocessable("充值金额要大于 0");
    }
    const std::optional<std::int64_t> fen = SimMoney::fenOfNumber(*amount);
    if (!fen) {
        throw SimApiError::unprocessable("请输入正确的金额");
    }
    wanted.amountFen = *fen;
    return wanted;
}

// A plan's amount and bonus come from the plan row of the caller's shop, and the shop's limits
// bind only typed amounts, which never get a bonus. A typed amount below minFen or above maxFen is
// refused, and the message states the limit in yuan.
nlohmann::json recharge(SimConnection& db, const SimContext& context, const SimCaller& caller,
                        const RechargeAmount& wanted, const std::string& payMethod,
                        const SimStoredValue::Customer& customer, const std::string& authCode) {
    const std::int64_t now = SimClock::nowMs();
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    std::int64_t amountFen = wanted.amountFen;
    std::int64_t bonusFen = 0;
    if (wanted.planId) {
        auto plan = db.prepare(
            "SELECT amount_fen, bonus_fen FROM recharge_plans WHERE id = ? AND shop_id = ?",
            *wanted.planId, shopId);
        if (!plan.step()) {
            throw SimApiError::refused(40422, "充值档位不存在");
        }
        amountFen = plan.integer(0);
        bonusFen = plan.integer(1);
    } else {
        const Limits limits = limitsOf(db, shopId);
        if (amountFen < limits.minFen) {
            throw SimApiError::refused(42221,
                                       "最低充值 " + SimRefunds::yuanText(limits.minFen) + " 元");
        }
        if (amountFen > limits.maxFen) {
            throw SimApiError::refused(
                42222, "单笔最高充值 " + SimRefunds::yuanText(limits.maxFen) + " 元");
        }
    }
    const std::int64_t memberId = SimStoredValue::memberFor(db, shopId, customer);
    // The order is placed for amountFen alone; the bonus is recorded only in the recharge row.
    const std::int64_t orderId = SimStoredValue::placeOrder(db, caller, SimStoredValue::kRecharge,
                                                            memberId, payMethod, amountFen, now);
    db.run(
        "INSERT INTO recharge_orders (order_id, plan_id, pay_method, amount_fen, bonus_fen) "
        "VALUES (?, ?, ?, ?, ?)",
        orderId, wanted.planId, payMethod, amountFen, bonusFen);
    const std::int64_t recordId =
        SimStoredValue::collect(db, context.options, caller, orderId, payMethod, authCode, now);
    return rechargeJson(db, {orderId, recordId});
}

// Turns the 0 that queryInteger gives for an absent id, and any negative id, into no id at all.
std::optional<std::int64_t> positive(std::int64_t value) {
    return value > 0 ? std::optional(value) : std::nullopt;
}

}  // namespace

// Handlers capture context by reference, so the context must outlive the router. Request fields
// are read before any transaction opens, so a malformed request is refused without touching the
// database.
void SimStoredValueRoutes::install(SimRouter& router, SimContext& context) {
    const std::string pos(kPos);

    router.get(pos + "/member_card_levels", [&context](SimRequest& request) {
        return context.database.read([&](SimConnection& db) {
            return SimReply(levelsJson(db, SimShops::currentMallShop(db, request.caller())));
        });
    });

    router.post(pos + "/member_cards", [&context](SimRequest& request) {
        const std::int64_t levelId = request.integer("mall_member_level_id", "请选择会员卡等级");
        // true: a card may be paid with moneybag.
        const std::string payMethod = readPayMethod(request, true);
        const SimStoredValue::Customer customer = SimStoredValue::readCustomer(request);
        // readAuthCode is given the pay method, so what it asks of the request depends on that
        // method.
        const std::string authCode = SimStoredValue::readAuthCode(request, payMethod);
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            return sellCard(db, context, request.caller(), levelId, payMethod, customer, authCode);
        });
    });

    router.get(pos + "/member_cards/status", [&context](SimRequest& request) {
        // Zero (the default for a missing id) and negative ids are refused alike.
        const std::int64_t recordId = request.queryInteger("pay_record_id", 0, kRecordNeeded);
        if (recordId <= 0) {
            throw SimApiError::unprocessable(kRecordNeeded);
        }
        // A write transaction, because looking up the attempt can change rows.
        return SimReply(context.database.write([&](SimConnection& db) {
            const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
            return cardJson(db, SimStoredValue::attempt(db, shopId, SimStoredValue::kMemberCard,
                                                        recordId, std::nullopt, SimClock::nowMs()));
        }));
    });

    router.post(pos + "/member_cards/cancel", [&context](SimRequest& request) {
        // Unlike a recharge, a card attempt can be named only by its record id.
        const std::int64_t recordId = request.integer("pay_record_id", kRecordNeeded);
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
            const SimStoredValue::Attempt attempt = SimStoredValue::attempt(
                db, shopId, SimStoredValue::kMemberCard, recordId, std::nullopt, SimClock::nowMs());
            // cardJson then queries the rows again, so the answer shows the books after the
            // cancel.
            SimStoredValue::cancel(db, attempt);
            return cardJson(db, attempt);
        });
    });

    router.get(pos + "/recharge_plans", [&context](SimRequest& request) {
        return context.database.read([&](SimConnection& db) {
            return SimReply(plansJson(db, SimShops::currentMallShop(db, request.caller())));
        });
    });

    router.post(pos + "/recharges", [&context](SimRequest& request) {
        // false: a recharge cannot be paid with moneybag.
        const std::string payMethod = readPayMethod(request, false);
        const RechargeAmount wanted = readRechargeAmount(request);
        const SimStoredValue::Customer customer = SimStoredValue::readCustomer(request);
        const std::string authCode = SimStoredValue::readAuthCode(request, payMethod);
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            return recharge(db, context, request.caller(), wanted, payMethod, customer, authCode);
        });
    });

    // Named by the attempt's id, its merchant number, or both (which must agree).
    router.get(pos + "/recharges/status", [&context](SimRequest& request) {
        const std::optional<std::int64_t> recordId =
            positive(request.queryInteger("pay_record_id", 0, kRecordNeeded));
        std::optional<std::string> outTradeNo = request.query("out_trade_no");
        // An empty out_trade_no counts as absent.
        if (outTradeNo && outTradeNo->empty()) {
            outTradeNo.reset();
        }
        if (!recordId && !outTradeNo) {
            throw SimApiError::unprocessable(kRecordNeeded);
        }
        return SimReply(context.database.write([&](SimConnection& db) {
            const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
            return rechargeJson(
                db, SimStoredValue::attempt(db, shopId, SimStoredValue::kRecharge, recordId,
                                            outTradeNo, SimClock::nowMs()));
        }));
    });

    router.post(pos + "/recharges/cancel", [&context](SimRequest& request) {
        // Named the same way as in the status route, but read with optionalInteger and
        // optionalText instead of from the query.
        const std::optional<std::int64_t> recordId =
            request.optionalInteger("pay_record_id", kRecordNeeded);
        std::optional<std::string> outTradeNo = request.optionalText("out_trade_no", kRecordNeeded);
        if (outTradeNo && outTradeNo->empty()) {
            outTradeNo.reset();
        }
        if (!recordId && !outTradeNo) {
            throw SimApiError::unprocessable(kRecordNeeded);
        }
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
            const SimStoredValue::Attempt attempt = SimStoredValue::attempt(
                db, shopId, SimStoredValue::kRecharge, recordId, outTradeNo, SimClock::nowMs());
            SimStoredValue::cancel(db, attempt);
            // Built after cancel, so the answer reflects the cancel.
            return rechargeJson(db, attempt);
        });
    });
}

}  // namespace sim
