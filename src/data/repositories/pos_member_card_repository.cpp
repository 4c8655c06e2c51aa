/*
 * Sells member cards at the counter. It reads the levels on offer, posts a sale under an
 * idempotency key, and checks or cancels that sale by its pay record id. The payer fields are
 * added by passing the order's member, phone, name, method and code to addPayerKeys. Each sale,
 * status and cancel answer is parsed by readRecord with a message of its own.
 */
#include "data/repositories/pos_member_card_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"
#include "data/repositories/collection_body.h"
#include "data/repositories/record_reading.h"

#include <nlohmann/json.hpp>

namespace {

const QString kCards = QStringLiteral("/api/merchant/mall/v1/pos/member_cards");

}  // namespace

QCoro::Task<QList<MallMemberLevel>> PosMemberCardRepository::levels() {
    const QString malformed = QStringLiteral("会员等级返回异常");
    const nlohmann::json data =
        co_await _api.getData(QStringLiteral("/api/merchant/mall/v1/pos/member_card_levels"));
    // A non-object answer is an error here. This differs from a missing list inside the object,
    // which gives no levels.
    if (!data.is_object()) {
        throw ApiException(malformed);
    }
    QList<MallMemberLevel> levels;
    // A missing or non-array "list" returns an empty list, and non-object entries are skipped.
    if (const auto list = data.find("list"); list != data.end() && list->is_array()) {
        try {
            for (const nlohmann::json& entry : *list) {
                if (entry.is_object()) {
                    levels << MallMemberLevel::fromJson(entry);
                }
            }
        } catch (const JsonFormatError&) {
            throw ApiException(malformed);
        }
    }
    co_return levels;
}

QCoro::Task<PosMemberCard> PosMemberCardRepository::create(MemberCardOrder order, QByteArray key) {
    nlohmann::json body = nlohmann::json::object();
    body["mall_member_level_id"] = order.levelId;
    // The pay method is sent as given; the header lists the accepted values.
    body["pay_method"] = order.payMethod.toStdString();
    addPayerKeys(body, order.memberId, order.phone, order.name, order.payMethod, order.authCode);
    const nlohmann::json data = co_await _api.postOnce(kCards, std::move(body), std::move(key));
    co_return readRecord<PosMemberCard>(data, QStringLiteral("办卡结果返回异常"));
}

QCoro::Task<PosMemberCard> PosMemberCardRepository::status(std::optional<qint64> payRecordId) {
    nlohmann::json query = nlohmann::json::object();
    // Without a pay record id the request goes out with an empty query.
    if (payRecordId) {
        query["pay_record_id"] = *payRecordId;
    }
    const nlohmann::json data = co_await _api.getData(kCards + QStringLiteral("/status"), query);
    co_return readRecord<PosMemberCard>(data, QStringLiteral("办卡状态返回异常"));
}

QCoro::Task<PosMemberCard> PosMemberCardRepository::cancel(std::optional<qint64> payRecordId,
                                                           QByteArray key) {
    nlohmann::json body = nlohmann::json::object();
    // As in `status`, a missing pay record id leaves the body empty, but the call still goes under
    // `key`.
    if (payRecordId) {
        body["pay_record_id"] = *payRecordId;
    }
    const nlohmann::json data =
        co_await _api.postOnce(kCards + QStringLiteral("/cancel"), std::move(body), std::move(key));
    co_return readRecord<PosMemberCard>(data, QStringLiteral("撤销返回异常"));
}
