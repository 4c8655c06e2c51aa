#pragma once

#include "core/utils/money.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

// One level of paid mall membership for sale at the counter.
struct MallMemberLevel {
    qint64 id = 0;
    QString name;
    Money price;
    qint64 expiryMonths = 0;

    // Throws JsonFormatError when "id" or "expiry_months" is not a JSON integer, or "price"
    // not a JSON number.
    static MallMemberLevel fromJson(const nlohmann::json& data);

    QString priceLabel() const { return price.yuan(); }
    // "长期有效", or "12 个月".
    QString expiryLabel() const;
};
