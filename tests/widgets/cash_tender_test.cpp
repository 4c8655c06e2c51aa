/*
 * Widget tests for paying cash at checkout. A table test checks the suggested note amounts on
 * their own. The fixture builds an AppScope against a FakeService and shows a CartPane with an
 * OverlayHost in a real window. It fills the cart with ¥3.50 + ¥20.00, so ¥23.50 is due in every
 * test. Each test clicks checkout through openTender, types into the dialog's focused field, and
 * reads labels by object name from whatever the host shows on top. Each test registers its own
 * checkout POST reply, then checks that nothing is posted until an amount covering the due is
 * confirmed.
 */
#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "core/theme/app_theme.h"
#include "features/cart/cart_pane.h"
#include "features/checkout/cash_tender_dialog.h"
#include "features/checkout/checkout_flow.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "support/async.h"
#include "support/cart_parts.h"
#include "support/fake_service.h"
#include "support/recording_speech_engine.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testsupport::partsOf;
using nlohmann::json;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Path prefix shared by the endpoints this file stubs; kCheckout is the one POST that books a
// sale.
const std::string kMall = "/api/merchant/mall/v1";
const std::string kCheckout = kMall + "/pos/checkout";

// Builds a product from the same JSON shape the service sends; the price is a decimal string, read
// by MallProduct::fromJson.
MallProduct product(qint64 id, const char* name, const char* price) {
    return MallProduct::fromJson(
        json{{"id", id}, {"name", name}, {"sales_price", price}, {"stock_managed", false}});
}

// A paid cash order as the service answers it; total is left open so a test can make the service's
// total differ from the cart's ¥23.50.
json cashOrder(const char* total) {
    return {{"id", 601},          {"trade_no", "PS0601"}, {"total_fee", total},
            {"pay_method", "cash"}, {"need_pay", false},  {"status", "paid"}};
}

// Amounts are in fen. The table expects the exact due first, then the smallest multiples of ¥10,
// ¥50 and ¥100 (1000, 5000, 10000 fen) at or above it, with repeats dropped: 12050 gives 13000,
// 15000, 20000, while 4500 gives 5000 twice and keeps it once.
TEST(CashTenderSuggestionsTest, theExactAmountThenTheNextNotesEachOnce) {
    const struct {
        qint64 due;
        std::vector<qint64> notes;
    } cases[] = {
        {2350, {2350, 3000, 5000, 10000}},
        {3000, {3000, 5000, 10000}},  // a round ¥30 is not offered twice
        {4500, {4500, 5000, 10000}},
        {10000, {10000}},
        {12050, {12050, 13000, 15000, 20000}},
        {1, {1, 1000, 5000, 10000}},
        {0, {0}},
    };
    for (const auto& c : cases) {
        std::vector<qint64> got;
        // Money is built from fen and read back with fen(), so the comparison is exact integers
        // and no rounding is involved.
        for (const Money note : cashTenderSuggestions(Money(c.due))) {
            got.push_back(note.fen());
        }
        // Streaming the due amount names the failing row, since all rows share one EXPECT.
        EXPECT_EQ(got, c.notes) << c.due;
    }
}

class CashTenderTest : public ::testing::Test {
protected:
    // Only shop features and held orders are answered here; each test adds its own checkout reply,
    // so an unexpected POST has no answer to hide behind.
    void SetUp() override {
        service.on("GET", kMall + "/shop_features", Reply::envelope(json::object()));
        service.on("GET", kMall + "/pos/holds", Reply::envelope({{"list", json::array()}}));
        AppScopeOptions options;
        options.config = AppConfig{service.qBaseUrl()};
        // Storage lives in a temporary directory that is removed with the fixture, so nothing one
        // test stores is seen by the next.
        options.store = std::make_unique<FileSecureStore>(temp.path());
        // Log lines from the API layer are discarded to keep test output quiet.
        options.api.logSink = [](const QString&) {};
        options.followNetwork = false;
        // Speech goes to a recording engine instead of the platform's.
        options.speechEngine = std::make_unique<testsupport::RecordingSpeechEngine>();
        scope = std::make_unique<AppScope>(std::move(options));

        // The theme is applied before any widget is built, so sizes and colours match what the
        // program shows.
        AppTheme::applyLight(*qApp);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        pane = new CartPane(*scope);
        layout->addWidget(pane);
        // The overlay host is parented to the window; it is where the tender and success dialogs
        // appear.
        host = new OverlayHost(window.get());
        window->resize(900, 860);
        window->show();
        QApplication::setActiveWindow(window.get());
        // An ASSERT in SetUp stops the test if the window never appears, since every step after it
        // needs real focus and layout.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // ¥3.50 + ¥20.00: the ¥23.50 due that every test's figures derive from.
        scope->cartNotifier().add(product(1, "可乐", "3.50"));
        scope->cartNotifier().add(product(2, "礼盒", "20.00"));
    }

