/*
 * Tests DiscountCalculator::compute with worked examples that fix each line's net and the split of
 * the total into item discount, order discount and round-off, plus the rule that payable equals
 * origin minus total discount. Further tests cover how percent and amount values are read, limits
 * on round-off, input order, empty, non-positive and huge inputs. The settings tests cover the
 * codes and labels of DiscountKind and RoundOffMode, how AppliedDiscount shows and compares
 * values, DiscountDraft copy and retain rules, and parsing of the stored params text, including a
 * write-then-read round trip. Every amount is in fen.
 */
#include "core/utils/discount_calculator.h"
#include "core/utils/pos_discount.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

AppliedDiscount percent(const char* value) {
    return AppliedDiscount{DiscountKind::percent, QString::fromUtf8(value)};
}
AppliedDiscount amount(const char* value) {
    return AppliedDiscount{DiscountKind::amount, QString::fromUtf8(value)};
}

// The static counter gives every line built in this binary a new id; ids are not reset between
// tests.
DiscountLineInput line(qint64 unitPrice, qint64 quantity,
                       std::optional<AppliedDiscount> discount = std::nullopt) {
    static qint64 nextId = 1;
    return DiscountLineInput{nextId++, QStringLiteral("商品"), unitPrice, quantity,
                             std::move(discount)};
}

std::vector<qint64> netsOf(const DiscountResult& result) {
    std::vector<qint64> nets;
    for (const auto& line : result.lines) {
        nets.push_back(line.net.fen());
    }
    return nets;
}

// Expected figures in fen; nets are listed in input order.
struct Expected {
    std::vector<qint64> nets;
    qint64 originFee;
    qint64 itemDiscountFee;
    qint64 orderDiscountFee;
    qint64 roundOffFee;
    qint64 payableFee;
};

struct WorkedExample {
    const char* name;
    std::vector<DiscountLineInput> lines;
    std::optional<AppliedDiscount> order;
    RoundOffMode roundOff;
    Expected expected;
};

// Also checks that discountFee is the sum of its three parts and that payable equals origin minus
// discount.
void expectResult(const DiscountResult& result, const Expected& expected, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(netsOf(result), expected.nets);
    EXPECT_EQ(result.originFee.fen(), expected.originFee);
    EXPECT_EQ(result.itemDiscountFee.fen(), expected.itemDiscountFee);
    EXPECT_EQ(result.orderDiscountFee.fen(), expected.orderDiscountFee);
    EXPECT_EQ(result.roundOffFee.fen(), expected.roundOffFee);
    EXPECT_EQ(result.discountFee.fen(),
              expected.itemDiscountFee + expected.orderDiscountFee + expected.roundOffFee);
    EXPECT_EQ(result.payableFee.fen(), expected.payableFee);
    EXPECT_EQ(result.payableFee, result.originFee - result.discountFee);
}

TEST(DiscountCalculator, WorkedExamples) {
    // A: 2000 + 550 gives origin 2550; the 80 percent line pays 440, item discount 110. The
    // order's 300 splits by net in proportion to 2000 : 440, 246 and 54, giving 1754 and 386.
    // Payable 2140 is already a multiple of a jiao. B: 4996 at 85 percent pays 4246.6, rounded to
    // 4247 (discount 749), and yuan rounding takes 47 to reach 4200.
    const std::vector<WorkedExample> examples = {
        {"A: line percent, order amount, jiao",
         {line(1000, 2), line(550, 1, percent("80"))},
         amount("3"),
         RoundOffMode::jiao,
         {{1754, 386}, 2550, 110, 300, 0, 2140}},
        {"B: order percent, yuan",
         {line(1999, 1), line(999, 3)},
         percent("85"),
         RoundOffMode::yuan,
         {{1680, 2520}, 4996, 0, 749, 47, 4200}},
        {"C: rounding limited by what is still missing",
         {line(248, 1), line(248, 1), line(248, 1), line(248, 1)},
         std::nullopt,
         RoundOffMode::jiao,
         {{247, 247, 248, 248}, 992, 0, 0, 2, 990}},
        {"D: half a fen goes to the first line",
         {line(500, 1), line(500, 1)},
         amount("0.03"),
         RoundOffMode::none,
         {{498, 499}, 1000, 0, 3, 0, 997}},
        {"E: line amount larger than the line",
         {line(300, 1, amount("5"))},
         std::nullopt,
         RoundOffMode::none,
         {{0}, 300, 300, 0, 0, 0}},
        {"F: top-up from the largest line",
         {line(1000, 1), line(1000, 1), line(1000, 1), line(0, 1)},
         amount("0.01"),
         RoundOffMode::none,
         {{999, 1000, 1000, 0}, 3000, 0, 1, 0, 2999}},
        {"G: jiao",
         {line(1234, 1)},
         std::nullopt,
         RoundOffMode::jiao,
         {{1230}, 1234, 0, 0, 4, 1230}},
        {"G: yuan",
         {line(1234, 1)},
         std::nullopt,
         RoundOffMode::yuan,
         {{1200}, 1234, 0, 0, 34, 1200}},
    };
    // Each example runs one compute call and checks its figures under a trace named after the
    // example.
    for (const auto& example : examples) {
        expectResult(DiscountCalculator::compute(example.lines, example.order, example.roundOff),
                     example.expected, example.name);
    }
}

