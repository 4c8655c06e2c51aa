/*
 * Serves the catalogue grid. _products holds every product, and _visible holds the catalogue
 * positions of the rows shown. _index is rebuilt whenever the list is replaced and computes those
 * positions from the chosen category and query. The roles give each row's name, prices, stock text
 * and out-of-stock flag, and member pricing switches which price they show. setFilter reuses the
 * current rows when the new query only narrows the old one, and a refilter that yields the same
 * rows leaves the view untouched.
 */
#include "features/catalog/catalog_model.h"

#include "core/theme/plain_text.h"
#include "features/catalog/catalog_filter.h"

#include <QStringList>

CatalogModel::CatalogModel(QObject* parent) : QAbstractListModel(parent) {}

int CatalogModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(_visible.size());
}

QString CatalogModel::stockText(const MallProduct& product) {
    // Without a stock value, stock is not tracked: the row reads unlimited and is never out of
    // stock.
    if (!product.stock) {
        return QStringLiteral("库存不限");
    }
    if (*product.stock <= 0) {
        return QStringLiteral("缺货");
    }
    // 15 significant digits: 12.0 reads 12, 2.5 stays 2.5, no binary noise.
    const QString count = QString::number(*product.stock, 'g', 15);
    // Example: a stock of 3 with unit 箱 reads 库存 3箱, and an empty unit falls back to 件.
    const QString unit = product.unit.isEmpty() ? QStringLiteral("件") : product.unit;
    return QStringLiteral("库存 %1%2").arg(count, unit);
}

bool CatalogModel::isOutOfStock(const MallProduct& product) {
    return product.stock && *product.stock <= 0;
}

QString CatalogModel::strikePriceText(const MallProduct& product, bool memberPricing) {
    // A struck-through sales price appears only with member pricing on, a positive member price,
    // and that price strictly below the sales price. For example, sales 1000 fen with member 800
    // fen strikes the sales price, while member 1000 fen strikes nothing.
    if (!memberPricing || !product.memberPrice || product.memberPrice->fen() <= 0 ||
        *product.memberPrice >= product.salesPrice) {
        return {};
    }
    return product.salesPrice.display();
}

QVariant CatalogModel::data(const QModelIndex& index, int role) const {
    // Rows outside the visible list get an empty value, so a stale index reads nothing.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const MallProduct& product = productAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return product.name;
        case Qt::ToolTipRole:
            return plainToolTip(product.name);
        case Qt::AccessibleTextRole: {
            // Reads the same pieces the card shows, in order and joined by spaces, leaving out the
            // strike price when there is none.
            QStringList parts{product.name, product.priceFor(_memberPricing).display()};
            const QString strike = strikePriceText(product, _memberPricing);
            if (!strike.isEmpty()) {
                parts << strike;
            }
            parts << stockText(product);
            return parts.join(QLatin1Char(' '));
        }
        case ProductIdRole:
            return product.id;
        case AvatarRole:
            return product.avatar;
        case PriceTextRole:
            return product.priceFor(_memberPricing).display();
        case StrikePriceTextRole:
            return strikePriceText(product, _memberPricing);
        case StockTextRole:
            return stockText(product);
        case OutOfStockRole:
            return isOutOfStock(product);
        default:
            return {};
    }
}

Qt::ItemFlags CatalogModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // An out-of-stock card cannot be tapped, and says so to assistive technology.
    return isOutOfStock(productAt(index.row())) ? Qt::ItemNeverHasChildren
                                                : Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> CatalogModel::roleNames() const {
    // Keeps the base role names and adds one per custom role, so consumers that look roles up by
    // name can read them.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ProductIdRole, "productId");
    names.insert(AvatarRole, "avatar");
    names.insert(PriceTextRole, "priceText");
    names.insert(StrikePriceTextRole, "strikePriceText");
    names.insert(StockTextRole, "stockText");
    names.insert(OutOfStockRole, "outOfStock");
    return names;
}

void CatalogModel::setProducts(std::vector<MallProduct> products) {
    beginResetModel();
    _products = std::move(products);
    // The index is rebuilt before filtering because Index answers from its prepared texts only
    // while the list sizes match. Otherwise it falls back to the per-product search.
    _index = catalog_filter::Index(_products);
    _visible = _index.visibleProducts(_products, _category, _query);
    endResetModel();
}

void CatalogModel::updateStock(const std::vector<MallProduct>& products,
                               const QList<qint64>& productIds) {
    // A different count means the product list changed shape, so everything is rebuilt. Otherwise
    // only stock is copied, and only where the same id sits at the same position, so an entry that
    // moved elsewhere keeps its old stock.
    if (products.size() != _products.size()) {
        setProducts(products);
        return;
    }
    for (size_t i = 0; i < _products.size(); ++i) {
        if (productIds.contains(_products[i].id) && _products[i].id == products[i].id) {
            _products[i].stock = products[i].stock;
        }
    }
    // Rows are not refiltered, since the filter looks at category and text but never at stock.
    for (int row = 0; row < rowCount(); ++row) {
        if (productIds.contains(productAt(row).id)) {
            emit dataChanged(index(row), index(row));
        }
    }
}

void CatalogModel::setFilter(const std::optional<QString>& category, const QString& query) {
    if (category == _category && query == _query) {
        return;
    }
    // A longer query in the same category can only show fewer of the rows shown now.
    const QString before = _query.trimmed();
    // Example: "69" then "690" in the same category narrows, so only the rows "69" showed are
    // searched. The category must be unchanged because that search does not recheck it.
    const bool narrows =
        category == _category && !before.isEmpty() && query.trimmed().contains(before);
    _category = category;
    _query = query;
    _refilter(narrows);
}

std::vector<int> CatalogModel::enterCandidates(const QString& text) const {
    return _index.enterCandidates(_products, text);
}

void CatalogModel::setMemberPricing(bool memberPricing) {
    if (memberPricing == _memberPricing) {
        return;
    }
    _memberPricing = memberPricing;
    if (!_visible.empty()) {
        // Every row's price, strike price and accessible text depend on the flag. An empty list is
        // skipped because index(-1) would be invalid.
        emit dataChanged(index(0), index(rowCount() - 1));
    }
}

void CatalogModel::_refilter(bool narrows) {
    // _visible is read before it is replaced, and the result is a new vector.
    std::vector<int> visible =
        _index.visibleProducts(_products, _category, _query, narrows ? &_visible : nullptr);
    // Same rows mean no reset, so the grid does not forget its hovered card.
    if (visible == _visible) {
        return;
    }
    beginResetModel();
    _visible = std::move(visible);
    endResetModel();
}
