#include "data/repositories/pos_shift_repository.h"
#include "core/navigation/overlay_host.h"
#include "data/repositories/pos_hold_repository.h"
#include "features/auth/login_page.h"
#include "features/cart/cart_pane.h"
#include "features/catalog/catalog_model.h"
#include "features/catalog/catalog_pane.h"
#include "features/checkout/cash_tender_dialog.h"
#include "features/checkout/checkout_flow.h"
#include "features/cart/discount_sheet.h"
#include "features/holds/holds_sheet.h"
#include "features/members/member_sheet.h"
#include "features/checkout/pay_sheet.h"
#include "features/checkout/scan_pay_sheet.h"
#include "features/checkout/merchant_qr_sheet.h"
#include "features/workspace/pos_page.h"
#include "sim_server.h"
#include "state/async_holder.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/catalog_provider.h"
#include "support/app_harness.h"
#include "support/cart_parts.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::partsOf;
using testsupport::AppHarness;
using testsupport::waitUntil;

namespace {

// A whole day at the counter against the real simulator: a member cart with a discount is
// held, another customer is served, the held cart comes back and is paid, and the hold box
// is empty afterwards. Every step goes through the real widgets and keys.
class SaleEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimOptions options{.port = 0, .dataDir = dataDir.path().toStdString()};
        // The simulated customer confirms on the phone, and pays a shown code, quickly.
        options.scanPayDelay = std::chrono::milliseconds(600);
        options.qrPayDelay = std::chrono::milliseconds(600);
        server = std::make_unique<sim::SimServer>(options);
        server->start();
        app = std::make_unique<AppHarness>(QString::fromStdString(server->baseUrl()));
        app->start();
        ASSERT_NE(app->waitForPage<LoginPage>(), nullptr);
        auto* account = app->find<QLineEdit>(QStringLiteral("accountField"));
        auto* password = app->find<QLineEdit>(QStringLiteral("passwordField"));
        account->setFocus();
        QTest::keyClicks(account, QStringLiteral("admin"));
        QTest::keyClicks(password, QStringLiteral("admin123"));
        QTest::keyClick(password, Qt::Key_Return);
        page = app->waitForPage<PosPage>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(waitUntil(
            [&] { return page->catalogPane()->status() == AsyncStatus::loaded; }));
        pane = page->cartPane();
        host = app->window->overlay();
    }

    QString codeOf(qint64 productId) {
        for (const MallProduct& p : app->scope->catalogProvider().state().value()->products) {
            if (p.id == productId) {
                return p.codes.front();
            }
        }
        return {};
    }

    void scan(qint64 productId) {
        ASSERT_TRUE(waitUntil([&] { return page->catalogPane()->searchField()->hasFocus(); }));
        QTest::keyClicks(QApplication::focusWidget(), codeOf(productId));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    void key(int code) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(code)); }

    void closeSuccess() {
        ASSERT_TRUE(waitUntil([&] {
            QWidget* top = host->topContent();
            return top && top->objectName() == QStringLiteral("paymentSuccessDialog");
        }));
        QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("doneButton")),
                          Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    }

    const CartState& cart() { return app->scope->cartProvider().value(); }

    // Cash is taken only in a running shift.
    void openTill() { testsupport::await(PosShiftRepository(app->scope->api()).open(QString(), Money(0))); }

    QTemporaryDir dataDir;
    std::unique_ptr<sim::SimServer> server;
    std::unique_ptr<AppHarness> app;
    PosPage* page = nullptr;
    CartPane* pane = nullptr;
    OverlayHost* host = nullptr;
};

