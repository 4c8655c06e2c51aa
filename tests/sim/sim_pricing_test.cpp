/*
 * Checks the simulated pricing calculation against worked cashier examples, then checks how
 * discount values are read and which ones parse() refuses. Each case runs one compute() call and
 * compares the per-line nets, the item and order discounts and the round-off in fen. Every case
 * must also satisfy two balances: payable equals the sum of the nets, and it equals origin minus
 * both discounts and the round-off.
 */
#include "sim_pricing.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using sim::SimPricing;

// Dereferences parse() without a check, so callers pass only valid values. A percent is the share
// paid: in case A, "80" on the 550 fen line takes 110 fen off.
SimPricing::Discount percent(const char* value) {
    return *SimPricing::parse("percent", value);
}
// An amount is in yuan: "3" gives the 300 fen order discount of case A.
SimPricing::Discount amount(const char* value) {
    return *SimPricing::parse("amount", value);
}

// One compute() call and its expected outcome; nets holds one entry per input line, in order. A
// roundUnit of 0 leaves the payable unrounded.
struct Case {
    const char* name;
    std::vector<SimPricing::Line> lines;
    std::optional<SimPricing::Discount> order;
    std::int64_t roundUnit;
    std::vector<std::int64_t> nets;
    std::int64_t itemDiscount;
    std::int64_t orderDiscount;
    std::int64_t roundOff;
};

// The cashier terminal's worked examples: the service must reach the same fen.
TEST(SimPricingTest, MatchesTheTerminalsWorkedExamples) {
    // Case B traced: 1999 + 2997 = 4996, 15% off is 749, 4247 rounds down to 4200 with 47
    // round-off. Case C spreads 2 fen of round-off over four 248 lines. Case D spreads 3 fen over
    // two 500 lines. Case E caps a 5 yuan item discount at its 300 fen line. "order above total"
    // caps the order discount at 2000.
    const Case cases[] = {
        {"A", {{1000, 2, {}}, {550, 1, percent("80")}}, amount("3"), 10, {1754, 386}, 110, 300, 0},
        {"B", {{1999, 1, {}}, {999, 3, {}}}, percent("85"), 100, {1680, 2520}, 0, 749, 47},
        {"C",
         {{248, 1, {}}, {248, 1, {}}, {248, 1, {}}, {248, 1, {}}},
         {},
         10,
         {247, 247, 248, 248},
         0,
         0,
         2},
        {"D", {{500, 1, {}}, {500, 1, {}}}, amount("0.03"), 0, {498, 499}, 0, 3, 0},
        {"E", {{300, 1, amount("5")}}, {}, 0, {0}, 300, 0, 0},
        {"F",
         {{1000, 1, {}}, {1000, 1, {}}, {1000, 1, {}}, {0, 1, {}}},
         amount("0.01"),
         0,
         {999, 1000, 1000, 0},
         0,
         1,
         0},
        {"G jiao", {{1234, 1, {}}}, {}, 10, {1230}, 0, 0, 4},
        {"G yuan", {{1234, 1, {}}}, {}, 100, {1200}, 0, 0, 34},
        {"order above total", {{1000, 1, {}}, {1000, 1, {}}}, amount("25"), 0, {0, 0}, 0, 2000, 0},
        {"percent 100 and 0",
         {{700, 1, percent("100")}, {300, 1, percent("0")}},
         {},
         0,
         {700, 0},
         300,
         0,
         0},
        {"empty", {}, percent("50"), 100, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines are passed in order, and the result's lines come back in that same order for
        // comparison with nets.
        const SimPricing::Result result = SimPricing::compute(c.lines, c.order, c.roundUnit);
        std::vector<std::int64_t> nets;
        for (const auto& line : result.lines) {
            nets.push_back(line.netFen);
        }
        EXPECT_EQ(nets, c.nets);
        EXPECT_EQ(result.itemDiscountFen, c.itemDiscount);
        EXPECT_EQ(result.orderDiscountFen, c.orderDiscount);
        EXPECT_EQ(result.roundOffFen, c.roundOff);
        // Summing from an int64 zero keeps the accumulator 64-bit rather than int.
        EXPECT_EQ(result.payableFen, std::accumulate(nets.begin(), nets.end(), std::int64_t{0}));
        EXPECT_EQ(result.payableFen, result.originFen - result.itemDiscountFen -
                                         result.orderDiscountFen - result.roundOffFen);
    }
}

TEST(SimPricingTest, ReadsValuesAsTheTerminalDoes) {
    // Values are read as thousandths, so "8.5" is 8500 and "0.005" is 5.
    EXPECT_EQ(SimPricing::ratio1000("8.5"), 8500);
    EXPECT_EQ(SimPricing::ratio1000(" 85 "), 85000);
    EXPECT_EQ(SimPricing::ratio1000("0.005"), 5);
    EXPECT_EQ(SimPricing::ratio1000(".5"), 500);
    EXPECT_EQ(SimPricing::ratio1000("1e2"), 100000);
    // Blank input, stray characters, a bare dot and non-finite words all give an empty optional,
    // not zero.
    for (const char* unreadable : {"", "  ", "abc", "1.2.3", ".", "nan", "inf", "12abc"}) {
        EXPECT_FALSE(SimPricing::ratio1000(unreadable).has_value()) << unreadable;
    }
    // Amounts in fen, rounded half up from thousandths of a yuan.
    EXPECT_EQ(SimPricing::discountOf(100000, amount("12.345")), 1235);
    // 0.004 yuan is 4 thousandths and rounds down to 0 fen, while 0.005 is the half that rounds up
    // to 1.
    EXPECT_EQ(SimPricing::discountOf(100000, amount("0.004")), 0);
    EXPECT_EQ(SimPricing::discountOf(100000, amount("0.005")), 1);
    // 15% of 2997 is 449.55, which rounds to 450.
    EXPECT_EQ(SimPricing::discountOf(2997, percent("85")), 450);
}

TEST(SimPricingTest, RefusesDiscountsTheServiceCannotApply) {
    // Percents outside 0 to 100, negative amounts, unreadable values and unknown kinds are
    // refused; the bounds 100 and 0 themselves are accepted.
    EXPECT_FALSE(SimPricing::parse("percent", "120"));
    EXPECT_FALSE(SimPricing::parse("percent", "-1"));
    EXPECT_FALSE(SimPricing::parse("amount", "-0.5"));
    EXPECT_FALSE(SimPricing::parse("amount", "abc"));
    EXPECT_FALSE(SimPricing::parse("half", "50"));
    EXPECT_TRUE(SimPricing::parse("percent", "100"));
    EXPECT_TRUE(SimPricing::parse("amount", "0"));
}

}  // namespace
