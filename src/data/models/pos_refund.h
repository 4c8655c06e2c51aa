#pragma once

#include "core/utils/money.h"

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// One after-sale request of a customer: its approval and the payout of the money.
struct PosRefund {
    qint64 id = 0;
    QString refundNo;
    QString refundTypeZh;
    double amount = 0;  // yuan as sent; shown through Money
    std::optional<QString> reason;
    QString status;  // payout state; "ABNORMAL" when the payout failed
    QString statusZh;
    QString approvalStatus;  // "pending" while waiting
    QString approvalStatusZh;
    std::optional<QString> errorMessage;
    QString mallProductName;
    double quantity = 0;
    QString customerName;
    QString phone;
    QString createdAt;

    static PosRefund fromJson(const nlohmann::json& data);

    QString amountLabel() const { return Money::fromYuan(amount).yuan(); }
    bool isPendingApproval() const { return approvalStatus == QLatin1String("pending"); }
    bool needsRetry() const { return status == QLatin1String("ABNORMAL"); }
    // 2, or 1.5: as few digits as the number needs.
    QString quantityText() const;
};

// A payment taken at the counter that the service offers for refunding.
struct RefundablePayRecord {
    qint64 id = 0;
    std::optional<QString> tradeNo;
    double amount = 0;
    double refundedAmount = 0;
    double refundableAmount = 0;
    // Claimed by payouts that failed and wait for a retry: neither refundable nor paid back.
    double refundFailedAmount = 0;
    QString paymentMethodLabel;
    bool refundSupported = true;
    std::optional<QString> unsupportedReason;
    std::optional<QString> adminName;
    std::optional<QString> paidAt;

    static RefundablePayRecord fromJson(const nlohmann::json& data);

    Money refundable() const { return Money::fromYuan(refundableAmount); }
};

struct RefundablePayRecordPage {
    QString scopeLabel;
    bool hasActiveShift = false;
    QList<RefundablePayRecord> records;

    static RefundablePayRecordPage fromJson(const nlohmann::json& data);
};

// What the service did with a refund, or with its retry.
struct PosRefundIssueResult {
    qint64 id = 0;  // the refund's number; 0 when the service sent none
    double amount = 0;
    QString status;  // "success", "failed" or another state
    QString statusZh;
    std::optional<QString> paymentMethodLabel;
    std::optional<QString> outRefundNo;
    std::optional<QString> userReceivedAccount;
    std::optional<QString> errorMessage;

    static PosRefundIssueResult fromJson(const nlohmann::json& data);

    bool succeeded() const { return status == QLatin1String("success"); }
    bool failed() const { return status == QLatin1String("failed"); }
    // A failed payout can be tried again only when the service named the refund.
    bool canRetry() const { return failed() && id > 0; }
};