// The reduction one discount takes from a single line of 2997 fen, on the line and as
// the order discount: both paths must read values alike.
struct ValueCase {
    // Applied to one line of quantity 1, or as the order discount on that line.
    AppliedDiscount discount;
    // Unit price of that single line, in fen.
    qint64 base;
    // Expected reduction in fen; the payable is then base minus this.
    qint64 reduction;
};

TEST(DiscountCalculator, ReadsDiscountValues) {
    // 2997 at 85 percent pays 2547.45, rounded to 2547, so the reduction is 450. Percent values
    // above 100, negative, unreadable, NaN or too large take nothing; surrounding blanks and
    // exponent form are accepted. 49.9 percent of 1 fen pays 0.499, rounded to 0, so the whole fen
    // goes. Amounts round half up to the fen (0.005 gives 1, 0.004 gives 0, 12.345 gives 1235),
    // are capped at the base (1e300 takes 2997), and Infinity, negatives and text take nothing.
    const std::vector<ValueCase> cases = {
        {percent("85"), 2997, 450},     {percent("100"), 2997, 0},
        {percent("0"), 2997, 2997},     {percent("120"), 2997, 0},
        {percent("100.0004"), 2997, 0}, {percent("100.1"), 2997, 0},
        {percent("abc"), 2997, 0},      {percent(""), 2997, 0},
        {percent("   "), 2997, 0},      {percent("1.2.3"), 2997, 0},
        {percent("."), 2997, 0},        {percent("-10"), 2997, 0},
        {percent(" 85 "), 2997, 450},   {percent("8.5e1"), 2997, 450},
        {percent("1e300"), 2997, 0},    {percent("NaN"), 2997, 0},
        {percent("50"), 1, 0},  // paid 0.5 rounds up to 1
        {percent("49.9"), 1, 1},        {amount("5"), 2997, 500},
        {amount("0.005"), 2997, 1},     {amount("0.004"), 2997, 0},
        {amount("12.345"), 2997, 1235}, {amount("0"), 2997, 0},
        {amount("-5"), 2997, 0},        {amount(".5"), 2997, 50},
        {amount("5."), 2997, 500},      {amount("1e2"), 20000, 10000},
        {amount("25"), 2000, 2000},     {amount("1e300"), 2997, 2997},
        {amount("Infinity"), 2997, 0},  {amount("abc"), 2997, 0},
    };
    for (const auto& [discount, base, reduction] : cases) {
        SCOPED_TRACE(discount.kind.code().toStdString() + " " + discount.value.toStdString());
        // The same discount is tried on the line and then on the order, and both must give the
        // same reduction.
        const auto onLine = DiscountCalculator::compute({line(base, 1, discount)}, std::nullopt,
                                                        RoundOffMode::none);
        EXPECT_EQ(onLine.itemDiscountFee.fen(), reduction);
        EXPECT_EQ(onLine.payableFee.fen(), base - reduction);
        const auto onOrder =
            DiscountCalculator::compute({line(base, 1)}, discount, RoundOffMode::none);
        EXPECT_EQ(onOrder.orderDiscountFee.fen(), reduction);
        EXPECT_EQ(onOrder.payableFee.fen(), base - reduction);
    }
}

