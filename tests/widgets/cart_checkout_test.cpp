/*
 * Widget tests that run a cart pane and its checkout flow against a fake HTTP service. Each test
 * stubs replies for the mall endpoints and fills the cart through the cart notifier. It then
 * starts checkout, either with the pane's button or by calling sale().checkout() directly.
 * Afterwards it checks the requests the fake recorded, the cart state, the overlays on the overlay
 * host and what the recording speech engine was asked to say. The fixture builds one AppScope per
 * test around a temporary secure store and the fake's base URL, and shortens the sheets' timers.
 * One standalone test drives the merchant QR sheet on its own with a stubbed status function.
 */
#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "core/theme/app_theme.h"
#include "features/cart/cart_pane.h"
#include "features/checkout/checkout_flow.h"
#include "data/models/admin_session.h"
#include "state/session_state.h"
#include "features/checkout/pay_sheet.h"
#include "features/checkout/scan_pay_sheet.h"
#include "features/checkout/merchant_qr_sheet.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/holds_provider.h"
#include "state/shop_features_provider.h"
#include "support/async.h"
#include "support/cart_parts.h"
#include "support/cash_tender.h"
#include "support/fake_service.h"
#include "support/recording_speech_engine.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>

using testsupport::partsOf;
using nlohmann::json;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Every endpoint path hangs off this prefix. The fake matches requests by method and exact path,
// so these strings must equal what the client sends or stubs go unused.
const std::string kMall = "/api/merchant/mall/v1";
const std::string kCheckout = kMall + "/pos/checkout";
const std::string kWechatPay = kMall + "/pos/wechat_pay";
const std::string kWechatStatus = kMall + "/pos/wechat_pay/status";
const std::string kManualPay = kMall + "/pos/manual_pay";
const std::string kPoints = kMall + "/pos/points/preview";
const std::string kHolds = kMall + "/pos/holds";

// Builds a product through its own JSON parser. Every product here is marked not stock managed.
// The price string, such as "3.50", comes back verbatim as unit_price in the checkout body.
MallProduct product(qint64 id, const char* name, const char* price) {
    return MallProduct::fromJson(
        json{{"id", id}, {"name", name}, {"sales_price", price}, {"stock_managed", false}});
}

// Canned checkout reply with fixed id 501 and trade number PS0501, which tests later look for in
// labels and in the manual-pay body. With needPay false the flow shows success at once. With true
// it goes on to collect payment.
json order(const char* payMethod, bool needPay, const char* total = "9.90") {
    return {{"id", 501},      {"trade_no", "PS0501"}, {"total_fee", total},
            {"pay_method", payMethod}, {"need_pay", needPay}, {"status", "unpaid"}};
}

