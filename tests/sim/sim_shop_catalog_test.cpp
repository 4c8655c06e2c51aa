/*
 * Tests the shop and catalogue endpoints of the simulated merchant server, built on the
 * SimSaleTest fixture, whose helpers send requests with the fixture's own session token. Every
 * test calls start() before making requests. To act as the owner instead, a test gets the owner's
 * token from _client and passes it to each call. The tests cover listing and switching shops,
 * switching stores inside the current shop, the seeded catalogue's content, paging, picture
 * downloads and rejection of missing or expired tokens.
 */
#include "sim_sale_fixture.h"

#include <gmock/gmock.h>

#include <QImage>

#include <set>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimSaleTest;
using simtest::SimTestClient;

constexpr const char* kShops = "/api/merchant/common/v1/shops";
constexpr const char* kSwitchShop = "/api/merchant/common/v1/sessions/switch_shop";
constexpr const char* kProfile = "/api/merchant/common/v1/admins/info";

// Checks the EAN-13 check digit: the first twelve digits are weighted 1,3,1,3… from the left, and
// the thirteenth must equal (10 - sum % 10) % 10. For example, eleven zeros followed by 1 give sum
// 3, so the check digit is 7 and "0000000000017" passes.
bool validEan13(const std::string& code) {
    if (code.size() != 13 || code.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    int sum = 0;
    for (int i = 0; i < 12; ++i) {
        sum += (code[static_cast<std::size_t>(i)] - '0') * (i % 2 == 0 ? 1 : 3);
    }
    return (10 - sum % 10) % 10 == code[12] - '0';
}

class SimShopCatalogTest : public SimSaleTest {
protected:
    // per=200 is larger than the 60 seeded products, so this single page is the whole catalogue in
    // server order; the paging test uses it as the reference.
    nlohmann::json allProducts() { return data(get(kMall + "/mall_products?page=1&per=200")); }
};

TEST_F(SimShopCatalogTest, ShopsAreThoseOfTheAccount) {
    start();
    const nlohmann::json shops = data(get(kShops));
    ASSERT_TRUE(shops.is_array());
    ASSERT_EQ(shops.size(), 2U);
    EXPECT_EQ(shops[0]["id"], 1);
    // nlohmann::json compares numbers by value across types, so the equality above would also
    // accept 1.0; this line pins the type to an integer.
    EXPECT_TRUE(shops[0]["id"].is_number_integer());
    EXPECT_THAT(shops[0]["business_modules"].get<std::vector<std::string>>(),
                ::testing::Contains("mall"));
    EXPECT_EQ(shops[1]["name"], "Brisel社区店");

    // The owner also has the warehouse, which has no mall.
    const std::string owner = _client->token("admin", kAdminPassword);
    const nlohmann::json all = data(_client->get(kShops, owner));
    ASSERT_EQ(all.size(), 3U);
    EXPECT_THAT(all[2]["business_modules"].get<std::vector<std::string>>(),
                ::testing::Not(::testing::Contains("mall")));
}

TEST_F(SimShopCatalogTest, SwitchingShopMovesProfileFeaturesCatalogueAndStores) {
    start();
    const nlohmann::json features = data(get(kMall + "/shop_features"));
    EXPECT_EQ(features, (nlohmann::json{{"pos_wx_pay_mode", "qrcode"},
                                        {"pos_manual_pay_enabled", true},
                                        {"pos_default_payment_method", "cash"},
                                        {"pos_camera_scan_enabled", true}}));

    // The result is discarded; the call matters only for its effect on the session, which every
    // later request in this test depends on.
    data(post(kSwitchShop, {{"shop_id", 2}}));
    EXPECT_EQ(data(get(kProfile))["current_shop"]["id"], 2);
    EXPECT_EQ(data(get(kMall + "/shop_features")),
              (nlohmann::json{{"pos_wx_pay_mode", "scan"},
                              {"pos_manual_pay_enabled", false},
                              {"pos_default_payment_method", "wepay"},
                              {"pos_camera_scan_enabled", false}}));
    Answer products = get(kMall + "/mall_products?page=1&per=200");
    EXPECT_EQ(products.body["total_count"], 12);
    EXPECT_EQ(data(products).size(), 12U);
    EXPECT_EQ(data(get(kMall + "/mall_categories")).size(), 3U);
    const nlohmann::json stores = data(get(kMall + "/pos/sub_shops"));
    // Shop 2 starts with no store chosen, so the id is null even though the shop has one store.
    EXPECT_TRUE(stores["current_sub_shop_id"].is_null());
    ASSERT_EQ(stores["list"].size(), 1U);
    EXPECT_EQ(stores["list"][0]["name"], "社区服务点");
}

TEST_F(SimShopCatalogTest, ShopSwitchRefusals) {
    start();
    // An existing shop the account may not use and a shop that does not exist get the same answer:
    // status 200 with a refusal message. Malformed input (a string id or no id) gets 422.
    expectRefused(post(kSwitchShop, {{"shop_id", 3}}), 200, "无权切换到该店铺");
    expectRefused(post(kSwitchShop, {{"shop_id", 99}}), 200, "无权切换到该店铺");
    expectRefused(post(kSwitchShop, {{"shop_id", "2"}}), 422, "请选择要切换的店铺");
    expectRefused(post(kSwitchShop, nlohmann::json::object()), 422, "请选择要切换的店铺");
    // None of the refused switches may change the session's current shop.
    EXPECT_EQ(data(get(kProfile))["current_shop"]["id"], 1);

    // A shop without the mall has no catalogue.
    const std::string owner = _client->token("admin", kAdminPassword);
    // The owner may switch to shop 3; the body is sent as raw JSON text through the client.
    data(Answer(_client->post(kSwitchShop, R"({"shop_id": 3})", owner)));
    Answer products = _client->get(kMall + "/mall_products", owner);
    expectRefused(products, 200, "当前店铺未开通商城");
    // Unlike the product list, the store list of a shop without the mall is not refused; it is
    // simply empty.
    EXPECT_EQ(data(_client->get(kMall + "/pos/sub_shops", owner))["list"].size(), 0U);
}

TEST_F(SimShopCatalogTest, StoresSwitchWithinTheCurrentShop) {
    start();
    nlohmann::json stores = data(get(kMall + "/pos/sub_shops"));
    EXPECT_TRUE(stores["current_sub_shop_id"].is_number_integer());
    EXPECT_EQ(stores["current_sub_shop_id"], 1);
    ASSERT_EQ(stores["list"].size(), 2U);

    data(post(kMall + "/pos/switch_sub_shop", {{"sub_shop_id", 2}}));
    EXPECT_EQ(data(get(kMall + "/pos/sub_shops"))["current_sub_shop_id"], 2);
    expectRefused(post(kMall + "/pos/switch_sub_shop", {{"sub_shop_id", 3}}), 200,
                  "门店不存在或不属于当前店铺");
    // 2.0 is numerically the same as the valid id 2, but a non-integer number is treated as bad
    // input.
    expectRefused(post(kMall + "/pos/switch_sub_shop", {{"sub_shop_id", 2.0}}), 422,
                  "请选择要切换的门店");

    // The choice outlives a restart.
    start();
    EXPECT_EQ(data(get(kMall + "/pos/sub_shops"))["current_sub_shop_id"], 2);
}

TEST_F(SimShopCatalogTest, SeededCatalogueIsBelievable) {
    start();
    const nlohmann::json categories = data(get(kMall + "/mall_categories"));
    ASSERT_GE(categories.size(), 6U);
    ASSERT_LE(categories.size(), 8U);
    std::set<std::string> categoryNames;
    for (const auto& category : categories) {
        EXPECT_TRUE(category["id"].is_number_integer());
        EXPECT_TRUE(category["sort"].is_number_integer());
        categoryNames.insert(category["name"].get<std::string>());
    }

    const nlohmann::json products = allProducts();
    ASSERT_EQ(products.size(), 60U);
    std::set<std::string> barcodes;
    std::set<std::string> usedCategories;
    int memberPriced = 0;
    int soldOut = 0;
    int unmanaged = 0;
    int withoutSpec = 0;
    for (const auto& product : products) {
        SCOPED_TRACE(product.dump());
        EXPECT_TRUE(product["id"].is_number_integer());
        EXPECT_TRUE(product["sales_price"].is_number());
        EXPECT_GT(product["sales_price"].get<double>(), 0);
        EXPECT_TRUE(product["unit"].is_string());
        EXPECT_FALSE(product["unit"].get<std::string>().empty());
        ASSERT_TRUE(product["codes"].is_array());
        ASSERT_EQ(product["codes"].size(), 1U);
        const std::string barcode = product["codes"][0];
        EXPECT_TRUE(validEan13(barcode)) << barcode;
        barcodes.insert(barcode);
        const std::string full = product["name_pinyin_full"];
        const std::string abbr = product["name_pinyin_abbr"];
        // Full pinyin may contain only lowercase ASCII letters, so tones and spaces are ruled out.
        EXPECT_TRUE(!full.empty() &&
                    full.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos);
        EXPECT_EQ(abbr.front(), full.front());
        EXPECT_LT(abbr.size(), full.size());
        // Each product's category must be one of the listed categories; usedCategories later
        // checks the converse.
        EXPECT_TRUE(categoryNames.count(product["category_name"].get<std::string>()) == 1);
        usedCategories.insert(product["category_name"].get<std::string>());
        // member_price is either a number below sales_price or explicitly null, never absent or
        // another type.
        if (product["member_price"].is_number()) {
            EXPECT_LT(product["member_price"].get<double>(), product["sales_price"].get<double>());
            ++memberPriced;
        } else {
            EXPECT_TRUE(product["member_price"].is_null());
        }
        // Only an explicit false counts as unmanaged stock; any other value takes the branch that
        // demands an integer stock.
        if (product["stock_managed"] == false) {
            EXPECT_TRUE(product["available_stock"].is_null());
            ++unmanaged;
        } else {
            EXPECT_TRUE(product["available_stock"].is_number_integer());
            soldOut += product["available_stock"] == 0 ? 1 : 0;
        }
        withoutSpec += product["spec"].is_null() ? 1 : 0;
    }
    // Barcodes are unique because the set, which drops duplicates, keeps one entry per product.
    EXPECT_EQ(barcodes.size(), products.size());
    // No category may be empty: the categories used by products must equal all listed ones.
    EXPECT_EQ(usedCategories, categoryNames);
    EXPECT_GE(memberPriced, 5);
    EXPECT_GE(soldOut, 2);
    EXPECT_GE(unmanaged, 2);
    EXPECT_GE(withoutSpec, 1);
    // The pinyin of a name with ü is written with v, as cashiers type it.
    EXPECT_TRUE(std::any_of(products.begin(), products.end(), [](const nlohmann::json& p) {
        return p["name"] == "绿茶" && p["name_pinyin_full"] == "lvcha" &&
               p["name_pinyin_abbr"] == "lc";
    }));
}

TEST_F(SimShopCatalogTest, ProductsArePaged) {
    start();
    const nlohmann::json all = allProducts();
    struct Case {
        std::string query;
        std::size_t size;
        std::size_t firstIndex;
    };
    // The empty query shows a default page size of 20. Page 3 of 25 holds the 10 items left after
    // 50, page 4 is past the end, and per=500 returns all 60.
    const Case cases[] = {
        {"", 20, 0},
        {"?page=2&per=25", 25, 25},
        {"?page=3&per=25", 10, 50},
        {"?page=4&per=25", 0, 0},
        {"?page=1&per=500", 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Answer answer = get(kMall + "/mall_products" + c.query);
        const nlohmann::json items = data(answer);
        EXPECT_TRUE(answer.body["total_count"].is_number_integer());
        // total_count always reports the whole catalogue, whatever the page.
        EXPECT_EQ(answer.body["total_count"], 60);
        ASSERT_EQ(items.size(), c.size);
        // firstIndex is not checked for empty pages.
        if (c.size > 0) {
            EXPECT_EQ(items[0]["id"], all[c.firstIndex]["id"]);
        }
    }
    expectRefused(get(kMall + "/mall_products?page=0"), 422, "页码应为正整数");
    expectRefused(get(kMall + "/mall_products?page=x"), 422, "页码应为正整数");
    expectRefused(get(kMall + "/mall_products?per=-5"), 422, "每页条数应为正整数");
}

TEST_F(SimShopCatalogTest, PicturesAreServedOverHttpWithoutAToken) {
    start();
    const nlohmann::json products = allProducts();
    const nlohmann::json categories = data(get(kMall + "/mall_categories"));
    for (const std::string& url :
         {products[0]["avatar"].get<std::string>(), categories[0]["avatar"].get<std::string>()}) {
        SCOPED_TRACE(url);
        // rfind at position 0 is a prefix test: picture URLs must point at this server.
        ASSERT_EQ(url.rfind(_server->baseUrl(), 0), 0U);
        // A bare httplib client sends no token, which shows that pictures need none.
        httplib::Client raw(_server->baseUrl());
        auto result = raw.Get(url.substr(_server->baseUrl().size()));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), "image/png");
        QImage image;
        ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(result->body.data()),
                                       static_cast<int>(result->body.size()), "PNG"));
        // Both pictures are PNGs that decode to 96 by 96 pixels.
        EXPECT_EQ(image.width(), 96);
        EXPECT_EQ(image.height(), 96);
    }
    httplib::Client raw(_server->baseUrl());
    // An unknown picture id is answered with 404.
    auto missing = raw.Get("/assets/products/999999.png");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(SimShopCatalogTest, EverySaleCallNeedsAValidToken) {
    sim::SimOptions expiring = options();
    // A zero TTL makes the token issued at start already expired, so it can serve as the expired
    // case.
    expiring.tokenTtl = std::chrono::seconds(0);
    SimTestClient& client = start(expiring);
    const std::string expired = _token;
    const std::vector<std::string> gets = {
        kShops,
        kMall + "/pos/sub_shops",
        kMall + "/shop_features",
        kMall + "/mall_categories",
        kMall + "/mall_products",
        kMall + "/user_weixins?search_key=138",
        kMall + "/user_weixins/1",
        kMall + "/pos/points/preview?amount=10",
        kMall + "/pos/scan_pay/status?order_id=1&pay_record_id=1",
        kMall + "/pos/wechat_pay/status?order_id=1",
    };
    const std::vector<std::string> posts = {
        kSwitchShop,
        kMall + "/pos/switch_sub_shop",
        kMall + "/pos/checkout",
        kMall + "/pos/scan_pay",
        kMall + "/pos/scan_pay/cancel",
        kMall + "/pos/wechat_pay",
        kMall + "/pos/manual_pay",
        "/api/sim/v1/wechat_pay/settle",
    };
    // Each path is tried twice: with an empty token and with the expired one.
    for (const std::string& token : {std::string(), expired}) {
        for (const std::string& path : gets) {
            SCOPED_TRACE("GET " + path);
            expectUnauthorized(client.get(path, token));
        }
        for (const std::string& path : posts) {
            SCOPED_TRACE("POST " + path);
            // The body "{}" would fail validation on most of these endpoints, so an unauthorized
            // answer shows the token is checked first.
            expectUnauthorized(client.post(path, "{}", token));
        }
    }
}

}  // namespace