TEST(DiscountCalculator, OrderAmountAboveTheOrderTakesExactlyTheTotal) {
    // An order amount of 2500 against a 2000 total takes 2000, not 2500, and leaves nothing for
    // rounding.
    const auto result = DiscountCalculator::compute({line(1200, 1), line(800, 1)}, amount("25"),
                                                    RoundOffMode::yuan);
    EXPECT_EQ(result.orderDiscountFee.fen(), 2000);
    EXPECT_EQ(netsOf(result), (std::vector<qint64>{0, 0}));
    EXPECT_EQ(result.roundOffFee.fen(), 0);
    EXPECT_EQ(result.payableFee.fen(), 0);
}

TEST(DiscountCalculator, EmptyCartGivesZeros) {
    // Neither the order discount nor yuan rounding creates figures when there are no lines: the
    // result equals a default DiscountResult.
    const auto result = DiscountCalculator::compute({}, percent("50"), RoundOffMode::yuan);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(result, DiscountResult{});
}

TEST(DiscountCalculator, SingleLineTakesWholeOrderDiscountAndRounding) {
    const auto result =
        DiscountCalculator::compute({line(1999, 3)}, percent("90"), RoundOffMode::yuan);
    // 5997 -> paid 5397.3 -> 5397, order discount 600; rounding 97.
    EXPECT_EQ(result.orderDiscountFee.fen(), 600);
    EXPECT_EQ(result.roundOffFee.fen(), 97);
    // 5397 less 97 of rounding leaves the single line at 5300.
    EXPECT_EQ(netsOf(result), (std::vector<qint64>{5300}));
}

TEST(DiscountCalculator, RoundingTakesNothingFromAMultipleOrFromZero) {
    // 1200 is already a whole yuan, and a 0 percent order pays 0, so neither mode rounds anything
    // away.
    for (const RoundOffMode mode : {RoundOffMode::jiao, RoundOffMode::yuan}) {
        EXPECT_EQ(
            DiscountCalculator::compute({line(1200, 1)}, std::nullopt, mode).roundOffFee.fen(), 0);
        const auto free = DiscountCalculator::compute({line(500, 1)}, percent("0"), mode);
        EXPECT_EQ(free.roundOffFee.fen(), 0);
        EXPECT_EQ(free.payableFee.fen(), 0);
    }
    // Mode none never rounds, even when the total is not a round figure.
    EXPECT_EQ(DiscountCalculator::compute({line(1234, 1)}, std::nullopt, RoundOffMode::none)
                  .roundOffFee.fen(),
              0);
}

TEST(DiscountCalculator, LineWithOwnDiscountStillCarriesOrderShare) {
    // The first line pays 500 after its own 50 percent, so the 200 order discount splits 100 and
    // 100 over two equal nets.
    const auto result = DiscountCalculator::compute({line(1000, 1, percent("50")), line(500, 1)},
                                                    amount("2"), RoundOffMode::none);
    // Nets before the order discount 500 and 500: the order discount splits evenly.
    EXPECT_EQ(netsOf(result), (std::vector<qint64>{400, 400}));
    // origin stays the undiscounted 1000; only net carries both discounts.
    EXPECT_EQ(result.lines[0].origin.fen(), 1000);
}

TEST(DiscountCalculator, LineOrderChangesOnlyWhoTakesTheDifference) {
    std::vector<DiscountLineInput> lines = {line(333, 1), line(334, 2), line(1, 7),
                                            line(999, 1, amount("0.5"))};
    // The mix of odd prices, a tiny line and a line amount makes the split leave remainders to
    // place.
    const auto forward = DiscountCalculator::compute(lines, percent("87"), RoundOffMode::jiao);
    std::reverse(lines.begin(), lines.end());
    const auto backward = DiscountCalculator::compute(lines, percent("87"), RoundOffMode::jiao);
    // Reversing the lines may move remainders between lines, but every total must stay the same.
    EXPECT_EQ(forward.originFee, backward.originFee);
    EXPECT_EQ(forward.itemDiscountFee, backward.itemDiscountFee);
    EXPECT_EQ(forward.orderDiscountFee, backward.orderDiscountFee);
    EXPECT_EQ(forward.roundOffFee, backward.roundOffFee);
    EXPECT_EQ(forward.payableFee, backward.payableFee);
}

