/*
 * Unit tests for reading MallProduct and MallCategory from JSON and for MallProduct's code and
 * pinyin matching. Missing or null fields must give the same record as default construction, and
 * text fields take the jsonText form of any scalar. The id, and a category's sort, must be
 * integers, or the whole record fails with JsonFormatError. Prices are read into Money, stock
 * follows a fallback chain, and each matcher is checked with both a raw QString and a prepared
 * ProductQuery so both paths give the same answer.
 */
#include "data/models/mall_product.h"
#include "core/api/json_reader.h"
#include "data/models/mall_category.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Money counts hundredths, so the text "12.80" becomes 1280 and the number 9.9 becomes 990. The
// integer stock 30 becomes the double 30.0, and codes keep their array order.
TEST(MallProduct, ReadsEveryField) {
    const json data = {{"id", 42},
                       {"name", "红富士苹果"},
                       {"avatar", "https://img.example/apple.png"},
                       {"sales_price", "12.80"},
                       {"member_price", 9.9},
                       {"unit", "斤"},
                       {"category_name", "水果"},
                       {"spec", "500g"},
                       {"available_stock", 30},
                       {"code", "A-1"},
                       {"codes", {"6901234567890", "X1"}},
                       {"name_pinyin_abbr", "hfspg"},
                       {"name_pinyin_full", "hongfushipingguo"}};
    const MallProduct product = MallProduct::fromJson(data);
    EXPECT_EQ(product.id, 42);
    EXPECT_EQ(product.name, QStringLiteral("红富士苹果"));
    EXPECT_EQ(product.avatar, QStringLiteral("https://img.example/apple.png"));
    EXPECT_EQ(product.salesPrice, Money(1280));
    EXPECT_EQ(product.memberPrice, Money(990));
    EXPECT_EQ(product.unit, QStringLiteral("斤"));
    EXPECT_EQ(product.categoryName, QStringLiteral("水果"));
    EXPECT_EQ(product.spec, QStringLiteral("500g"));
    EXPECT_EQ(product.stock, 30.0);
    EXPECT_EQ(product.code, QStringLiteral("A-1"));
    EXPECT_EQ(product.codes, (QStringList{QStringLiteral("6901234567890"), QStringLiteral("X1")}));
    EXPECT_EQ(product.namePinyinAbbr, QStringLiteral("hfspg"));
    EXPECT_EQ(product.namePinyinFull, QStringLiteral("hongfushipingguo"));
}

TEST(MallProduct, MissingAndNullFieldsTakeDefaults) {
    // The record is built twice, once from an empty object and once from every key set to null,
    // on_hand_count included. Both must equal a default record.
    for (const json& data : {json::object(), json{{"id", nullptr},
                                                  {"name", nullptr},
                                                  {"avatar", nullptr},
                                                  {"sales_price", nullptr},
                                                  {"member_price", nullptr},
                                                  {"unit", nullptr},
                                                  {"category_name", nullptr},
                                                  {"spec", nullptr},
                                                  {"available_stock", nullptr},
                                                  {"on_hand_count", nullptr},
                                                  {"code", nullptr},
                                                  {"codes", nullptr},
                                                  {"name_pinyin_abbr", nullptr},
                                                  {"name_pinyin_full", nullptr}}}) {
        EXPECT_EQ(MallProduct::fromJson(data), MallProduct{}) << data.dump();
    }
}

TEST(MallProduct, TextFieldsTakeTheTextFormOfAnyValue) {
    // Numbers keep their jsonText form, so 12.0 stays "12.0", and booleans become "true" or
    // "false".
    const MallProduct product = MallProduct::fromJson({{"name", 123},
                                                       {"spec", 2.5},
                                                       {"code", true},
                                                       {"category_name", 7},
                                                       {"name_pinyin_full", 12.0},
                                                       {"unit", false}});
    EXPECT_EQ(product.name, QStringLiteral("123"));
    EXPECT_EQ(product.spec, QStringLiteral("2.5"));
    EXPECT_EQ(product.code, QStringLiteral("true"));
    EXPECT_EQ(product.categoryName, QStringLiteral("7"));
    EXPECT_EQ(product.namePinyinFull, QStringLiteral("12.0"));
    EXPECT_EQ(product.unit, QStringLiteral("false"));
}

