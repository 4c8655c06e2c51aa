#pragma once

#include "data/models/mall_product.h"
#include "features/catalog/catalog_filter.h"

#include <QAbstractListModel>
#include <QString>

#include <optional>
#include <vector>

// The products the grid shows: the catalogue narrowed by category and query. Each row
// gives the texts its card paints, so assistive technology reads what is on screen.
class CatalogModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ProductIdRole = Qt::UserRole + 1,
        AvatarRole,
        PriceTextRole,        // "¥8.00": the price the cart would charge
        StrikePriceTextRole,  // the sales price shown struck through; empty when none
        StockTextRole,
        OutOfStockRole,
    };

    explicit CatalogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces the catalogue and shows it through the current filter.
    void setProducts(std::vector<MallProduct> products);
    const std::vector<MallProduct>& products() const { return _products; }
    // The same catalogue with other stock figures: the cards of `productIds` repaint, the
    // filter, the scroll position and the search index stand.
    void updateStock(const std::vector<MallProduct>& products, const QList<qint64>& productIds);
    void setFilter(const std::optional<QString>& category, const QString& query);
    // What Enter on `text` would add: positions in products() (catalog_filter).
    std::vector<int> enterCandidates(const QString& text) const;
    // Member prices are shown only for an active member of the cart.
    void setMemberPricing(bool memberPricing);
    bool memberPricing() const { return _memberPricing; }

    const MallProduct& productAt(int row) const { return _products[size_t(_visible[size_t(row)])]; }

    static QString stockText(const MallProduct& product);
    static bool isOutOfStock(const MallProduct& product);
    // The sales price to strike through beside the member price, or empty.
    static QString strikePriceText(const MallProduct& product, bool memberPricing);

private:
    void _refilter(bool narrows);

    std::vector<MallProduct> _products;
    catalog_filter::Index _index;
    std::vector<int> _visible;
    std::optional<QString> _category;
    QString _query;
    bool _memberPricing = false;
};
