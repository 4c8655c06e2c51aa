#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// Amounts below are numbers of yuan as the service sends them; every one shown goes through
// Money, never printed from the double.

// The payment records' method-name table (the payment voice keeps a different one).
QString payRecordMethodLabel(const QString& code);

// One payment recorded for the counter (GET /api/merchant/mall/v1/pos_pay_records).
struct PosPayRecord {
    double amount = 0;
    QString paymentMethodLabel;  // the service's wording, else the table's name of the code
    // "success", "pending", "failed"; for money paid back "refunded" or, while its payout
    // waits for a retry, "refund_failed"; or another word
    QString status;
    std::optional<QString> tradeNo;     // the order's number, as the sale's dialogs name it
    std::optional<QString> outTradeNo;  // the merchant-side order number
    std::optional<QString> adminName;   // who took it
    QString createdAt;                  // as received

    // Throws JsonFormatError when "amount" is not a JSON number, or "id" or "mall_order_id"
    // not a JSON integer.
    static PosPayRecord fromJson(const nlohmann::json& data);

    QString amountLabel() const;
    // "¥12.34", or for money paid back "−¥12.34".
    QString amountDisplay() const;
    bool isPending() const { return status == QLatin1String("pending"); }
    bool isRefund() const;
    // "已收款", "待收款", "未完成", "已退款", "退款失败", or the status word as received.
    QString statusText() const;
};

// One payment method's share of everything the filters match.
struct PosPayTotals {
    QString label;
    double amount = 0;

    static PosPayTotals fromJson(const nlohmann::json& data);
    QString amountLabel() const;
};

// One page of payment records, with the totals of every page.
struct PosPayRecordPage {
    static constexpr int kPerPage = 20;

    qint64 totalCount = 0;  // all pages
    double totalAmount = 0;
    QList<PosPayTotals> totals;
    QList<PosPayRecord> records;  // this page's

    // Throws JsonFormatError when "total_count" is not a JSON integer or "total_amount" not a
    // JSON number, or an entry of the lists has a field of the wrong type.
    static PosPayRecordPage fromJson(const nlohmann::json& data);

    QString totalAmountLabel() const;
};
