#pragma once

#include "core/utils/money.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// A search text prepared once for matching many products: trimmed and in lower case, and
// for pinyin its second spelling of ü (a query holding a v is also tried with u, else one
// holding a u also with v; never both ways).
struct ProductQuery {
    explicit ProductQuery(const QString& text);

    QString text;
    QString respelled;  // empty when the text has neither letter

    bool isEmpty() const { return text.isEmpty(); }
};

// A product of the shop's mall catalogue, from GET /api/merchant/mall/v1/mall_products.
// Cart lines and held orders keep their own copies of it.
struct MallProduct {
    qint64 id = 0;
    QString name;
    QString avatar;  // picture address
    Money salesPrice;
    std::optional<Money> memberPrice;
    QString unit;  // counting word, e.g. 件
    std::optional<QString> categoryName;
    std::optional<QString> spec;
    // None: the shop does not count this product's stock, so it never runs out.
    std::optional<double> stock;
    std::optional<QString> code;
    QStringList codes;  // barcodes
    std::optional<QString> namePinyinAbbr;
    std::optional<QString> namePinyinFull;

    // Throws JsonFormatError when `id` is not a JSON integer.
    static MallProduct fromJson(const nlohmann::json& data);

    // The member price only when it is a real reduction: above zero, below the sales price.
    Money priceFor(bool isMember) const;
    // A barcode equal to the query, ignoring case and the query's surrounding spaces.
    bool matchesCodeExactly(const QString& query) const;
    bool matchesCodeExactly(const ProductQuery& query) const;
    // A barcode containing the query, ignoring case and the query's surrounding spaces.
    bool matchesCodePartially(const QString& query) const;
    bool matchesCodePartially(const ProductQuery& query) const;
    // The query in either pinyin text; ü may be typed as v or u, whichever the service used.
    bool matchesPinyin(const QString& query) const;
    bool matchesPinyin(const ProductQuery& query) const;

    bool operator==(const MallProduct&) const = default;
};
