/*
 * Turns the service's JSON for refunds into the structs of the header: one after-sale request, the
 * payments that can still be refunded with their page, and the outcome of issuing or retrying a
 * refund. Each fromJson builds a fresh value field by field through a JsonReader over the given
 * object, passing 0 as the fallback for ids and amounts. The page hands each entry of its list to
 * RefundablePayRecord::fromJson, so a record's read rules apply to every entry.
 */
#include "data/models/pos_refund.h"

#include "core/api/json_reader.h"
#include "core/utils/decimal_text.h"

#include <nlohmann/json.hpp>

PosRefund PosRefund::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosRefund refund;
    refund.id = reader.intOr("id", 0);
    refund.refundNo = reader.text("refund_no");
    refund.refundTypeZh = reader.text("refund_type_zh");
    refund.amount = reader.numberOr("amount", 0);
    refund.reason = reader.optText("reason");
    refund.status = reader.text("status");
    refund.statusZh = reader.text("status_zh");
    refund.approvalStatus = reader.text("approval_status");
    refund.approvalStatusZh = reader.text("approval_status_zh");
    refund.errorMessage = reader.optText("error_message");
    // The product and the customer sit in nested objects; their fields are read through a reader
    // of that object, not of the refund.
    const JsonReader item = reader.object("mall_order_item");
    refund.mallProductName = item.text("mall_product_name");
    // The quantity arrives as text; it is trimmed and parsed as a decimal, and when
    // parseDecimalText gives no value the quantity is 0, so " 1.5 " becomes 1.5.
    refund.quantity = parseDecimalText(item.text("quantity").trimmed()).value_or(0);
    const JsonReader user = reader.object("user_weixin");
    const QString realName = user.text("real_name");
    // The real name wins; an empty one falls back to the nickname, which may itself be empty.
    refund.customerName = realName.isEmpty() ? user.text("nickname") : realName;
    refund.phone = user.text("phone");
    refund.createdAt = reader.text("created_at");
    return refund;
}

QString PosRefund::quantityText() const {
    // Up to 15 significant digits in the shortest form without trailing zeros: 2.0 gives "2", 1.5
    // gives "1.5".
    return QString::number(quantity, 'g', 15);
}

RefundablePayRecord RefundablePayRecord::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    RefundablePayRecord record;
    record.id = reader.intOr("id", 0);
    record.tradeNo = reader.optText("trade_no");
    record.amount = reader.numberOr("amount", 0);
    record.refundedAmount = reader.numberOr("refunded_amount", 0);
    record.refundFailedAmount = reader.numberOr("refund_failed_amount", 0);
    record.refundableAmount = reader.numberOr("refundable_amount", 0);
    record.paymentMethodLabel = reader.text("payment_method_label");
    record.refundSupported = reader.isNotFalse("refund_supported");
    record.unsupportedReason = reader.optText("unsupported_reason");
    record.adminName = reader.optText("admin_name");
    record.paidAt = reader.optText("paid_at");
    (void)reader.optInt("mall_order_id");
    return record;
}

RefundablePayRecordPage RefundablePayRecordPage::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    RefundablePayRecordPage page;
    page.scopeLabel = reader.text("scope_label");
    // The has_active_shift flag sits inside the nested shift object, not at the page's top level.
    page.hasActiveShift = reader.object("shift").isTrue("has_active_shift");
    const nlohmann::json& list = reader.raw("list");
    // A list that is present but not an array fails with JsonFormatError naming its path; a null
    // list passes this check and yields no records.
    if (!list.is_null() && !list.is_array()) {
        throw JsonFormatError(reader.pathOf("list"), "a list");
    }
    for (const nlohmann::json& entry : reader.objects("list")) {
        page.records << RefundablePayRecord::fromJson(entry);
    }
    return page;
}

PosRefundIssueResult PosRefundIssueResult::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosRefundIssueResult result;
    // The id stays 0 when the service sends none, which is the value canRetry tests against.
    result.id = reader.intOr("id", 0);
    result.amount = reader.numberOr("amount", 0);
    result.status = reader.text("status");
    result.statusZh = reader.text("status_zh");
    result.paymentMethodLabel = reader.optText("payment_method_label");
    result.outRefundNo = reader.optText("out_refund_no");
    result.userReceivedAccount = reader.optText("user_received_account");
    result.errorMessage = reader.optText("error_message");
    return result;
}
