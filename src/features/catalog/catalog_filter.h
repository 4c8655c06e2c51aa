#pragma once

#include "data/models/mall_product.h"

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
// else those whose name, barcode or pinyin holds it. One candidate is added; more or
// none leave the choice to the cashier.
std::vector<int> enterCandidates(const std::vector<MallProduct>& products, const QString& text);

}  // namespace catalog_filter
