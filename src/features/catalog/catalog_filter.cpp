/*
 * Answers two questions about the catalogue in two ways: which products a category and query show,
 * and which ones Enter names. The free functions test each product through MallProduct's own
 * matchers. Index instead prepares, once per product list, one joined text per searched field plus
 * hashes of barcodes, names and pinyin, and answers from those. Index falls back to the free
 * functions when it is handed a list of another size or a query holding its separator. Both paths
 * give catalogue positions in ascending order.
 */
#include "features/catalog/catalog_filter.h"

#include <QStringView>

#include <algorithm>
#include <utility>

namespace catalog_filter {

namespace {

// The pinyin as received against the lowered query and its ü respelling.
bool pinyinIsExactly(const MallProduct& product, const ProductQuery& query) {
    // An empty variant matches nothing, so an empty respelling never equals a product's empty
    // pinyin.
    const auto is = [&](const QString& variant) {
        if (variant.isEmpty()) {
            return false;
        }
        return (product.namePinyinAbbr && *product.namePinyinAbbr == variant) ||
               (product.namePinyinFull && *product.namePinyinFull == variant);
    };
    return is(query.text) || is(query.respelled);
}

}  // namespace

// Scans every product in order, so the rows come out ascending.
std::vector<int> visibleProducts(const std::vector<MallProduct>& products,
                                 const std::optional<QString>& category, const QString& query) {
    const QString trimmed = query.trimmed();
    const ProductQuery prepared(trimmed);
    std::vector<int> rows;
    rows.reserve(products.size());
    for (int i = 0; i < int(products.size()); ++i) {
        const MallProduct& product = products[size_t(i)];
        // This compares an optional with an optional, so a product with no category is dropped
        // whenever a category is chosen.
        if (category && product.categoryName != category) {
            continue;
        }
        // Name and spec are tested against the trimmed text as typed, while barcode and pinyin go
        // through the prepared query. An empty trimmed query keeps every product of the category.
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
    std::vector<int> exactPinyin;
    std::vector<int> containing;
    for (int i = 0; i < int(products.size()); ++i) {
        const MallProduct& product = products[size_t(i)];
        // The barcode test runs for every product, even after a name hit, because a later barcode
        // hit still outranks earlier name hits. For example, if product 3 is named "x" and product
        // 7 carries barcode "x", the result is {7}.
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
        if (pinyinIsExactly(product, prepared)) {
            exactPinyin.push_back(i);
        }
        if (!exactPinyin.empty()) {
            continue;
        }
        // Unlike visibleProducts, the containing tier does not look at the spec.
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
    if (!exactPinyin.empty()) {
        return exactPinyin;
    }
    return containing;
}

namespace {

// Never typed into the search field; a query holding it is answered product by product.
constexpr QChar kSeparator(0xFFFF);

// Builds one Index::Field. begin() opens the next product's part, add() appends a text and then
// the separator, and finish() appends the end offset, so starts ends up with products + 1 entries.
// A product that adds nothing gets an empty part whose start equals the next start.
class FieldBuilder {
public:
    explicit FieldBuilder(std::size_t products) { _field.starts.reserve(products + 1); }
    void begin() { _field.starts.push_back(_field.text.size()); }
    void add(QStringView text) {
        _field.text += text;
        _field.text += kSeparator;
    }
    Index::Field finish() {
        _field.starts.push_back(_field.text.size());
        _field.text.squeeze();
        return std::move(_field);
    }

private:
    Index::Field _field;
};

// Marks the products whose part of `field` holds `needle`; one hit per product is enough,
// so the search goes on at the next product's part.
void markHolders(const Index::Field& field, QStringView needle, std::vector<char>& marks) {
    // An empty needle would be found at every position and mark every product.
    if (needle.isEmpty()) {
        return;
    }
    const QStringView all(field.text);
    std::size_t product = 0;
    qsizetype from = 0;
    // Example: names "Tea" and "Milk" give "Tea#Milk#" (with # the separator) and starts {0, 4,
    // 9}. The needle "ilk" is found at 6, product moves to 1 because starts[1] = 4 ≤ 6, and it
    // stops because starts[2] = 9 > 6. Product 1 is marked, the search resumes at 9, and it finds
    // nothing more.
    while (true) {
        const qsizetype at = all.indexOf(needle, from);
        if (at < 0) {
            return;
        }
        // `product` only moves forward because `from` only grows. A hit stays inside one part as
        // long as the needle holds no separator, which the callers check on the trimmed query.
        while (field.starts[product + 1] <= at) {
            ++product;
        }
        marks[product] = 1;
        from = field.starts[product + 1];
    }
}

// Whether the product's part of `field` holds `needle`. Written out rather than a search
// call: a part is a few characters, and the call's set-up would cost more than the search.
inline bool partHolds(const Index::Field& field, int product, QStringView needle) {
    // The size counts the part's separators too. A needle longer than the part cannot fit, and an
    // empty needle holds nothing, as in markHolders.
    const qsizetype begin = field.starts[size_t(product)];
    const qsizetype size = field.starts[size_t(product) + 1] - begin;
    const qsizetype length = needle.size();
    if (length == 0 || length > size) {
        return false;
    }
    const char16_t* part = QStringView(field.text).utf16() + begin;
    const char16_t* const last = part + (size - length);
    const char16_t* wanted = needle.utf16();
    const char16_t first = wanted[0];
    for (; part <= last; ++part) {
        if (*part == first && std::equal(wanted + 1, wanted + length, part + 1)) {
            return true;
        }
    }
    return false;
}

// hash[key] creates the list on first use. Products are added in ascending order, so checking only
// the last entry keeps each product once per key. This matters when, for example, a product's
// initials equal its full pinyin, or it carries "ABC" and "abc", which lower to one key.
void addTo(QHash<QString, std::vector<int>>& hash, const QString& key, int product) {
    std::vector<int>& products = hash[key];
    if (products.empty() || products.back() != product) {
        products.push_back(product);
    }
}

}  // namespace

Index::Index(const std::vector<MallProduct>& products) : _size(int(products.size())) {
    FieldBuilder names(products.size());
    FieldBuilder specs(products.size());
    FieldBuilder codes(products.size());
    FieldBuilder pinyins(products.size());
    _byCode.reserve(qsizetype(products.size()));
    _byName.reserve(qsizetype(products.size()));
    _categoryOf.reserve(products.size());
    for (int i = 0; i < _size; ++i) {
        const MallProduct& product = products[size_t(i)];
        // Every product opens a part in all four fields, even one without spec, barcode or pinyin,
        // so part i of each field always belongs to product i.
        for (FieldBuilder* field : {&names, &specs, &codes, &pinyins}) {
            field->begin();
        }
        names.add(product.name);
        addTo(_byName, product.name, i);
        if (product.spec) {
            specs.add(*product.spec);
        }
        for (const QString& code : product.codes) {
            // Barcodes are stored lowered in both the joined text and the hash, and both are
            // matched against prepared.text.
            const QString lowered = code.toLower();
            codes.add(lowered);
            addTo(_byCode, lowered, i);
        }
        if (product.namePinyinAbbr) {
            pinyins.add(*product.namePinyinAbbr);
            addTo(_byPinyin, *product.namePinyinAbbr, i);
        }
        if (product.namePinyinFull) {
            pinyins.add(*product.namePinyinFull);
            addTo(_byPinyin, *product.namePinyinFull, i);
        }
        // Categories are numbered in order of first appearance, so filtering compares ints per
        // product instead of strings.
        if (product.categoryName) {
            auto id = _categoryIds.find(*product.categoryName);
            if (id == _categoryIds.end()) {
                id = _categoryIds.insert(*product.categoryName, int(_categoryIds.size()));
            }
            _categoryOf.push_back(id.value());
        } else {
            _categoryOf.push_back(-1);
        }
    }
    _names = names.finish();
    _specs = specs.finish();
    _codes = codes.finish();
    _pinyins = pinyins.finish();
}

// Does not check the category: the only caller passes rows already filtered to the right one.
bool Index::_holds(int product, QStringView trimmed, const ProductQuery& prepared) const {
    // Barcodes first: while a scan is typed, they are where the hits are.
    return partHolds(_codes, product, prepared.text) || partHolds(_names, product, trimmed) ||
           partHolds(_specs, product, trimmed) ||
           partHolds(_pinyins, product, prepared.text) ||
           partHolds(_pinyins, product, prepared.respelled);
}

std::vector<int> Index::visibleProducts(const std::vector<MallProduct>& products,
                                        const std::optional<QString>& category,
                                        const QString& query,
                                        const std::vector<int>* among) const {
    const QString trimmed = query.trimmed();
    // A different size means the index was built from another list. A separator in the query could
    // match across two products' parts. Both cases go to the per-product path.
    if (int(products.size()) != _size || trimmed.contains(kSeparator)) {
        return catalog_filter::visibleProducts(products, category, query);
    }
    // The narrowed search trusts `among` for the category and visits only those rows, in their
    // given order. With an empty query it is not used.
    if (among && !trimmed.isEmpty()) {
        const ProductQuery prepared(trimmed);
        std::vector<int> rows;
        rows.reserve(among->size());
        for (const int row : *among) {
            if (_holds(row, trimmed, prepared)) {
                rows.push_back(row);
            }
        }
        return rows;
    }
    // A category no product is in shows none; -2 matches no product.
    const int wanted = !category ? -2 : _categoryIds.value(*category, -3);
    if (category && wanted == -3) {
        return {};
    }
    // With an empty query every product starts marked, so only the category decides.
    std::vector<char> marks(size_t(_size), trimmed.isEmpty() ? 1 : 0);
    if (!trimmed.isEmpty()) {
        const ProductQuery prepared(trimmed);
        markHolders(_names, trimmed, marks);
        markHolders(_specs, trimmed, marks);
        markHolders(_codes, prepared.text, marks);
        markHolders(_pinyins, prepared.text, marks);
        markHolders(_pinyins, prepared.respelled, marks);
    }
    std::vector<int> rows;
    rows.reserve(size_t(_size));
    for (int i = 0; i < _size; ++i) {
        if (marks[size_t(i)] && (!category || _categoryOf[size_t(i)] == wanted)) {
            rows.push_back(i);
        }
    }
    return rows;
}

std::vector<int> Index::enterCandidates(const std::vector<MallProduct>& products,
                                        const QString& text) const {
    const QString trimmed = text.trimmed();
    if (int(products.size()) != _size || trimmed.contains(kSeparator)) {
        return catalog_filter::enterCandidates(products, text);
    }
    if (trimmed.isEmpty()) {
        return {};
    }
    const ProductQuery prepared(trimmed);
    // Hash lookups replace the tier scan. Each list is ascending because products were added in
    // order, and the first tier with a matching key wins.
    if (const auto code = _byCode.constFind(prepared.text); code != _byCode.cend()) {
        return code.value();
    }
    if (const auto name = _byName.constFind(trimmed); name != _byName.cend()) {
        return name.value();
    }
    {
        // Both spellings of ü, each product once, in catalogue order.
        std::vector<int> exactPinyin;
        // The lookup runs even for an empty variant, but its hit is only taken when the variant is
        // non-empty.
        for (const QString& variant : {prepared.text, prepared.respelled}) {
            if (const auto hit = _byPinyin.constFind(variant);
                !variant.isEmpty() && hit != _byPinyin.cend()) {
                exactPinyin.insert(exactPinyin.end(), hit->begin(), hit->end());
            }
        }
        if (!exactPinyin.empty()) {
            // Sort and unique merge the two lists: a product can sit under both spellings, and the
            // concatenation of the two lists is not ordered.
            std::sort(exactPinyin.begin(), exactPinyin.end());
            exactPinyin.erase(std::unique(exactPinyin.begin(), exactPinyin.end()),
                              exactPinyin.end());
            return exactPinyin;
        }
    }
    // As in the per-product path, the containing tier searches names, barcodes and pinyin but not
    // specs.
    std::vector<char> marks(size_t(_size), 0);
    markHolders(_names, trimmed, marks);
    markHolders(_codes, prepared.text, marks);
    markHolders(_pinyins, prepared.text, marks);
    markHolders(_pinyins, prepared.respelled, marks);
    std::vector<int> containing;
    for (int i = 0; i < _size; ++i) {
        if (marks[size_t(i)]) {
            containing.push_back(i);
        }
    }
    return containing;
}

}  // namespace catalog_filter