class CartCheckoutTest : public ::testing::Test {
protected:
    // Order matters here: the feature and points stubs are registered before the AppScope exists,
    // so its first reads find replies. features({}) runs while scope is still null, so it only
    // registers the stub.
    void SetUp() override {
        features({});
        // Points preview allowing at most 300 points. The full-cart test asks for 500 and expects
        // 300 in the body.
        service.on("GET", kPoints, Reply::envelope({{"points_enabled", true},
                                                    {"member_points", 900},
                                                    {"deduction_ratio", 100},
                                                    {"max_deduction_points", 300},
                                                    {"max_deduction_amount", 3}}));
        service.on("GET", kHolds, Reply::envelope({{"list", json::array()}}));
        AppScopeOptions options;
        options.config = AppConfig{service.qBaseUrl()};
        // The secure store lives in the temporary directory. The fixture's scope is destroyed in
        // TearDown, before the temp member goes, so the store never outlives its directory.
        options.store = std::make_unique<FileSecureStore>(temp.path());
        options.api.logSink = [](const QString&) {};
        options.followNetwork = false;
        // Ownership of the engine moves into the scope. The raw speech pointer stays valid only
        // while scope lives.
        auto engine = std::make_unique<testsupport::RecordingSpeechEngine>();
        speech = engine.get();
        options.speechEngine = std::move(engine);
        scope = std::make_unique<AppScope>(std::move(options));

        AppTheme::applyLight(*qApp);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // The pane takes the scope by reference and ends up owned by the window through the
        // layout. That is why the window must go before the scope.
        pane = new CartPane(*scope);
        // Ticks and polls run every 20 ms so QR and scan-pay waits finish within a test's wait.
        CheckoutFlow::of(*scope).merchantQrOptions.tickInterval = std::chrono::milliseconds(20);
        CheckoutFlow::of(*scope).scanPayOptions.pollInterval = std::chrono::milliseconds(20);
        // Cash tender is replaced by an exact-amount one. The print test relies on it to see
        // change of ¥0.00.
        CheckoutFlow::of(*scope).cashTender = testsupport::exactCashTender;
        layout->addWidget(pane);
        // The overlay host is a child of the window. Sheets, dialogs and toasts shown during
        // checkout are read back through it.
        host = new OverlayHost(window.get());
        window->resize(900, 860);
        window->show();
        // The window is made active so key clicks such as F12 reach it.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Waiting for the first points preview means the pane has loaded before a test adds items.
        // A failed ASSERT here stops the test before its body runs.
        ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kPoints).size() >= 1; }));
    }

    // The window goes first, taking the pane and host with it, and then the scope. In the other
    // order the pane would still refer to a destroyed scope.
    void TearDown() override {
        window.reset();
        scope.reset();
    }

    // Replaces the shop_features stub. Once a scope exists, the provider is invalidated so its
    // next read fetches the new values. Before that, only the stub changes.
    void features(const json& values) {
        service.on("GET", kMall + "/shop_features", Reply::envelope(values));
        if (scope) {
            scope->shopFeaturesProvider().invalidate();
        }
    }

    // Returns a reference to the provider's current value. A test that compares states later must
    // take a copy, as the failure test does.
    const CartState& cart() { return scope->cartProvider().value(); }

    template <typename Sheet>
    Sheet* waitForSheet() {
        waitUntil([&] { return qobject_cast<Sheet*>(host->topContent()) != nullptr; });
        return qobject_cast<Sheet*>(host->topContent());
    }

    // Collects the text of every QLabel under the top overlay, or nothing when no overlay is
    // shown. Tests then look for exact label texts with contains.
    QStringList overlayTexts() {
        QStringList texts;
        if (QWidget* top = host->topContent()) {
            for (QLabel* label : top->findChildren<QLabel*>()) {
                texts << label->text();
            }
        }
        return texts;
    }

    // Buttons are found by object name in the top overlay. A missing name fails the test and
    // prints that name.
    void click(const QString& name) {
        auto* button = host->topContent()->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    FakeService service;
    QTemporaryDir temp;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> window;
    testsupport::RecordingSpeechEngine* speech = nullptr;
    CartPane* pane = nullptr;
    OverlayHost* host = nullptr;
};

// A bare cash cart sends only items and pay_method, with no member, hold, discount or points keys.
// The items add up to 6.50, yet ¥7.00 must show because the total comes from the reply.
TEST_F(CartCheckoutTest, aCashCartSendsOnlyWhatItHasAndShowsTheServicesTotal) {
    service.on("POST", kCheckout, Reply::envelope(order("cash", false, "7.00")));
    scope->cartNotifier().add(product(1, "可乐", "3.50"));
    scope->cartNotifier().add(product(2, "薯片", "3.00"));
    // Clicking the real button also covers the pane's wiring, which direct calls to
    // sale().checkout() skip.
    QTest::mouseClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1; }));
    const auto sent = service.requests("POST", kCheckout);
    ASSERT_EQ(sent.size(), 1u);
    // The body is compared as a whole string, so key order and the price strings both count.
    EXPECT_EQ(sent[0].body,
              R"({"items":[{"mall_product_id":1,"quantity":1,"unit_price":"3.50"},)"
              R"({"mall_product_id":2,"quantity":1,"unit_price":"3.00"}],"pay_method":"cash"})");
    // The service's figure, not the terminal's.
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("¥7.00")));
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("支付成功")));
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("订单号 PS0501")));
    EXPECT_TRUE(cart().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return speech->spoken.size() == 1; }));
    EXPECT_EQ(speech->spoken[0], QStringLiteral("现金收款七元"));
    EXPECT_FALSE(partsOf(pane).sale().isCheckingOut());
    testsupport::saveScreenshot(window.get(), QStringLiteral("checkout_success"));
}

