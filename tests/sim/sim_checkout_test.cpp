/*
 * Drives the simulator's point-of-sale checkout endpoint over HTTP against the seeded catalogue
 * and members, with a till opened when each test starts. Each test calls start(), posts order
 * bodies built from line() through checkout() or post(), and reads side effects back through the
 * member and product listings: stock, balance and points. The cases cover the answer's JSON types,
 * immediate versus online payment, server-side pricing with member prices, discounts and rounding,
 * refusal of malformed or unpayable bodies, balance and points debits, hold ids, concurrent debits
 * and idempotency keys. Some tests call start() a second time to check that state outlives a
 * restart.
 */
#include "sim_sale_fixture.h"

#include "sim_database.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimSaleTest;

// Every checkout in this file goes to this path; it is built on kMall, so it follows whatever
// prefix the fixture uses.
const std::string kCheckout = kMall + "/pos/checkout";

// Seeded products of shop 1 (see the README's seed).
constexpr std::int64_t kCola = 1;      // 3.50, member 3.00
constexpr std::int64_t kPepsi = 2;     // 3.50
// Its available_stock comes back as null, which the first test checks, so stock helpers must not
// read it as a number.
constexpr std::int64_t kWater = 4;     // 2.00, not stock-managed
// Any order containing it is refused for lack of stock, before anything is booked.
constexpr std::int64_t kSoldOut = 9;   // 椰树椰汁, stock 0
constexpr std::int64_t kChoco = 13;    // 8.90
constexpr std::int64_t kNuts = 16;     // 29.90
// At 65.00 it costs more than member 2's 30.00 balance, which makes it the product for the
// short-balance refusal.
constexpr std::int64_t kMilkBox = 19;  // 65.00, member 59.90

// No unit price: the service prices every line itself (a sent price that differs is refused).
nlohmann::json line(std::int64_t productId, std::int64_t quantity) {
    // Tests that need a unit price or a line discount build the item object by hand instead.
    return {{"mall_product_id", productId}, {"quantity", quantity}};
}

class SimCheckoutTest : public SimSaleTest {
protected:
    // The flag is set in the constructor, before any test body calls start(), so start() opens a
    // till; the cash checkouts here depend on that.
    SimCheckoutTest() { _tillOpenAtStart = true; }

    // Returns only the payload that data() takes from the answer; refusals are checked separately
    // by passing the raw answer to expectRefused.
    nlohmann::json checkout(const nlohmann::json& body) { return data(post(kCheckout, body)); }

    // Tests read available_balance and member_point from this record to see what a checkout
    // debited.
    nlohmann::json member(std::int64_t id) {
        return data(get(kMall + "/user_weixins/" + std::to_string(id)));
    }

    // Finds the product by scanning one listing page of up to 200 entries.
    nlohmann::json product(std::int64_t id) {
        for (const auto& item : data(get(kMall + "/mall_products?per=200"))) {
            if (item["id"] == id) {
                return item;
            }
        }
        // Not found yields an empty value, so a caller indexing a field gets null rather than a
        // product.
        return {};
    }
};

TEST_F(SimCheckoutTest, CashOrderIsBookedAtOnceWithExactTypes) {
    start();
    // Captured before the order so the decrease can be checked exactly.
    const auto stockBefore = product(kCola)["available_stock"].get<std::int64_t>();
    const nlohmann::json order =
        checkout({{"items", {line(kCola, 2), line(kWater, 3)}}, {"pay_method", "cash"}});
    EXPECT_TRUE(order["id"].is_number_integer());
    EXPECT_GT(order["id"].get<std::int64_t>(), 0);
    EXPECT_TRUE(order["trade_no"].is_string());
    EXPECT_FALSE(order["trade_no"].get<std::string>().empty());
    EXPECT_TRUE(order["total_fee"].is_number());
    EXPECT_DOUBLE_EQ(order["total_fee"].get<double>(), 13.0);  // 2 × 3.50 + 3 × 2.00
    EXPECT_EQ(order["pay_method"], "cash");
    EXPECT_TRUE(order["need_pay"].is_boolean());
    // Cash is settled at once, so nothing is left to collect.
    EXPECT_EQ(order["need_pay"], false);
    ASSERT_EQ(order["mall_order_items"].size(), 2U);
    EXPECT_TRUE(order["mall_order_items"][0]["mall_product_id"].is_number_integer());
    EXPECT_TRUE(order["mall_order_items"][0]["id"].is_number_integer());
    // Only the stock-managed cola drops, by its quantity of 2.
    EXPECT_EQ(product(kCola)["available_stock"], stockBefore - 2);
    EXPECT_TRUE(product(kWater)["available_stock"].is_null());

    // A second order must get its own trade number.
    const nlohmann::json second = checkout({{"items", {line(kPepsi, 1)}}, {"pay_method", "cash"}});
    EXPECT_NE(second["trade_no"], order["trade_no"]);
}

