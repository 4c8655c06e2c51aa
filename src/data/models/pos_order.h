#pragma once

#include "core/utils/money.h"
#include "core/utils/pos_discount.h"

#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// One order line as the checkout and the held-order calls send it.
struct PosCheckoutLine {
    qint64 mallProductId = 0;
    qint64 quantity = 0;
    QString unitPrice;  // yuan with two decimals: "12.50"
    std::optional<AppliedDiscount> discount;

    // {"mall_product_id", "quantity", "unit_price"[, "discount_type", "discount_value"]},
    // in this order: the service reads the keys in the order they come.
    nlohmann::ordered_json toJson() const;

    bool operator==(const PosCheckoutLine&) const = default;
};

// One line of a placed order (POST /api/merchant/mall/v1/pos/checkout, "mall_order_items").
// Read to make sure the answer is sound; the terminal keeps none of it.
struct PosOrderItem {
    qint64 id = 0;
    qint64 mallProductId = 0;
    QString mallProductName;
    std::optional<QString> mallProductAvatar;
    Money fee;
    QString quantity;  // text form: the service sends whole and fractional counts
    std::optional<QString> unit;

    // Throws JsonFormatError when "id" or "mall_product_id" is present but not a JSON integer.
    static PosOrderItem fromJson(const nlohmann::json& data);
};

// The service's answer to a checkout.
struct PosOrder {
    qint64 id = 0;  // "id", or "mall_order_id" when the service gave no "id"
    QString tradeNo;
    Money totalFee;
    std::optional<QString> payMethod;  // the order's "pay_method" code as sent back
    bool needPay = false;              // only JSON true asks for payment collection

    // Throws JsonFormatError when an id of the order or of one of its lines is present but
    // not a JSON integer: such an answer cannot be trusted to name the order.
    static PosOrder fromJson(const nlohmann::json& data);

    bool operator==(const PosOrder&) const = default;
};
