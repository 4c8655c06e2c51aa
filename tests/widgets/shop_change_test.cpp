/*
 * Drives the whole terminal's widget tree against a fake HTTP service seeded with two shops. It
 * checks that a change of operator, shop or store moves the catalogue grid, the store label, the
 * holds count and the checkout payload together. Each test signs in through the login page and
 * waits on visible widget state with waitUntil. It then inspects the requests FakeService
 * recorded, often after scripting replies that fail, drop, are delayed or block, to test refusals
 * and the order of late answers against sign-out. Failure paths run as one parameterised test over
 * the Failure table.
 */
#include "core/navigation/overlay_host.h"
#include "data/models/member.h"
#include "features/auth/login_page.h"
#include "features/cart/cart_pane.h"
#include "features/catalog/catalog_grid_view.h"
#include "features/catalog/catalog_model.h"
#include "features/catalog/catalog_pane.h"
#include "features/shops/shop_picker_sheet.h"
#include "features/shops/shop_switch_flow.h"
#include "features/workspace/pos_page.h"
#include "features/workspace/pos_top_bar.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/pos_shop_provider.h"
#include "state/shop_scope.h"
#include "features/common/sheet_parts.h"
#include "support/app_harness.h"
#include "support/cart_parts.h"
#include "support/fake_service.h"
#include "support/two_shops.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QDeadlineTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <functional>
#include <vector>

using testsupport::partsOf;
using testsupport::AppHarness;
using testsupport::FakeService;
using testsupport::kFirstShop;
using testsupport::kSecondShop;
using testsupport::Reply;
using testsupport::ShopFixture;
using testsupport::TwoShops;
using testsupport::waitUntil;

namespace {

// Path of the checkout POST; tests count and read the bodies recorded under it to see which shop's
// goods were sold.
const std::string kCheckout = "/api/merchant/mall/v1/pos/checkout";

// The whole terminal on the two-shop service double, signed in and out through its own
// sign-in page and top bar.
class ShopChangeTest : public ::testing::Test {
protected:
    // The service and the shops seeded into it are members built before SetUp runs, so the harness
    // is started against a service that already answers for both shops.
    void SetUp() override {
        app = std::make_unique<AppHarness>(service.qBaseUrl());
        app->start();
    }

    // Returns nullptr when the login page never shows; otherwise fills the account with a fixed
    // password, clicks sign-in and returns whatever waitForPage yields, which callers assert is
    // non-null.
    PosPage* signIn(const char* account) {
        if (!app->waitForPage<LoginPage>()) {
            return nullptr;
        }
        app->find<QLineEdit>(QStringLiteral("accountField"))->setText(QString::fromLatin1(account));
        app->find<QLineEdit>(QStringLiteral("passwordField"))->setText(QStringLiteral("pw"));
        QTest::mouseClick(app->find<QPushButton>(QStringLiteral("loginButton")), Qt::LeftButton);
        return app->waitForPage<PosPage>();
    }

    // The && chain stops at the first step that fails (menu entry, confirm button, login page), so
    // false does not say which step it was.
    bool signOut() {
        return app->chooseMenu(QStringLiteral("logout")) &&
               app->clickInOverlay(QStringLiteral("confirmButton")) &&
               app->waitForPage<LoginPage>() != nullptr;
    }

    // Reads the product id role of every row in model order; an empty grid gives an empty vector,
    // which never matches a shop's one-product list.
    static std::vector<qint64> gridIds(PosPage* page) {
        CatalogModel* model = page->catalogPane()->model();
        std::vector<qint64> ids;
        for (int row = 0; row < model->rowCount(); ++row) {
            ids.push_back(model->index(row).data(CatalogModel::ProductIdRole).toLongLong());
        }
        return ids;
    }

