/*
 * Reads the service's answers to two ways of collecting money, charging a customer's payment code
 * and showing a merchant QR code, and judges whether each answer proves payment. Both status types
 * pass their own success and failure words, plus the unpaid amount, to provesPayment through
 * isSettled. The two differ in what counts as failure: not_found fails a scan charge but not a QR
 * wait.
 */
#include "data/models/pos_pay.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

namespace {

// Below a hundredth of a fen, what is left unpaid is rounding, not money.
constexpr double kUnpaidTolerance = 0.0001;

}  // namespace

bool provesPayment(bool isSuccess, bool isFailed, std::optional<double> notPay) {
    if (isSuccess) {
        return true;
    }
    // Example: status "pending" with notPay 0.00005 is proof; with 0.01, with no notPay, or with
    // status "failed" it is not.
    return !isFailed && notPay && *notPay <= kUnpaidTolerance;
}

PosScanPay PosScanPay::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosScanPay pay;
    pay.payRecordId = reader.optInt("pay_record_id");
    // A missing status reads as "pending", which isUserPaying counts as still in progress.
    pay.payRecordStatus = reader.text("pay_record_status", QStringLiteral("pending"));
    pay.message = reader.optText("message");
    pay.notPay = reader.optNumber("not_pay");
    (void)reader.optNumber("amount");
    (void)reader.optNumber("paid_amount");
    return pay;
}

bool PosScanPay::isSuccess() const {
    return payRecordStatus == QLatin1String("success");
}

bool PosScanPay::isFailed() const {
    return payRecordStatus == QLatin1String("failed") ||
           payRecordStatus == QLatin1String("not_found");
}

bool PosScanPay::isUserPaying() const {
    return payRecordStatus == QLatin1String("user_paying") ||
           payRecordStatus == QLatin1String("pending");
}

PosWechatPay PosWechatPay::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosWechatPay pay;
    pay.payRecordId = reader.intOr("pay_record_id", 0);
    pay.amount = reader.numberOr("amount", 0);
    pay.codeUrl = reader.text("code_url");
    pay.qrImage = reader.text("qr_image");
    (void)reader.optNumber("paid_amount");
    (void)reader.optNumber("not_pay");
    return pay;
}

PosWechatPayStatus PosWechatPayStatus::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosWechatPayStatus status;
    // A missing status reads as "not_found", which isFailed on this type does not treat as
    // failure.
    status.payRecordStatus = reader.text("pay_record_status", QStringLiteral("not_found"));
    status.notPay = reader.optNumber("not_pay");
    (void)reader.optInt("pay_record_id");
    return status;
}

bool PosWechatPayStatus::isSuccess() const {
    return payRecordStatus == QLatin1String("success");
}

bool PosWechatPayStatus::isFailed() const {
    return payRecordStatus == QLatin1String("failed");
}