TEST(MallProduct, IdOfTheWrongTypeFailsTheRecord) {
    // Unlike the text fields, id accepts only an integer: numeric text, a fraction, a boolean, an
    // object and an array all throw.
    for (const json& id : {json("42"), json(4.2), json(true), json::object(), json::array()}) {
        EXPECT_THROW(MallProduct::fromJson({{"id", id}}), JsonFormatError) << id.dump();
    }
}

TEST(MallProduct, PricesAreReadWithMoneyRules) {
    // The integer 12 becomes 1200. Unreadable text or an object gives Money(0) rather than an
    // error.
    EXPECT_EQ(MallProduct::fromJson({{"sales_price", 12}}).salesPrice, Money(1200));
    EXPECT_EQ(MallProduct::fromJson({{"sales_price", "abc"}}).salesPrice, Money(0));
    EXPECT_EQ(MallProduct::fromJson({{"sales_price", json::object()}}).salesPrice, Money(0));
    EXPECT_EQ(MallProduct::fromJson({{"member_price", "abc"}}).memberPrice, Money(0));
    // An explicit member_price of 0 holds Money(0), while a missing member_price leaves the
    // optional empty.
    EXPECT_EQ(MallProduct::fromJson({{"member_price", 0}}).memberPrice, Money(0));
    EXPECT_EQ(MallProduct::fromJson(json::object()).memberPrice, std::nullopt);
}

// An expected stock of nullopt means the stock is unlimited.
struct StockCase {
    const char* name;
    json data;
    std::optional<double> stock;
};

TEST(MallProduct, StockRule) {
    // Stock is counted unless stock_managed is exactly boolean false. available_stock is used
    // whenever it is present and not null, and on_hand_count is read only when it is missing or
    // null. Numbers and trimmed numeric text are accepted and negatives are kept. Text that cannot
    // be read, empty text, booleans and objects all mean unlimited, and an unreadable
    // available_stock does not fall back to on_hand_count.
    const std::vector<StockCase> cases = {
        {"not managed means unlimited",
         {{"stock_managed", false}, {"available_stock", 0}},
         std::nullopt},
        {"managed flag missing counts the stock", {{"available_stock", 0}}, 0.0},
        {"managed true", {{"stock_managed", true}, {"available_stock", 5}}, 5.0},
        {"managed given as text is not false",
         {{"stock_managed", "false"}, {"available_stock", 5}},
         5.0},
        {"managed 0 is not false", {{"stock_managed", 0}, {"available_stock", 5}}, 5.0},
        {"on hand when available missing", {{"on_hand_count", "12.5"}}, 12.5},
        {"on hand when available null", {{"available_stock", nullptr}, {"on_hand_count", 3}}, 3.0},
        {"available wins over on hand", {{"available_stock", 2}, {"on_hand_count", 9}}, 2.0},
        {"fractional number", {{"available_stock", 2.5}}, 2.5},
        {"numeric text trimmed", {{"available_stock", " 7 "}}, 7.0},
        {"negative", {{"available_stock", -1}}, -1.0},
        {"unreadable text is unlimited", {{"available_stock", "many"}}, std::nullopt},
        {"empty text is unlimited", {{"available_stock", ""}}, std::nullopt},
        {"boolean is unlimited", {{"available_stock", true}}, std::nullopt},
        {"object is unlimited", {{"available_stock", json::object()}}, std::nullopt},
        {"neither given is unlimited", json::object(), std::nullopt},
        {"unreadable available does not fall back",
         {{"available_stock", "x"}, {"on_hand_count", 4}},
         std::nullopt},
    };
    for (const auto& [name, data, stock] : cases) {
        EXPECT_EQ(MallProduct::fromJson(data).stock, stock) << name;
    }
}

