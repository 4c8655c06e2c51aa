#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

// A category of the mall catalogue, from GET /api/merchant/mall/v1/mall_categories.
// Products belong to it by name; the service's id and sort are checked but not kept.
struct MallCategory {
    QString name;
    QString avatar;  // picture address

    // Throws JsonFormatError when `id` or `sort` is present but not a JSON integer.
    static MallCategory fromJson(const nlohmann::json& data);

    bool operator==(const MallCategory&) const = default;
};
