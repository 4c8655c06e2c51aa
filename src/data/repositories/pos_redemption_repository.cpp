/*
 * Looks up and writes off vouchers and gift cards through the pos endpoints. Lookups are GETs with
 * the code as query, while write-offs use postOnce under the caller's key. Every answer goes
 * through the local `read` template. It first checks the shape with the public static `_map`, so a
 * non-object gives the one fixed text and a field-type error gives the reader's message.
 */
#include "data/repositories/pos_redemption_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

namespace {

const QString kPos = QStringLiteral("/api/merchant/mall/v1/pos");

template <typename Record>
Record read(const nlohmann::json& data) {
    // `_map` throws before any parsing when the data is not an object, and otherwise returns the
    // same object by reference.
    const nlohmann::json& object = PosRedemptionRepository::_map(data);
    try {
        return Record::fromJson(object);
    } catch (const JsonFormatError& error) {
        throw ApiException(error.message());
    }
}

}  // namespace

const nlohmann::json& PosRedemptionRepository::_map(const nlohmann::json& data) {
    // This one text covers every call in the class.
    if (!data.is_object()) {
        throw ApiException(QStringLiteral("服务端返回格式异常"));
    }
    return data;
}

QCoro::Task<VoucherLookup> PosRedemptionRepository::lookupVoucher(QString source,
                                                                  QString voucherCode) {
    nlohmann::json query = nlohmann::json::object();
    // Code and source are sent exactly as given, without trimming.
    query["voucher_code"] = voucherCode.toStdString();
    query["source"] = source.toStdString();
    co_return read<VoucherLookup>(
        co_await _api.getData(kPos + QStringLiteral("/vouchers/lookup"), query));
}

QCoro::Task<VoucherVerifyResult> PosRedemptionRepository::verifyVoucher(QString source,
                                                                        QString voucherCode,
                                                                        QByteArray key) {
    nlohmann::json body = nlohmann::json::object();
    body["voucher_code"] = voucherCode.toStdString();
    body["source"] = source.toStdString();
    // The awaited answer is read in the same expression, so a failed post throws before `read`
    // runs.
    co_return read<VoucherVerifyResult>(co_await _api.postOnce(
        kPos + QStringLiteral("/vouchers/verify"), std::move(body), std::move(key)));
}

QCoro::Task<GiftCard> PosRedemptionRepository::lookupGiftCard(QString cardNo) {
    nlohmann::json query = nlohmann::json::object();
    query["card_no"] = cardNo.toStdString();
    co_return read<GiftCard>(
        co_await _api.getData(kPos + QStringLiteral("/gift_cards/lookup"), query));
}

QCoro::Task<GiftCard> PosRedemptionRepository::writeOffGiftCard(QString cardNo, QByteArray key) {
    nlohmann::json body = nlohmann::json::object();
    // Only the card number identifies the write-off; the same number under a new key is a separate
    // request.
    body["card_no"] = cardNo.toStdString();
    co_return read<GiftCard>(co_await _api.postOnce(kPos + QStringLiteral("/gift_cards/write_off"),
                                                    std::move(body), std::move(key)));
}
