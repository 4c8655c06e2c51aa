/*
 * Runs balance recharges at the counter. It reads the plans on offer, posts a recharge under an
 * idempotency key, and checks or cancels it by the ids held in a PosCollection. Status and cancel
 * send the same id object built by idsOf. Every recharge answer is parsed through readRecord with
 * a message of its own.
 */
#include "data/repositories/pos_recharge_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"
#include "data/repositories/collection_body.h"
#include "data/repositories/record_reading.h"

#include <nlohmann/json.hpp>

namespace {

const QString kRecharges = QStringLiteral("/api/merchant/mall/v1/pos/recharges");

// The keys that name a payment, each only when known.
nlohmann::json idsOf(const PosCollection& collection) {
    nlohmann::json ids = nlohmann::json::object();
    // With no pay record id and an empty trade number the object is empty, and the call goes with
    // no ids.
    if (collection.payRecordId) {
        ids["pay_record_id"] = *collection.payRecordId;
    }
    if (!collection.outTradeNo.isEmpty()) {
        ids["out_trade_no"] = collection.outTradeNo.toStdString();
    }
    return ids;
}

}  // namespace

QCoro::Task<RechargePlans> PosRechargeRepository::plans() {
    const QString malformed = QStringLiteral("充值档位返回异常");
    const nlohmann::json data =
        co_await _api.getData(QStringLiteral("/api/merchant/mall/v1/pos/recharge_plans"));
    if (!data.is_object()) {
        throw ApiException(malformed);
    }
    try {
        co_return RechargePlans::fromJson(data);
    } catch (const JsonFormatError&) {
        throw ApiException(malformed);
    }
}

QCoro::Task<PosRecharge> PosRechargeRepository::create(RechargeOrder order, QByteArray key) {
    nlohmann::json body = nlohmann::json::object();
    body["pay_method"] = order.payMethod.toStdString();
    // A plan takes precedence: when `planId` is set, `amount` is not sent at all. For example,
    // plan 3 with a typed 50 yuan sends only "mall_recharge_plan_id": 3.
    if (order.planId) {
        body["mall_recharge_plan_id"] = *order.planId;
    } else {
        // The typed amount goes as a yuan decimal number, not as a string.
        body["amount"] = order.amount.yuanNumber();
    }
    addPayerKeys(body, order.memberId, order.phone, order.name, order.payMethod, order.authCode);
    const nlohmann::json data =
        co_await _api.postOnce(kRecharges, std::move(body), std::move(key));
    co_return readRecord<PosRecharge>(data, QStringLiteral("充值结果返回异常"));
}

QCoro::Task<PosRecharge> PosRechargeRepository::status(PosCollection collection) {
    const nlohmann::json data =
        co_await _api.getData(kRecharges + QStringLiteral("/status"), idsOf(collection));
    co_return readRecord<PosRecharge>(data, QStringLiteral("充值状态返回异常"));
}

QCoro::Task<PosRecharge> PosRechargeRepository::cancel(PosCollection collection, QByteArray key) {
    // The cancel goes under its own `key`, so a repeat after a lost answer is sent again under the
    // same key.
    const nlohmann::json data = co_await _api.postOnce(kRecharges + QStringLiteral("/cancel"),
                                                       idsOf(collection), std::move(key));
    co_return readRecord<PosRecharge>(data, QStringLiteral("撤销返回异常"));
}
