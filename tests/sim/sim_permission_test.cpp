/*
 * Checks which permission code each simulator route needs and how refusals are worded. kRoutes
 * gives each route a reachable request and its code, and TableCoversEveryRoute matches this table
 * in both directions against SimPermissions::rules(). The other tests change the cashier role's
 * codes in the data file before start(). expectOverRoutes then calls every route as an account and
 * requires a 403 with the exact message only where the account lacks the route's code. Every other
 * route must answer without 401 or 403. seededRefusal holds the codes the seeded cashier role
 * lacks from the start.
 */
#include "sim_sale_fixture.h"

#include "sim_database.h"
#include "sim_permissions.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string_view>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimSaleTest;

constexpr const char* kUpdate = "mall_order.update";
constexpr const char* kRead = "mall_order.read";
constexpr const char* kCreate = "mall_order.create";
// These are the exact refusal texts for the three order codes. All of them share the same leading
// refusal marker, which the served-route checks look for.
constexpr const char* kLacksCreate =
    "无权限：本账号角色缺少「商城订单-新增」，请联系店主在角色权限里开通";
constexpr const char* kLacksUpdate =
    "无权限：本账号角色缺少「商城订单-编辑」，请联系店主在角色权限里开通";
constexpr const char* kLacksRead =
    "无权限：本账号角色缺少「商城订单-查看」，请联系店主在角色权限里开通";
// The cashier's role_id in role_permissions, used both to withdraw codes and to grant them.
constexpr std::int64_t kCashierRole = 2;
constexpr const char* kRefundRead = "mall_refund.read";
constexpr const char* kRefundApprove = "mall_refund.approve";
constexpr const char* kRefundUpdate = "mall_refund.update";
constexpr const char* kOrderRefund = "mall_order.refund";
constexpr const char* kMemberRead = "mall_member.read";
constexpr const char* kReportRead = "pos_report.read";

// The codes the seeded cashier role lacks, with the refusal each gives.
struct Lacked {
    const char* code;
    const char* refusal;
};
// The four codes the seeded cashier role lacks, each with its refusal text.
const Lacked kCashierLacks[] = {
    {kOrderRefund, "无权限：本账号角色缺少「订单管理-退款」，请联系店主在角色权限里开通"},
    {kRefundApprove, "无权限：本账号角色缺少「退款管理-审批」，请联系店主在角色权限里开通"},
    {kRefundUpdate, "无权限：本账号角色缺少「退款管理-编辑」，请联系店主在角色权限里开通"},
    {kReportRead, "无权限：本账号角色缺少「收银报表-查看」，请联系店主在角色权限里开通"},
};

// Returns a refusal only for username "cashier" and a code listed in kCashierLacks. For example,
// ("cashier", kReportRead) gives the report refusal, while ("cashier", kUpdate), ("admin",
// kReportRead) and a null code all give nullptr.
const char* seededRefusal(const std::string& username, const char* code) {
    if (username != "cashier" || code == nullptr) {
        return nullptr;
    }
    for (const Lacked& lacked : kCashierLacks) {
        if (std::string_view(lacked.code) == code) {
            return lacked.refusal;
        }
    }
    return nullptr;
}

// Every route of the simulator with a request it can be reached by, and the code it needs
// (none: any signed-in operator).
struct Route {
    const char* method;
    std::string path;
    const char* code;
};