TEST(DiscountCalculator, ResultLinesFollowInputOrderWithOrigins) {
    const auto result = DiscountCalculator::compute(
        {DiscountLineInput{42, QStringLiteral("甲"), 250, 4, std::nullopt},
         DiscountLineInput{7, QStringLiteral("乙"), 100, 1, std::nullopt}},
        std::nullopt, RoundOffMode::none);
    ASSERT_EQ(result.lines.size(), 2u);
    // Each result line keeps the input id, origin = price times quantity (250 x 4 = 1000) and the
    // net.
    EXPECT_EQ(result.lines[0], (DiscountLineResult{42, Money(1000), Money(1000)}));
    EXPECT_EQ(result.lines[1], (DiscountLineResult{7, Money(100), Money(100)}));
}

TEST(DiscountCalculator, NonPositiveProductsHaveNoOrigin) {
    // A negative price, a zero quantity and a negative quantity each add no origin, so an order
    // amount of 1 yuan has nothing to take from.
    const auto result = DiscountCalculator::compute({line(-500, 2), line(500, 0), line(500, -1)},
                                                    amount("1"), RoundOffMode::jiao);
    EXPECT_EQ(result.originFee.fen(), 0);
    EXPECT_EQ(result.payableFee.fen(), 0);
    EXPECT_EQ(result.orderDiscountFee.fen(), 0);
}

// Absurd prices and quantities must neither overflow nor break the books.
TEST(DiscountCalculator, HugeAmountsStayConsistent) {
    // line(max, max) overflows any plain product; Money::kLimit is the calculator's own bound.
    const qint64 max = std::numeric_limits<qint64>::max();
    const auto result = DiscountCalculator::compute(
        {line(max, max), line(max / 3, 2, percent("99.9")), line(Money::kLimit, 1000000)},
        percent("33.3"), RoundOffMode::yuan);
    qint64 sum = 0;
    for (const auto& resultLine : result.lines) {
        EXPECT_GE(resultLine.net.fen(), 0);
        EXPECT_LE(resultLine.net, resultLine.origin);
        sum += resultLine.net.fen();
    }
    EXPECT_EQ(sum, result.payableFee.fen());
    EXPECT_EQ(result.payableFee, result.originFee - result.discountFee);
    // Under yuan rounding the payable must still be a whole yuan after all the clamping.
    EXPECT_EQ(result.payableFee.fen() % 100, 0);
    // The 33.3 percent order discount must still take a positive amount at these sizes.
    EXPECT_GT(result.orderDiscountFee.fen(), 0);
}

// ---- settings ----

