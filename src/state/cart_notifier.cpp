/*
 * Every cart change copies the current lines out of the provider, edits the copy and publishes a
 * whole new state with `set`. The lock is kept apart from that state. The change operations check
 * it first, while `handOver` and `reset` skip the check by going straight to `_empty` and then
 * unlocking.
 */
#include "state/cart_notifier.h"

#include <algorithm>
#include <iterator>

QSet<qint64> CartNotifier::_ids(const std::vector<CartLine>& lines) {
    QSet<qint64> ids;
    for (const CartLine& line : lines) {
        ids.insert(line.product.id);
    }
    return ids;
}

bool CartNotifier::add(const MallProduct& product) {
    if (isLocked()) {
        return false;
    }
    const CartState& cart = _state.value();
    std::vector<CartLine> lines = cart.lines;
    const auto existing = std::find_if(lines.begin(), lines.end(), [&](const CartLine& line) {
        return line.product.id == product.id;
    });
    // Duplicate scans merge: adding a product already on a line raises that line by one, e.g.
    // quantity 2 becomes 3, instead of making a second line.
    if (existing != lines.end()) {
        *existing = existing->copyWith(existing->quantity + 1);
    } else {
        lines.push_back(CartLine{product, 1});
    }
    _state.set(cart.copyWith({.lines = std::move(lines)}));
    return true;
}

bool CartNotifier::setQuantity(qint64 productId, qint64 quantity) {
    if (isLocked()) {
        return false;
    }
    // Zero or negative goes through `remove`, so the product's discount goes with its line; a
    // positive quantity leaves the discounts as they are.
    if (quantity <= 0) {
        return remove(productId);
    }
    const CartState& cart = _state.value();
    std::vector<CartLine> lines = cart.lines;
    for (CartLine& line : lines) {
        if (line.product.id == productId) {
            line = line.copyWith(quantity);
        }
    }
    _state.set(cart.copyWith({.lines = std::move(lines)}));
    return true;
}

bool CartNotifier::remove(qint64 productId) {
    if (isLocked()) {
        return false;
    }
    const CartState& cart = _state.value();
    std::vector<CartLine> lines;
    lines.reserve(cart.lines.size());
    std::copy_if(cart.lines.begin(), cart.lines.end(), std::back_inserter(lines),
                 [productId](const CartLine& line) { return line.product.id != productId; });
    // The discount draft is cut down to the products still on lines, so removing a discounted item
    // also removes its discount.
    DiscountDraft discount = cart.discount.retainProducts(_ids(lines));
    _state.set(cart.copyWith({.lines = std::move(lines), .discount = std::move(discount)}));
    return true;
}

bool CartNotifier::clear() {
    if (isLocked()) {
        return false;
    }
    _empty();
    return true;
}

void CartNotifier::_empty() {
    const CartState& cart = _state.value();
    _state.set(cart.copyWith({.lines = std::vector<CartLine>(),
                              .discount = DiscountDraft::empty(),
                              .clearMember = true,
                              .clearHold = true}));
}

bool CartNotifier::attachMember(const Member& member) {
    if (isLocked()) {
        return false;
    }
    _state.set(_state.value().copyWith({.member = member}));
    return true;
}

bool CartNotifier::detachMember() {
    if (isLocked()) {
        return false;
    }
    _state.set(_state.value().copyWith({.clearMember = true}));
    return true;
}

void CartNotifier::selectPayMethod(PayMethod method) {
    _state.set(_state.value().copyWith({.payMethod = method}));
}

bool CartNotifier::applyDiscount(const DiscountDraft& draft) {
    if (isLocked()) {
        return false;
    }
    const CartState& cart = _state.value();
    // Discounts on products not in the cart are dropped at once: a draft for products 1 and 7,
    // applied to a cart holding only product 1, keeps just the one for 1.
    _state.set(cart.copyWith({.discount = draft.retainProducts(cart.productIds())}));
    return true;
}

bool CartNotifier::resumeHold(const PosHold& hold, std::vector<CartLine> lines,
                              const DiscountDraft& draft, std::optional<Member> member) {
    if (isLocked()) {
        return false;
    }
    // Starts from a fresh state rather than a copy of the current cart, so nothing of the cart
    // being replaced survives except the payment method copied next.
    CartState cart;
    cart.payMethod = _state.value().payMethod;
    cart.discount = draft.retainProducts(_ids(lines));
    cart.lines = std::move(lines);
    cart.member = std::move(member);
    cart.holdId = hold.id;
    cart.holdLabel = hold.label();
    _state.set(std::move(cart));
    return true;
}

QString CartNotifier::lockedMessage() const {
    switch (_lock) {
        case CartLock::checkout:
            return QStringLiteral("正在结算，请稍候");
        case CartLock::hold:
            return QStringLiteral("正在挂单，请稍候");
        case CartLock::shopSwitch:
            return QStringLiteral("正在切换店铺，请稍候");
        case CartLock::none:
            break;
    }
    return QString();
}

bool CartNotifier::lockFor(CartLock reason) {
    // Refusing a second lock keeps one request at a time; locking with `none` is refused too, as
    // it would lock nothing.
    if (isLocked() || reason == CartLock::none) {
        return false;
    }
    _lock = reason;
    emit lockChanged();
    return true;
}

void CartNotifier::unlock() {
    if (_lock == CartLock::none) {
        return;
    }
    _lock = CartLock::none;
    emit lockChanged();
}

void CartNotifier::handOver() {
    // Empties before unlocking, so by the time `lockChanged` listeners see the cart free it is
    // already empty.
    _empty();
    unlock();
}

void CartNotifier::reset() {
    handOver();
}