// Each path carries the query or id its route needs to be reached. The rule patterns are matched
// against the path with its query removed.
const Route kRoutes[] = {
    {"POST", "/api/merchant/v1/sessions/logout", nullptr},
    {"GET", "/api/merchant/common/v1/admins/info", nullptr},
    {"GET", "/api/merchant/common/v1/shops", nullptr},
    {"POST", "/api/merchant/common/v1/sessions/switch_shop", kUpdate},
    {"GET", kMall + "/pos/sub_shops", nullptr},
    {"POST", kMall + "/pos/switch_sub_shop", kUpdate},
    {"GET", kMall + "/shop_features", nullptr},
    {"GET", kMall + "/mall_categories", nullptr},
    {"GET", kMall + "/mall_products", nullptr},
    {"GET", kMall + "/user_weixins?search_key=138", kMemberRead},
    {"GET", kMall + "/user_weixins/1", kMemberRead},
    {"GET", kMall + "/pos/points/preview?amount=1", nullptr},
    {"POST", kMall + "/pos/checkout", kUpdate},
    {"POST", kMall + "/pos/scan_pay", kUpdate},
    {"GET", kMall + "/pos/scan_pay/status?order_id=1", kUpdate},
    {"POST", kMall + "/pos/scan_pay/cancel", kUpdate},
    {"POST", kMall + "/pos/wechat_pay", kUpdate},
    {"GET", kMall + "/pos/wechat_pay/status?order_id=1", kUpdate},
    {"POST", kMall + "/pos/manual_pay", kUpdate},
    {"GET", kMall + "/pos/holds", nullptr},
    {"POST", kMall + "/pos/holds", nullptr},
    {"GET", kMall + "/pos/holds/1", nullptr},
    {"DELETE", kMall + "/pos/holds/1", nullptr},
    {"POST", "/api/sim/v1/wechat_pay/settle", nullptr},
    {"GET", kMall + "/shift_records/current", kRead},
    {"POST", kMall + "/shift_records", kRead},
    {"POST", kMall + "/shift_records/1/close", kRead},
    {"GET", kMall + "/reports/daily?date=2025-03-07", kReportRead},
    {"GET", kMall + "/mall_orders?begin_at=2025-03-07&end_at=2025-03-07", kRead},
    {"POST", kMall + "/mall_orders/1/print_order_page", kRead},
    {"GET", kMall + "/pos_pay_records?start_date=2025-03-07&end_date=2025-03-07", kRead},
    {"GET", kMall + "/mall_refunds", kRefundRead},
    {"POST", kMall + "/mall_refunds/1/approve", kRefundApprove},
    {"POST", kMall + "/mall_refunds/1/retry_refund", kRefundUpdate},
    {"GET", kMall + "/pos/refundable_pay_records", kOrderRefund},
    {"POST", kMall + "/pos/refunds", kOrderRefund},
    {"POST", kMall + "/pos/refunds/1/retry_refund", kOrderRefund},
    {"POST", "/api/sim/v1/refunds/fail_next", nullptr},
    {"GET", kMall + "/pos/member_card_levels", kCreate},
    {"POST", kMall + "/pos/member_cards", kCreate},
    {"GET", kMall + "/pos/member_cards/status?pay_record_id=1", kCreate},
    {"POST", kMall + "/pos/member_cards/cancel", kCreate},
    {"GET", kMall + "/pos/recharge_plans", kCreate},
    {"POST", kMall + "/pos/recharges", kCreate},
    {"GET", kMall + "/pos/recharges/status?pay_record_id=1", kCreate},
    {"POST", kMall + "/pos/recharges/cancel", kCreate},
    {"GET", kMall + "/pos/vouchers/lookup?voucher_code=X1&source=internal", kUpdate},
    {"POST", kMall + "/pos/vouchers/verify", kUpdate},
    {"GET", kMall + "/pos/gift_cards/lookup?card_no=X1", kUpdate},
    {"POST", kMall + "/pos/gift_cards/write_off", kUpdate},
};

// find returns npos when there is no '?', and substr then keeps the whole path.
std::string withoutQuery(const std::string& path) {
    return path.substr(0, path.find('?'));
}

class SimPermissionTest : public SimSaleTest {
protected:
    // Takes codes away from the cashier's role in the test's data file.
    void withdrawFromCashier(std::initializer_list<std::string_view> codes) {
        // Writes to the data file in dataDir() before start(), so the server sees the changed role
        // from the start. Removing a code the role does not hold deletes no row.
        sim::SimDatabase database(std::filesystem::path(dataDir()) / "merchant-sim.db");
        database.write([&](sim::SimConnection& db) {
            for (std::string_view code : codes) {
                db.run("DELETE FROM role_permissions WHERE role_id = ? AND permission = ?",
                       kCashierRole, code);
            }
        });
    }

    Answer call(const Route& route, const std::string& token) {
        if (std::string_view(route.method) == "GET") {
            return _client->get(route.path, token);
        }
        // Every route that is not a GET goes through send with its method and no body.
        return _client->send(route.method, route.path, token);
    }

