/*
 * Lists, creates, fetches and deletes parked carts on the service's holds endpoint. `createBody`
 * builds the create payload as a separate static step, and `create` posts that body under the
 * caller's idempotency key. Every hold record is parsed through readHold, which turns a field-type
 * error into ApiException. `list` reads odd answer shapes as no holds, while `create` and `detail`
 * fail on a non-object answer.
 */
#include "data/repositories/pos_hold_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"

namespace {

const QString kHoldsPath = QStringLiteral("/api/merchant/mall/v1/pos/holds");

// For example, id 42 gives kHoldsPath followed by "/42".
QString holdPath(qint64 id) {
    return kHoldsPath + QLatin1Char('/') + QString::number(id);
}

PosHold readHold(const nlohmann::json& data) {
    try {
        return PosHold::fromJson(data);
    } catch (const JsonFormatError& error) {
        throw ApiException(error.message());
    }
}

}  // namespace

QCoro::Task<QList<PosHold>> PosHoldRepository::list() {
    const nlohmann::json data = co_await _api.getData(kHoldsPath);
    QList<PosHold> holds;
    // A non-object answer, or a missing or non-array "list", yields an empty list rather than an
    // error.
    if (!data.is_object()) {
        co_return holds;
    }
    const auto entries = data.find("list");
    if (entries == data.end() || !entries->is_array()) {
        co_return holds;
    }
    for (const auto& entry : *entries) {
        // Non-object entries are skipped. A bad field in any object entry throws out of the whole
        // listing through readHold.
        if (entry.is_object()) {
            holds.append(readHold(entry));
        }
    }
    co_return holds;
}

nlohmann::ordered_json PosHoldRepository::createBody(const QList<PosCheckoutLine>& lines,
                                                   const std::optional<AppliedDiscount>& order,
                                                   RoundOffMode roundOff,
                                                   std::optional<qint64> memberId) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const PosCheckoutLine& line : lines) {
        items.push_back(line.toJson());
    }
    body["items"] = std::move(items);
    // The member key is sent only when a member is attached; without it the hold has no member.
    if (memberId) {
        body["user_weixin_id"] = *memberId;
    }
    if (order) {
        nlohmann::ordered_json discount = nlohmann::ordered_json::object();
        discount["type"] = order->kind.code().toStdString();
        discount["value"] = order->value.toStdString();
        body["order_discount"] = std::move(discount);
    }
    // `code()` is optional, and when it is empty no "round_off" key is written.
    if (const auto code = roundOff.code()) {
        body["round_off"] = code->toStdString();
    }
    return body;
}

QCoro::Task<PosHold> PosHoldRepository::create(nlohmann::ordered_json body,
                                               QByteArray idempotencyKey) {
    const nlohmann::json data =
        co_await _api.postOnce(kHoldsPath, std::move(body), std::move(idempotencyKey));
    if (!data.is_object()) {
        throw ApiException(QStringLiteral("挂单返回异常"));
    }
    co_return readHold(data);
}

QCoro::Task<PosHold> PosHoldRepository::detail(qint64 id) {
    const nlohmann::json data = co_await _api.getData(holdPath(id));
    if (!data.is_object()) {
        throw ApiException(QStringLiteral("挂单详情返回异常"));
    }
    co_return readHold(data);
}

QCoro::Task<> PosHoldRepository::cancel(qint64 id) {
    // Nothing is read from the answer, so only a thrown error reports a failed cancel.
    co_await _api.deleteData(holdPath(id));
}
