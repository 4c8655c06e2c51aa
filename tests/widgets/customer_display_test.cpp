/*
 * Exercises the customer display end to end. A cashier window with a CartPane and an OverlayHost
 * runs against a FakeService, and a second offscreen screen is plugged in for
 * CustomerDisplayController to place its CustomerDisplay on. Tests drive sales through the cart
 * notifier, the pane's buttons and the checkout sheets, then poll the display's view and visible
 * texts until the expected state shows. QR payments are checked through ZXing in both directions:
 * qrPng builds the PNG the service double returns, and readQr decodes grabs of both screens to
 * prove they carry the same code. Settings persist through a FileSecureStore rooted in a fresh
 * temporary directory for each test.
 */
#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "core/theme/app_theme.h"
#include "features/cart/cart_line_row.h"
#include "features/cart/cart_pane.h"
#include "features/checkout/checkout_flow.h"
#include "features/checkout/pay_sheet.h"
#include "features/checkout/scan_pay_sheet.h"
#include "features/checkout/merchant_qr_sheet.h"
#include "features/customer_display/customer_display.h"
#include "features/customer_display/customer_display_controller.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/collection_notifier.h"
#include "state/shop_features_provider.h"
#include "support/async.h"
#include "support/cart_parts.h"
#include "support/cash_tender.h"
#include "support/fake_service.h"
#include "support/offscreen_screens.h"
#include "support/recording_speech_engine.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <gtest/gtest.h>

using testsupport::partsOf;
using nlohmann::json;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Paths the service double is told to answer; each one is built on this prefix.
const std::string kMall = "/api/merchant/mall/v1";
const std::string kCheckout = kMall + "/pos/checkout";
const std::string kWechatPay = kMall + "/pos/wechat_pay";
const std::string kWechatStatus = kMall + "/pos/wechat_pay/status";
const std::string kScanPay = kMall + "/pos/scan_pay";
const std::string kScanStatus = kMall + "/pos/scan_pay/status";
const std::string kScanCancel = kMall + "/pos/scan_pay/cancel";
// openDisplay only accepts a display that sits on a screen with this name.
const QString kCustomerScreen = QStringLiteral("customer");

// Builds the product through the same fromJson the app uses, with stock_managed set to false.
MallProduct product(qint64 id, const char* name, const char* price) {
    return MallProduct::fromJson(
        json{{"id", id}, {"name", name}, {"sales_price", price}, {"stock_managed", false}});
}

// need_pay decides what follows the checkout. In these tests a cash order with false goes straight
// to the thanks view, and a wepay order with true goes on to a pay sheet.
json order(const char* payMethod, bool needPay, const char* total = "9.90") {
    return {{"id", 501},      {"trade_no", "PS0501"}, {"total_fee", total},
            {"pay_method", payMethod}, {"need_pay", needPay}, {"status", "unpaid"}};
}

// A QR code as the service's PNG would carry it: ZXing's, black on white.
QByteArray qrPng(const QString& text) {
    // A margin of 2 modules is kept round the code, and sizes of 0 let the writer pick its own
    // minimum size.
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                      .setMargin(2)
                                      .encode(text.toStdString(), 0, 0);
    // ToMatrix yields one byte per pixel, black or white, which fits Format_Grayscale8.
    const auto pixels = ZXing::ToMatrix<uint8_t>(bits);
    QImage code(pixels.width(), pixels.height(), QImage::Format_Grayscale8);
    // Copied row by row because QImage pads each scan line to a 4-byte boundary, so one copy of
    // the whole buffer would shift every row when the width is not a multiple of 4.
    for (int y = 0; y < pixels.height(); ++y) {
        std::copy_n(pixels.data() + y * pixels.width(), pixels.width(), code.scanLine(y));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    code.save(&buffer, "PNG");
    return png;
}

// What a phone reads in a picture: the texts of the QR codes in it.
QStringList readQr(const QImage& picture) {
    // ZXing's Lum view reads one byte per pixel, so any grab is converted first, and bytesPerLine
    // is passed as the stride because of the same row padding.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    // TryHarder makes the reader search more thoroughly, which helps with scaled-up screen grabs;
    // limiting it to QR keeps other formats out of the result.
    hints.setTryHarder(true);
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(grey.bytesPerLine()));
    QStringList texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        // Invalid results are dropped, so a picture with no readable code gives an empty list
        // rather than a blank entry.
        if (result.isValid()) {
            texts << QString::fromStdString(result.text());
        }
    }
    return texts;
}