    // Calls every route as the account; a route that refuses for a permission must be one
    // that needs the code withdrawn from the account (none: nothing withdrawn) or one the
    // seeded role never had, in the terminal's own words.
    void expectOverRoutes(const std::string& username, const std::string& password,
                          const char* withdrawn = nullptr, const char* refusal = nullptr) {
        // The token must not be empty, so a failed sign-in stops the check before any route is
        // called.
        std::string token = _client->token(username, password);
        ASSERT_FALSE(token.empty());
        for (const Route& route : kRoutes) {
            SCOPED_TRACE(username + " " + route.method + " " + route.path);
            const Answer answer = call(route, token);
            // The seeded refusal is checked first. A route whose code the seeded cashier lacks
            // expects that code's refusal even if a different code was withdrawn.
            if (const char* seeded = seededRefusal(username, route.code)) {
                expectRefused(answer, 403, seeded);
            } else if (route.code != nullptr && withdrawn != nullptr &&
                       std::string_view(route.code) == withdrawn) {
                expectRefused(answer, 403, refusal);
                // A permission refusal also carries 403 in the body's code field and a null data
                // field.
                EXPECT_EQ(answer.body.value("code", 0), 403);
                EXPECT_TRUE(answer.body.contains("data") && answer.body["data"].is_null());
            } else {
                // Other routes may still answer with errors such as missing ids or bad bodies.
                // They must not be 401 or 403, and their msg must not contain the
                // permission-refusal marker.
                EXPECT_NE(answer.status, 403) << answer.raw;
                EXPECT_NE(answer.status, 401) << answer.raw;
                EXPECT_THAT(answer.body.value("msg", ""),
                            ::testing::Not(::testing::HasSubstr("无权限")));
            }
            if (withoutQuery(route.path) == "/api/merchant/v1/sessions/logout") {
                token = _client->token(username, password);  // that sign-in has ended
            }
        }
    }
};

// The table above covers every route the simulator has, and agrees with the rules it enforces.
TEST_F(SimPermissionTest, TableCoversEveryRoute) {
    // An open rule must name no permission and is not required in the table. Every protected rule
    // must match a table request by method and query-free path. Its permission must equal that
    // request's code, where a null code stands for an empty one.
    for (const sim::SimRouteRule& rule : sim::SimPermissions::rules()) {
        SCOPED_TRACE(std::string(rule.method) + " " + std::string(rule.pattern));
        if (rule.access == sim::SimAccess::open) {
            EXPECT_TRUE(rule.permission.empty());
            continue;
        }
        const std::regex pattern{std::string(rule.pattern)};
        const auto route =
            std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const Route& r) {
                return rule.method == r.method && std::regex_match(withoutQuery(r.path), pattern);
            });
        ASSERT_NE(route, std::end(kRoutes));
        EXPECT_EQ(rule.permission, route->code == nullptr ? "" : route->code);
    }
    // And no request of the table misses its route.
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        const auto rules = sim::SimPermissions::rules();
        EXPECT_TRUE(std::any_of(rules.begin(), rules.end(), [&](const sim::SimRouteRule& rule) {
            return rule.method == route.method &&
                   std::regex_match(withoutQuery(route.path),
                                    std::regex{std::string(rule.pattern)});
        }));
    }
}

TEST_F(SimPermissionTest, OnlyTheRoutesOfAWithdrawnCodeRefuse) {
    // With the update code gone, only the routes that need kUpdate and those the seeded cashier
    // lacks refuse the cashier. The admin is served on every route.
    withdrawFromCashier({kUpdate});
    start();
    expectOverRoutes("cashier", kCashierPassword, kUpdate, kLacksUpdate);
    expectOverRoutes("admin", kAdminPassword);
}

TEST_F(SimPermissionTest, OnlyTheShiftAndReportRoutesNeedTheReadCode) {
    // Withdrawing kRead refuses the cashier on every table route that needs it, shift records and
    // order listings included.
    withdrawFromCashier({kRead});
    start();
    expectOverRoutes("cashier", kCashierPassword, kRead, kLacksRead);
    expectOverRoutes("admin", kAdminPassword);
}

TEST_F(SimPermissionTest, OnlyTheCardAndRechargeRoutesNeedTheCreateCode) {
    withdrawFromCashier({kCreate});
    start();
    expectOverRoutes("cashier", kCashierPassword, kCreate, kLacksCreate);
    expectOverRoutes("admin", kAdminPassword);
}

