/*
 * Drives the simulator's parked-sale (hold) endpoints and how a checkout consumes a hold, with a
 * till opened when each test starts. The fixture wraps create, detail, void by DELETE, listing and
 * a stock lookup; tests make holds, read them back, void them, switch shop and store, restart, and
 * check what a checkout carrying hold_id does. Such a checkout reuses the hold's trade number,
 * charges held lines at their parked price and closes the hold, after which detail and void no
 * longer find it and a second checkout is refused. Refused requests are checked to leave no hold
 * and no change in stock.
 */
#include "sim_sale_fixture.h"

#include <gmock/gmock.h>

#include <cmath>
#include <regex>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimSaleTest;

const std::string kHolds = kMall + "/pos/holds";
const std::string kCheckout = kMall + "/pos/checkout";
// Used for unknown ids, for holds of another shop or store, and for detail or void of a hold that
// is already closed.
constexpr const char* kNoSuchHold = "挂单不存在";
// Only a checkout that names a paid or voided hold gets this message; detail and void of the same
// hold answer kNoSuchHold.
constexpr const char* kHoldClosed = "该挂单已结算或已作废";

// Seeded products of shop 1.
constexpr std::int64_t kCola = 1;     // 3.50, member 3.00
constexpr std::int64_t kWater = 4;    // 2.00, not stock-managed
constexpr std::int64_t kSoldOut = 9;  // stock 0

// The unit price is passed as text because the service refuses a numeric unit_price.
nlohmann::json line(std::int64_t productId, std::int64_t quantity, const char* unitPrice) {
    return {{"mall_product_id", productId}, {"quantity", quantity}, {"unit_price", unitPrice}};
}

class SimHoldTest : public SimSaleTest {
protected:
    // Set before start(), so start() opens a till for the cash checkouts these tests make.
    SimHoldTest() { _tillOpenAtStart = true; }

    nlohmann::json hold(const nlohmann::json& body) { return data(post(kHolds, body)); }
    // One line of water at its catalogue price, for tests that only need some open hold.
    nlohmann::json simpleHold() { return hold({{"items", {line(kWater, 1, "2.00")}}}); }

    Answer detail(std::int64_t id) { return get(kHolds + "/" + std::to_string(id)); }
    // Voiding is a DELETE sent with the fixture's token.
    Answer cancel(std::int64_t id) {
        return _client->send("DELETE", kHolds + "/" + std::to_string(id), _token);
    }

    // The listing answer is an object whose "list" holds the holds; the type checks make a
    // different shape fail here.
    nlohmann::json list() {
        const nlohmann::json answer = data(get(kHolds));
        EXPECT_TRUE(answer.is_object());
        EXPECT_TRUE(answer["list"].is_array());
        return answer["list"];
    }
    // Ids in the order the service lists them.
    std::vector<std::int64_t> listedIds() {
        std::vector<std::int64_t> ids;
        for (const auto& entry : list()) {
            ids.push_back(entry["id"].get<std::int64_t>());
        }
        return ids;
    }

    // Reads available_stock as a number, so it suits stock-managed products only.
    std::int64_t stockOf(std::int64_t productId) {
        for (const auto& item : data(get(kMall + "/mall_products?per=200"))) {
            if (item["id"] == productId) {
                return item["available_stock"].get<std::int64_t>();
            }
        }
        // A missing product fails the test and returns -1 instead of throwing.
        ADD_FAILURE() << "no product " << productId;
        return -1;
    }

    // discount_params is JSON text inside a string; parsing without exceptions turns bad text into
    // a discarded value, which the callers' comparisons then reject.
    static nlohmann::json paramsOf(const nlohmann::json& hold) {
        EXPECT_TRUE(hold["discount_params"].is_string()) << hold.dump();
        return nlohmann::json::parse(hold["discount_params"].get<std::string>(), nullptr, false);
    }
};

