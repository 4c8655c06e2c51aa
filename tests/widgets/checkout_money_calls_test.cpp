// The money calls of a sale (the checkout, the payment code, the merchant QR code, booking by
// hand) through the cart pane and the collection sheets as a cashier meets them: the same
// Idempotency-Key after a lost answer, a new one after a refusal, and a counter held still
// while an outcome is unknown.

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "features/cart/cart_pane.h"
#include "features/checkout/checkout_flow.h"
#include "features/checkout/merchant_qr_sheet.h"
#include "features/checkout/pay_sheet.h"
#include "features/checkout/scan_pay_sheet.h"
#include "features/common/unsettled_notice.h"
#include "features/payments/pay_records_sheet.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/shop_features_provider.h"
#include "support/app_harness.h"
#include "support/async.h"
#include "support/cart_parts.h"
#include "support/fake_service.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

using nlohmann::json;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

const std::string kMall = "/api/merchant/mall/v1";
const std::string kCheckout = kMall + "/pos/checkout";
const std::string kScanPay = kMall + "/pos/scan_pay";
const std::string kWechatPay = kMall + "/pos/wechat_pay";
const std::string kWechatStatus = kMall + "/pos/wechat_pay/status";
const std::string kManualPay = kMall + "/pos/manual_pay";
const QString kCode = QStringLiteral("134567890123456789");

// How a scripted money call answers.
enum class Answer { ok, lost, refused };

json order(const char* payMethod, bool needPay) {
    return {{"id", 501},           {"trade_no", "PS0501"},
            {"total_fee", "9.90"}, {"pay_method", payMethod},
            {"need_pay", needPay}, {"status", "unpaid"}};
}

// Public: the table of calls below drives the fixture from its rows.
class CheckoutMoneyCallsTest : public ::testing::Test {
public:
    void SetUp() override { build(); }
    void TearDown() override { tearDown(); }

    void build() {
        service = std::make_unique<FakeService>();
        service->on("GET", kMall + "/pos/holds", Reply::envelope({{"list", json::array()}}));
        service->on("GET", kWechatStatus,
                    Reply::envelope({{"pay_record_status", "pending"}, {"not_pay", 9.9}}));
        // Every money call answers as its switch says, read at each arrival.
        answerBy(kCheckout, checkoutAnswer, [this] {
            std::lock_guard lock(placedMutex);
            return Reply::envelope(placed);
        });
        answerBy(kScanPay, scanAnswer, [] {
            return Reply::envelope({{"pay_record_id", 5}, {"pay_record_status", "success"}});
        });
        answerBy(kWechatPay, qrAnswer, [] {
            return Reply::envelope(
                {{"pay_record_id", 88}, {"amount", 9.9}, {"code_url", "weixin://wxpay/x"}});
        });
        answerBy(kManualPay, bookingAnswer, [] { return Reply::envelope(json::object()); });
        // The harness's scope only: the pane below is shown in a window of this test's own.
        harness = std::make_unique<testsupport::AppHarness>(service->qBaseUrl());
        scope = harness->scope.get();
        CheckoutFlow::of(*scope).merchantQrOptions.tickInterval = std::chrono::milliseconds(50);
        CheckoutFlow::of(*scope).scanPayOptions.pollInterval = std::chrono::milliseconds(50);

        AppTheme::applyLight(*qApp);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        pane = new CartPane(*scope);
        layout->addWidget(pane);
        host = new OverlayHost(window.get());
        window->resize(900, 860);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void tearDown() {
        window.reset();
        running.reset();
        scope = nullptr;
        harness.reset();
        service.reset();
    }

    void answerBy(const std::string& route, std::atomic<Answer>& answer,
                  std::function<Reply()> ok) {
        service->on("POST", route, [&answer, ok](const testsupport::RecordedRequest&) {
            switch (answer.load()) {
                case Answer::lost:
                    return Reply::dropped();
                case Answer::refused:
                    return Reply::json({{"code", 40001}, {"msg", "这一笔被拒绝"}});
                case Answer::ok:
                    break;
            }
            return ok();
        });
    }

    void features(const json& values) {
        service->on("GET", kMall + "/shop_features", Reply::envelope(values));
        scope->shopFeaturesProvider().invalidate();
    }

    // A cart of one item paid by `method`, checked out; the checkout keeps running.
    void checkOut(PayMethod method) {
        scope->cartNotifier().add(MallProduct::fromJson(
            json{{"id", 1}, {"name", "可乐"}, {"sales_price", "9.90"}, {"stock_managed", false}}));
        scope->cartNotifier().selectPayMethod(method);
        running.emplace(testsupport::partsOf(pane).sale().checkout());
    }

    template <typename Sheet>
    Sheet* top() const {
        return qobject_cast<Sheet*>(host->topContent());
    }
    template <typename Sheet>
    Sheet* waitForTop() const {
        waitUntil([&] { return top<Sheet>() != nullptr; });
        return top<Sheet>();
    }
    // Clicks the button `name` of the overlay on top once it is on show.
    void click(const char* name) {
        QPushButton* button = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            QWidget* content = host->topContent();
            button =
                content ? content->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
            return button && button->isVisible() && button->isEnabled();
        })) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool showsLabel(const QString& text) const {
        QWidget* content = host->topContent();
        if (!content) {
            return false;
        }
        for (QLabel* label : content->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().contains(text)) {
                return true;
            }
        }
        return false;
    }
    void typeCode() {
        ScanPaySheet* sheet = waitForTop<ScanPaySheet>();
        ASSERT_NE(sheet, nullptr);
        auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("scanPayCodeField"));
        ASSERT_TRUE(waitUntil([&] { return field->isVisible(); }));
        field->setText(kCode);
    }
    std::vector<testsupport::RecordedRequest> sent(const std::string& route) const {
        return service->requests("POST", route);
    }

    std::unique_ptr<FakeService> service;
    std::unique_ptr<testsupport::AppHarness> harness;
    AppScope* scope = nullptr;
    std::unique_ptr<QWidget> window;
    CartPane* pane = nullptr;
    OverlayHost* host = nullptr;
    std::optional<QCoro::Task<>> running;
    // The order the service makes; read on the double's threads.
    void place(json made) {
        std::lock_guard lock(placedMutex);
        placed = std::move(made);
    }
    std::mutex placedMutex;
    json placed = order("cash", false);
    std::atomic<Answer> checkoutAnswer{Answer::ok};
    std::atomic<Answer> scanAnswer{Answer::ok};
    std::atomic<Answer> qrAnswer{Answer::ok};
    std::atomic<Answer> bookingAnswer{Answer::ok};
};

