/*
 * Computes a cashier's bill in whole fen. Each line's own discount is taken from its gross amount,
 * then the order discount is applied to the sum of the lines' nets. Rounding down to a jiao or
 * yuan unit comes last. Both order-level reductions are spread back over the lines by `allocate`,
 * so every line's net stays non-negative and the nets always add up to the payable amount. `parse`
 * and `ratio1000` turn the typed discount text into the thousandths that `discountOf` works on.
 */
#include "sim_pricing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>

namespace sim {

namespace {

// x / d rounded to the nearest whole number, halves upward; x >= 0, d > 0.
std::int64_t divideHalfUp(std::int64_t x, std::int64_t d) {
    // Example: 5 / 2 gives (10 + 2) / 4 = 3, and 4 / 3 gives 11 / 6 = 1.
    return (2 * x + d) / (2 * d);
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::int64_t> SimPricing::ratio1000(std::string_view value) {
    const std::string text(trimmed(value));
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // The whole trimmed text must be consumed by strtod, so "8.5x" is refused. Magnitudes above
    // 1e12 are refused so that the multiplication by 1000 cannot overflow the int64 result.
    if (end != text.c_str() + text.size() || !std::isfinite(number) || std::fabs(number) > 1e12) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::llround(number * 1000));
}

std::optional<SimPricing::Discount> SimPricing::parse(std::string_view type,
                                                      std::string_view value) {
    Kind kind;
    if (type == "percent") {
        kind = Kind::percent;
    } else if (type == "amount") {
        kind = Kind::amount;
    } else {
        return std::nullopt;
    }
    std::optional<std::int64_t> ratio = ratio1000(value);
    // A percentage is the share still paid, so it is capped at 100 (100000 thousandths). An amount
    // has no upper bound here.
    if (!ratio || *ratio < 0 || (kind == Kind::percent && *ratio > 100000)) {
        return std::nullopt;
    }
    return Discount{kind, *ratio};
}

std::int64_t SimPricing::discountOf(std::int64_t baseFen, const std::optional<Discount>& discount) {
    if (!discount || baseFen <= 0 || discount->ratio1000 < 0) {
        return 0;
    }
    const std::int64_t r = discount->ratio1000;
    if (discount->kind == Kind::amount) {
        // An amount is typed in yuan, so thousandths of a yuan become fen by dividing by 10. For
        // example, "3.5" gives 3500, which becomes 350 fen. The reduction never exceeds the base.
        return std::min(r == 0 ? 0 : divideHalfUp(r, 10), baseFen);
    }
    if (r > 100000) {
        return 0;
    }
    // A percent value is what is paid. For example, "85" (85000) on 1000 fen pays 850, so the
    // reduction returned is 150.
    const std::int64_t paid = baseFen * r == 0 ? 0 : divideHalfUp(baseFen * r, 100000);
    return std::max<std::int64_t>(baseFen - paid, 0);
}

void SimPricing::allocate(std::vector<std::int64_t>& nets, std::int64_t amount) {
    const std::int64_t total = std::accumulate(nets.begin(), nets.end(), std::int64_t{0});
    if (amount <= 0 || total <= 0 || nets.empty()) {
        return;
    }
    // The amount is capped at the sum of the nets, so lowering them can never push the total below
    // zero.
    amount = std::min(amount, total);
    std::int64_t allocated = 0;
    for (std::size_t i = 0; i < nets.size(); ++i) {
        std::int64_t share = 0;
        if (i + 1 < nets.size()) {
            // Each line except the last gets its proportional share, rounded half up and limited
            // to what is still unallocated. For example, nets {300, 700} with 100 to spread give
            // 30, and the last line takes the remaining 70.
            share = amount * nets[i] == 0 ? 0 : divideHalfUp(amount * nets[i], total);
            share = std::min(share, amount - allocated);
        } else {
            share = amount - allocated;
        }
        // Clamping to the line's own net keeps it non-negative. A shortfall this leaves on the
        // last line is handled by the passes below.
        share = std::clamp<std::int64_t>(share, 0, nets[i]);
        nets[i] -= share;
        allocated += share;
    }
    // Each pass takes what is still missing from the largest remaining nets first. The stable sort
    // makes ties go to the earlier line.
    for (std::size_t round = 0; allocated < amount && round < nets.size(); ++round) {
        std::vector<std::size_t> order(nets.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return nets[a] > nets[b]; });
        for (std::size_t index : order) {
            if (allocated >= amount) {
                break;
            }
            const std::int64_t take = std::min(nets[index], amount - allocated);
            if (take > 0) {
                nets[index] -= take;
                allocated += take;
            }
        }
    }
}

SimPricing::Result SimPricing::compute(const std::vector<Line>& lines,
                                       const std::optional<Discount>& order,
                                       std::int64_t roundUnitFen) {
    Result result;
    std::vector<std::int64_t> nets;
    nets.reserve(lines.size());
    for (const Line& line : lines) {
        const std::int64_t product = line.unitPriceFen * line.quantity;
        // A negative price or quantity counts as a zero line rather than a credit.
        const std::int64_t origin = product > 0 ? product : 0;
        const std::int64_t reduction = discountOf(origin, line.discount);
        result.lines.push_back({origin, 0});
        nets.push_back(origin - reduction);
        result.originFen += origin;
        result.itemDiscountFen += reduction;
    }
    const std::int64_t orderBase = std::accumulate(nets.begin(), nets.end(), std::int64_t{0});
    result.orderDiscountFen = discountOf(orderBase, order);
    allocate(nets, result.orderDiscountFen);

    const std::int64_t afterOrder = std::accumulate(nets.begin(), nets.end(), std::int64_t{0});
    if (roundUnitFen > 0 && afterOrder > 0) {
        // The remainder under the unit is dropped, so 1237 fen with a jiao unit rounds off 7 and
        // leaves 1230 payable.
        result.roundOffFen = afterOrder % roundUnitFen;
        allocate(nets, result.roundOffFen);
    }
    // Nets are copied into the results only after both allocations, because each allocation may
    // have lowered any line.
    for (std::size_t i = 0; i < nets.size(); ++i) {
        result.lines[i].netFen = nets[i];
        result.payableFen += nets[i];
    }
    return result;
}

}  // namespace sim
