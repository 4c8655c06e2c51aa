/*
 * Tests Money, an amount held as a whole number of fen (hundredths of a yuan) in a qint64,
 * together with the helpers it rests on. Money::parse reads whatever the service sent, with JSON
 * numbers as yuan, text trimmed and then read by parseDecimalText, and anything unreadable as
 * zero; fromYuan and fromTyped are the other ways in, and yuanNumber is the way back out to the
 * service. Parsing clamps huge amounts to ±Money::kLimit, while arithmetic saturates at the qint64
 * bounds. The checkedmath tests compare the portable rounding division and saturating product
 * against the compiler's 128-bit integers where they exist.
 */
#include "core/utils/money.h"
#include "core/utils/checked_math.h"
#include "core/utils/decimal_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QHash>
#include <QSet>

#include <cmath>
#include <limits>
#include <random>
#include <unordered_set>

using nlohmann::json;

namespace {

// One row: a name for the failure message, the JSON value sent, and the fen expected.
struct ParseCase {
    const char* name;
    json value;
    qint64 fen;
};

class MoneyParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MoneyParse, ReadsWhatTheServiceSent) {
    EXPECT_EQ(Money::parse(GetParam().value).fen(), GetParam().fen) << GetParam().name;
}

// Text rounds exactly, so "12.345" gives 1235, but the double 1.005 lies just below 1.005 and
// gives 100. Text that underflows ("1e-400") reads as zero and text that overflows ("1e400") is
// refused, also as zero, while "-1e300" reads and is clamped. Huge integers and floats are held at
// ±kLimit, not at the qint64 bounds.
INSTANTIATE_TEST_SUITE_P(
    Table, MoneyParse,
    ::testing::Values(
        ParseCase{"null", json(), 0}, ParseCase{"integer is yuan", json(12), 1200},
        ParseCase{"negative integer", json(-3), -300},
        ParseCase{"unsigned integer", json(std::uint64_t{7}), 700},
        ParseCase{"fractional number", json(12.5), 1250}, ParseCase{"tenth", json(0.1), 10},
        ParseCase{"integral float", json(12.0), 1200},
        ParseCase{"1.005 is below half a fen in floating point", json(1.005), 100},
        ParseCase{"text half a fen rounds away from zero", json("12.345"), 1235},
        ParseCase{"negative text half a fen", json("-0.005"), -1},
        ParseCase{"text trimmed", json("  8 "), 800},
        ParseCase{"text with tabs and newline", json("\t8.5\n"), 850},
        ParseCase{"leading point", json(".5"), 50}, ParseCase{"trailing point", json("5."), 500},
        ParseCase{"exponent", json("1e2"), 10000}, ParseCase{"plus sign", json("+3"), 300},
        ParseCase{"empty text", json(""), 0}, ParseCase{"spaces only", json("   "), 0},
        ParseCase{"letters", json("abc"), 0}, ParseCase{"NaN text", json("NaN"), 0},
        ParseCase{"Infinity text", json("Infinity"), 0}, ParseCase{"inf text", json("inf"), 0},
        ParseCase{"hexadecimal text", json("0x10"), 0}, ParseCase{"two points", json("1.2.3"), 0},
        ParseCase{"double sign", json("--5"), 0}, ParseCase{"full-width digits", json("１２"), 0},
        ParseCase{"number with unit", json("12元"), 0},
        ParseCase{"object", json::object({{"yuan", 12}}), 0},
        ParseCase{"array", json::array({12}), 0}, ParseCase{"true", json(true), 0},
        ParseCase{"false", json(false), 0},
        ParseCase{"tiny text underflows to zero", json("1e-400"), 0},
        ParseCase{"huge text does not read", json("1e400"), 0},
        ParseCase{"huge integer held at the limit", json(std::numeric_limits<qint64>::max()),
                  Money::kLimit},
        ParseCase{"huge negative integer held at the limit",
                  json(std::numeric_limits<qint64>::min()), -Money::kLimit},
        ParseCase{"huge unsigned held at the limit",
                  json(std::numeric_limits<std::uint64_t>::max()), Money::kLimit},
        ParseCase{"huge float held at the limit", json(1e300), Money::kLimit},
        ParseCase{"huge negative text held at the limit", json("-1e300"), -Money::kLimit}));

struct YuanCase {
    double yuan;
    qint64 fen;
};

class MoneyFromYuan : public ::testing::TestWithParam<YuanCase> {};

