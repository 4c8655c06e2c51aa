#pragma once

#include "core/utils/money.h"
#include "data/models/pos_points.h"

#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;

// The service's points reckoning. Throws ApiException, also for an answer that
// cannot be read.
class PosPointsRepository {
public:
    explicit PosPointsRepository(ApiClient& api) : _api(api) {}

    // For `amount` with `pendingPoints` already chosen; without a member it still tells
    // whether the shop uses points and at what ratio.
    QCoro::Task<PosPointsPreview> preview(std::optional<qint64> userWeixinId, Money amount,
                                          qint64 pendingPoints = 0);

private:
    ApiClient& _api;
};