TEST_F(CartCheckoutTest, aFullCartSendsEveryKeyInOrderAndReloadsTheHolds) {
    service.on("POST", kCheckout, Reply::envelope(order("moneybag", false)));
    scope->cartNotifier().add(product(1, "可乐", "3.50"));
    scope->cartNotifier().add(product(2, "礼盒", "30.00"));
    scope->cartNotifier().attachMember(Member::fromJson(
        json{{"id", 7}, {"nickname", "李雷"}, {"is_mall_member", true}, {"available_balance", 100}}));
    DiscountDraft draft;
    draft.lines.insert(2, AppliedDiscount{DiscountKind::percent, QStringLiteral("85")});
    draft.order = AppliedDiscount{DiscountKind::amount, QStringLiteral("1")};
    draft.roundOff = RoundOffMode::jiao;
    scope->cartNotifier().applyDiscount(draft);
    scope->cartNotifier().selectPayMethod(PayMethod::moneybag);
    // The hold id is set by copying the state and writing it back through the provider.
    CartState resumed = cart();
    resumed.holdId = 57;
    scope->cartProvider().set(resumed);
    partsOf(pane).points().setUsed(500);  // the service allows 300
    // Hold reads are counted before checkout, so a reload afterwards shows up as a larger count.
    const size_t holdReads = service.requests("GET", kHolds).size();

    testsupport::await(partsOf(pane).sale().checkout());
    const auto sent = service.requests("POST", kCheckout);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              R"({"items":[{"mall_product_id":1,"quantity":1,"unit_price":"3.50"},)"
              R"({"mall_product_id":2,"quantity":1,"unit_price":"30.00",)"
              R"("discount_type":"percent","discount_value":"85"}],"pay_method":"moneybag",)"
              R"("user_weixin_id":7,"hold_id":57,"order_discount":{"type":"amount","value":"1"},)"
              R"("round_off":"jiao","points_used":300})");
    EXPECT_TRUE(cart().isEmpty());
    EXPECT_EQ(partsOf(pane).points().used(), 0);
    // Success clears the lines and the points but keeps the chosen pay method.
    EXPECT_EQ(cart().payMethod, PayMethod::moneybag);
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kHolds).size() > holdReads; }));
}

// With the preview's cap at 0, the 200 points asked for align to nothing, and the key is left out
// of the body rather than sent as 0.
TEST_F(CartCheckoutTest, pointsAlignedToNothingAreNotSent) {
    service.on("GET", kPoints, Reply::envelope({{"points_enabled", true},
                                                {"max_deduction_points", 0}}));
    service.on("POST", kCheckout, Reply::envelope(order("cash", false)));
    scope->cartNotifier().add(product(1, "可乐", "3.50"));
    partsOf(pane).points().setUsed(200);
    testsupport::await(partsOf(pane).sale().checkout());
    ASSERT_EQ(service.requests("POST", kCheckout).size(), 1u);
    EXPECT_FALSE(service.requests("POST", kCheckout)[0].json.contains("points_used"));
}

