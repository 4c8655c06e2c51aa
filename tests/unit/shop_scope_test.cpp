/*
 * Tests that an AppScope throws away every shop-bound holder and the cart when its session ends or
 * its shop changes, and keeps them otherwise. The fixture builds a scope against the two-shop
 * service double, with its secure store in a temporary folder. Network following is off, so
 * connectivity changes only when a test sets it. Each test signs in and out through the session
 * notifier and waits for each call to finish. watchAll starts the holders the way screens do, and
 * expectHolding then waits for all five to load and checks that each belongs to one shop. The
 * tests cover the triggers that drop data, answers that arrive late from a previous shop or
 * session, and a store list fetched again when the network returns.
 */
#include "core/network/network_monitor.h"
#include "core/storage/file_secure_store.h"
#include "data/models/member.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/catalog_provider.h"
#include "state/holds_provider.h"
#include "state/pos_shop_provider.h"
#include "state/session_notifier.h"
#include "state/shop_features_provider.h"
#include "state/shop_scope.h"
#include "support/async.h"
#include "support/fake_service.h"
#include "support/quiet_api.h"
#include "support/two_shops.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

using nlohmann::json;
using testsupport::await;
using testsupport::FakeService;
using testsupport::kFirstShop;
using testsupport::kSecondShop;
using testsupport::ShopFixture;
using testsupport::TwoShops;
using testsupport::waitUntil;

namespace {

// The catalogue endpoint. productLoads counts the GET requests the double received for it, and
// productAnswers counts the answers the API client logged for it.
const std::string kProducts = "/api/merchant/mall/v1/mall_products";

// Catches only std::runtime_error and records it in `failed`; any other exception stays in the
// task. A later test uses this to see that a reader still waiting when the session ends is failed,
// not left hanging.
QCoro::Task<> awaitFailing(ShopFeaturesProvider& features, bool& failed) {
    try {
        co_await features.future();
    } catch (const std::runtime_error&) {
        failed = true;
    }
}

// A whole scope of the terminal against the two-shop service double, signed in and out
// through its session notifier as the sign-in page and the top bar do.
class ShopScopeTest : public ::testing::Test {
public:
    // Each test gets a fresh scope, so no session, holder or cart state carries over between
    // tests.
    void SetUp() override {
        AppScopeOptions options;
        options.config = AppConfig{service.qBaseUrl()};
        options.store = std::make_unique<FileSecureStore>(temp.path());
        options.api = testsupport::quiet();
        // Keeps every API log line so productAnswers can count answers that arrive after their
        // shop was dropped.
        options.api.logSink = [this](const QString& line) { log << line; };
        options.followNetwork = false;
        scope = std::make_unique<AppScope>(std::move(options));
    }

    // The password is always "pw". In these tests account "a" lands in kFirstShop and account "b"
    // lands in kSecondShop. The login is awaited, so the session is set when this returns.
    void signIn(const char* account) {
        await(scope->sessionNotifier().login(QString::fromLatin1(account), QStringLiteral("pw")));
    }
    void signOut() { await(scope->sessionNotifier().logout()); }
    AppScope& appScope() { return *scope; }

protected:
    // What the screens of the workspace watch.
    void watchAll() {
        // watch() starts loading a holder. The holders are started again after every sign-in,
        // because signing out leaves them not started.
        scope->catalogProvider().watch();
        scope->posShopsProvider().watch();
        scope->posShopOptionsProvider().watch();
        scope->holdsProvider().watch();
        scope->shopFeaturesProvider().watch();
    }

    // True only when all five holders hold a value. A holder that is still loading or has failed
    // keeps this false, so waitUntil keeps polling.
    bool allLoaded() {
        return scope->catalogProvider().state().hasValue() &&
               scope->posShopsProvider().state().hasValue() &&
               scope->posShopOptionsProvider().state().hasValue() &&
               scope->holdsProvider().state().hasValue() &&
               scope->shopFeaturesProvider().state().hasValue();
    }

