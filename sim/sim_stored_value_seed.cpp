#include "sim_connection.h"
#include "sim_seed.h"

#include <cstdint>
#include <string_view>

namespace sim {

namespace {

struct SeedLevel {
    std::int64_t id;
    std::int64_t shop;
    std::string_view name;
    std::int64_t priceFen;
    std::int64_t expiryMonths;  // 0: never ends
};

// Ids 1 to 3 are the levels the seeded members of shop 1 hold; the trial card is cheap enough
// to be paid from a small balance.
// clang-format off
constexpr SeedLevel kLevels[] = {
    {1,  1, "银卡会员", 9900,   12},
    {2,  1, "金卡会员", 29900,  12},
    {3,  1, "钻石会员", 99900,  0},
    {4,  1, "体验卡",   110,    1},
    {11, 2, "银卡会员", 8800,   12},
};
// clang-format on

struct SeedPlan {
    std::int64_t id;
    std::int64_t shop;
    std::int64_t amountFen;
    std::int64_t bonusFen;
    std::string_view title;
};

// clang-format off
constexpr SeedPlan kPlans[] = {
    {1,  1, 5000,   0,     ""},
    {2,  1, 10000,  1000,  "充100送10"},
    {3,  1, 50000,  6000,  "充500送60"},
    {4,  1, 100000, 15000, "充1000送150，多充多送"},
    {11, 2, 5000,   500,   "充50送5"},
};
// clang-format on

}  // namespace

void SimSeed::storedValue(SimConnection& db, const SimOptions&) {
    std::int64_t sort = 0;
    for (const SeedLevel& level : kLevels) {
        db.run(
            "INSERT INTO member_card_levels (id, shop_id, name, price_fen, expiry_months, sort) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            level.id, level.shop, level.name, level.priceFen, level.expiryMonths, ++sort);
    }
    for (const SeedPlan& plan : kPlans) {
        db.run(
            "INSERT INTO recharge_plans (id, shop_id, amount_fen, bonus_fen, title, sort) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            plan.id, plan.shop, plan.amountFen, plan.bonusFen, plan.title, ++sort);
    }
    // Shop 2 keeps the default limits.
    db.run("INSERT INTO recharge_limits (shop_id, min_fen, max_fen) VALUES (?, ?, ?)", 1, 1,
           5000000);
}

}  // namespace sim