    // The window and its pane go before the scope they were built from.
    void TearDown() override {
        window.reset();
        scope.reset();
    }

    // Clicks checkout and waits until the dialog's field is visible and focused, because type()
    // sends keys to the focus widget. If the wait times out it returns null, which callers assert
    // against.
    CashTenderDialog* openTender() {
        QTest::mouseClick(partsOf(pane).checkoutButton(), Qt::LeftButton);
        waitUntil([&] {
            auto* dialog = qobject_cast<CashTenderDialog*>(host->topContent());
            return dialog && dialog->field()->isVisible() && dialog->field()->hasFocus();
        });
        return qobject_cast<CashTenderDialog*>(host->topContent());
    }

    // A missing label yields an empty string, so the comparison fails instead of dereferencing
    // null.
    QString text(const QString& name) {
        auto* label = host->topContent()->findChild<QLabel*>(name);
        return label ? label->text() : QString();
    }

    // Keys go to whichever widget holds focus; tests check the field keeps it after a quick button
    // is clicked.
    void type(const QString& keys) { QTest::keyClicks(QApplication::focusWidget(), keys); }

    FakeService service;
    QTemporaryDir temp;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> window;
    CartPane* pane = nullptr;
    OverlayHost* host = nullptr;
};

// The cashier types what the customer handed over and presses Enter: the change shows
// before anything is booked, and the success dialog repeats both figures.
TEST_F(CashTenderTest, cashIsCountedBeforeTheOrderIsBookedAndTheChangeShown) {
    service.on("POST", kCheckout, Reply::envelope(cashOrder("23.50")));
    CashTenderDialog* dialog = openTender();
    ASSERT_NE(dialog, nullptr);
    // Opening the dialog posts nothing: the order is booked only after the cash is counted.
    EXPECT_TRUE(service.requests("POST", kCheckout).empty());
    EXPECT_EQ(text(QStringLiteral("tenderDue")), QStringLiteral("应收 ¥23.50"));
    // The due amount stands selected: the first digit replaces it.
    type(QStringLiteral("50"));
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("50"));
    EXPECT_EQ(text(QStringLiteral("tenderChangeCaption")), QStringLiteral("找零"));
    // 50.00 − 23.50 = 26.50.
    EXPECT_EQ(text(QStringLiteral("tenderChange")), QStringLiteral("¥26.50"));
    testsupport::saveScreenshot(window.get(), QStringLiteral("cash_tender"));
    // Enter in the field confirms the tender.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    ASSERT_TRUE(waitUntil([&] {
        return host->topContent() &&
               host->topContent()->objectName() == QStringLiteral("paymentSuccessDialog") &&
               host->topContent()->isVisible();
    }));
    const auto sent = service.requests("POST", kCheckout);
    ASSERT_EQ(sent.size(), 1u);
    // One POST only, and it names the cash method.
    EXPECT_EQ(json::parse(sent[0].body).at("pay_method"), "cash");
    EXPECT_EQ(text(QStringLiteral("successTendered")), QStringLiteral("实收 ¥50.00"));
    EXPECT_EQ(text(QStringLiteral("successChange")), QStringLiteral("找零 ¥26.50"));
    // A booked sale empties the cart.
    EXPECT_TRUE(scope->cartProvider().value().isEmpty());
    testsupport::saveScreenshot(window.get(), QStringLiteral("cash_sale_change"));
}

