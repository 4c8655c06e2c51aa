/*
 * Tests how shop data is read from the service's JSON and how the providers that hold it load and
 * reload. Each model's fromJson is checked directly against parsed JSON. The repository and
 * provider tests run against a fake service through the fixture's api client, and failureOf picks
 * up expected errors. ShopScope links a ShopFeaturesProvider to the SessionProvider, and counting
 * requests per path shows when a load actually happens.
 */
#include "core/api/json_reader.h"
#include "data/models/shop_features.h"
#include "data/repositories/mall_feature_repository.h"
#include "data/repositories/pos_repository.h"
#include "state/pos_shop_provider.h"
#include "state/shop_features_provider.h"
#include "state/shop_scope.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::await;
using testsupport::Reply;

namespace {

// These are the paths the fake service answers on, and the request counts below are taken per
// path.
const char* kFeatures = "/api/merchant/mall/v1/shop_features";
const char* kShops = "/api/merchant/common/v1/shops";
const char* kSubShops = "/api/merchant/mall/v1/pos/sub_shops";

// ServiceFixture supplies the fake service, the api client and failureOf.
class ShopDataTest : public ::testing::Test, protected testsupport::ServiceFixture {};

struct FeatureCase {
    const char* data;
    ShopFeatures expected;
};

// Each field falls back to its default on its own: the defaults are qrcode, true, "cash" and true.
// "SCAN" in capitals, null, the string "false" and 0 all leave the defaults, and only a real false
// turns a flag off. A number given as the payment method becomes its text, so 5 becomes "5".
TEST(ShopFeaturesTest, readingRules) {
    const ShopFeatures defaults;
    const std::vector<FeatureCase> cases = {
        {R"({})", defaults},
        {R"({"pos_wx_pay_mode": "scan"})", {WxPayMode::scan, true, "cash", true}},
        {R"({"pos_wx_pay_mode": "manual"})", {WxPayMode::manual, true, "cash", true}},
        {R"({"pos_wx_pay_mode": "SCAN"})", defaults},
        {R"({"pos_wx_pay_mode": "qr"})", defaults},
        {R"({"pos_manual_pay_enabled": null})", defaults},
        {R"({"pos_manual_pay_enabled": "false"})", defaults},
        {R"({"pos_manual_pay_enabled": 0})", defaults},
        {R"({"pos_manual_pay_enabled": false})", {WxPayMode::qrcode, false, "cash", true}},
        {R"({"pos_camera_scan_enabled": false})", {WxPayMode::qrcode, true, "cash", false}},
        {R"({"pos_default_payment_method": "moneybag"})",
         {WxPayMode::qrcode, true, "moneybag", true}},
        {R"({"pos_default_payment_method": 5})", {WxPayMode::qrcode, true, "5", true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShopFeatures::fromJson(json::parse(c.data)), c.expected) << c.data;
    }
}

TEST(ShopRecordsTest, shopsAndStoresWithTheirDefaults) {
    const auto shop = PosShopOption::fromJson(
        json::parse(R"({"id": 3, "name": "中央仓", "business_modules": ["wms", 7]})"));
    // The number 7 is kept as the text "7". hasMall is false because "mall" is missing.
    EXPECT_EQ(shop.businessModules, QStringList({QStringLiteral("wms"), QStringLiteral("7")}));
    EXPECT_FALSE(shop.hasMall());
    EXPECT_TRUE(
        PosShopOption::fromJson(json::parse(R"({"business_modules": ["mall"]})")).hasMall());
    EXPECT_TRUE(PosShopOption::fromJson(json::parse(R"({"business_modules": "mall"})"))
                    .businessModules.isEmpty());
    EXPECT_THROW(PosShopOption::fromJson(json::parse(R"({"id": "3"})")), JsonFormatError);

    // A list that is not an array reads as empty rather than as an error.
    const auto none = PosSubShopOptions::fromJson(json::parse(R"({"list": {"id": 1}})"));
    EXPECT_FALSE(none.currentSubShopId.has_value());
    EXPECT_TRUE(none.list.isEmpty());
    // The bare 1 is skipped, which leaves two stores. current() points at the store whose id
    // matches current_sub_shop_id, here the second one with id 9.
    const auto stores = PosSubShopOptions::fromJson(json::parse(
        R"({"current_sub_shop_id": 9, "list": [{"id": 8, "name": "东门店"}, 1, {"id": 9}]})"));
    ASSERT_EQ(stores.list.size(), 2);
    EXPECT_EQ(stores.current(), &stores.list[1]);
    // A wrong-typed id fails the whole record, unlike a wrong-typed list entry, which is only
    // skipped.
    EXPECT_THROW(PosSubShopOptions::fromJson(json::parse(R"({"current_sub_shop_id": "9"})")),
                 JsonFormatError);
}

// A non-object shop entry is dropped. An envelope of the wrong shape fails with the repository's
// message: an array for sub shops, or an object for shops.
TEST_F(ShopDataTest, shopsAndStoresMustHaveTheirShape) {
    service.on("GET", kShops,
               Reply::envelope(json::parse(R"([{"id": 1, "name": "旗舰店"}, "x"])")));
    service.on("GET", kSubShops, Reply::envelope(json::array()));
    PosRepository repository(api);
    const auto shops = await(repository.shops());
    ASSERT_EQ(shops.size(), 1);
    EXPECT_EQ(shops[0].name, QStringLiteral("旗舰店"));
    EXPECT_EQ(failureOf(repository.subShops()).message(), QStringLiteral("门店列表返回异常"));
    service.on("GET", kShops, Reply::envelope({{"list", json::array()}}));
    EXPECT_EQ(failureOf(repository.shops()).message(), QStringLiteral("店铺列表返回异常"));
}

// Ids are sent as JSON integers under shop_id and sub_shop_id. The calls succeed whether the
// answer's data is a string or null.
TEST_F(ShopDataTest, switchingSendsIntegerIds) {
    service.on("POST", "/api/merchant/common/v1/sessions/switch_shop", Reply::envelope("ignored"));
    service.on("POST", "/api/merchant/mall/v1/pos/switch_sub_shop", Reply::envelope(nullptr));
    PosRepository repository(api);
    await(repository.switchShop(2));
    await(repository.switchSubShop(8));
    EXPECT_EQ(service.requests("POST", "/api/merchant/common/v1/sessions/switch_shop").at(0).json,
              json({{"shop_id", 2}}));
    EXPECT_EQ(service.requests("POST", "/api/merchant/mall/v1/pos/switch_sub_shop").at(0).json,
              json({{"sub_shop_id", 8}}));
}

// Features fall back to the full default set both when the data has the wrong shape and, through
// the provider, on a 500. The provider then holds that default as a value, not as an error.
TEST_F(ShopDataTest, featuresFallBackToTheDefaultSet) {
    MallFeatureRepository repository(api);
    service.on("GET", kFeatures, Reply::envelope(json::array({1})));
    EXPECT_EQ(await(repository.shopFeatures()), ShopFeatures());

    ShopFeaturesProvider provider(api);
    service.on("GET", kFeatures, Reply{.status = 500, .body = "down"});
    EXPECT_EQ(await(provider.future()), ShopFeatures());
    EXPECT_TRUE(provider.state().hasValue());
}

// One load per shop id of the profile: a new name with the same shop does not reload, a new shop
// id does, and signing out with no shop makes the third request.
TEST_F(ShopDataTest, featuresReloadOnlyWhenTheProfilesShopChanges) {
    service.on("GET", kFeatures, Reply::envelope({{"pos_wx_pay_mode", "scan"}}));
    SessionProvider session;
    ShopFeaturesProvider provider(api);
    ShopScope scope(session);
    scope.track(provider);
    const auto signedInTo = [&](std::optional<qint64> shop, const char* name) {
        AdminSession admin;
        admin.currentShopId = shop;
        admin.name = QString::fromUtf8(name);
        session.set(SessionState{admin, false, true});
    };
    // No request goes out on this session change; the first one is seen only once future() is
    // awaited.
    signedInTo(1, "甲");  // before anyone watched: nothing loads yet
    EXPECT_TRUE(service.requests("GET", kFeatures).empty());
    EXPECT_EQ(await(provider.future()).wxPayMode, WxPayMode::scan);
    EXPECT_EQ(service.requests("GET", kFeatures).size(), 1u);

    signedInTo(1, "乙");  // a new profile of the same shop
    await(provider.future());
    EXPECT_EQ(service.requests("GET", kFeatures).size(), 1u);

    service.on("GET", kFeatures, Reply::envelope({{"pos_wx_pay_mode", "manual"}}));
    signedInTo(2, "乙");
    EXPECT_EQ(await(provider.future()).wxPayMode, WxPayMode::manual);
    EXPECT_EQ(service.requests("GET", kFeatures).size(), 2u);

    session.set(SessionState{std::nullopt, false, true});  // signed out: no shop
    await(provider.future());
    EXPECT_EQ(service.requests("GET", kFeatures).size(), 3u);
}

// The holder is already loading when it is watched. invalidate() makes the next future fetch
// again, which gives two requests, and a list without current_sub_shop_id leaves no current store.
TEST_F(ShopDataTest, storeHolderLoadsOnWatchAndReloadsOnInvalidate) {
    service.on("GET", kSubShops,
               Reply::envelope(json::parse(
                   R"({"current_sub_shop_id": 1, "list": [{"id": 1, "name": "东门店"}]})")));
    PosShopsProvider stores(api);
    EXPECT_TRUE(stores.watch().isLoading());
    EXPECT_EQ(await(stores.future()).current()->name, QStringLiteral("东门店"));
    service.on("GET", kSubShops, Reply::envelope(json::parse(R"({"list": []})")));
    stores.invalidate();
    EXPECT_FALSE(await(stores.future()).currentSubShopId.has_value());
    EXPECT_EQ(service.requests("GET", kSubShops).size(), 2u);
}

}  // namespace
