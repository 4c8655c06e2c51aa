/*
 * Wraps the cashier's service calls over the shared ApiClient: reading the shop and store lists,
 * switching the session's shop or store, and placing orders. Reads go through getData, and an
 * answer of the wrong JSON shape becomes an ApiException. The switch calls post a one-field body
 * and do not read the answer. An order is built by checkoutBody and sent by submitCheckout through
 * postOnce under an idempotency key. checkout makes a fresh key on every call, so a caller that
 * must repeat an order keeps its own body and key and calls submitCheckout with them.
 */
#include "data/repositories/pos_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"

QCoro::Task<QList<PosShopOption>> PosRepository::shops() {
    const nlohmann::json data =
        co_await _api.getData(QStringLiteral("/api/merchant/common/v1/shops"));
    // Only an answer that is not an array fails the call. Items inside it that are not objects are
    // skipped: [{…}, 3, {…}] yields two shops.
    if (!data.is_array()) {
        throw ApiException(QStringLiteral("店铺列表返回异常"));
    }
    QList<PosShopOption> shops;
    for (const auto& shop : data) {
        if (shop.is_object()) {
            shops.append(PosShopOption::fromJson(shop));
        }
    }
    co_return shops;
}

QCoro::Task<PosSubShopOptions> PosRepository::subShops() {
    const nlohmann::json data =
        co_await _api.getData(QStringLiteral("/api/merchant/mall/v1/pos/sub_shops"));
    if (!data.is_object()) {
        throw ApiException(QStringLiteral("门店列表返回异常"));
    }
    co_return PosSubShopOptions::fromJson(data);
}

// The call's result is not read; only an error thrown by postData tells the caller that the switch
// failed.
QCoro::Task<> PosRepository::switchShop(qint64 shopId) {
    nlohmann::json body = nlohmann::json::object();
    body["shop_id"] = shopId;
    co_await _api.postData(QStringLiteral("/api/merchant/common/v1/sessions/switch_shop"),
                           std::move(body));
}

QCoro::Task<> PosRepository::switchSubShop(qint64 subShopId) {
    nlohmann::json body = nlohmann::json::object();
    body["sub_shop_id"] = subShopId;
    co_await _api.postData(QStringLiteral("/api/merchant/mall/v1/pos/switch_sub_shop"),
                           std::move(body));
}

QCoro::Task<PosOrder> PosRepository::checkout(
    std::optional<qint64> holdId, QList<PosCheckoutLine> lines,
    std::optional<AppliedDiscount> orderDiscount, QString payMethodCode,
    std::optional<qint64> pointsUsed, RoundOffMode roundOff, std::optional<qint64> userWeixinId) {
    // A new key is made each time, so two calls to checkout place two orders. Repeating the same
    // order needs submitCheckout with the key used the first time.
    return submitCheckout(checkoutBody(holdId, lines, orderDiscount, payMethodCode, pointsUsed,
                                       roundOff, userWeixinId),
                          ApiClient::newIdempotencyKey());
}

nlohmann::ordered_json PosRepository::checkoutBody(
    std::optional<qint64> holdId, const QList<PosCheckoutLine>& lines,
    const std::optional<AppliedDiscount>& orderDiscount, const QString& payMethodCode,
    std::optional<qint64> pointsUsed, RoundOffMode roundOff, std::optional<qint64> userWeixinId) {
    // The service reads these keys in this order; optional ones are left out, never null.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // items is always sent, as an empty array when there are no lines.
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const PosCheckoutLine& line : lines) {
        items.push_back(line.toJson());
    }
    body["items"] = std::move(items);
    body["pay_method"] = payMethodCode.toStdString();
    if (userWeixinId) {
        body["user_weixin_id"] = *userWeixinId;
    }
    if (holdId) {
        body["hold_id"] = *holdId;
    }
    if (orderDiscount) {
        nlohmann::ordered_json discount = nlohmann::ordered_json::object();
        discount["type"] = orderDiscount->kind.code().toStdString();
        discount["value"] = orderDiscount->value.toStdString();
        body["order_discount"] = std::move(discount);
    }
    // A round-off mode with no code adds no round_off key at all.
    if (const auto code = roundOff.code()) {
        body["round_off"] = code->toStdString();
    }
    // Zero or negative points leave the key out: 0 sends nothing, and 5 sends points_used 5.
    if (pointsUsed && *pointsUsed >= 1) {
        body["points_used"] = *pointsUsed;
    }
    return body;
}

QCoro::Task<PosOrder> PosRepository::submitCheckout(nlohmann::ordered_json body,
                                                    QByteArray idempotencyKey) {
    const nlohmann::json data = co_await _api.postOnce(
        QStringLiteral("/api/merchant/mall/v1/pos/checkout"), body, std::move(idempotencyKey));
    if (!data.is_object()) {
        throw ApiException(QStringLiteral("结算失败：返回数据异常"));
    }
    // A field of the wrong type in the order becomes an ApiException carrying the reader's
    // message, so callers only need to catch one exception type.
    try {
        co_return PosOrder::fromJson(data);
    } catch (const JsonFormatError& error) {
        throw ApiException(error.message());
    }
}