// Too little is never taken (Enter does nothing, the button is off, what is missing shows
// instead of a negative change); a quick button fills in a note; going back books nothing
// and leaves the cart as it was, free to change.
TEST_F(CashTenderTest, tooLittleIsNeverTakenAndGoingBackBooksNothing) {
    service.on("POST", kCheckout, Reply::envelope(cashOrder("23.50")));
    CashTenderDialog* dialog = openTender();
    ASSERT_NE(dialog, nullptr);
    type(QStringLiteral("20"));
    // 20.00 is below 23.50, so the caption switches to what is missing, 23.50 − 20.00 = 3.50,
    // instead of a negative change.
    EXPECT_EQ(text(QStringLiteral("tenderChangeCaption")), QStringLiteral("还差"));
    EXPECT_EQ(text(QStringLiteral("tenderChange")), QStringLiteral("¥3.50"));
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    // Enter with too little does nothing; the check that no POST went out comes further down.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Letters and a third decimal never get into the field.
    type(QStringLiteral("x.123"));
    // Starting from "20": "x" is refused, ".12" is taken, and the third decimal "3" is refused,
    // giving 20.12.
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("20.12"));

    // A barcode scanned into the field by mistake: its first digits and Enter book nothing.
    dialog->field()->selectAll();
    type(QStringLiteral("6901234567890"));
    EXPECT_EQ(text(QStringLiteral("tenderChangeCaption")), QStringLiteral("实收金额过大，请核对"));
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(service.requests("POST", kCheckout).empty());
    // The dialog is still on top: neither Enter opened anything.
    EXPECT_EQ(host->topContent(), dialog);

    auto* quick = dialog->findChild<QPushButton*>(QStringLiteral("tenderQuick1"));
    ASSERT_NE(quick, nullptr);
    // tenderQuick1 is the second suggestion for 2350 fen, that is 3000, shown as ¥30.00.
    EXPECT_EQ(quick->text(), QStringLiteral("¥30.00"));
    QTest::mouseClick(quick, Qt::LeftButton);
    // 30.00 − 23.50 = 6.50.
    EXPECT_EQ(text(QStringLiteral("tenderChange")), QStringLiteral("¥6.50"));
    EXPECT_TRUE(dialog->field()->hasFocus());
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("tenderQuick0"))->text(),
              QStringLiteral("¥23.50 正好"));

    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("tenderCancel")),
                      Qt::LeftButton);
    // Cancel closes every overlay.
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    EXPECT_TRUE(service.requests("POST", kCheckout).empty());
    EXPECT_EQ(scope->cartProvider().value().lines.size(), 2u);
    EXPECT_FALSE(scope->cartNotifier().isLocked());
    EXPECT_FALSE(partsOf(pane).sale().isCheckingOut());
    // The cart still accepts an add, so going back left it unlocked.
    EXPECT_TRUE(scope->cartNotifier().add(product(3, "薯片", "5.00")));
}

// Every quick button has the room its text asks for: "¥23.50 正好" is read whole, not cut.
TEST_F(CashTenderTest, theQuickButtonsShowTheirAmountsWhole) {
    CashTenderDialog* dialog = openTender();
    ASSERT_NE(dialog, nullptr);
    // The pattern matches tenderQuick0 to tenderQuick9.
    const auto buttons = dialog->findChildren<QPushButton*>(
        QRegularExpression(QStringLiteral("^tenderQuick\\d$")));
    // 2350 fen gives four suggestions: 2350, 3000, 5000, 10000.
    ASSERT_EQ(buttons.size(), 4);
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->text().toStdString());
        // Sizes are only compared once the button is shown and laid out.
        ASSERT_TRUE(waitUntil([&] { return button->isVisible(); }));
        // A width at least the size hint means the label is not cut.
        EXPECT_GE(button->width(), button->sizeHint().width());
        EXPECT_GE(button->height(), button->sizeHint().height());
    }
}

// The service's total is the truth: when it asks more than was counted (points it allowed
// fewer of), the dialog asks for the rest instead of showing a negative change.
TEST_F(CashTenderTest, aServiceTotalAboveTheCashAsksForTheRest) {
    // The service books ¥25.00, more than the cart's ¥23.50.
    service.on("POST", kCheckout, Reply::envelope(cashOrder("25.00")));
    ASSERT_NE(openTender(), nullptr);
    // Enter straight away takes the due amount the field opens with, ¥23.50.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        return host->topContent() &&
               host->topContent()->objectName() == QStringLiteral("paymentSuccessDialog");
    }));
    EXPECT_EQ(text(QStringLiteral("successTendered")), QStringLiteral("实收 ¥23.50"));
    // 25.00 − 23.50 = 1.50 is asked for instead of a negative change.
    EXPECT_EQ(text(QStringLiteral("successChange")), QStringLiteral("还需收 ¥1.50"));
}

}  // namespace
