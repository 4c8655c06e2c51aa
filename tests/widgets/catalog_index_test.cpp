// The catalogue pane answers searches from an index built once per catalogue; it must
// answer exactly as the product-by-product reading of the rules does. The fixture holds
// the cases where a flat text of all products could go wrong: a query spanning two fields
// or two products, letters in either case, ü spelled v or u, missing fields, a barcode
// shared by two products or listed twice by one.
#include "features/catalog/catalog_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

MallProduct product(qint64 id, const char* name, std::optional<const char*> category,
                    std::optional<const char*> spec, QStringList codes,
                    std::optional<const char*> abbr, std::optional<const char*> full) {
    MallProduct out;
    out.id = id;
    out.name = QString::fromUtf8(name);
    if (category) {
        out.categoryName = QString::fromUtf8(*category);
    }
    if (spec) {
        out.spec = QString::fromUtf8(*spec);
    }
    out.codes = std::move(codes);
    if (abbr) {
        out.namePinyinAbbr = QString::fromUtf8(*abbr);
    }
    if (full) {
        out.namePinyinFull = QString::fromUtf8(*full);
    }
    return out;
}

std::vector<MallProduct> catalogue() {
    return {
        product(1, "绿茶", "饮料", "500ml", {"6901234567890"}, "lc", "lvcha"),
        product(2, "旅行装牙膏", "日用", std::nullopt, {"QRS-12", "qrs-12"}, "lxzyg",
                "luxingzhuangyagao"),
        product(3, "ab", "零食", "cd", {"6901234567890"}, std::nullopt, std::nullopt),
        product(4, "cd", std::nullopt, "ef", {}, "ef", std::nullopt),
        product(5, "绿茶", "饮料", "1L", {"X9"}, std::nullopt, "lvcha"),
        product(6, "", "零食", "", {"", "690"}, "", ""),
        product(7, "Milk 牛奶", "饮料", "250ML", {"6909999"}, "nn", "niunai"),
        product(8, "伊利纯牛奶", "乳制品", "250ml×12", {"6905555"}, "ylcnn", "yilichunniunai"),
    };
}

TEST(CatalogIndex, AnswersAsTheProductByProductReading) {
    const std::vector<MallProduct> products = catalogue();
    const catalog_filter::Index index(products);
    const char* const queries[] = {
        "",     "  ",     "绿茶",  " 绿茶 ", "bc",    "dc",        "de",    "c",   "cd",
        "abc",  "QRS-12", "qrs",   "lv",     "lu",    "LV",        "xing",  "lx",  "69",
        "690",  "6901234567890",   "6909999", "x9",   "X9",        "500",   "ml",  "ML",
        "Milk", "milk",   "牛奶",  "n",      "ef",    "fe",        "z",     "1L",  "0ab",
        "lc",   "LC",     "ylcnn", "lucha",  "lvch",  "niunai",    "chun",
    };
    const std::optional<QString> categories[] = {std::nullopt, QStringLiteral("饮料"),
                                                 QStringLiteral("零食"), QStringLiteral("无")};
    for (const char* typed : queries) {
        const QString query = QString::fromUtf8(typed);
        for (const auto& category : categories) {
            EXPECT_EQ(index.visibleProducts(products, category, query),
                      catalog_filter::visibleProducts(products, category, query))
                << typed << " in " << qPrintable(category.value_or(QStringLiteral("全部")));
        }
        EXPECT_EQ(index.enterCandidates(products, query),
                  catalog_filter::enterCandidates(products, query))
            << typed;
    }
}

