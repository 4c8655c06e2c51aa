#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// A store ("门店") of the current shop.
struct PosSubShop {
    qint64 id = 0;
    QString name;

    static PosSubShop fromJson(const nlohmann::json& data);

    bool operator==(const PosSubShop&) const = default;
};

// The stores of the current shop and the one the terminal works for, from
// GET /api/merchant/mall/v1/pos/sub_shops.
struct PosSubShopOptions {
    std::optional<qint64> currentSubShopId;  // none: no store chosen yet
    QList<PosSubShop> list;

    static PosSubShopOptions fromJson(const nlohmann::json& data);

    // The chosen store, when it is still in the list.
    const PosSubShop* current() const;

    bool operator==(const PosSubShopOptions&) const = default;
};