// Each money call, sent again the way the cashier can: after a lost answer under the key it
// went under (a service that did it answers with that), after a refusal under a new one. The
// body never changes.
TEST_F(CheckoutMoneyCallsTest, ALostAnswerKeepsTheKeyAndARefusalSpendsIt) {
    struct Call {
        const char* name;
        std::string route;
        std::atomic<Answer> CheckoutMoneyCallsTest::*answer;
        std::function<void(CheckoutMoneyCallsTest&)> first;          // up to the first answer
        std::function<void(CheckoutMoneyCallsTest&, Answer)> again;  // sends again, waits for it
    };
    const std::vector<Call> calls = {
        {"checkout", kCheckout, &CheckoutMoneyCallsTest::checkoutAnswer,
         [](CheckoutMoneyCallsTest& t) {
             t.checkOut(PayMethod::cash);
             ASSERT_TRUE(
                 waitUntil([&] { return !testsupport::partsOf(t.pane).sale().isCheckingOut(); }));
         },
         [](CheckoutMoneyCallsTest& t, Answer) {
             t.running.emplace(testsupport::partsOf(t.pane).sale().checkout());
             ASSERT_TRUE(waitUntil([&] { return t.scope->cartProvider().value().isEmpty(); }));
         }},
        {"payment code", kScanPay, &CheckoutMoneyCallsTest::scanAnswer,
         [](CheckoutMoneyCallsTest& t) {
             t.place(order("wepay", true));
             t.features({{"pos_wx_pay_mode", "scan"}});
             t.checkOut(PayMethod::wepay);
             ASSERT_NO_FATAL_FAILURE(t.typeCode());
             ASSERT_TRUE(waitUntil([&] {
                 auto* sheet = t.top<ScanPaySheet>();
                 return sheet && sheet->stage() == ScanPaySheet::Stage::failed;
             }));
         },
         [](CheckoutMoneyCallsTest& t, Answer first) {
             if (first == Answer::lost) {
                 t.click("scanPayRecheck");
             } else {
                 t.click("scanPayRestart");
                 ASSERT_NO_FATAL_FAILURE(t.typeCode());
             }
             ASSERT_TRUE(waitUntil([&] {
                 auto* sheet = t.top<ScanPaySheet>();
                 return sheet && sheet->stage() == ScanPaySheet::Stage::success;
             }));
         }},
        {"merchant QR", kWechatPay, &CheckoutMoneyCallsTest::qrAnswer,
         [](CheckoutMoneyCallsTest& t) {
             t.place(order("wepay", true));
             t.features({{"pos_wx_pay_mode", "qrcode"}});
             t.checkOut(PayMethod::wepay);
             t.click("payActionQr");
             ASSERT_TRUE(waitUntil([&] {
                 return t.host->toastText().startsWith(QStringLiteral("发起收款失败")) &&
                        t.top<PayActionSheet>();
             }));
         },
         [](CheckoutMoneyCallsTest& t, Answer) {
             t.click("payActionQr");
             ASSERT_NE(t.waitForTop<MerchantQrSheet>(), nullptr);
         }},
        {"booking by hand", kManualPay, &CheckoutMoneyCallsTest::bookingAnswer,
         [](CheckoutMoneyCallsTest& t) {
             t.place(order("alipay", true));
             t.features({{"pos_wx_pay_mode", "qrcode"}, {"pos_manual_pay_enabled", true}});
             t.checkOut(PayMethod::alipay);
             t.click("payActionManual");
             t.click("confirmButton");
             ASSERT_TRUE(waitUntil([&] {
                 return t.top<UnsettledNotice>() ||
                        (t.host->toastText().startsWith(QStringLiteral("记账失败")) &&
                         t.top<PayActionSheet>());
             }));
         },
         [](CheckoutMoneyCallsTest& t, Answer first) {
             if (first == Answer::lost) {
                 t.click("unsettledRecheck");
             } else {
                 t.click("payActionManual");
                 t.click("confirmButton");
             }
             ASSERT_TRUE(waitUntil([&] { return t.showsLabel(QStringLiteral("支付成功")); }));
         }},
    };
    for (const Call& call : calls) {
        for (const Answer first : {Answer::lost, Answer::refused}) {
            SCOPED_TRACE(std::string(call.name) + (first == Answer::lost ? ", lost" : ", refused"));
            tearDown();
            ASSERT_NO_FATAL_FAILURE(build());
            (this->*call.answer) = first;
            ASSERT_NO_FATAL_FAILURE(call.first(*this));
            const std::size_t firstSent = sent(call.route).size();
            ASSERT_GE(firstSent, 1u);
            (this->*call.answer) = Answer::ok;
            ASSERT_NO_FATAL_FAILURE(call.again(*this, first));

            const auto requests = sent(call.route);
            ASSERT_GT(requests.size(), firstSent);
            std::set<std::string> keys;
            for (const auto& request : requests) {
                EXPECT_FALSE(request.header("idempotency-key").empty());
                EXPECT_EQ(request.body, requests.front().body);
                keys.insert(request.header("idempotency-key"));
            }
            EXPECT_EQ(keys.size(), first == Answer::lost ? 1u : 2u);
        }
    }
}