// fromYuan multiplies by 100 and rounds the double product. 0.285 × 100 lands just under 28.5 and
// gives 28, while 0.125 × 100 is exactly 12.5 and gives 13, or -13 for the negative. NaN and
// infinity give zero, but ±1e300 clamps to ±kLimit.
TEST_P(MoneyFromYuan, RoundsTheFloatingPointProductHalvesAwayFromZero) {
    EXPECT_EQ(Money::fromYuan(GetParam().yuan).fen(), GetParam().fen) << GetParam().yuan;
}

INSTANTIATE_TEST_SUITE_P(Table, MoneyFromYuan,
                         ::testing::Values(YuanCase{0.285, 28}, YuanCase{1.005, 100},
                                           YuanCase{12.345, 1235}, YuanCase{-0.005, -1},
                                           YuanCase{0.125, 13}, YuanCase{-0.125, -13},
                                           YuanCase{0.0, 0}, YuanCase{-0.0, 0},
                                           YuanCase{19.99, 1999}, YuanCase{1e300, Money::kLimit},
                                           YuanCase{-1e300, -Money::kLimit},
                                           YuanCase{std::nan(""), 0},
                                           YuanCase{std::numeric_limits<double>::infinity(), 0}));

// yuan() and toString() produce the same text: the whole yuan, a point, two digits, and an ASCII
// minus. The qint64 minimum formats exactly, even though its magnitude has no positive qint64.
TEST(Money, YuanTextHasTwoDecimalsAndAnAsciiMinus) {
    const std::vector<std::pair<qint64, const char*>> cases = {
        {1234, "12.34"},
        {5, "0.05"},
        {-150, "-1.50"},
        {0, "0.00"},
        {-5, "-0.05"},
        {100000000, "1000000.00"},
        {-100, "-1.00"},
        {99, "0.99"},
        {std::numeric_limits<qint64>::min(), "-92233720368547758.08"},
        {std::numeric_limits<qint64>::max(), "92233720368547758.07"}};
    for (const auto& [fen, text] : cases) {
        EXPECT_EQ(Money(fen).yuan(), QString::fromLatin1(text)) << fen;
        EXPECT_EQ(Money(fen).toString(), QString::fromLatin1(text)) << fen;
    }
}

// display puts ¥ in front, and reductionDisplay puts U+2212 before the ¥.
TEST(Money, DisplayUsesYuanSignAndTrueMinusForReductions) {
    EXPECT_EQ(Money(1234).display(), QStringLiteral("¥12.34"));
    EXPECT_EQ(Money(450).reductionDisplay(), QStringLiteral("−¥4.50"));
    EXPECT_EQ(Money(450).reductionDisplay().at(0).unicode(), 0x2212);
    // A negative amount (a till short of cash) reads as a reduction does, never "¥-0.10".
    const struct {
        qint64 fen;
        const char* shown;
    } negatives[] = {{-10, "−¥0.10"}, {-1, "−¥0.01"}, {-123456, "−¥1234.56"}, {0, "¥0.00"}};
    for (const auto& c : negatives) {
        EXPECT_EQ(Money(c.fen).display(), QString::fromUtf8(c.shown)) << c.fen;
    }
    // Even the qint64 minimum, whose negation overflows, still starts with U+2212.
    EXPECT_EQ(Money(std::numeric_limits<qint64>::min()).display().at(0).unicode(), 0x2212);
}

// Sums, differences and integer products are exact in fen, with no rounding step.
TEST(Money, ArithmeticIsExactInFen) {
    EXPECT_EQ(Money(1999) + Money(1), Money(2000));
    EXPECT_EQ(Money(100) - Money(250), Money(-150));
    EXPECT_EQ(Money(999) * 3, Money(2997));
    EXPECT_EQ(Money(-5) * -2, Money(10));
    Money total;
    total += Money(10);
    total -= Money(3);
    EXPECT_EQ(total, Money(7));
    EXPECT_LT(Money(1), Money(2));
}

// Saturation here stops at the qint64 bounds, not at kLimit: max/2 × 3 overflows and gives max, ×
// -3 gives min, and min × -1 gives max.
TEST(Money, ArithmeticSaturatesInsteadOfWrapping) {
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    EXPECT_EQ((Money(max) + Money(1)).fen(), max);
    EXPECT_EQ((Money(min) - Money(1)).fen(), min);
    EXPECT_EQ((Money(max / 2) * 3).fen(), max);
    EXPECT_EQ((Money(max / 2) * -3).fen(), min);
    EXPECT_EQ((Money(min) * -1).fen(), max);
}

