/*
 * Turns a catalogue product object into a MallProduct and matches it against search text. Stock
 * prefers the available count and is dropped for unmanaged products. Matching normalizes the text
 * once in ProductQuery; callers scanning many products should build one query and use those
 * overloads, since the QString overloads rebuild it per call.
 */
#include "data/models/mall_product.h"

#include "core/api/json_reader.h"
#include "core/utils/decimal_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// A number is taken as is; any other non-null value goes to parseDecimalText after trimming, so "
// 12.5 " is read as 12.5.
std::optional<double> readStock(const JsonReader& reader) {
    const auto& managed = reader.raw("stock_managed");
    // A missing or non-boolean stock_managed counts as managed; only a literal false means
    // uncounted.
    if (managed.is_boolean() && !managed.get<bool>()) {
        return std::nullopt;
    }
    // available_stock is preferred whenever it is present; on_hand_count is read only without it.
    const auto& value =
        reader.has("available_stock") ? reader.raw("available_stock") : reader.raw("on_hand_count");
    if (value.is_null()) {
        return std::nullopt;
    }
    if (value.is_number()) {
        return value.get<double>();
    }
    return parseDecimalText(QStringView(jsonText(value)).trimmed());
}

}  // namespace

MallProduct MallProduct::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    MallProduct product;
    product.id = reader.intOr("id", 0);
    product.name = reader.text("name");
    product.avatar = reader.text("avatar");
    product.salesPrice = Money::parse(reader.raw("sales_price"));
    // Parsed only when sent, so an absent member price stays none and priceFor falls back to the
    // sales price.
    if (reader.has("member_price")) {
        product.memberPrice = Money::parse(reader.raw("member_price"));
    }
    product.unit = reader.text("unit");
    product.categoryName = reader.optText("category_name");
    product.spec = reader.optText("spec");
    product.stock = readStock(reader);
    product.code = reader.optText("code");
    if (auto codes = reader.texts("codes")) {
        // Empty barcodes are dropped; codes stays empty when the service sent no list.
        codes->removeAll(QString());
        product.codes = std::move(*codes);
    }
    product.namePinyinAbbr = reader.optText("name_pinyin_abbr");
    product.namePinyinFull = reader.optText("name_pinyin_full");
    return product;
}

Money MallProduct::priceFor(bool isMember) const {
    // Example: sales 10 and member 8 give a member 8; a member price of 0 or 12 gives 10.
    if (isMember && memberPrice && *memberPrice > Money(0) && *memberPrice < salesPrice) {
        return *memberPrice;
    }
    return salesPrice;
}

// Example: "  LV " becomes "lv", which is respelled "lu". "luv" holds a v, so only v is swapped,
// giving "luu".
ProductQuery::ProductQuery(const QString& query) : text(query.trimmed().toLower()) {
    if (text.contains(QLatin1Char('v'))) {
        respelled = QString(text).replace(QLatin1Char('v'), QLatin1Char('u'));
    } else if (text.contains(QLatin1Char('u'))) {
        respelled = QString(text).replace(QLatin1Char('u'), QLatin1Char('v'));
    }
}

bool MallProduct::matchesCodeExactly(const QString& query) const {
    return matchesCodeExactly(ProductQuery(query));
}

bool MallProduct::matchesCodeExactly(const ProductQuery& query) const {
    if (query.isEmpty()) {
        return false;
    }
    return std::any_of(codes.begin(), codes.end(),
                       [&query](const QString& code) { return code.toLower() == query.text; });
}

bool MallProduct::matchesCodePartially(const QString& query) const {
    return matchesCodePartially(ProductQuery(query));
}

bool MallProduct::matchesCodePartially(const ProductQuery& query) const {
    if (query.isEmpty()) {
        return false;
    }
    return std::any_of(codes.begin(), codes.end(), [&query](const QString& code) {
        return code.toLower().contains(query.text);
    });
}

bool MallProduct::matchesPinyin(const QString& query) const {
    return matchesPinyin(ProductQuery(query));
}

bool MallProduct::matchesPinyin(const ProductQuery& query) const {
    if (query.isEmpty()) {
        return false;
    }
    // The product's pinyin is compared as received; a missing one matches nothing.
    const QStringView abbr = namePinyinAbbr ? QStringView(*namePinyinAbbr) : QStringView();
    const QStringView full = namePinyinFull ? QStringView(*namePinyinFull) : QStringView();
    const auto holds = [&](const QString& variant) {
        return abbr.contains(variant) || full.contains(variant);
    };
    // Example: the query "lv" misses a full pinyin "lu" as typed but matches through its
    // respelling "lu".
    return holds(query.text) || (!query.respelled.isEmpty() && holds(query.respelled));
}