TEST_F(SimHoldTest, HoldIsListedReadAndVoided) {
    start();
    const nlohmann::json member = data(get(kMall + "/user_weixins/1"));
    const nlohmann::json created = hold({{"items",
                                          {{{"mall_product_id", kCola},
                                            {"quantity", 2},
                                            {"unit_price", "3.00"},
                                            {"discount_type", "percent"},
                                            {"discount_value", "90"}},
                                           line(kWater, 3, "2.00")}},
                                         {"user_weixin_id", 1},
                                         {"order_discount", {{"type", "amount"}, {"value", "1"}}},
                                         {"round_off", "jiao"}});

    ASSERT_TRUE(created["id"].is_number_integer()) << created.dump();
    const std::int64_t id = created["id"].get<std::int64_t>();
    EXPECT_GT(id, 0);
    ASSERT_TRUE(created["trade_no"].is_string());
    EXPECT_FALSE(created["trade_no"].get<std::string>().empty());
    // item_count adds the quantities, 2 + 3, not the lines.
    EXPECT_EQ(created["item_count"], 5);
    // 2 × 3.00 at 90 % = 5.40, plus 6.00, less 1.00; already whole jiao.
    EXPECT_DOUBLE_EQ(created["total_fee"].get<double>(), 10.40);
    EXPECT_EQ(created["user_weixin_id"], 1);
    EXPECT_EQ(created["member_name"], member["nickname"]);
    EXPECT_TRUE(created["staff_name"].is_string());
    EXPECT_FALSE(created["staff_name"].get<std::string>().empty());
    EXPECT_TRUE(created["sub_shop_name"].is_string());
    EXPECT_TRUE(std::regex_match(created["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
        << created["created_at"];

    const nlohmann::json& items = created["items"];
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0]["mall_product_id"], kCola);
    EXPECT_TRUE(items[0]["mall_product_name"].is_string());
    EXPECT_FALSE(items[0]["mall_product_name"].get<std::string>().empty());
    EXPECT_DOUBLE_EQ(items[0]["fee"].get<double>(), 3.0);  // the price the cart showed
    EXPECT_TRUE(items[0]["quantity"].is_number_integer());
    EXPECT_EQ(items[0]["quantity"], 2);
    EXPECT_TRUE(items[0]["unit"].is_string());
    EXPECT_THAT(items[0]["mall_product_avatar"].get<std::string>(), ::testing::StartsWith("http"));
    EXPECT_EQ(items[1]["mall_product_id"], kWater);
    EXPECT_EQ(items[1]["quantity"], 3);

    // Only the discounted line appears under "items", keyed by product id; the water line has
    // none.
    const nlohmann::json params = paramsOf(created);
    ASSERT_TRUE(params.is_object()) << created["discount_params"];
    EXPECT_EQ(params,
              (nlohmann::json{
                  {"items", {{{"mall_product_id", kCola}, {"type", "percent"}, {"value", "90"}}}},
                  {"order", {{"type", "amount"}, {"value", "1"}}},
                  {"round_off", "jiao"}}));

    // The listing and the detail return exactly the document the creation answered with.
    ASSERT_EQ(list().size(), 1U);
    EXPECT_EQ(list()[0], created);
    EXPECT_EQ(data(detail(id)), created);

    const Answer voided = cancel(id);
    EXPECT_EQ(voided.status, 200) << voided.raw;
    EXPECT_EQ(voided.body.value("code", -1), 0) << voided.raw;
    // After voiding, the hold is gone from the listing and from detail and void alike.
    EXPECT_TRUE(list().empty());
    expectRefused(detail(id), 200, kNoSuchHold);
    expectRefused(cancel(id), 200, kNoSuchHold);
}

TEST_F(SimHoldTest, SettingsAreAlwaysADocumentWithTheThreeKeys) {
    start();
    const nlohmann::json plain = simpleHold();
    // A hold without a member has null member fields rather than missing ones.
    EXPECT_TRUE(plain["user_weixin_id"].is_null());
    EXPECT_TRUE(plain["member_name"].is_null());
    // Even with no discounts the settings carry all three keys, as an empty array and nulls.
    EXPECT_EQ(paramsOf(plain),
              (nlohmann::json{
                  {"items", nlohmann::json::array()}, {"order", nullptr}, {"round_off", nullptr}}));

    // A number typed as a discount value comes back as its decimal text.
    const nlohmann::json numeric = hold({{"items",
                                          {{{"mall_product_id", kWater},
                                            {"quantity", 1},
                                            {"discount_type", "amount"},
                                            {"discount_value", 0.5}}}},
                                         {"order_discount", {{"type", "percent"}, {"value", 85}}},
                                         {"round_off", "yuan"}});
    const nlohmann::json params = paramsOf(numeric);
    EXPECT_EQ(params["items"][0]["value"], "0.5");
    EXPECT_EQ(params["order"], (nlohmann::json{{"type", "percent"}, {"value", "85"}}));
    EXPECT_EQ(params["round_off"], "yuan");
    // Without a price the line is parked at the catalogue price: 2.00 - 0.50, at 85 %, to yuan.
    EXPECT_DOUBLE_EQ(numeric["items"][0]["fee"].get<double>(), 2.0);
    // 1.50 at 85 % is 1.275, and rounding to yuan cuts it to 1.
    EXPECT_DOUBLE_EQ(numeric["total_fee"].get<double>(), 1.0);
}

TEST_F(SimHoldTest, NewestHoldsComeFirstAndSurviveARestart) {
    start();
    const std::int64_t first = simpleHold()["id"].get<std::int64_t>();
    const std::int64_t second = simpleHold()["id"].get<std::int64_t>();
    const std::int64_t third = simpleHold()["id"].get<std::int64_t>();
    // The listing puts the most recent hold first.
    EXPECT_THAT(listedIds(), ::testing::ElementsAre(third, second, first));
    data(cancel(second));

    // After the restart the void is still in force and the other two holds are still listed.
    start();
    EXPECT_THAT(listedIds(), ::testing::ElementsAre(third, first));
    EXPECT_EQ(data(detail(first))["id"], first);
}

TEST_F(SimHoldTest, HoldsBelongToTheirShopAndStore) {
    start();
    const std::int64_t id = simpleHold()["id"].get<std::int64_t>();
    const std::int64_t stock = stockOf(kCola);

    // Moves the session to store 2 of the same shop.
    data(post(kMall + "/pos/switch_sub_shop", {{"sub_shop_id", 2}}));
    openTill(_token);  // so the cash checkout below is refused for its hold alone
    // From store 2 the first hold cannot be listed, read, paid or voided.
    EXPECT_TRUE(list().empty());
    expectRefused(detail(id), 200, kNoSuchHold);
    expectRefused(
        post(kCheckout,
             {{"items", {line(kCola, 1, "3.50")}}, {"pay_method", "cash"}, {"hold_id", id}}),
        200, kNoSuchHold);
    expectRefused(cancel(id), 200, kNoSuchHold);
    // A hold made in store 2 is listed there alone.
    const std::int64_t otherStore = simpleHold()["id"].get<std::int64_t>();
    EXPECT_THAT(listedIds(), ::testing::ElementsAre(otherStore));

    // In shop 2 neither store's holds are visible.
    data(post("/api/merchant/common/v1/sessions/switch_shop", {{"shop_id", 2}}));
    EXPECT_TRUE(list().empty());
    expectRefused(detail(id), 200, kNoSuchHold);
    expectRefused(detail(otherStore), 200, kNoSuchHold);

    data(post("/api/merchant/common/v1/sessions/switch_shop", {{"shop_id", 1}}));
    data(post(kMall + "/pos/switch_sub_shop", {{"sub_shop_id", 1}}));
    // Back in shop 1, store 1, only the original hold is listed; the store-2 hold stays with store
    // 2.
    EXPECT_THAT(listedIds(), ::testing::ElementsAre(id));
    EXPECT_EQ(stockOf(kCola), stock);  // the refused checkout sold nothing
}

TEST_F(SimHoldTest, UnknownHoldsAreNotFound) {
    start();
    // No hold is made in this test, so even a low id like 1 is unknown.
    for (std::int64_t id : {0LL, 1LL, 4242LL}) {
        SCOPED_TRACE(id);
        expectRefused(detail(id), 200, kNoSuchHold);
        expectRefused(cancel(id), 200, kNoSuchHold);
    }
}

TEST_F(SimHoldTest, CheckoutOfAHoldClosesItOnce) {
    start();
    // 2 × 3.50 is already whole yuan, so rounding leaves 7.00.
    const nlohmann::json held = hold({{"items", {line(kCola, 2, "3.50")}}, {"round_off", "yuan"}});
    const std::int64_t id = held["id"].get<std::int64_t>();
    const std::int64_t stock = stockOf(kCola);

    const nlohmann::json order = data(post(kCheckout, {{"items", {line(kCola, 2, "3.50")}},
                                                       {"pay_method", "cash"},
                                                       {"hold_id", id},
                                                       {"round_off", "yuan"}}));
    EXPECT_EQ(order["hold_id"], id);
    EXPECT_EQ(order["trade_no"], held["trade_no"]);  // collected under the hold's number
    EXPECT_DOUBLE_EQ(order["total_fee"].get<double>(), 7.0);
    // Stock drops when the hold is paid, by its quantity of 2.
    EXPECT_EQ(stockOf(kCola), stock - 2);

    // Paying closed the hold, so the listing, detail and void treat it as gone.
    EXPECT_TRUE(list().empty());
    expectRefused(detail(id), 200, kNoSuchHold);
    expectRefused(cancel(id), 200, kNoSuchHold);
    // A second payment names the closed hold and gets kHoldClosed, not kNoSuchHold.
    expectRefused(
        post(kCheckout,
             {{"items", {line(kCola, 2, "3.50")}}, {"pay_method", "cash"}, {"hold_id", id}}),
        200, kHoldClosed);
    EXPECT_EQ(stockOf(kCola), stock - 2);  // the second payment placed no order

    // A voided hold cannot be paid either, and one that was never made is not found.
    const std::int64_t voided = simpleHold()["id"].get<std::int64_t>();
    data(cancel(voided));
    expectRefused(
        post(kCheckout,
             {{"items", {line(kCola, 1, "3.50")}}, {"pay_method", "cash"}, {"hold_id", voided}}),
        200, kHoldClosed);
    // An id never made is reported as not found rather than closed.
    expectRefused(
        post(kCheckout,
             {{"items", {line(kCola, 1, "3.50")}}, {"pay_method", "cash"}, {"hold_id", 4242}}),
        200, kNoSuchHold);
    EXPECT_EQ(stockOf(kCola), stock - 2);
}

// A resumed line is charged what it was parked at, as the terminal's cart charges it: no
// member price, whichever member the cart has at checkout; lines added later are priced as
// any other.
TEST_F(SimHoldTest, ResumedLinesAreChargedTheirHeldPrice) {
    start();
    struct Case {
        const char* name;
        nlohmann::json held;      // the hold's body
        nlohmann::json checkout;  // the checkout's body, "hold_id" added
        double origin;            // the lines at the prices they are charged, before discounts
        double total;
    };
    // A line added after resuming is priced like any fresh line, so member 1 pays the 7.90 member
    // price for it.
    constexpr std::int64_t kChoco = 13;  // 8.90, member 7.90
    // Worked: a hold priced at 3.50 and paid by a member still charges 2 × 3.50 = 7.00; one priced
    // at 3.00 with a member charges 6.00 without him; a 3.50 line sent for an active member is
    // parked at 3.00, so three of them cost 9.00; water at 2.00 plus choco at 7.90 is 9.90.
    const Case cases[] = {
        {"held without a member, paid by an active one",
         {{"items", {line(kCola, 2, "3.50")}}},
         {{"items", {line(kCola, 2, "3.50")}}, {"pay_method", "cash"}, {"user_weixin_id", 1}},
         7.0,
         7.0},
        {"held at the member price, paid without the member",
         {{"items", {line(kCola, 2, "3.00")}}, {"user_weixin_id", 1}},
         {{"items", {line(kCola, 2, "3.00")}}, {"pay_method", "cash"}},
         6.0,
         6.0},
        {"held at the list price sent for an active member: parked at the member price",
         {{"items", {line(kCola, 1, "3.50")}}, {"user_weixin_id", 1}},
         {{"items", {line(kCola, 3, "3.00")}}, {"pay_method", "cash"}},
         9.0,
         9.0},
        {"a line added after resuming gets the member price",
         {{"items", {line(kWater, 1, "2.00")}}},
         {{"items", {line(kWater, 1, "2.00"), line(kChoco, 1, "7.90")}},
          {"pay_method", "cash"},
          {"user_weixin_id", 1}},
         9.9,
         9.9},
        {"discounts apply to the held price",
         {{"items", {line(kCola, 2, "3.50")}}},
         {{"items",
           {{{"mall_product_id", kCola},
             {"quantity", 2},
             {"unit_price", "3.50"},
             {"discount_type", "percent"},
             {"discount_value", "90"}}}},
          {"pay_method", "cash"},
          {"user_weixin_id", 1},
          {"order_discount", {{"type", "amount"}, {"value", "0.2"}}},
          {"round_off", "jiao"}},
         7.0,
         6.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh hold, since a paid hold cannot be used twice.
        const nlohmann::json held = hold(c.held);
        nlohmann::json body = c.checkout;
        body["hold_id"] = held["id"];
        const nlohmann::json order = data(post(kCheckout, body));
        // Discounts case: 2 × 3.50 = 7.00 before discounts, at 90 % is 6.30, less 0.20 is 6.10,
        // already whole jiao.
        EXPECT_DOUBLE_EQ(order["origin_fee"].get<double>(), c.origin) << order.dump();
        EXPECT_DOUBLE_EQ(order["total_fee"].get<double>(), c.total) << order.dump();
        // The lines, in whole fen, must add up to the total exactly.
        std::int64_t linesFen = 0;
        for (const auto& item : order["mall_order_items"]) {
            linesFen += std::llround(item["fee"].get<double>() * 100);
        }
        EXPECT_EQ(linesFen, std::llround(c.total * 100));
    }

    // A price the product does not sell at is parked nowhere and charged nowhere.
    expectRefused(post(kHolds, {{"items", {line(kCola, 2, "2.80")}}}), 200,
                  "商品价格已变动，请重新加购");
    // The checkout refuses it too, even with a member on the order.
    expectRefused(
        post(kCheckout,
             {{"items", {line(kCola, 2, "2.80")}}, {"pay_method", "cash"}, {"user_weixin_id", 1}}),
        200, "商品价格已变动，请重新加购");

    // Without "hold_id" the same lines are priced from the catalogue again.
    hold({{"items", {line(kCola, 2, "3.50")}}});
    // Without hold_id, member 1 sending 3.00 is charged the catalogue member price: 2 × 3.00 =
    // 6.00.
    const nlohmann::json fresh = data(
        post(kCheckout,
             {{"items", {line(kCola, 2, "3.00")}}, {"pay_method", "cash"}, {"user_weixin_id", 1}}));
    EXPECT_DOUBLE_EQ(fresh["total_fee"].get<double>(), 6.0);
}

TEST_F(SimHoldTest, AFailedCheckoutLeavesTheHoldOpen) {
    start();
    const std::int64_t id = simpleHold()["id"].get<std::int64_t>();
    // The sold-out line makes this checkout fail for lack of stock.
    expectRefused(
        post(kCheckout,
             {{"items", {line(kSoldOut, 1, "1.00")}}, {"pay_method", "cash"}, {"hold_id", id}}),
        200, "库存不足：椰树椰汁");
    // The failed payment did not close the hold.
    EXPECT_THAT(listedIds(), ::testing::ElementsAre(id));

    // Paying it for real still works afterwards.
    data(post(kCheckout,
              {{"items", {line(kWater, 1, "2.00")}}, {"pay_method", "cash"}, {"hold_id", id}}));
    // The later successful checkout closes it.
    EXPECT_TRUE(list().empty());
}

TEST_F(SimHoldTest, BadHoldsAreRefusedAndNothingIsKept) {
    start();
    // Builds a body whose only content is one item, so each case tests that item alone.
    const auto withItem = [](nlohmann::json item) {
        return nlohmann::json{{"items", nlohmann::json::array({std::move(item)})}};
    };
    // Starts from a valid one-line body and overrides a single key.
    const auto with = [](const char* key, nlohmann::json value) {
        nlohmann::json body{{"items", {line(kWater, 1, "2.00")}}};
        body[key] = std::move(value);
        return body;
    };
    // Shape errors answer 422; an unknown product or member, which needs a lookup, answers HTTP
    // 200 with the message. A unit price with three decimals, a percent with no value and one
    // above 100 are all refused.
    const struct {
        nlohmann::json body;
        int status;
        const char* message;
    } cases[] = {
        {nlohmann::json::object(), 422, "请先添加商品"},
        {{{"items", nlohmann::json::array()}}, 422, "请先添加商品"},
        {withItem("1"), 422, "商品行格式错误"},
        {withItem({{"mall_product_id", "1"}, {"quantity", 1}}), 422, "商品编号格式错误"},
        {withItem({{"mall_product_id", kCola}, {"quantity", 2.5}}), 422, "商品数量应为整数"},
        {withItem({{"mall_product_id", kCola}, {"quantity", 0}}), 422, "商品数量必须大于 0"},
        {withItem({{"mall_product_id", kCola}, {"quantity", 1}, {"unit_price", "1.234"}}), 422,
         "商品单价格式错误"},
        {withItem({{"mall_product_id", kCola}, {"quantity", 1}, {"discount_type", "percent"}}), 422,
         "商品折扣设置有误"},
        {withItem({{"mall_product_id", kCola},
                   {"quantity", 1},
                   {"discount_type", "percent"},
                   {"discount_value", "120"}}),
         422, "商品折扣设置有误"},
        {withItem({{"mall_product_id", 99999}, {"quantity", 1}}), 200, "商品不存在：99999"},
        {with("order_discount", "amount"), 422, "整单优惠设置有误"},
        {with("order_discount", {{"type", "gift"}, {"value", "1"}}), 422, "整单优惠设置有误"},
        {with("round_off", "fen"), 422, "抹零方式有误"},
        {with("user_weixin_id", "1"), 422, "会员编号格式错误"},
        {with("user_weixin_id", 99999), 200, "会员不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        expectRefused(post(kHolds, c.body), c.status, c.message);
    }
    // No case left a hold behind.
    EXPECT_TRUE(list().empty());
}

TEST_F(SimHoldTest, HoldCallsNeedAValidToken) {
    start();
    const std::int64_t id = simpleHold()["id"].get<std::int64_t>();
    // No token on listing, creating or reading.
    expectUnauthorized(_client->get(kHolds));
    expectUnauthorized(_client->post(kHolds, R"({"items": []})"));
    expectUnauthorized(_client->get(kHolds + "/" + std::to_string(id)));
    // A wrong token on void.
    expectUnauthorized(_client->send("DELETE", kHolds + "/" + std::to_string(id), "bad-token"));
    // The refused calls left the hold in place.
    EXPECT_THAT(listedIds(), ::testing::ElementsAre(id));
}

}  // namespace

namespace {

// A hold sent again under its key (Qt's own repeat, or the cashier holding the same cart after
// a lost answer) is the first hold, not a second one.
TEST_F(SimHoldTest, ARepeatUnderTheSameKeyIsTheFirstHold) {
    start();
    const nlohmann::json body = {{"items", {line(kWater, 1, "2.00")}}};
    // Posts the same body each time under the given Idempotency-Key.
    const auto keyed = [&](const std::string& key) {
        return data(_client->post(kHolds, body.dump(), _token, {{"Idempotency-Key", key}}));
    };
    const nlohmann::json first = keyed("hold-1");
    EXPECT_EQ(keyed("hold-1")["id"], first["id"]);
    // The repeat under "hold-1" made no second hold.
    EXPECT_EQ(listedIds(), std::vector<std::int64_t>{first["id"].get<std::int64_t>()});
    EXPECT_NE(keyed("hold-2")["id"], first["id"]);
    // The new key made a second hold, so two are listed.
    EXPECT_EQ(listedIds().size(), 2u);
}

}  // namespace
