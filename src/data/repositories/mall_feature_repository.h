#pragma once

#include "data/models/shop_features.h"

#include <QCoro/QCoroTask>

class ApiClient;

class MallFeatureRepository {
public:
    explicit MallFeatureRepository(ApiClient& api) : _api(api) {}

    // The default set when the answer's data is not an object.
    QCoro::Task<ShopFeatures> shopFeatures();

private:
    ApiClient& _api;
};