// A booking whose answer was lost holds the counter on a notice with two ways on: asking
// again (the same booking under the same key) and the payment records. No other way of
// collecting is offered meanwhile; once the service answers, the notice goes and the sale
// ends as the answer says.
TEST_F(CheckoutMoneyCallsTest, ALostBookingHoldsTheCounterUntilAskingAgainSaysItIsBooked) {
    place(order("wepay", true));
    features({{"pos_wx_pay_mode", "qrcode"}, {"pos_manual_pay_enabled", true}});
    bookingAnswer = Answer::lost;
    checkOut(PayMethod::wepay);
    click("payActionManual");
    click("confirmButton");
    UnsettledNotice* notice = waitForTop<UnsettledNotice>();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(showsLabel(QStringLiteral("记账结果未知，请到历史订单核对")));
    EXPECT_EQ(notice->recheckButton()->text(), QStringLiteral("再查一次"));
    EXPECT_EQ(notice->recordsButton()->text(), QStringLiteral("去收款记录核对"));
    // The collection is over: nothing offers another way of taking the money.
    ASSERT_TRUE(waitUntil([&] { return !testsupport::partsOf(pane).sale().isCheckingOut(); }));
    EXPECT_EQ(host->overlayCount(), 1);
    // Neither Escape nor a tap beside it lets the counter go on.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::mouseClick(host, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::qWait(20);
    EXPECT_EQ(top<UnsettledNotice>(), notice);

    // Still lost: still held.
    const std::size_t before = sent(kManualPay).size();
    click("unsettledRecheck");
    ASSERT_TRUE(
        waitUntil([&] { return sent(kManualPay).size() > before && !notice->isChecking(); }));
    EXPECT_EQ(top<UnsettledNotice>(), notice);

    bookingAnswer = Answer::ok;
    click("unsettledRecheck");
    ASSERT_TRUE(waitUntil([&] { return showsLabel(QStringLiteral("支付成功")); }));
    EXPECT_EQ(host->overlayCount(), 1);
    std::set<std::string> keys;
    for (const auto& request : sent(kManualPay)) {
        keys.insert(request.header("idempotency-key"));
    }
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_TRUE(sent(kScanPay).empty());
    EXPECT_TRUE(sent(kWechatPay).empty());
}

// "去收款记录核对" closes the notice and opens the payment records over the window.
TEST_F(CheckoutMoneyCallsTest, CheckingTheRecordsOfALostBookingOpensThem) {
    service->on("GET", kMall + "/pos_pay_records",
                Reply::envelope({{"list", json::array()}, {"total", 0}}));
    place(order("wepay", true));
    features({{"pos_wx_pay_mode", "manual"}});
    bookingAnswer = Answer::lost;
    checkOut(PayMethod::wepay);
    ASSERT_NE(waitForTop<UnsettledNotice>(), nullptr);
    click("unsettledRecords");
    ASSERT_NE(waitForTop<PayRecordsSheet>(), nullptr);
    EXPECT_EQ(host->overlayCount(), 1);
    EXPECT_EQ(sent(kManualPay).size() >= 1, true);
}

}  // namespace