// The cashier's window (a cart pane with the overlay), a scope against the service double, and
// a second screen on the offscreen platform for the customer.
class CustomerDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screens.available()) << "the offscreen platform takes no screens";
        // Default answers for the requests the scope makes on its own: no shop features, points
        // off and no held sales. Tests override these where they need to.
        service.on("GET", kMall + "/shop_features", Reply::envelope(json::object()));
        service.on("GET", kMall + "/pos/points/preview", Reply::envelope({{"points_enabled", false}}));
        service.on("GET", kMall + "/pos/holds", Reply::envelope({{"list", json::array()}}));
        AppScopeOptions options;
        options.config = AppConfig{service.qBaseUrl()};
        options.store = std::make_unique<FileSecureStore>(temp.path());
        // An empty log sink keeps the API client's log lines out of test output.
        options.api.logSink = [](const QString&) {};
        options.followNetwork = false;
        options.speechEngine = std::make_unique<testsupport::RecordingSpeechEngine>();
        scope = std::make_unique<AppScope>(std::move(options));
        // A cash sale is handed the exact amount; the tender dialog has tests of its own.
        CheckoutFlow::of(*scope).cashTender = testsupport::exactCashTender;

        // A fixed light theme gives the saved screenshots a stable look.
        AppTheme::applyLight(*qApp);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        pane = new CartPane(*scope);
        layout->addWidget(pane);
        host = new OverlayHost(window.get());
        // Intervals of 20 ms make the QR sheet and the scan-pay status polling react within a
        // waitUntil.
        CheckoutFlow::of(*scope).merchantQrOptions.tickInterval = std::chrono::milliseconds(20);
        CheckoutFlow::of(*scope).scanPayOptions.pollInterval = std::chrono::milliseconds(20);
        window->resize(900, 860);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // A short thanks period lets tests that wait for the display to return to idle finish
        // quickly.
        controller().options.thanksDuration = std::chrono::milliseconds(400);
    }

    void TearDown() override {
        // The window holding the pane and the host is destroyed before the scope they were built
        // from.
        window.reset();
        scope.reset();
    }

    CustomerDisplayController& controller() { return CustomerDisplayController::of(*scope); }

    // The customer's window once it is on show on the customer's screen.
    CustomerDisplay* openDisplay() {
        // Waits until the display is visible, on the customer screen and covering its whole
        // geometry. The wait's result is dropped, so callers check the pointer that comes back.
        waitUntil([&] {
            CustomerDisplay* display = controller().display();
            return display && display->isVisible() && display->screen() &&
                   display->screen()->name() == kCustomerScreen &&
                   display->geometry() == display->screen()->geometry();
        });
        return controller().display();
    }

    bool displayShows(const QString& text) {
        // Polls, since the display changes after the cart or collection state does; returns false
        // if the text never shows.
        return waitUntil([&] {
            CustomerDisplay* display = controller().display();
            return display && display->visibleTexts().contains(text);
        });
    }

    template <typename Sheet>
    Sheet* waitForSheet() {
        // Waits until the overlay's top content is of the given sheet type; returns null if it
        // never is.
        waitUntil([&] { return qobject_cast<Sheet*>(host->topContent()) != nullptr; });
        return qobject_cast<Sheet*>(host->topContent());
    }

    void click(const QString& name) {
        // The button is looked up by object name only under the top overlay, so a button of the
        // same name in a sheet below it can't be hit.
        auto* button = host->topContent()->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Destroyed in reverse order, so the window and the scope go before the temporary directory,
    // the service double and the screens they use.
    testsupport::OffscreenScreens screens;
    FakeService service;
    QTemporaryDir temp;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> window;
    // Both are owned by the window, through its layout and as its child, and are deleted with it.
    CartPane* pane = nullptr;
    OverlayHost* host = nullptr;
};

