/*
 * Works out the cart's figures on demand from its lines, member and discount draft. Every amount
 * goes through discountResult, which rebuilds the calculator's input on each call, so each fee
 * getter and netAmountOf runs the whole computation again. copyWith builds a new state from a set
 * of changes and keeps the old value wherever a change is absent.
 */
#include "state/cart_state.h"

#include "core/utils/checked_math.h"

qint64 CartState::totalQuantity() const {
    qint64 total = 0;
    for (const CartLine& line : lines) {
        // Saturating, so a very large sum of quantities stops at the qint64 limit instead of
        // wrapping.
        total = checkedmath::saturatingAdd(total, line.quantity);
    }
    return total;
}

QSet<qint64> CartState::productIds() const {
    QSet<qint64> ids;
    ids.reserve(static_cast<qsizetype>(lines.size()));
    for (const CartLine& line : lines) {
        ids.insert(line.product.id);
    }
    return ids;
}

DiscountResult CartState::discountResult() const {
    // Read once, so every line is priced the same way: member prices only for an attached, active
    // member.
    const bool isMember = memberPricing();
    std::vector<DiscountLineInput> inputs;
    inputs.reserve(lines.size());
    for (const CartLine& line : lines) {
        // Each input carries the price as charged, in fen, and the line discount looked up by
        // product id.
        inputs.push_back(DiscountLineInput{line.product.id, line.product.name,
                                           line.unitPriceFor(isMember).fen(), line.quantity,
                                           discount.lines.value(line.product.id)});
    }
    return DiscountCalculator::compute(inputs, discount.order, discount.roundOff);
}

// A product that is not in the result gives a default Money().
Money CartState::netAmountOf(qint64 productId) const {
    for (const DiscountLineResult& line : discountResult().lines) {
        if (line.productId == productId) {
            return line.net;
        }
    }
    return Money();
}

QString CartState::orderLabel() const {
    if (!holdId) {
        return QStringLiteral("新单");
    }
    return holdLabel ? *holdLabel : QStringLiteral("#") + QString::number(*holdId);
}

CartState CartState::copyWith(CartStateChanges changes) const {
    CartState out;
    out.lines = changes.lines ? std::move(*changes.lines) : lines;
    // clearMember wins: with both clearMember and member set, the result has no member.
    out.member = changes.clearMember ? std::nullopt : (changes.member ? changes.member : member);
    out.payMethod = changes.payMethod.value_or(payMethod);
    out.discount = changes.discount ? std::move(*changes.discount) : discount;
    // With clearHold both hold fields stay unset together. Without it both are copied, so a change
    // can never set a new hold.
    if (!changes.clearHold) {
        out.holdId = holdId;
        out.holdLabel = holdLabel;
    }
    return out;
}