    // The workspace shows `shop`: its products alone, its store, its holds.
    static void expectShowing(PosPage* page, const ShopFixture& shop) {
        // The grid must hold exactly this one id, so a product left over from the other shop, or
        // an empty grid, fails the wait.
        const std::vector<qint64> only{shop.productId};
        EXPECT_TRUE(waitUntil([&] { return gridIds(page) == only; }))
            << "grid shows " << ::testing::PrintToString(gridIds(page));
        // The expected store label is built from the shop's store name, and the << part prints the
        // label as it stands if the wait times out.
        const QString store = QStringLiteral("收银门店：%1").arg(QString::fromUtf8(shop.storeName));
        EXPECT_TRUE(waitUntil([&] { return page->topBar()->storeLabelText() == store; }))
            << page->topBar()->storeLabelText().toStdString();
        // The holds count is read from the resume button's caption, which carries the number of
        // holds of the shop being shown.
        const QString holds = QStringLiteral("取单 (%1)").arg(shop.holds);
        QPushButton* resume = partsOf(page->cartPane()).resumeButton();
        EXPECT_TRUE(waitUntil([&] { return resume->text() == holds; }))
            << resume->text().toStdString();
    }

    // Toasts and sheets are both read from the window's overlay host; toast() gives whatever toast
    // text it holds at the moment of the call.
    OverlayHost* overlay() const { return app->window->overlay(); }
    QString toast() const { return overlay()->toastText(); }

    // The picker, opened as the cashier opens it: from the function menu or by tapping the
    // caption.
    ShopPickerSheet* openPicker(bool byCaption = false) {
        // The caption path clicks the top bar directly; the menu path returns nullptr when the
        // shop entry cannot be chosen.
        if (byCaption) {
            QTest::mouseClick(app->window->findChild<PosTopBar*>()->captionButton(),
                              Qt::LeftButton);
        } else if (!app->chooseMenu(QStringLiteral("shop"))) {
            return nullptr;
        }
        // The wait's result is ignored: if the sheet never becomes the top overlay the cast below
        // yields nullptr, which callers assert against.
        waitUntil([&] { return qobject_cast<ShopPickerSheet*>(overlay()->topContent()); });
        return qobject_cast<ShopPickerSheet*>(overlay()->topContent());
    }

    // Returns false for no picker on top, no row with that object name, or a disabled row such as
    // the current shop, so a caller's ASSERT catches a row that should have been tappable.
    bool tapRow(const QString& name) {
        ShopPickerSheet* picker = qobject_cast<ShopPickerSheet*>(overlay()->topContent());
        auto* row = picker ? picker->findChild<ShopPickerRow*>(name) : nullptr;
        if (!row || !row->isEnabled()) {
            return false;
        }
        QTest::mouseClick(row, Qt::LeftButton);
        return true;
    }

    // Expects exactly one product, clicks the centre of the first cell, and waits for the cart to
    // hold one line; an ASSERT failing here returns only from this helper, and gtest still marks
    // the test failed.
    void addToCart(PosPage* page) {
        CatalogGridView* grid = page->catalogPane()->gridView();
        ASSERT_TRUE(waitUntil([&] { return grid->model()->rowCount() == 1; }));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(0, 0)).center());
        ASSERT_TRUE(
            waitUntil([&] { return app->scope->cartProvider().value().lines.size() == 1; }));
    }

    // Members are destroyed in reverse order, so the harness goes before the shops and the service
    // it talks to.
    FakeService service;
    TwoShops shops{service};
    std::unique_ptr<AppHarness> app;
};

// Operator b signs in after a, and must see and sell only the second shop with b's own token.
TEST_F(ShopChangeTest, theNextOperatorSeesAndSellsOnlyTheirOwnShop) {
    PosPage* page = signIn("a");
    ASSERT_NE(page, nullptr);
    expectShowing(page, kFirstShop);

    ASSERT_TRUE(signOut());
    page = signIn("b");
    ASSERT_NE(page, nullptr);
    expectShowing(page, kSecondShop);

    // A card of the grid into the cart, then checkout: only the second shop's goods go out.
    CatalogGridView* grid = page->catalogPane()->gridView();
    // The grid is already known to hold one card from expectShowing, so no wait is needed before
    // clicking it.
    ASSERT_EQ(grid->model()->rowCount(), 1);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(0, 0)).center());
    ASSERT_TRUE(waitUntil([&] { return app->scope->cartProvider().value().lines.size() == 1; }));
    QTest::mouseClick(partsOf(page->cartPane()).checkoutButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return service.requests("POST", kCheckout).size() == 1; }));
    const auto sent = service.requests("POST", kCheckout).at(0);
    // The bearer token must be the one issued to the second sign-in, not one kept from the first.
    EXPECT_EQ(sent.header("authorization"), "Bearer tb");
    ASSERT_EQ(sent.json["items"].size(), 1u);
    EXPECT_EQ(sent.json["items"][0]["mall_product_id"], kSecondShop.productId);
    EXPECT_EQ(sent.json["items"][0]["unit_price"], kSecondShop.price);
    // The service took the order: the cart is handed over.
    ASSERT_TRUE(waitUntil([&] { return !app->scope->cartNotifier().isLocked(); }));
    EXPECT_TRUE(app->scope->cartProvider().value().isEmpty());
}

