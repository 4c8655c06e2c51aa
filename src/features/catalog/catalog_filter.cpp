#include "features/catalog/catalog_filter.h"

namespace catalog_filter {

std::vector<int> visibleProducts(const std::vector<MallProduct>& products,
                                 const std::optional<QString>& category, const QString& query) {
    const QString trimmed = query.trimmed();
    const ProductQuery prepared(trimmed);
    std::vector<int> rows;
    rows.reserve(products.size());
    for (int i = 0; i < int(products.size()); ++i) {
        const MallProduct& product = products[size_t(i)];
        if (category && product.categoryName != category) {
            continue;
        }
        if (!trimmed.isEmpty() && !product.name.contains(trimmed) &&
            !(product.spec && product.spec->contains(trimmed)) &&
            !product.matchesCodePartially(prepared) && !product.matchesPinyin(prepared)) {
            continue;
        }
        rows.push_back(i);
    }
    return rows;
}

std::vector<int> enterCandidates(const std::vector<MallProduct>& products, const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const ProductQuery prepared(trimmed);
    std::vector<int> exactCode;
    std::vector<int> exactName;
    std::vector<int> containing;
    for (int i = 0; i < int(products.size()); ++i) {
        const MallProduct& product = products[size_t(i)];
        if (product.matchesCodeExactly(prepared)) {
            exactCode.push_back(i);
        }
        // Only the first non-empty group counts; skip work for the later ones.
        if (!exactCode.empty()) {
            continue;
        }
        if (product.name == trimmed) {
            exactName.push_back(i);
        }
        if (!exactName.empty()) {
            continue;
        }
        if (product.name.contains(trimmed) || product.matchesCodePartially(prepared) ||
            product.matchesPinyin(prepared)) {
            containing.push_back(i);
        }
    }
    if (!exactCode.empty()) {
        return exactCode;
    }
    if (!exactName.empty()) {
        return exactName;
    }
    return containing;
}

}  // namespace catalog_filter
