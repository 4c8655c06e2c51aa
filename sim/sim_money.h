#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

// Amounts are kept in whole fen and go on the wire as JSON numbers of yuan.
class SimMoney {
public:
    static double yuan(std::int64_t fen) { return static_cast<double>(fen) / 100.0; }

    // A decimal yuan text such as "12.50" or "3" in fen; none when it is not a plain
    // non-negative decimal with at most two decimals.
    static std::optional<std::int64_t> parseYuan(std::string_view text);

    // A JSON number of yuan in fen; none when it is negative, not finite, or not exact to the
    // fen (12.345), so an amount is never rounded into place.
    static std::optional<std::int64_t> fenOfNumber(double yuan);
};

}  // namespace sim
