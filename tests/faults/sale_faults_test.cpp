// Faults at every call of a sale's money path, through the cart pane and the collection sheets
// as a cashier meets them: the checkout, the payment code (charge, status, cancel), the
// merchant QR code (create, status) and booking by hand.

#include "core/storage/file_secure_store.h"
#include "core/theme/app_theme.h"
#include "faults/fault_kit.h"
#include "features/cart/cart_pane.h"
#include "features/checkout/checkout_flow.h"
#include "features/checkout/pay_sheet.h"
#include "features/checkout/scan_pay_sheet.h"
#include "features/checkout/merchant_qr_sheet.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/shop_features_provider.h"
#include "support/async.h"
#include "support/cart_parts.h"
#include "support/cash_tender.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>

using testsupport::partsOf;
using faults::Fault;
using nlohmann::json;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// The fake service keeps its handlers and its request log per method and full path, so each route
// below must match the path the client under test calls.
const std::string kMall = "/api/merchant/mall/v1";
const std::string kCheckout = kMall + "/pos/checkout";
const std::string kScanPay = kMall + "/pos/scan_pay";
const std::string kScanStatus = kMall + "/pos/scan_pay/status";
const std::string kScanCancel = kMall + "/pos/scan_pay/cancel";
const std::string kWechatPay = kMall + "/pos/wechat_pay";
const std::string kWechatStatus = kMall + "/pos/wechat_pay/status";
const std::string kManualPay = kMall + "/pos/manual_pay";
const std::string kHolds = kMall + "/pos/holds";
// The payment code typed into the sheet's field. Setting the text alone starts the charge; no test
// presses a button before waiting on the sheet's stage.
const QString kCode = QStringLiteral("134567890123456789");
// kPending and kUnsettled are the two closing messages the pane can show after a collection ends.
// A lost or unreadable answer must give kUnsettled and never kPending.
const QString kPending = QStringLiteral("这笔还没收到钱");
const QString kUnsettled = QStringLiteral("这笔收款结果未知");

// An order as the checkout call returns it. The tests pair "cash" with need_pay false for a sale
// that ends at checkout, and "wepay" with true for one that goes on to collection; total_fee
// matches the 9.90 item fillCart adds.
json order(const char* payMethod, bool needPay, qint64 id = 501) {
    return {{"id", id},          {"trade_no", "PS" + std::to_string(id)}, {"total_fee", "9.90"},
            {"pay_method", payMethod}, {"need_pay", needPay},               {"status", "unpaid"}};
}

Reply paying() {
    return Reply::envelope({{"pay_record_id", 88}, {"pay_record_status", "user_paying"}, {"not_pay", 9.9}});
}
// The proof of payment: status success with nothing left to pay. Only this ends a wait in money
// received.
Reply paid() {
    return Reply::envelope({{"pay_record_id", 88}, {"pay_record_status", "success"}, {"not_pay", 0}});
}
// The answer to creating a merchant QR code: a pay record, its amount and the code to show.
Reply qrCode() {
    return Reply::envelope({{"pay_record_id", 88}, {"amount", 9.9}, {"code_url", "weixin://wxpay/x"}});
}

