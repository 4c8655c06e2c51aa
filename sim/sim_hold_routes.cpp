/*
 * Serves the cashier's parked carts (holds) under the mall POS path: listing the open holds of the
 * operator's shop and store, parking a new one, reading one and voiding one, plus three static
 * calls that a payment uses to resume and close a hold. Every route first resolves the operator's
 * place with placeOf, and every read or update matches shop_id and sub_shop_id against it, so a
 * hold is seen only where it was parked. A hold row starts as 'open' and leaves that state once,
 * to 'paid' through close or to 'cancelled' through the delete route. holdJson builds the one JSON
 * shape that the list, create and read routes all answer with.
 */
#include "sim_hold_routes.h"

#include "sim_api_error.h"
#include "sim_asset_routes.h"
#include "sim_clock.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_idempotency.h"
#include "sim_money.h"
#include "sim_payments.h"
#include "sim_pricing.h"
#include "sim_request.h"
#include "sim_router.h"
#include "sim_sale_request.h"
#include "sim_shops.h"

#include <map>
#include <vector>

namespace sim {

namespace {

// Base path shared by every hold route installed below.
constexpr const char* kMall = "/api/merchant/mall/v1";
// Keeps every product of two amounts in the fen arithmetic within 64 bits.
constexpr std::int64_t kMaxHoldFen = 1000000000;
// Shared by openTradeNo, the read route and the delete route, so a hold that is missing and a hold
// in another place get the same refusal.
constexpr const char* kNoSuchHold = "挂单不存在";

using HoldLine = SimSaleLine;
using HoldInput = SimSaleRequest;

// Where a hold lives: the operator's current shop and, when one is chosen, store.
struct Place {
    // The shop the operator is working in, as SimShops::currentMallShop resolves it for the
    // caller.
    std::int64_t shopId = 0;
    // Empty when no store is chosen; the queries compare it with "IS ?", so an empty value matches
    // only holds parked with no store.
    std::optional<std::int64_t> subShopId;
};

// Both the create path and holdJson call this, and a hold is only found again when both calls
// resolve the same shop and store.
Place placeOf(SimConnection& db, const SimCaller& caller) {
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    return {shopId, SimShops::currentSubShop(db, caller, shopId)};
}

// Only lines that send a unit price are checked. A sent price above kMaxHoldFen is refused as
// unprocessable before any database work, which keeps later products of fen amounts within range.
HoldInput readHold(SimRequest& request) {
    HoldInput hold = SimSaleRequest::read(request);
    for (const HoldLine& line : hold.lines) {
        if (line.unitPriceFen && *line.unitPriceFen > kMaxHoldFen) {
            throw SimApiError::unprocessable("商品单价格式错误");
        }
    }
    return hold;
}

// One catalogue row, as cached per product id while a hold is being priced.
struct Product {
    std::string name;
    std::string unit;
    std::int64_t priceFen;
    std::optional<std::int64_t> memberPriceFen;
};

// All checks (member, every product, every sent price, the running total) run before the first
// INSERT, so a refusal leaves nothing written. Gives the new hold's id.
std::int64_t createHold(SimConnection& db, const HoldInput& hold, const SimCaller& caller) {
    const std::int64_t adminId = caller.adminId;
    const Place place = placeOf(db, caller);
    bool activeMember = false;
    // The member is looked up in the current shop only, so a member id from another shop is
    // refused with 40401 just like an unknown one.
    if (hold.memberId) {
        auto member =
            db.prepare("SELECT level_id, end_at FROM members WHERE id = ? AND shop_id = ?",
                       *hold.memberId, place.shopId);
        if (!member.step()) {
            throw SimApiError::refused(40401, "会员不存在");
        }
        // A membership that ends at any time today still counts today.
        const std::string endAt = member.text(1);
        // Member prices apply only with a level_id above zero and an end date that is not before
        // today. The first ten characters of end_at are compared as text with SimClock::today(),
        // so an end_at shorter than ten characters leaves the member inactive.
        activeMember =
            member.integer(0) > 0 && endAt.size() >= 10 && endAt.substr(0, 10) >= SimClock::today();
    }

    // Caches each product so that a product appearing on several lines is read once. The cache
    // also feeds the item inserts below.
    std::map<std::int64_t, Product> products;
    std::vector<SimPricing::Line> pricing;
    std::vector<std::int64_t> fees;
    std::int64_t originFen = 0;
    std::int64_t itemCount = 0;
    for (const HoldLine& line : hold.lines) {
        auto found = products.find(line.productId);
        if (found == products.end()) {
            auto row = db.prepare(
                "SELECT name, unit, price_fen, member_price_fen FROM products "
                "WHERE id = ? AND shop_id = ?",
                line.productId, place.shopId);
            if (!row.step()) {
                // A product that is unknown, or that belongs to another shop, is refused with its
                // id in the message.
                throw SimApiError::refused(40403, "商品不存在：" + std::to_string(line.productId));
            }
            found = products
                        .emplace(line.productId, Product{row.text(0), row.text(1), row.integer(2),
                                                         row.optionalInteger(3)})
                        .first;
        }
        // The line is parked at the service's price for this customer now, whatever was sent;
        // a sent price the product does not sell at is refused.
        const Product& product = found->second;
        SimSaleRequest::expectKnownPrice(line, product.priceFen, product.memberPriceFen);
        const std::int64_t feeFen =
            SimSaleRequest::priceFor(product.priceFen, product.memberPriceFen, activeMember);
        // Running total before any discount, checked after every line so that the refusal comes as
        // soon as the cap is passed. For example, a fee of 600000000 fen on one line and 500000000
        // on the next fails on the second line, at 1100000000.
        originFen += feeFen * line.quantity;
        if (originFen > kMaxHoldFen) {
            throw SimApiError::refused(42208, "订单金额过大");
        }
        // Kept in the same order as hold.lines, so that index i below finds line i's fee.
        fees.push_back(feeFen);
        pricing.push_back({feeFen, line.quantity, line.discount});
        itemCount += line.quantity;
    }
    // The payable amount after line discounts, the order discount and rounding is what is stored
    // as total_fen.
    const SimPricing::Result priced =
        SimPricing::compute(pricing, hold.orderDiscount, hold.roundUnit);

    // The next id is one past the largest, or 1 when the table is empty.
    auto next = db.prepare("SELECT coalesce(max(id), 0) + 1 FROM pos_holds");
    next.step();
    const std::int64_t holdId = next.integer(0);
    // The trade number is derived from the hold id with the "GD" prefix. The order discount and
    // round-off settings are stored as sent, so holdJson can hand them back to the terminal.
    db.run(
        "INSERT INTO pos_holds (id, shop_id, sub_shop_id, admin_id, trade_no, user_weixin_id, "
        "order_discount_type, order_discount_value, round_off, total_fen, item_count, status, "
        "created_at, created_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'open', ?, ?)",
        holdId, place.shopId, place.subShopId, adminId, SimPayments::serialNumber("GD", holdId),
        hold.memberId, hold.orderType, hold.orderValue, hold.roundOff, priced.payableFen, itemCount,
        SimClock::localDateTime(), SimClock::nowMs());
    // Items are inserted in the order the lines were sent, each with the name and unit copied from
    // the catalogue at this moment.
    for (std::size_t i = 0; i < hold.lines.size(); ++i) {
        const HoldLine& line = hold.lines[i];
        // at() cannot miss here, because the loop above cached every line's product or threw.
        const Product& product = products.at(line.productId);
        db.run(
            "INSERT INTO pos_hold_items (hold_id, product_id, name, unit, fee_fen, quantity, "
            "discount_type, discount_value) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            holdId, line.productId, product.name, product.unit, fees[i], line.quantity,
            line.discountType, line.discountValue);
    }
    return holdId;
}

// Gives JSON null for a NULL column rather than an empty string.
nlohmann::json optionalText(const SimStatement& row, int column) {
    return row.isNull(column) ? nlohmann::json() : nlohmann::json(row.text(column));
}

// One open hold of the place as the terminal reads it; none when there is no such hold.
std::optional<nlohmann::json> holdJson(SimConnection& db, std::int64_t holdId, const Place& place,
                                       const std::string& origin) {
    // The admin is an inner join, so a hold whose admin row is missing is not returned. Member and
    // store names are left joins and come back null when absent.
    auto row = db.prepare(
        "SELECT h.id, h.trade_no, h.total_fen, h.item_count, h.user_weixin_id, m.nickname, "
        "a.name, s.name, h.created_at, h.order_discount_type, h.order_discount_value, "
        "h.round_off FROM pos_holds h "
        "JOIN admins a ON a.id = h.admin_id "
        "LEFT JOIN members m ON m.id = h.user_weixin_id "
        "LEFT JOIN sub_shops s ON s.id = h.sub_shop_id "
        "WHERE h.id = ? AND h.shop_id = ? AND h.sub_shop_id IS ? AND h.status = 'open'",
        holdId, place.shopId, place.subShopId);
    // Covers an unknown id, a hold of another shop or store, and a hold that is no longer open.
    if (!row.step()) {
        return std::nullopt;
    }
    nlohmann::json items = nlohmann::json::array();
    nlohmann::json lineDiscounts = nlohmann::json::array();
    auto lines = db.prepare(
        "SELECT product_id, name, fee_fen, quantity, unit, discount_type, discount_value "
        "FROM pos_hold_items WHERE hold_id = ? ORDER BY id",
        holdId);
    // Every item is listed; only items with a discount type also add an entry to lineDiscounts.
    while (lines.step()) {
        const std::int64_t productId = lines.integer(0);
        items.push_back({{"mall_product_id", productId},
                         {"mall_product_name", lines.text(1)},
                         {"mall_product_avatar", SimAssetRoutes::productPicture(origin, productId)},
                         {"fee", SimMoney::yuan(lines.integer(2))},
                         {"quantity", lines.integer(3)},
                         {"unit", lines.text(4)}});
        if (!lines.isNull(5)) {
            lineDiscounts.push_back({{"mall_product_id", productId},
                                     {"type", lines.text(5)},
                                     {"value", lines.text(6)}});
        }
    }
    nlohmann::json order;
    // The order discount stays JSON null unless a type was stored.
    if (!row.isNull(9)) {
        order = {{"type", row.text(9)}, {"value", row.text(10)}};
    }
    // The settings travel as a document in text form, as the service keeps them.
    const nlohmann::json params = {{"items", std::move(lineDiscounts)},
                                   {"order", order},
                                   {"round_off", optionalText(row, 11)}};
    // discount_params is a string holding serialized JSON, not a nested object.
    return nlohmann::json{
        {"id", row.integer(0)},
        {"trade_no", row.text(1)},
        {"total_fee", SimMoney::yuan(row.integer(2))},
        {"item_count", row.integer(3)},
        {"user_weixin_id", row.isNull(4) ? nlohmann::json() : nlohmann::json(row.integer(4))},
        {"member_name", optionalText(row, 5)},
        {"staff_name", row.text(6)},
        {"sub_shop_name", optionalText(row, 7)},
        {"created_at", row.text(8)},
        {"items", std::move(items)},
        {"discount_params", params.dump()}};
}

}  // namespace

// Tells two refusals apart. 40406 means there is no hold with this id in this shop and store.
// 40906 means the hold exists there but is already paid or cancelled.
std::string SimHoldRoutes::openTradeNo(SimConnection& db, std::int64_t holdId, std::int64_t shopId,
                                       std::optional<std::int64_t> subShopId) {
    auto row = db.prepare(
        "SELECT trade_no, status FROM pos_holds WHERE id = ? AND shop_id = ? AND sub_shop_id IS ?",
        holdId, shopId, subShopId);
    if (!row.step()) {
        throw SimApiError::refused(40406, kNoSuchHold);
    }
    if (row.text(1) != "open") {
        throw SimApiError::refused(40906, "该挂单已结算或已作废");
    }
    return row.text(0);
}

// emplace keeps the first row for a product id. For example, items for product 7 at 300 and then
// at 250 fen map 7 to 300.
std::map<std::int64_t, std::int64_t> SimHoldRoutes::heldFees(SimConnection& db,
                                                             std::int64_t holdId) {
    std::map<std::int64_t, std::int64_t> fees;
    auto rows = db.prepare(
        "SELECT product_id, fee_fen FROM pos_hold_items WHERE hold_id = ? ORDER BY id", holdId);
    while (rows.step()) {
        fees.emplace(rows.integer(0), rows.integer(1));
    }
    return fees;
}

// Matches on id and open status only, not on place. Any changed-row count other than one (the hold
// is already closed, or the id is unknown) is refused with 40906.
void SimHoldRoutes::close(SimConnection& db, std::int64_t holdId, std::int64_t orderId,
                          std::int64_t nowMs) {
    db.run(
        "UPDATE pos_holds SET status = 'paid', order_id = ?, closed_ms = ? "
        "WHERE id = ? AND status = 'open'",
        orderId, nowMs, holdId);
    if (db.changes() != 1) {
        throw SimApiError::refused(40906, "该挂单已结算或已作废");
    }
}

// Registers list, create, read and void routes, all sharing the same base path.
void SimHoldRoutes::install(SimRouter& router, SimContext& context) {
    const std::string holds = std::string(kMall) + "/pos/holds";

    // Lists the open holds of the operator's place, newest id first.
    router.get(holds, [&context](SimRequest& request) {
        const std::string origin = SimAssetRoutes::origin(request.http());
        return SimReply(context.database.read([&](SimConnection& db) {
            const Place place = placeOf(db, request.caller());
            auto ids = db.prepare(
                "SELECT id FROM pos_holds WHERE shop_id = ? AND sub_shop_id IS ? "
                "AND status = 'open' ORDER BY id DESC",
                place.shopId, place.subShopId);
            // Ids are collected before holdJson runs, so the id statement has finished stepping
            // before further statements are prepared.
            std::vector<std::int64_t> open;
            while (ids.step()) {
                open.push_back(ids.integer(0));
            }
            nlohmann::json list = nlohmann::json::array();
            for (std::int64_t id : open) {
                // A hold that holdJson cannot build is left out of the list rather than failing
                // it.
                if (auto hold = holdJson(db, id, place, origin)) {
                    list.push_back(std::move(*hold));
                }
            }
            return nlohmann::json{{"list", std::move(list)}};
        }));
    });

    router.post(holds, [&context](SimRequest& request) {
        // The body is read and checked outside SimIdempotency::once, so a malformed body is
        // refused without a key being stored for it.
        const HoldInput input = readHold(request);
        const std::string origin = SimAssetRoutes::origin(request.http());
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            const std::int64_t holdId = createHold(db, input, request.caller());
            // Answers with the same JSON shape as the read route, built inside the same
            // transaction that created the hold.
            return *holdJson(db, holdId, placeOf(db, request.caller()), origin);
        });
    });

    // The id is taken from the numeric path segment.
    router.get(holds + "/(\\d+)", [&context](SimRequest& request) {
        const std::int64_t holdId = request.pathId();
        const std::string origin = SimAssetRoutes::origin(request.http());
        return SimReply(context.database.read([&](SimConnection& db) {
            std::optional<nlohmann::json> hold =
                holdJson(db, holdId, placeOf(db, request.caller()), origin);
            if (!hold) {
                throw SimApiError::refused(40406, kNoSuchHold);
            }
            return std::move(*hold);
        }));
    });

    // Voids only an open hold in the operator's place and stamps it with closed_ms.
    router.del(holds + "/(\\d+)", [&context](SimRequest& request) {
        const std::int64_t holdId = request.pathId();
        context.database.write([&](SimConnection& db) {
            const Place place = placeOf(db, request.caller());
            db.run(
                "UPDATE pos_holds SET status = 'cancelled', closed_ms = ? "
                "WHERE id = ? AND shop_id = ? AND sub_shop_id IS ? AND status = 'open'",
                SimClock::nowMs(), holdId, place.shopId, place.subShopId);
            // A missing hold, one in another place and one already closed all give the same 40406.
            if (db.changes() != 1) {
                throw SimApiError::refused(40406, kNoSuchHold);
            }
        });
        // Success carries no data.
        return SimReply();
    });
}

}  // namespace sim
