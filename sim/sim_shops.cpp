/*
 * Reads and moves a sign-in's shop and store, which live on the sessions row found by the caller's
 * token digest. Each choice is mirrored onto the account (admins.current_shop_id and
 * admin_sub_shops) so a later sign-in can start from it. switchShop restores the store the account
 * last chose in the new shop, and switchSubShop records a new choice in both places. Callers check
 * that the admin may use the shop or store; these functions do not.
 */
#include "sim_shops.h"

#include "sim_api_error.h"
#include "sim_auth.h"
#include "sim_connection.h"

namespace sim {

// One query answers two questions: the session's shop id, and whether that shop's business_modules
// JSON array holds 'mall'. A missing session or a NULL shop_id fails the join and gets 40301.
std::int64_t SimShops::currentMallShop(SimConnection& db, const SimCaller& caller) {
    auto row = db.prepare(
        "SELECT s.id, EXISTS (SELECT 1 FROM json_each(s.business_modules) WHERE value = 'mall') "
        "FROM sessions x JOIN shops s ON s.id = x.shop_id WHERE x.token_digest = ?",
        caller.tokenDigest);
    if (!row.step()) {
        throw SimApiError::refused(40301, "请先选择店铺");
    }
    if (row.integer(1) == 0) {
        throw SimApiError::refused(40302, "当前店铺未开通商城");
    }
    return row.integer(0);
}

std::optional<std::int64_t> SimShops::currentSubShop(SimConnection& db, const SimCaller& caller,
                                                     std::int64_t shopId) {
    // Filtering on shop_id makes a store chosen under another shop read as none.
    auto row = db.prepare(
        "SELECT sub_shop_id FROM sessions WHERE token_digest = ? AND shop_id = ? "
        "AND sub_shop_id IS NOT NULL",
        caller.tokenDigest, shopId);
    if (!row.step()) {
        return std::nullopt;
    }
    return row.integer(0);
}

void SimShops::switchShop(SimConnection& db, const SimCaller& caller, std::int64_t shopId) {
    // ?1 appears twice. The subquery yields NULL when the admin has no remembered store in the new
    // shop, which clears any store from the old shop.
    db.run(
        "UPDATE sessions SET shop_id = ?1, sub_shop_id = (SELECT sub_shop_id FROM admin_sub_shops "
        "WHERE admin_id = ?2 AND shop_id = ?1) WHERE token_digest = ?3",
        shopId, caller.adminId, caller.tokenDigest);
    db.run("UPDATE admins SET current_shop_id = ? WHERE id = ?", shopId, caller.adminId);
}

void SimShops::switchSubShop(SimConnection& db, const SimCaller& caller, std::int64_t shopId,
                             std::int64_t subShopId) {
    db.run("UPDATE sessions SET sub_shop_id = ? WHERE token_digest = ? AND shop_id = ?", subShopId,
           caller.tokenDigest, shopId);
    // The ON CONFLICT target keeps one remembered store per admin and shop, and each later switch
    // overwrites it.
    db.run(
        "INSERT INTO admin_sub_shops (admin_id, shop_id, sub_shop_id) VALUES (?, ?, ?) "
        "ON CONFLICT (admin_id, shop_id) DO UPDATE SET sub_shop_id = excluded.sub_shop_id",
        caller.adminId, shopId, subShopId);
}

}  // namespace sim
