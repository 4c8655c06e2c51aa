/*
 * Reads vouchers as looked up and as verified at the counter, reads gift cards, and names voucher
 * sources. Counts go through wholeUnits, which drops fractions and bounds the value. Money totals
 * stay yuan doubles and reach the screen through Money. Voucher item lists are read leniently by
 * listFrom, while a gift card's items must be a list when present. Fields read with (void) are
 * read and then dropped.
 */
#include "data/models/pos_redemption.h"

#include "core/api/json_reader.h"
#include "core/utils/money.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace {

// A JSON number as whole units, the fraction cut off; 0 when missing.
qint64 wholeUnits(const JsonReader& reader, std::string_view key) {
    // A missing quantity gives 0 through numberOr's fallback.
    const double value = reader.numberOr(key, 0);
    if (!std::isfinite(value)) {
        return 0;
    }
    constexpr double kMax = 9.0e15;  // far beyond any count, still exact in a double
    // Example: 2.7 gives 2, −2.7 gives −2, and 1e20 is held at 9e15; NaN and infinities already
    // returned 0 above.
    return static_cast<qint64>(std::trunc(std::clamp(value, -kMax, kMax)));
}

QString moneyText(std::optional<double> yuan) {
    // An absent total shows as zero yuan rather than as a blank.
    return Money::fromYuan(yuan.value_or(0)).yuan();
}

// The items of a record must be a list when they are there at all.
void requireList(const JsonReader& reader, std::string_view key) {
    const nlohmann::json& value = reader.raw(key);
    // Null passes; an object, text or number throws with the key's path.
    if (!value.is_null() && !value.is_array()) {
        throw JsonFormatError(reader.pathOf(key), "a list");
    }
}

}  // namespace

const QList<VoucherSource>& voucherSources() {
    // Built once on first use and returned by reference from then on.
    static const QList<VoucherSource> sources = {
        {QStringLiteral("internal"), QStringLiteral("本店券")},
        {QStringLiteral("meituan"), QStringLiteral("美团")},
        {QStringLiteral("douyin"), QStringLiteral("抖音")},
    };
    return sources;
}

QString voucherSourceName(const QString& code) {
    for (const VoucherSource& source : voucherSources()) {
        if (source.code == code) {
            return source.name;
        }
    }
    // An unknown code is returned unchanged, so "other" shows as "other".
    return code;
}

VoucherItem VoucherItem::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    VoucherItem item;
    item.mallProductName = reader.text("mall_product_name");
    item.quantity = wholeUnits(reader, "quantity");
    item.totalAmount = reader.numberOr("total_amount", 0);
    (void)reader.optNumber("mall_product_id");
    (void)reader.optNumber("price");
    return item;
}

QList<VoucherItem> VoucherItem::listFrom(const nlohmann::json& value) {
    QList<VoucherItem> items;
    // Anything but a list gives no items instead of throwing; entries that are not objects are
    // skipped.
    if (!value.is_array()) {
        return items;
    }
    for (const nlohmann::json& entry : value) {
        if (entry.is_object()) {
            items << fromJson(entry);
        }
    }
    return items;
}

QString VoucherItem::totalAmountLabel() const {
    return Money::fromYuan(totalAmount).yuan();
}

VoucherLookup VoucherLookup::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    VoucherLookup lookup;
    lookup.voucherCode = reader.text("voucher_code");
    // A missing source falls back to "internal", which voucherSourceName shows as 本店券.
    lookup.source = reader.text("source", QStringLiteral("internal"));
    lookup.templateName = reader.text("template_name");
    lookup.total = reader.optNumber("total");
    // Items are read leniently here, unlike a gift card's.
    lookup.items = VoucherItem::listFrom(reader.raw("items"));
    (void)reader.text("template_id");
    (void)reader.text("target_module");
    (void)reader.text("order_type");
    return lookup;
}

QString VoucherLookup::totalLabel() const {
    return moneyText(total);
}

VoucherVerifyResult VoucherVerifyResult::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    VoucherVerifyResult result;
    result.orderNumber = reader.optText("order_number");
    // An answer without a total leaves total empty, and totalLabel then shows zero.
    result.total = reader.optNumber("total");
    result.items = VoucherItem::listFrom(reader.raw("items"));
    (void)reader.optInt("id");
    (void)reader.optInt("order_id");
    (void)reader.text("voucher_code");
    (void)reader.text("source");
    (void)reader.text("order_type");
    return result;
}

QString VoucherVerifyResult::totalLabel() const {
    return moneyText(total);
}

GiftCardItem GiftCardItem::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    GiftCardItem item;
    item.materialName = reader.text("material_name");
    // Gift card item counts are cut to whole units the same way as voucher items.
    item.quantity = wholeUnits(reader, "quantity");
    (void)reader.optNumber("material_id");
    return item;
}

GiftCard GiftCard::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    GiftCard card;
    card.cardNo = reader.text("card_no");
    card.status = reader.text("status");
    card.statusZh = reader.text("status_zh");
    card.templateName = reader.optText("template_name");
    card.beginAt = reader.optText("begin_at");
    card.endAt = reader.optText("end_at");
    card.usedAt = reader.optText("used_at");
    card.orderNumber = reader.optText("order_number");
    // Unlike the voucher lists, items that are present but not a list throw here.
    requireList(reader, "items");
    for (const nlohmann::json& entry : reader.objects("items")) {
        card.items << GiftCardItem::fromJson(entry);
    }
    (void)reader.optInt("id");
    (void)reader.optBool("off_need_code");
    return card;
}

QString GiftCard::displayName() const {
    // A missing template name and an empty one both fall back to the generic 礼品卡.
    return templateName && !templateName->isEmpty() ? *templateName : QStringLiteral("礼品卡");
}