TEST(MallProduct, CodesKeepTextFormsAndDropEmptiesOnly) {
    // Only array entries become codes. Empty strings and nulls, whose text form is empty, are
    // dropped, but surrounding spaces are kept. Numbers and booleans take their text form, and a
    // codes value that is not an array gives an empty list.
    const struct {
        json codes;
        QStringList expected;
    } cases[] = {
        {json::array({6901234, ""}), {QStringLiteral("6901234")}},
        {json::array({" ab ", "", "CD", 1.5, true, nullptr}),
         {QStringLiteral(" ab "), QStringLiteral("CD"), QStringLiteral("1.5"),
          QStringLiteral("true")}},
        {json("6901234"), {}},
        {json::object({{"a", "1"}}), {}},
        {json(), {}},
    };
    for (const auto& [codes, expected] : cases) {
        EXPECT_EQ(MallProduct::fromJson({{"codes", codes}}).codes, expected) << codes.dump();
    }
}

TEST(MallProduct, PriceForMembersOnlyWhenARealReduction) {
    // With a sales price of 10 (1000), a member pays the member price only when it lies strictly
    // between 0 and the sales price. 8 gives 800 and the text "9.99" gives 999, while 0, -1, 10,
    // 12 and a missing value all leave 1000. A non-member always pays 1000.
    const struct {
        json memberPrice;
        bool isMember;
        qint64 price;
    } cases[] = {
        {json(8), true, 800},   {json(8), false, 1000},    {json(0), true, 1000},
        {json(10), true, 1000}, {json(12), true, 1000},    {json(), true, 1000},
        {json(-1), true, 1000}, {json("9.99"), true, 999},
    };
    for (const auto& [memberPrice, isMember, price] : cases) {
        const auto product =
            MallProduct::fromJson({{"sales_price", 10}, {"member_price", memberPrice}});
        EXPECT_EQ(product.priceFor(isMember), Money(price))
            << memberPrice.dump() << " member " << isMember;
    }
}

// Builds a default product that has only its codes set.
MallProduct withCodes(QStringList codes) {
    MallProduct product;
    product.codes = std::move(codes);
    return product;
}

TEST(MallProduct, CodeMatching) {
    const MallProduct product = withCodes({QStringLiteral("ab-12x"), QStringLiteral("6901234")});
    // The query is trimmed and compared without regard to case. An exact match must equal a whole
    // stored code, while a partial match may sit anywhere inside one, so "0123" is found in
    // "6901234". "ab-12x9" is longer than any code and fails both, and an empty or blank query
    // matches nothing.
    const struct {
        const char* query;
        bool exactly;
        bool partially;
    } cases[] = {
        {"AB-12X", true, true},    {"  Ab-12x \n", true, true}, {"6901234", true, true},
        {"b-12", false, true},     {"B-12", false, true},       {"0123", false, true},
        {"ab-12x9", false, false}, {"", false, false},          {"   ", false, false},
        {"zz", false, false},
    };
    for (const auto& [query, exactly, partially] : cases) {
        const QString text = QString::fromUtf8(query);
        EXPECT_EQ(product.matchesCodeExactly(text), exactly) << query;
        EXPECT_EQ(product.matchesCodePartially(text), partially) << query;
        EXPECT_EQ(product.matchesCodeExactly(ProductQuery(text)), exactly) << query;
        EXPECT_EQ(product.matchesCodePartially(ProductQuery(text)), partially) << query;
    }
    EXPECT_TRUE(withCodes({QStringLiteral("ABC")}).matchesCodeExactly(QStringLiteral("abc")));
    // Stored codes are not trimmed.
    EXPECT_FALSE(withCodes({QStringLiteral(" abc")}).matchesCodeExactly(QStringLiteral("abc")));
    // A partial match still finds "abc" inside the untrimmed " abc".
    EXPECT_TRUE(withCodes({QStringLiteral(" abc")}).matchesCodePartially(QStringLiteral("abc")));
    // A product with no codes matches nothing.
    EXPECT_FALSE(MallProduct{}.matchesCodePartially(QStringLiteral("a")));
}

// Builds a default product that has only the two optional pinyin fields set.
MallProduct withPinyin(std::optional<QString> abbr, std::optional<QString> full) {
    MallProduct product;
    product.namePinyinAbbr = std::move(abbr);
    product.namePinyinFull = std::move(full);
    return product;
}

