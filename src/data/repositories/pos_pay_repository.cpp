/*
 * Collects an order's payment by three routes. The first scans the customer's code (`scanPay`),
 * then checks or cancels it with the returned pay record. The second shows a merchant QR code
 * (`wechatPay`), then checks it. The third books a manual payment, and `records` pages through the
 * payment history. Calls that start a payment use postOnce under the caller's key, while status,
 * cancel and listing use getData or postData. Every answer goes through readAnswer, so a
 * non-object or badly typed answer becomes ApiException.
 */
#include "data/repositories/pos_pay_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"

namespace {

const QString kScanPay = QStringLiteral("/api/merchant/mall/v1/pos/scan_pay");
const QString kScanPayStatus = QStringLiteral("/api/merchant/mall/v1/pos/scan_pay/status");
const QString kScanPayCancel = QStringLiteral("/api/merchant/mall/v1/pos/scan_pay/cancel");
const QString kWechatPay = QStringLiteral("/api/merchant/mall/v1/pos/wechat_pay");
const QString kWechatPayStatus = QStringLiteral("/api/merchant/mall/v1/pos/wechat_pay/status");
const QString kManualPay = QStringLiteral("/api/merchant/mall/v1/pos/manual_pay");
const QString kPayRecords = QStringLiteral("/api/merchant/mall/v1/pos_pay_records");

// One failure text per call. kStatusMalformed is shared by both status calls.
const QString kScanPayMalformed = QStringLiteral("扫码收款返回异常");
const QString kStatusMalformed = QStringLiteral("收款状态返回异常");
const QString kCancelMalformed = QStringLiteral("取消收款返回异常");
const QString kWechatPayMalformed = QStringLiteral("收款码返回异常");
const QString kRecordsMalformed = QStringLiteral("收款流水返回异常");

// An answer that is not an object, or whose fields have the wrong types, is one failure
// with the call's own text or the reading error's.
template <typename Record>
Record readAnswer(const nlohmann::json& data, const QString& malformed) {
    // A non-object answer gets the call's fixed text. A field-type error below keeps the reader's
    // message, which names the failing field rather than the call.
    if (!data.is_object()) {
        throw ApiException(malformed);
    }
    try {
        return Record::fromJson(data);
    } catch (const JsonFormatError& error) {
        throw ApiException(error.message());
    }
}

// Bodies and queries are built here, outside the coroutines: GCC fails on braced JSON with
// text keys inside a coroutine.
nlohmann::json orderBody(qint64 orderId) {
    return {{"order_id", orderId}};
}

nlohmann::json recordBody(qint64 orderId, qint64 payRecordId) {
    // Sent both as the status query and as the cancel body for a scan payment.
    return {{"order_id", orderId}, {"pay_record_id", payRecordId}};
}

nlohmann::json scanBody(qint64 orderId, const QString& authCode) {
    return {{"order_id", orderId}, {"auth_code", authCode.toStdString()}};
}

nlohmann::json manualBody(qint64 orderId, const QString& paymentMethod) {
    return {{"order_id", orderId}, {"payment_method", paymentMethod.toStdString()}};
}

nlohmann::json recordsQuery(const std::optional<QString>& paymentMethod, QDate firstDay,
                            QDate lastDay, const QString& keyword, int page) {
    const auto dayText = [](QDate day) {
        return day.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    };
    nlohmann::json query = nlohmann::json::object();
    // An empty method string is treated like no method at all, so no filter is sent.
    if (paymentMethod && !paymentMethod->isEmpty()) {
        query["payment_method"] = paymentMethod->toStdString();
    }
    query["start_date"] = dayText(firstDay);
    query["end_date"] = dayText(lastDay);
    // The keyword is always sent trimmed, even when empty. This differs from refundable records,
    // which omit an empty keyword.
    query["keyword"] = keyword.trimmed().toStdString();
    query["page"] = page;
    // The page size comes from the page model, so the query and the model's paging agree.
    query["per"] = PosPayRecordPage::kPerPage;
    return query;
}

nlohmann::json statusQuery(qint64 orderId, std::optional<qint64> payRecordId) {
    // With a pay record id both ids are sent; without one only "order_id" is sent.
    return payRecordId ? recordBody(orderId, *payRecordId) : orderBody(orderId);
}

}  // namespace

QCoro::Task<PosScanPay> PosPayRepository::scanPay(qint64 orderId, QString authCode,
                                                  QByteArray idempotencyKey) {
    const nlohmann::json data =
        co_await _api.postOnce(kScanPay, scanBody(orderId, authCode), std::move(idempotencyKey));
    co_return readAnswer<PosScanPay>(data, kScanPayMalformed);
}

QCoro::Task<PosScanPay> PosPayRepository::scanPayStatus(qint64 orderId, qint64 payRecordId) {
    const nlohmann::json data =
        co_await _api.getData(kScanPayStatus, recordBody(orderId, payRecordId));
    co_return readAnswer<PosScanPay>(data, kStatusMalformed);
}

QCoro::Task<PosScanPay> PosPayRepository::cancelScanPay(qint64 orderId, qint64 payRecordId) {
    const nlohmann::json data =
        co_await _api.postData(kScanPayCancel, recordBody(orderId, payRecordId));
    co_return readAnswer<PosScanPay>(data, kCancelMalformed);
}

QCoro::Task<PosWechatPay> PosPayRepository::wechatPay(qint64 orderId,
                                                      QByteArray idempotencyKey) {
    const nlohmann::json data =
        co_await _api.postOnce(kWechatPay, orderBody(orderId), std::move(idempotencyKey));
    co_return readAnswer<PosWechatPay>(data, kWechatPayMalformed);
}

QCoro::Task<PosWechatPayStatus> PosPayRepository::wechatPayStatus(
    qint64 orderId, std::optional<qint64> payRecordId) {
    const nlohmann::json data =
        co_await _api.getData(kWechatPayStatus, statusQuery(orderId, payRecordId));
    // Status answers of both routes share kStatusMalformed, so the text does not tell them apart.
    co_return readAnswer<PosWechatPayStatus>(data, kStatusMalformed);
}

QCoro::Task<> PosPayRepository::manualPay(qint64 orderId, QString paymentMethod,
                                           QByteArray idempotencyKey) {
    // The answer is discarded, and only a thrown error signals that the manual payment was not
    // booked.
    co_await _api.postOnce(kManualPay, manualBody(orderId, paymentMethod),
                           std::move(idempotencyKey));
}

QCoro::Task<PosPayRecordPage> PosPayRepository::records(std::optional<QString> paymentMethod,
                                                        QDate firstDay, QDate lastDay,
                                                        QString keyword, int page,
                                                        CancelToken* cancel) {
    // `cancel` is handed straight to getData; a null token is the header's default.
    const nlohmann::json data = co_await _api.getData(
        kPayRecords, recordsQuery(paymentMethod, firstDay, lastDay, keyword, page), cancel);
    co_return readAnswer<PosPayRecordPage>(data, kRecordsMalformed);
}
