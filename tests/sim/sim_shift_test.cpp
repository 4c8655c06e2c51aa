/*
 * Covers cash shifts on top of SimSaleTest: opening and closing, shift summaries reconciled to the
 * fen, the manager's daily report, upgrading a data file made before shifts existed, and repeats
 * under an idempotency key. The server takes and returns amounts in yuan; fenOf turns each into
 * fen and fails on any value that is not exact to the fen. expectSummary compares a summary with
 * an Expected worked out by hand from the orders placed. SimShiftTest signs the owner in lazily on
 * the same client as the cashier, so one test can act as two operators with their own shifts. The
 * cashier's till is not opened at start, so each test opens its shifts itself.
 */
#include "sim_sale_fixture.h"

#include "sim_clock.h"
#include "sim_database.h"
#include "sim_payments.h"
#include "sim_schema.h"
#include "sim_shift_summary.h"

#include <gmock/gmock.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimSaleTest;
using ::testing::MatchesRegex;

const std::string kShifts = kMall + "/shift_records";
const std::string kDaily = kMall + "/reports/daily";
const std::string kCheckout = kMall + "/pos/checkout";
// The single message for every date the daily report refuses.
const std::string kBadDate = "日期格式有误，应为 2025-03-07 这样的年-月-日";

// Seeded products and members of shop 1 (see the README's seed).
constexpr std::int64_t kCola = 1;    // 3.50, member 3.00
constexpr std::int64_t kPepsi = 2;   // 3.50
constexpr std::int64_t kWater = 4;   // 2.00
constexpr std::int64_t kTea = 7;     // 3.00
constexpr std::int64_t kChoco = 13;  // 8.90
constexpr std::int64_t kNuts = 16;   // 29.90
// The seeded member whose points and balance the sales use.
constexpr std::int64_t kGoldMember = 1;
// The seeded cashier's admin id, which a shift keeps even when someone else closes it.
constexpr std::int64_t kCashierId = 2;

nlohmann::json line(std::int64_t productId, std::int64_t quantity) {
    // One cart line with no line discount of its own.
    return {{"mall_product_id", productId}, {"quantity", quantity}};
}

// An amount sent as yuan, in fen; fails the test unless it is a JSON number exact to the fen.
std::int64_t fenOf(const nlohmann::json& amount) {
    // Returns -1 for a value that is not a number, so the caller's equality check fails as well.
    EXPECT_TRUE(amount.is_number()) << amount.dump();
    if (!amount.is_number()) {
        return -1;
    }
    const double yuan = amount.get<double>();
    // Rounds to the nearest fen first; e.g. 0.001 gives llround(0.1) = 0, and the check below then
    // fails because 0.0 differs from 0.001.
    const auto fen = static_cast<std::int64_t>(std::llround(yuan * 100));
    // Exact double comparison holds for values with at most two decimals: 15785 / 100.0 is the
    // double nearest to 157.85, which is exactly the double that 157.85 parses to.
    EXPECT_EQ(yuan, static_cast<double>(fen) / 100.0) << amount.dump();
    return fen;
}

// One pay_breakdown entry, compared in the order the server lists them.
struct Share {
    std::string method;
    std::string label;
    std::int64_t count;
    std::int64_t amountFen;
};

// A summary as worked out by hand; cash figures only for a shift.
struct Expected {
    std::int64_t orderCount = 0;
    std::int64_t revenueFen = 0;
    std::int64_t receivedFen = 0;
    std::int64_t discountFen = 0;
    std::int64_t pendingCount = 0;
    std::int64_t pendingFen = 0;
    std::vector<Share> breakdown;
    std::optional<std::int64_t> openingFen;
    std::optional<std::int64_t> expectedFen;
    std::optional<std::int64_t> closingFen;
    std::optional<std::int64_t> differenceFen;
};

// With no value expected, the key must be absent or null; with a value, a missing key becomes a
// null JSON value, which fenOf fails.
void expectOptionalFen(const nlohmann::json& summary, const char* key,
                       std::optional<std::int64_t> fen) {
    SCOPED_TRACE(key);
    if (fen) {
        EXPECT_EQ(fenOf(summary.value(key, nlohmann::json())), *fen);
    } else {
        EXPECT_TRUE(!summary.contains(key) || summary[key].is_null()) << summary.dump();
    }
}