class SaleFaultTest : public ::testing::Test {
protected:
    // Default answers are registered before the scope exists, so any call it makes from the start
    // is answered. The empty feature object is the mode merchantQrCreate relies on, and wechatMode
    // replaces it.
    void SetUp() override {
        service.on("GET", kMall + "/shop_features", Reply::envelope(json::object()));
        service.on("GET", kHolds, Reply::envelope({{"list", json::array()}}));
        AppScopeOptions options;
        options.config = AppConfig{service.qBaseUrl()};
        // Member temp is a fresh directory for each fixture, so stored state never leaks between
        // tests.
        options.store = std::make_unique<FileSecureStore>(temp.path());
        options.api.logSink = [](const QString&) {};
        // The client's limits are the kit's constants, so faultyReply's delays line up with them.
        // A receive time-out answers after 3 × 600 = 1800 ms. The drip-fed answer sends one byte
        // every 200 ms, never silent for 600 ms, and passes the 1500 ms deadline after about eight
        // bytes.
        options.api.receiveTimeout = faults::kReceiveTimeout;
        options.api.callDeadline = faults::kCallDeadline;
        options.followNetwork = false;
        auto engine = std::make_unique<testsupport::RecordingSpeechEngine>();
        // speech is a raw pointer taken before ownership moves into the scope. It is valid only
        // while scope lives.
        speech = engine.get();
        options.speechEngine = std::move(engine);
        scope = std::make_unique<AppScope>(std::move(options));
        // 100 ms ticks and polls let the status tests see three or more status reads quickly.
        CheckoutFlow::of(*scope).merchantQrOptions.tickInterval = std::chrono::milliseconds(100);
        CheckoutFlow::of(*scope).scanPayOptions.pollInterval = std::chrono::milliseconds(100);
        CheckoutFlow::of(*scope).cashTender = testsupport::exactCashTender;

        AppTheme::applyLight(*qApp);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        pane = new CartPane(*scope);
        layout->addWidget(pane);
        // The overlay host is a child of the window; sheets and toasts live in it, and screenTexts
        // finds it from the window.
        host = new OverlayHost(window.get());
        window->resize(900, 860);
        window->show();
        // An ASSERT in SetUp stops the test here if the window is never shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The window, holding the pane built over the scope, goes first, so no widget outlives that
    // scope. Both resets do nothing on null, so calling TearDown twice is harmless.
    void TearDown() override {
        window.reset();
        scope.reset();
    }

    // Replaces the feature answer and invalidates the provider, so the next read fetches the new
    // mode. "scan" opens the scan sheet straight from checkout, "qrcode" and the default open the
    // choice sheet first, and "manual" books by hand.
    void wechatMode(const char* mode) {
        service.on("GET", kMall + "/shop_features", Reply::envelope({{"pos_wx_pay_mode", mode}}));
        scope->shopFeaturesProvider().invalidate();
    }

    const CartState& cart() { return scope->cartProvider().value(); }

    // Each row of a table calls this on an empty cart; settle or a successful retry empties it in
    // between.
    void fillCart(PayMethod method = PayMethod::cash) {
        scope->cartNotifier().add(MallProduct::fromJson(
            json{{"id", 1}, {"name", "可乐"}, {"sales_price", "9.90"}, {"stock_managed", false}}));
        scope->cartNotifier().selectPayMethod(method);
    }

    // Places a WeChat order and waits for the sheet that collects it.
    template <typename Sheet>
    Sheet* checkoutTo() {
        // Checkout always yields an unpaid WeChat order here, so whichever sheet the current mode
        // picks opens.
        service.on("POST", kCheckout, Reply::envelope(order("wepay", true)));
        fillCart(PayMethod::wepay);
        QTest::mouseClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
        // The wait's result is not checked; a sheet that never comes makes this return null, which
        // callers assert on.
        waitUntil([&] { return qobject_cast<Sheet*>(host->topContent()) != nullptr; });
        return qobject_cast<Sheet*>(host->topContent());
    }

    // Looks only inside the topmost overlay, so call it while the sheet owning the button is on
    // top. A missing button fails the test and skips the click.
    void click(const char* name) {
        auto* button = host->topContent()->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Back to an idle counter between two rows of a table.
    void settle() {
        ASSERT_TRUE(waitUntil([&] {
            if (host->overlayCount() > 0) {
                host->dismissTop();
            }
            return !partsOf(pane).sale().isCheckingOut() && host->overlayCount() == 0;
        }));
        speech->spoken.clear();
        service.clearRequests();
        host->showToast(QStringLiteral("—"));
    }

    // Counts distinct idempotency keys, so a POST that Qt sends again after a dropped connection
    // counts once.
    std::size_t carriedOut(const std::string& route) const {
        return faults::carriedOut(service, route);
    }

    bool claimsMoney() const { return faults::claimsMoney(window.get(), speech); }
    bool shows(const QString& text) const { return faults::showsText(window.get(), text); }

    void closeWindowAndWaitForTheAnswer() { faults::closeWindowAndWaitForTheAnswer(window); }

    FakeService service;
    QTemporaryDir temp;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> window;
    testsupport::RecordingSpeechEngine* speech = nullptr;
    CartPane* pane = nullptr;
    OverlayHost* host = nullptr;
};

// The cart stays until the service is known to have the order; the retry goes under the same
// key and body, so a service that did the work hands back that order instead of a second.
TEST_F(SaleFaultTest, checkout) {
    // The late answer is left out here; it has its own test.
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        // Every fault is built around the same right answer: a cash order with nothing left to
        // pay.
        service.on("POST", kCheckout, faults::faultyReply(fault, Reply::envelope(order("cash", false))));
        fillCart();
        // Snapshot of the cart, compared after the fault to prove nothing was removed.
        const CartState before = cart();
        QTest::mouseClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
        EXPECT_EQ(cart(), before);
        EXPECT_FALSE(scope->cartNotifier().isLocked());
        EXPECT_TRUE(shows(QStringLiteral("结算结果未知，请重试或到历史订单核对")));
        EXPECT_FALSE(claimsMoney());

        // The retry gets the right answer; the cart empties only once the service is known to have
        // the order.
        service.on("POST", kCheckout, Reply::envelope(order("cash", false)));
        QTest::mouseClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return cart().isEmpty(); }));
        // Both the failed and the retried POSTs of this row must carry one key and an identical
        // body. The log was cleared by the last settle, so earlier rows do not count.
        std::set<std::string> keys;
        std::set<std::string> bodies;
        for (const auto& sent : service.requests("POST", kCheckout)) {
            keys.insert(sent.header("idempotency-key"));
            bodies.insert(sent.body);
        }
        EXPECT_EQ(keys.size(), 1u);
        EXPECT_EQ(bodies.size(), 1u);
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