TEST(DiscountKinds, CodesLabelsAndLookUp) {
    // The codes are the wire values read by fromCode; the labels are the text shown to the user.
    EXPECT_EQ(DiscountKind(DiscountKind::percent).code(), QStringLiteral("percent"));
    EXPECT_EQ(DiscountKind(DiscountKind::percent).label(), QStringLiteral("折扣率"));
    EXPECT_EQ(DiscountKind(DiscountKind::amount).code(), QStringLiteral("amount"));
    EXPECT_EQ(DiscountKind(DiscountKind::amount).label(), QStringLiteral("减金额"));
    EXPECT_EQ(DiscountKind::fromCode(nlohmann::json("amount")), DiscountKind::amount);
    EXPECT_EQ(DiscountKind::fromCode(nlohmann::json("percent")), DiscountKind::percent);
    // fromCode matches exactly: upper case, null and numbers give nullopt.
    EXPECT_EQ(DiscountKind::fromCode(nlohmann::json("PERCENT")), std::nullopt);
    EXPECT_EQ(DiscountKind::fromCode(nlohmann::json()), std::nullopt);
    EXPECT_EQ(DiscountKind::fromCode(nlohmann::json(1)), std::nullopt);

    // none has no code; unknown text, null and empty text fall back to none rather than nullopt.
    EXPECT_EQ(RoundOffMode(RoundOffMode::none).code(), std::nullopt);
    EXPECT_EQ(RoundOffMode(RoundOffMode::none).label(), QStringLiteral("不抹零"));
    EXPECT_EQ(RoundOffMode(RoundOffMode::jiao).code(), QStringLiteral("jiao"));
    EXPECT_EQ(RoundOffMode(RoundOffMode::jiao).label(), QStringLiteral("抹到角"));
    EXPECT_EQ(RoundOffMode(RoundOffMode::yuan).code(), QStringLiteral("yuan"));
    EXPECT_EQ(RoundOffMode(RoundOffMode::yuan).label(), QStringLiteral("抹到元"));
    EXPECT_EQ(RoundOffMode::fromCode(nlohmann::json("yuan")), RoundOffMode::yuan);
    EXPECT_EQ(RoundOffMode::fromCode(nlohmann::json("jiao")), RoundOffMode::jiao);
    EXPECT_EQ(RoundOffMode::fromCode(nlohmann::json("none")), RoundOffMode::none);
    EXPECT_EQ(RoundOffMode::fromCode(nlohmann::json("fen")), RoundOffMode::none);
    EXPECT_EQ(RoundOffMode::fromCode(nlohmann::json()), RoundOffMode::none);
    EXPECT_EQ(RoundOffMode::fromCode(nlohmann::json("")), RoundOffMode::none);
}

TEST(AppliedDiscount, DisplayAndTrimZeros) {
    // Percent values are tenths of the shown figure, with trailing zeros dropped: 85 gives 8.5, 90
    // gives 9, 105 gives 10.5, 5 gives 0.5. Blanks are trimmed, and text that is not a number
    // comes back unchanged.
    const std::vector<std::pair<const char*, const char*>> trimmed = {
        {"85", "8.5"},   {"90", "9"},      {"88", "8.8"},   {"100", "10"},   {"0", "0"},
        {"8.5", "0.85"}, {"95.5", "9.55"}, {"85.0", "8.5"}, {" 85 ", "8.5"}, {"abc", "abc"},
        {"", ""},        {"105", "10.5"},  {"1000", "100"}, {"5", "0.5"}};
    for (const auto& [value, text] : trimmed) {
        EXPECT_EQ(AppliedDiscount::_trimZeros(QString::fromUtf8(value)), QString::fromUtf8(text))
            << value;
    }
    EXPECT_EQ(percent("85").display(), QStringLiteral("8.5 折"));
    EXPECT_EQ(percent("90").display(), QStringLiteral("9 折"));
    EXPECT_EQ(percent("100").display(), QStringLiteral("10 折"));
    EXPECT_EQ(percent("0").display(), QStringLiteral("0 折"));
    // An amount is shown with its raw text after the sign, so 5.50 keeps both decimals.
    EXPECT_EQ(amount("5").display(), QStringLiteral("¥5"));
    EXPECT_EQ(amount("5.50").display(), QStringLiteral("¥5.50"));
}

TEST(AppliedDiscount, EqualityIsByKindAndExactText) {
    EXPECT_EQ(percent("85"), percent("85"));
    // Equality compares the text, not the number, so 85 and 85.0 differ.
    EXPECT_NE(percent("85"), percent("85.0"));
    EXPECT_NE(percent("85"), amount("85"));
    EXPECT_EQ(qHash(percent("85")), qHash(percent("85")));
    // toJson writes the kind code as type and the value text as it was given.
    EXPECT_EQ(percent("85").toJson(), nlohmann::json({{"type", "percent"}, {"value", "85"}}));
    EXPECT_EQ(amount("5.50").toJson(), nlohmann::json({{"type", "amount"}, {"value", "5.50"}}));
}

