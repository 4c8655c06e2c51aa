/*
 * Measures the catalogue pane's product search over a generated catalogue of 200 or 20 000
 * products, for seven typed queries. catalogue() builds the products deterministically from a
 * fixed seed, so every run and every query sees the same data. filterBenchmark() runs keep() over
 * each product once per iteration. It reports how many products matched and how many products were
 * checked per second.
 */
#include "data/models/mall_product.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <array>
#include <random>
#include <utility>
#include <vector>

namespace {

// Characters that make plausible product names, with their pinyin (ü written as v, as
// the service does for some products and not for others).
constexpr std::array<std::pair<const char*, const char*>, 40> kSyllables = {{
    {"苹", "ping"}, {"果", "guo"},  {"香", "xiang"}, {"蕉", "jiao"},  {"牛", "niu"},
    {"奶", "nai"},  {"绿", "lv"},   {"茶", "cha"},   {"面", "mian"},  {"包", "bao"},
    {"鸡", "ji"},   {"蛋", "dan"},  {"酸", "suan"},  {"辣", "la"},    {"薯", "shu"},
    {"片", "pian"}, {"可", "ke"},   {"乐", "le"},    {"矿", "kuang"}, {"泉", "quan"},
    {"水", "shui"}, {"饼", "bing"}, {"干", "gan"},   {"巧", "qiao"},  {"克", "ke"},
    {"力", "li"},   {"咖", "ka"},   {"啡", "fei"},   {"米", "mi"},    {"油", "you"},
    {"盐", "yan"},  {"糖", "tang"}, {"醋", "cu"},    {"酱", "jiang"}, {"鱼", "yu"},
    {"肉", "rou"},  {"菜", "cai"},  {"瓜", "gua"},   {"桃", "tao"},   {"旅", "lv"},
}};

constexpr std::array<const char*, 6> kSpecs = {"500g", "1L", "250ml*6", "大包装", "袋", "12枚"};

// The fixed seed 7 makes the names, pinyin and barcodes the same on every run.
std::vector<MallProduct> catalogue(int count) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> syllable(0, static_cast<int>(kSyllables.size()) - 1);
    std::uniform_int_distribution<int> length(2, 6);
    std::uniform_int_distribution<long long> barcode(0, 99'999'999'999LL);
    std::vector<MallProduct> products;
    products.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        MallProduct product;
        product.id = i + 1;
        QString abbr;
        QString full;
        // Each name takes 2 to 6 characters. The abbreviation is the first letter of each
        // character's pinyin, so 苹果 gives "pingguo" and "pg".
        const int characters = length(random);
        for (int c = 0; c < characters; ++c) {
            const auto& [hanzi, pinyin] = kSyllables[static_cast<std::size_t>(syllable(random))];
            product.name += QString::fromUtf8(hanzi);
            full += QString::fromLatin1(pinyin);
            abbr += QLatin1Char(pinyin[0]);
        }
        // The suffix i % 97 (product 100 gets "3") makes names repeat at most in their characters,
        // not exactly.
        product.name += QString::number(i % 97);
        product.namePinyinAbbr = abbr;
        product.namePinyinFull = full;
        // Specs cycle with the index: product 0 gets "500g", product 2 gets "250ml*6", and product
        // 6 starts again at "500g".
        product.spec = QString::fromUtf8(kSpecs[static_cast<std::size_t>(i) % kSpecs.size()]);
        // A 13-digit barcode: "69" and then the random number zero-padded to 11 digits, so 123
        // becomes "6900000000123".
        product.codes = {QStringLiteral("69%1").arg(barcode(random), 11, 10, QLatin1Char('0'))};
        if (i % 4 == 0) {
            // Only every fourth product (index 0, 4, 8, …) carries a second, "SKU-<index>" code.
            // The "sku-12" query targets these, typed in lower case.
            product.codes << QStringLiteral("SKU-%1").arg(i);
        }
        product.salesPrice = Money(100 + i);
        products.push_back(std::move(product));
    }
    return products;
}

// The catalogue pane's search: name or spec containing the query, a barcode containing
// it, or the pinyin. The query is prepared once per search, as the pane does.
bool keep(const MallProduct& product, const QString& text, const ProductQuery& query) {
    // The checks stop at the first match, so a product matched by its name never reaches the code
    // or pinyin checks.
    return product.name.contains(text) || (product.spec && product.spec->contains(text)) ||
           product.matchesCodePartially(query) || product.matchesPinyin(query);
}

void filterBenchmark(benchmark::State& state, const char* typed) {
    // The catalogue is built outside the timed loop; only the search is measured.
    const auto products = catalogue(static_cast<int>(state.range(0)));
    const QString text = QString::fromUtf8(typed).trimmed();
    std::size_t found = 0;
    for (auto _ : state) {
        // The query is built inside the loop, so its preparation counts in each search's time,
        // once per search and not once per product.
        const ProductQuery query(text);
        found = 0;
        for (const MallProduct& product : products) {
            found += keep(product, text, query) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    // Holds the match count of the last iteration; every iteration counts the same products.
    state.counters["found"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FilterName(benchmark::State& state) {
    filterBenchmark(state, "苹果");
}
void BM_FilterSpec(benchmark::State& state) {
    filterBenchmark(state, "250ml");
}
void BM_FilterPartialCode(benchmark::State& state) {
    filterBenchmark(state, "0123");
}
void BM_FilterPartialSku(benchmark::State& state) {
    filterBenchmark(state, "sku-12");
}
void BM_FilterPinyin(benchmark::State& state) {
    filterBenchmark(state, "pingguo");
}
void BM_FilterPinyinVariant(benchmark::State& state) {
    // No full pinyin here contains "lu" as written, since 绿 and 旅 are stored as "lv".
    filterBenchmark(state, "lu");
}
void BM_FilterNoMatch(benchmark::State& state) {
    // No generated name, spec or pinyin contains "zz", so every product goes through all four
    // checks.
    filterBenchmark(state, "zzqx");
}

}  // namespace

BENCHMARK(BM_FilterName)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterSpec)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterPartialCode)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterPartialSku)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterPinyin)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterPinyinVariant)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterNoMatch)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond);
