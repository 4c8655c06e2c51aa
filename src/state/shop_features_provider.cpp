#include "state/shop_features_provider.h"

#include "data/repositories/mall_feature_repository.h"

namespace {
std::optional<qint64> shopOf(const SessionState& state) {
    return state.admin ? state.admin->currentShopId : std::nullopt;
}
}  // namespace

ShopFeaturesProvider::ShopFeaturesProvider(ApiClient& api, SessionProvider& session,
                                           QObject* parent)
    : AsyncHolder<ShopFeatures>([&api] { return _load(api); }, parent),
      _session(session),
      _shopId(shopOf(session.value())) {
    connect(&session, &StateNotifierBase::changed, this, [this] { _sessionChanged(); });
}

QCoro::Task<ShopFeatures> ShopFeaturesProvider::_load(ApiClient& api) {
    try {
        co_return co_await MallFeatureRepository(api).shopFeatures();
    } catch (...) {
        // Payments must stay possible when the switches cannot be read.
        co_return ShopFeatures();
    }
}

void ShopFeaturesProvider::_sessionChanged() {
    const auto shopId = shopOf(_session.value());
    if (shopId == _shopId) {
        return;
    }
    _shopId = shopId;
    invalidate();
}