TEST_F(SaleFaultTest, checkoutAnsweredAfterTheWindowClosed) {
    // Scan mode: had the late checkout gone on to collect, a scan_pay POST would show it.
    wechatMode("scan");
    service.on("POST", kCheckout,
               faults::faultyReply(Fault::lateAfterClose, Reply::envelope(order("wepay", true))));
    fillCart(PayMethod::wepay);
    QTest::mouseClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
    closeWindowAndWaitForTheAnswer();
    CheckoutFlow& flow = CheckoutFlow::of(*scope);
    // The pane is gone with the window, so the flow is read from the scope.
    ASSERT_TRUE(waitUntil([&] { return !flow.isCheckingOut(); }));
    // The service made the order: this cart is done; nothing was collected, nothing is said.
    EXPECT_TRUE(cart().isEmpty());
    EXPECT_FALSE(scope->cartNotifier().isLocked());
    EXPECT_TRUE(speech->spoken.empty());
    // One checkout order, even though its answer landed after the close.
    EXPECT_EQ(carriedOut(kCheckout), 1u);
    EXPECT_TRUE(service.requests("POST", kScanPay).empty());
}

// A charge whose answer is lost may have taken the money: the sheet says so, offers no new
// scan, and the collection ends there with the unknown outcome for the cashier to check:
// neither "not received" nor the choice of another way to collect, which could take the
// money twice. The same whether the sheet opened directly or from the choice.
TEST_F(SaleFaultTest, paymentCodeCharge) {
    // Each fault runs twice: once with the scan sheet opened straight from checkout, once reached
    // through the choice sheet's scan button.
    for (const bool fromTheChoice : {false, true}) {
        SCOPED_TRACE(fromTheChoice ? "from the choice" : "directly");
        wechatMode(fromTheChoice ? "qrcode" : "scan");
        for (Fault fault : faults::faultsOnScreen()) {
            SCOPED_TRACE(faults::faultName(fault));
            // The right answer would be paid. For the time-out fault it still comes, but after the
            // client stopped waiting, so the money may be taken with no answer read.
            service.on("POST", kScanPay, faults::faultyReply(fault, paid()));
            ScanPaySheet* sheet = nullptr;
            if (fromTheChoice) {
                ASSERT_NE(checkoutTo<PayActionSheet>(), nullptr);
                click("payActionScan");
                // The assignment inside the lambda keeps the sheet found on the last poll.
                ASSERT_TRUE(waitUntil(
                    [&] { return (sheet = qobject_cast<ScanPaySheet*>(host->topContent())); }));
            } else {
                sheet = checkoutTo<ScanPaySheet>();
            }
            ASSERT_NE(sheet, nullptr);
            sheet->findChild<QLineEdit*>(QStringLiteral("scanPayCodeField"))->setText(kCode);
            // Every fault, even a late right answer, must end in the failed stage rather than
            // success.
            ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::failed; }));
            EXPECT_EQ(sheet->message(), QStringLiteral("收款结果未知，请到收款记录核对"));
            EXPECT_TRUE(shows(QStringLiteral("请先核对这笔收款的状态，确认没问题再重新收款")));
            EXPECT_FALSE(sheet->retryable());
            EXPECT_FALSE(claimsMoney());
            // One charge, even after a reset, since a resend reuses the key.
            EXPECT_EQ(carriedOut(kScanPay), 1u);
            click("scanPayClose");
            ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
            EXPECT_TRUE(shows(kUnsettled));
            EXPECT_FALSE(shows(kPending));
            // One overlay stays after the sheet closes; settle dismisses it.
            EXPECT_EQ(host->overlayCount(), 1);
            EXPECT_FALSE(claimsMoney());
            // Checked again after closing, so closing the sheet sent no second charge.
            EXPECT_EQ(carriedOut(kScanPay), 1u);
            ASSERT_NO_FATAL_FAILURE(settle());
        }
    }
}