const std::string kSwitchShop = "/api/merchant/common/v1/sessions/switch_shop";
const std::string kSwitchStore = "/api/merchant/mall/v1/pos/switch_sub_shop";

TEST_F(ShopChangeTest, theOperatorSwitchesShopFromTheMenuAndSellsThere) {
    // Gives the first operator access to the second shop, so the picker lists two shop rows.
    shops.grant("ta", kSecondShop);
    PosPage* page = signIn("a");
    ASSERT_NE(page, nullptr);
    expectShowing(page, kFirstShop);
    // A member and no lines: the member is a customer of the shop being left.
    app->scope->cartNotifier().attachMember(Member::fromJson(nlohmann::json{{"id", 7}}));

    ShopPickerSheet* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    // Row 0 is the current shop: marked and disabled; with a single store there is no store
    // section at all.
    ASSERT_EQ(picker->shopRows().size(), 2);
    EXPECT_TRUE(picker->shopRows()[0]->isSelected());
    EXPECT_FALSE(picker->shopRows()[0]->isEnabled());
    EXPECT_EQ(picker->storeSection(), nullptr);  // one store only
    ASSERT_TRUE(tapRow(QStringLiteral("shopRow_2")));

    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("已切换到 二号店"); }))
        << toast().toStdString();
    // The switch request names the target shop id, and the attached member is dropped by the
    // switch.
    EXPECT_EQ(service.requests("POST", kSwitchShop).at(0).json, (nlohmann::json{{"shop_id", 2}}));
    EXPECT_EQ(page->topBar()->captionText(), QStringLiteral("二号店"));
    EXPECT_FALSE(app->scope->cartProvider().value().member.has_value());
    expectShowing(page, kSecondShop);

    addToCart(page);
    QTest::mouseClick(partsOf(page->cartPane()).checkoutButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return service.requests("POST", kCheckout).size() == 1; }));
    const auto sent = service.requests("POST", kCheckout).at(0);
    EXPECT_EQ(sent.json["items"][0]["mall_product_id"], kSecondShop.productId);
    EXPECT_EQ(sent.json["items"][0]["unit_price"], kSecondShop.price);
    ASSERT_TRUE(waitUntil([&] { return !app->scope->cartNotifier().isLocked(); }));
}

// With two shops and two stores the picker offers both kinds of row, and each tap must be refused
// while a line is in the cart.
TEST_F(ShopChangeTest, aLineInTheCartRefusesEitherSwitchAndChangesNothing) {
    shops.grant("ta", kSecondShop);
    shops.addStore(kFirstShop, 102, "东门二部");
    PosPage* page = signIn("a");
    ASSERT_NE(page, nullptr);
    addToCart(page);

    struct Case {
        const char* row;
        const char* toast;
    };
    // Each case reopens the picker by the caption and checks the refusal toast for shop or store.
    for (const Case& attempt : {Case{"shopRow_2", "请先结算或挂单当前商品，再切换店铺"},
                                Case{"storeRow_102", "请先结算或挂单当前商品，再切换门店"}}) {
        SCOPED_TRACE(attempt.row);
        // The picker opens all the same: the cart is asked about once a choice is made.
        ASSERT_NE(openPicker(/*byCaption=*/true), nullptr);
        ASSERT_TRUE(tapRow(QString::fromLatin1(attempt.row)));
        ASSERT_TRUE(waitUntil([&] { return toast() == QString::fromUtf8(attempt.toast); }))
            << toast().toStdString();
    }
    // The short pause gives any switch request a chance to be recorded before asserting that none
    // went out.
    QTest::qWait(50);
    EXPECT_TRUE(service.requests("POST", kSwitchShop).empty());
    EXPECT_TRUE(service.requests("POST", kSwitchStore).empty());
    EXPECT_EQ(app->scope->cartProvider().value().lines.size(), 1u);
    EXPECT_EQ(page->topBar()->captionText(), QStringLiteral("一号店"));
    // The refused attempts leave the cart unlocked with its line, and the caption still names the
    // first shop.
    EXPECT_FALSE(app->scope->cartNotifier().isLocked());
}

