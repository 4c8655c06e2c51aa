/*
 * Parses a membership level for sale, taking zero for a missing id, price or term, and labels how
 * long the level lasts.
 */
#include "data/models/mall_member_level.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

MallMemberLevel MallMemberLevel::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    MallMemberLevel level;
    level.id = reader.intOr("id", 0);
    level.name = reader.text("name");
    level.price = Money::fromYuan(reader.numberOr("price", 0));
    level.expiryMonths = reader.intOr("expiry_months", 0);
    return level;
}

QString MallMemberLevel::expiryLabel() const {
    // Any term under one month, zero and negatives included, reads as unlimited.
    return expiryMonths < 1 ? QStringLiteral("长期有效")
                            : QStringLiteral("%1 个月").arg(expiryMonths);
}
