/*
 * Registers the routes for the signed-in admin's shops: listing the shops linked to the admin,
 * switching the session's shop, listing and switching stores of the current shop, and reading that
 * shop's till feature flags. Each handler does all of its queries inside one context.database.read
 * or write callback, so a POST's check and its switch run together. The mall routes find the shop
 * through currentShop, which reads the session row by the caller's token digest, so switch_shop
 * must have run first or they are refused with 40301. The session updates themselves are done by
 * SimShops.
 */
#include "sim_shop_routes.h"

#include "sim_api_error.h"
#include "sim_auth.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_request.h"
#include "sim_router.h"
#include "sim_shops.h"

namespace sim {

namespace {

// Prefix shared by the routes that act on the session's current shop.
constexpr const char* kMall = "/api/merchant/mall/v1";

// Unlike SimShops::currentMallShop, this does not require the mall module. A session with no row,
// or with a NULL shop_id, is refused with 40301.
std::int64_t currentShop(SimConnection& db, const SimCaller& caller) {
    auto row =
        db.prepare("SELECT shop_id FROM sessions WHERE token_digest = ?", caller.tokenDigest);
    if (!row.step() || row.isNull(0)) {
        throw SimApiError::refused(40301, "请先选择店铺");
    }
    return row.integer(0);
}

}  // namespace

void SimShopRoutes::install(SimRouter& router, SimContext& context) {
    // Only shops joined to the caller's admin through admin_shops are listed, in id order.
    // business_modules is stored as JSON text and is parsed into the reply rather than sent as a
    // string.
    router.get("/api/merchant/common/v1/shops", [&context](SimRequest& request) {
        return context.database.read([&](SimConnection& db) {
            auto rows = db.prepare(
                "SELECT s.id, s.name, s.business_modules FROM shops s "
                "JOIN admin_shops x ON x.shop_id = s.id WHERE x.admin_id = ? ORDER BY s.id",
                request.caller().adminId);
            nlohmann::json shops = nlohmann::json::array();
            while (rows.step()) {
                shops.push_back({{"id", rows.integer(0)},
                                 {"name", rows.text(1)},
                                 {"business_modules", nlohmann::json::parse(rows.text(2))}});
            }
            // The list reply carries the row count as its total. With no linked shops, it is an
            // empty array and 0.
            const auto count = static_cast<std::int64_t>(shops.size());
            return SimReply::list(std::move(shops), count);
        });
    });

    // shop_id is read from the body before the write callback starts, so a bad value never reaches
    // the database.
    router.post("/api/merchant/common/v1/sessions/switch_shop", [&context](SimRequest& request) {
        const std::int64_t shopId = request.integer("shop_id", "请选择要切换的店铺");
        context.database.write([&](SimConnection& db) {
            auto allowed =
                db.prepare("SELECT 1 FROM admin_shops WHERE admin_id = ? AND shop_id = ?",
                           request.caller().adminId, shopId);
            // A link in admin_shops is the only check. A shop the admin is not linked to is
            // refused with 40303 before the session changes.
            if (!allowed.step()) {
                throw SimApiError::refused(40303, "无权切换到该店铺");
            }
            SimShops::switchShop(db, request.caller(), shopId);
        });
        return SimReply();
    });

    router.get(std::string(kMall) + "/pos/sub_shops", [&context](SimRequest& request) {
        return context.database.read([&](SimConnection& db) {
            // The store list and the current store are both scoped to the session's shop, so a
            // store left over from another shop is reported as none.
            const std::int64_t shopId = currentShop(db, request.caller());
            nlohmann::json list = nlohmann::json::array();
            auto rows =
                db.prepare("SELECT id, name FROM sub_shops WHERE shop_id = ? ORDER BY id", shopId);
            while (rows.step()) {
                list.push_back({{"id", rows.integer(0)}, {"name", rows.text(1)}});
            }
            // current_sub_shop_id is JSON null when the session has no store for this shop.
            std::optional<std::int64_t> current =
                SimShops::currentSubShop(db, request.caller(), shopId);
            return SimReply(nlohmann::json{
                {"current_sub_shop_id", current ? nlohmann::json(*current) : nlohmann::json()},
                {"list", std::move(list)}});
        });
    });

    router.post(std::string(kMall) + "/pos/switch_sub_shop", [&context](SimRequest& request) {
        const std::int64_t subShopId = request.integer("sub_shop_id", "请选择要切换的门店");
        context.database.write([&](SimConnection& db) {
            // The store check and the switch run in the same write callback, so the store is
            // checked against the shop as it is at the moment of the update.
            const std::int64_t shopId = currentShop(db, request.caller());
            auto store = db.prepare("SELECT 1 FROM sub_shops WHERE id = ? AND shop_id = ?",
                                    subShopId, shopId);
            // An unknown store id and a store of another shop get the same 40304, so the reply
            // does not say which case applied.
            if (!store.step()) {
                throw SimApiError::refused(40304, "门店不存在或不属于当前店铺");
            }
            SimShops::switchSubShop(db, request.caller(), shopId, subShopId);
        });
        return SimReply();
    });

    router.get(std::string(kMall) + "/shop_features", [&context](SimRequest& request) {
        return context.database.read([&](SimConnection& db) {
            const std::int64_t shopId = currentShop(db, request.caller());
            auto row = db.prepare(
                "SELECT wx_pay_mode, manual_pay_enabled, default_payment_method, "
                "camera_scan_enabled FROM shop_features WHERE shop_id = ?",
                shopId);
            // A shop with no shop_features row gets an empty object rather than an error.
            if (!row.step()) {
                return SimReply(nlohmann::json::object());
            }
            // The integer flags become JSON booleans, and any nonzero value counts as true.
            return SimReply(nlohmann::json{{"pos_wx_pay_mode", row.text(0)},
                                           {"pos_manual_pay_enabled", row.integer(1) != 0},
                                           {"pos_default_payment_method", row.text(2)},
                                           {"pos_camera_scan_enabled", row.integer(3) != 0}});
        });
    });
}

}  // namespace sim
