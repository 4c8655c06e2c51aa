#pragma once

#include "data/models/member.h"
#include "data/models/pos_hold.h"
#include "data/models/pos_order.h"
#include "state/cart_state.h"

#include <QList>

#include <optional>
#include <vector>

// What the checkout and the hold calls send for a cart, and the cart a held order gives
// back. Kept apart from the widgets so that every flow (and the tests that compare the
// terminal's totals with the service's) builds them the same way.

// The cart's lines as order lines: unit prices as the cart charges them (member prices for
// an active member), each with its line discount.
QList<PosCheckoutLine> checkoutLinesOf(const CartState& cart);

// The lines of a held order: name and price are the held ones, with no member price (a line
// is charged what was held); picture, unit and codes come from the catalogue when it still
// knows the product. An item whose quantity rounds below one unit is left out.
std::vector<CartLine> linesFromHold(const PosHold& hold, const std::vector<MallProduct>& catalogue);

// A stand-in for the held order's member until the member is read again.
std::optional<Member> memberFromHold(const PosHold& hold);
