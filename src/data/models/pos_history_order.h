#pragma once

#include "core/utils/money.h"

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

// One line of a past order; only its product name is shown.
struct PosHistoryOrderItem {
    QString mallProductName;

    static PosHistoryOrderItem fromJson(const nlohmann::json& data);
};

// One order of the shop, as order history lists it.
struct PosHistoryOrder {
    qint64 id = 0;
    QString tradeNo;
    Money totalFee;
    QString status;  // "checkouted" once paid
    QString statusZh;
    QString orderType;  // "onsite" for an order taken at the counter
    QString orderTypeZh;
    QString userWeixinNickname;
    QString payMethod;  // the order's "pay_method" code; empty when the service sent none
    QString createdAt;  // as received
    QList<PosHistoryOrderItem> items;

    static PosHistoryOrder fromJson(const nlohmann::json& data);

    bool isPaid() const { return status == QLatin1String("checkouted"); }
    bool isOnsite() const { return orderType == QLatin1String("onsite"); }
    // "无明细", the one item's name, or "{first} 等 {n} 项".
    QString summaryLabel() const;
};

// One page of order history and how many orders match in all.
struct PosHistoryPage {
    qint64 total = 0;
    QList<PosHistoryOrder> orders;
};