// A refusal is a failure; an answer that cannot be read may well follow an order the service
// made, so it is not called a failure. Either way the cart stays as it was.
TEST_F(CartCheckoutTest, aFailedCheckoutLeavesTheCartAsItWas) {
    // Each case stubs one reply. Only the 422 refusal names a failure, with its msg appended. The
    // unreadable bodies and the 502 all show the same unknown-result toast.
    const QString unknown = QStringLiteral("结算结果未知，请重试或到历史订单核对");
    const struct {
        const char* name;
        Reply reply;
        QString toast;
    } cases[] = {
        {"refused", Reply::json({{"code", 422}, {"msg", "库存不足"}}, 422),
         QStringLiteral("结算失败：库存不足")},
        {"not an object", Reply::envelope(json::array()), unknown},
        {"id of the wrong type", Reply::envelope({{"id", "501"}, {"need_pay", false}}), unknown},
        {"a gateway's 502", Reply::json({{"msg", "Bad Gateway"}}, 502), unknown},
    };
    scope->cartNotifier().add(product(1, "可乐", "3.50"));
    scope->cartNotifier().attachMember(Member::fromJson(json{{"id", 7}, {"nickname", "李雷"}}));
    partsOf(pane).points().setUsed(100);
    // A copy, since cart() returns a reference that would follow later changes.
    const CartState before = cart();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.on("POST", kCheckout, c.reply);
        // A toast is placed before each attempt so the check below proves this checkout replaced
        // it.
        host->showToast(QStringLiteral("之前"));
        testsupport::await(partsOf(pane).sale().checkout());
        EXPECT_EQ(cart(), before);
        EXPECT_EQ(partsOf(pane).points().used(), 100);
        EXPECT_FALSE(partsOf(pane).sale().isCheckingOut());
        EXPECT_EQ(host->toastText(), c.toast);
        EXPECT_EQ(host->overlayCount(), 0);
    }
}

// A checkout whose answer was lost is sent again with the same key and body, so a service that
// made the order answers with it instead of making a second; a changed cart is a new order.
TEST_F(CartCheckoutTest, aLostAnswerIsRetriedUnderTheSameKeyUntilTheServiceAnswers) {
    // Dropped replies never answer. The first two attempts both end in the unknown-result toast
    // with the line still in the cart.
    service.on("POST", kCheckout, Reply::dropped());
    scope->cartNotifier().add(product(1, "可乐", "3.50"));
    testsupport::await(partsOf(pane).sale().checkout());
    EXPECT_EQ(host->toastText(), QStringLiteral("结算结果未知，请重试或到历史订单核对"));
    EXPECT_EQ(cart().lines.size(), 1u);
    testsupport::await(partsOf(pane).sale().checkout());
    // Only the third attempt gets an order back, and that empties the cart.
    service.on("POST", kCheckout, Reply::envelope(order("cash", false)));
    testsupport::await(partsOf(pane).sale().checkout());
    EXPECT_TRUE(cart().isEmpty());
    const auto sent = service.requests("POST", kCheckout);
    ASSERT_GE(sent.size(), 3u);
    for (const auto& attempt : sent) {
        // All attempts, at least three, must carry the first one's idempotency key and body byte
        // for byte.
        EXPECT_EQ(attempt.header("idempotency-key"), sent.front().header("idempotency-key"));
        EXPECT_EQ(attempt.body, sent.front().body);
    }
    // The success overlay is dismissed so the next checkout starts with no overlay shown.
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() > 0; }));
    host->dismissTop();

    // Settled: the next cart goes under a key of its own, and so does a changed one.
    service.on("POST", kCheckout, Reply::dropped());
    // The cart is empty after the settled sale, so this is a new one-line cart whose first attempt
    // is dropped.
    scope->cartNotifier().add(product(1, "可乐", "3.50"));
    testsupport::await(partsOf(pane).sale().checkout());
    // Adding the product again changes the cart before the second attempt.
    scope->cartNotifier().add(product(1, "可乐", "3.50"));
    testsupport::await(partsOf(pane).sale().checkout());
    const auto later = service.requests("POST", kCheckout);
    std::set<std::string> keys;
    for (const auto& attempt : later) {
        keys.insert(attempt.header("idempotency-key"));
    }
    // The set holds the settled sale's key, the new cart's key and the changed cart's key, so 3
    // distinct keys.
    EXPECT_EQ(keys.size(), 3u);
}

