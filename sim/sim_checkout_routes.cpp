/*
 * Handles a point-of-sale checkout. It validates the request, prices it, and writes the order, its
 * lines and the stock and points changes. Cash, member-balance and zero-total orders are also
 * booked as paid at once; other orders stay unpaid. readCheckout parses the body first. placeOrder
 * then runs all checks and writes inside the callback that SimIdempotency::once runs, and
 * orderJson reads the stored order back in that same callback as the reply. Refusals are thrown as
 * SimApiError with business codes.
 */
#include "sim_checkout_routes.h"

#include "sim_idempotency.h"

#include "sim_api_error.h"
#include "sim_asset_routes.h"
#include "sim_clock.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_hold_routes.h"
#include "sim_money.h"
#include "sim_payments.h"
#include "sim_pricing.h"
#include "sim_request.h"
#include "sim_router.h"
#include "sim_sale_request.h"
#include "sim_shifts.h"
#include "sim_shops.h"

#include <cmath>
#include <map>
#include <numeric>
#include <vector>

namespace sim {

namespace {

constexpr const char* kMall = "/api/merchant/mall/v1";
// Keeps every product of two amounts in the fen arithmetic within 64 bits.
constexpr std::int64_t kMaxOrderFen = 1000000000;

using CheckoutLine = SimSaleLine;

// Extends the shared sale request with the payment method, an optional resumed hold and the points
// to spend.
struct Checkout : SimSaleRequest {
    std::string payMethod;
    std::optional<std::int64_t> holdId;
    std::int64_t pointsUsed = 0;
};

Checkout readCheckout(SimRequest& request) {
    Checkout checkout;
    // Fills the shared base part from the common sale parser, then reads the checkout-only fields.
    static_cast<SimSaleRequest&>(checkout) = SimSaleRequest::read(request);
    checkout.payMethod = request.text("pay_method", "请选择支付方式");
    // Only these four payment methods are accepted; any other value is refused with 422.
    if (checkout.payMethod != "cash" && checkout.payMethod != "wepay" &&
        checkout.payMethod != "alipay" && checkout.payMethod != "moneybag") {
        throw SimApiError::unprocessable("不支持的支付方式");
    }
    // Absent for a new sale; present when a parked hold is resumed and paid.
    checkout.holdId = request.optionalInteger("hold_id", "挂单编号格式错误");
    // Missing points mean zero. A negative value is refused with the same message as a
    // non-integer.
    const std::int64_t points = request.optionalInteger("points_used", "积分应为整数").value_or(0);
    if (points < 0) {
        throw SimApiError::unprocessable("积分应为整数");
    }
    checkout.pointsUsed = points;
    return checkout;
}

struct Product {
    std::string name;
    std::string unit;
    std::int64_t priceFen;
    std::optional<std::int64_t> memberPriceFen;
    bool managed;
    std::int64_t stock;
};

struct Member {
    bool mallMember;
    bool active;
    std::int64_t points;
    std::int64_t balanceFen;
};

// The member must belong to this shop. It counts as active when it has a positive level and an
// end_at whose first ten characters compare as text on or after today. An end_at shorter than ten
// characters makes it inactive.
Member loadMember(SimConnection& db, std::int64_t shopId, std::int64_t memberId) {
    auto row = db.prepare(
        "SELECT is_mall_member, level_id, end_at, points, balance_fen FROM members "
        "WHERE id = ? AND shop_id = ?",
        memberId, shopId);
    if (!row.step()) {
        throw SimApiError::refused(40401, "会员不存在");
    }
    const std::string endAt = row.text(2);
    const bool active =
        row.integer(1) > 0 && endAt.size() >= 10 && endAt.substr(0, 10) >= SimClock::today();
    return {row.integer(0) != 0, active, row.integer(3), row.integer(4)};
}

// discount_fee sums the item, order and round-off parts. not_pay is the total minus what has been
// paid so far.
nlohmann::json orderJson(SimConnection& db, std::int64_t orderId, const std::string& origin) {
    auto row = db.prepare(
        "SELECT id, trade_no, total_fen, origin_fen, item_discount_fen + order_discount_fen + "
        "round_off_fen, points_used, points_fen, pay_method, status, user_weixin_id, hold_id, "
        "paid_fen FROM orders WHERE id = ?",
        orderId);
    // The id comes from placeOrder in the same callback, so the row exists.
    row.step();
    nlohmann::json items = nlohmann::json::array();
    auto lines = db.prepare(
        "SELECT id, product_id, name, fee_fen, quantity, unit FROM order_items "
        "WHERE order_id = ? ORDER BY id",
        orderId);
    while (lines.step()) {
        items.push_back(
            {{"id", lines.integer(0)},
             {"mall_product_id", lines.integer(1)},
             {"mall_product_name", lines.text(2)},
             {"mall_product_avatar", SimAssetRoutes::productPicture(origin, lines.integer(1))},
             {"fee", SimMoney::yuan(lines.integer(3))},
             {"quantity", lines.integer(4)},
             {"unit", lines.text(5)}});
    }
    // need_pay is true only while the status is still unpaid.
    const bool unpaid = row.text(8) == "unpaid";
    return {{"id", row.integer(0)},
            {"mall_order_id", row.integer(0)},
            {"trade_no", row.text(1)},
            {"total_fee", SimMoney::yuan(row.integer(2))},
            {"origin_fee", SimMoney::yuan(row.integer(3))},
            {"discount_fee", SimMoney::yuan(row.integer(4))},
            {"points_used", row.integer(5)},
            {"points_fee", SimMoney::yuan(row.integer(6))},
            {"pay_method", row.text(7)},
            {"status", row.text(8)},
            {"need_pay", unpaid},
            {"not_pay", SimMoney::yuan(row.integer(2) - row.integer(11))},
            {"user_weixin_id", row.isNull(9) ? nlohmann::json() : nlohmann::json(row.integer(9))},
            {"hold_id", row.isNull(10) ? nlohmann::json() : nlohmann::json(row.integer(10))},
            {"mall_order_items", std::move(items)}};
}

// Runs every check and write of one checkout and returns the new order's id. Most refusals are
// thrown before the first write; the balance refusal comes after the order rows are inserted.
std::int64_t placeOrder(SimConnection& db, const Checkout& checkout, const SimCaller& caller) {
    const std::int64_t adminId = caller.adminId;
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    const std::optional<std::int64_t> subShopId = SimShops::currentSubShop(db, caller, shopId);
    // The order, and the money booked with it, belong to the shift running at this till.
    const std::optional<std::int64_t> shiftId = SimShifts::running(db, adminId, shopId, subShopId);
    // Cash taken outside a shift would be in no till's count.
    if (checkout.payMethod == "cash" && !shiftId) {
        throw SimApiError::refused(40921, "请先开班");
    }
    const std::int64_t now = SimClock::nowMs();
    // Paying a resumed hold settles that hold and keeps its number, so the customer's ticket
    // and the order agree.
    std::optional<std::string> holdTradeNo;
    // Maps product id to the unit fee the hold was parked at.
    std::map<std::int64_t, std::int64_t> heldFees;
    if (checkout.holdId) {
        // The hold is looked up within this shop and sub-shop, and its trade number is reused for
        // the order.
        holdTradeNo = SimHoldRoutes::openTradeNo(db, *checkout.holdId, shopId, subShopId);
        heldFees = SimHoldRoutes::heldFees(db, *checkout.holdId);
    }

    std::optional<Member> member;
    if (checkout.memberId) {
        member = loadMember(db, shopId, *checkout.memberId);
    }
    // A balance payment needs a selected member of the mall. The balance itself is checked only
    // when it is debited below.
    if (checkout.payMethod == "moneybag") {
        if (!member) {
            throw SimApiError::refused(42201, "余额支付需要先选择会员");
        }
        if (!member->mallMember) {
            throw SimApiError::refused(42202, "该顾客不是商城会员，不能使用余额支付");
        }
    }

    // products caches each product row, so repeated lines query it once. wanted sums quantities
    // per product, so the stock check covers all lines together. For example, with stock 5 and two
    // lines of 3, the second line makes wanted 6 and the sale is refused.
    std::map<std::int64_t, Product> products;
    std::map<std::int64_t, std::int64_t> wanted;
    std::vector<SimPricing::Line> pricing;
    std::vector<std::int64_t> unitPrices;
    for (const CheckoutLine& line : checkout.lines) {
        auto found = products.find(line.productId);
        if (found == products.end()) {
            auto row = db.prepare(
                "SELECT name, unit, price_fen, member_price_fen, stock_managed, stock "
                "FROM products WHERE id = ? AND shop_id = ?",
                line.productId, shopId);
            if (!row.step()) {
                throw SimApiError::refused(40403, "商品不存在：" + std::to_string(line.productId));
            }
            found = products
                        .emplace(line.productId, Product{row.text(0), row.text(1), row.integer(2),
                                                         row.optionalInteger(3),
                                                         row.integer(4) != 0, row.integer(5)})
                        .first;
        }
        const Product& product = found->second;
        wanted[line.productId] += line.quantity;
        if (product.managed && product.stock < wanted[line.productId]) {
            throw SimApiError::refused(40904, "库存不足：" + product.name);
        }
        // What the cashier resumed is charged at the price the service parked it at, member or
        // not; anything else at today's price for this customer.
        const auto held = heldFees.find(line.productId);
        const std::int64_t unitPrice =
            held != heldFees.end()
                ? held->second
                : SimSaleRequest::priceFor(product.priceFen, product.memberPriceFen,
                                           member && member->active);
        // The price the client sent must agree with the unit price chosen here.
        SimSaleRequest::expectSentPrice(line, unitPrice);
        // unitPrices and pricing stay index-aligned with checkout.lines, which the order-item loop
        // below relies on.
        unitPrices.push_back(unitPrice);
        pricing.push_back({unitPrice, line.quantity, line.discount});
    }
    // The running undiscounted sum is checked after each line, before SimPricing::compute runs.
    std::int64_t originFen = 0;
    for (const SimPricing::Line& line : pricing) {
        originFen += line.unitPriceFen * line.quantity;
        if (originFen > kMaxOrderFen) {
            throw SimApiError::refused(42208, "订单金额过大");
        }
    }
    const SimPricing::Result priced =
        SimPricing::compute(pricing, checkout.orderDiscount, checkout.roundUnit);

    std::int64_t pointsFen = 0;
    if (checkout.pointsUsed > 0) {
        if (!member) {
            throw SimApiError::refused(42203, "使用积分抵扣需要先选择会员");
        }
        auto features = db.prepare(
            "SELECT points_enabled, points_ratio, points_max_percent FROM shop_features "
            "WHERE shop_id = ?",
            shopId);
        if (!features.step() || features.integer(0) == 0) {
            throw SimApiError::refused(42204, "本店未启用积分抵扣");
        }
        const std::int64_t ratio = features.integer(1);
        if (member->points < checkout.pointsUsed) {
            throw SimApiError::refused(42205, "会员积分不足");
        }
        // Points are capped at a percentage of the payable amount, scaled by the ratio. For
        // example, payable 10000 fen, max percent 50 and ratio 100 give 10000 × 50 × 100 / 10000 =
        // 5000 points. Those 5000 points convert to 5000 × 100 / 100 = 5000 fen, half the payable
        // amount.
        const std::int64_t maxPoints = priced.payableFen * features.integer(2) * ratio / 10000;
        if (checkout.pointsUsed > maxPoints) {
            throw SimApiError::refused(42206,
                                       "本单最多可用 " + std::to_string(maxPoints) + " 积分抵扣");
        }
        pointsFen = static_cast<std::int64_t>(std::llround(
            static_cast<double>(checkout.pointsUsed) * 100.0 / static_cast<double>(ratio)));
    }
    std::vector<std::int64_t> fees;
    for (const SimPricing::LineResult& line : priced.lines) {
        fees.push_back(line.netFen);
    }
    // After allocate, fees holds what each order item stores as fee_fen.
    SimPricing::allocate(fees, pointsFen);
    const std::int64_t totalFen = priced.payableFen - pointsFen;

    // The next id is the highest id plus one, read inside the same callback that inserts it. A
    // sale without a hold also derives its trade number from this id.
    auto next = db.prepare("SELECT coalesce(max(id), 0) + 1 FROM orders");
    next.step();
    const std::int64_t orderId = next.integer(0);
    // The order starts unpaid with nothing paid; markPaid below changes that for orders booked at
    // once.
    db.run(
        "INSERT INTO orders (id, shop_id, sub_shop_id, admin_id, trade_no, user_weixin_id, "
        "pay_method, status, origin_fen, item_discount_fen, order_discount_fen, round_off_fen, "
        "points_used, points_fen, total_fen, paid_fen, hold_id, created_at, shift_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 'unpaid', ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)",
        orderId, shopId, subShopId, adminId,
        holdTradeNo.value_or(SimPayments::serialNumber("PS", orderId)), checkout.memberId,
        checkout.payMethod, priced.originFen, priced.itemDiscountFen, priced.orderDiscountFen,
        priced.roundOffFen, checkout.pointsUsed, pointsFen, totalFen, checkout.holdId, now,
        shiftId);
    // Index i lines up checkout.lines, unitPrices, priced.lines and fees.
    for (std::size_t i = 0; i < checkout.lines.size(); ++i) {
        const CheckoutLine& line = checkout.lines[i];
        const Product& product = products.at(line.productId);
        db.run(
            "INSERT INTO order_items (order_id, product_id, name, unit, unit_price_fen, "
            "quantity, origin_fen, fee_fen, discount_type, discount_value) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            orderId, line.productId, product.name, product.unit, unitPrices[i], line.quantity,
            priced.lines[i].originFen, fees[i], line.discountType, line.discountValue);
    }
    if (checkout.holdId) {
        SimHoldRoutes::close(db, *checkout.holdId, orderId, now);
    }
    // Each product's stock drops once by its summed quantity. The stock_managed guard leaves
    // unmanaged products untouched.
    for (const auto& [productId, quantity] : wanted) {
        db.run("UPDATE products SET stock = stock - ? WHERE id = ? AND stock_managed = 1", quantity,
               productId);
    }
    // memberId is set here, because points above zero were refused without a member.
    if (checkout.pointsUsed > 0) {
        db.run("UPDATE members SET points = points - ? WHERE id = ?", checkout.pointsUsed,
               *checkout.memberId);
    }

    // A positive wepay or alipay order stays unpaid for a later payment step. A zero total is
    // booked whatever the method.
    const bool bookedAtOnce =
        checkout.payMethod == "cash" || checkout.payMethod == "moneybag" || totalFen == 0;
    if (bookedAtOnce) {
        if (checkout.payMethod == "moneybag" && totalFen > 0) {
            // The guard in the statement keeps the balance from going below zero even if
            // another terminal's checkout spent it since it was read.
            db.run(
                "UPDATE members SET balance_fen = balance_fen - ? WHERE id = ? "
                "AND balance_fen >= ?",
                totalFen, *checkout.memberId, totalFen);
            // No changed row means the balance was short when the debit ran.
            if (db.changes() != 1) {
                throw SimApiError::refused(42207, "会员余额不足");
            }
        }
        // Any order booked at once that is not paid by balance goes on the cash channel, including
        // a zero-total wepay order. Its method is still recorded.
        const std::string channel = checkout.payMethod == "moneybag" ? "moneybag" : "cash";
        const std::int64_t recordId =
            SimPayments::addRecord(db, orderId,
                                   {channel, checkout.payMethod, "pending", totalFen, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, shiftId, adminId},
                                   now);
        SimPayments::markPaid(db, orderId, recordId, now);
    }
    return orderId;
}

}  // namespace

void SimCheckoutRoutes::install(SimRouter& router, SimContext& context) {
    router.post(std::string(kMall) + "/pos/checkout", [&context](SimRequest& request) {
        // Parsing happens before the database is touched, so a malformed body fails without
        // opening the idempotent call.
        const Checkout checkout = readCheckout(request);
        const std::string origin = SimAssetRoutes::origin(request.http());
        // A checkout whose answer was lost is sent again under its key: the order made the
        // first time is the answer, never a second order.
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            const std::int64_t orderId = placeOrder(db, checkout, request.caller());
            // Built in the same callback, so the reply shows exactly what was just written.
            return orderJson(db, orderId, origin);
        });
    });
}

}  // namespace sim
