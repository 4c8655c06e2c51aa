#include "features/auth/login_page.h"
#include "features/cart/cart_pane.h"
#include "features/catalog/catalog_grid_view.h"
#include "features/catalog/catalog_model.h"
#include "features/catalog/catalog_pane.h"
#include "features/workspace/pos_page.h"
#include "features/workspace/pos_top_bar.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "support/app_harness.h"
#include "support/fake_service.h"
#include "support/two_shops.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using testsupport::AppHarness;
using testsupport::FakeService;
using testsupport::kFirstShop;
using testsupport::kSecondShop;
using testsupport::ShopFixture;
using testsupport::TwoShops;
using testsupport::waitUntil;

namespace {

const std::string kCheckout = "/api/merchant/mall/v1/pos/checkout";

// The whole terminal on the two-shop service double, signed in and out through its own
// sign-in page and top bar.
class ShopChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<AppHarness>(service.qBaseUrl());
        app->start();
    }

    PosPage* signIn(const char* account) {
        if (!app->waitForPage<LoginPage>()) {
            return nullptr;
        }
        app->find<QLineEdit>(QStringLiteral("accountField"))->setText(QString::fromLatin1(account));
        app->find<QLineEdit>(QStringLiteral("passwordField"))->setText(QStringLiteral("pw"));
        QTest::mouseClick(app->find<QPushButton>(QStringLiteral("loginButton")), Qt::LeftButton);
        return app->waitForPage<PosPage>();
    }

    bool signOut() {
        return app->chooseMenu(QStringLiteral("logout")) &&
               app->clickInOverlay(QStringLiteral("confirmButton")) &&
               app->waitForPage<LoginPage>() != nullptr;
    }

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
        const std::vector<qint64> only{shop.productId};
        EXPECT_TRUE(waitUntil([&] { return gridIds(page) == only; }))
            << "grid shows " << ::testing::PrintToString(gridIds(page));
        const QString store = QStringLiteral("收银门店：%1").arg(QString::fromUtf8(shop.storeName));
        EXPECT_TRUE(waitUntil([&] { return page->topBar()->storeLabelText() == store; }))
            << page->topBar()->storeLabelText().toStdString();
        const QString holds = QStringLiteral("取单 (%1)").arg(shop.holds);
        QPushButton* resume = page->cartPane()->resumeButton();
        EXPECT_TRUE(waitUntil([&] { return resume->text() == holds; }))
            << resume->text().toStdString();
    }

    FakeService service;
    TwoShops shops{service};
    std::unique_ptr<AppHarness> app;
};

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
    ASSERT_EQ(grid->model()->rowCount(), 1);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(0, 0)).center());
    ASSERT_TRUE(waitUntil([&] { return app->scope->cartProvider().value().lines.size() == 1; }));
    QTest::mouseClick(page->cartPane()->checkoutButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return service.requests("POST", kCheckout).size() == 1; }));
    const auto sent = service.requests("POST", kCheckout).at(0);
    EXPECT_EQ(sent.header("authorization"), "Bearer tb");
    ASSERT_EQ(sent.json["items"].size(), 1u);
    EXPECT_EQ(sent.json["items"][0]["mall_product_id"], kSecondShop.productId);
    EXPECT_EQ(sent.json["items"][0]["unit_price"], kSecondShop.price);
    // The service took the order: the cart is handed over.
    ASSERT_TRUE(waitUntil([&] { return !app->scope->cartNotifier().isLocked(); }));
    EXPECT_TRUE(app->scope->cartProvider().value().isEmpty());
}

}  // namespace