TEST_F(ShopChangeTest, aProfileThatFailsAfterTheSwitchHoldsCheckoutUntilItLoads) {
    shops.grant("ta", kSecondShop);
    PosPage* page = signIn("a");
    ASSERT_NE(page, nullptr);
    expectShowing(page, kFirstShop);
    // A 100 ms retry interval lets the profile retries happen well inside waitUntil's time limit.
    app->scope->shopScope().setProfileRetryInterval(std::chrono::milliseconds(100));
    shops.failProfile(true);

    ASSERT_NE(openPicker(), nullptr);
    ASSERT_TRUE(tapRow(QStringLiteral("shopRow_2")));
    ASSERT_TRUE(waitUntil([&] {
        return toast().startsWith(QStringLiteral("已切换店铺，但账号信息刷新失败："));
    })) << toast().toStdString();
    // The service works for the second shop already: so do the catalogue and the lists.
    expectShowing(page, kSecondShop);
    // The switch itself succeeded, so the catalogue follows the new shop while the profile is
    // marked as behind.
    EXPECT_TRUE(app->scope->shopScope().profileBehind());

    addToCart(page);
    QTest::mouseClick(partsOf(page->cartPane()).checkoutButton(), Qt::LeftButton);
    // While the profile is behind, checkout is refused with a toast and no checkout request is
    // sent.
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("账号信息未刷新，请稍后重试"); }))
        << toast().toStdString();
    QTest::qWait(50);
    EXPECT_TRUE(service.requests("POST", kCheckout).empty());

    // The profile is read again until it comes; the line scanned meanwhile stays.
    shops.failProfile(false);
    ASSERT_TRUE(waitUntil([&] { return page->topBar()->captionText() == QStringLiteral("二号店"); }));
    EXPECT_FALSE(app->scope->shopScope().profileBehind());
    EXPECT_EQ(app->scope->cartProvider().value().lines.size(), 1u);
    QTest::mouseClick(partsOf(page->cartPane()).checkoutButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return service.requests("POST", kCheckout).size() == 1; }));
    EXPECT_EQ(service.requests("POST", kCheckout).at(0).json["items"][0]["mall_product_id"],
              kSecondShop.productId);
    ASSERT_TRUE(waitUntil([&] { return !app->scope->cartNotifier().isLocked(); }));
}

// One failure case: name labels the test, script sets up the service's bad reply, pickerOpens
// tells whether the picker can show at all, and toastPrefix starts the expected toast.
struct Failure {
    const char* name;
    std::function<void(FakeService&)> script;
    bool pickerOpens;
    const char* toastPrefix;
    const char* error = nullptr;  // what follows the prefix, when the case decides it
};

// gtest calls this to print a parameter, so failures name the case instead of dumping the struct's
// bytes.
void PrintTo(const Failure& failure, std::ostream* out) {
    *out << failure.name;
}

class ShopSwitchFailureTest : public ShopChangeTest,
                              public ::testing::WithParamInterface<Failure> {};

