#pragma once

#include "core/utils/pos_discount.h"
#include "data/models/pos_hold.h"
#include "data/models/pos_order.h"

#include <QByteArray>
#include <QList>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>

class ApiClient;

// Carts parked on the service. Throws ApiException, also when a record has a field of the
// wrong type.
class PosHoldRepository {
public:
    explicit PosHoldRepository(ApiClient& api) : _api(api) {}

    // The open holds in the service's order; an answer of any other shape is no holds.
    QCoro::Task<QList<PosHold>> list();
    // Parks a cart: its lines as the checkout sends them, in cart order; the body keeps the
    // service's key order, as the checkout's does.
    static nlohmann::ordered_json createBody(const QList<PosCheckoutLine>& lines,
                                             const std::optional<AppliedDiscount>& order,
                                             RoundOffMode roundOff,
                                             std::optional<qint64> memberId);
    // Sends a body made by `createBody` under `idempotencyKey`: a hold sent again after a lost
    // answer gets the hold made the first time.
    QCoro::Task<PosHold> create(nlohmann::ordered_json body, QByteArray idempotencyKey);
    QCoro::Task<PosHold> detail(qint64 id);
    QCoro::Task<> cancel(qint64 id);

private:
    ApiClient& _api;
};
