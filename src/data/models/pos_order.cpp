/*
 * Writes checkout lines as request JSON and reads the checkout's answer. toJson keeps key order
 * through ordered_json. PosOrder::fromJson takes the order's own fields and parses every line only
 * to check it, keeping none of the lines.
 */
#include "data/models/pos_order.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

nlohmann::ordered_json PosCheckoutLine::toJson() const {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["mall_product_id"] = mallProductId;
    line["quantity"] = quantity;
    // The price is sent as its text, such as "12.50", not as a JSON number.
    line["unit_price"] = unitPrice.toStdString();
    // The two discount keys come last, and only when the line has a discount.
    if (discount) {
        line["discount_type"] = discount->kind.code().toStdString();
        line["discount_value"] = discount->value.toStdString();
    }
    return line;
}

PosOrderItem PosOrderItem::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data, "mall_order_items");
    PosOrderItem item;
    item.id = reader.intOr("id", 0);
    item.mallProductId = reader.intOr("mall_product_id", 0);
    item.mallProductName = reader.text("mall_product_name");
    item.mallProductAvatar = reader.optText("mall_product_avatar");
    item.fee = Money::parse(reader.raw("fee"));
    item.quantity = reader.text("quantity");
    item.unit = reader.optText("unit");
    return item;
}

PosOrder PosOrder::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosOrder order;
    // Both keys are checked even when "id" wins: a malformed one still spoils the answer.
    const auto id = reader.optInt("id");
    const auto mallOrderId = reader.optInt("mall_order_id");
    // Example: id 3 with mall_order_id 7 gives 3; mall_order_id 7 alone gives 7; neither gives 0.
    order.id = id ? *id : mallOrderId.value_or(0);
    order.tradeNo = reader.text("trade_no");
    order.totalFee = Money::parse(reader.raw("total_fee"));
    order.payMethod = reader.optText("pay_method");
    order.needPay = reader.isTrue("need_pay");
    for (const auto& item : reader.objects("mall_order_items")) {
        (void)PosOrderItem::fromJson(item);
    }
    (void)reader.text("status");
    return order;
}