TEST_F(SimCheckoutTest, OnlineMethodsNeedPayment) {
    start();
    for (const char* method : {"wepay", "alipay"}) {
        SCOPED_TRACE(method);
        const nlohmann::json order =
            checkout({{"items", {line(kPepsi, 1)}}, {"pay_method", method}});
        EXPECT_EQ(order["need_pay"], true);
        EXPECT_EQ(order["pay_method"], method);
        // not_pay is the whole 3.50 price of one Pepsi, since nothing was paid yet.
        EXPECT_DOUBLE_EQ(order["not_pay"].get<double>(), 3.5);
    }
    // Nothing to collect when discounts took everything.
    const nlohmann::json free =
        checkout({{"items", {line(kPepsi, 1)}},
                  {"pay_method", "wepay"},
                  {"order_discount", {{"type", "percent"}, {"value", "0"}}}});
    // A percent discount keeps that share of the price, so "0" leaves 0.00 and no payment is asked
    // for even with wepay.
    EXPECT_EQ(free["need_pay"], false);
    EXPECT_DOUBLE_EQ(free["total_fee"].get<double>(), 0.0);
}

TEST_F(SimCheckoutTest, PricesFollowMemberAndDiscountRules) {
    start();
    struct Case {
        const char* name;
        nlohmann::json body;
        double total;
    };
    // Worked totals: member 1 pays 2 × 3.00 = 6.00, expired member 3 pays 2 × 3.50 = 7.00; 29.90 +
    // 3 × 8.90 = 56.60, at 85 % is 48.11, cut to yuan is 48; 8.90 − 1.23 = 7.67, cut to jiao is
    // 7.6; 2 × 29.90 = 59.80 at 50 % is 29.90; an amount of 25 against 3.50 leaves 0.
    const Case cases[] = {
        {"active member gets member price",
         {{"items", {line(kCola, 2)}}, {"pay_method", "cash"}, {"user_weixin_id", 1}},
         6.0},
        {"expired member pays the sales price",
         {{"items", {line(kCola, 2)}}, {"pay_method", "cash"}, {"user_weixin_id", 3}},
         7.0},
        {"order percent and rounding to yuan",
         {{"items", {line(kNuts, 1), line(kChoco, 3)}},
          {"pay_method", "cash"},
          {"order_discount", {{"type", "percent"}, {"value", "85"}}},
          {"round_off", "yuan"}},
         48.0},
        {"line amount discount and rounding to jiao",
         {{"items",
           {{{"mall_product_id", kChoco},
             {"quantity", 1},
             {"unit_price", "8.90"},
             {"discount_type", "amount"},
             {"discount_value", "1.23"}}}},
          {"pay_method", "cash"},
          {"round_off", "jiao"}},
         7.6},
        {"line percent given as a number",
         {{"items",
           {{{"mall_product_id", kNuts},
             {"quantity", 2},
             {"discount_type", "percent"},
             {"discount_value", 50}}}},
          {"pay_method", "cash"}},
         29.9},
        {"order amount above the total takes all",
         {{"items", {line(kCola, 1)}},
          {"pay_method", "cash"},
          {"order_discount", {{"type", "amount"}, {"value", "25"}}}},
         0.0},
    };
    // SCOPED_TRACE names the case in any failure, and the dump shows the whole order answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json order = checkout(c.body);
        EXPECT_DOUBLE_EQ(order["total_fee"].get<double>(), c.total) << order.dump();
        // The reductions are spread over the lines in whole fen: the lines add up exactly.
        std::int64_t linesFen = 0;
        for (const auto& item : order["mall_order_items"]) {
            // Each fee is turned into whole fen with llround before adding, so float error cannot
            // hide a one-fen gap between the lines and the total.
            linesFen += std::llround(item["fee"].get<double>() * 100);
        }
        EXPECT_EQ(linesFen, std::llround(c.total * 100));
    }
}

