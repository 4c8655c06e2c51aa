/*
 * Converts amounts between whole fen and the forms they arrive or leave in: service JSON,
 * operator-typed text, floating-point yuan and on-screen strings. Each inbound path holds the
 * result within ±kLimit, through clampToLimit, the bounds in fromYuan or the digit count in
 * fromTyped.
 */
#include "core/utils/money.h"

#include "core/api/json_reader.h"
#include "core/utils/checked_math.h"
#include "core/utils/decimal_text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

namespace {

// Used after a saturating multiply, whose result cannot wrap but can still exceed kLimit.
qint64 clampToLimit(qint64 fen) {
    return fen > Money::kLimit ? Money::kLimit : (fen < -Money::kLimit ? -Money::kLimit : fen);
}

}  // namespace

Money Money::fromYuan(double yuan) {
    if (!std::isfinite(yuan)) {
        return Money();
    }
    // Example: 0.125 yuan times 100 is exactly 12.5 and rounds to 13 fen; -0.125 gives -13.
    const double fen = std::round(yuan * 100);  // halves away from zero
    // The bounds are checked on the double before the cast, since casting a double outside the
    // qint64 range is undefined.
    if (fen >= static_cast<double>(kLimit)) {
        return Money(kLimit);
    }
    if (fen <= -static_cast<double>(kLimit)) {
        return Money(-kLimit);
    }
    return Money(static_cast<qint64>(fen));
}

std::optional<Money> Money::fromTyped(QStringView text) {
    qint64 whole = 0;
    qint64 cents = 0;
    int integerDigits = 0;
    int decimals = -1;  // none until the point
    for (const QChar c : text) {
        // Only the first point opens the decimals; a second one fails the digit test below and
        // rejects the text.
        if (c == QLatin1Char('.') && decimals < 0) {
            decimals = 0;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        const int digit = c.unicode() - '0';
        if (decimals < 0) {
            // Thirteen digits of yuan stay below the limit.
            if (++integerDigits > 13) {
                return std::nullopt;
            }
            whole = whole * 10 + digit;
        } else {
            if (++decimals > 2) {
                return std::nullopt;
            }
            cents = cents * 10 + digit;
        }
    }
    if (integerDigits == 0 && decimals <= 0) {
        return std::nullopt;  // empty, or a lone point
    }
    // One decimal means tenths: "12.5" has read 5 and becomes 50, giving 1250 fen; "12." leaves
    // decimals at 0 and gives 1200.
    if (decimals == 1) {
        cents *= 10;
    }
    return Money(whole * 100 + cents);
}

nlohmann::json Money::yuanNumber() const {
    // The nearest double to the two-place decimal, which JSON prints as that decimal
    // (shortest round trip): 1250 fen as 12.5, one yuan as 1.0.
    return static_cast<double>(_fen) / 100.0;
}

Money Money::parse(const nlohmann::json& value) {
    if (value.is_null()) {
        return Money();
    }
    // Non-negative JSON integers may be unsigned and exceed qint64, so they are compared with the
    // limit in yuan (10^13) before multiplying; 10^13 itself gives exactly kLimit.
    if (value.is_number_unsigned()) {
        const auto yuan = value.get<std::uint64_t>();
        const auto limit = static_cast<std::uint64_t>(kLimit / 100);
        return Money(yuan > limit ? kLimit : static_cast<qint64>(yuan) * 100);
    }
    if (value.is_number_integer()) {
        return Money(clampToLimit(checkedmath::saturatingMul(value.get<qint64>(), 100)));
    }
    if (value.is_number_float()) {
        return fromYuan(value.get<double>());
    }
    const QString text = jsonText(value).trimmed();
    if (text.isEmpty()) {
        return Money();
    }
    const auto number = parseDecimalText(text);
    return number ? fromYuan(*number) : Money();
}

QString Money::yuan() const {
    // The magnitude is taken in unsigned arithmetic so that even the most negative qint64 has one;
    // -5 fen gives 5, then "0.05", then "-0.05".
    const std::uint64_t magnitude =
        _fen < 0 ? 0u - static_cast<std::uint64_t>(_fen) : static_cast<std::uint64_t>(_fen);
    const std::uint64_t cents = magnitude % 100;
    QString out = QString::number(magnitude / 100) + QLatin1Char('.') +
                  QLatin1Char(static_cast<char>('0' + cents / 10)) +
                  QLatin1Char(static_cast<char>('0' + cents % 10));
    return _fen < 0 ? QLatin1Char('-') + out : out;
}

QString Money::display() const {
    const QString text = yuan();
    // One way for every negative figure on screen, slip and PDF: a true minus before the ¥.
    if (text.startsWith(QLatin1Char('-'))) {
        return QStringLiteral("−¥") + text.mid(1);
    }
    return QStringLiteral("¥") + text;
}

QString Money::reductionDisplay() const {
    return QStringLiteral("−¥") + yuan();
}

// Sums and differences only saturate; unlike parsed amounts, they are not pulled back within
// kLimit.
Money Money::operator+(Money other) const {
    return Money(checkedmath::saturatingAdd(_fen, other._fen));
}

Money Money::operator-(Money other) const {
    return Money(checkedmath::saturatingSub(_fen, other._fen));
}

Money Money::operator*(qint64 factor) const {
    return Money(checkedmath::saturatingMul(_fen, factor));
}