// Whatever fails, the terminal must report it, close every overlay and keep showing the first shop
// with the cart unlocked.
TEST_P(ShopSwitchFailureTest, saysWhatFailedAndStaysInTheShop) {
    const Failure& failure = GetParam();
    shops.grant("ta", kSecondShop);
    PosPage* page = signIn("a");
    ASSERT_NE(page, nullptr);
    expectShowing(page, kFirstShop);
    failure.script(service);

    // When a list load fails the picker never opens, so only the menu entry is chosen and the
    // toast comes from the load.
    if (failure.pickerOpens) {
        ASSERT_NE(openPicker(), nullptr);
        ASSERT_TRUE(tapRow(QStringLiteral("shopRow_2")));
    } else {
        ASSERT_TRUE(app->chooseMenu(QStringLiteral("shop")));
    }
    const QString prefix = QString::fromUtf8(failure.toastPrefix);
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(prefix); })) << toast().toStdString();
    // With a fixed error the whole toast is compared; otherwise it is only required to carry some
    // text after the prefix.
    if (failure.error) {
        EXPECT_EQ(toast(), prefix + QString::fromUtf8(failure.error));
    } else {
        EXPECT_GT(toast().size(), prefix.size());  // the error itself follows
    }
    QTest::qWait(50);
    EXPECT_EQ(overlay()->overlayCount(), 0);
    EXPECT_EQ(page->topBar()->captionText(), QStringLiteral("一号店"));
    EXPECT_FALSE(app->scope->shopScope().profileBehind());
    EXPECT_FALSE(app->scope->cartNotifier().isLocked());
    expectShowing(page, kFirstShop);
}

// The name generator uses each case's name, so names must stay unique and usable as gtest test
// names.
INSTANTIATE_TEST_SUITE_P(
    Failures, ShopSwitchFailureTest,
    ::testing::Values(
        Failure{"theShopList",
                [](FakeService& s) {
                    s.on("GET", "/api/merchant/common/v1/shops",
                         Reply{.status = 500, .body = "down"});
                },
                false, "切换失败："},
        Failure{"theStoreList",
                [](FakeService& s) {
                    s.on("GET", "/api/merchant/mall/v1/pos/sub_shops",
                         Reply{.status = 500, .body = "down"});
                },
                false, "切换失败："},
        Failure{"theSwitch",
                [](FakeService& s) {
                    s.on("POST", kSwitchShop,
                         Reply::json({{"code", 40303}, {"msg", "无权切换到该店铺"}}));
                },
                true, "切换店铺失败：", "无权切换到该店铺"},
        // The service switched and the answer was lost: the profile read afterwards shows
        // where the service works, and the terminal follows it.
        Failure{"theSwitchAnswerLostBeforeTheServiceActed",
                [](FakeService& s) { s.on("POST", kSwitchShop, Reply::dropped()); }, true,
                "切换店铺失败："}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// Unlike the dropped-answer case above, the service here did act before the answer was lost, and
// the terminal must end up where the service says.
TEST_F(ShopChangeTest, aSwitchWhoseAnswerWasLostIsFollowedThroughTheProfile) {
    shops.grant("ta", kSecondShop);
    PosPage* page = signIn("a");
    ASSERT_NE(page, nullptr);
    expectShowing(page, kFirstShop);
    // The service moves the operator, then the connection drops before the answer.
    TwoShops* world = &shops;
    service.on("POST", kSwitchShop, [world](const testsupport::RecordedRequest&) {
        world->move("ta", kSecondShop);
        return Reply::dropped();
    });

    ASSERT_NE(openPicker(), nullptr);
    ASSERT_TRUE(tapRow(QStringLiteral("shopRow_2")));
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(QStringLiteral("切换店铺失败：")); }))
        << toast().toStdString();
    // After the failure toast the caption still moves to the second shop, which shows the profile
    // read is what decides it.
    ASSERT_TRUE(waitUntil([&] { return page->topBar()->captionText() == QStringLiteral("二号店"); }));
    expectShowing(page, kSecondShop);
}