// Equal fen from text, integers, floats or fromYuan compare equal, and both std::hash and qHash
// agree, so duplicates collapse in either kind of set.
TEST(Money, EqualAmountsAreEqualAndHashAlike) {
    EXPECT_EQ(Money::parse(json(12)), Money::parse(json("12.00")));
    EXPECT_EQ(qHash(Money(1200)), qHash(Money::parse(json(12.0))));
    EXPECT_EQ(std::hash<Money>{}(Money(1200)), std::hash<Money>{}(Money::fromYuan(12)));
    std::unordered_set<Money> set{Money(1), Money(1), Money(2)};
    EXPECT_EQ(set.size(), 2u);
    QSet<Money> qset{Money(5), Money::fromYuan(0.05)};
    EXPECT_EQ(qset.size(), 1);
    EXPECT_NE(Money(1), Money(-1));
}

// parseDecimalText takes an optional sign, digits with at most one point and at least one digit,
// and an optional exponent with digits. Whitespace, nan, inf, hex and commas are refused.
// Underflow reads as zero with its sign, overflow is refused, and a zero mantissa stays zero under
// any exponent.
TEST(DecimalText, AcceptsPlainDecimalsOnly) {
    const std::vector<std::pair<const char*, std::optional<double>>> cases = {
        {"12", 12.0},
        {"-0.5", -0.5},
        {"+2", 2.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e2", 100.0},
        {"1E-2", 0.01},
        {"0", 0.0},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"infinity", std::nullopt},
        {"0x1p3", std::nullopt},
        {"+-1", std::nullopt},
        {"1,5", std::nullopt},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0.000e999999999999", 0.0},
        {"1e400", std::nullopt}};
    for (const auto& [text, expected] : cases) {
        // Trimming belongs to Money::parse, so a leading or trailing space is refused here.
        EXPECT_EQ(parseDecimalText(QString::fromLatin1(text)), expected) << text;
    }
}

// divRoundHalfUp(n, d) rounds n/d with halves going up. In mulDivRoundHalfUp, 300 × 2000 = 600000
// and 600000 / 2440 ≈ 245.9, which gives 246; 2 × 248 / 992 is exactly 0.5, which gives 1.
TEST(CheckedMath, RoundHalfUpDivision) {
    using checkedmath::divRoundHalfUp;
    using checkedmath::mulDivRoundHalfUp;
    EXPECT_EQ(divRoundHalfUp(5, 10), 1);  // 0.5 rounds up
    EXPECT_EQ(divRoundHalfUp(4, 10), 0);
    EXPECT_EQ(divRoundHalfUp(0, 10), 0);
    EXPECT_EQ(mulDivRoundHalfUp(300, 2000, 2440), 246);
    EXPECT_EQ(mulDivRoundHalfUp(2, 248, 992), 1);
    EXPECT_EQ(mulDivRoundHalfUp(0, 248, 992), 0);
    // The product needs more than 64 bits; the quotient does not.
    const qint64 big = std::numeric_limits<qint64>::max();
    EXPECT_EQ(mulDivRoundHalfUp(big, big, big), big);
    // The exact quotient is just under half below big / 2, so rounding half up returns big / 2
    // itself.
    EXPECT_EQ(mulDivRoundHalfUp(big - 1, big / 2, big), big / 2);
    // A quotient that cannot fit saturates.
    EXPECT_EQ(mulDivRoundHalfUp(big, big, 1), big);
}

#ifdef __SIZEOF_INT128__
// The portable 128-bit path is what runs on every compiler; check it against the
// compiler's own 128-bit integers over the whole range.
TEST(CheckedMath, PortableQuotientMatchesNative128Bit) {
    // A fixed seed keeps every run's operands the same, so a failure can be reproduced.
    std::mt19937_64 random(20240611);
    const qint64 max = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 200000; ++i) {
        // The shape decides which operand spans the full 63 bits; shape 3 makes the divisor at
        // least as large as both operands, so the quotient fits.
        const int shape = i % 4;
        // draw keeps the top bits of a random value, masked to be non-negative, so it can return
        // zero.
        auto draw = [&](int bits) { return static_cast<qint64>(random() >> (64 - bits)) & max; };
        const qint64 a = shape == 0 ? draw(63) : draw(1 + static_cast<int>(random() % 63));
        const qint64 b = shape == 1 ? draw(63) : draw(1 + static_cast<int>(random() % 63));
        qint64 d = draw(1 + static_cast<int>(random() % 63));
        if (shape == 3) {
            d = std::max<qint64>(std::max(a, b), 1);  // quotients that fit, as the calculator uses
        }
        // A zero divisor is lifted to 1 before dividing.
        if (d <= 0) {
            d = 1;
        }
        // floor((2ab + d) / 2d) is ab / d rounded with halves up; with a and b below 2^63, 2ab
        // stays inside 128 unsigned bits. For a = 2, b = 248, d = 992 that is 1984 / 1984 = 1.
        const unsigned __int128 exact =
            (2 * static_cast<unsigned __int128>(a) * static_cast<unsigned __int128>(b) +
             static_cast<unsigned __int128>(d)) /
            (2 * static_cast<unsigned __int128>(d));
        // A quotient above the qint64 maximum is expected to saturate at the maximum.
        const qint64 expected = a <= 0 || b <= 0 ? 0
                                : exact > static_cast<unsigned __int128>(max)
                                    ? max
                                    : static_cast<qint64>(exact);
        ASSERT_EQ(checkedmath::mulDivRoundHalfUp(a, b, d), expected)
            << a << " * " << b << " / " << d;
    }
}

