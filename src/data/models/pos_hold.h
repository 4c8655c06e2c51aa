#pragma once

#include "core/utils/money.h"

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

struct DiscountDraft;

// One line of a held order, as the service kept it.
struct PosHoldItem {
    qint64 mallProductId = 0;
    QString mallProductName;
    std::optional<QString> mallProductAvatar;  // picture address
    Money fee;                                 // the unit price the line had when it was held
    // As held, possibly fractional; the cart rounds it when the hold is resumed.
    double quantity = 1;
    std::optional<QString> unit;

    // Throws JsonFormatError when `mall_product_id` is not a JSON integer.
    static PosHoldItem fromJson(const nlohmann::json& data);

    bool operator==(const PosHoldItem&) const = default;
};

// A cart parked on the service, from /api/merchant/mall/v1/pos/holds.
struct PosHold {
    qint64 id = 0;
    QString tradeNo;
    Money totalFee;
    qint64 itemCount = 0;
    std::optional<qint64> userWeixinId;
    std::optional<QString> memberName;
    std::optional<QString> staffName;
    std::optional<QString> subShopName;
    std::optional<QString> createdAt;  // shown as received
    QList<PosHoldItem> items;
    // The hold's discount settings as a JSON document in text form.
    std::optional<QString> discountParams;

    // Throws JsonFormatError when `id`, `item_count` or `user_weixin_id` is present but not a
    // JSON integer, or an item is unreadable.
    static PosHold fromJson(const nlohmann::json& data);

    // The trade number, or "#" and the id for a hold the service gave none.
    QString label() const;
    // The settings of discountParams; empty when there are none or they cannot be read.
    DiscountDraft discountDraft() const;

    bool operator==(const PosHold&) const = default;
};