// Checks every field in the hand-worked Expected, cash figures included.
void expectSummary(const nlohmann::json& summary, const Expected& expected) {
    SCOPED_TRACE(summary.dump());
    ASSERT_TRUE(summary.is_object());
    EXPECT_TRUE(summary["order_count"].is_number_integer());
    EXPECT_EQ(summary["order_count"], expected.orderCount);
    EXPECT_EQ(fenOf(summary["revenue"]), expected.revenueFen);
    EXPECT_EQ(fenOf(summary["received_amount"]), expected.receivedFen);
    EXPECT_EQ(fenOf(summary["discount_amount"]), expected.discountFen);
    EXPECT_TRUE(summary["pending_count"].is_number_integer());
    EXPECT_EQ(summary["pending_count"], expected.pendingCount);
    EXPECT_EQ(fenOf(summary["pending_amount"]), expected.pendingFen);
    // unsettled_amount is not in Expected; it is always derived as revenue minus received, so it
    // goes negative for a till that collected an order placed in another shift.
    EXPECT_EQ(fenOf(summary["unsettled_amount"]), expected.revenueFen - expected.receivedFen);
    const nlohmann::json& breakdown = summary["pay_breakdown"];
    ASSERT_TRUE(breakdown.is_array());
    // Sizes are asserted before indexing, so a short list never reads past expected.breakdown.
    ASSERT_EQ(breakdown.size(), expected.breakdown.size());
    for (std::size_t i = 0; i < breakdown.size(); ++i) {
        const Share& share = expected.breakdown[i];
        SCOPED_TRACE(share.method);
        EXPECT_EQ(breakdown[i]["payment_method"], share.method);
        EXPECT_EQ(breakdown[i]["label"], share.label);
        EXPECT_TRUE(breakdown[i]["count"].is_number_integer());
        EXPECT_EQ(breakdown[i]["count"], share.count);
        EXPECT_EQ(fenOf(breakdown[i]["amount"]), share.amountFen);
    }
    expectOptionalFen(summary, "opening_cash", expected.openingFen);
    expectOptionalFen(summary, "cash_expected", expected.expectedFen);
    expectOptionalFen(summary, "closing_cash", expected.closingFen);
    expectOptionalFen(summary, "cash_difference", expected.differenceFen);
}

class SimShiftTest : public SimSaleTest {
protected:
    // The current-shift state of the cashier's sign-in; a refusal fails the test through data().
    nlohmann::json current() { return data(get(kShifts + "/current")); }

    // Returns only the shift object from the open answer and checks that one is there.
    nlohmann::json open(const nlohmann::json& body) {
        const nlohmann::json answer = data(post(kShifts, body));
        EXPECT_TRUE(answer["shift"].is_object()) << answer.dump();
        return answer["shift"];
    }

    // Returns the raw answer so refusals can be checked. The id goes into the path as its JSON
    // text, so a numeric id 7 gives ".../shift_records/7/close".
    Answer closeAnswer(const nlohmann::json& shiftId, const nlohmann::json& body) {
        return post(kShifts + "/" + shiftId.dump() + "/close", body);
    }

    nlohmann::json checkout(const nlohmann::json& body) { return data(post(kCheckout, body)); }

    // The day's report is a manager's: the cashier role lacks pos_report.read.
    nlohmann::json daily(const std::string& date) {
        return data(ownerGet(kDaily + "?date=" + date));
    }

    // The demo owner, signed in beside the cashier; super role, every code.
    std::string ownerToken() {
        // The owner signs in once per test and the token is reused for every owner call after
        // that.
        if (_ownerToken.empty()) {
            _ownerToken = _client->token("admin", kAdminPassword);
            EXPECT_FALSE(_ownerToken.empty());
        }
        return _ownerToken;
    }
    Answer ownerPost(const std::string& path, const nlohmann::json& body) {
        return _client->post(path, body.dump(), ownerToken());
    }
    Answer ownerGet(const std::string& path) { return _client->get(path, ownerToken()); }

