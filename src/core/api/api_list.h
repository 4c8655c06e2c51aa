#pragma once

#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <vector>

// One page of a list call and the number of matching records on the service.
struct ApiList {
    std::vector<nlohmann::json> items;
    qint64 total = 0;
};
