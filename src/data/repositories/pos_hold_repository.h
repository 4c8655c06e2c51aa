#pragma once

#include "core/utils/pos_discount.h"
#include "data/models/pos_hold.h"

#include <QList>

#include <QCoro/QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <optional>

class ApiClient;

// Carts parked on the service. Throws ApiException, also when a record has a field of the
// wrong type.
class PosHoldRepository {
public:
    explicit PosHoldRepository(ApiClient& api) : _api(api) {}

    // The open holds in the service's order; an answer of any other shape is no holds.
    QCoro::Task<QList<PosHold>> list();
    // Parks a cart. `lines` is a JSON array of the line objects the checkout sends
    // (product id, quantity, unit price text and any line discount), in cart order.
    QCoro::Task<PosHold> create(nlohmann::json lines, std::optional<AppliedDiscount> order,
                                RoundOffMode roundOff, std::optional<qint64> memberId);
    QCoro::Task<PosHold> detail(qint64 id);
    QCoro::Task<> cancel(qint64 id);

private:
    ApiClient& _api;
};
