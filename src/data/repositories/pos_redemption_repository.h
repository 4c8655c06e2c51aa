#pragma once

#include "data/models/pos_redemption.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <QCoro/QCoroTask>

class ApiClient;
class ApiException;

// Vouchers and gift cards written off at the counter. Every call throws ApiException, also
// for an answer whose data is not an object ("服务端返回格式异常").
class PosRedemptionRepository {
public:
    explicit PosRedemptionRepository(ApiClient& api) : _api(api) {}

    QCoro::Task<VoucherLookup> lookupVoucher(QString source, QString voucherCode);
    // A write-off goes under `key` (`ApiClient::newIdempotencyKey()`), made when the operator
    // confirms and given again when the same write-off is confirmed after a lost answer.
    QCoro::Task<VoucherVerifyResult> verifyVoucher(QString source, QString voucherCode,
                                                   QByteArray key);

    QCoro::Task<GiftCard> lookupGiftCard(QString cardNo);
    QCoro::Task<GiftCard> writeOffGiftCard(QString cardNo, QByteArray key);

    // The shared check of every answer: `data` must be an object.
    static const nlohmann::json& _map(const nlohmann::json& data);

private:
    ApiClient& _api;
};
