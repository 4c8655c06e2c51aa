#pragma once

#include "data/models/shop_features.h"
#include "state/async_holder.h"

class ApiClient;

// The payment switches of the current shop. It never fails (a failed call gives the
// default set); the shop scope (state/shop_scope.h) reloads it for a new session or shop.
class ShopFeaturesProvider : public AsyncHolder<ShopFeatures> {
public:
    explicit ShopFeaturesProvider(ApiClient& api, QObject* parent = nullptr);

private:
    static QCoro::Task<ShopFeatures> _load(ApiClient& api);
};
