/*
 * Reads a shop's recharge plans, the limits of an amount typed at the counter, and the answer to
 * one recharge. Amounts arrive as numbers of yuan and become Money through fromYuan. RechargePlans
 * skips a missing or misshaped list or limits object and keeps the defaults. A field of the wrong
 * type inside a plan or the limits still throws.
 */
#include "data/models/pos_recharge.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

#include <cmath>

RechargePlan RechargePlan::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    RechargePlan plan;
    // The service may send the id as any number: its whole part names the plan.
    const double id = reader.numberOr("id", 0);
    // NaN or infinity gives 0; 12.9 gives 12 and −3.5 gives −3.
    plan.id = std::isfinite(id) ? static_cast<qint64>(std::trunc(id)) : 0;
    plan.amount = Money::fromYuan(reader.numberOr("amount", 0));
    plan.bonus = Money::fromYuan(reader.numberOr("bonus", 0));
    plan.title = reader.text("title");
    return plan;
}

RechargeFreeAmount RechargeFreeAmount::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    RechargeFreeAmount limits;
    // These fallbacks equal the header's defaults: 0.01 yuan is 1 fen, and 100000 yuan is 10000000
    // fen.
    limits.min = Money::fromYuan(reader.numberOr("min", 0.01));
    limits.max = Money::fromYuan(reader.numberOr("max", 100000));
    return limits;
}

RechargePlans RechargePlans::fromJson(const nlohmann::json& data) {
    RechargePlans answer;
    if (const auto list = data.find("list"); list != data.end() && list->is_array()) {
        for (const nlohmann::json& entry : *list) {
            // Entries that are not objects are skipped, not thrown on.
            if (entry.is_object()) {
                answer.plans << RechargePlan::fromJson(entry);
            }
        }
    }
    if (const auto limits = data.find("free_amount");
        limits != data.end() && limits->is_object()) {
        answer.freeAmount = RechargeFreeAmount::fromJson(*limits);
    }
    return answer;
}

PosRecharge PosRecharge::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosRecharge recharge;
    (void)reader.optInt("user_weixin_id");
    recharge.status = reader.text("status");
    recharge.rechargeOrderId = reader.optInt("recharge_order_id");
    recharge.payRecordId = reader.optInt("pay_record_id");
    recharge.amount = Money::fromYuan(reader.numberOr("amount", 0));
    recharge.bonus = Money::fromYuan(reader.numberOr("bonus", 0));
    // The total is taken as sent, not added up from amount and bonus.
    recharge.totalAmount = Money::fromYuan(reader.numberOr("total_amount", 0));
    recharge.userName = reader.text("user_name");
    recharge.balanceAfter = Money::fromYuan(reader.numberOr("balance_after", 0));
    recharge.outTradeNo = reader.text("out_trade_no");
    recharge.qrImage = reader.text("qr_image");
    return recharge;
}
