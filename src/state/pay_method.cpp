/*
 * Maps each PayMethod to its order code and its label, and fromCode reverses the mapping by trying
 * every value in offered order.
 */
#include "state/pay_method.h"

QString PayMethod::code() const {
    switch (_value) {
        case wepay:
            return QStringLiteral("wepay");
        case alipay:
            return QStringLiteral("alipay");
        case moneybag:
            return QStringLiteral("moneybag");
        // cash leaves the switch for the shared return below, so every value gets a result.
        case cash:
            break;
    }
    return QStringLiteral("cash");
}

QString PayMethod::label() const {
    switch (_value) {
        case wepay:
            return QStringLiteral("微信");
        case alipay:
            return QStringLiteral("支付宝");
        case moneybag:
            return QStringLiteral("余额");
        case cash:
            break;
    }
    return QStringLiteral("现金");
}

std::optional<PayMethod> PayMethod::fromCode(const QString& code) {
    for (const Value method : values()) {
        // The match is exact and case-sensitive: an unknown code such as "wxpay" gives nullopt.
        if (PayMethod(method).code() == code) {
            return PayMethod(method);
        }
    }
    return std::nullopt;
}