TEST_F(SimCheckoutTest, BadBodiesAreRefusedWithAChineseMessage) {
    start();
    // The number the next order gets, after the seeded history's.
    const std::int64_t nextOrderId = [&] {
        sim::SimDatabase file(_server->databaseFile());
        return file.read([](sim::SimConnection& db) {
            // coalesce makes the answer 1 when the table is empty.
            auto next = db.prepare("SELECT coalesce(max(id), 0) + 1 FROM orders");
            next.step();
            return next.integer(0);
        });
    }();
    const nlohmann::json ok = line(kCola, 1);
    // Wraps one item in an otherwise valid cash body, so each case differs from a good order only
    // in that item.
    auto withItem = [&](nlohmann::json item) {
        return nlohmann::json{{"items", {std::move(item)}}, {"pay_method", "cash"}};
    };
    // Starts from a valid one-line cash body and overrides a single key.
    auto withKey = [&](const char* key, nlohmann::json value) {
        nlohmann::json body{{"items", {ok}}, {"pay_method", "cash"}};
        body[key] = std::move(value);
        return body;
    };
    nlohmann::json noItems{{"pay_method", "cash"}};
    // Each line stays at 100000 because 100001 is refused as too large on its own; only the total,
    // 12,000,000, trips the limit.
    nlohmann::json huge = nlohmann::json::array();  // 60 × 100000 × 2.00 > ¥10,000,000
    for (int i = 0; i < 60; ++i) {
        huge.push_back(line(kWater, 100000));
    }
    nlohmann::json noMethod{{"items", {ok}}};
    struct Case {
        nlohmann::json body;
        int status;
        std::string msg;
    };
    // Shape errors answer 422 before anything is looked up; refusals that need stored data
    // (unknown product, oversized total, stock, unknown member) answer HTTP 200 with the message.
    // The ids must be JSON integers, so "1" and 1.0 both fail; unit_price must be text, so 3.5
    // fails; a percent above 100, a non-numeric value and a missing value all fail.
    const Case cases[] = {
        {noItems, 422, "请先添加商品"},
        {withKey("items", nlohmann::json::array()), 422, "请先添加商品"},
        {withKey("items", "1"), 422, "请先添加商品"},
        {withItem(5), 422, "商品行格式错误"},
        {withItem({{"mall_product_id", "1"}, {"quantity", 1}}), 422, "商品编号格式错误"},
        {withItem({{"quantity", 1}}), 422, "商品编号格式错误"},
        {withItem({{"mall_product_id", 1.0}, {"quantity", 1}}), 422, "商品编号格式错误"},
        {withItem({{"mall_product_id", 1}, {"quantity", 0}}), 422, "商品数量必须大于 0"},
        {withItem({{"mall_product_id", 1}, {"quantity", -2}}), 422, "商品数量必须大于 0"},
        {withItem({{"mall_product_id", 1}, {"quantity", 1.5}}), 422, "商品数量应为整数"},
        {withItem({{"mall_product_id", 1}, {"quantity", "2"}}), 422, "商品数量应为整数"},
        {withItem({{"mall_product_id", 1}, {"quantity", 1}, {"unit_price", 3.5}}), 422,
         "商品单价格式错误"},
        {withItem({{"mall_product_id", 1},
                   {"quantity", 1},
                   {"discount_type", "half"},
                   {"discount_value", "5"}}),
         422, "商品折扣设置有误"},
        {withItem({{"mall_product_id", 1},
                   {"quantity", 1},
                   {"discount_type", "percent"},
                   {"discount_value", "abc"}}),
         422, "商品折扣设置有误"},
        {withItem({{"mall_product_id", 1},
                   {"quantity", 1},
                   {"discount_type", "percent"},
                   {"discount_value", "120"}}),
         422, "商品折扣设置有误"},
        {withItem({{"mall_product_id", 1}, {"quantity", 1}, {"discount_type", "amount"}}), 422,
         "商品折扣设置有误"},
        {withKey("order_discount", "5"), 422, "整单优惠设置有误"},
        {withKey("order_discount", {{"type", "amount"}, {"value", "-1"}}), 422, "整单优惠设置有误"},
        {withKey("round_off", "fen"), 422, "抹零方式有误"},
        {withKey("round_off", 10), 422, "抹零方式有误"},
        {withKey("pay_method", "card"), 422, "不支持的支付方式"},
        {withKey("pay_method", 1), 422, "请选择支付方式"},
        {noMethod, 422, "请选择支付方式"},
        {withKey("user_weixin_id", "1"), 422, "会员编号格式错误"},
        {withKey("hold_id", "7"), 422, "挂单编号格式错误"},
        {withKey("points_used", 1.5), 422, "积分应为整数"},
        {withKey("points_used", -3), 422, "积分应为整数"},
        {withItem(line(9999, 1)), 200, "商品不存在：9999"},
        {withKey("items", huge), 200, "订单金额过大"},
        {withItem(line(kWater, 100001)), 422, "商品数量过大"},
        {withItem(line(kSoldOut, 1)), 200, "库存不足：椰树椰汁"},
        {withKey("user_weixin_id", 7), 200, "会员不存在"},
    };
    for (const Case& c : cases) {
        // The dumped body identifies which case failed.
        SCOPED_TRACE(c.body.dump());
        expectRefused(post(kCheckout, c.body), c.status, c.msg);
    }
    // A body that is not valid JSON never reaches the field checks and gets 400.
    expectRefused(postRaw(kCheckout, "{\"items\": ["), 400, "请求体不是有效的 JSON");
    // Nothing was booked by the refusals.
    EXPECT_EQ(checkout({{"items", {ok}}, {"pay_method", "cash"}})["id"], nextOrderId);
}