// Tapping the store already current switches again, and every store switch reloads the holds.
TEST_F(ShopChangeTest, storesSwitchAgainWhenTheCurrentOneIsTappedAndTakeTheirHolds) {
    shops.addStore(kFirstShop, 102, "东门二部");
    PosPage* page = signIn("a");
    ASSERT_NE(page, nullptr);
    expectShowing(page, kFirstShop);
    const std::string holds = "/api/merchant/mall/v1/pos/holds";

    struct Case {
        qint64 store;
        const char* toast;
        const char* label;
    };
    for (const Case& tap : {Case{101, "已切换到 东门店", "收银门店：东门店"},
                            Case{102, "已切换到 东门二部", "收银门店：东门二部"}}) {
        SCOPED_TRACE(tap.store);
        // The count of holds reads before the tap is the baseline; the reload is proven by the
        // count growing past it.
        const std::size_t holdLoads = service.requests("GET", holds).size();
        ShopPickerSheet* picker = openPicker();
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->shopSection(), nullptr);  // one shop only
        ASSERT_EQ(picker->storeRows().size(), 2);
        ASSERT_TRUE(tapRow(QStringLiteral("storeRow_%1").arg(tap.store)));
        ASSERT_TRUE(waitUntil([&] { return toast() == QString::fromUtf8(tap.toast); }))
            << toast().toStdString();
        // The fake's own record of the operator's store must match the tapped row.
        EXPECT_EQ(shops.storeOf("ta", kFirstShop), tap.store);
        ASSERT_TRUE(waitUntil(
            [&] { return page->topBar()->storeLabelText() == QString::fromUtf8(tap.label); }));
        ASSERT_TRUE(waitUntil([&] { return service.requests("GET", holds).size() > holdLoads; }));
    }
    // Two taps give two switch requests, the first asking for store 101 even though it was already
    // current.
    EXPECT_EQ(service.requests("POST", kSwitchStore).size(), 2u);
    EXPECT_EQ(service.requests("POST", kSwitchStore).at(0).json,
              (nlohmann::json{{"sub_shop_id", 101}}));
}

// With the store list failing at sign-in, the label stays on its loading text until the caption is
// tapped again.
TEST_F(ShopChangeTest, tappingTheStoreLabelAsksAgainForAStoreListThatFailed) {
    shops.failStores(true);
    PosPage* page = signIn("a");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return app->scope->posShopsProvider().state().hasError(); }));
    EXPECT_EQ(page->topBar()->storeLabelText(), QStringLiteral("收银门店加载中…"));

    shops.failStores(false);
    QTest::mouseClick(page->topBar()->captionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return page->topBar()->storeLabelText() == QStringLiteral("收银门店：东门店"); }));
}

// The switch answer is held back 300 ms; sign-out happens while it is pending and the 500 ms wait
// lets it land afterwards.
TEST_F(ShopChangeTest, signingOutWhileTheSwitchIsUnderWayLeavesNobodySignedIn) {
    shops.grant("ta", kSecondShop);
    PosPage* page = signIn("a");
    ASSERT_NE(page, nullptr);
    expectShowing(page, kFirstShop);
    service.on("POST", kSwitchShop, [](const testsupport::RecordedRequest&) {
        Reply reply = Reply::envelope(nullptr);
        reply.delay = std::chrono::milliseconds(300);
        return reply;
    });
    ASSERT_NE(openPicker(), nullptr);
    ASSERT_TRUE(tapRow(QStringLiteral("shopRow_2")));
    ASSERT_TRUE(waitUntil([&] { return service.requests("POST", kSwitchShop).size() == 1; }));
    ASSERT_TRUE(signOut());

    QTest::qWait(500);
    // The late answer must not bring back a session, leave the login page, lock the cart or fill
    // it.
    EXPECT_FALSE(app->scope->sessionProvider().value().admin.has_value());
    EXPECT_NE(app->waitForPage<LoginPage>(std::chrono::milliseconds(100)), nullptr);
    EXPECT_FALSE(app->scope->cartNotifier().isLocked());
    EXPECT_TRUE(app->scope->cartProvider().value().isEmpty());
}

