#pragma once

#include "core/utils/money.h"

#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;
struct CartLine;

// What one row of the cart shows, worked out by the pane from one computation of the
// whole cart.
struct CartLineView {
    QString name;
    Money unitPrice;
    QString unit;               // "件" when the product has none
    bool memberPrice = false;   // the member price applies
    QString picture;            // address; empty shows the shopping bag
    std::optional<QString> discountTag;  // the line discount's short form
    qint64 quantity = 1;
    Money net;
    Money total;  // before any reduction; shown struck through when it differs from net
    bool selected = false;

    bool operator==(const CartLineView&) const = default;
};

// One line of the cart: tick, picture, name and price, − quantity +, amounts, remove.
// Tapping the row anywhere but its buttons ticks it too.
class CartLineRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPictureSize = 36;
    static constexpr int kAmountWidth = 62;

    CartLineRow(qint64 productId, QWidget* parent = nullptr);

    // The rows' looks, set once on the list that holds them; a row switches between them
    // with its "selected" property and its net's "reduced" property.
    static QString styleSheet();

    qint64 productId() const { return _productId; }
    // A row prepared ahead of a scan learns its product when the list takes it.
    void setProductId(qint64 productId) { _productId = productId; }
    void setView(const CartLineView& view);
    const CartLineView& view() const { return _view; }
    // Rows after the first draw a thin divider at their top, `indent` in from both sides.
    void setDividerAbove(bool shown, int indent);
    // The product picture arrived (or failed): draw it (or keep the bag).
    void setPicture(const QPixmap& picture);

    QToolButton* toggleButton() const { return _toggle; }
    QToolButton* minusButton() const { return _minus; }
    QToolButton* plusButton() const { return _plus; }
    QToolButton* removeButton() const { return _remove; }
    QLabel* nameLabel() const { return _name; }
    QLabel* priceLabel() const { return _price; }
    QLabel* discountTagLabel() const { return _tag; }
    QLabel* quantityLabel() const { return _quantity; }
    QLabel* netLabel() const { return _net; }
    QLabel* totalLabel() const { return _total; }

signals:
    void toggleRequested(qint64 productId);
    void quantityRequested(qint64 productId, qint64 quantity);
    void removeRequested(qint64 productId);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _elideName();

    qint64 _productId;
    CartLineView _view;
    bool _shown = false;
    bool _dividerAbove = false;
    int _dividerIndent = 0;
    QToolButton* _toggle;
    QLabel* _picture;
    QLabel* _name;
    QLabel* _price;
    QLabel* _tag;
    QToolButton* _minus;
    QLabel* _quantity;
    QToolButton* _plus;
    QLabel* _net;
    QLabel* _total;
    QToolButton* _remove;
};
