#include "data/models/mall_category.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

MallCategory MallCategory::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    // Unused, but a wrong type here means the answer is not what we think it is.
    reader.optInt("id");
    reader.optInt("sort");
    return MallCategory{reader.text("name"), reader.text("avatar")};
}
