/*
 * Parses one past counter order and its item lines from the service's order object. Status and
 * type texts are kept with their Chinese labels as sent. The items are summarized in one line for
 * a list, and each item keeps only its product name.
 */
#include "data/models/pos_history_order.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

PosHistoryOrderItem PosHistoryOrderItem::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    // Not shown, but an id that is not an integer means the answer cannot be trusted.
    (void)reader.optInt("id");
    (void)reader.optInt("mall_product_id");
    return PosHistoryOrderItem{reader.text("mall_product_name")};
}

PosHistoryOrder PosHistoryOrder::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosHistoryOrder order;
    order.id = reader.intOr("id", 0);
    order.tradeNo = reader.text("trade_no");
    order.totalFee = Money::parse(reader.raw("total_fee"));
    order.status = reader.text("status");
    order.statusZh = reader.text("status_zh");
    order.orderType = reader.text("order_type");
    order.orderTypeZh = reader.text("order_type_zh");
    order.userWeixinNickname = reader.text("user_weixin_nickname");
    order.payMethod = reader.text("pay_method");
    order.createdAt = reader.text("created_at");
    // Items keep the service's order; the first one names the summary.
    for (const nlohmann::json& item : reader.objects("mall_order_items")) {
        order.items << PosHistoryOrderItem::fromJson(item);
    }
    return order;
}

QString PosHistoryOrder::summaryLabel() const {
    if (items.isEmpty()) {
        return QStringLiteral("无明细");
    }
    // A single item is shown by its name alone, without a count.
    if (items.size() == 1) {
        return items.front().mallProductName;
    }
    // Example: three items starting with 苹果 give "苹果 等 3 项".
    return QStringLiteral("%1 等 %2 项").arg(items.front().mallProductName).arg(items.size());
}
