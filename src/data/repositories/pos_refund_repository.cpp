/*
 * Handles refunds at the counter. It lists refund requests, approves or rejects them, and retries
 * a failed one. It also finds pay records that can still be refunded and issues a refund against
 * one. All writes go through postOnce under the caller's key. readOrFail wraps a reading lambda so
 * that a JsonFormatError becomes ApiException with the reader's message, and readResult adds the
 * non-object check for issue answers.
 */
#include "data/repositories/pos_refund_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/api_list.h"
#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

namespace {

const QString kMall = QStringLiteral("/api/merchant/mall/v1");

const QString kMalformed = QStringLiteral("服务端返回格式异常");

// Returns whatever the lambda returns. `list` passes a lambda returning 0 only to run its loop
// inside the catch.
template <typename Read>
auto readOrFail(Read&& read) {
    try {
        return read();
    } catch (const JsonFormatError& error) {
        throw ApiException(error.message());
    }
}

PosRefundIssueResult readResult(const nlohmann::json& data) {
    if (!data.is_object()) {
        throw ApiException(kMalformed);
    }
    // The non-object check comes first, so a non-object answer gets kMalformed rather than a
    // reading error.
    return readOrFail([&] { return PosRefundIssueResult::fromJson(data); });
}

}  // namespace

QCoro::Task<QList<PosRefund>> PosRefundRepository::list(std::optional<QString> approvalStatus,
                                                        std::optional<QString> status) {
    nlohmann::json query = nlohmann::json::object();
    // An empty string and a missing value both leave the filter out.
    if (status && !status->isEmpty()) {
        query["status"] = status->toStdString();
    }
    if (approvalStatus && !approvalStatus->isEmpty()) {
        query["approval_status"] = approvalStatus->toStdString();
    }
    // Only the first page of 20 is asked for, so at most that page's records come back.
    query["page"] = 1;
    query["per"] = 20;
    const ApiList list = co_await _api.getList(kMall + QStringLiteral("/mall_refunds"), query);
    QList<PosRefund> refunds;
    // Non-object entries are skipped, but one bad field in any entry fails the whole listing.
    readOrFail([&] {
        for (const nlohmann::json& entry : list.items) {
            if (entry.is_object()) {
                refunds << PosRefund::fromJson(entry);
            }
        }
        return 0;
    });
    co_return refunds;
}

QCoro::Task<> PosRefundRepository::approve(bool approved, qint64 refundId, QByteArray key) {
    nlohmann::json body = nlohmann::json::object();
    // True sends "success", false sends "fail".
    body["approval_status"] = approved ? std::string("success") : std::string("fail");
    co_await _api.postOnce(kMall + QStringLiteral("/mall_refunds/%1/approve").arg(refundId),
                           std::move(body), std::move(key));
}

QCoro::Task<> PosRefundRepository::retry(qint64 refundId, QByteArray key) {
    // The retry is posted with a null body; only the path names the refund.
    co_await _api.postOnce(kMall + QStringLiteral("/mall_refunds/%1/retry_refund").arg(refundId),
                           nullptr, std::move(key));
}

QCoro::Task<RefundablePayRecordPage> PosRefundRepository::refundablePayRecords(QString keyword) {
    nlohmann::json query = nlohmann::json::object();
    const QString trimmed = keyword.trimmed();
    // A blank or whitespace-only keyword omits the key rather than sending an empty one.
    if (!trimmed.isEmpty()) {
        query["keyword"] = trimmed.toStdString();
    }
    query["page"] = 1;
    // A single fixed page of 50 records is asked for.
    query["per"] = 50;
    const nlohmann::json data =
        co_await _api.getData(kMall + QStringLiteral("/pos/refundable_pay_records"), query);
    // A list that cannot be read must not look like "nothing to refund".
    if (!data.is_object()) {
        throw ApiException(kMalformed);
    }
    co_return readOrFail([&] { return RefundablePayRecordPage::fromJson(data); });
}

QCoro::Task<PosRefundIssueResult> PosRefundRepository::issueRefund(qint64 payRecordId,
                                                                  QString reason, Money amount,
                                                                  QByteArray key) {
    nlohmann::json body = nlohmann::json::object();
    body["mall_pos_pay_record_id"] = payRecordId;
    // The amount is sent as a yuan decimal number.
    body["amount"] = amount.yuanNumber();
    const QString trimmed = reason.trimmed();
    // A reason that is blank after trimming is left out.
    if (!trimmed.isEmpty()) {
        body["reason"] = trimmed.toStdString();
    }
    co_return readResult(
        co_await _api.postOnce(kMall + QStringLiteral("/pos/refunds"), body, std::move(key)));
}

QCoro::Task<PosRefundIssueResult> PosRefundRepository::retryIssue(qint64 refundId,
                                                                 QByteArray key) {
    // Reads the same result shape as `issueRefund`, under the caller's key for this retry.
    co_return readResult(co_await _api.postOnce(
        kMall + QStringLiteral("/pos/refunds/%1/retry_refund").arg(refundId), nullptr,
        std::move(key)));
}