// A reply delayed by 250 ms keeps the checkout running. Meanwhile the checkout and resume buttons
// must be disabled, and further triggers must not send a second order.
TEST_F(CartCheckoutTest, repeatedPressesWhileACheckoutRunsSendOneOrder) {
    Reply slow = Reply::envelope(order("cash", false));
    slow.delay = std::chrono::milliseconds(250);
    service.on("POST", kCheckout, slow);
    scope->cartNotifier().add(product(1, "可乐", "3.50"));
    QTest::mouseClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
    EXPECT_TRUE(partsOf(pane).sale().isCheckingOut());
    EXPECT_FALSE(partsOf(pane).checkoutButton()->isEnabled());
    EXPECT_FALSE(partsOf(pane).resumeButton()->isEnabled());
    // Three more triggers while the first runs: a direct call, the F12 key and a double click.
    partsOf(pane).sale().checkout();
    QTest::keyClick(window.get(), Qt::Key_F12);
    QTest::mouseDClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
    // The short wait after the flow ends gives any stray second request time to reach the fake
    // before counting.
    QTest::qWait(50);
    EXPECT_EQ(service.requests("POST", kCheckout).size(), 1u);
}

// In a scan-mode shop, an unpaid WeChat order goes straight to the scan-pay sheet with no choice
// sheet. Cancelling ends the checkout with the unpaid notice and nothing spoken.
TEST_F(CartCheckoutTest, aWepayOrderInAScanShopOpensThePaymentCodeSheetDirectly) {
    features({{"pos_wx_pay_mode", "scan"}});
    service.on("POST", kCheckout, Reply::envelope(order("wepay", true)));
    scope->cartNotifier().add(product(1, "可乐", "9.90"));
    scope->cartNotifier().selectPayMethod(PayMethod::wepay);
    // The running task is held so it stays alive while the test works its sheets. It is never
    // awaited.
    auto running = partsOf(pane).sale().checkout();
    auto* sheet = waitForSheet<ScanPaySheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(partsOf(pane).sale().isCheckingOut());
    click(QStringLiteral("scanPayCancel"));
    ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1; }));
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("这笔还没收到钱")));
    EXPECT_TRUE(speech->spoken.empty());
}

// The session ends while a placed order waits for the shop's switches: the order stays open
// on the service (the notice says so) and the flow is free for the next sale.
TEST_F(CartCheckoutTest, aSignOutBeforeTheCollectionStartsLeavesTheOrderOpenAndTheFlowFree) {
    scope->sessionProvider().set(
        SessionState{AdminSession::fromJson(json{{"name", "小王"}}), false, true, 1});
    // Shop features answer 500 ms late, so the order is placed and the cart emptied while the flow
    // still waits for them.
    Reply slowFeatures = Reply::envelope({{"pos_wx_pay_mode", "scan"}});
    slowFeatures.delay = std::chrono::milliseconds(500);
    service.on("GET", kMall + "/shop_features", slowFeatures);
    scope->shopFeaturesProvider().invalidate();
    service.on("POST", kCheckout, Reply::envelope(order("wepay", true)));
    scope->cartNotifier().add(product(1, "可乐", "9.90"));
    scope->cartNotifier().selectPayMethod(PayMethod::wepay);
    auto running = partsOf(pane).sale().checkout();
    ASSERT_TRUE(waitUntil([&] { return cart().isEmpty(); }));
    ASSERT_TRUE(partsOf(pane).sale().isCheckingOut());
    // Clearing the session while the flow waits must end the checkout with the unpaid notice.
    scope->sessionProvider().set(SessionState{std::nullopt, false, true});
    ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("这笔还没收到钱")));
}

