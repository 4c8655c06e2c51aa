#pragma once

#include <QString>

#include <array>
#include <optional>

// How the cart is paid. Its codes are the order's "pay_method" both ways; the payment
// records ("wxpay", …) and the recharge methods use other codes.
class PayMethod {
public:
    enum Value { cash, wepay, alipay, moneybag };  // moneybag: the member's stored balance

    constexpr PayMethod(Value value) : _value(value) {}
    constexpr operator Value() const { return _value; }

    // In the order they are offered.
    static constexpr std::array<Value, 4> values() { return {cash, wepay, alipay, moneybag}; }
    QString code() const;
    QString label() const;
    static std::optional<PayMethod> fromCode(const QString& code);

private:
    Value _value;
};
