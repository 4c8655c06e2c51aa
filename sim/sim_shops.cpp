#include "sim_shops.h"

#include "sim_api_error.h"
#include "sim_connection.h"

namespace sim {

std::int64_t SimShops::currentMallShop(SimConnection& db, std::int64_t adminId) {
    auto row = db.prepare(
        "SELECT s.id, EXISTS (SELECT 1 FROM json_each(s.business_modules) WHERE value = 'mall') "
        "FROM admins a JOIN shops s ON s.id = a.current_shop_id WHERE a.id = ?",
        adminId);
    if (!row.step()) {
        throw SimApiError::refused(40301, "请先选择店铺");
    }
    if (row.integer(1) == 0) {
        throw SimApiError::refused(40302, "当前店铺未开通商城");
    }
    return row.integer(0);
}

std::optional<std::int64_t> SimShops::currentSubShop(SimConnection& db, std::int64_t adminId,
                                                     std::int64_t shopId) {
    auto row =
        db.prepare("SELECT sub_shop_id FROM admin_sub_shops WHERE admin_id = ? AND shop_id = ?",
                   adminId, shopId);
    if (!row.step()) {
        return std::nullopt;
    }
    return row.integer(0);
}

}  // namespace sim
