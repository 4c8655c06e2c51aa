/*
 * Lists the categories and a page of products of the caller's current mall shop as JSON for the
 * terminal. Picture addresses point at the asset routes on the host the client used. Each handler
 * works within one database read callback: it resolves the shop through SimShops::currentMallShop,
 * queries the rows and wraps them with SimReply::list together with a total. Categories come back
 * whole, while products are paged by SimListQuery with at most kMaxPer per page.
 */
#include "sim_catalog_routes.h"

#include "sim_api_error.h"
#include "sim_asset_routes.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_list_query.h"
#include "sim_money.h"
#include "sim_request.h"
#include "sim_router.h"
#include "sim_shops.h"

#include <algorithm>

namespace sim {

namespace {

constexpr const char* kMall = "/api/merchant/mall/v1";
// Upper bound passed to page parsing for the per-page count.
constexpr std::int64_t kMaxPer = 200;

}  // namespace

void SimCatalogRoutes::install(SimRouter& router, SimContext& context) {
    router.get(std::string(kMall) + "/mall_categories", [&context](SimRequest& request) {
        // Taken from the request header before the database read, and reused for every picture
        // address in the reply.
        const std::string origin = SimAssetRoutes::origin(request.http());
        return context.database.read([&](SimConnection& db) {
            const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
            auto rows = db.prepare(
                "SELECT id, name, sort FROM categories WHERE shop_id = ? ORDER BY sort, id",
                shopId);
            // Starting from an explicit array makes an empty shop serialise as [] rather than
            // null.
            nlohmann::json items = nlohmann::json::array();
            while (rows.step()) {
                items.push_back(
                    {{"id", rows.integer(0)},
                     {"name", rows.text(1)},
                     {"avatar", SimAssetRoutes::categoryPicture(origin, rows.integer(0))},
                     {"sort", rows.integer(2)}});
            }
            // Categories are not paged, so the total equals the number of items returned.
            const auto count = static_cast<std::int64_t>(items.size());
            return SimReply::list(std::move(items), count);
        });
    });

    router.get(std::string(kMall) + "/mall_products", [&context](SimRequest& request) {
        const SimPage page = SimListQuery::page(request, kMaxPer);
        const std::int64_t limit = page.per;
        const std::int64_t offset = page.offset();
        const std::string origin = SimAssetRoutes::origin(request.http());
        return context.database.read([&](SimConnection& db) {
            const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
            // The total counts every product of the shop, not just this page, so the client can
            // work out the page count. It is read in the same callback as the page.
            auto count = db.prepare("SELECT count(*) FROM products WHERE shop_id = ?", shopId);
            count.step();
            const std::int64_t total = count.integer(0);

            auto rows = db.prepare(
                "SELECT p.id, p.name, p.price_fen, p.member_price_fen, p.unit, c.id, c.name, "
                "p.spec, p.stock_managed, p.stock, p.code, p.barcode, p.pinyin_abbr, "
                "p.pinyin_full FROM products p JOIN categories c ON c.id = p.category_id "
                "WHERE p.shop_id = ? ORDER BY p.sort, p.id LIMIT ? OFFSET ?",
                shopId, limit, offset);
            nlohmann::json items = nlohmann::json::array();
            while (rows.step()) {
                const std::int64_t id = rows.integer(0);
                const bool managed = rows.integer(8) != 0;
                // An unmanaged product reports null stock. A managed one reports the same stored
                // value as both available and on-hand count.
                nlohmann::json stock = managed ? nlohmann::json(rows.integer(9)) : nullptr;
                items.push_back({
                    {"id", id},
                    {"name", rows.text(1)},
                    {"avatar", SimAssetRoutes::productPicture(origin, id)},
                    {"sales_price", SimMoney::yuan(rows.integer(2))},
                    {"member_price", rows.isNull(3)
                                         ? nlohmann::json()
                                         : nlohmann::json(SimMoney::yuan(rows.integer(3)))},
                    {"unit", rows.text(4)},
                    {"category_id", rows.integer(5)},
                    {"category_name", rows.text(6)},
                    {"spec", rows.isNull(7) ? nlohmann::json() : nlohmann::json(rows.text(7))},
                    {"stock_managed", managed},
                    {"available_stock", stock},
                    {"on_hand_count", stock},
                    {"code", rows.text(10)},
                    {"codes", nlohmann::json::array({rows.text(11)})},
                    {"name_pinyin_abbr", rows.text(12)},
                    {"name_pinyin_full", rows.text(13)},
                });
            }
            return SimReply::list(std::move(items), total);
        });
    });
}

}  // namespace sim
