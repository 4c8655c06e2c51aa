/*
 * Fetches the shop's payment switches; a non-object answer gives the default ShopFeatures instead
 * of an error.
 */
#include "data/repositories/mall_feature_repository.h"

#include "core/api/api_client.h"

QCoro::Task<ShopFeatures> MallFeatureRepository::shopFeatures() {
    const nlohmann::json data =
        co_await _api.getData(QStringLiteral("/api/merchant/mall/v1/shop_features"));
    co_return data.is_object() ? ShopFeatures::fromJson(data) : ShopFeatures();
}
