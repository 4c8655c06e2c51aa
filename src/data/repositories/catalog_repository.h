#pragma once

#include "data/models/mall_category.h"
#include "data/models/mall_product.h"

#include <QCoro/QCoroTask>

#include <vector>

class ApiClient;

// The shop's mall catalogue. Throws ApiException, also when a record has a field of the
// wrong type.
class CatalogRepository {
public:
    // Only the first page is loaded; the terminal sells from at most this many products.
    static constexpr int kProductsPerPage = 200;

    explicit CatalogRepository(ApiClient& api) : _api(api) {}

    QCoro::Task<std::vector<MallCategory>> categories();
    QCoro::Task<std::vector<MallProduct>> products();

private:
    ApiClient& _api;
};