TEST_F(SimPermissionTest, OnlyTheMemberRoutesNeedTheMemberCode) {
    withdrawFromCashier({kMemberRead});
    start();
    expectOverRoutes("cashier", kCashierPassword, kMemberRead,
                     "无权限：本账号角色缺少「会员管理-查看」，请联系店主在角色权限里开通");
    expectOverRoutes("admin", kAdminPassword);
}

TEST_F(SimPermissionTest, TheSeededRolesAreServedEverywhere) {
    // With nothing withdrawn, the cashier is refused only where kCashierLacks says, and the admin
    // nowhere.
    start();
    expectOverRoutes("cashier", kCashierPassword);
    expectOverRoutes("admin", kAdminPassword);
}

// The refund codes the seeded cashier lacks are what refuses it: granted them, it is served.
TEST_F(SimPermissionTest, RefundRoutesServeACashierGrantedTheirCodes) {
    {
        sim::SimDatabase database(std::filesystem::path(dataDir()) / "merchant-sim.db");
        // Grants the cashier role the four codes it lacks before start(). The loop below then
        // checks only those routes and requires that none of them refuses.
        database.write([](sim::SimConnection& db) {
            for (const Lacked& lacked : kCashierLacks) {
                db.run("INSERT INTO role_permissions (role_id, permission) VALUES (?, ?)",
                       kCashierRole, lacked.code);
            }
        });
    }
    start();
    const std::string token = _client->token("cashier", kCashierPassword);
    for (const Route& route : kRoutes) {
        // Skips routes that need no code and routes whose code the seeded cashier already holds.
        if (route.code == nullptr || seededRefusal("cashier", route.code) == nullptr) {
            continue;
        }
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        const Answer answer = call(route, token);
        EXPECT_NE(answer.status, 403) << answer.raw;
        EXPECT_THAT(answer.body.value("msg", ""), ::testing::Not(::testing::HasSubstr("无权限")));
    }
}

// A refused checkout is refused before its body is even read, and places nothing; the
// owner places the same order.
TEST_F(SimPermissionTest, CashierWithoutTheCodeCannotCheckOutTheOwnerCan) {
    // Withdraws all three order codes from the cashier.
    withdrawFromCashier({kUpdate, "mall_order.read", "mall_order.create"});
    start();
    const std::string checkout = kMall + "/pos/checkout";
    const nlohmann::json order = {
        {"items", {{{"mall_product_id", 1}, {"quantity", 2}, {"unit_price", "3.50"}}}},
        {"pay_method", "cash"}};
    // Reads product 1's available_stock from a listing of up to 200 products, or returns -1 if
    // product 1 is not listed.
    const auto stockOfCola = [&] {
        for (const auto& item : data(get(kMall + "/mall_products?per=200"))) {
            if (item["id"] == 1) {
                return item["available_stock"].get<std::int64_t>();
            }
        }
        return std::int64_t{-1};
    };
    const std::int64_t stock = stockOfCola();

    expectRefused(post(checkout, order), 403, kLacksUpdate);
    // A body that is not JSON still gets the permission refusal, which shows the permission is
    // checked before the body is parsed. The unchanged stock shows neither request placed an
    // order.
    expectRefused(postRaw(checkout, "not json"), 403, kLacksUpdate);
    EXPECT_EQ(stockOfCola(), stock);

    // The profile says what the terminal greys out; the codes the role still holds work.
    const nlohmann::json profile = data(get("/api/merchant/common/v1/admins/info"));
    EXPECT_THAT(profile["permissions"].get<std::vector<std::string>>(),
                ::testing::Not(::testing::Contains(kUpdate)));
    // Creating a hold needs no code, so the cashier can still do it.
    data(post(kMall + "/pos/holds", {{"items", order["items"]}}));

    const std::string owner = _client->token("admin", kAdminPassword);
    // The owner's checkout of two at 3.50 totals 7.0, and the stock drops by exactly those 2.
    openTill(owner);
    const Answer placed = _client->post(checkout, order.dump(), owner);
    EXPECT_DOUBLE_EQ(data(placed)["total_fee"].get<double>(), 7.0);
    EXPECT_EQ(stockOfCola(), stock - 2);
}

}  // namespace