// An Alipay order gets the choice sheet even in scan mode. With manual pay switched off, the
// manual button is absent.
TEST_F(CartCheckoutTest, anAlipayOrderOffersTheChoiceWhateverTheWechatMode) {
    features({{"pos_wx_pay_mode", "scan"}, {"pos_manual_pay_enabled", false}});
    service.on("POST", kCheckout, Reply::envelope(order("alipay", true)));
    scope->cartNotifier().add(product(1, "可乐", "9.90"));
    scope->cartNotifier().selectPayMethod(PayMethod::alipay);
    auto running = partsOf(pane).sale().checkout();
    auto* choice = waitForSheet<PayActionSheet>();
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("¥9.90")));
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("单号 PS0501")));
    EXPECT_EQ(choice->findChild<QPushButton*>(QStringLiteral("payActionManual")), nullptr);
    testsupport::saveScreenshot(window.get(), QStringLiteral("pay_action_sheet"));
    // Dismissed: the same as "暂不收款".
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("这笔还没收到钱")));
}

// The QR wait counts a payment only when the service proves it: "success", or nothing left
// unpaid. A status that leaves "not_pay" out proves nothing.
TEST_F(CartCheckoutTest, theQrWaitNeedsProofOfPaymentAndARefreshComesBackToTheChoice) {
    // First code: pending, pending, then failed with 9.9 still unpaid. That proves no payment, so
    // the sheet ends at "failed".
    service.on("POST", kCheckout, Reply::envelope(order("wepay", true)));
    service.on("POST", kWechatPay,
               Reply::envelope({{"pay_record_id", 88}, {"amount", 9.9}, {"code_url", "weixin://wxpay/x"}}));
    // Replies in the vector are served in turn, one per status request.
    service.on("GET", kWechatStatus,
               std::vector<Reply>{Reply::envelope({{"pay_record_status", "pending"}}),
                                  Reply::envelope({{"pay_record_status", "pending"}}),
                                  Reply::envelope({{"pay_record_status", "failed"}, {"not_pay", 9.9}})});
    scope->cartNotifier().add(product(1, "可乐", "9.90"));
    scope->cartNotifier().selectPayMethod(PayMethod::wepay);
    auto running = partsOf(pane).sale().checkout();
    ASSERT_NE(waitForSheet<PayActionSheet>(), nullptr);
    click(QStringLiteral("payActionQr"));
    auto* qr = waitForSheet<MerchantQrSheet>();
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->codeBlock()->text(), QStringLiteral("weixin://wxpay/x"));
    EXPECT_EQ(qr->amountLabel()->text(), QStringLiteral("¥9.90"));
    EXPECT_EQ(qr->titleLabel()->text(), QStringLiteral("微信扫码收款"));
    EXPECT_EQ(qr->noteLabel()->text(),
              QStringLiteral("请让顾客用微信扫上面二维码付款，到账后本窗口会自动提示"));
    ASSERT_TRUE(waitUntil([&] { return qr->status() == QStringLiteral("failed"); }));
    // The status query carries the pay record id 88 from the create reply.
    EXPECT_EQ(service.requests("GET", kWechatStatus)[0].queryValue("pay_record_id"), "88");
    EXPECT_EQ(qr->button()->text(), QStringLiteral("换一张收款码"));
    EXPECT_TRUE(speech->spoken.empty());
    // The failed sheet's button leads back to the choice sheet.
    QTest::mouseClick(qr->button(), Qt::LeftButton);

    // Back at the choice; a fresh code is paid this time.
    ASSERT_NE(waitForSheet<PayActionSheet>(), nullptr);
    // Second code: pending with 9.9 unpaid, then "paying" with 0 unpaid. Nothing is left to pay,
    // so the sheet reaches "success" even though the status word is not "success".
    service.on("GET", kWechatStatus,
               std::vector<Reply>{Reply::envelope({{"pay_record_status", "pending"}, {"not_pay", 9.9}}),
                                  Reply::envelope({{"pay_record_status", "paying"}, {"not_pay", 0}})});
    click(QStringLiteral("payActionQr"));
    qr = waitForSheet<MerchantQrSheet>();
    ASSERT_NE(qr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return qr->status() == QStringLiteral("success"); }));
    EXPECT_EQ(qr->titleLabel()->text(), QStringLiteral("已到账"));
    QTest::mouseClick(qr->button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("支付成功")));
    ASSERT_TRUE(waitUntil([&] { return speech->spoken.size() == 1; }));
    // The voice line is spoken once, only after payment is proven.
    EXPECT_EQ(speech->spoken[0], QStringLiteral("微信收款九元九角"));
}

