#pragma once

#include "data/models/shop_features.h"
#include "state/async_holder.h"
#include "state/session_state.h"

#include <optional>

class ApiClient;

// The payment switches of the current shop. It never fails (a failed call gives the
// default set) and loads again by itself when the profile's shop changes, and only then.
class ShopFeaturesProvider : public AsyncHolder<ShopFeatures> {
public:
    ShopFeaturesProvider(ApiClient& api, SessionProvider& session, QObject* parent = nullptr);

private:
    static QCoro::Task<ShopFeatures> _load(ApiClient& api);
    void _sessionChanged();

    SessionProvider& _session;
    std::optional<qint64> _shopId;
};
