#pragma once

#include "data/models/mall_category.h"
#include "data/models/mall_product.h"

#include <vector>

// The loaded catalogue, both lists in the order the service sent them.
struct CatalogData {
    std::vector<MallCategory> categories;
    std::vector<MallProduct> products;

    bool operator==(const CatalogData&) const = default;
};
