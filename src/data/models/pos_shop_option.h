#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

// A shop the account may switch to, from GET /api/merchant/common/v1/shops.
struct PosShopOption {
    qint64 id = 0;
    QString name;
    QStringList businessModules;  // business_modules

    static PosShopOption fromJson(const nlohmann::json& data);

    bool hasMall() const { return businessModules.contains(QLatin1String("mall")); }

    bool operator==(const PosShopOption&) const = default;
};