TEST(DiscountDraft, EmptinessCopyAndRetain) {
    EXPECT_TRUE(DiscountDraft::empty().isEmpty());
    // empty() returns the same object on every call.
    EXPECT_EQ(&DiscountDraft::empty(), &DiscountDraft::empty());
    EXPECT_TRUE(DiscountDraft{}.isEmpty());

    const DiscountDraft draft{DiscountLines{{1, percent("90")}, {2, amount("1")}, {3, amount("2")}},
                              percent("95"), RoundOffMode::jiao};
    EXPECT_TRUE(draft.isNotEmpty());
    // Setting any one of round-off, order or lines is enough to make a draft non-empty.
    EXPECT_TRUE(DiscountDraft::empty().copyWith({.roundOff = RoundOffMode::yuan}).isNotEmpty());
    EXPECT_TRUE(DiscountDraft::empty().copyWith({.order = amount("1")}).isNotEmpty());
    EXPECT_TRUE(
        DiscountDraft::empty().copyWith({.lines = DiscountLines{{1, amount("1")}}}).isNotEmpty());

    // clearOrder wins over an order given in the same call.
    const auto cleared = draft.copyWith({.order = amount("3"), .clearOrder = true});
    EXPECT_EQ(cleared.order, std::nullopt);
    EXPECT_EQ(cleared.lines, draft.lines);
    EXPECT_EQ(cleared.roundOff, RoundOffMode::jiao);
    const auto replaced = draft.copyWith({.order = amount("3")});
    EXPECT_EQ(replaced.order, amount("3"));
    // A copy with no changes equals the original.
    EXPECT_EQ(draft.copyWith({}), draft);

    // Id 99 has no line and is ignored; the kept lines follow the draft's own order, 1 then 3.
    const auto kept = draft.retainProducts({3, 1, 99});
    ASSERT_EQ(kept.lines.size(), 2u);
    EXPECT_EQ(kept.lines.begin()->first, 1);  // existing order, not the set's
    EXPECT_EQ(std::next(kept.lines.begin())->first, 3);
    EXPECT_EQ(kept.order, draft.order);
    EXPECT_EQ(kept.roundOff, draft.roundOff);

    // An empty set drops every line but leaves the order discount and round-off as they were.
    const auto none = draft.retainProducts({});
    EXPECT_TRUE(none.lines.isEmpty());
    EXPECT_EQ(none.order, percent("95"));
    EXPECT_EQ(none.roundOff, RoundOffMode::jiao);
}

TEST(DiscountLines, ReplacingKeepsThePlace) {
    DiscountLines lines{{7, percent("85")}, {8, amount("1")}};
    // Inserting an existing id replaces its discount but keeps its position; a new id goes at the
    // end.
    lines.insert(7, amount("2"));
    lines.insert(9, amount("3"));
    std::vector<qint64> ids;
    for (const auto& [id, discount] : lines) {
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<qint64>{7, 8, 9}));
    EXPECT_EQ(lines.value(7), amount("2"));
    lines.remove(8);
    EXPECT_FALSE(lines.contains(8));
    // value gives nullopt for an id that is not present.
    EXPECT_EQ(lines.value(8), std::nullopt);
    EXPECT_EQ(lines.size(), 2u);
}

struct ParamsCase {
    const char* name;
    const char* text;
    DiscountDraft expected;
};

