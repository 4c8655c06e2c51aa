// What happens to the cart, its screens and the cashier's scans while the service is working
// on a checkout or a hold: the pane that asked may close, goods may be scanned meanwhile.
#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "features/cart/cart_line_row.h"
#include "features/cart/cart_pane.h"
#include "features/catalog/catalog_pane.h"
#include "features/checkout/checkout_flow.h"
#include "features/holds/hold_flow.h"
#include "features/workspace/cart_bar.h"
#include "features/workspace/pos_page.h"
#include "state/cart_notifier.h"
#include "state/catalog_provider.h"
#include "support/app_harness.h"
#include "support/cart_parts.h"
#include "support/fake_service.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using testsupport::partsOf;
using nlohmann::json;
using testsupport::AppHarness;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

const std::string kMall = "/api/merchant/mall/v1";
const std::string kCheckout = kMall + "/pos/checkout";
const std::string kHolds = kMall + "/pos/holds";
constexpr auto kSlow = std::chrono::milliseconds(600);

json catalogue() {
    return json::array({{{"id", 1}, {"name", "可乐"}, {"sales_price", "3.50"},
                         {"codes", {"6901234567890"}}, {"stock_managed", false}},
                        {{"id", 2}, {"name", "薯片"}, {"sales_price", "8.00"},
                         {"codes", {"6901234567891"}}, {"stock_managed", false}}});
}

Reply slowly(Reply reply) {
    reply.delay = kSlow;
    return reply;
}

class CartRequestUnderWayTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.on("GET", "/api/merchant/common/v1/admins/info",
                   Reply::envelope({{"name", "小王"}, {"current_shop", {{"id", 1}}}}));
        service.on("GET", kMall + "/mall_products", Reply::envelope(catalogue()));
        service.on("GET", kHolds, Reply::envelope({{"list", json::array()}}));
        service.on("GET", kMall + "/*", Reply::envelope(json::array()));
        app = std::make_unique<AppHarness>(service.qBaseUrl());
        FileSecureStore store(app->storeDir());
        testsupport::await(store.write(QStringLiteral("auth_token"), QStringLiteral("t")));
        app->start();
        page = app->waitForPage<PosPage>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(waitUntil([&] { return app->scope->catalogProvider().state().hasValue(); }));
    }

    OverlayHost* host() const { return app->window->overlay(); }
    const CartState& cart() const { return app->scope->cartProvider().value(); }
    CartNotifier& notifier() const { return app->scope->cartNotifier(); }

    void resizeTo(int width) {
        app->window->resize(width, 760);
        waitUntil([&] { return page->width() == width; });
    }

    // Types like a scanner into the search field, then Enter.
    void scan(const QString& code) {
        QLineEdit* field = page->catalogPane()->searchField();
        for (const QChar ch : code) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(field, &press);
            QApplication::sendEvent(field, &release);
        }
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Opens the compact layout's cart sheet and gives its pane.
    CartPane* openCartSheet() {
        resizeTo(800);
        QTest::mouseClick(page->cartBar(), Qt::LeftButton);
        waitUntil([&] { return qobject_cast<CartPane*>(host()->topContent()) != nullptr; });
        return qobject_cast<CartPane*>(host()->topContent());
    }

    QStringList overlayTexts() const {
        QStringList texts;
        if (QWidget* top = host()->topContent()) {
            for (QLabel* label : top->findChildren<QLabel*>()) {
                texts << label->text();
            }
        }
        return texts;
    }

    FakeService service;
    std::unique_ptr<AppHarness> app;
    PosPage* page = nullptr;
};

TEST_F(CartRequestUnderWayTest, theCompactCartSheetStaysWhileTheOrderIsPlacedAndTheSaleEndsWithoutIt) {
    service.on("POST", kCheckout,
               slowly(Reply::envelope({{"id", 601}, {"trade_no", "PS0601"}, {"total_fee", "7.00"},
                                       {"pay_method", "cash"}, {"need_pay", false}})));
    notifier().add(MallProduct::fromJson(catalogue()[0]));
    notifier().add(MallProduct::fromJson(catalogue()[0]));
    CartPane* pane = openCartSheet();
    ASSERT_NE(pane, nullptr);
    QPointer<CartPane> watched(pane);

    QTest::mouseClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return notifier().isLocked(); }));
    // Neither Escape nor a tap on the backdrop closes the sheet while the service works.
    QTest::keyClick(host()->topContent(), Qt::Key_Escape);
    QTest::mouseClick(host(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::qWait(30);
    EXPECT_EQ(host()->topContent(), pane);

    // The sheet goes anyway (the window takes its overlays away): the order the service
    // accepts is still finished, over the window, and nothing of the pane is touched.
    host()->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return watched.isNull(); }));
    ASSERT_TRUE(waitUntil([&] { return overlayTexts().contains(QStringLiteral("支付成功")); },
                          std::chrono::seconds(5)));
    EXPECT_TRUE(cart().isEmpty());
    EXPECT_FALSE(notifier().isLocked());
    EXPECT_FALSE(CheckoutFlow::of(*app->scope).isCheckingOut());
    EXPECT_EQ(service.requests("POST", kCheckout).size(), 1u);
    host()->dismissTop();

    // Once the service has answered, the sheet may be closed by the cashier again.
    notifier().add(MallProduct::fromJson(catalogue()[1]));
    CartPane* next = openCartSheet();
    ASSERT_NE(next, nullptr);
    QTest::keyClick(host()->topContent(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return host()->overlayCount() == 0; }));
}

