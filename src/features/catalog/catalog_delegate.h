#pragma once

#include <QStyledItemDelegate>

class ImageCache;

// Paints one product card (picture tile, name, price line) straight from the model's
// roles: no widget per product, so thousands of cards filter and scroll smoothly.
class CatalogDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRadius = 12;
    static constexpr int kPadding = 12;
    static constexpr int kTileSize = 56;
    static constexpr int kLift = 2;

    explicit CatalogDelegate(ImageCache& images, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a card's picture tile sits inside its resting card rectangle, for cards painted
    // with `font`: kTileSize square while the name and the price line fit below it, smaller
    // on the short cards of a narrow grid, so the texts never run into each other.
    static QRect tileRect(const QRect& card, const QFont& font);

private:
    ImageCache& _images;
};
