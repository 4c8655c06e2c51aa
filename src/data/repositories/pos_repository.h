#pragma once

#include "data/models/pos_shop_option.h"
#include "data/models/pos_sub_shop.h"

#include <QList>

#include <QCoro/QCoroTask>

class ApiClient;

// The cashier's own service calls: shops and stores (and, later, checkout).
class PosRepository {
public:
    explicit PosRepository(ApiClient& api) : _api(api) {}

    QCoro::Task<QList<PosShopOption>> shops();
    QCoro::Task<PosSubShopOptions> subShops();
    QCoro::Task<> switchShop(qint64 shopId);
    QCoro::Task<> switchSubShop(qint64 subShopId);

private:
    ApiClient& _api;
};
