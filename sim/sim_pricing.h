#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

// The cashier's discount arithmetic, in whole fen, exactly as the terminal computes it, so an
// order's amounts agree with what the cashier saw before checkout.
class SimPricing {
public:
    enum class Kind { percent, amount };

    struct Discount {
        Kind kind = Kind::percent;
        std::int64_t ratio1000 = 0;  // the typed value in thousandths: 8.5 is 8500
    };

    struct Line {
        std::int64_t unitPriceFen = 0;
        std::int64_t quantity = 0;
        std::optional<Discount> discount;
    };

    struct LineResult {
        std::int64_t originFen = 0;
        std::int64_t netFen = 0;
    };

    struct Result {
        std::vector<LineResult> lines;
        std::int64_t originFen = 0;
        std::int64_t itemDiscountFen = 0;
        std::int64_t orderDiscountFen = 0;
        std::int64_t roundOffFen = 0;
        std::int64_t payableFen = 0;
    };

    // roundUnitFen: 0 (no rounding), 10 (jiao) or 100 (yuan).
    static Result compute(const std::vector<Line>& lines, const std::optional<Discount>& order,
                          std::int64_t roundUnitFen);

    // Spreads `amountFen` over `netsFen` in proportion, lowering them; the shares add up to
    // the amount (at most the sum of the nets) and no net goes below zero.
    static void allocate(std::vector<std::int64_t>& netsFen, std::int64_t amountFen);

    // The value text in thousandths, rounded half away from zero; none when it is empty, not
    // a number or not finite.
    static std::optional<std::int64_t> ratio1000(std::string_view value);

    // A discount the service accepts: a readable, non-negative value, a percentage at most 100.
    static std::optional<Discount> parse(std::string_view type, std::string_view value);

    static std::int64_t discountOf(std::int64_t baseFen, const std::optional<Discount>& discount);
};

}  // namespace sim