TEST_F(SaleEndToEndTest, holdADiscountedMemberCartServeAnotherResumeAndPayIt) {
    openTill();
    // 可口可乐 twice (member price 3.00) and 德芙巧克力 (member price 7.90).
    scan(1);
    scan(1);
    scan(13);
    ASSERT_EQ(cart().lines.size(), 2u);

    // F2: the member sheet; search 张伟 by phone and take the row.
    key(Qt::Key_F2);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MemberSheet*>(host->topContent()); }));
    auto* members = qobject_cast<MemberSheet*>(host->topContent());
    QTest::keyClicks(members->findChild<QLineEdit*>(), QStringLiteral("13800000001"));
    QTest::keyClick(members->findChild<QLineEdit*>(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return members->results().size() == 1; }));
    OverlayHost::finish(members, members->results().front());
    ASSERT_TRUE(waitUntil([&] { return cart().member && cart().member->id == 1; }));
    EXPECT_EQ(cart().payableFee(), Money(300 * 2 + 790));

    // F3: the discount sheet, whole order 9 折 rounded to the jiao.
    key(Qt::Key_F3);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<DiscountSheet*>(host->topContent()); }));
    auto* discount = qobject_cast<DiscountSheet*>(host->topContent());
    QTest::keyClicks(discount->valueField(), QStringLiteral("90"));
    QTest::mouseClick(discount->roundOffPills()[1], Qt::LeftButton);
    const QString confirmText = discount->confirmButton()->text();
    QTest::mouseClick(discount->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return cart().discount.order.has_value(); }));
    const Money held = cart().payableFee();
    EXPECT_EQ(confirmText, QStringLiteral("确定 实收 %1").arg(held.display()));
    EXPECT_EQ(partsOf(pane).checkoutButton()->text(), QStringLiteral("结算 %1").arg(held.display()));

    // F4: hold it.
    key(Qt::Key_F4);
    ASSERT_TRUE(waitUntil([&] { return cart().isEmpty(); }));
    EXPECT_TRUE(host->toastText().startsWith(QStringLiteral("已挂单 ")));
    ASSERT_TRUE(waitUntil([&] { return partsOf(pane).resumeButton()->text() == QStringLiteral("取单 (1)"); }));

    // The next customer pays cash for a bottle of water.
    scan(4);
    key(Qt::Key_F12);
    closeSuccess();
    EXPECT_TRUE(cart().isEmpty());

    // F5: the hold box; resume the held cart.
    key(Qt::Key_F5);
    ASSERT_TRUE(waitUntil([&] {
        auto* box = qobject_cast<HoldsSheet*>(host->topContent());
        return box && box->rows().size() == 1;
    }));
    auto* box = qobject_cast<HoldsSheet*>(host->topContent());
    QTest::mouseClick(box->rows().front()->findChild<QPushButton*>(QStringLiteral("holdResume")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return cart().isNotEmpty(); }));
    EXPECT_TRUE(cart().holdId.has_value());
    EXPECT_TRUE(host->toastText().startsWith(QStringLiteral("已取单 ")));
    // The member comes back, read again from the service; the discounts with it.
    ASSERT_TRUE(waitUntil([&] { return cart().member && cart().member->balanceKnown; }));
    EXPECT_EQ(cart().member->id, 1);
    EXPECT_EQ(cart().totalQuantity(), 3);
    EXPECT_EQ(cart().payableFee(), held);
    testsupport::saveScreenshot(app->window.get(), QStringLiteral("e2e_resumed_member_cart"));

    // Pay it; the box is empty afterwards.
    key(Qt::Key_F12);
    closeSuccess();
    EXPECT_TRUE(cart().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return partsOf(pane).resumeButton()->text() == QStringLiteral("取单"); }));
    EXPECT_TRUE(testsupport::await(PosHoldRepository(app->scope->api()).list()).isEmpty());
}

