/*
 * Registers three mall routes: member search by phone, nickname or real name, one member of the
 * caller's shop, and a preview of how many points may pay part of an amount. The two member routes
 * run inside database.write because they first settle payments that fell due in the shop. Each
 * query is scoped to the shop that currentMallShop returns for the caller. memberJson turns each
 * member row into the reply shape and works out whether the membership is still active. The points
 * preview only reads.
 */
#include "sim_member_routes.h"

#include "sim_api_error.h"
#include "sim_clock.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_list_query.h"
#include "sim_money.h"
#include "sim_payments.h"
#include "sim_request.h"
#include "sim_router.h"
#include "sim_shops.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr const char* kMall = "/api/merchant/mall/v1";
// The column order here is the one memberJson reads by index, 0 to 10.
constexpr const char* kMemberColumns =
    "id, nickname, real_name, phone, avatar_url, is_mall_member, level_id, level_name, end_at, "
    "points, balance_fen";

nlohmann::json memberJson(const SimStatement& row) {
    const std::int64_t levelId = row.integer(6);
    // The active check compares text, so it holds only while end_at begins with a date in the same
    // fixed-width form that SimClock::today() returns.
    const std::string endAt = row.text(8);
    // A membership that ends at any time today still counts today.
    const bool active =
        levelId > 0 && endAt.size() >= 10 && endAt.substr(0, 10) >= SimClock::today();
    return {{"id", row.integer(0)},
            {"nickname", row.text(1)},
            {"real_name", row.text(2)},
            {"phone", row.text(3)},
            {"avatar_url", row.text(4)},
            {"is_mall_member", row.integer(5) != 0},
            {"mall_member_level_id", levelId},
            {"mall_member_level_name", row.text(7)},
            {"mall_member_end_at", endAt},
            {"is_active_member", active},
            {"member_point", row.integer(9)},
            {"available_balance", SimMoney::yuan(row.integer(10))}};
}

}  // namespace

