#pragma once

#include "data/models/pos_pay.h"
#include "data/models/pos_pay_record.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;
class CancelToken;

// Collecting the payment of a placed order: the customer's payment code, the merchant QR
// code, or booking it as paid. Throws ApiException, also for an answer that cannot be read.
class PosPayRepository {
public:
    explicit PosPayRepository(ApiClient& api) : _api(api) {}

    // The calls that move money go under the caller's Idempotency-Key (a fresh one when
    // empty): the same key sent again gets what the service did the first time.
    QCoro::Task<PosScanPay> scanPay(qint64 orderId, QString authCode,
                                    QByteArray idempotencyKey = {});
    QCoro::Task<PosScanPay> scanPayStatus(qint64 orderId, qint64 payRecordId);
    QCoro::Task<PosScanPay> cancelScanPay(qint64 orderId, qint64 payRecordId);

    QCoro::Task<PosWechatPay> wechatPay(qint64 orderId, QByteArray idempotencyKey = {});
    QCoro::Task<PosWechatPayStatus> wechatPayStatus(qint64 orderId,
                                                    std::optional<qint64> payRecordId = {});

    // Records the order as paid by `paymentMethod` without asking the payment provider.
    QCoro::Task<> manualPay(qint64 orderId, QString paymentMethod,
                            QByteArray idempotencyKey = {});

    // One page (PosPayRecordPage::kPerPage) of the payments recorded from `firstDay` to
    // `lastDay`, of one method when `paymentMethod` is given, matching the trimmed `keyword`
    // (also when empty). `page` counts from 1.
    QCoro::Task<PosPayRecordPage> records(std::optional<QString> paymentMethod, QDate firstDay,
                                          QDate lastDay, QString keyword, int page,
                                          CancelToken* cancel = nullptr);

private:
    ApiClient& _api;
};