    // Every holder holds `shop`'s data, and nothing of any other shop.
    void expectHolding(const ShopFixture& shop) {
        // ASSERT rather than EXPECT, because the dereferences below need every holder to have a
        // value.
        ASSERT_TRUE(waitUntil([&] { return allLoaded(); }));
        const auto& catalog = *scope->catalogProvider().state().value();
        // Each fixture shop offers exactly one product, so a catalogue mixing two shops fails
        // here.
        ASSERT_EQ(catalog.products.size(), 1u);
        EXPECT_EQ(catalog.products[0].id, shop.productId);
        const auto& stores = *scope->posShopsProvider().state().value();
        ASSERT_NE(stores.current(), nullptr);
        EXPECT_EQ(stores.current()->name, QString::fromUtf8(shop.storeName));
        const auto& shops = *scope->posShopOptionsProvider().state().value();
        // The account's shops as the service lists them for `shop`: that shop first.
        ASSERT_FALSE(shops.isEmpty());
        // The service lists the signed-in shop first, so index 0 tells which shop the list was
        // loaded for.
        EXPECT_EQ(shops[0].id, shop.id);
        const auto& holds = *scope->holdsProvider().state().value();
        // Checks the count from the fixture, and that each hold's first line names this shop's
        // product. A hold left over from the other shop fails both checks.
        EXPECT_EQ(holds.size(), shop.holds);
        for (const PosHold& hold : holds) {
            EXPECT_EQ(hold.items.at(0).mallProductId, shop.productId);
        }
        // The two fixture shops differ in payment mode (scan for the first, manual for the
        // second), so the feature set also shows which shop it came from.
        EXPECT_EQ(scope->shopFeaturesProvider().state().value()->wxPayMode,
                  shop.id == kFirstShop.id ? WxPayMode::scan : WxPayMode::manual);
    }

    // A line and a member of the shop now signed in.
    void fillCart(const ShopFixture& shop) {
        // Adds one cart line and attaches a member whose id is ten times the shop id, so the cart
        // is non-empty and has a member. The trigger tests check both of these.
        scope->cartNotifier().add(MallProduct::fromJson(TwoShops::product(shop)));
        scope->cartNotifier().attachMember(Member::fromJson(json{{"id", shop.id * 10}}));
    }

    std::size_t productLoads() const { return service.requests("GET", kProducts).size(); }
    // Counts log lines that start with "<-- " and contain the catalogue path, which are the
    // catalogue answers the client received. Answers the scope discards afterwards are still
    // counted here.
    int productAnswers() const {
        int count = 0;
        for (const QString& line : log) {
            count += line.startsWith(QStringLiteral("<-- ")) &&
                     line.contains(QString::fromStdString(kProducts));
        }
        return count;
    }

