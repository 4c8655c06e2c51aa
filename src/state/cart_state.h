#pragma once

#include "core/utils/discount_calculator.h"
#include "core/utils/money.h"
#include "core/utils/pos_discount.h"
#include "data/models/mall_product.h"
#include "data/models/member.h"
#include "state/pay_method.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

// One line of the cart. The product is the record as it was when the line was made, so
// a later catalogue reload does not reprice it.
struct CartLine {
    MallProduct product;
    qint64 quantity = 1;  // at least 1 in a stored line

    Money unitPriceFor(bool isMember) const { return product.priceFor(isMember); }
    Money lineTotalFor(bool isMember) const { return unitPriceFor(isMember) * quantity; }
    CartLine copyWith(qint64 newQuantity) const { return CartLine{product, newQuantity}; }

    bool operator==(const CartLine&) const = default;
};

struct CartStateChanges {
    std::optional<std::vector<CartLine>> lines{};
    std::optional<Member> member{};
    std::optional<PayMethod> payMethod{};
    std::optional<DiscountDraft> discount{};
    bool clearMember = false;  // no member, whatever `member` says
    bool clearHold = false;    // no hold id and no hold label
};

// The cart. Its amounts are not stored: they are worked out from the lines, the member
// and the discount settings each time they are asked for.
struct CartState {
    std::vector<CartLine> lines;  // in the order first added; one line per product id
    std::optional<Member> member;
    PayMethod payMethod = PayMethod::cash;
    std::optional<qint64> holdId;      // the held order this cart was resumed from
    std::optional<QString> holdLabel;  // set and cleared together with holdId
    DiscountDraft discount;

    bool isEmpty() const { return lines.empty(); }
    bool isNotEmpty() const { return !lines.empty(); }
    qint64 totalQuantity() const;
    QSet<qint64> productIds() const;
    // Member prices apply only for an attached, active member.
    bool memberPricing() const { return member && member->isActiveMember; }

    DiscountResult discountResult() const;
    Money originFee() const { return discountResult().originFee; }
    Money discountFee() const { return discountResult().discountFee; }
    // Before any points deduction.
    Money payableFee() const { return discountResult().payableFee; }
    Money netAmountOf(qint64 productId) const;
    // "新单", the hold's label, or "#" and the hold id.
    QString orderLabel() const;

    // Cannot set a hold: only resuming a held order does.
    CartState copyWith(CartStateChanges changes) const;

    bool operator==(const CartState&) const = default;
};
