#pragma once

#include "data/models/pos_shop_option.h"
#include "data/models/pos_sub_shop.h"
#include "state/async_holder.h"

#include <QList>

class ApiClient;
class NetworkMonitor;

// The shops of the account; dropped with its operator or shop (state/shop_scope.h).
class PosShopOptionsProvider : public AsyncHolder<QList<PosShopOption>> {
public:
    explicit PosShopOptionsProvider(ApiClient& api, QObject* parent = nullptr);
};

// The stores of the current shop and the current store; invalidated by a store switch,
// dropped with its shop or operator (state/shop_scope.h).
class PosShopsProvider : public AsyncHolder<PosSubShopOptions> {
public:
    explicit PosShopsProvider(ApiClient& api, QObject* parent = nullptr);

    // A list that failed to load is asked for again when the network comes back: the top
    // bar's store label would otherwise stay on its loading text for the rest of the run.
    void retryWhenBackOnline(NetworkMonitor& network);
};
