/*
 * Builds one counter member-card sale from the service's answer, field by field through
 * JsonReader; amounts come in as numbers of yuan.
 */
#include "data/models/pos_member_card.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

PosMemberCard PosMemberCard::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosMemberCard card;
    (void)reader.optInt("member_order_id");
    (void)reader.optInt("user_weixin_id");
    // member_order_id and user_weixin_id are read just before this only to check their type; the
    // card keeps neither.
    card.status = reader.text("status");
    card.payRecordId = reader.optInt("pay_record_id");
    card.outTradeNo = reader.text("out_trade_no");
    card.amount = Money::fromYuan(reader.numberOr("amount", 0));
    card.payMethod = reader.text("pay_method");
    card.userName = reader.text("user_name");
    card.phone = reader.text("phone");
    card.levelName = reader.text("level_name");
    card.memberEndAt = reader.text("member_end_at");
    card.codeUrl = reader.text("code_url");
    card.qrImage = reader.text("qr_image");
    return card;
}
