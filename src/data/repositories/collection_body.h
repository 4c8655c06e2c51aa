#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The keys a card sale and a recharge share: who pays (a known member by id, or a new customer
// by phone and, when given, name) and the customer's payment code for "wxpay_codepay".
inline void addPayerKeys(nlohmann::json& body, std::optional<qint64> memberId,
                         const QString& phone, const QString& name, const QString& payMethod,
                         const QString& authCode) {
    if (memberId) {
        body["user_weixin_id"] = *memberId;
    } else {
        body["phone"] = phone.trimmed().toStdString();
        // A known member's name stays the service's: only a new customer's is sent.
        if (const QString trimmed = name.trimmed(); !trimmed.isEmpty()) {
            body["name"] = trimmed.toStdString();
        }
    }
    if (payMethod == QLatin1String("wxpay_codepay")) {
        body["auth_code"] = authCode.trimmed().toStdString();
    }
}