// A switch asked for by a sign-in that has ended says nothing about the next one: when its
// answer comes in late, the next operator's cart, shop and checkout stay as they are.
TEST_F(ShopChangeTest, aSwitchAnsweredAfterSigningOutAndInAgainIsDropped) {
    shops.grant("ta", kSecondShop);
    PosPage* page = signIn("a");
    ASSERT_NE(page, nullptr);
    expectShowing(page, kFirstShop);
    // Shared ownership keeps the flag alive for the service's handler, which may still be polling
    // it after this test body has moved on.
    auto answer = std::make_shared<std::atomic<bool>>(false);
    service.on("POST", kSwitchShop, [answer](const testsupport::RecordedRequest&) {
        // The handler blocks the service until the flag is set, and the 15 s limit stops it from
        // hanging forever if the test ends first.
        QDeadlineTimer limit(std::chrono::seconds(15));
        while (!*answer && !limit.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Reply::envelope(nullptr);
    });
    ASSERT_NE(openPicker(), nullptr);
    ASSERT_TRUE(tapRow(QStringLiteral("shopRow_2")));
    ASSERT_TRUE(waitUntil([&] { return service.requests("POST", kSwitchShop).size() == 1; }));
    ASSERT_TRUE(signOut());
    page = signIn("a");
    ASSERT_NE(page, nullptr);
    expectShowing(page, kFirstShop);
    addToCart(page);

    *answer = true;
    // Waiting until the flow is no longer busy means the late answer was taken in, and
    // processEvents delivers anything it queued before the checks.
    ASSERT_TRUE(waitUntil([&] { return !ShopSwitchFlow::of(*app->scope).isBusy(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(app->scope->cartProvider().value().lines.size(), 1u);
    EXPECT_FALSE(app->scope->shopScope().profileBehind());
    // The shop key must still name the first shop that the new sign-in chose, not the one the
    // dropped switch asked for.
    ASSERT_TRUE(app->scope->shopScope().key().has_value());
    EXPECT_EQ(app->scope->shopScope().key()->shopId, kFirstShop.id);
    expectShowing(page, kFirstShop);
}

}  // namespace

namespace {

// Path of the current shift read the terminal makes before a store switch.
const std::string kCurrentShift = "/api/merchant/mall/v1/shift_records/current";

// A shift still running in the store being left is said before the switch: declining
// switches nothing, going on switches as before. A shift that cannot be read never holds the
// operator in the store.
TEST_F(ShopChangeTest, aStoreSwitchWithAShiftRunningWarnsFirst) {
    shops.addStore(kFirstShop, 102, "东门二部");
    // Every shift read answers that a shift is open in the current store, until the reply is
    // replaced further down.
    service.on("GET", kCurrentShift,
               Reply::envelope({{"has_active_shift", true},
                                {"shift",
                                 {{"id", 9},
                                  {"status", "open"},
                                  {"admin_name", "店长"},
                                  {"start_time", "2025-03-07 08:00:00"},
                                  {"opening_cash", 100}}}}));
    PosPage* page = signIn("a");
    ASSERT_NE(page, nullptr);
    expectShowing(page, kFirstShop);
    // Joins every label of the top overlay with '|', or gives an empty string when no overlay is
    // showing, so the text can be searched.
    const auto question = [&] {
        QWidget* top = overlay()->topContent();
        return top ? labelTexts(top).join(QLatin1Char('|')) : QString();
    };

    ASSERT_NE(openPicker(), nullptr);
    ASSERT_TRUE(tapRow(QStringLiteral("storeRow_102")));
    ASSERT_TRUE(waitUntil([&] { return question().contains(QStringLiteral("未交班")); }));
    EXPECT_TRUE(question().contains(
        QStringLiteral("当前班次在 东门店 未交班，切换后新的收款不再记入这一班，回到 东门店 才能交班。")))
        << question().toStdString();
    // Cancelling the warning closes every overlay and sends no store switch.
    ASSERT_TRUE(app->clickInOverlay(QStringLiteral("cancelButton")));
    ASSERT_TRUE(waitUntil([&] { return overlay()->overlayCount() == 0; }));
    EXPECT_TRUE(service.requests("POST", kSwitchStore).empty());

    ASSERT_NE(openPicker(), nullptr);
    ASSERT_TRUE(tapRow(QStringLiteral("storeRow_102")));
    ASSERT_TRUE(waitUntil([&] { return question().contains(QStringLiteral("未交班")); }));
    // Confirming the warning goes on with the switch, which sends exactly one switch request.
    ASSERT_TRUE(app->clickInOverlay(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("已切换到 东门二部"); }))
        << toast().toStdString();
    EXPECT_EQ(service.requests("POST", kSwitchStore).size(), 1u);

    // A failing shift read gives no warning at all: the switch back to store 101 goes straight
    // through.
    service.on("GET", kCurrentShift, Reply::json({{"code", 500}, {"msg", "忙"}}, 500));
    ASSERT_NE(openPicker(), nullptr);
    ASSERT_TRUE(tapRow(QStringLiteral("storeRow_101")));
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("已切换到 东门店"); }))
        << toast().toStdString();
}

}  // namespace
