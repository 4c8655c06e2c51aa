#pragma once

#include "data/models/mall_member_level.h"
#include "data/models/pos_member_card.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;

// What the counter asks for when it sells or renews a card.
struct MemberCardOrder {
    qint64 levelId = 0;
    QString payMethod;              // "cash", "wxpay_native", "wxpay_codepay", "alipay", "moneybag"
    std::optional<qint64> memberId;  // a renewal
    QString phone;                  // a new customer
    QString name;                   // a new customer's, when given
    QString authCode;               // the customer's payment code, for "wxpay_codepay"

    bool operator==(const MemberCardOrder&) const = default;
};

// Member cards sold at the counter. Every call throws ApiException, also for an answer that
// cannot be read.
class PosMemberCardRepository {
public:
    explicit PosMemberCardRepository(ApiClient& api) : _api(api) {}

    QCoro::Task<QList<MallMemberLevel>> levels();
    // The sale and its cancel go under `key`, made when the cashier confirms and given again
    // when the same confirmation is repeated after a lost answer.
    QCoro::Task<PosMemberCard> create(MemberCardOrder order, QByteArray key);
    QCoro::Task<PosMemberCard> status(std::optional<qint64> payRecordId);
    QCoro::Task<PosMemberCard> cancel(std::optional<qint64> payRecordId, QByteArray key);

private:
    ApiClient& _api;
};
