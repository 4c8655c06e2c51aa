/*
 * Reads pages of payment records with their per-method totals, and makes the labels the counter
 * shows. PosPayRecordPage::fromJson reads the page counts, then each totals entry, then each
 * record. Amounts stay as yuan doubles and pass through Money only when a label is made.
 */
#include "data/models/pos_pay_record.h"

#include "core/api/json_reader.h"
#include "core/utils/money.h"

#include <nlohmann/json.hpp>

// An empty code gives 未知, a known one its Chinese name, and any other code comes back unchanged,
// so "unionpay" shows as "unionpay".
QString payRecordMethodLabel(const QString& code) {
    if (code.isEmpty()) {
        return QStringLiteral("未知");
    }
    if (code == QLatin1String("cash")) {
        return QStringLiteral("现金");
    }
    if (code == QLatin1String("wxpay")) {
        return QStringLiteral("微信");
    }
    if (code == QLatin1String("alipay")) {
        return QStringLiteral("支付宝");
    }
    if (code == QLatin1String("moneybag")) {
        return QStringLiteral("余额");
    }
    return code;
}

PosPayRecord PosPayRecord::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosPayRecord record;
    (void)reader.optInt("id");
    (void)reader.optInt("mall_order_id");
    // The two ids just above are read only for their type; the record keeps neither.
    record.amount = reader.numberOr("amount", 0);
    // An empty label names nothing: the code's name serves better than a blank.
    record.paymentMethodLabel = reader.text("payment_method_label");
    // Example: label "" with payment_method "alipay" gives 支付宝.
    if (record.paymentMethodLabel.isEmpty()) {
        record.paymentMethodLabel = payRecordMethodLabel(reader.text("payment_method"));
    }
    record.status = reader.text("status");
    record.tradeNo = reader.optText("trade_no");
    record.outTradeNo = reader.optText("out_trade_no");
    record.adminName = reader.optText("admin_name");
    record.createdAt = reader.text("created_at");
    return record;
}

QString PosPayRecord::amountLabel() const {
    return Money::fromYuan(amount).yuan();
}

QString PosPayRecord::amountDisplay() const {
    const Money money = Money::fromYuan(amount);
    // A refund of −12.34 yuan is −1234 fen, shown as the reduction of 1234 fen, "−¥12.34"; zero
    // and above use the plain display.
    return money.fen() < 0 ? Money(-money.fen()).reductionDisplay() : money.display();
}

bool PosPayRecord::isRefund() const {
    // refund_failed still counts as money paid back; only its payout is waiting.
    return status == QLatin1String("refunded") || status == QLatin1String("refund_failed");
}

QString PosPayRecord::statusText() const {
    if (status == QLatin1String("success")) {
        return QStringLiteral("已收款");
    }
    if (status == QLatin1String("pending")) {
        return QStringLiteral("待收款");
    }
    if (status == QLatin1String("failed")) {
        return QStringLiteral("未完成");
    }
    if (status == QLatin1String("refunded")) {
        return QStringLiteral("已退款");
    }
    if (status == QLatin1String("refund_failed")) {
        return QStringLiteral("退款失败");
    }
    return status;
}

PosPayTotals PosPayTotals::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosPayTotals totals;
    totals.label = reader.text("label");
    totals.amount = reader.numberOr("amount", 0);
    return totals;
}

QString PosPayTotals::amountLabel() const {
    return Money::fromYuan(amount).yuan();
}

PosPayRecordPage PosPayRecordPage::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosPayRecordPage page;
    // total_count and total_amount cover all pages, not just the records read here.
    page.totalCount = reader.intOr("total_count", 0);
    page.totalAmount = reader.numberOr("total_amount", 0);
    // A bad field in any totals entry or record throws, and no page comes back.
    for (const nlohmann::json& entry : reader.objects("totals")) {
        page.totals << PosPayTotals::fromJson(entry);
    }
    for (const nlohmann::json& entry : reader.objects("records")) {
        page.records << PosPayRecord::fromJson(entry);
    }
    return page;
}

QString PosPayRecordPage::totalAmountLabel() const {
    return Money::fromYuan(totalAmount).yuan();
}
