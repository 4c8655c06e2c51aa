/*
 * Starts the simulator on a throwaway data directory, signs in as the cashier through the login
 * fields, waits for the catalog pane to finish loading, and checks that the first card's picture
 * reaches the loaded state in the image cache. It then types one product's first code twice into
 * whatever widget has the keyboard, pressing Enter each time. The sale must end as a single cart
 * line of quantity 2 with the search field emptied, and a screenshot is saved.
 */
#include "features/auth/login_page.h"
#include "features/catalog/catalog_model.h"
#include "features/catalog/catalog_pane.h"
#include "features/common/image_cache.h"
#include "features/workspace/pos_page.h"
#include "sim_server.h"
#include "state/async_holder.h"
#include "state/cart_state.h"
#include "state/catalog_provider.h"
#include "support/app_harness.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::AppHarness;
using testsupport::waitUntil;

namespace {

// Signs in at the real simulator and scans like a barcode reader: the code's keys into
// whatever has the keyboard, then Enter.
TEST(CatalogScanEndToEndTest, signInSeePicturesAndScanIntoTheCart) {
    QTemporaryDir dataDir;
    // Port 0 leaves the choice of port to the operating system, so baseUrl() is read only after
    // start() and handed to the harness.
    sim::SimServer server(sim::SimOptions{.port = 0, .dataDir = dataDir.path().toStdString()});
    server.start();
    AppHarness app(QString::fromStdString(server.baseUrl()));
    app.start();
    ASSERT_NE(app.waitForPage<LoginPage>(), nullptr);
    auto* account = app.find<QLineEdit>(QStringLiteral("accountField"));
    auto* password = app.find<QLineEdit>(QStringLiteral("passwordField"));
    account->setFocus();
    QTest::keyClicks(account, QStringLiteral("cashier"));
    QTest::keyClicks(password, QStringLiteral("cashier123"));
    QTest::keyClick(password, Qt::Key_Return);
    auto* page = app.waitForPage<PosPage>();
    ASSERT_NE(page, nullptr);

    CatalogPane* catalog = page->catalogPane();
    ASSERT_TRUE(waitUntil([&] { return catalog->status() == AsyncStatus::loaded; }));
    const auto& products = app.scope->catalogProvider().state().value()->products;
    // The catalog state read straight from the provider is the list the scan is chosen from; at
    // least 20 products are required of the simulator's data.
    ASSERT_GE(products.size(), 20u);
    EXPECT_GT(catalog->model()->rowCount(), 0);

    // The cards on show ask for their pictures, which the simulator serves.
    ImageCache& images = ImageCache::of(*app.scope);
    const MallProduct& first = catalog->model()->productAt(0);
    ASSERT_FALSE(first.avatar.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return images.state(first.avatar) == ImageCache::State::loaded; }));

    // Only a product with at least one code can be scanned, so the first such product is taken
    // rather than simply the first product.
    const auto scanned = std::find_if(products.begin(), products.end(),
                                      [](const MallProduct& p) { return !p.codes.isEmpty(); });
    ASSERT_NE(scanned, products.end());
    const QString code = scanned->codes.front();
    // The keys below go to QApplication::focusWidget(), not to the field itself, so the search
    // field must really hold the keyboard for them to land there.
    ASSERT_TRUE(waitUntil([&] { return catalog->searchField()->hasFocus(); }));
    // Two identical scans: the expected result is one merged line of quantity 2, not two lines.
    for (int i = 0; i < 2; ++i) {
        QTest::keyClicks(QApplication::focusWidget(), code);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    // The cart is read right after the last Enter with no wait, so the test expects each scan to
    // reach the cart before keyClick returns.
    const CartState& cart = app.scope->cartProvider().value();
    ASSERT_EQ(cart.lines.size(), 1u);
    EXPECT_EQ(cart.lines[0].product.id, scanned->id);
    EXPECT_EQ(cart.lines[0].quantity, 2);
    // The field must be emptied after each Enter; the second scan's characters would otherwise
    // join the first code in the same field.
    EXPECT_TRUE(catalog->searchField()->text().isEmpty());
    testsupport::saveScreenshot(app.window.get(), QStringLiteral("workspace_wide_simulator"));
}

}  // namespace
