/*
 * Converts yuan amounts to whole fen without rounding. parseYuan reads a plain decimal text digit
 * by digit. fenOfNumber writes a double in fixed notation and passes that text to parseYuan, so
 * numbers and texts are accepted and refused by the same rules.
 */
#include "sim_money.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace sim {

std::optional<std::int64_t> SimMoney::parseYuan(std::string_view text) {
    std::int64_t whole = 0;
    std::int64_t cents = 0;
    int wholeDigits = 0;
    int decimals = -1;  // -1: no point seen
    for (char c : text) {
        if (c == '.') {
            if (decimals >= 0) {
                return std::nullopt;
            }
            decimals = 0;
        } else if (c >= '0' && c <= '9') {
            if (decimals < 0) {
                // Capping whole yuan at 12 digits keeps whole * 100 + cents far inside int64.
                if (++wholeDigits > 12) {
                    return std::nullopt;
                }
                whole = whole * 10 + (c - '0');
            } else {
                if (++decimals > 2) {
                    return std::nullopt;
                }
                cents = cents * 10 + (c - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    // This refuses "" and "." but accepts ".5" (50 fen) and "3." (300 fen).
    if (wholeDigits == 0 && decimals <= 0) {
        return std::nullopt;
    }
    // A single decimal stands for tenths: "1.5" gives cents 5, scaled to 50; "1.05" stays at 5.
    if (decimals == 1) {
        cents *= 10;
    }
    return whole * 100 + cents;
}

std::optional<std::int64_t> SimMoney::fenOfNumber(double yuan) {
    if (!std::isfinite(yuan) || yuan < 0) {
        return std::nullopt;
    }
    if (yuan == 0) {
        return 0;  // -0.0 included
    }
    // The shortest decimal that reads back as this double is the one the sender wrote, so a
    // third decimal shows instead of being rounded away.
    char text[400] = {};
    // With no precision given, to_chars writes the shortest text that reads back as yuan, so 0.1
    // gives "0.1" (10 fen) and 12.345 gives "12.345", which parseYuan refuses for its third
    // decimal.
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, yuan, std::chars_format::fixed);
    if (error != std::errc()) {
        return std::nullopt;
    }
    return parseYuan(std::string_view(text, static_cast<std::size_t>(end - text)));
}

}  // namespace sim