    // Members are destroyed in reverse order, so the scope (last) goes first, before the folder
    // and the service double it uses. `shops` is built on `service`, so it must be declared after
    // it.
    FakeService service;
    TwoShops shops{service};
    QTemporaryDir temp;
    QStringList log;
    std::unique_ptr<AppScope> scope;
};

TEST_F(ShopScopeTest, signingOutEmptiesEveryShopHolderAndTheNextOperatorsShopLoads) {
    signIn("a");
    watchAll();
    expectHolding(kFirstShop);
    fillCart(kFirstShop);

    // Signing out stops every holder, empties it, and clears both the cart lines and the member.
    signOut();
    EXPECT_FALSE(scope->catalogProvider().started());
    EXPECT_FALSE(scope->posShopsProvider().started());
    EXPECT_FALSE(scope->posShopOptionsProvider().started());
    EXPECT_FALSE(scope->holdsProvider().started());
    EXPECT_FALSE(scope->shopFeaturesProvider().started());
    EXPECT_FALSE(scope->catalogProvider().state().hasValue());
    EXPECT_FALSE(scope->posShopsProvider().state().hasValue());
    EXPECT_FALSE(scope->posShopOptionsProvider().state().hasValue());
    EXPECT_FALSE(scope->holdsProvider().state().hasValue());
    EXPECT_FALSE(scope->shopFeaturesProvider().state().hasValue());
    EXPECT_TRUE(scope->cartProvider().value().isEmpty());
    EXPECT_FALSE(scope->cartProvider().value().member.has_value());
    // Signed out, nobody is asked for anything on the old token's behalf.
    const std::size_t before = service.requests().size();
    // Gives any queued retry or reload a chance to run. The request count must not change while no
    // one is signed in.
    QCoreApplication::processEvents();
    EXPECT_EQ(service.requests().size(), before);

    signIn("b");
    watchAll();
    // The second operator sees only the second shop. Combined with the checks above, nothing of
    // the first shop survived the sign-out.
    expectHolding(kSecondShop);
}

// One case of the trigger test. `act` changes the session or its shop, `dropped` says whether shop
// data and the cart must be thrown away, and `after` is the shop expected to be loaded afterwards.
struct Trigger {
    const char* name;
    std::function<void(ShopScopeTest&, TwoShops&)> act;
    bool dropped;  // the shop data and the cart are thrown away and loaded again
    const ShopFixture* after;
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const Trigger& trigger, std::ostream* out) {
    *out << trigger.name;
}

class ShopScopeTriggerTest : public ShopScopeTest, public ::testing::WithParamInterface<Trigger> {};

// `loads` is taken after the first shop has loaded. Dropping the data causes exactly one more
// catalogue load; keeping it causes none. The cart is empty exactly when the data was dropped, and
// still has its member exactly when it was kept.
TEST_P(ShopScopeTriggerTest, shopDataIsDroppedExactlyWhenTheSessionOrItsShopChanges) {
    const Trigger& trigger = GetParam();
    signIn("a");
    watchAll();
    expectHolding(kFirstShop);
    fillCart(kFirstShop);
    const std::size_t loads = productLoads();

    trigger.act(*this, shops);
    watchAll();
    expectHolding(*trigger.after);
    EXPECT_EQ(productLoads(), loads + (trigger.dropped ? 1 : 0));
    EXPECT_EQ(scope->cartProvider().value().isEmpty(), trigger.dropped);
    EXPECT_EQ(scope->cartProvider().value().member.has_value(), !trigger.dropped);
}

// Every sign-in drops the data, even a second sign-in of the same operator over a live session,
// and so does every sign-out. A profile reload drops it only when the reloaded profile names a
// different shop. The test names come from Trigger::name.
INSTANTIATE_TEST_SUITE_P(
    Triggers, ShopScopeTriggerTest,
    ::testing::Values(Trigger{"signOutThenAnotherShopsOperator",
                              [](ShopScopeTest& t, TwoShops&) {
                                  t.signOut();
                                  t.signIn("b");
                              },
                              true, &kSecondShop},
                      Trigger{"signOutThenTheSameOperatorAndShop",
                              [](ShopScopeTest& t, TwoShops&) {
                                  t.signOut();
                                  t.signIn("a");
                              },
                              true, &kFirstShop},
                      Trigger{"aNewSignInOfTheSameOperatorAndShop",
                              [](ShopScopeTest& t, TwoShops&) { t.signIn("a"); }, true,
                              &kFirstShop},
                      Trigger{"aNewSignInOfAnotherShopsOperator",
                              [](ShopScopeTest& t, TwoShops&) { t.signIn("b"); }, true,
                              &kSecondShop},
                      Trigger{"theProfileReloadedForAnotherShop",
                              [](ShopScopeTest& t, TwoShops& shops) {
                                  // shops.move changes the double so that the reloaded profile
                                  // names kSecondShop. The test then expects the second shop's
                                  // data to have replaced the first's.
                                  shops.move("ta", kSecondShop);
                                  await(t.appScope().sessionNotifier().refreshAdminInfo());
                              },
                              true, &kSecondShop},
                      Trigger{"theProfileReloadedForTheSameShop",
                              [](ShopScopeTest& t, TwoShops&) {
                                  // The profile still names the first shop, so this is the only
                                  // trigger where `dropped` is false and the cart survives.
                                  await(t.appScope().sessionNotifier().refreshAdminInfo());
                              },
                              false, &kFirstShop}),
    [](const ::testing::TestParamInfo<Trigger>& info) { return std::string(info.param.name); });

// The first shop's answers are delayed by 400 ms, so they are still outstanding when the operator
// signs out and only arrive during the second operator's session.
TEST_F(ShopScopeTest, answersForThePreviousShopThatArriveLateAreDropped) {
    shops.slow(kFirstShop, std::chrono::milliseconds(400));
    signIn("a");
    watchAll();
    // This is a precondition: without a pending first-shop answer the test would check nothing
    // about lateness.
    ASSERT_TRUE(scope->catalogProvider().state().isLoading());
    // A reader waiting for the first shop's features learns that they will not come, rather
    // than being handed the next shop's.
    bool awaitedFailed = false;
    // The task is kept in a variable so the coroutine stays alive until signOut fails its pending
    // await.
    QCoro::Task<> awaiting = awaitFailing(scope->shopFeaturesProvider(), awaitedFailed);

    signOut();
    EXPECT_TRUE(awaitedFailed);
    std::vector<qint64> shown;
    // Connected after the sign-out, so `shown` records only what the catalogue holder showed from
    // then on, including anything a late first-shop answer might set.
    QObject::connect(&scope->catalogProvider(), &AsyncHolderBase::changed, [&] {
        if (const CatalogData* data = scope->catalogProvider().state().value()) {
            for (const MallProduct& product : data->products) {
                shown.push_back(product.id);
            }
        }
    });
    signIn("b");
    watchAll();
    expectHolding(kSecondShop);

    // Both catalogue answers are in; the first shop's changed nothing.
    ASSERT_TRUE(waitUntil([&] { return productAnswers() == 2; }));
    QCoreApplication::processEvents();
    expectHolding(kSecondShop);
    // The holder only ever showed the second shop's product, so the late first-shop answer never
    // reached it.
    EXPECT_EQ(shown, std::vector<qint64>{kSecondShop.productId});
}

// A profile asked for before a sign-out (the shop switch reads it, and retries) answers
// after it: it must not sign the operator in again, nor move the next operator's scope.
TEST_F(ShopScopeTest, aProfileThatAnswersAfterTheSessionEndedIsDropped) {
    // The first half checks that a profile reload still pending at sign-out neither restores the
    // admin nor sets a shop scope key when it finishes.
    signIn("a");
    shops.slow(kFirstShop, std::chrono::milliseconds(300));
    bool reloaded = false;
    auto reload = [](SessionNotifier& notifier, bool& done) -> QCoro::Task<> {
        co_await notifier.refreshAdminInfo();
        done = true;
    }(scope->sessionNotifier(), reloaded);
    signOut();
    ASSERT_TRUE(waitUntil([&] { return reloaded; }));
    EXPECT_FALSE(scope->sessionProvider().value().admin.has_value());
    EXPECT_FALSE(scope->shopScope().key().has_value());

    // Nor does one that answers into the next session.
    shops.slow(kFirstShop, std::chrono::milliseconds(0));
    signIn("a");
    shops.slow(kFirstShop, std::chrono::milliseconds(300));
    reloaded = false;
    // `signIn` grows with each sign-in. The later check that it is greater shows that a newer
    // session is active when the old reload finishes.
    const quint64 session = scope->sessionProvider().value().signIn;
    auto late = [](SessionNotifier& notifier, bool& done) -> QCoro::Task<> {
        co_await notifier.refreshAdminInfo();
        done = true;
    }(scope->sessionNotifier(), reloaded);
    signOut();
    shops.slow(kFirstShop, std::chrono::milliseconds(0));
    signIn("b");
    ASSERT_TRUE(waitUntil([&] { return reloaded; }));
    EXPECT_GT(scope->sessionProvider().value().signIn, session);
    // The late reload was requested in operator "a"'s session. Operator "b"'s profile still names
    // the second shop, so the late reload did not overwrite it.
    EXPECT_EQ(scope->sessionProvider().value().admin->currentShopId, kSecondShop.id);
}

// One way of losing and regaining the connection. `lose` and `regain` act on the monitor directly,
// since the scope does not follow the real network.
struct Reconnect {
    const char* name;
    std::function<void(NetworkMonitor&)> lose;
    std::function<void(NetworkMonitor&)> regain;
};

void PrintTo(const Reconnect& reconnect, std::ostream* out) {
    *out << reconnect.name;
}

class StoreRetryTest : public ShopScopeTest, public ::testing::WithParamInterface<Reconnect> {};

// A store list that failed is fetched once more when the connection comes back, and only then. A
// list that is already present is not fetched again after a later loss and return.
TEST_P(StoreRetryTest, aStoreListThatFailedIsAskedForAgainWhenTheNetworkReturns) {
    const Reconnect& reconnect = GetParam();
    NetworkMonitor& network = scope->networkMonitor();
    const std::string stores = "/api/merchant/mall/v1/pos/sub_shops";
    shops.failStores(true);
    signIn("a");
    scope->posShopsProvider().watch();
    ASSERT_TRUE(waitUntil([&] { return scope->posShopsProvider().state().hasError(); }));

    reconnect.lose(network);
    // Both the link going down and the service becoming unreachable leave online() false.
    ASSERT_FALSE(network.online());
    EXPECT_EQ(service.requests("GET", stores).size(), 1u);  // losing it asks nothing
    shops.failStores(false);
    reconnect.regain(network);
    ASSERT_TRUE(waitUntil([&] { return scope->posShopsProvider().state().hasValue(); }));
    EXPECT_EQ(scope->posShopsProvider().state().value()->current()->name,
              QString::fromUtf8(kFirstShop.storeName));
    // Two requests: the one that failed, and the single retry made when the connection returned.
    EXPECT_EQ(service.requests("GET", stores).size(), 2u);

    // A list that is there is not asked for again.
    reconnect.lose(network);
    reconnect.regain(network);
    QCoreApplication::processEvents();
    EXPECT_TRUE(scope->posShopsProvider().state().hasValue());
    // Losing and regaining the connection with a list already loaded sends nothing, and the list
    // is kept.
    EXPECT_EQ(service.requests("GET", stores).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Reconnects, StoreRetryTest,
    ::testing::Values(Reconnect{"theLink", [](NetworkMonitor& n) { n.setOnline(false); },
                                [](NetworkMonitor& n) { n.setOnline(true); }},
                      Reconnect{"theService",
                                [](NetworkMonitor& n) { n.setServiceReachable(false); },
                                [](NetworkMonitor& n) { n.setServiceReachable(true); }}),
    [](const ::testing::TestParamInfo<Reconnect>& info) { return std::string(info.param.name); });

}  // namespace