TEST_F(CustomerDisplayTest, opensFullScreenOnTheSecondScreenWithoutTakingTheKeyboard) {
    screens.plugIn(kCustomerScreen, QSize(1024, 600));
    controller().start(window.get());
    CustomerDisplay* display = openDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->screen()->name(), kCustomerScreen);
    // Full screen means exactly the plugged-in screen's rect, which begins at x 800, beside the
    // cashier's screen.
    EXPECT_EQ(display->geometry(), QRect(800, 0, 1024, 600));
    EXPECT_TRUE(display->isFullScreen());
    // With this flag, showing the display does not make it the active window; the check below
    // shows focus stays with the cashier.
    EXPECT_TRUE(display->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    // The scanner types into the cashier's window, whatever the customer's shows.
    EXPECT_EQ(QApplication::activeWindow(), window.get());
    // A fixed clock makes the idle view's time and date labels predictable.
    display->setClock([] { return QDateTime(QDate(2026, 5, 4), QTime(9, 5)); });
    EXPECT_EQ(display->view(), CustomerDisplay::View::idle);
    // The idle view shows exactly four texts, in this order: the shop title, the welcome line, the
    // time and the date.
    EXPECT_EQ(display->visibleTexts(),
              (QStringList{"Brisel商城收银台", "欢迎光临", "09:05", "5月4日 周一"}));
    testsupport::saveScreenshot(display, QStringLiteral("customer_display_idle"));
}

TEST_F(CustomerDisplayTest, withOneScreenItStaysOffAndFollowsScreensPluggedInAndOut) {
    controller().start(window.get());
    // Gives the controller time to react to start; with only one screen it must open nothing.
    QTest::qWait(50);
    EXPECT_EQ(controller().display(), nullptr);
    // Nothing is even read while there is nowhere to show it.
    EXPECT_FALSE(controller().settings().has_value());

    screens.plugIn(kCustomerScreen, QSize(1280, 800));
    ASSERT_NE(openDisplay(), nullptr);
    // A QPointer turns null when its object is deleted, so the wait below proves the display was
    // destroyed, not merely hidden.
    QPointer<CustomerDisplay> first = controller().display();

    screens.unplugAll();
    ASSERT_TRUE(waitUntil([&] { return controller().display() == nullptr && !first; }));
    // No window is left on the cashier's screen either.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<CustomerDisplay*>(top), nullptr);
    }

    // A new size on the next plug-in shows that a freshly made display takes the new screen's
    // geometry.
    screens.plugIn(kCustomerScreen, QSize(1920, 1080));
    CustomerDisplay* again = openDisplay();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->geometry().size(), QSize(1920, 1080));
}

TEST_F(CustomerDisplayTest, switchedOffItClosesAndTheChoiceIsRemembered) {
    screens.plugIn(kCustomerScreen, QSize(1024, 600));
    controller().start(window.get());
    ASSERT_NE(openDisplay(), nullptr);

    CustomerDisplaySettings off;
    off.enabled = false;
    // Spaces padded round the text and doubled inside it check that welcomeLine trims the ends and
    // collapses the middle to single spaces.
    off.welcome = QStringLiteral("  新春  快乐  ");
    testsupport::await(controller().apply(off));
    EXPECT_EQ(controller().display(), nullptr);
    FileSecureStore store(temp.path());
    // Read through a second store on the same directory, as a next run of the app would.
    EXPECT_EQ(testsupport::await(store.read(QStringLiteral("customer_display_enabled"))),
              QStringLiteral("0"));

    // A new run reads it back: still off, the welcome line kept.
    const CustomerDisplaySettings read = testsupport::await(CustomerDisplaySettings::load(store));
    EXPECT_FALSE(read.enabled);
    EXPECT_EQ(read.welcomeLine(), QStringLiteral("新春 快乐"));

    // A copy of the saved settings with only enabled changed, so the reopened display must show
    // the trimmed welcome line.
    CustomerDisplaySettings on = off;
    on.enabled = true;
    testsupport::await(controller().apply(on));
    CustomerDisplay* display = openDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->welcomeLabel()->text(), QStringLiteral("新春 快乐"));
}

