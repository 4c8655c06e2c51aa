#pragma once

#include "data/models/mall_product.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

// Which products the catalogue grid shows, and which ones a submitted search text
// names. Both answer with positions in the catalogue's product list, in its order.
namespace catalog_filter {

// Kept: in the category (none means every category), and, for a non-empty query,
// the name or spec holds it as typed, a barcode holds it, or the pinyin does.
std::vector<int> visibleProducts(const std::vector<MallProduct>& products,
                                 const std::optional<QString>& category, const QString& query);

// What Enter in the search field would add, over the whole catalogue whatever the
// category: the products carrying the text as a barcode; else those named exactly so;
// else those whose pinyin initials or full pinyin are exactly the text; else those whose
// name, barcode or pinyin holds it. One candidate is added; more or none leave the choice
// to the cashier. An exact match wins over products that merely contain the text, so
// "lc" adds 绿茶 although 伊利纯牛奶's initials hold "lc" too.
std::vector<int> enterCandidates(const std::vector<MallProduct>& products, const QString& text);

// The same two answers from texts prepared once per catalogue: every keystroke of a scan
// searches 20 000 products, and lowering each barcode per product per key cost more than
// the search. Each searched field of all products is one text, a product's part ended by
// a separator, so a search is one pass over it; barcodes and names are also hashed for
// Enter. Built from the list it is then asked about.
class Index {
public:
    Index() = default;
    explicit Index(const std::vector<MallProduct>& products);

    // `among`, when given, holds the rows a query contained in this one showed in the same
    // category: a product that holds the longer text holds the shorter, so only those are
    // searched (the first digits of a barcode leave few rows to look at for the next one).
    std::vector<int> visibleProducts(const std::vector<MallProduct>& products,
                                     const std::optional<QString>& category,
                                     const QString& query,
                                     const std::vector<int>* among = nullptr) const;
    std::vector<int> enterCandidates(const std::vector<MallProduct>& products,
                                     const QString& text) const;

    // One field of every product, in catalogue order.
    struct Field {
        QString text;
        std::vector<qsizetype> starts;  // where each product's part begins; one more at the end
    };

private:
    // Whether product `product` holds the query in any searched field.
    bool _holds(int product, QStringView trimmed, const ProductQuery& prepared) const;

    int _size = 0;
    Field _names;
    Field _specs;
    Field _codes;    // in lower case
    Field _pinyins;  // abbreviation and full spelling, as received
    QHash<QString, std::vector<int>> _byCode;  // lower-case barcode
    QHash<QString, std::vector<int>> _byName;
    QHash<QString, std::vector<int>> _byPinyin;  // initials and full spelling, as received
    QHash<QString, int> _categoryIds;
    std::vector<int> _categoryOf;  // -1: the product has no category
};

}  // namespace catalog_filter
