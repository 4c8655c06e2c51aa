/*
 * Moves the terminal between stores and between shops on the simulator, each time through the top
 * bar's shop action and a row of the picker sheet. A hold made in one store is checked to follow
 * that store: the resume button's count appears, vanishes in another store and returns. Switching
 * shop is checked to replace the catalogue with that shop's own products and to leave no store
 * chosen. A cash sale in the new shop is then read back from the simulator's database together
 * with the earlier hold, showing each was booked under its own shop and store.
 */
#include "core/navigation/overlay_host.h"
#include "features/auth/login_page.h"
#include "features/cart/cart_pane.h"
#include "features/catalog/catalog_model.h"
#include "features/catalog/catalog_pane.h"
#include "features/shops/shop_picker_sheet.h"
#include "features/workspace/pos_page.h"
#include "features/workspace/pos_top_bar.h"
#include "sim_connection.h"
#include "sim_database.h"
#include "sim_server.h"
#include "state/async_holder.h"
#include "state/cart_state.h"
#include "state/catalog_provider.h"
#include "support/cart_parts.h"
#include "support/sim_workspace.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using testsupport::partsOf;
using testsupport::waitUntil;

namespace {

// The owner moves the terminal between stores and shops of the simulator from the function
// menu, and sells in the shop moved to: the simulator's books show where everything went.
class ShopSwitchEndToEndTest : public testsupport::SimWorkspaceTest {
protected:
    // Through the function menu, as the cashier does, then a tap on the row.
    void choose(const QString& row) {
        // trigger() runs the action's handler directly, without opening the menu; the picker sheet
        // must then become the overlay on top.
        page->topBar()->menuAction(QStringLiteral("shop"))->trigger();
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<ShopPickerSheet*>(host->topContent()); }));
        // Rows are found by object name, such as storeRow_2 or shopRow_2, and are clicked only
        // once the sheet is on top.
        auto* button = host->topContent()->findChild<ShopPickerRow*>(row);
        ASSERT_NE(button, nullptr) << row.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Waits for the host's toast to read exactly the given text; on timeout the text actually
    // shown is printed.
    void expectToast(const QString& text) {
        EXPECT_TRUE(waitUntil([&] { return host->toastText() == text; }))
            << host->toastText().toStdString();
    }

    void scan(const QString& code) { scanCode(code); }

    const CartState& cart() { return app->scope->cartProvider().value(); }
};

TEST_F(ShopSwitchEndToEndTest, storesTakeTheirHoldsAndASaleInTheNextShopIsBookedThere) {
    CartPane* pane = page->cartPane();
    PosTopBar* bar = page->topBar();
    EXPECT_EQ(bar->storeLabelText(), QStringLiteral("收银门店：人民路门店"));

    // A cart held in the first store stays with it.
    const QString cola = app->scope->catalogProvider().state().value()->products.front().codes.front();
    scan(cola);
    ASSERT_EQ(cart().lines.size(), 1u);
    // F4 holds the current cart; the resume button then counts the one hold as "(1)".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
    ASSERT_TRUE(waitUntil([&] { return partsOf(pane).resumeButton()->text() == QStringLiteral("取单 (1)"); }));

    choose(QStringLiteral("storeRow_2"));
    expectToast(QStringLiteral("已切换到 中山路门店"));
    EXPECT_TRUE(waitUntil([&] { return bar->storeLabelText() == QStringLiteral("收银门店：中山路门店"); }));
    // In the second store the button shows no count, because the hold belongs to the first store.
    EXPECT_TRUE(waitUntil([&] { return partsOf(pane).resumeButton()->text() == QStringLiteral("取单"); }))
        << partsOf(pane).resumeButton()->text().toStdString();
    choose(QStringLiteral("storeRow_1"));
    expectToast(QStringLiteral("已切换到 人民路门店"));
    EXPECT_TRUE(waitUntil([&] { return partsOf(pane).resumeButton()->text() == QStringLiteral("取单 (1)"); }));

    // To the community shop: its own products, no store chosen there yet.
    const std::set<qint64> firstShop = [&] {
        // Product ids of the first shop, taken before switching, so it can be shown afterwards
        // that none of them reach the new shop's grid.
        std::set<qint64> ids;
        for (const MallProduct& product : app->scope->catalogProvider().state().value()->products) {
            ids.insert(product.id);
        }
        return ids;
    }();
    choose(QStringLiteral("shopRow_2"));
    expectToast(QStringLiteral("已切换到 Brisel社区店"));
    EXPECT_EQ(bar->captionText(), QStringLiteral("Brisel社区店"));
    // The new shop's catalogue has 12 products; both the provider and the grid model are waited
    // on, as each updates on its own.
    ASSERT_TRUE(waitUntil([&] {
        return catalogueLoaded() &&
               app->scope->catalogProvider().state().value()->products.size() == 12u;
    }));
    CatalogModel* grid = page->catalogPane()->model();
    ASSERT_TRUE(waitUntil([&] { return grid->rowCount() == 12; }));
    // Every product id in the grid must be absent from the first shop's set.
    for (int row = 0; row < grid->rowCount(); ++row) {
        EXPECT_EQ(firstShop.count(grid->index(row).data(CatalogModel::ProductIdRole).toLongLong()),
                  0u);
    }
    // No store has been picked in this shop yet, and the earlier hold belongs to a store of the
    // other shop, so the resume button shows no count.
    EXPECT_TRUE(waitUntil([&] { return bar->storeLabelText() == QStringLiteral("未选门店 · 点此切换"); }));
    EXPECT_TRUE(waitUntil([&] { return partsOf(pane).resumeButton()->text() == QStringLiteral("取单"); }));

    // A cash sale there, in a shift of this shop's till.
    openTill();
    const MallProduct sold = app->scope->catalogProvider().state().value()->products.front();
    scan(sold.codes.front());
    ASSERT_TRUE(waitUntil([&] { return cart().lines.size() == 1u; }));
    ASSERT_EQ(cart().lines.front().product.id, sold.id);
    QTest::mouseClick(partsOf(pane).payMethodPill(PayMethod::cash), Qt::LeftButton);
    // Read after choosing cash, so the booked total can be compared with it in fen.
    const Money payable = cart().payableFee();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
    ASSERT_TRUE(waitUntil([&] {
        QWidget* top = host->topContent();
        return top && top->objectName() == QStringLiteral("paymentSuccessDialog");
    }));

    // The newest order joined to its items: shop 2, no sub-shop because no store was chosen, the
    // payable total, paid, and the sold product.
    sim::SimDatabase books(server->databaseFile());
    books.read([&](sim::SimConnection& db) {
        auto order = db.prepare(
            "SELECT o.shop_id, o.sub_shop_id, o.total_fen, o.status, i.product_id FROM orders o "
            "JOIN order_items i ON i.order_id = o.id ORDER BY o.id DESC LIMIT 1");
        ASSERT_TRUE(order.step());
        EXPECT_EQ(order.integer(0), 2);
        EXPECT_TRUE(order.isNull(1));
        EXPECT_EQ(order.integer(2), payable.fen());
        EXPECT_EQ(order.text(3), "paid");
        EXPECT_EQ(order.integer(4), sold.id);
        // The hold made at the start must still be the only open one, booked under shop 1 and
        // store 1; a second open row fails the last step.
        auto holds = db.prepare(
            "SELECT shop_id, sub_shop_id FROM pos_holds WHERE status = 'open'");
        ASSERT_TRUE(holds.step());
        EXPECT_EQ(holds.integer(0), 1);
        EXPECT_EQ(holds.integer(1), 1);
        EXPECT_FALSE(holds.step());
    });
}

}  // namespace