TEST_F(CustomerDisplayTest, aSaleThroughTheCartPaneShowsItsLinesTotalAndThanks) {
    screens.plugIn(kCustomerScreen, QSize(1280, 800));
    controller().start(window.get());
    CustomerDisplay* display = openDisplay();
    ASSERT_NE(display, nullptr);
    // The checkout answer's total of 14.00 matches the cart: 3.50 × 2 + 8.00 − 1.00 discount =
    // 14.00.
    service.on("POST", kCheckout, Reply::envelope(order("cash", false, "14.00")));

    scope->cartNotifier().add(product(1, "可口可乐", "3.50"));
    // A name with markup in it must appear literally; every label is checked for PlainText below.
    scope->cartNotifier().add(product(2, "<b>乐事</b>薯片", "8.00"));
    ASSERT_TRUE(displayShows(QStringLiteral("<b>乐事</b>薯片")));
    EXPECT_EQ(display->view(), CustomerDisplay::View::cart);
    // newestLine is the product id of the line added or changed last, here the second product.
    EXPECT_EQ(display->newestLine(), 2);
    // The cashier raises the first line with the pane's own button: it becomes the newest.
    ASSERT_TRUE(waitUntil([&] { return partsOf(pane).rowFor(1) && partsOf(pane).rowFor(1)->isVisible(); }));
    QTest::mouseClick(partsOf(pane).rowFor(1)->plusButton(), Qt::LeftButton);
    ASSERT_TRUE(displayShows(QStringLiteral("×2")));
    EXPECT_EQ(display->newestLine(), 1);
    EXPECT_TRUE(display->lineRow(1)->property("newest").toBool());
    EXPECT_FALSE(display->lineRow(2)->property("newest").toBool());

    // A full name and phone number are given so the test can check that neither reaches the
    // customer's screen.
    Member member = Member::fromJson(json{{"id", 7},
                                          {"real_name", "张三丰"},
                                          {"phone", "13800001234"},
                                          {"member_point", 1200},
                                          {"is_mall_member", true},
                                          {"available_balance", 35}});
    scope->cartNotifier().attachMember(member);
    DiscountDraft draft;
    draft.order = AppliedDiscount{DiscountKind::amount, QStringLiteral("1")};
    draft.roundOff = RoundOffMode::jiao;
    scope->cartNotifier().applyDiscount(draft);
    // Only the surname is shown; the rest of the name is masked.
    ASSERT_TRUE(displayShows(QStringLiteral("会员 张*")));
    const QStringList texts = display->visibleTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("积分 1200　余额 ¥35.00"))) << texts.join('|').toStdString();
    // The discount is written with a minus sign character, not a hyphen.
    EXPECT_TRUE(texts.contains(QStringLiteral("−¥1.00")));
    // The customer sees the cashier's total, to the fen.
    EXPECT_EQ(display->totalLabel()->text(), partsOf(pane).totalAmount()->text());
    // Neither the phone number nor the given name may appear anywhere in the display's texts.
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains(QStringLiteral("13800001234")));
        EXPECT_FALSE(text.contains(QStringLiteral("三丰")));
    }
    // PlainText on every label means no product or member text can render as rich text.
    for (QLabel* label : display->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    testsupport::saveScreenshot(display, QStringLiteral("customer_display_cart"));

    QTest::mouseClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
    // The thanks line carries the paid total from the checkout answer.
    ASSERT_TRUE(displayShows(QStringLiteral("支付成功 ¥14.00")));
    EXPECT_EQ(display->view(), CustomerDisplay::View::thanks);
    testsupport::saveScreenshot(display, QStringLiteral("customer_display_thanks"));
    // A few seconds of thanks, then the shop again.
    ASSERT_TRUE(waitUntil([&] { return display->view() == CustomerDisplay::View::idle; }));
    EXPECT_FALSE(display->visibleTexts().contains(QStringLiteral("支付成功 ¥14.00")));
}

