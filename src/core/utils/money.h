#pragma once

#include <QHashFunctions>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <QStringView>

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>

// An amount as a whole number of fen. Everything in the cart, the catalogue, the
// discounts and payment collection is added up in fen so that no amount is ever off
// by a rounding of floating point.
class Money {
public:
    // Amounts read from outside are held within ±10^15 fen (ten trillion yuan), so that
    // sums of thousands of them still fit; arithmetic saturates rather than wraps.
    static constexpr qint64 kLimit = 1'000'000'000'000'000;

    constexpr Money() = default;
    constexpr explicit Money(qint64 fen) : _fen(fen) {}

    // Amount from whatever the service sent: null 0; a JSON integer is yuan; any other
    // number or numeric text is yuan rounded to the fen, halves away from zero;
    // anything unreadable 0.
    static Money parse(const nlohmann::json& value);
    // Yuan × 100 rounded to the fen, halves away from zero (on the floating-point product,
    // so 0.285 gives 28). NaN and infinities give zero.
    static Money fromYuan(double yuan);
    // An amount the operator typed: digits with at most two decimals ("0", "12", "12.5",
    // "12.50", ".5"), no sign, no exponent, below the limit. None for anything else, so
    // that "inf", "1e9", "-3" or "12.345" never reach the service.
    static std::optional<Money> fromTyped(QStringView text);

    constexpr qint64 fen() const { return _fen; }
    // Two decimals and an ASCII minus: "12.34", "-0.05".
    QString yuan() const;
    QString toString() const { return yuan(); }
    // The JSON number of yuan, exact to the fen (12.5 for 1250 fen, 1.0 for one yuan).
    nlohmann::json yuanNumber() const;
    // How an amount is shown: "¥12.34".
    QString display() const;
    // How a reduction is shown, with a true minus sign: "−¥12.34".
    QString reductionDisplay() const;

    Money operator+(Money other) const;
    Money operator-(Money other) const;
    Money operator*(qint64 factor) const;
    Money& operator+=(Money other) { return *this = *this + other; }
    Money& operator-=(Money other) { return *this = *this - other; }

    constexpr auto operator<=>(const Money&) const = default;
    constexpr bool operator==(const Money&) const = default;

private:
    qint64 _fen = 0;
};

inline size_t qHash(Money money, size_t seed = 0) noexcept {
    return qHash(money.fen(), seed);
}

template <>
struct std::hash<Money> {
    std::size_t operator()(Money money) const noexcept { return std::hash<qint64>{}(money.fen()); }
};
