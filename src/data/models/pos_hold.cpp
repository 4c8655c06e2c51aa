#include "data/models/pos_hold.h"

#include "core/api/json_reader.h"
#include "core/utils/decimal_text.h"
#include "core/utils/pos_discount.h"

#include <nlohmann/json.hpp>

namespace {

// Whole or decimal, from the value's text form; the service has sent both numbers and texts.
double readQuantity(const nlohmann::json& value) {
    if (value.is_null()) {
        return 1;
    }
    return parseDecimalText(QStringView(jsonText(value)).trimmed()).value_or(1);
}

// Only a text can hold the settings document. The text form of an object or a list is
// deliberately not JSON, so such a value gives no settings rather than unreadable ones.
std::optional<QString> readParams(const nlohmann::json& value) {
    if (value.is_null() || value.is_object() || value.is_array()) {
        return std::nullopt;
    }
    return jsonText(value);
}

}  // namespace

PosHoldItem PosHoldItem::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosHoldItem item;
    item.mallProductId = reader.intOr("mall_product_id", 0);
    item.mallProductName = reader.text("mall_product_name");
    item.mallProductAvatar = reader.optText("mall_product_avatar");
    item.fee = Money::parse(reader.raw("fee"));
    item.quantity = readQuantity(reader.raw("quantity"));
    item.unit = reader.optText("unit");
    return item;
}

PosHold PosHold::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosHold hold;
    hold.id = reader.intOr("id", 0);
    hold.tradeNo = reader.text("trade_no");
    hold.totalFee = Money::parse(reader.raw("total_fee"));
    hold.itemCount = reader.intOr("item_count", 0);
    hold.userWeixinId = reader.optInt("user_weixin_id");
    hold.memberName = reader.optText("member_name");
    hold.staffName = reader.optText("staff_name");
    hold.subShopName = reader.optText("sub_shop_name");
    hold.createdAt = reader.optText("created_at");
    for (const auto& item : reader.objects("items")) {
        hold.items.append(PosHoldItem::fromJson(item));
    }
    hold.discountParams = readParams(reader.raw("discount_params"));
    return hold;
}

QString PosHold::label() const {
    return tradeNo.isEmpty() ? QLatin1Char('#') + QString::number(id) : tradeNo;
}

DiscountDraft PosHold::discountDraft() const {
    return DiscountDraft::fromParams(discountParams.value_or(QString()));
}