TEST_F(CustomerDisplayTest, theMerchantQrCodeIsTheCashiersAndItsProofShowsSuccess) {
    screens.plugIn(kCustomerScreen, QSize(1024, 600));
    controller().start(window.get());
    CustomerDisplay* display = openDisplay();
    ASSERT_NE(display, nullptr);
    const QString link = QStringLiteral("weixin://wxpay/bizpayurl?pr=display01");
    service.on("POST", kCheckout, Reply::envelope(order("wepay", true)));
    // qr_image is a PNG data URL of a code for the same link as code_url, so both screens can show
    // a decodable code.
    service.on("POST", kWechatPay,
               Reply::envelope({{"pay_record_id", 88},
                                {"amount", 9.9},
                                {"code_url", link.toStdString()},
                                {"qr_image", "data:image/png;base64," +
                                                 qrPng(link).toBase64().toStdString()}}));
    // Pending until the test lets the customer pay.
    service.on("GET", kWechatStatus, Reply::envelope({{"pay_record_status", "pending"}, {"not_pay", 9.9}}));
    scope->cartNotifier().add(product(1, "可乐", "9.90"));
    scope->cartNotifier().selectPayMethod(PayMethod::wepay);
    // Not awaited: the checkout stays in progress until the sheet's button is pressed at the end.
    auto running = partsOf(pane).sale().checkout();
    ASSERT_NE(waitForSheet<PayActionSheet>(), nullptr);
    // Choosing QR on the pay action sheet opens the merchant QR sheet.
    click(QStringLiteral("payActionQr"));
    auto* sheet = waitForSheet<MerchantQrSheet>();
    ASSERT_NE(sheet, nullptr);

    ASSERT_TRUE(displayShows(QStringLiteral("请扫码支付")));
    EXPECT_EQ(display->view(), CustomerDisplay::View::collect);
    // The customer's amount is the text the cashier's sheet shows.
    EXPECT_EQ(display->collectAmount()->text(), sheet->amountLabel()->text());
    // The same code a phone reads on both screens; larger on the customer's.
    ASSERT_TRUE(waitUntil([&] { return display->qrLabel()->isVisible(); }));
    const QImage shown = display->qrLabel()->grab().toImage();
    EXPECT_EQ(readQr(shown), QStringList{link});
    EXPECT_EQ(readQr(sheet->codeBlock()->grab().toImage()), QStringList{link});
    // The customer's code is drawn larger than the cashier's yet stays wholly inside the display
    // window.
    EXPECT_GT(display->qrLabel()->width(), sheet->codeBlock()->width());
    EXPECT_TRUE(QRect(QPoint(), display->size()).contains(display->qrLabel()->geometry()));
    testsupport::saveScreenshot(display, QStringLiteral("customer_display_qr"));

    // The next status poll, 20 ms later at most, finds the payment done.
    service.on("GET", kWechatStatus, Reply::envelope({{"pay_record_status", "success"}, {"not_pay", 0}}));
    ASSERT_TRUE(displayShows(QStringLiteral("支付成功 ¥9.90")));
    // Shown with the cashier's proof, before the cashier presses anything.
    EXPECT_EQ(sheet->status(), QStringLiteral("success"));
    // The sheet is still on top, so success reached the customer before the cashier confirmed
    // anything.
    EXPECT_EQ(host->topContent(), sheet);
    QTest::mouseClick(sheet->button(), Qt::LeftButton);
    // Pressing the sheet's button is what ends the checkout.
    ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
}

