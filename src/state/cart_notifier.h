#pragma once

#include "data/models/pos_hold.h"

#include "state/cart_provider.h"
#include "state/cart_state.h"

#include <QObject>
#include <QSet>

#include <vector>

// What the service is doing with the cart, if anything. While it works on the cart, the
// cart must not change: the answer would leave a scan out of the order and then empty the
// cart it was scanned into.
enum class CartLock { none, checkout, hold, shopSwitch };

// The only writer of the cart. Each operation builds a new cart and publishes it.
// While the cart is locked the operations that change lines, member or discounts refuse
// (returning false) and the cart stays as it was; the payment method stays free.
class CartNotifier : public QObject {
    Q_OBJECT
public:
    explicit CartNotifier(CartProvider& state, QObject* parent = nullptr)
        : QObject(parent), _state(state) {}

    // One more unit of a product already in the cart (its line keeps the record it was
    // made with), or a new line of one.
    bool add(const MallProduct& product);
    // 0 or less removes the product.
    bool setQuantity(qint64 productId, qint64 quantity);
    bool remove(qint64 productId);
    // Everything but the payment method, which the next cart keeps.
    bool clear();
    bool attachMember(const Member& member);
    // The payment method stays, even when it is the member's balance.
    bool detachMember();
    void selectPayMethod(PayMethod method);
    bool applyDiscount(const DiscountDraft& draft);
    // A held order taken back: its lines, member and discounts (only those of products on
    // the lines) replace the cart, which remembers the hold; the payment method stays.
    bool resumeHold(const PosHold& hold, std::vector<CartLine> lines, const DiscountDraft& draft,
                    std::optional<Member> member);

    // --- the service at work on the cart -------------------------------------------------
    CartLock lock() const { return _lock; }
    bool isLocked() const { return _lock != CartLock::none; }
    // What a refused change tells the cashier: "正在结算，请稍候", "正在挂单，请稍候" or
    // "正在切换店铺，请稍候".
    QString lockedMessage() const;
    // Locks the cart for a request; false when it is locked already (one at a time).
    bool lockFor(CartLock reason);
    void unlock();
    // The service took the cart (an order was placed, or the cart was held): it is emptied
    // and unlocked. Done here rather than by the screen that asked, so that it happens even
    // when that screen has closed meanwhile.
    void handOver();
    // Empties the cart whatever its lock: the operator or the shop is going away.
    void reset();

signals:
    void lockChanged();

private:
    static QSet<qint64> _ids(const std::vector<CartLine>& lines);
    void _empty();

    CartProvider& _state;
    CartLock _lock = CartLock::none;
};
