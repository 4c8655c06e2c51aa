/*
 * Reads one selectable shop; when texts gives no list, the modules are empty and hasMall is false.
 */
#include "data/models/pos_shop_option.h"

#include "core/api/json_reader.h"

PosShopOption PosShopOption::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    return PosShopOption{reader.intOr("id", 0), reader.text("name"),
                         reader.texts("business_modules").value_or(QStringList())};
}
