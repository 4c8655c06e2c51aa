#pragma once

#include "data/models/pos_shop_option.h"
#include "data/models/pos_sub_shop.h"
#include "state/async_holder.h"

#include <QList>

class ApiClient;

// The shops of the account; invalidated by a shop switch.
class PosShopOptionsProvider : public AsyncHolder<QList<PosShopOption>> {
public:
    explicit PosShopOptionsProvider(ApiClient& api, QObject* parent = nullptr);
};

// The stores of the current shop and the current store; invalidated by a shop or
// store switch.
class PosShopsProvider : public AsyncHolder<PosSubShopOptions> {
public:
    explicit PosShopsProvider(ApiClient& api, QObject* parent = nullptr);
};
