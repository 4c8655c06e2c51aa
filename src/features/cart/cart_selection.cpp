/*
 * A list of ticked product ids kept in ticking order, toggled one id at a time and filtered
 * against the cart on read.
 */
#include "features/cart/cart_selection.h"

#include "state/cart_state.h"

#include <algorithm>

CartSelection::CartSelection(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("cartSelection"));
}

std::vector<qint64> CartSelection::onCart(const CartState& cart) const {
    const QSet<qint64> ids = cart.productIds();
    std::vector<qint64> out;
    // Walks the ticks, not the cart, so the result keeps the ticking order.
    for (const qint64 id : _ids) {
        if (ids.contains(id)) {
            out.push_back(id);
        }
    }
    return out;
}

void CartSelection::toggle(qint64 productId) {
    const auto it = std::find(_ids.begin(), _ids.end(), productId);
    if (it != _ids.end()) {
        _ids.erase(it);
    } else {
        _ids.push_back(productId);
    }
    emit changed();
}

void CartSelection::clear() {
    // Clearing an empty list emits nothing.
    if (_ids.empty()) {
        return;
    }
    _ids.clear();
    emit changed();
}