// The sheet alone, with status always pending and no not_pay, so it never counts as paid. An empty
// pay record gives no code to show. The two durations in the options are 10 and 120 ms.
TEST(MerchantQrSheetTest, aStatusWithoutNotPayIsNotPaid) {
    QWidget window;
    auto* host = new OverlayHost(&window);
    window.resize(800, 800);
    window.show();
    int asked = 0;
    MerchantQrSheetOptions options{std::chrono::milliseconds(10), std::chrono::milliseconds(120)};
    auto status = [&](qint64, qint64) -> QCoro::Task<PosWechatPayStatus> {
        ++asked;
        co_return PosWechatPayStatus::fromJson(json{{"pay_record_status", "pending"}});
    };
    bool done = false;
    // Starting at success means an ending of refresh proves the sheet set the result.
    MerchantQrResult result = MerchantQrResult::success;
    // A named closure: the coroutine reads its captures through it while suspended.
    auto show = [&]() -> QCoro::Task<> {
        result = co_await showMerchantQrSheet(&window, 1, status, PosWechatPay{}, options);
        done = true;
    };
    // Holding the task keeps the coroutine running while the test pokes the sheet.
    auto running = show();
    auto* sheet = qobject_cast<MerchantQrSheet*>(host->topContent());
    ASSERT_NE(sheet, nullptr);
    // No picture and no link.
    EXPECT_EQ(sheet->codeBlock()->text(), QStringLiteral("收款码生成失败，请重新发起收款"));
    // The sheet reaches "expired" after at least three status asks.
    ASSERT_TRUE(waitUntil([&] { return sheet->status() == QStringLiteral("expired"); }));
    EXPECT_GE(asked, 3);
    EXPECT_EQ(sheet->noteLabel()->text(),
              QStringLiteral("这笔收款还没到账。可换一张新的收款码，或去收款记录里看。"));
    // It cannot be dismissed from outside.
    QTest::keyClick(sheet, Qt::Key_Escape);
    // A click at the host's corner, outside the sheet, must not close it either.
    QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::qWait(20);
    EXPECT_FALSE(done);
    // Only the sheet's own button finishes it, and it returns refresh.
    QTest::mouseClick(sheet->button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(result, MerchantQrResult::refresh);
}

// Booking by hand first asks for confirmation. Cancelling returns to the choice with nothing
// posted. Confirming posts the order id and the order's own method, then shows success.
TEST_F(CartCheckoutTest, bookingByHandAsksFirstAndSendsTheOrdersOwnMethod) {
    service.on("POST", kCheckout, Reply::envelope(order("alipay", true)));
    service.on("POST", kManualPay, Reply::envelope(nullptr));
    scope->cartNotifier().add(product(1, "可乐", "9.90"));
    scope->cartNotifier().selectPayMethod(PayMethod::alipay);
    auto running = partsOf(pane).sale().checkout();
    ASSERT_NE(waitForSheet<PayActionSheet>(), nullptr);
    click(QStringLiteral("payActionManual"));
    ASSERT_TRUE(waitUntil([&] { return overlayTexts().contains(QStringLiteral("顾客已经付过款了？")); }));
    EXPECT_TRUE(overlayTexts().contains(
        QStringLiteral("确认后会把这笔记为支付宝已收（¥9.90）并出库，\n"
                       "不会向支付宝查询是否真的到账。请先核对自己的收款记录。")));
    click(QStringLiteral("cancelButton"));  // "还没有": back to the choice, nothing sent
    ASSERT_NE(waitForSheet<PayActionSheet>(), nullptr);
    EXPECT_TRUE(service.requests("POST", kManualPay).empty());

    click(QStringLiteral("payActionManual"));
    ASSERT_TRUE(waitUntil([&] { return overlayTexts().contains(QStringLiteral("顾客已经付过款了？")); }));
    click(QStringLiteral("confirmButton"));
    ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
    const auto booked = service.requests("POST", kManualPay);
    ASSERT_EQ(booked.size(), 1u);
    // The method comes from the order reply, here alipay.
    EXPECT_EQ(booked[0].json, (json{{"order_id", 501}, {"payment_method", "alipay"}}));
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("支付成功")));
}