// Typing on narrows the search to the rows the shorter text showed; whatever was typed
// before, in the same category, the answer is the full reading's.
TEST(CatalogIndex, ALongerQueryAmongTheRowsOfAShorterOneAnswersAsTheFullReading) {
    const std::vector<MallProduct> products = catalogue();
    const catalog_filter::Index index(products);
    const char* const queries[] = {"6901234567890", "lvcha", "luxing", "Milk 牛奶",
                                   "QRS-12",        "500ml", "lucha",  "绿茶"};
    const std::optional<QString> categories[] = {std::nullopt, QStringLiteral("饮料")};
    for (const char* typed : queries) {
        const QString query = QString::fromUtf8(typed);
        for (const auto& category : categories) {
            const std::vector<int> expected =
                catalog_filter::visibleProducts(products, category, query);
            // Every shorter text inside it: typed from the start, or with its start typed last.
            for (qsizetype from = 0; from < query.size(); ++from) {
                for (qsizetype length = 1; from + length <= query.size(); ++length) {
                    const QString before = query.mid(from, length);
                    const std::vector<int> among =
                        index.visibleProducts(products, category, before);
                    EXPECT_EQ(index.visibleProducts(products, category, query, &among), expected)
                        << typed << " after " << qPrintable(before) << " in "
                        << qPrintable(category.value_or(QStringLiteral("全部")));
                }
            }
        }
    }
}

TEST(CatalogIndex, KeepsFieldsAndProductsApart) {
    const std::vector<MallProduct> products = catalogue();
    const catalog_filter::Index index(products);
    // "ab" + "cd" of one product, "cd" + "ef" of the next: neither joined text is found.
    EXPECT_EQ(index.visibleProducts(products, std::nullopt, QStringLiteral("bc")),
              std::vector<int>{});
    EXPECT_EQ(index.visibleProducts(products, std::nullopt, QStringLiteral("dc")),
              std::vector<int>{});
    // A barcode two products carry adds neither; one listed twice names its product once.
    EXPECT_EQ(index.enterCandidates(products, QStringLiteral("6901234567890")),
              (std::vector<int>{0, 2}));
    EXPECT_EQ(index.enterCandidates(products, QStringLiteral("Qrs-12")), std::vector<int>{1});
    // ü typed as u finds the pinyin spelled with v, and the reverse.
    EXPECT_EQ(index.visibleProducts(products, std::nullopt, QStringLiteral("lucha")),
              (std::vector<int>{0, 4}));
    EXPECT_EQ(index.visibleProducts(products, std::nullopt, QStringLiteral("lvxing")),
              std::vector<int>{1});
}

TEST(CatalogIndex, AnswersForAnotherListProductByProduct) {
    const std::vector<MallProduct> indexed = catalogue();
    const catalog_filter::Index index(indexed);
    std::vector<MallProduct> other = catalogue();
    other.erase(other.begin());
    EXPECT_EQ(index.enterCandidates(other, QStringLiteral("绿茶")), std::vector<int>{3});
    EXPECT_EQ(index.visibleProducts(other, std::nullopt, QStringLiteral("lv")),
              (std::vector<int>{0, 3}));
}

}  // namespace

// Enter adds the product whose initials or full pinyin are exactly what was typed, even when
// other products hold the text inside theirs; a text only held leaves the choice open.
TEST(CatalogIndex, EnterTakesAnExactPinyinOverOnesThatHoldIt) {
    const std::vector<MallProduct> products = catalogue();
    const catalog_filter::Index index(products);
    const struct {
        const char* typed;
        std::vector<int> candidates;
    } cases[] = {
        {"lc", {0}},          // 绿茶, although 伊利纯牛奶's ylcnn holds lc
        {" LC ", {0}},        // case and spaces as for barcodes
        {"lvcha", {0, 4}},    // the full spelling, both 绿茶
        {"lucha", {0, 4}},    // ü typed as u
        {"ylcnn", {7}},
        {"nn", {6}},          // Milk 牛奶's initials, though ylcnn holds nn
        {"lvch", {0, 4}},     // only held: every holder, the cashier chooses
        {"niunai", {6}},      // exact full pinyin over yilichunniunai
        {"绿茶", {0, 4}},     // an exact name still comes before pinyin
    };
    for (const auto& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        EXPECT_EQ(index.enterCandidates(products, typed), c.candidates) << c.typed;
        EXPECT_EQ(catalog_filter::enterCandidates(products, typed), c.candidates) << c.typed;
    }
}
