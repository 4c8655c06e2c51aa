#pragma once

#include <QObject>

#include <vector>

struct CartState;

// The lines the cashier ticked for a discount of their own, in ticking order. It may name
// products that have left the cart since: putting one back brings its tick back too, as it
// did before it went.
class CartSelection : public QObject {
    Q_OBJECT
public:
    explicit CartSelection(QObject* parent = nullptr);

    const std::vector<qint64>& ids() const { return _ids; }
    // The ticked products still on `cart`, in ticking order.
    std::vector<qint64> onCart(const CartState& cart) const;

    void toggle(qint64 productId);
    void clear();

signals:
    void changed();

private:
    std::vector<qint64> _ids;
};