// Status answers that cannot be read are no answer: the wait goes on, and only the service's
// proof, once it comes, ends it in money received.
TEST_F(SaleFaultTest, paymentCodeStatus) {
    wechatMode("scan");
    // The charge always answers paying, so each row waits on the status calls.
    service.on("POST", kScanPay, paying());
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        // Delayed faults send the paying answer late; none of them may end the wait.
        service.on("GET", kScanStatus, faults::faultyReply(fault, paying()));
        auto* sheet = checkoutTo<ScanPaySheet>();
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<QLineEdit*>(QStringLiteral("scanPayCodeField"))->setText(kCode);
        // Three status reads must pass and the sheet must still be waiting.
        ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kScanStatus).size() >= 3; }));
        EXPECT_EQ(sheet->stage(), ScanPaySheet::Stage::userPaying);
        EXPECT_TRUE(shows(QStringLiteral("此刻钱还没到账，请等提示再让顾客离开")));
        EXPECT_FALSE(claimsMoney());

        // Swapping the handler mid-wait: the next poll gets the proof and ends in success.
        service.on("GET", kScanStatus, paid());
        ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::success; }));
        click("scanPayDone");
        // The announcement comes only after Done, and exactly once.
        ASSERT_TRUE(waitUntil([&] { return speech->spoken.size() == 1; }));
        EXPECT_EQ(carriedOut(kScanPay), 1u);
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

TEST_F(SaleFaultTest, paymentCodeCancel) {
    wechatMode("scan");
    // Charge and status both stay paying, so the sheet sits in userPaying until cancel is pressed.
    service.on("POST", kScanPay, paying());
    service.on("GET", kScanStatus, paying());
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        // The right cancel answer reports the charge as failed; no fault may make it look
        // cancelled or paid.
        service.on("POST", kScanCancel,
                   faults::faultyReply(fault, Reply::envelope({{"pay_record_status", "failed"}})));
        auto* sheet = checkoutTo<ScanPaySheet>();
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<QLineEdit*>(QStringLiteral("scanPayCodeField"))->setText(kCode);
        ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::userPaying; }));
        click("scanPayCancelPending");
        ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::failed; }));
        EXPECT_EQ(sheet->message(),
                  QStringLiteral("取消没成功，这笔收款可能已经在处理中，请到收款记录里核对"));
        EXPECT_FALSE(sheet->retryable());
        EXPECT_FALSE(claimsMoney());
        click("scanPayClose");
        // The closing message comes after the sheet closes, so it is waited for.
        ASSERT_TRUE(waitUntil([&] { return shows(kUnsettled); }));
        EXPECT_FALSE(shows(kPending));
        // Cancel is sent once; a resend would use the same key.
        EXPECT_EQ(carriedOut(kScanCancel), 1u);
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

// Each call of the payment code, answered after the window went away.
TEST_F(SaleFaultTest, paymentCodeAnsweredAfterTheWindowClosed) {
    wechatMode("scan");
    const struct {
        const char* name;
        std::string route;
    } calls[] = {{"charge", kScanPay}, {"status", kScanStatus}, {"cancel", kScanCancel}};
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        // The service outlives SetUp and TearDown, so each row clears its log itself.
        service.clearRequests();
        if (!window) {
            // Every row after the first rebuilds the fixture that the last row tore down. SetUp
            // sets the default features again, hence wechatMode once more.
            ASSERT_NO_FATAL_FAILURE(SetUp());
            wechatMode("scan");
        }
        // Only the call under test gets the late answer; the others answer paying, so the flow
        // reaches that call.
        service.on("POST", kScanPay, call.route == kScanPay
                                         ? faults::faultyReply(Fault::lateAfterClose, paid())
                                         : paying());
        service.on("GET", kScanStatus, call.route == kScanStatus
                                           ? faults::faultyReply(Fault::lateAfterClose, paid())
                                           : paying());
        // The late cancel answer matters only in the cancel row, the only one that presses cancel.
        service.on("POST", kScanCancel, faults::faultyReply(Fault::lateAfterClose, paid()));
        auto* sheet = checkoutTo<ScanPaySheet>();
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<QLineEdit*>(QStringLiteral("scanPayCodeField"))->setText(kCode);
        // userPaying comes only once the charge is answered, so status and cancel rows wait for it
        // before going on.
        if (call.route != kScanPay) {
            ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::userPaying; }));
        }
        if (call.route == kScanStatus) {
            // The status row closes the window only once a status read is in flight.
            ASSERT_TRUE(waitUntil([&] { return !service.requests("GET", kScanStatus).empty(); }));
        }
        if (call.route == kScanCancel) {
            click("scanPayCancelPending");
        }
        closeWindowAndWaitForTheAnswer();
        ASSERT_TRUE(waitUntil([&] { return !CheckoutFlow::of(*scope).isCheckingOut(); }));
        EXPECT_TRUE(speech->spoken.empty());
        // One charge in every row, whichever call was still in flight.
        EXPECT_EQ(carriedOut(kScanPay), 1u);
        // Torn down here so the next row's missing window triggers a fresh SetUp.
        TearDown();
    }
}

