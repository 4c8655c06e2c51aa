#include "data/repositories/pos_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"

QCoro::Task<QList<PosShopOption>> PosRepository::shops() {
    const nlohmann::json data =
        co_await _api.getData(QStringLiteral("/api/merchant/common/v1/shops"));
    if (!data.is_array()) {
        throw ApiException(QStringLiteral("店铺列表返回异常"));
    }
    QList<PosShopOption> shops;
    for (const auto& shop : data) {
        if (shop.is_object()) {
            shops.append(PosShopOption::fromJson(shop));
        }
    }
    co_return shops;
}

QCoro::Task<PosSubShopOptions> PosRepository::subShops() {
    const nlohmann::json data =
        co_await _api.getData(QStringLiteral("/api/merchant/mall/v1/pos/sub_shops"));
    if (!data.is_object()) {
        throw ApiException(QStringLiteral("门店列表返回异常"));
    }
    co_return PosSubShopOptions::fromJson(data);
}

QCoro::Task<> PosRepository::switchShop(qint64 shopId) {
    nlohmann::json body = nlohmann::json::object();
    body["shop_id"] = shopId;
    co_await _api.postData(QStringLiteral("/api/merchant/common/v1/sessions/switch_shop"),
                           std::move(body));
}

QCoro::Task<> PosRepository::switchSubShop(qint64 subShopId) {
    nlohmann::json body = nlohmann::json::object();
    body["sub_shop_id"] = subShopId;
    co_await _api.postData(QStringLiteral("/api/merchant/mall/v1/pos/switch_sub_shop"),
                           std::move(body));
}
