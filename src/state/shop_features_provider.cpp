#include "state/shop_features_provider.h"

#include "data/repositories/mall_feature_repository.h"

ShopFeaturesProvider::ShopFeaturesProvider(ApiClient& api, QObject* parent)
    : AsyncHolder<ShopFeatures>([&api] { return _load(api); }, parent) {}

QCoro::Task<ShopFeatures> ShopFeaturesProvider::_load(ApiClient& api) {
    try {
        co_return co_await MallFeatureRepository(api).shopFeatures();
    } catch (...) {
        // Payments must stay possible when the switches cannot be read.
        co_return ShopFeatures();
    }
}
