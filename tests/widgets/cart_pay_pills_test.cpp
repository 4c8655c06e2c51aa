#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "core/utils/pos_discount.h"
#include "features/cart/cart_pane.h"
#include "features/workspace/cart_bar.h"
#include "features/workspace/pos_page.h"
#include "state/cart_notifier.h"
#include "support/app_harness.h"
#include "support/cart_parts.h"
#include "support/fake_service.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

using testsupport::AppHarness;
using testsupport::partsOf;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

MallProduct product(qint64 id, const char* name, const char* price) {
    return MallProduct::fromJson(nlohmann::json{
        {"id", id}, {"name", name}, {"sales_price", price}, {"stock_managed", false}});
}

// Where each payment pill sits in the window, as "x,y wxh" by the pill's label.
std::map<std::string, std::string> pillPlaces(QWidget* pane) {
    std::map<std::string, std::string> places;
    for (const PayMethod::Value method : PayMethod::values()) {
        QPushButton* pill = partsOf(pane).payMethodPill(method);
        const QPoint at = pill->mapTo(pane->window(), QPoint(0, 0));
        places[pill->text().toStdString()] = QStringLiteral("%1,%2 %3x%4")
                                                 .arg(at.x())
                                                 .arg(at.y())
                                                 .arg(pill->width())
                                                 .arg(pill->height())
                                                 .toStdString();
    }
    return places;
}

// Lets every layout the last change asked for run, as the next frame would.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

// A cashier reaching for a payment pill right after a discount must find it where it was:
// the rows the discount shows (its amount beside the 优惠 button, the 优惠 line of the totals)
// must not push the pills up, in the workspace's column or in the compact cart sheet.
class CartPayPillsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        service.on("GET", "/api/merchant/common/v1/admins/info",
                   Reply::envelope({{"name", "小王"}, {"current_shop", {{"id", 1}}}}));
        service.on("GET", "/api/merchant/mall/v1/*", Reply::envelope(nlohmann::json::array()));
        // The shop uses points: the member's entry shows beneath the totals too.
        service.on("GET", "/api/merchant/mall/v1/pos/points/preview",
                   Reply::envelope({{"points_enabled", true}, {"member_points", 900},
                                    {"deduction_ratio", 100}, {"max_deduction_points", 300},
                                    {"max_deduction_amount", 3}}));
        app = std::make_unique<AppHarness>(service.qBaseUrl());
        FileSecureStore store(app->storeDir());
        testsupport::await(store.write(QStringLiteral("auth_token"), QStringLiteral("t")));
        app->start();
        page = app->waitForPage<PosPage>();
        ASSERT_NE(page, nullptr);
    }

    bool compact() const { return GetParam(); }

    // The pane the cashier works in: the column beside the catalogue, or the cart sheet.
    QWidget* openPane() {
        const int width = compact() ? 800 : 1200;
        app->window->resize(width, 760);
        if (!waitUntil([&] { return page->width() == width; })) {
            return nullptr;
        }
        if (!compact()) {
            return page->cartPane();
        }
        QTest::mouseClick(page->cartBar(), Qt::LeftButton);
        OverlayHost* host = app->window->overlay();
        if (!waitUntil([&] { return qobject_cast<CartPane*>(host->topContent()) != nullptr; })) {
            return nullptr;
        }
        return host->topContent();
    }

    testsupport::FakeService service;
    std::unique_ptr<AppHarness> app;
    PosPage* page = nullptr;
};

TEST_P(CartPayPillsTest, applyingADiscountMovesNoPaymentPill) {
    CartNotifier& cart = app->scope->cartNotifier();
    cart.add(product(1, "可乐", "3.50"));
    cart.add(product(2, "薯片", "8"));
    cart.attachMember(Member::fromJson(nlohmann::json{{"id", 7},
                                                      {"nickname", "李雷"},
                                                      {"is_mall_member", true},
                                                      {"is_active_member", true},
                                                      {"available_balance", "50.00"},
                                                      {"member_point", 900}}));
    QWidget* pane = openPane();
    ASSERT_NE(pane, nullptr);
    // A line ticked, as a cashier does before a discount of that line alone: the hint says so.
    partsOf(pane).selection().toggle(2);
    // Points used too: the pane in its fullest state.
    ASSERT_TRUE(waitUntil([&] { return partsOf(pane).points().preview().has_value(); }));
    partsOf(pane).points().setUsed(100);
    ASSERT_TRUE(waitUntil([&] {
        return partsOf(pane).pointsEntry()->isVisible() && partsOf(pane).pointsRows()->isVisible() &&
               partsOf(pane).payMethodPill(PayMethod::cash)->isVisible();
    }));
    settle();
    const std::map<std::string, std::string> before = pillPlaces(pane);
    const QRect paneBefore(pane->mapTo(pane->window(), QPoint(0, 0)), pane->size());

    DiscountDraft draft;
    draft.lines.insert(2, AppliedDiscount{DiscountKind::percent, QStringLiteral("80")});
    draft.order = AppliedDiscount{DiscountKind::amount, QStringLiteral("1")};
    cart.applyDiscount(draft);
    ASSERT_TRUE(waitUntil([&] {
        return partsOf(pane).discountSummaryRow()->isVisible() &&
               partsOf(pane).discountAmount()->isVisible();
    }));
    settle();
    EXPECT_EQ(partsOf(pane).discountAmount()->text(), QStringLiteral("−¥2.60"));
    EXPECT_EQ(QRect(pane->mapTo(pane->window(), QPoint(0, 0)), pane->size()), paneBefore);
    EXPECT_EQ(pillPlaces(pane), before) << "applied";

    // Taking the discount off again moves nothing either.
    cart.applyDiscount(DiscountDraft{});
    ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).discountAmount()->isVisible(); }));
    settle();
    EXPECT_EQ(pillPlaces(pane), before) << "removed";

    // The room kept for the discount is not taken from the totals: with the discount on again,
    // every amount shows whole, the main button too.
    cart.applyDiscount(draft);
    ASSERT_TRUE(waitUntil([&] { return partsOf(pane).discountSummaryRow()->isVisible(); }));
    settle();
    EXPECT_EQ(pillPlaces(pane), before) << "applied again";
    const QRect button(partsOf(pane).checkoutButton()->mapTo(pane, QPoint(0, 0)),
                       partsOf(pane).checkoutButton()->size());
    EXPECT_TRUE(pane->rect().contains(button)) << button.bottom();
    for (QLabel* amount :
         {partsOf(pane).subtotalAmount(), partsOf(pane).discountSummaryAmount(),
          partsOf(pane).totalAmount(), partsOf(pane).pointsDeductionAmount(),
          partsOf(pane).finalAmount(), partsOf(pane).discountHint()}) {
        EXPECT_GE(amount->height(), amount->sizeHint().height())
            << amount->objectName().toStdString() << " is squeezed";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CartPayPillsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "compactSheet" : "column");
                         });

}  // namespace