// Making a QR code moves no money: a failure says so and brings the choice back.
TEST_F(SaleFaultTest, merchantQrCreate) {
    // No wechatMode, so the default features open the choice sheet.
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        service.on("POST", kWechatPay, faults::faultyReply(fault, qrCode()));
        ASSERT_NE(checkoutTo<PayActionSheet>(), nullptr);
        click("payActionQr");
        ASSERT_TRUE(waitUntil([&] { return shows(QStringLiteral("发起收款失败")); }));
        // After the failure the choice sheet is on top again, so another way to collect can be
        // picked.
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<PayActionSheet*>(host->topContent()); }));
        EXPECT_FALSE(claimsMoney());
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

TEST_F(SaleFaultTest, merchantQrStatus) {
    // Creating always works; only status reads are faulted.
    service.on("POST", kWechatPay, qrCode());
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        service.on("GET", kWechatStatus,
                   faults::faultyReply(fault, Reply::envelope({{"pay_record_status", "pending"},
                                                               {"not_pay", 9.9}})));
        ASSERT_NE(checkoutTo<PayActionSheet>(), nullptr);
        click("payActionQr");
        MerchantQrSheet* qr = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (qr = qobject_cast<MerchantQrSheet*>(host->topContent())); }));
        // Three faulty status reads must leave the code pending.
        ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kWechatStatus).size() >= 3; }));
        EXPECT_EQ(qr->status(), QStringLiteral("pending"));
        EXPECT_FALSE(claimsMoney());

        service.on("GET", kWechatStatus,
                   Reply::envelope({{"pay_record_status", "success"}, {"not_pay", 0}}));
        ASSERT_TRUE(waitUntil([&] { return qr->status() == QStringLiteral("success"); }));
        // Confirming the paid code gives exactly one announcement.
        QTest::mouseClick(qr->button(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return speech->spoken.size() == 1; }));
        EXPECT_EQ(carriedOut(kWechatPay), 1u);
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

TEST_F(SaleFaultTest, merchantQrAnsweredAfterTheWindowClosed) {
    // Row one makes the create answer late; in row two create answers at once and the late status
    // answer is the one in flight.
    for (const std::string& route : {kWechatPay, kWechatStatus}) {
        SCOPED_TRACE(route);
        if (!window) {
            ASSERT_NO_FATAL_FAILURE(SetUp());
        }
        // The status answer is late in both rows. In row one the window closes before the code
        // exists.
        service.on("POST", kWechatPay,
                   route == kWechatPay ? faults::faultyReply(Fault::lateAfterClose, qrCode()) : qrCode());
        service.on("GET", kWechatStatus,
                   faults::faultyReply(Fault::lateAfterClose,
                                       Reply::envelope({{"pay_record_status", "success"}, {"not_pay", 0}})));
        ASSERT_NE(checkoutTo<PayActionSheet>(), nullptr);
        click("payActionQr");
        if (route == kWechatStatus) {
            ASSERT_TRUE(waitUntil([&] { return !service.requests("GET", kWechatStatus).empty(); }));
        }
        closeWindowAndWaitForTheAnswer();
        ASSERT_TRUE(waitUntil([&] { return !CheckoutFlow::of(*scope).isCheckingOut(); }));
        // Nothing is said, even though the late status answer reports success.
        EXPECT_TRUE(speech->spoken.empty());
        TearDown();
    }
}

