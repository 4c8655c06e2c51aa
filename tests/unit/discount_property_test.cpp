#include "core/utils/discount_calculator.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace {

// Random carts against the promises every screen relies on: the line nets add up to the
// payable amount, which is the origin minus the discounts; no net is negative or above
// its origin; rounding leaves whole jiao or yuan; the order of the lines does not change
// the totals.
//
// The default run checks enough carts to stay quick in a debug build; set
// MALLPOS_DISCOUNT_CARTS (for example to 1000000) for the long run. The seed is fixed, or
// taken from MALLPOS_DISCOUNT_SEED, and every failure names the cart's number to replay.

constexpr qint64 kDefaultCarts = 50000;

qint64 cartCount() {
    bool ok = false;
    const qint64 count = qEnvironmentVariable("MALLPOS_DISCOUNT_CARTS").toLongLong(&ok);
    return ok && count > 0 ? count : kDefaultCarts;
}

std::uint64_t seed() {
    bool ok = false;
    const auto value = qEnvironmentVariable("MALLPOS_DISCOUNT_SEED").toULongLong(&ok);
    return ok ? value : 20250307u;
}

class CartGenerator {
public:
    explicit CartGenerator(std::uint64_t seed) : _random(seed) {
        // Typed values, including the ones that must take nothing.
        for (const char* text : {"0", "100", "120", "abc", "", "85", "8.5", "99.99", "0.01",
                                 "1.2.3", ".", "-5", "1e2", "50", "33.3", "12.345", "0.005"}) {
            _fixedValues.push_back(QString::fromLatin1(text));
        }
    }

    std::vector<DiscountLineInput> lines() {
        const int count = static_cast<int>(uniform(0, 50));
        std::vector<DiscountLineInput> out;
        out.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            DiscountLineInput input;
            input.productId = i + 1;
            input.unitPrice = pickPrice();
            input.quantity = uniform(0, 3) == 0 ? uniform(1, 100) : uniform(1, 3);
            input.discount = uniform(0, 3) == 0 ? discount() : std::nullopt;
            out.push_back(std::move(input));
        }
        return out;
    }

    std::optional<AppliedDiscount> orderDiscount() {
        return uniform(0, 1) == 0 ? discount() : std::nullopt;
    }

    RoundOffMode roundOff() {
        static constexpr std::array<RoundOffMode::Value, 3> modes = RoundOffMode::values();
        return modes[static_cast<std::size_t>(uniform(0, 2))];
    }

private:
    qint64 uniform(qint64 low, qint64 high) {
        return std::uniform_int_distribution<qint64>(low, high)(_random);
    }

    qint64 pickPrice() {
        switch (uniform(0, 5)) {
            case 0:
                return 0;
            case 1:
                return uniform(1, 99);  // small prices make rounding differences common
            default:
                return uniform(0, 1'000'000);
        }
    }

    std::optional<AppliedDiscount> discount() {
        const DiscountKind kind = uniform(0, 1) == 0 ? DiscountKind::percent : DiscountKind::amount;
        QString value;
        switch (uniform(0, 2)) {
            case 0:
                value = _fixedValues[static_cast<std::size_t>(
                    uniform(0, static_cast<qint64>(_fixedValues.size()) - 1))];
                break;
            case 1:
                value = QString::number(uniform(0, 100));
                break;
            default:  // up to three decimals: percent up to 100, amount up to ¥20 000
                value = QString::number(static_cast<double>(uniform(0, 100'000)) /
                                            (kind == DiscountKind::percent ? 1000.0 : 5.0),
                                        'f', 3);
                break;
        }
        return AppliedDiscount{kind, value};
    }

    std::mt19937_64 _random;
    std::vector<QString> _fixedValues;
};

void checkInvariants(const std::vector<DiscountLineInput>& lines, const DiscountResult& result,
                     RoundOffMode roundOff, qint64 cart) {
    ASSERT_EQ(result.lines.size(), lines.size()) << "cart " << cart;
    qint64 nets = 0;
    qint64 origins = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = result.lines[i];
        ASSERT_EQ(line.productId, lines[i].productId) << "cart " << cart;
        ASSERT_EQ(line.origin.fen(), lines[i].unitPrice * lines[i].quantity) << "cart " << cart;
        ASSERT_GE(line.net.fen(), 0) << "cart " << cart << " line " << i;
        ASSERT_LE(line.net, line.origin) << "cart " << cart << " line " << i;
        nets += line.net.fen();
        origins += line.origin.fen();
    }
    ASSERT_EQ(nets, result.payableFee.fen()) << "cart " << cart;
    ASSERT_EQ(origins, result.originFee.fen()) << "cart " << cart;
    ASSERT_EQ(result.discountFee,
              result.itemDiscountFee + result.orderDiscountFee + result.roundOffFee)
        << "cart " << cart;
    ASSERT_EQ(result.payableFee, result.originFee - result.discountFee) << "cart " << cart;
    ASSERT_GE(result.itemDiscountFee.fen(), 0) << "cart " << cart;
    ASSERT_GE(result.orderDiscountFee.fen(), 0) << "cart " << cart;
    ASSERT_GE(result.roundOffFee.fen(), 0) << "cart " << cart;
    if (const auto unit = roundOff.unit()) {
        ASSERT_EQ(result.payableFee.fen() % *unit, 0) << "cart " << cart;
        ASSERT_LT(result.roundOffFee.fen(), *unit) << "cart " << cart;
    } else {
        ASSERT_EQ(result.roundOffFee.fen(), 0) << "cart " << cart;
    }
}

TEST(DiscountProperty, RandomCartsKeepTheBooksStraight) {
    const qint64 carts = cartCount();
    CartGenerator generator(seed());
    qint64 withRounding = 0;
    qint64 withOrderDiscount = 0;
    for (qint64 cart = 0; cart < carts; ++cart) {
        std::vector<DiscountLineInput> lines = generator.lines();
        const auto order = generator.orderDiscount();
        const RoundOffMode roundOff = generator.roundOff();
        const DiscountResult result = DiscountCalculator::compute(lines, order, roundOff);
        checkInvariants(lines, result, roundOff, cart);
        withRounding += result.roundOffFee.fen() > 0 ? 1 : 0;
        withOrderDiscount += result.orderDiscountFee.fen() > 0 ? 1 : 0;

        if (cart % 8 == 0 && lines.size() > 1) {
            std::reverse(lines.begin(), lines.end());
            const DiscountResult reversed = DiscountCalculator::compute(lines, order, roundOff);
            ASSERT_EQ(reversed.payableFee, result.payableFee) << "cart " << cart;
            ASSERT_EQ(reversed.discountFee, result.discountFee) << "cart " << cart;
            ASSERT_EQ(reversed.roundOffFee, result.roundOffFee) << "cart " << cart;
            ASSERT_EQ(reversed.orderDiscountFee, result.orderDiscountFee) << "cart " << cart;
        }
    }
    // The generator must actually reach the interesting paths.
    EXPECT_GT(withRounding, carts / 10);
    EXPECT_GT(withOrderDiscount, carts / 10);
}

}  // namespace
