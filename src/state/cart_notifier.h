#pragma once

#include "data/models/pos_hold.h"

#include "state/cart_provider.h"
#include "state/cart_state.h"

#include <QObject>
#include <QSet>

#include <vector>

// The only writer of the cart. Each operation builds a new cart and publishes it.
class CartNotifier : public QObject {
    Q_OBJECT
public:
    explicit CartNotifier(CartProvider& state, QObject* parent = nullptr)
        : QObject(parent), _state(state) {}

    // One more unit of a product already in the cart (its line keeps the record it was
    // made with), or a new line of one.
    void add(const MallProduct& product);
    // 0 or less removes the product.
    void setQuantity(qint64 productId, qint64 quantity);
    void remove(qint64 productId);
    // Everything but the payment method, which the next cart keeps.
    void clear();
    void attachMember(const Member& member);
    // The payment method stays, even when it is the member's balance.
    void detachMember();
    void selectPayMethod(PayMethod method);
    void applyDiscount(const DiscountDraft& draft);
    // A held order taken back: its lines, member and discounts (only those of products on
    // the lines) replace the cart, which remembers the hold; the payment method stays.
    void resumeHold(const PosHold& hold, std::vector<CartLine> lines, const DiscountDraft& draft,
                    std::optional<Member> member);

private:
    static QSet<qint64> _ids(const std::vector<CartLine>& lines);

    CartProvider& _state;
};