// Booking by hand whose answer is lost may have booked the order: the cashier is sent to the
// order history, never told it failed. Its answer's data is never read, so the service's
// success envelope alone is its word that the order is booked.
TEST_F(SaleFaultTest, bookingByHand) {
    // In manual mode a WeChat order goes from checkout straight to booking by hand, with no sheet
    // to wait for.
    wechatMode("manual");
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        // The right answer is a success envelope with empty data.
        service.on("POST", kManualPay, faults::faultyReply(fault, Reply::envelope(json::object())));
        service.on("POST", kCheckout, Reply::envelope(order("wepay", true)));
        fillCart(PayMethod::wepay);
        QTest::mouseClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
        // Wrong data still comes in a success envelope, and the data is never read. So this row is
        // booked and announced once, not reported as unknown.
        if (fault == Fault::wrongData) {
            EXPECT_TRUE(waitUntil([&] { return speech->spoken.size() == 1; }));
            ASSERT_NO_FATAL_FAILURE(settle());
            continue;
        }
        EXPECT_TRUE(shows(QStringLiteral("记账结果未知，请到历史订单核对")));
        EXPECT_FALSE(claimsMoney());
        // Booked once, even after a reset, as a resend reuses the key.
        EXPECT_EQ(carriedOut(kManualPay), 1u);
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

TEST_F(SaleFaultTest, bookingByHandAnsweredAfterTheWindowClosed) {
    wechatMode("manual");
    service.on("POST", kManualPay,
               faults::faultyReply(Fault::lateAfterClose, Reply::envelope(json::object())));
    service.on("POST", kCheckout, Reply::envelope(order("wepay", true)));
    fillCart(PayMethod::wepay);
    QTest::mouseClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
    // The window closes only once the booking call is in flight.
    ASSERT_TRUE(waitUntil([&] { return !service.requests("POST", kManualPay).empty(); }));
    closeWindowAndWaitForTheAnswer();
    ASSERT_TRUE(waitUntil([&] { return !CheckoutFlow::of(*scope).isCheckingOut(); }));
    // The service's word proves the booking; whether the voice tells it with no window left
    // is the flow's choice, but it must be said at most once.
    EXPECT_LE(speech->spoken.size(), 1u);
}

// A hold whose answer is lost may be in the box: the cart stays, the box is read again, and
// holding again goes under the same key, so the goods are parked once.
TEST_F(SaleFaultTest, holdingTheCart) {
    // The held order the box answers with: an id, a number and no items.
    const json held = {{"id", 58}, {"trade_no", "GD0058"}, {"items", json::array()}};
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        service.on("POST", kHolds, faults::faultyReply(fault, Reply::envelope(held)));
        fillCart();
        const CartState before = cart();
        QTest::mouseClick(partsOf(pane).holdButton(), Qt::LeftButton);
        // The pane leaves its holding state whether the hold failed or not; only then are cart and
        // message checked.
        ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isHolding(); }));
        EXPECT_EQ(cart(), before);
        EXPECT_FALSE(scope->cartNotifier().isLocked());
        EXPECT_TRUE(shows(QStringLiteral("挂单结果未知，请重试或到取单列表核对")));

        // The retry gets the right answer and must empty the cart.
        service.on("POST", kHolds, Reply::envelope(held));
        QTest::mouseClick(partsOf(pane).holdButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return cart().isEmpty(); }));
        EXPECT_TRUE(shows(QStringLiteral("已挂单")));
        // One key across the failed and the retried hold, so the goods are parked once.
        EXPECT_EQ(carriedOut(kHolds), 1u);
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

TEST_F(SaleFaultTest, holdAnsweredAfterTheWindowClosed) {
    service.on("POST", kHolds,
               faults::faultyReply(Fault::lateAfterClose,
                                   Reply::envelope({{"id", 58}, {"trade_no", "GD0058"},
                                                    {"items", json::array()}})));
    fillCart();
    QTest::mouseClick(partsOf(pane).holdButton(), Qt::LeftButton);
    closeWindowAndWaitForTheAnswer();
    // The goods are in the box: they leave the cart even with no screen left to say so.
    ASSERT_TRUE(waitUntil([&] { return cart().isEmpty(); }));
    // The cart is unlocked and the hold was sent once, though no screen was left for its answer.
    EXPECT_FALSE(scope->cartNotifier().isLocked());
    EXPECT_EQ(carriedOut(kHolds), 1u);
}

}  // namespace