    // The shape of a running shift: an integer id, "open" status, a start time to the second, and
    // null end time, closing cash and difference.
    static void expectRunning(const nlohmann::json& shift, std::int64_t openingFen) {
        EXPECT_TRUE(shift["id"].is_number_integer());
        EXPECT_EQ(shift["status"], "open");
        EXPECT_THAT(shift["start_time"].get<std::string>(),
                    MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
        EXPECT_TRUE(shift["end_time"].is_null());
        EXPECT_EQ(fenOf(shift["opening_cash"]), openingFen);
        EXPECT_TRUE(shift["closing_cash"].is_null());
        EXPECT_TRUE(shift["cash_difference"].is_null());
    }

    std::string _ownerToken;
};

// One shift with every way of taking money, worked out by hand from the orders placed.
TEST_F(SimShiftTest, ShiftReconcilesToTheFen) {
    // No till is opened at start, so the first state has no shift and null summary.
    start();
    const nlohmann::json none = current();
    EXPECT_EQ(none["has_active_shift"], false);
    EXPECT_TRUE(none["shift"].is_null());
    EXPECT_TRUE(none["summary"].is_null());

    // 123.45 yuan is kept as 12345 fen.
    const nlohmann::json shift = open({{"opening_cash", 123.45}, {"notes", "早班"}});
    expectRunning(shift, 12345);
    EXPECT_EQ(shift["admin_id"], kCashierId);
    EXPECT_EQ(shift["admin_name"], "收银员小王");
    const nlohmann::json shiftId = shift["id"];

    // Cash: 29.90 at 90% = 26.91 (2.99 off), 3 × 2.00; 1.50 off the order, rounded to the jiao.
    const nlohmann::json cashSale =
        checkout({{"items",
                   {{{"mall_product_id", kNuts},
                     {"quantity", 1},
                     {"discount_type", "percent"},
                     {"discount_value", "90"}},
                    line(kWater, 3)}},
                  {"order_discount", {{"type", "amount"}, {"value", "1.5"}}},
                  {"round_off", "jiao"},
                  {"pay_method", "cash"}});
    // The nuts at 90% are 2691 (2990 less 299), plus 3 × 200 for water makes 3291, less 150 off
    // the order gives 3141, and rounding to the jiao takes 1 more fen off for 3140. The discount
    // is 299 + 150 + 1 = 450.
    const std::int64_t cashSaleFen = 2691 + 600 - 150 - 1;
    const std::int64_t cashSaleDiscountFen = 299 + 150 + 1;
    ASSERT_EQ(fenOf(cashSale["total_fee"]), cashSaleFen);
    // Cash is settled at checkout, so nothing is left to pay.
    EXPECT_EQ(cashSale["need_pay"], false);

    // WeChat by the merchant QR code, which the customer pays.
    const nlohmann::json wechatSale =
        checkout({{"items", {line(kChoco, 2)}}, {"pay_method", "wepay"}});
    const std::int64_t wechatSaleFen = 2 * 890;
    ASSERT_EQ(fenOf(wechatSale["total_fee"]), wechatSaleFen);
    // The QR code is shown and then paid through the simulator's settle call, so this order is
    // paid by WeChat within the shift.
    data(post(kMall + "/pos/wechat_pay", {{"order_id", wechatSale["id"]}}));
    data(post("/api/sim/v1/wechat_pay/settle", {{"order_id", wechatSale["id"]}}));

    // A QR code shown and not paid (yet).
    const nlohmann::json pendingSale =
        checkout({{"items", {line(kPepsi, 1)}}, {"pay_method", "wepay"}});
    const std::int64_t pendingSaleFen = 350;
    ASSERT_EQ(fenOf(pendingSale["total_fee"]), pendingSaleFen);
    // Only shown, never settled here, so this order counts as pending and adds nothing to revenue.
    data(post(kMall + "/pos/wechat_pay", {{"order_id", pendingSale["id"]}}));

    // The member's balance: 4 × 3.00 at the member price, 200 points take 2.00 off.
    const nlohmann::json balanceSale = checkout({{"items", {line(kCola, 4)}},
                                                 {"user_weixin_id", kGoldMember},
                                                 {"points_used", 200},
                                                 {"pay_method", "moneybag"}});
    // The member price of 300 for each of 4 gives 1200, and 200 points take 200 fen off for 1000.
    // Only the points count as discount, not the member price.
    const std::int64_t balanceSaleFen = 4 * 300 - 200;
    const std::int64_t balanceSaleDiscountFen = 200;
    ASSERT_EQ(fenOf(balanceSale["total_fee"]), balanceSaleFen);

    // A WeChat order the customer pays in cash after all.
    const nlohmann::json bookedSale =
        checkout({{"items", {line(kTea, 1)}}, {"pay_method", "wepay"}});
    const std::int64_t bookedSaleFen = 300;
    // Booked by hand as cash, so this order is counted in the cash share and in the till, not
    // under WeChat.
    data(post(kMall + "/pos/manual_pay",
              {{"order_id", bookedSale["id"]}, {"payment_method", "cash"}}));

    // The owner sells at the same store meanwhile, outside any shift (booked by hand as
    // WeChat: cash needs a till): not the cashier's.
    const Answer ownerSale =
        ownerPost(kCheckout, {{"items", {line(kWater, 1)}}, {"pay_method", "wepay"}});
    ASSERT_EQ(fenOf(data(ownerSale)["total_fee"]), 200);
    data(ownerPost(kMall + "/pos/manual_pay",
                   {{"order_id", data(ownerSale)["id"]}, {"payment_method", "wxpay"}}));

    // Cash in is 3140 + 300 = 3440; everything paid is 3140 + 1780 + 1000 + 300 = 6220.
    const std::int64_t cashInFen = cashSaleFen + bookedSaleFen;
    const std::int64_t paidFen = cashSaleFen + wechatSaleFen + balanceSaleFen + bookedSaleFen;
    Expected running;
    // The four paid orders only; the unpaid QR order is counted as pending, not as an order.
    running.orderCount = 4;
    running.revenueFen = paidFen;
    running.receivedFen = paidFen;
    running.discountFen = cashSaleDiscountFen + balanceSaleDiscountFen;
    running.pendingCount = 1;
    running.pendingFen = pendingSaleFen;
    // Cash counts two orders, the cash sale and the one booked as cash.
    running.breakdown = {{"cash", "现金", 2, cashInFen},
                         {"wepay", "微信支付", 1, wechatSaleFen},
                         {"moneybag", "会员余额", 1, balanceSaleFen}};
    running.openingFen = 12345;
    // 12345 + 3440 = 15785 fen expected in the till.
    running.expectedFen = 12345 + cashInFen;
    const nlohmann::json state = current();
    EXPECT_EQ(state["has_active_shift"], true);
    EXPECT_EQ(state["shift"]["id"], shiftId);
    expectSummary(state["summary"], running);

    // The till holds 157.00 where 157.85 is expected.
    const nlohmann::json closed =
        data(closeAnswer(shiftId, {{"closing_cash", 157}, {"notes", "少了八毛五"}}));
    const std::int64_t countedFen = 15700;
    ASSERT_EQ(*running.expectedFen, 15785);
    EXPECT_EQ(closed["shift"]["id"], shiftId);
    EXPECT_EQ(closed["shift"]["status"], "closed");
    EXPECT_THAT(closed["shift"]["end_time"].get<std::string>(),
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    // The fixed-width date and time format makes string order the same as time order.
    EXPECT_GE(closed["shift"]["end_time"], shift["start_time"]);
    EXPECT_EQ(fenOf(closed["shift"]["closing_cash"]), countedFen);
    EXPECT_EQ(fenOf(closed["shift"]["cash_difference"]), countedFen - 15785);
    Expected counted = running;
    counted.closingFen = countedFen;
    counted.differenceFen = countedFen - 15785;
    expectSummary(closed["summary"], counted);
    EXPECT_EQ(current()["has_active_shift"], false);

    // The customer pays the shown code after the shift closed: the money is the closed
    // shift's, taken from pending to received; its cash stays as it was counted.
    data(post("/api/sim/v1/wechat_pay/settle", {{"order_id", pendingSale["id"]}}));
    Expected late = counted;
    late.orderCount = 5;
    late.revenueFen += pendingSaleFen;
    late.receivedFen += pendingSaleFen;
    late.pendingCount = 0;
    late.pendingFen = 0;
    late.breakdown[1] = {"wepay", "微信支付", 2, wechatSaleFen + pendingSaleFen};
    {
        // The closed shift is no longer returned by the current call, so its summary is worked out
        // again from the live server's data file through a second SimDatabase handle.
        sim::SimDatabase file(_server->databaseFile());
        const nlohmann::json reread = file.write([&](sim::SimConnection& db) {
            return sim::SimShiftSummary::ofShift(db, shiftId.get<std::int64_t>());
        });
        expectSummary(reread, late);
    }

    // The day: every operator's orders, no cash figures, the closed shift listed.
    const std::string today = shift["start_time"].get<std::string>().substr(0, 10);
    const nlohmann::json day = daily(today);
    EXPECT_EQ(day["date"], today);
    Expected dayFigures;
    // The day counts five cashier orders and the owner's one; revenue and received each gain its
    // 200, and no cash figures are given.
    dayFigures.orderCount = 6;
    dayFigures.revenueFen = late.revenueFen + 200;
    dayFigures.receivedFen = late.receivedFen + 200;
    dayFigures.discountFen = late.discountFen;
    // The owner's order, booked as wxpay, is counted in the wepay share: 1780 + 350 + 200 = 2330
    // over 3 orders.
    dayFigures.breakdown = {{"cash", "现金", 2, cashInFen},
                            {"wepay", "微信支付", 3, wechatSaleFen + pendingSaleFen + 200},
                            {"moneybag", "会员余额", 1, balanceSaleFen}};
    expectSummary(day["summary"], dayFigures);
    ASSERT_EQ(day["shifts"].size(), 1U);
    // The day's shift entry is the very object the close answer returned.
    EXPECT_EQ(day["shifts"][0], closed["shift"]);

    // The next shift starts from nothing and takes its own sales.
    const nlohmann::json next = open({{"opening_cash", 0}});
    expectRunning(next, 0);
    EXPECT_NE(next["id"], shiftId);
    Expected empty;
    empty.openingFen = 0;
    empty.expectedFen = 0;
    expectSummary(current()["summary"], empty);
    // Two waters in cash: 400 fen in the till on top of the zero float.
    checkout({{"items", {line(kWater, 2)}}, {"pay_method", "cash"}});
    Expected one = empty;
    one.orderCount = 1;
    one.revenueFen = one.receivedFen = 400;
    one.breakdown = {{"cash", "现金", 1, 400}};
    one.expectedFen = 400;
    expectSummary(current()["summary"], one);
}

// Money belongs to the till that took it: an order placed in one shift and collected at
// another shows as unsettled on both, with opposite signs, and the cash is in the second till.
TEST_F(SimShiftTest, MoneyCountsAtTheTillThatTookIt) {
    start();
    open({{"opening_cash", 100}});
    const nlohmann::json order = checkout({{"items", {line(kPepsi, 1)}}, {"pay_method", "wepay"}});
    // The owner's own shift at the same store, opened with 50.5 yuan, kept as 5050 fen.
    const nlohmann::json ownerShift = data(ownerPost(kShifts, {{"opening_cash", 50.5}}))["shift"];
    expectRunning(ownerShift, 5050);
    EXPECT_EQ(ownerShift["admin_name"], "店长");
    data(ownerPost(kMall + "/pos/manual_pay",
                   {{"order_id", order["id"]}, {"payment_method", "cash"}}));

    Expected placed;
    placed.orderCount = 1;
    placed.revenueFen = 350;
    placed.openingFen = 10000;
    placed.expectedFen = 10000;
    // The order was placed in the cashier's shift and not paid there, so revenue is 350, nothing
    // is received and 350 is unsettled. No pending is counted because there was no QR payment.
    expectSummary(current()["summary"], placed);

    // The owner's till took the cash: nothing placed, 350 received, -350 unsettled, and 5050 + 350
    // = 5400 expected.
    Expected took;
    took.receivedFen = 350;
    took.breakdown = {{"cash", "现金", 1, 350}};
    took.openingFen = 5050;
    took.expectedFen = 5050 + 350;
    const nlohmann::json ownerState = data(ownerGet(kShifts + "/current"));
    EXPECT_EQ(ownerState["shift"]["id"], ownerShift["id"]);
    expectSummary(ownerState["summary"], took);
}

TEST_F(SimShiftTest, OpeningRefusesWhatIsNotAnExactFloat) {
    start();
    struct Case {
        const char* name;
        nlohmann::json body;
        std::string message;
    };
    // Missing or null comes first, then type, sign, precision and size; the notes type is checked
    // even when the float is valid.
    const Case cases[] = {
        {"missing", nlohmann::json::object(), "请填写期初备用金"},
        {"null", {{"opening_cash", nullptr}}, "请填写期初备用金"},
        {"text", {{"opening_cash", "100"}}, "期初备用金应为数字"},
        {"boolean", {{"opening_cash", true}}, "期初备用金应为数字"},
        {"negative", {{"opening_cash", -1}}, "期初备用金不能为负数"},
        {"negative fen", {{"opening_cash", -0.01}}, "期初备用金不能为负数"},
        {"third decimal", {{"opening_cash", 12.345}}, "期初备用金最多精确到分"},
        {"tenth of a fen", {{"opening_cash", 0.001}}, "期初备用金最多精确到分"},
        {"too large", {{"opening_cash", 1e12}}, "期初备用金金额过大"},
        {"notes not text", {{"opening_cash", 100}, {"notes", 7}}, "备注应为文本"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(post(kShifts, c.body), 422, c.message);
    }
    // None of the refused bodies opened a shift.
    EXPECT_EQ(current()["has_active_shift"], false);

    // Exact amounts are kept to the fen, 0 included.
    for (const double yuan : {0.07, 1000.05, 0.0}) {
        SCOPED_TRACE(yuan);
        const nlohmann::json shift = open({{"opening_cash", yuan}});
        EXPECT_EQ(fenOf(shift["opening_cash"]), std::llround(yuan * 100));
        data(closeAnswer(shift["id"], {{"closing_cash", yuan}}));
    }

    // One running shift per operator and store; another store, or a shop without one, is
    // another till.
    const nlohmann::json first = open({{"opening_cash", 200}});
    // A second shift at the same till is a business refusal: HTTP 200 with a nonzero code, not a
    // 422.
    expectRefused(post(kShifts, {{"opening_cash", 300}}), 200,
                  "你在当前门店已有进行中的班次，请先交班");
    // A different store of the same shop is a separate till, and the current call follows the
    // selected store.
    data(post(kMall + "/pos/switch_sub_shop", {{"sub_shop_id", 2}}));
    const nlohmann::json otherStore = open({{"opening_cash", 300}});
    EXPECT_EQ(otherStore["sub_shop_id"], 2);
    EXPECT_EQ(current()["shift"]["id"], otherStore["id"]);
    data(post(kMall + "/pos/switch_sub_shop", {{"sub_shop_id", 1}}));
    EXPECT_EQ(current()["shift"]["id"], first["id"]);

    // Shop 2 has no store selected, so its shift has a null sub_shop_id, yet it still allows only
    // one running shift.
    data(post("/api/merchant/common/v1/sessions/switch_shop", {{"shop_id", 2}}));
    EXPECT_EQ(current()["has_active_shift"], false);
    const nlohmann::json noStore = open({{"opening_cash", 400}});
    EXPECT_TRUE(noStore["sub_shop_id"].is_null());
    expectRefused(post(kShifts, {{"opening_cash", 1}}), 200,
                  "你在当前门店已有进行中的班次，请先交班");
    EXPECT_EQ(current()["shift"]["id"], noStore["id"]);
}

TEST_F(SimShiftTest, ClosingRefusals) {
    start();
    const nlohmann::json mine = open({{"opening_cash", 100}});
    const nlohmann::json owners = data(ownerPost(kShifts, {{"opening_cash", 20}}))["shift"];

    // An unknown id is refused with HTTP 200 and a nonzero code.
    expectRefused(closeAnswer(999999, {{"closing_cash", 100}}), 200, "班次不存在");
    // Closing another operator's shift without pos_shift.close is a 403, and that shift stays
    // open.
    expectRefused(closeAnswer(owners["id"], {{"closing_cash", 20}}), 403,
                  "这是其他操作员的班次。无权限：本账号角色缺少「收银班次-交班」，"
                  "请联系店主在角色权限里开通");
    EXPECT_EQ(data(ownerGet(kShifts + "/current"))["shift"]["status"], "open");

    struct Case {
        const char* name;
        nlohmann::json body;
        std::string message;
    };
    const Case cases[] = {
        {"missing", nlohmann::json::object(), "请填写实点现金"},
        {"text", {{"closing_cash", "100"}}, "实点现金应为数字"},
        {"negative", {{"closing_cash", -5}}, "实点现金不能为负数"},
        {"third decimal", {{"closing_cash", 12.345}}, "实点现金最多精确到分"},
    };
    // Each validation refusal leaves the cashier's shift open.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(closeAnswer(mine["id"], c.body), 422, c.message);
    }
    EXPECT_EQ(current()["shift"]["status"], "open");

    // Another shop's shift is unknown here, to its own operator and to a manager alike.
    data(post("/api/merchant/common/v1/sessions/switch_shop", {{"shop_id", 2}}));
    const nlohmann::json elsewhere = open({{"opening_cash", 10}});
    data(post("/api/merchant/common/v1/sessions/switch_shop", {{"shop_id", 1}}));
    expectRefused(closeAnswer(elsewhere["id"], {{"closing_cash", 10}}), 200, "班次不存在");
    expectRefused(
        ownerPost(kShifts + "/" + elsewhere["id"].dump() + "/close", {{"closing_cash", 10}}), 200,
        "班次不存在");

    // A manager closes the cashier's shift; it stays the cashier's, and is closed once.
    const nlohmann::json closedByOwner =
        data(ownerPost(kShifts + "/" + mine["id"].dump() + "/close", {{"closing_cash", 99.5}}));
    EXPECT_EQ(closedByOwner["shift"]["admin_id"], kCashierId);
    EXPECT_EQ(fenOf(closedByOwner["shift"]["cash_difference"]), -50);
    // A closed shift refuses a second close from anyone.
    expectRefused(closeAnswer(mine["id"], {{"closing_cash", 100}}), 200, "该班次已交班");
    expectRefused(ownerPost(kShifts + "/" + mine["id"].dump() + "/close", {{"closing_cash", 100}}),
                  200, "该班次已交班");

    // The code, not the super role, is what lets an operator close another's shift.
    {
        // A grant written into role_permissions for role 2 takes effect on the running server,
        // with no restart.
        sim::SimDatabase file(_server->databaseFile());
        file.write([](sim::SimConnection& db) {
            db.run("INSERT INTO role_permissions (role_id, permission) VALUES (?, ?)", 2,
                   "pos_shift.close");
        });
    }
    const nlohmann::json closedByCashier = data(closeAnswer(owners["id"], {{"closing_cash", 20}}));
    EXPECT_EQ(closedByCashier["shift"]["admin_name"], "店长");
    EXPECT_EQ(closedByCashier["shift"]["status"], "closed");
}

TEST_F(SimShiftTest, DailyReportListsTheDaysShiftsOfEveryOperator) {
    start();
    const nlohmann::json mine = open({{"opening_cash", 100}});
    // 100.3 yuan counted against 100 expected gives a difference of +30 fen.
    const nlohmann::json mineClosed = data(closeAnswer(mine["id"], {{"closing_cash", 100.3}}));
    const nlohmann::json owners = data(ownerPost(kShifts, {{"opening_cash", 8.8}}))["shift"];
    data(post("/api/merchant/common/v1/sessions/switch_shop", {{"shop_id", 2}}));
    // The shop 2 shift, which the report for shop 1 leaves out.
    open({{"opening_cash", 1}});  // another shop's day
    data(post("/api/merchant/common/v1/sessions/switch_shop", {{"shop_id", 1}}));

    const std::string today = mine["start_time"].get<std::string>().substr(0, 10);
    const nlohmann::json day = daily(today);
    // Both shop 1 shifts of the day in the order they were opened: the cashier's closed one, then
    // the owner's still running.
    ASSERT_EQ(day["shifts"].size(), 2U) << day.dump();
    EXPECT_EQ(day["shifts"][0], mineClosed["shift"]);
    EXPECT_EQ(fenOf(day["shifts"][0]["cash_difference"]), 30);
    EXPECT_EQ(day["shifts"][1]["id"], owners["id"]);
    EXPECT_EQ(day["shifts"][1]["admin_name"], "店长");
    expectRunning(day["shifts"][1], 880);
    // No orders were placed, so every figure is zero and the breakdown is empty.
    expectSummary(day["summary"], Expected{});
    // The owner gets the same list, so the report covers every operator whoever reads it.
    EXPECT_EQ(data(ownerGet(kDaily + "?date=" + today))["shifts"], day["shifts"]);

    // A valid date with no data gives an empty list and zero figures, not a refusal.
    const nlohmann::json quiet = daily("2024-01-02");
    EXPECT_EQ(quiet["shifts"], nlohmann::json::array());
    expectSummary(quiet["summary"], Expected{});

    // Each is refused: no date, an empty date, unpadded parts, impossible days and months, no
    // separators or the wrong ones, a trailing space, letters, and a time suffix.
    for (const std::string query :
         {"", "?date=", "?date=2025-3-7", "?date=2025-02-30", "?date=2025-13-01",
          "?date=2025-00-10", "?date=20250307", "?date=2025/03/07", "?date=2025-03-07%20",
          "?date=abcd-ef-gh", "?date=2025-03-07T00:00"}) {
        SCOPED_TRACE(query);
        expectRefused(ownerGet(kDaily + query), 422, kBadDate);
    }
    // 29 February is accepted in a leap year, unlike 30 February above.
    EXPECT_EQ(daily("2024-02-29")["shifts"], nlohmann::json::array());
}

// A data file left by the simulator before shifts existed: its orders and holds stay, it gains
// the shift tables, and its old orders belong to no shift.
TEST_F(SimShiftTest, FileOfThePreviousVersionKeepsItsDataAndGainsShifts) {
    // The schema version just before the shift tables, which must be older than the latest.
    constexpr int kBeforeShifts = 3;
    ASSERT_GT(sim::SimSchema::latestVersion(), kBeforeShifts);
    const std::filesystem::path path = std::filesystem::path(dataDir()) / "merchant-sim.db";
    // Drops the copied seed file so the upgrade builds a file from nothing up to version 3 only.
    sim::SimDatabase::remove(path);
    const std::int64_t now = sim::SimClock::nowMs();
    {
        sim::SimDatabase file(path);
        sim::SimSchema::upgrade(file, options(), kBeforeShifts);
        ASSERT_EQ(sim::SimSchema::version(file), kBeforeShifts);
        // The version the shifts came after: the file has no shift table yet.
        file.read([](sim::SimConnection& db) {
            // No row in sqlite_schema means no pos_shifts table yet.
            auto table = db.prepare("SELECT 1 FROM sqlite_schema WHERE name = 'pos_shifts'");
            ASSERT_FALSE(table.step());
        });
        file.write([&](sim::SimConnection& db) {
            // A paid cash order of the old layout: 750 fen at list price, 50 off the items, 700
            // paid.
            db.run(
                "INSERT INTO orders (id, shop_id, sub_shop_id, admin_id, trade_no, pay_method, "
                "status, origin_fen, item_discount_fen, order_discount_fen, round_off_fen, "
                "points_used, points_fen, total_fen, paid_fen, created_at, paid_at) "
                "VALUES (1, 1, 1, 2, 'PS-OLD-1', 'cash', 'paid', 750, 50, 0, 0, 0, 0, 700, 700, "
                "?, ?)",
                now, now);
            db.run(
                "INSERT INTO pay_records (id, order_id, channel, pay_method, status, amount_fen, "
                "out_trade_no, created_at) VALUES (1, 1, 'cash', 'cash', 'success', 700, "
                "'PR-OLD-1', ?)",
                now);
            // An open hold, with its creation time kept both as local text and in milliseconds.
            db.run(
                "INSERT INTO pos_holds (id, shop_id, sub_shop_id, admin_id, trade_no, total_fen, "
                "item_count, status, created_at, created_ms) "
                "VALUES (1, 1, 1, 2, 'HD-OLD-1', 350, 1, 'open', ?, ?)",
                sim::SimClock::localDateTimeAt(now), now);
            db.run(
                "INSERT INTO pos_hold_items (hold_id, product_id, name, unit, fee_fen, quantity) "
                "VALUES (1, 2, '百事可乐', '罐', 350, 1)");
        });
    }

    // Starting the server upgrades the file to the latest version on opening.
    start();
    {
        sim::SimDatabase file(path);
        EXPECT_EQ(sim::SimSchema::version(file), sim::SimSchema::latestVersion());
    }
    // The hold made in the old file is still listed after the upgrade.
    const nlohmann::json holds = data(get(kMall + "/pos/holds"))["list"];
    ASSERT_EQ(holds.size(), 1U) << holds.dump();
    EXPECT_EQ(holds[0]["id"], 1);

    const std::string today = sim::SimClock::localDateTimeAt(now).substr(0, 10);
    Expected old;
    old.orderCount = 1;
    old.revenueFen = old.receivedFen = 700;
    old.discountFen = 50;
    old.breakdown = {{"cash", "现金", 1, 700}};
    const nlohmann::json day = daily(today);
    expectSummary(day["summary"], old);
    // The old order counts in the day's figures, yet it belongs to no shift.
    EXPECT_EQ(day["shifts"], nlohmann::json::array());

    const nlohmann::json shift = open({{"opening_cash", 10}});
    Expected fresh;
    fresh.openingFen = 1000;
    fresh.expectedFen = 1000;
    expectSummary(current()["summary"], fresh);
    const nlohmann::json sale = checkout({{"items", {line(kWater, 1)}}, {"pay_method", "cash"}});
    // New order ids continue after the old order's id 1.
    EXPECT_EQ(sale["id"], 2);
    fresh.orderCount = 1;
    fresh.revenueFen = fresh.receivedFen = 200;
    fresh.breakdown = {{"cash", "现金", 1, 200}};
    fresh.expectedFen = 1200;
    expectSummary(current()["summary"], fresh);
    EXPECT_EQ(daily(today)["shifts"].size(), 1U);
    EXPECT_EQ(daily(today)["shifts"][0]["id"], shift["id"]);
}

}  // namespace

namespace {

// Opening and closing are carried out once per key: a repeat gets the first answer instead of
// "already open" or "already closed".
TEST_F(SimShiftTest, OpenAndCloseRepeatedUnderTheirKeyAnswerAsTheFirstTime) {
    start();
    const auto keyed = [&](const std::string& path, const nlohmann::json& body,
                           const std::string& key) {
        // The cashier's token plus an Idempotency-Key header; data() fails on any refusal, so the
        // "already open" or "already closed" refusal would fail the test.
        return data(_client->post(path, body.dump(), _token, {{"Idempotency-Key", key}}));
    };
    const nlohmann::json opened = keyed(kShifts, {{"opening_cash", 100}}, "open-1");
    // The repeat returns the first answer, shift id included, rather than opening another shift.
    EXPECT_EQ(keyed(kShifts, {{"opening_cash", 100}}, "open-1"), opened);
    const std::string close = kShifts + "/" + opened["shift"]["id"].dump() + "/close";
    const nlohmann::json closed = keyed(close, {{"closing_cash", 100}}, "close-1");
    EXPECT_EQ(keyed(close, {{"closing_cash", 100}}, "close-1"), closed);
    // The repeated close leaves no running shift.
    EXPECT_EQ(current()["has_active_shift"], false);
}

}  // namespace