TEST(DiscountDraft, FromParams) {
    // Any text that is not a JSON object gives an empty draft. An item is dropped unless it is an
    // object with an integer mall_product_id, a known type and a value that is neither empty nor
    // null. Numeric values become text (8.5 gives "8.5", 12.0 gives "12.0"); a repeated id
    // replaces the earlier entry in its place. items that is not a list, and round_off that is not
    // a known code, are ignored.
    const std::vector<ParamsCase> cases = {
        {"no text", "", DiscountDraft{}},
        {"blank", "  \n ", DiscountDraft{}},
        {"not JSON", "{items:", DiscountDraft{}},
        {"array", R"([{"mall_product_id":7,"type":"percent","value":85}])", DiscountDraft{}},
        {"JSON text", R"("yuan")", DiscountDraft{}},
        {"number", "12", DiscountDraft{}},
        {"the full example",
         R"({"items":[{"mall_product_id":7,"type":"percent","value":85}],
             "order":{"type":"amount","value":"5"},"round_off":"yuan"})",
         DiscountDraft{DiscountLines{{7, percent("85")}}, amount("5"), RoundOffMode::yuan}},
        {"product id as text drops the line",
         R"({"items":[{"mall_product_id":"7","type":"percent","value":85}]})", DiscountDraft{}},
        {"product id as fractional number drops the line",
         R"({"items":[{"mall_product_id":7.0,"type":"percent","value":85}]})", DiscountDraft{}},
        {"product id missing drops the line", R"({"items":[{"type":"percent","value":85}]})",
         DiscountDraft{}},
        {"unknown type drops the line",
         R"({"items":[{"mall_product_id":7,"type":"fixed","value":85}]})", DiscountDraft{}},
        {"empty value drops the line",
         R"({"items":[{"mall_product_id":7,"type":"amount","value":""}]})", DiscountDraft{}},
        {"null value drops the line",
         R"({"items":[{"mall_product_id":7,"type":"amount","value":null}]})", DiscountDraft{}},
        {"numbers keep their shortest text",
         R"({"items":[{"mall_product_id":1,"type":"percent","value":8.5},
                      {"mall_product_id":2,"type":"amount","value":12.0}]})",
         DiscountDraft{DiscountLines{{1, percent("8.5")}, {2, amount("12.0")}}, std::nullopt,
                       RoundOffMode::none}},
        {"later entry replaces earlier in place",
         R"({"items":[{"mall_product_id":7,"type":"percent","value":"85"},
                      {"mall_product_id":8,"type":"amount","value":"1"},
                      {"mall_product_id":7,"type":"amount","value":"2"}]})",
         DiscountDraft{DiscountLines{{7, amount("2")}, {8, amount("1")}}, std::nullopt,
                       RoundOffMode::none}},
        {"non-object items skipped",
         R"({"items":[1,"x",null,[],{"mall_product_id":3,"type":"amount","value":"1"}]})",
         DiscountDraft{DiscountLines{{3, amount("1")}}, std::nullopt, RoundOffMode::none}},
        {"items not a list", R"({"items":{"mall_product_id":3,"type":"amount","value":"1"}})",
         DiscountDraft{}},
        {"round_off fen is none", R"({"round_off":"fen"})", DiscountDraft{}},
        {"round_off jiao", R"({"round_off":"jiao"})",
         DiscountDraft{DiscountLines{}, std::nullopt, RoundOffMode::jiao}},
        {"round_off number", R"({"round_off":10})", DiscountDraft{}},
        {"order without value", R"({"order":{"type":"amount"}})", DiscountDraft{}},
        {"order with unknown type", R"({"order":{"type":"x","value":"5"}})", DiscountDraft{}},
        {"order not an object", R"({"order":"amount 5"})", DiscountDraft{}},
        {"order percent from a number", R"({"order":{"type":"percent","value":90}})",
         DiscountDraft{DiscountLines{}, percent("90"), RoundOffMode::none}},
        {"order value as object is its text form", R"({"order":{"type":"amount","value":{"a":1}}})",
         DiscountDraft{DiscountLines{}, amount("{a: 1}"), RoundOffMode::none}},
    };
    for (const auto& [name, text, expected] : cases) {
        EXPECT_EQ(DiscountDraft::fromParams(QString::fromUtf8(text)), expected) << name;
    }
    // A null QString parses like empty text.
    EXPECT_EQ(DiscountDraft::fromParams(QString()), DiscountDraft{});
}

// What the service keeps must read back as the same settings.
TEST(DiscountDraft, WrittenSettingsReadBack) {
    const DiscountDraft draft{DiscountLines{{11, percent("85")}, {12, amount("3.5")}}, amount("10"),
                              RoundOffMode::jiao};
    nlohmann::json items = nlohmann::json::array();
    // Builds each item in the same shape fromParams reads: the toJson fields plus mall_product_id.
    for (const auto& [id, discount] : draft.lines) {
        nlohmann::json item = discount.toJson();
        item["mall_product_id"] = id;
        items.push_back(item);
    }
    const nlohmann::json params = {{"items", items},
                                   {"order", draft.order->toJson()},
                                   {"round_off", draft.roundOff.code()->toStdString()}};
    EXPECT_EQ(DiscountDraft::fromParams(QString::fromStdString(params.dump())), draft);
}

}  // namespace
