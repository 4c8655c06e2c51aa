#pragma once

#include <QStackedWidget>

#include <map>
#include <vector>

class CartLineRow;
class ImageCache;
class QScrollArea;
class QVBoxLayout;
struct CartState;
struct DiscountResult;

// The cart's lines, one row per product kept and updated in place (a scan must not rebuild
// the list), or "购物车为空" when there are none.
class CartLineList : public QStackedWidget {
    Q_OBJECT
public:
    explicit CartLineList(ImageCache& images, QWidget* parent = nullptr);

    // `amounts` is the cart's own calculation; `locked`: the service is working on the cart.
    void setLines(const CartState& cart, const DiscountResult& amounts,
                  const std::vector<qint64>& selected, bool locked);

    std::vector<CartLineRow*> lineRows() const;
    CartLineRow* rowFor(qint64 productId) const;
    QWidget* emptyView() const { return _emptyView; }

signals:
    void toggleRequested(qint64 productId);
    void quantityRequested(qint64 productId, qint64 quantity);
    void removeRequested(qint64 productId);

private:
    void _refreshPicture(const QString& address);
    CartLineRow* _newRow(qint64 productId, QWidget* parent);
    CartLineRow* _takeRow(qint64 productId);
    void _prepareSpareRows();

    ImageCache& _images;
    QWidget* _emptyView = nullptr;
    QScrollArea* _lineScroll = nullptr;
    QVBoxLayout* _lineLayout = nullptr;
    std::map<qint64, CartLineRow*> _rows;
    // Hidden rows already styled and laid out: a new row's first polish and layout took
    // most of a scan's time, so they are made while the cashier is idle.
    std::vector<CartLineRow*> _spareRows;
    bool _spareQueued = false;
};
