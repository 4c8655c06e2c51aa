/*
 * Reads the current shop's stores and the chosen store's id, and finds that store in the list by
 * id.
 */
#include "data/models/pos_sub_shop.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

PosSubShop PosSubShop::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    return PosSubShop{reader.intOr("id", 0), reader.text("name")};
}

PosSubShopOptions PosSubShopOptions::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosSubShopOptions options;
    options.currentSubShopId = reader.optInt("current_sub_shop_id");
    for (const auto& store : reader.objects("list")) {
        options.list.append(PosSubShop::fromJson(store));
    }
    return options;
}

const PosSubShop* PosSubShopOptions::current() const {
    // No chosen id and a chosen id missing from the list both give nullptr; a returned pointer
    // points into list and holds only while list is unchanged.
    if (!currentSubShopId) {
        return nullptr;
    }
    for (const auto& store : list) {
        if (store.id == *currentSubShopId) {
            return &store;
        }
    }
    return nullptr;
}