// With the engine reporting a reason, the first sale shows that reason in a toast. The second sale
// leaves the earlier toast alone, and nothing is ever spoken.
TEST_F(CartCheckoutTest, aMissingVoiceIsToldOncePerPane) {
    speech->reason = QStringLiteral("本机没有中文语音引擎，请在系统设置里安装中文（普通话）语音包");
    service.on("POST", kCheckout, Reply::envelope(order("cash", false)));
    for (int sale = 0; sale < 2; ++sale) {
        host->showToast(QStringLiteral("之前"));
        scope->cartNotifier().add(product(1, "可乐", "3.50"));
        testsupport::await(partsOf(pane).sale().checkout());
        // The short wait lets the speech attempt and its toast land before the toast is read.
        QTest::qWait(30);
        if (sale == 0) {
            EXPECT_EQ(host->toastText(),
                      QStringLiteral("语音播报不可用：本机没有中文语音引擎，请在系统设置里安装中文（普通话）语音包"));
        } else {
            EXPECT_EQ(host->toastText(), QStringLiteral("之前"));
        }
        // The success overlay is dismissed so each sale starts with none shown.
        host->dismissTop();
    }
    EXPECT_TRUE(speech->spoken.empty());
}

}  // namespace

namespace {

// The code of an Alipay order is scanned with Alipay: the sheet never asks for WeChat.
TEST_F(CartCheckoutTest, theQrSheetOfAnAlipayOrderNamesAlipay) {
    // The Alipay code uses the same pay and status endpoints as WeChat. Only the title and note
    // change.
    service.on("POST", kCheckout, Reply::envelope(order("alipay", true)));
    service.on("POST", kWechatPay,
               Reply::envelope({{"pay_record_id", 88}, {"amount", 9.9}, {"code_url", "alipay://x"}}));
    service.on("GET", kWechatStatus, Reply::envelope({{"pay_record_status", "pending"}}));
    scope->cartNotifier().add(product(1, "可乐", "9.90"));
    scope->cartNotifier().selectPayMethod(PayMethod::alipay);
    auto running = partsOf(pane).sale().checkout();
    ASSERT_NE(waitForSheet<PayActionSheet>(), nullptr);
    click(QStringLiteral("payActionQr"));
    auto* qr = waitForSheet<MerchantQrSheet>();
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->titleLabel()->text(), QStringLiteral("支付宝扫码收款"));
    EXPECT_EQ(qr->noteLabel()->text(),
              QStringLiteral("请让顾客用支付宝扫上面二维码付款，到账后本窗口会自动提示"));
    EXPECT_FALSE(qr->noteLabel()->text().contains(QStringLiteral("微信")));
    // Closing the sheet ends the checkout and leaves the order unpaid.
    QTest::mouseClick(qr->button(), Qt::LeftButton);  // 关闭: the order waits unpaid
    ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
}

// The success dialog says what the terminal did: it asked for the receipt to be printed.
TEST_F(CartCheckoutTest, theSuccessDialogSaysThePrintWasAskedFor) {
    // A cash sale of 7.00 paid exactly. The dialog reports that printing was requested, not that
    // it was submitted, with ¥7.00 received and ¥0.00 change.
    service.on("POST", kCheckout, Reply::envelope(order("cash", false, "7.00")));
    scope->cartNotifier().add(product(1, "可乐", "7.00"));
    testsupport::await(partsOf(pane).sale().checkout());
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1; }));
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("已请求打印小票")));
    EXPECT_FALSE(overlayTexts().contains(QStringLiteral("小票已提交打印")));
    // Handed the exact amount: no change.
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("实收 ¥7.00")));
    EXPECT_TRUE(overlayTexts().contains(QStringLiteral("找零 ¥0.00")));
}

}  // namespace