// The trimmed, lowercased query must appear somewhere in the abbreviation or in the full pinyin,
// so "ngg" matches "pingguo". The query is also tried with its one respelling between v and u, and
// the stored text is neither trimmed nor lowercased.
TEST(MallProduct, PinyinMatching) {
    const struct {
        const char* abbr;
        const char* full;
        const char* query;
        bool matches;
    } cases[] = {
        {"pg", "pingguo", "pingguo", true},
        {"pg", "pingguo", " PG ", true},
        {"pg", "pingguo", "ngg", true},
        {"pg", "pingguo", "xg", false},
        {"pg", "pingguo", "", false},
        {"pg", "pingguo", "   ", false},
        {"lc", "lucha", "lv", true},  // v typed, u stored
        {"lc", "lvcha", "lv", true},
        {"lc", "lvcha", "lu", true},  // u typed, v stored
        {"lc", "lucha", "lu", true},
        {"", "luucha", "luv", true},   // v present: tried as luv and luu
        {"", "lvvcha", "luv", false},  // never as lvv
        {"", "luvcha", "luv", true},
        {"LC", "LVCHA", "lv", false},  // stored pinyin is compared as received
        {"", "", "a", false},
    };
    for (const auto& [abbr, full, query, matches] : cases) {
        const MallProduct product = withPinyin(QString::fromUtf8(abbr), QString::fromUtf8(full));
        const QString text = QString::fromUtf8(query);
        EXPECT_EQ(product.matchesPinyin(text), matches) << abbr << "/" << full << " ~ " << query;
        EXPECT_EQ(product.matchesPinyin(ProductQuery(text)), matches)
            << abbr << "/" << full << " ~ " << query;
    }
    const QString pg = QStringLiteral("pg");
    // "pg" is not inside "pingguo", so once the abbreviation is missing the full form alone cannot
    // match it.
    EXPECT_FALSE(withPinyin(std::nullopt, QStringLiteral("pingguo")).matchesPinyin(pg));
    EXPECT_TRUE(withPinyin(pg, std::nullopt).matchesPinyin(pg));
    EXPECT_FALSE(withPinyin(std::nullopt, std::nullopt).matchesPinyin(pg));
}

// text is the trimmed, lowercased query. If it holds a v, respelled turns every v into u.
// Otherwise every u becomes v, and respelled is empty when neither letter appears. "Ü" lowercases
// to "ü", which is not u, so it gets no respelling.
TEST(ProductQuery, PreparesTheTextOnceWithOneRespelling) {
    const struct {
        const char* typed;
        const char* text;
        const char* respelled;
    } cases[] = {
        {"  LV ", "lv", "lu"}, {"lu", "lu", "lv"}, {"luv", "luv", "luu"},
        {"pg", "pg", ""},      {"   ", "", ""},    {"Ü", "ü", ""},
    };
    for (const auto& [typed, text, respelled] : cases) {
        const ProductQuery query{QString::fromUtf8(typed)};
        EXPECT_EQ(query.text, QString::fromUtf8(text)) << typed;
        EXPECT_EQ(query.respelled, QString::fromUtf8(respelled)) << typed;
    }
}

TEST(MallCategory, ReadsNameAndAvatarAndChecksIdAndSort) {
    // The result equals a category built from name and avatar alone, so a valid id and sort are
    // checked for type without changing what compares equal.
    EXPECT_EQ(
        MallCategory::fromJson({{"id", 3}, {"sort", 1}, {"name", "水果"}, {"avatar", "a.png"}}),
        (MallCategory{QStringLiteral("水果"), QStringLiteral("a.png")}));
    EXPECT_EQ(MallCategory::fromJson(json::object()), MallCategory{});
    // A null id or sort is accepted, and the numeric name takes its text form.
    EXPECT_EQ(MallCategory::fromJson({{"name", 12}, {"id", nullptr}, {"sort", nullptr}}).name,
              QStringLiteral("12"));
    for (const char* key : {"id", "sort"}) {
        // For both id and sort, numeric text, a fraction, a boolean and an array each make the
        // category fail.
        for (const json& bad : {json("3"), json(1.5), json(false), json::array()}) {
            EXPECT_THROW(MallCategory::fromJson({{key, bad}}), JsonFormatError)
                << key << " " << bad.dump();
        }
    }
}

}  // namespace
