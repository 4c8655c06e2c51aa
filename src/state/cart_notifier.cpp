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

void CartNotifier::add(const MallProduct& product) {
    const CartState& cart = _state.value();
    std::vector<CartLine> lines = cart.lines;
    const auto existing = std::find_if(lines.begin(), lines.end(), [&](const CartLine& line) {
        return line.product.id == product.id;
    });
    if (existing != lines.end()) {
        *existing = existing->copyWith(existing->quantity + 1);
    } else {
        lines.push_back(CartLine{product, 1});
    }
    _state.set(cart.copyWith({.lines = std::move(lines)}));
}

void CartNotifier::setQuantity(qint64 productId, qint64 quantity) {
    if (quantity <= 0) {
        remove(productId);
        return;
    }
    const CartState& cart = _state.value();
    std::vector<CartLine> lines = cart.lines;
    for (CartLine& line : lines) {
        if (line.product.id == productId) {
            line = line.copyWith(quantity);
        }
    }
    _state.set(cart.copyWith({.lines = std::move(lines)}));
}

void CartNotifier::remove(qint64 productId) {
    const CartState& cart = _state.value();
    std::vector<CartLine> lines;
    lines.reserve(cart.lines.size());
    std::copy_if(cart.lines.begin(), cart.lines.end(), std::back_inserter(lines),
                 [productId](const CartLine& line) { return line.product.id != productId; });
    DiscountDraft discount = cart.discount.retainProducts(_ids(lines));
    _state.set(cart.copyWith({.lines = std::move(lines), .discount = std::move(discount)}));
}

void CartNotifier::clear() {
    const CartState& cart = _state.value();
    _state.set(cart.copyWith({.lines = std::vector<CartLine>(),
                              .discount = DiscountDraft::empty(),
                              .clearMember = true,
                              .clearHold = true}));
}

void CartNotifier::attachMember(const Member& member) {
    _state.set(_state.value().copyWith({.member = member}));
}

void CartNotifier::detachMember() {
    _state.set(_state.value().copyWith({.clearMember = true}));
}

void CartNotifier::selectPayMethod(PayMethod method) {
    _state.set(_state.value().copyWith({.payMethod = method}));
}

void CartNotifier::applyDiscount(const DiscountDraft& draft) {
    const CartState& cart = _state.value();
    _state.set(cart.copyWith({.discount = draft.retainProducts(cart.productIds())}));
}

void CartNotifier::resumeHold(const PosHold& hold, std::vector<CartLine> lines,
                              const DiscountDraft& draft, std::optional<Member> member) {
    CartState cart;
    cart.payMethod = _state.value().payMethod;
    cart.discount = draft.retainProducts(_ids(lines));
    cart.lines = std::move(lines);
    cart.member = std::move(member);
    cart.holdId = hold.id;
    cart.holdLabel = hold.label();
    _state.set(std::move(cart));
}