void SimMemberRoutes::install(SimRouter& router, SimContext& context) {
    router.get(std::string(kMall) + "/user_weixins", [&context](SimRequest& request) {
        // Clamped before the offset is reckoned: an absurd page once wrapped round to page 1.
        const SimPage page = SimListQuery::page(request);
        std::string key = request.query("search_key").value_or("");
        // Only spaces are stripped here, so a key of tabs alone stays non-empty and is searched as
        // given.
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        // A search finds the members it names; without a key it names nobody, rather than
        // listing every customer's phone and balance.
        if (key.empty()) {
            // An empty key gives an empty page with total 0.
            return SimReply::list(nlohmann::json::array(), 0);
        }
        // A member's balance and card follow from recharges and cards paid meanwhile (a QR code
        // the customer paid after the terminal stopped asking); hence a write.
        return context.database.write([&](SimConnection& db) {
            const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
            SimPayments::settleDueInShop(db, shopId, SimClock::nowMs());
            // instr() matches the key as plain text: % and _ in it mean nothing special.
            constexpr const char* kWhere =
                " FROM members WHERE shop_id = ?1 AND (?2 = '' OR instr(phone, ?2) > 0 OR "
                "instr(nickname, ?2) > 0 OR instr(real_name, ?2) > 0)";
            auto count = db.prepare(std::string("SELECT count(*)") + kWhere, shopId, key);
            count.step();
            // total counts every match in the shop, not only the rows of this page.
            const std::int64_t total = count.integer(0);
            // Ordering by id keeps pages stable between requests; page 3 with per 20 skips 40
            // rows.
            auto rows = db.prepare(std::string("SELECT ") + kMemberColumns + kWhere +
                                       " ORDER BY id LIMIT ?3 OFFSET ?4",
                                   shopId, key, page.per, page.offset());
            nlohmann::json items = nlohmann::json::array();
            while (rows.step()) {
                items.push_back(memberJson(rows));
            }
            return SimReply::list(std::move(items), total);
        });
    });

    // At most 18 digits, so the id always fits in a signed 64-bit integer.
    router.get(std::string(kMall) + R"(/user_weixins/(\d{1,18}))", [&context](SimRequest& request) {
        const std::int64_t id = request.pathId();
        return context.database.write([&](SimConnection& db) {
            const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
            SimPayments::settleDueInShop(db, shopId, SimClock::nowMs());
            auto row = db.prepare(std::string("SELECT ") + kMemberColumns +
                                      " FROM members WHERE id = ? AND shop_id = ?",
                                  id, shopId);
            // An unknown id and another shop's member give the same 40401.
            if (!row.step()) {
                throw SimApiError::refused(40401, "会员不存在");
            }
            return SimReply(memberJson(row));
        });
    });

    router.get(std::string(kMall) + "/pos/points/preview", [&context](SimRequest& request) {
        const std::optional<std::string> amountText = request.query("amount");
        char* end = nullptr;
        // strtod must consume the whole text, so "12.5x" stops before the x and is refused; a
        // missing amount becomes NaN and fails the finite check.
        const double amount = amountText ? std::strtod(amountText->c_str(), &end) : std::nan("");
        if (!amountText || amountText->empty() || end != amountText->c_str() + amountText->size() ||
            !std::isfinite(amount) || amount < 0 || amount > 1e10) {
            throw SimApiError::unprocessable("参数格式错误：amount 应为金额");
        }
        const std::int64_t pending = request.queryInteger("pending_points", 0, "积分应为整数");
        const std::optional<std::string> memberText = request.query("user_weixin_id");
        std::optional<std::int64_t> memberId;
        if (memberText && !memberText->empty()) {
            // An empty user_weixin_id means no member, and points stay 0.
            memberId = request.queryInteger("user_weixin_id", 0, "会员编号应为整数");
        }
        if (pending < 0) {
            throw SimApiError::unprocessable("积分应为整数");
        }
        // 12.5 yuan becomes 1250 fen.
        const auto amountFen = static_cast<std::int64_t>(std::llround(amount * 100));
        // Only reads: unlike the member routes, this route settles no due payments first.
        return context.database.read([&](SimConnection& db) {
            const std::int64_t shopId = SimShops::currentMallShop(db, request.caller());
            auto features = db.prepare(
                "SELECT points_enabled, points_ratio, points_max_percent, points_earn_ratio "
                "FROM shop_features WHERE shop_id = ?",
                shopId);
            // Without a shop_features row, points are off, ratio is 100, maxPercent is 0 and
            // earnRatio is 1.
            const bool hasFeatures = features.step();
            const bool enabled = hasFeatures && features.integer(0) != 0;
            const std::int64_t ratio = hasFeatures ? features.integer(1) : 100;
            const std::int64_t maxPercent = hasFeatures ? features.integer(2) : 0;
            const std::int64_t earnRatio = hasFeatures ? features.integer(3) : 1;
            std::int64_t points = 0;
            if (memberId) {
                auto member = db.prepare("SELECT points FROM members WHERE id = ? AND shop_id = ?",
                                         *memberId, shopId);
                if (!member.step()) {
                    throw SimApiError::refused(40401, "会员不存在");
                }
                points = member.integer(0);
            }
            // Points may pay at most maxPercent of the amount.
            const std::int64_t byAmount = enabled ? amountFen * maxPercent * ratio / 10000 : 0;
            // A member holding 3000 points is capped at 3000; with no member, points is 0, so the
            // cap is 0.
            const std::int64_t maxPoints = std::min(points, byAmount);
            const auto maxFen = static_cast<std::int64_t>(
                std::llround(static_cast<double>(maxPoints) * 100.0 / static_cast<double>(ratio)));
            return SimReply(nlohmann::json{
                {"points_enabled", enabled},
                {"member_points", points},
                {"deduction_ratio", ratio},
                {"max_deduction_points", maxPoints},
                {"max_deduction_amount", SimMoney::yuan(maxFen)},
                {"earn_ratio", earnRatio},
                {"max_deduction_percent", maxPercent},
                {"user_weixin_id", memberId ? nlohmann::json(*memberId) : nlohmann::json()}});
        });
    });
}

}  // namespace sim