TEST_F(SimCheckoutTest, MoneybagDebitsTheBalanceOrRefuses) {
    start();
    // Paying from a balance needs a member on the order.
    expectRefused(post(kCheckout, {{"items", {line(kCola, 1)}}, {"pay_method", "moneybag"}}), 200,
                  "余额支付需要先选择会员");
    // Member 4 exists but is not a mall member, so it has no balance to draw on.
    expectRefused(
        post(kCheckout,
             {{"items", {line(kCola, 1)}}, {"pay_method", "moneybag"}, {"user_weixin_id", 4}}),
        200, "该顾客不是商城会员，不能使用余额支付");

    const auto stockBefore = product(kMilkBox)["available_stock"].get<std::int64_t>();
    // 65.00 against a 30.00 balance is refused.
    expectRefused(
        post(kCheckout,
             {{"items", {line(kMilkBox, 1)}}, {"pay_method", "moneybag"}, {"user_weixin_id", 2}}),
        200, "会员余额不足");
    // The refusal must leave both the balance and the stock as they were.
    EXPECT_DOUBLE_EQ(member(2)["available_balance"].get<double>(), 30.0);
    EXPECT_EQ(product(kMilkBox)["available_stock"], stockBefore);

    // Member 2 pays the member price, 2 × 3.00 = 6.00, so the balance goes from 30.00 to 24.00.
    const nlohmann::json order =
        checkout({{"items", {line(kCola, 2)}}, {"pay_method", "moneybag"}, {"user_weixin_id", 2}});
    EXPECT_EQ(order["need_pay"], false);
    EXPECT_DOUBLE_EQ(order["total_fee"].get<double>(), 6.0);
    EXPECT_DOUBLE_EQ(member(2)["available_balance"].get<double>(), 24.0);

    // The balance and the order outlive a restart.
    start();
    EXPECT_DOUBLE_EQ(member(2)["available_balance"].get<double>(), 24.0);
    // manual_pay refuses the restarted order as already paid, which shows its paid state was
    // stored, not only the balance.
    expectRefused(
        post(kMall + "/pos/manual_pay", {{"order_id", order["id"]}, {"payment_method", "cash"}}),
        200, "订单已支付，无需重复收款");
}

TEST_F(SimCheckoutTest, PointsAreDeductedFromTheMemberAndTheTotal) {
    start();
    // 100 points take 1.00 off the 6.00 member total.
    const nlohmann::json order = checkout({{"items", {line(kCola, 2)}},
                                           {"pay_method", "wepay"},
                                           {"user_weixin_id", 1},
                                           {"points_used", 100}});
    EXPECT_EQ(order["points_used"], 100);
    EXPECT_DOUBLE_EQ(order["total_fee"].get<double>(), 5.0);  // 6.00 − 1.00
    EXPECT_EQ(member(1)["member_point"], 5100);

    // Zero points is accepted and leaves the 3.00 member price untouched.
    const nlohmann::json noPoints = checkout({{"items", {line(kCola, 1)}},
                                              {"pay_method", "cash"},
                                              {"user_weixin_id", 1},
                                              {"points_used", 0}});
    EXPECT_DOUBLE_EQ(noPoints["total_fee"].get<double>(), 3.0);

    // At the rate above, 300 points are 3.00, half of this 6.00 order, so 400 is refused.
    expectRefused(post(kCheckout, {{"items", {line(kCola, 2)}},
                                   {"pay_method", "cash"},
                                   {"user_weixin_id", 1},
                                   {"points_used", 400}}),
                  200, "本单最多可用 300 积分抵扣");
    // Member 2 has 800 points, fewer than the 900 asked for.
    expectRefused(post(kCheckout, {{"items", {line(kMilkBox, 1)}},
                                   {"pay_method", "cash"},
                                   {"user_weixin_id", 2},
                                   {"points_used", 900}}),
                  200, "会员积分不足");
    expectRefused(
        post(kCheckout, {{"items", {line(kCola, 2)}}, {"pay_method", "cash"}, {"points_used", 10}}),
        200, "使用积分抵扣需要先选择会员");
    // None of the refusals took points, and neither did the zero-point order.
    EXPECT_EQ(member(1)["member_point"], 5100);
    EXPECT_EQ(member(2)["member_point"], 800);
}

