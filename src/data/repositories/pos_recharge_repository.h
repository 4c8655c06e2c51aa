#pragma once

#include "core/utils/money.h"
#include "data/models/pos_recharge.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;

// What the counter asks for when it recharges a balance.
struct RechargeOrder {
    QString payMethod;              // "cash", "wxpay_native", "wxpay_codepay", "alipay"
    std::optional<qint64> planId;   // a plan, or
    Money amount;                   // the typed amount, when no plan is chosen
    std::optional<qint64> memberId;  // a known member
    QString phone;                  // a new customer
    QString name;                   // a new customer's, when given
    QString authCode;               // the customer's payment code, for "wxpay_codepay"

    bool operator==(const RechargeOrder&) const = default;
};

// Balance recharges at the counter. Every call throws ApiException, also for an answer that
// cannot be read.
class PosRechargeRepository {
public:
    explicit PosRechargeRepository(ApiClient& api) : _api(api) {}

    QCoro::Task<RechargePlans> plans();
    // The recharge and its cancel go under `key`, made when the cashier confirms and given
    // again when the same confirmation is repeated after a lost answer.
    QCoro::Task<PosRecharge> create(RechargeOrder order, QByteArray key);
    QCoro::Task<PosRecharge> status(PosCollection collection);
    QCoro::Task<PosRecharge> cancel(PosCollection collection, QByteArray key);

private:
    ApiClient& _api;
};
