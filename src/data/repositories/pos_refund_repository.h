#pragma once

#include "core/utils/money.h"
#include "data/models/pos_refund.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;

// After-sale requests and refunds issued at the counter. Every call throws ApiException, also
// for an answer that cannot be read.
class PosRefundRepository {
public:
    explicit PosRefundRepository(ApiClient& api) : _api(api) {}

    // The first 20 requests of the filter.
    QCoro::Task<QList<PosRefund>> list(std::optional<QString> approvalStatus,
                                       std::optional<QString> status);
    // Each call that moves money goes under `key` (`ApiClient::newIdempotencyKey()`), made
    // when the operator confirms and given again when the same confirmation is repeated.
    QCoro::Task<> approve(bool approved, qint64 refundId, QByteArray key);
    QCoro::Task<> retry(qint64 refundId, QByteArray key);

    QCoro::Task<RefundablePayRecordPage> refundablePayRecords(QString keyword);
    // `amount` goes as the number of yuan exact to the fen.
    QCoro::Task<PosRefundIssueResult> issueRefund(qint64 payRecordId, QString reason, Money amount,
                                                  QByteArray key);
    QCoro::Task<PosRefundIssueResult> retryIssue(qint64 refundId, QByteArray key);

private:
    ApiClient& _api;
};
