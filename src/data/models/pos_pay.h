#pragma once

#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The cashier's choice of how to collect an order, in the order it is offered.
enum class PayAction { qr, scan, manual, cancel };

// Whether a collection answer proves that the money arrived: its status says "success", or
// it is not a failure and names the amount still unpaid as (about) nothing. An answer that
// leaves the unpaid amount out proves nothing: money is never shown as received unless the
// service said so.
bool provesPayment(bool isSuccess, bool isFailed, std::optional<double> notPay);

// One charge of a customer's payment code (POST /api/merchant/mall/v1/pos/scan_pay and its
// status and cancel calls).
struct PosScanPay {
    std::optional<qint64> payRecordId;
    QString payRecordStatus = QStringLiteral("pending");
    std::optional<QString> message;  // the service's word on a failure, shown as is
    std::optional<double> notPay;    // yuan of the order still unpaid; none when not said

    // Throws JsonFormatError when "pay_record_id" is not a JSON integer, or "not_pay",
    // "amount" or "paid_amount" not a JSON number.
    static PosScanPay fromJson(const nlohmann::json& data);

    bool isSuccess() const;
    bool isFailed() const;      // "failed" or "not_found"
    bool isUserPaying() const;  // "user_paying" or "pending"
    bool isSettled() const { return provesPayment(isSuccess(), isFailed(), notPay); }

    bool operator==(const PosScanPay&) const = default;
};

// The start of a merchant QR collection (POST /api/merchant/mall/v1/pos/wechat_pay).
struct PosWechatPay {
    qint64 payRecordId = 0;
    double amount = 0;  // yuan
    QString codeUrl;    // the payment link the QR code holds
    QString qrImage;    // the QR code as a data URL ("data:image/png;base64,...")

    // Throws JsonFormatError when "pay_record_id" is not a JSON integer, or "amount",
    // "paid_amount" or "not_pay" not a JSON number.
    static PosWechatPay fromJson(const nlohmann::json& data);

    bool operator==(const PosWechatPay&) const = default;
};

// One status answer while the customer is to scan the merchant QR code
// (GET /api/merchant/mall/v1/pos/wechat_pay/status).
struct PosWechatPayStatus {
    QString payRecordStatus = QStringLiteral("not_found");
    std::optional<double> notPay;  // yuan of the order still unpaid; none when not said

    // Throws JsonFormatError when "pay_record_id" is not a JSON integer or "not_pay" not a
    // JSON number.
    static PosWechatPayStatus fromJson(const nlohmann::json& data);

    bool isSuccess() const;
    // Only "failed": a record the provider does not know yet is still worth waiting for.
    bool isFailed() const;
    bool isSettled() const { return provesPayment(isSuccess(), isFailed(), notPay); }

    bool operator==(const PosWechatPayStatus&) const = default;
};
