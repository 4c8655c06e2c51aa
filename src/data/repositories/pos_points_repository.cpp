/*
 * Asks the service for a points preview of an amount, optionally for one member. It reads the
 * answer into PosPointsPreview, turning a non-object answer or a field-type error into
 * ApiException.
 */
#include "data/repositories/pos_points_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"

QCoro::Task<PosPointsPreview> PosPointsRepository::preview(std::optional<qint64> userWeixinId,
                                                           Money amount, qint64 pendingPoints) {
    nlohmann::json query = nlohmann::json::object();
    // Yuan as a decimal number: 12.5 goes as "12.5", one yuan as "1.0".
    query["amount"] = amount.yuanNumber();
    // The points already chosen are always sent, as 0 by default.
    query["pending_points"] = pendingPoints;
    // Without a member, "user_weixin_id" is omitted while amount and pending points still go.
    if (userWeixinId) {
        query["user_weixin_id"] = *userWeixinId;
    }
    const nlohmann::json data = co_await _api.getData(
        QStringLiteral("/api/merchant/mall/v1/pos/points/preview"), std::move(query));
    if (!data.is_object()) {
        throw ApiException(QStringLiteral("积分试算返回异常"));
    }
    try {
        // The co_return sits inside the try, so a reading error thrown by fromJson is caught here.
        co_return PosPointsPreview::fromJson(data);
    } catch (const JsonFormatError& error) {
        throw ApiException(error.message());
    }
}
