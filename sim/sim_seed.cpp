/*
 * Writes the accounts step of a fresh data file: three shops, an owner and a cashier role, the
 * permission list with each role's grants, and two operator accounts linked to their shops. Every
 * row goes through SimConnection::run with bound parameters, and rows are written before any row
 * that names them, so shops and roles exist before grants, accounts and shop links.
 */
#include "sim_seed.h"

#include "sim_connection.h"
#include "sim_crypto.h"
#include "sim_options.h"

#include <cstdint>
#include <string_view>

namespace sim {

namespace {

struct SeedShop {
    std::int64_t id;
    std::string_view name;
    // A JSON array of module codes, stored in the shop row exactly as written here.
    std::string_view businessModules;
};

// The third shop has no mall, so switching to it shows what a shop without the mall
// module looks like.
constexpr SeedShop kShops[] = {
    {1, "Brisel旗舰店", R"(["mall","pos","member"])"},
    {2, "Brisel社区店", R"(["mall","pos"])"},
    {3, "Brisel中央仓", R"(["wms"])"},
};

struct SeedPermission {
    std::string_view code;
    std::string_view label;
    // The owner role gets every permission regardless of this flag; 7 of the 14 entries set it.
    bool cashier;  // granted to the cashier role
};

// clang-format off
constexpr SeedPermission kPermissions[] = {
    {"mall_order.read",     "商城订单-查看", true},
    {"mall_order.create",   "商城订单-新增", true},
    {"mall_order.update",   "商城订单-编辑", true},
    {"mall_order.refund",   "订单管理-退款", false},
    {"mall_refund.read",    "退款管理-查看", true},
    {"mall_refund.update",  "退款管理-编辑", false},
    {"mall_refund.approve", "退款管理-审批", false},
    {"mall_product.read",   "商品管理-查看", true},
    {"mall_product.update", "商品管理-编辑", false},
    {"mall_member.read",    "会员管理-查看", true},
    {"mall_member.update",  "会员管理-编辑", false},
    {"pos_shift.open",      "收银班次-开班", true},
    {"pos_shift.close",     "收银班次-交班", false},
    {"pos_report.read",     "收银报表-查看", false},
};
// clang-format on

constexpr std::int64_t kOwnerRole = 1;
constexpr std::int64_t kCashierRole = 2;

}  // namespace

void SimSeed::accounts(SimConnection& db, const SimOptions& options) {
    for (const SeedShop& shop : kShops) {
        db.run("INSERT INTO shops (id, name, business_modules) VALUES (?, ?, ?)", shop.id,
               shop.name, shop.businessModules);
    }

    // Role ids are fixed by the constants so the grants and accounts below can name them without
    // reading the roles back.
    db.run("INSERT INTO roles (id, code, name, is_super) VALUES (?, ?, ?, ?)", kOwnerRole, "owner",
           "店主", 1);
    db.run("INSERT INTO roles (id, code, name, is_super) VALUES (?, ?, ?, ?)", kCashierRole,
           "cashier", "收银员", 0);
    for (const SeedPermission& permission : kPermissions) {
        db.run("INSERT INTO permissions (code, label) VALUES (?, ?)", permission.code,
               permission.label);
        // Each grant row follows its permission row, so a grant never names a permission not yet
        // written.
        db.run("INSERT INTO role_permissions (role_id, permission) VALUES (?, ?)", kOwnerRole,
               permission.code);
        if (permission.cashier) {
            db.run("INSERT INTO role_permissions (role_id, permission) VALUES (?, ?)", kCashierRole,
                   permission.code);
        }
    }

    // Passwords come from the options and only their hashes are stored, so changing the options
    // affects only files seeded afterwards.
    const std::string adminHash = SimCrypto::hashPassword(options.adminPassword);
    const std::string cashierHash = SimCrypto::hashPassword(options.cashierPassword);
    // Both accounts start in shop 1.
    db.run(
        "INSERT INTO admins (id, username, password_hash, name, nickname, role_id, "
        "current_shop_id) VALUES (?, ?, ?, ?, ?, ?, ?)",
        1, "admin", adminHash, "店长", "admin", kOwnerRole, 1);
    db.run(
        "INSERT INTO admins (id, username, password_hash, name, nickname, role_id, "
        "current_shop_id) VALUES (?, ?, ?, ?, ?, ?, ?)",
        2, "cashier", cashierHash, "收银员小王", "小王", kCashierRole, 1);
    // The admin is linked to all three shops; the cashier, below, only to shops 1 and 2.
    for (const SeedShop& shop : kShops) {
        db.run("INSERT INTO admin_shops (admin_id, shop_id) VALUES (?, ?)", 1, shop.id);
    }
    for (std::int64_t shopId : {1, 2}) {
        db.run("INSERT INTO admin_shops (admin_id, shop_id) VALUES (?, ?)", 2, shopId);
    }
}

}  // namespace sim
