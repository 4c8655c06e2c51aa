#pragma once

#include "core/utils/pos_discount.h"
#include "data/models/pos_order.h"
#include "data/models/pos_shop_option.h"
#include "data/models/pos_sub_shop.h"

#include <QList>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <optional>

class ApiClient;

// The cashier's own service calls: shops and stores, and placing orders.
class PosRepository {
public:
    explicit PosRepository(ApiClient& api) : _api(api) {}

    QCoro::Task<QList<PosShopOption>> shops();
    QCoro::Task<PosSubShopOptions> subShops();
    QCoro::Task<> switchShop(qint64 shopId);
    QCoro::Task<> switchSubShop(qint64 subShopId);

    // Places the order. `payMethodCode` is the cart's method code ("cash", "wepay", ...);
    // points below 1 are not sent. Throws ApiException, also for an answer that cannot
    // be read.
    QCoro::Task<PosOrder> checkout(std::optional<qint64> holdId, QList<PosCheckoutLine> lines,
                                   std::optional<AppliedDiscount> orderDiscount,
                                   QString payMethodCode, std::optional<qint64> pointsUsed,
                                   RoundOffMode roundOff, std::optional<qint64> userWeixinId);
    // The body `checkout` sends, for a caller that sends the same order again.
    static nlohmann::ordered_json checkoutBody(std::optional<qint64> holdId,
                                               const QList<PosCheckoutLine>& lines,
                                               const std::optional<AppliedDiscount>& orderDiscount,
                                               const QString& payMethodCode,
                                               std::optional<qint64> pointsUsed,
                                               RoundOffMode roundOff,
                                               std::optional<qint64> userWeixinId);
    // Places the order of `body` under `idempotencyKey`: the same key and body sent again
    // after a lost answer get the order made the first time from a service that keeps keys.
    QCoro::Task<PosOrder> submitCheckout(nlohmann::ordered_json body, QByteArray idempotencyKey);

private:
    ApiClient& _api;
};