TEST(CheckedMath, SaturatingProductMatchesNative128Bit) {
    std::mt19937_64 random(77);
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    for (int i = 0; i < 100000; ++i) {
        // Shifting by a random amount varies the operand size; with a shift of zero the top bit
        // may be set, so the cast yields a negative operand.
        const auto a = static_cast<qint64>(random() >> (random() % 64));
        const auto b = static_cast<qint64>(random() >> (random() % 64));
        const __int128 exact = static_cast<__int128>(a) * b;
        // The exact signed 128-bit product, clamped to the qint64 range, is the expected result.
        const qint64 expected = exact > max ? max : exact < min ? min : static_cast<qint64>(exact);
        ASSERT_EQ(checkedmath::saturatingMul(a, b), expected) << a << " * " << b;
    }
}
#endif

}  // namespace

namespace {

// What the operator types into an amount field: only plain decimals of at most two places
// become an amount; everything else is refused before it can reach the service.
TEST(MoneyFromTyped, AcceptsPlainDecimalsOfAtMostTwoPlaces) {
    // fromTyped accepts digits with an optional point and at most two decimals, and nothing else:
    // no sign, exponent, whitespace or separators. Thirteen nines with ".99" are accepted as
    // 999999999999999 fen, while "10000000000000" is refused, and "1." reads as 100.
    const struct {
        const char* text;
        std::optional<qint64> fen;
    } cases[] = {
        {"0", 0},           {"12", 1200},        {"12.5", 1250},
        {"12.50", 1250},    {".5", 50},          {"0.01", 1},
        {"115.5", 11550},   {"1.", 100},         {"9999999999999.99", 999999999999999},
        {"", std::nullopt}, {".", std::nullopt}, {"-1", std::nullopt},
        {"+5", std::nullopt},   {"abc", std::nullopt},   {"inf", std::nullopt},
        {"nan", std::nullopt},  {"1e9", std::nullopt},   {"12.345", std::nullopt},
        {"1,000", std::nullopt}, {" 5", std::nullopt},   {"5.5.5", std::nullopt},
        {"0x10", std::nullopt}, {"１２", std::nullopt},  {"10000000000000", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto amount = Money::fromTyped(QString::fromUtf8(c.text));
        ASSERT_EQ(amount.has_value(), c.fen.has_value()) << c.text;
        if (amount) {
            EXPECT_EQ(amount->fen(), *c.fen) << c.text;
        }
    }
}

// Sent to the service as a JSON number of yuan that reads back as the same fen.
TEST(MoneyYuanNumber, IsTheTwoPlaceDecimalExactly) {
    // Each amount must come back as the same fen after dump and Money::parse, and its dumped text
    // may carry at most two digits after the point.
    for (const qint64 fen : {0LL, 1LL, 10LL, 30LL, 1550LL, 11550LL, 10001LL, -150LL,
                             999999999999999LL}) {
        const json number = Money(fen).yuanNumber();
        ASSERT_TRUE(number.is_number()) << fen;
        EXPECT_EQ(Money::parse(json::parse(number.dump())).fen(), fen) << number.dump();
        const std::string text = number.dump();
        const auto point = text.find('.');
        ASSERT_NE(point, std::string::npos) << text;
        EXPECT_LE(text.size() - point - 1, 2u) << text;
    }
    // 15.50 yuan is dumped without a trailing zero.
    EXPECT_EQ(Money(1550).yuanNumber().dump(), "15.5");
    EXPECT_EQ(Money(0).yuanNumber(), json(0));
}

}  // namespace