// WeChat sales of a QR shop: a refused payment code, then one the customer confirms on the
// phone; then a code shown on the screen that the simulated customer pays.
TEST_F(SaleEndToEndTest, wechatByPaymentCodeAndByMerchantQr) {
    QTest::mouseClick(partsOf(pane).payMethodPill(PayMethod::wepay), Qt::LeftButton);
    scan(2);
    key(Qt::Key_F12);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<PayActionSheet*>(host->topContent()); }));
    QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("payActionScan")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ScanPaySheet*>(host->topContent()); }));
    auto* sheet = qobject_cast<ScanPaySheet*>(host->topContent());
    // The scanner types into the sheet's field; 18 digits submit by themselves.
    auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("scanPayCodeField"));
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("154567890123456789"));
    ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::failed; }));
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("scanPayRestart")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::waiting; }));
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("134567890123456789"));
    ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::userPaying; }));
    ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::success; }));
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("scanPayDone")),
                      Qt::LeftButton);
    closeSuccess();
    ASSERT_TRUE(waitUntil([&] { return !app->speechEngine->spoken.empty(); }));
    EXPECT_EQ(app->speechEngine->spoken.back(), QStringLiteral("微信收款三元五角"));

    // The merchant QR code, paid by the simulated customer.
    scan(2);
    key(Qt::Key_F12);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<PayActionSheet*>(host->topContent()); }));
    QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("payActionQr")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MerchantQrSheet*>(host->topContent()); }));
    auto* qr = qobject_cast<MerchantQrSheet*>(host->topContent());
    EXPECT_TRUE(qr->codeBlock()->pixmap().toImage().width() > 0);
    ASSERT_TRUE(waitUntil([&] { return qr->status() == QStringLiteral("success"); },
                          std::chrono::seconds(15)));
    QTest::mouseClick(qr->button(), Qt::LeftButton);
    closeSuccess();
    EXPECT_TRUE(cart().isEmpty());
}

}  // namespace

namespace {

// A cash customer at the counter: "lc" and Enter add 绿茶 although another product's
// initials hold "lc"; the cash handed over is typed before the order is booked, the change
// shows large and again in the success dialog; the tile's stock follows the sale without
// the catalogue being read again.
TEST_F(SaleEndToEndTest, cashWithChangeAndTheTileFollowsTheSale) {
    openTill();
    CheckoutFlow::of(*app->scope).cashTender = nullptr;
    const auto stockOf = [&](const QString& name) -> std::optional<double> {
        for (const MallProduct& p : app->scope->catalogProvider().state().value()->products) {
            if (p.name == name) {
                return p.stock;
            }
        }
        return std::nullopt;
    };
    const std::optional<double> before = stockOf(QStringLiteral("绿茶"));
    ASSERT_TRUE(before.has_value());
    QSignalSpy reloads(&app->scope->catalogProvider(), &AsyncHolderBase::changed);

    ASSERT_TRUE(waitUntil([&] { return page->catalogPane()->searchField()->hasFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("lc"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return cart().lines.size() == 1; }));
    EXPECT_EQ(cart().lines[0].product.name, QStringLiteral("绿茶"));
    const Money due = cart().payableFee();

    key(Qt::Key_F12);
    ASSERT_TRUE(waitUntil([&] {
        auto* dialog = qobject_cast<CashTenderDialog*>(host->topContent());
        return dialog && dialog->field()->hasFocus();
    }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("10"));
    EXPECT_EQ(host->topContent()->findChild<QLabel*>(QStringLiteral("tenderChange"))->text(),
              (Money(1000) - due).display());
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        QWidget* top = host->topContent();
        return top && top->objectName() == QStringLiteral("paymentSuccessDialog") &&
               top->isVisible();
    }));
    EXPECT_EQ(host->topContent()->findChild<QLabel*>(QStringLiteral("successTendered"))->text(),
              QStringLiteral("实收 ¥10.00"));
    EXPECT_EQ(host->topContent()->findChild<QLabel*>(QStringLiteral("successChange"))->text(),
              QStringLiteral("找零 %1").arg((Money(1000) - due).display()));
    testsupport::saveScreenshot(app->window.get(), QStringLiteral("cash_sale_with_change"));
    closeSuccess();

    EXPECT_EQ(stockOf(QStringLiteral("绿茶")), *before - 1);
    EXPECT_EQ(reloads.count(), 0);
    CatalogModel* model = page->catalogPane()->model();
    bool shown = false;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->productAt(row).name == QStringLiteral("绿茶")) {
            shown = true;
            EXPECT_EQ(model->data(model->index(row), CatalogModel::StockTextRole).toString(),
                      QStringLiteral("库存 %1瓶").arg(QString::number(*before - 1, 'g', 15)));
        }
    }
    EXPECT_TRUE(shown);
}

}  // namespace