// The customer confirms on the phone, the cashier gives up and the cancel goes unanswered:
// the money may or may not have moved. Nothing on the customer's side may say it did.
TEST_F(CustomerDisplayTest, aPaymentCodeOfUnknownOutcomeShowsNothingOfSuccess) {
    screens.plugIn(kCustomerScreen, QSize(1280, 800));
    controller().start(window.get());
    CustomerDisplay* display = openDisplay();
    ASSERT_NE(display, nullptr);
    // Records each collection stage as it changes, so a paid stage that shows only briefly is
    // still caught.
    std::vector<CollectionState::Stage> stages;
    QObject::connect(&CollectionNotifier::of(*scope).state(), &StateNotifierBase::changed,
                     window.get(), [&] { stages.push_back(CollectionNotifier::of(*scope).value().stage); });
    QStringList seen;
    // Samples the display's texts every 5 ms, catching anything that shows only for a moment
    // between waits.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (CustomerDisplay* open = controller().display()) {
            seen << open->visibleTexts();
        }
    });
    watch.start(5);

    // The scan mode makes a wepay sale ask for the customer's payment code instead of showing a
    // merchant code; invalidate makes the provider read the new features.
    service.on("GET", kMall + "/shop_features", Reply::envelope({{"pos_wx_pay_mode", "scan"}}));
    scope->shopFeaturesProvider().invalidate();
    service.on("POST", kCheckout, Reply::envelope(order("wepay", true)));
    // Both the scan-pay post and every status poll answer user_paying, so the payment never
    // settles either way.
    const json paying = {{"pay_record_id", 88}, {"pay_record_status", "user_paying"}, {"not_pay", 9.9}};
    service.on("POST", kScanPay, Reply::envelope(paying));
    service.on("GET", kScanStatus, Reply::envelope(paying));
    // The cancel fails with a 500, leaving the outcome unknown.
    service.on("POST", kScanCancel, Reply::json({{"code", 500}, {"msg", "忙"}}, 500));
    scope->cartNotifier().add(product(1, "可乐", "9.90"));
    scope->cartNotifier().selectPayMethod(PayMethod::wepay);
    auto running = partsOf(pane).sale().checkout();
    auto* sheet = waitForSheet<ScanPaySheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(displayShows(QStringLiteral("请出示付款码")));
    EXPECT_EQ(display->collectAmount()->text(), QStringLiteral("¥9.90"));
    // In this mode no code is shown to the customer; the display only asks for the payment code.
    EXPECT_FALSE(display->qrLabel()->isVisible());

    auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("scanPayCodeField"));
    ASSERT_NE(field, nullptr);
    // The code is typed into the field as a scanner would type it.
    QTest::keyClicks(field, QStringLiteral("134567890123456789"));
    ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::userPaying; }));
    ASSERT_TRUE(displayShows(QStringLiteral("请在手机上完成付款")));
    sheet->_close();  // cancels first; the cancel is not answered
    ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::failed; }));
    // The failure is final: the sheet offers no retry.
    EXPECT_FALSE(sheet->retryable());
    click(QStringLiteral("scanPayClose"));
    ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
    ASSERT_TRUE(waitUntil([&] { return display->view() == CustomerDisplay::View::idle; }));
    // One last sampling window after the return to idle, before the watch stops.
    QTest::qWait(50);
    watch.stop();

    EXPECT_TRUE(std::find(stages.begin(), stages.end(), CollectionState::Stage::paid) ==
                stages.end());
    // The watch did see the paying state, so the checks below are not passing on an empty list.
    EXPECT_TRUE(seen.contains(QStringLiteral("请在手机上完成付款")));
    for (const QString& text : seen) {
        EXPECT_FALSE(text.contains(QStringLiteral("支付成功"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("谢谢"))) << text.toStdString();
    }
    EXPECT_NE(display->view(), CustomerDisplay::View::thanks);
}