TEST_F(SimCheckoutTest, HoldIdIsKeptWithTheOrder) {
    start();
    // A hold is made through its own endpoint only to get a real hold id.
    const nlohmann::json held = data(post(kMall + "/pos/holds", {{"items", {line(kCola, 1)}}}));
    const nlohmann::json order = checkout(
        {{"items", {line(kCola, 1)}}, {"pay_method", "cash"}, {"hold_id", held["id"]}});
    EXPECT_EQ(order["hold_id"], held["id"]);
    // Without hold_id the order's hold_id is null.
    EXPECT_TRUE(
        checkout({{"items", {line(kCola, 1)}}, {"pay_method", "cash"}})["hold_id"].is_null());
}

TEST_F(SimCheckoutTest, ConcurrentCheckoutsNeverDebitABalanceTwice) {
    start();
    // Member 2 has 30.00; each checkout costs 18.00, so exactly one can be paid.
    const nlohmann::json body{
        {"items", {line(kCola, 6)}}, {"pay_method", "moneybag"}, {"user_weixin_id", 2}};
    // Six posts race for a balance that covers exactly one.
    constexpr int kTerminals = 6;
    // The counters are atomic because every terminal thread increments them.
    std::atomic<int> paid{0};
    std::atomic<int> refusedShort{0};
    std::atomic<int> other{0};
    // Each thread spins until go is set, so the posts are released as close together as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> terminals;
    for (int i = 0; i < kTerminals; ++i) {
        terminals.emplace_back([&] {
            // Each thread makes its own client instead of sharing the fixture's _client across
            // threads.
            simtest::SimTestClient client(_server->baseUrl());
            while (!go) {
                std::this_thread::yield();
            }
            Answer answer = client.post(kCheckout, body.dump(), _token);
            // Success means HTTP 200 and a code of 0 in the body.
            if (answer.status == 200 && answer.body.value("code", -1) == 0) {
                ++paid;
            } else if (answer.body.value("msg", "") == "会员余额不足") {
                ++refusedShort;
            } else {
                ++other;
            }
        });
    }
    go = true;
    for (std::thread& terminal : terminals) {
        terminal.join();
    }
    // Every terminal but one must be refused for lack of balance, and none for any other reason.
    EXPECT_EQ(paid, 1);
    EXPECT_EQ(refusedShort, kTerminals - 1);
    EXPECT_EQ(other, 0);
    // 30.00 − 18.00 = 12.00, debited exactly once.
    EXPECT_DOUBLE_EQ(member(2)["available_balance"].get<double>(), 12.0);
}

}  // namespace

namespace {

// A checkout sent again under its key (its answer was lost) gets the order made the first
// time, and the balance is debited once; the key with another cart is refused; a new key is a
// new order.
TEST_F(SimCheckoutTest, RepeatedKeyAnswersWithTheFirstOrderAndDebitsOnce) {
    start();
    // Sends the body with an Idempotency-Key header under the fixture's token.
    const auto keyed = [&](const nlohmann::json& body, const std::string& key) {
        return _client->post(kCheckout, body.dump(), _token, {{"Idempotency-Key", key}});
    };
    const nlohmann::json body = {
        {"items", {line(kCola, 2)}}, {"pay_method", "moneybag"}, {"user_weixin_id", 2}};
    const nlohmann::json first = data(keyed(body, "till-1"));
    const nlohmann::json again = data(keyed(body, "till-1"));
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["trade_no"], first["trade_no"]);
    // 30.00 − 6.00 = 24.00: the repeat under "till-1" did not debit again.
    EXPECT_DOUBLE_EQ(member(2)["available_balance"].get<double>(), 24.0);

    nlohmann::json other = body;
    other["items"] = {line(kCola, 1)};
    // The same key with a different cart is refused with 422 rather than answered with the first
    // order.
    expectRefused(keyed(other, "till-1"), 422, "Idempotency-Key 已用于另一个请求，请换一个新的");
    EXPECT_NE(data(keyed(body, "till-2"))["id"], first["id"]);
    // The new key made a second order, so a second 6.00 came off: 24.00 − 6.00 = 18.00.
    EXPECT_DOUBLE_EQ(member(2)["available_balance"].get<double>(), 18.0);
}

}  // namespace
