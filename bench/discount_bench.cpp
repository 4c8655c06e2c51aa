/*
 * Times DiscountCalculator::compute over carts of 1 to 1 000 lines. Each cart is built once from a
 * fixed seed, outside the timed loop, with a 95 percent order discount and jiao rounding.
 */
#include "core/utils/discount_calculator.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// A realistic cart: mixed prices and quantities, a third of the lines with their own
// discount, an order discount and rounding, so every step of the calculation runs.
std::vector<DiscountLineInput> cart(int lineCount) {
    // Seed 42 gives the same prices (1 to 100 000) and quantities (1 to 5) on every run.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<qint64> price(1, 100'000);
    std::uniform_int_distribution<qint64> quantity(1, 5);
    std::vector<DiscountLineInput> lines;
    lines.reserve(static_cast<std::size_t>(lineCount));
    for (int i = 0; i < lineCount; ++i) {
        DiscountLineInput line{i + 1, QStringLiteral("商品%1").arg(i), price(random),
                               quantity(random), std::nullopt};
        if (i % 3 == 0) {
            line.discount = i % 2 == 0
                                ? AppliedDiscount{DiscountKind::percent, QStringLiteral("88")}
                                : AppliedDiscount{DiscountKind::amount, QStringLiteral("1.5")};
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void BM_DiscountCompute(benchmark::State& state) {
    const auto lines = cart(static_cast<int>(state.range(0)));
    const std::optional<AppliedDiscount> order =
        AppliedDiscount{DiscountKind::percent, QStringLiteral("95")};
    for (auto _ : state) {
        DiscountResult result = DiscountCalculator::compute(lines, order, RoundOffMode::jiao);
        benchmark::DoNotOptimize(result);
    }
    // Throughput is counted in cart lines, so sizes can be compared per line.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_DiscountCompute)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