// Every view, at the customer screens shops buy, filled as full as a sale gets: nothing runs
// past the window, and no text is cut.
TEST_F(CustomerDisplayTest, everyViewFitsTheCommonScreenSizes) {
    // Each round plugs in one size, fills every view, then unplugs before the next size.
    const QSize sizes[] = {{1024, 600}, {1280, 800}, {1920, 1080}};
    const QString link = QStringLiteral("weixin://wxpay/bizpayurl?pr=layout");
    for (const QSize size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        screens.plugIn(kCustomerScreen, size);
        controller().start(window.get());
        CustomerDisplay* display = openDisplay();
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(display->size(), size);

        // Each visible label with text must lie inside the display, or inside the list's content
        // widget when scrolled, and its text must fit without being cut.
        const auto checkFits = [&](const char* view) {
            QTest::qWait(30);  // new rows are shown by a posted call
            const QRect inside(QPoint(), display->size());
            for (QLabel* label : display->findChildren<QLabel*>()) {
                if (!label->isVisibleTo(display) || label->text().isEmpty()) {
                    continue;
                }
                // Rows scrolled out of the list are in view by scrolling, not cut.
                if (display->linesArea()->isAncestorOf(label)) {
                    const QRect inList(label->mapTo(display->linesArea()->widget(), QPoint()),
                                       label->size());
                    EXPECT_TRUE(QRect(QPoint(), display->linesArea()->widget()->size())
                                    .contains(inList))
                        << view << " " << label->text().toStdString();
                } else {
                    const QRect rect(label->mapTo(display, QPoint()), label->size());
                    EXPECT_TRUE(inside.contains(rect)) << view << " " << label->text().toStdString();
                }
                const QFontMetrics metrics(label->font());
                // A wrapped label must be tall enough for its text at its current width, with 1
                // pixel of slack for rounding; any other label must be wide enough for the text's
                // advance.
                if (label->wordWrap()) {
                    EXPECT_LE(label->heightForWidth(label->width()), label->height() + 1)
                        << view << " " << label->text().toStdString();
                } else {
                    EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width())
                        << view << " " << label->text().toStdString();
                }
            }
        };

        // A clock set late in the day and the year gives the longest time and date texts.
        display->setClock([] { return QDateTime(QDate(2026, 12, 31), QTime(23, 59)); });
        ASSERT_TRUE(waitUntil([&] { return display->view() == CustomerDisplay::View::idle; }));
        checkFits("idle");

        for (int id = 1; id <= 24; ++id) {
            // Ids not divisible by 3 get the long name, so two lines in three carry it, all at a
            // four-digit price.
            scope->cartNotifier().add(product(id, id % 3 ? "农夫山泉饮用天然水 550ml 整箱装 24 瓶" : "可乐", "1234.56"));
        }
        scope->cartNotifier().setQuantity(24, 999);
        scope->cartNotifier().attachMember(Member::fromJson(
            json{{"id", 7}, {"real_name", "欧阳娜娜"}, {"member_point", 123456789},
                 {"is_mall_member", true}, {"available_balance", 99999999.99}}));
        DiscountDraft draft;
        draft.order = AppliedDiscount{DiscountKind::amount, QStringLiteral("1000")};
        draft.roundOff = RoundOffMode::yuan;
        scope->cartNotifier().applyDiscount(draft);
        ASSERT_TRUE(waitUntil([&] { return display->view() == CustomerDisplay::View::cart; }));
        // The last line's row must exist and be shown before the fit check runs.
        ASSERT_TRUE(waitUntil([&] { return display->lineRow(24) && display->lineRow(24)->isVisible(); }));
        checkFits("cart");
        // The newest line is scrolled into view.
        QWidget* newest = display->lineRow(24);
        // Taken before the wait only to report where the row started if it never scrolls into
        // view.
        const QRect inViewport(newest->mapTo(display->linesArea()->viewport(), QPoint()),
                               newest->size());
        ASSERT_TRUE(waitUntil([&] {
            const QRect now(newest->mapTo(display->linesArea()->viewport(), QPoint()), newest->size());
            return display->linesArea()->viewport()->rect().contains(now);
        })) << inViewport.y();
        testsupport::saveScreenshot(display, QStringLiteral("customer_display_cart_%1x%2")
                                                 .arg(size.width()).arg(size.height()));
        // The cart is cleared so the collection views follow on their own.
        scope->cartNotifier().clear();

        CollectionNotifier& collection = CollectionNotifier::of(*scope);
        // The collection views are driven straight through the notifier, with a record id that
        // differs for each screen width.
        collection.showMerchantQr(900 + size.width(), Money(99999999), QStringLiteral("data:image/png;base64,") +
                                  QString::fromLatin1(qrPng(link).toBase64()), link);
        ASSERT_TRUE(waitUntil([&] { return display->view() == CustomerDisplay::View::collect; }));
        checkFits("qr");
        EXPECT_TRUE(QRect(QPoint(), display->size()).contains(
            QRect(display->qrLabel()->mapTo(display, QPoint()), display->qrLabel()->size())));
        EXPECT_EQ(readQr(display->qrLabel()->grab().toImage()), QStringList{link});
        testsupport::saveScreenshot(display, QStringLiteral("customer_display_qr_%1x%2")
                                                 .arg(size.width()).arg(size.height()));
        // Moving from customer paying to asking for a payment code turns the collect view from the
        // QR code to the payment-code prompt.
        collection.customerPaying(900 + size.width());
        collection.askForPaymentCode(900 + size.width(), Money(99999999));
        ASSERT_TRUE(displayShows(QStringLiteral("请出示付款码")));
        checkFits("payment code");
        collection.paid(900 + size.width(), Money(99999999));
        ASSERT_TRUE(waitUntil([&] { return display->view() == CustomerDisplay::View::thanks; }));
        checkFits("thanks");
        // Unplugging makes the next size start again from no display.
        screens.unplugAll();
        ASSERT_TRUE(waitUntil([&] { return controller().display() == nullptr; }));
    }
}

}  // namespace
