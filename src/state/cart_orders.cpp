/*
 * Converts between the cart and the service's orders. Cart lines become checkout lines, priced at
 * the member or regular price and carrying their discount. A held order's items are rebuilt into
 * cart lines, and its member into a placeholder member.
 */
#include "state/cart_orders.h"

#include <algorithm>
#include <cmath>

QList<PosCheckoutLine> checkoutLinesOf(const CartState& cart) {
    const bool member = cart.memberPricing();
    QList<PosCheckoutLine> lines;
    lines.reserve(qsizetype(cart.lines.size()));
    for (const CartLine& line : cart.lines) {
        PosCheckoutLine out;
        out.mallProductId = line.product.id;
        out.quantity = line.quantity;
        // The unit price sent is the member price when the cart uses member pricing, given in
        // yuan.
        out.unitPrice = line.unitPriceFor(member).yuan();
        if (const AppliedDiscount* discount = cart.discount.lines.find(line.product.id)) {
            out.discount = *discount;
        }
        lines.push_back(std::move(out));
    }
    return lines;
}

std::vector<CartLine> linesFromHold(const PosHold& hold, const std::vector<MallProduct>& catalogue) {
    std::vector<CartLine> lines;
    lines.reserve(size_t(hold.items.size()));
    for (const PosHoldItem& item : hold.items) {
        const auto known = std::find_if(catalogue.begin(), catalogue.end(), [&](const MallProduct& p) {
            return p.id == item.mallProductId;
        });
        // A known product keeps its catalogue fields, but the hold's id, name and price override
        // them, and the member price is cleared so the held price is the one charged.
        MallProduct product = known != catalogue.end() ? *known : MallProduct{};
        product.id = item.mallProductId;
        product.name = item.mallProductName;
        product.salesPrice = item.fee;
        product.memberPrice.reset();
        if (item.mallProductAvatar && !item.mallProductAvatar->isEmpty()) {
            product.avatar = *item.mallProductAvatar;
        }
        if (item.unit && !item.unit->isEmpty()) {
            product.unit = *item.unit;
        }
        // Half a unit and more counts as one more; less than half a unit cannot be sold as
        // a line of the cart.
        const qint64 quantity = std::llround(item.quantity);
        // For example 0.4 rounds to 0 and the item is skipped, while 1.5 rounds to 2.
        if (quantity >= 1) {
            lines.push_back(CartLine{std::move(product), quantity});
        }
    }
    return lines;
}

std::optional<Member> memberFromHold(const PosHold& hold) {
    // Without a member id the hold had no member; a missing name gives the placeholder an empty
    // name.
    if (!hold.userWeixinId) {
        return std::nullopt;
    }
    return Member::placeholder(*hold.userWeixinId, hold.memberName.value_or(QString()));
}
