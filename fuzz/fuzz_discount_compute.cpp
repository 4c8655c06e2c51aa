// DiscountCalculator::compute over arbitrary amounts, quantities and typed values: the
// books always balance and no figure overflows.
#include "core/utils/discount_calculator.h"
#include "fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

namespace {

// Half the inputs get no discount. The rest get a percent or amount discount whose value is up to
// 24 bytes of arbitrary text, so malformed values reach the calculator.
std::optional<AppliedDiscount> discountFrom(FuzzedDataProvider& input) {
    if (!input.ConsumeBool()) {
        return std::nullopt;
    }
    const DiscountKind kind = input.ConsumeBool() ? DiscountKind::percent : DiscountKind::amount;
    return AppliedDiscount{kind, QString::fromStdString(input.ConsumeRandomLengthString(24))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The index 0 to 2 picks one of the first three entries of RoundOffMode::values().
    const RoundOffMode roundOff =
        RoundOffMode::values()[input.ConsumeIntegralInRange<std::size_t>(0, 2)];
    const auto order = discountFrom(input);
    std::vector<DiscountLineInput> lines;
    const auto count = input.ConsumeIntegralInRange<std::size_t>(0, 64);
    // The loop also stops once the input runs dry, so short inputs give fewer lines than count.
    for (std::size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        DiscountLineInput line;
        line.productId = input.ConsumeIntegral<qint64>();
        // Prices and quantities come either from a small range that includes a few negatives or
        // from the whole qint64 range, which drives the overflow checks.
        line.unitPrice = input.ConsumeBool() ? input.ConsumeIntegralInRange<qint64>(-10, 100000)
                                             : input.ConsumeIntegral<qint64>();
        line.quantity = input.ConsumeBool() ? input.ConsumeIntegralInRange<qint64>(-2, 50)
                                            : input.ConsumeIntegral<qint64>();
        line.discount = discountFrom(input);
        lines.push_back(std::move(line));
    }

    const DiscountResult result = DiscountCalculator::compute(lines, order, roundOff);
    // Each input line must give exactly one result line, in the same order; the loop below checks
    // that order by productId.
    FUZZ_CHECK(result.lines.size() == lines.size());
    Money nets;
    Money origins;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const DiscountLineResult& line = result.lines[i];
        FUZZ_CHECK(line.productId == lines[i].productId);
        // No line may end up below zero or above its original amount.
        FUZZ_CHECK(line.net >= Money(0) && line.net <= line.origin);
        nets += line.net;
        origins += line.origin;
    }
    // The line totals must add up to the result's totals, and the discount must split exactly into
    // its item, order and round-off parts.
    FUZZ_CHECK(nets == result.payableFee);
    FUZZ_CHECK(origins == result.originFee);
    FUZZ_CHECK(result.discountFee ==
               result.itemDiscountFee + result.orderDiscountFee + result.roundOffFee);
    FUZZ_CHECK(result.payableFee == result.originFee - result.discountFee);
    // When the mode has a rounding unit, the payable amount in fen must be a whole multiple of it.
    if (const auto unit = roundOff.unit()) {
        FUZZ_CHECK(result.payableFee.fen() % *unit == 0);
    }
    return 0;
}