TEST_F(CartRequestUnderWayTest, aScanDuringACheckoutIsRefusedAndKeptForLater) {
    service.on("POST", kCheckout,
               slowly(Reply::envelope({{"id", 602}, {"trade_no", "PS0602"}, {"total_fee", "3.50"},
                                       {"pay_method", "cash"}, {"need_pay", false}})));
    CartPane* pane = page->cartPane();
    scan(QStringLiteral("6901234567890"));
    ASSERT_EQ(cart().lines.size(), 1u);

    QTest::mouseClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return notifier().isLocked(); }));
    EXPECT_FALSE(partsOf(pane).holdButton()->isEnabled());
    EXPECT_FALSE(partsOf(pane).clearButton()->isEnabled());
    EXPECT_FALSE(partsOf(pane).rowFor(1)->isEnabled());

    scan(QStringLiteral("6901234567891"));
    EXPECT_EQ(host()->toastText(), QStringLiteral("正在结算，请稍候"));
    EXPECT_EQ(cart().lines.size(), 1u);
    EXPECT_EQ(page->catalogPane()->searchField()->text(), QStringLiteral("6901234567891"));
    // Nor can the quantity of a line being ordered change.
    notifier().setQuantity(1, 5);
    EXPECT_EQ(cart().lines[0].quantity, 1);

    ASSERT_TRUE(waitUntil([&] { return overlayTexts().contains(QStringLiteral("支付成功")); },
                          std::chrono::seconds(5)));
    const auto sent = service.requests("POST", kCheckout);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].json["items"].size(), 1u);
    EXPECT_EQ(sent[0].json["items"][0]["mall_product_id"], 1);
    EXPECT_TRUE(cart().isEmpty());
    host()->dismissTop();

    // The refused code is still in the field: Enter adds it to the next sale.
    page->catalogPane()->focusSearch();
    QTest::keyClick(page->catalogPane()->searchField(), Qt::Key_Return);
    ASSERT_EQ(cart().lines.size(), 1u);
    EXPECT_EQ(cart().lines[0].product.id, 2);
}

TEST_F(CartRequestUnderWayTest, aHoldAcceptedAfterItsSheetClosedLeavesTheGoodsOnlyInTheBox) {
    service.on("POST", kHolds,
               slowly(Reply::envelope({{"id", 57}, {"items", json::array()}})));
    notifier().add(MallProduct::fromJson(catalogue()[1]));
    CartPane* pane = openCartSheet();
    ASSERT_NE(pane, nullptr);
    QPointer<CartPane> watched(pane);
    QTest::mouseClick(partsOf(pane).holdButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return notifier().isLocked(); }));
    scan(QStringLiteral("6901234567890"));
    EXPECT_EQ(host()->toastText(), QStringLiteral("正在挂单，请稍候"));

    service.clearRequests();
    host()->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return watched.isNull(); }));
    ASSERT_TRUE(waitUntil([&] { return !HoldFlow::of(*app->scope).isHolding(); },
                          std::chrono::seconds(5)));
    EXPECT_TRUE(cart().isEmpty());
    EXPECT_FALSE(notifier().isLocked());
    EXPECT_TRUE(host()->toastText().startsWith(QStringLiteral("已挂单")));
    // The box is read again, so "取单 (n)" counts the new hold.
    EXPECT_TRUE(waitUntil([&] { return !service.requests("GET", kHolds).empty(); }));
}

TEST_F(CartRequestUnderWayTest, aFailedCheckoutUnlocksTheCartUntouched) {
    service.on("POST", kCheckout, slowly(Reply::json({{"code", 1}, {"msg", "库存不足"}})));
    scan(QStringLiteral("6901234567891"));
    QTest::mouseClick(partsOf(page->cartPane()).checkoutButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return notifier().isLocked(); }));
    ASSERT_TRUE(waitUntil([&] { return !notifier().isLocked(); }, std::chrono::seconds(5)));
    EXPECT_EQ(host()->toastText(), QStringLiteral("结算失败：库存不足"));
    ASSERT_EQ(cart().lines.size(), 1u);
    EXPECT_TRUE(partsOf(page->cartPane()).rowFor(2)->isEnabled());
    scan(QStringLiteral("6901234567891"));
    EXPECT_EQ(cart().lines[0].quantity, 2);
}

// The terminal closes while the service works on the cart. The answer then finds the flows
// gone; nothing of the closed terminal is touched (ASan watches this), for an order and for a
// hold alike.
TEST_F(CartRequestUnderWayTest, closingTheTerminalMidRequestTouchesNothingOfIt) {
    service.on("POST", kCheckout,
               slowly(Reply::envelope({{"id", 603}, {"trade_no", "PS0603"}, {"total_fee", "8.00"},
                                       {"pay_method", "cash"}, {"need_pay", false}})));
    service.on("POST", kHolds, slowly(Reply::envelope({{"id", 58}, {"items", json::array()}})));
    scan(QStringLiteral("6901234567891"));
    QTest::mouseClick(partsOf(page->cartPane()).checkoutButton(), Qt::LeftButton);
    // The service has the request and is working on it.
    ASSERT_TRUE(waitUntil([&] { return service.requests("POST", kCheckout).size() == 1u; }));
    app.reset();
    page = nullptr;
    QTest::qWait(int(kSlow.count()) + 300);

    SetUp();
    scan(QStringLiteral("6901234567891"));
    QTest::mouseClick(partsOf(page->cartPane()).holdButton(), Qt::LeftButton);
    // The service has the request and is working on it.
    ASSERT_TRUE(waitUntil([&] { return service.requests("POST", kHolds).size() == 1u; }));
    app.reset();
    page = nullptr;
    QTest::qWait(int(kSlow.count()) + 300);
}

}  // namespace
