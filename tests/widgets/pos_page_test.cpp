/*
 * Runs the full app through AppHarness against a fake service to exercise the point-of-sale
 * workspace page. It checks how the page switches between a wide layout with a cart column and a
 * compact layout with a cart bar that opens the cart as a sheet, that signing out empties the
 * cart, how keyboard focus returns to the catalogue search field, and that every function-menu
 * entry gives a visible answer. SheetFrame is also tested on its own for its button behaviour and
 * for never taking the keyboard away from its window. Each fixture test starts with a stored token
 * and waits for the PosPage before doing anything.
 */
#include "features/auth/login_page.h"
#include "features/workspace/cart_bar.h"
#include "core/navigation/overlay_host.h"
#include "features/cart/cart_line_row.h"
#include "features/cart/cart_pane.h"
#include "features/catalog/catalog_pane.h"
#include "features/workspace/pos_page.h"
#include "features/workspace/function_menu.h"
#include "features/workspace/pos_top_bar.h"
#include "features/common/sheet_frame.h"
#include "state/cart_notifier.h"
#include "state/catalog_provider.h"
#include "support/app_harness.h"
#include "support/cart_parts.h"
#include "support/fake_service.h"
#include "support/screenshot.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using testsupport::partsOf;
using testsupport::AppHarness;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

MallProduct product(qint64 id, const char* name, const char* price) {
    return MallProduct::fromJson(
        nlohmann::json{{"id", id}, {"name", name}, {"sales_price", price}, {"stock_managed", false}});
}

class PosPageTest : public ::testing::Test {
protected:
    // The profile reply and a catch-all empty-list reply for every mall endpoint must be in place
    // before the app starts, since the page loads them on arrival.
    void SetUp() override {
        service.on("GET", "/api/merchant/common/v1/admins/info",
                   Reply::envelope({{"name", "小王"}, {"current_shop", {{"id", 1}}}}));
        service.on("GET", "/api/merchant/mall/v1/*", Reply::envelope(nlohmann::json::array()));
        app = std::make_unique<AppHarness>(service.qBaseUrl());
        FileSecureStore store(app->storeDir());
        // The token is written and awaited before start(), so the app finds it on its first read
        // and the test can wait for the PosPage itself.
        testsupport::await(store.write(QStringLiteral("auth_token"), QStringLiteral("t")));
        app->start();
        page = app->waitForPage<PosPage>();
        ASSERT_NE(page, nullptr);
    }

    // Only the width changes; the wait lets the layout react before the test reads compact or wide
    // state. A timeout here is not checked, so later expectations report it instead.
    void resizeTo(int width) {
        app->window->resize(width, 760);
        waitUntil([&] { return page->width() == width; });
    }

    FakeService service;
    std::unique_ptr<AppHarness> app;
    PosPage* page = nullptr;
};

// 900 pixels is the smallest wide width: there the cart column has its fixed width, and one pixel
// less hides it in favour of the cart bar.
TEST_F(PosPageTest, wideFrom900CompactBelow) {
    resizeTo(900);
    EXPECT_FALSE(page->isCompact());
    EXPECT_TRUE(page->cartPane()->isVisible());
    EXPECT_EQ(page->cartPane()->width(), PosPage::kCartColumnWidth);
    EXPECT_FALSE(page->cartBar()->isVisible());

    resizeTo(899);
    EXPECT_TRUE(page->isCompact());
    EXPECT_FALSE(page->cartPane()->isVisible());
    EXPECT_TRUE(page->cartBar()->isVisible());
}

TEST_F(PosPageTest, compactCartBarFollowsTheCartAndOpensTheSheetOnlyWithLines) {
    resizeTo(800);
    CartBar* bar = page->cartBar();
    EXPECT_EQ(bar->quantityText(), QStringLiteral("0 件"));
    EXPECT_EQ(bar->payableText(), QStringLiteral("¥0.00"));
    EXPECT_TRUE(bar->discountText().isEmpty());
    // With an empty cart, a click on the bar opens nothing; the short wait gives a sheet time to
    // appear if it would.
    QTest::mouseClick(bar, Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_EQ(app->window->overlay()->overlayCount(), 0);

    // Adding the same product twice counts 3 items in all: 3.50 × 2 + 8 = ¥15.00.
    app->scope->cartNotifier().add(product(1, "可乐", "3.50"));
    app->scope->cartNotifier().add(product(1, "可乐", "3.50"));
    app->scope->cartNotifier().add(product(2, "薯片", "8"));
    EXPECT_EQ(bar->quantityText(), QStringLiteral("3 件"));
    EXPECT_EQ(bar->payableText(), QStringLiteral("¥15.00"));

    QTest::mouseClick(bar, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app->window->overlay()->overlayCount() == 1; }));
    auto* pane = qobject_cast<CartPane*>(app->window->overlay()->topContent());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->height(), PosPage::kCartSheetHeight);
    // The two cola additions share one line, so the sheet shows 2 line rows for 3 items.
    EXPECT_EQ(partsOf(pane).lineRows().size(), 2u);
    testsupport::saveScreenshot(app->window.get(), QStringLiteral("workspace_compact_cart"));
}

TEST_F(PosPageTest, signingOutEmptiesTheCart) {
    app->scope->cartNotifier().add(product(1, "可乐", "3.50"));
    // Sign-out takes two steps, the menu entry and then the confirm button in its dialog; only
    // after both does the login page appear and the cart empty.
    ASSERT_TRUE(app->chooseMenu(QStringLiteral("logout")));
    ASSERT_TRUE(app->clickInOverlay(QStringLiteral("confirmButton")));
    ASSERT_NE(app->waitForPage<LoginPage>(), nullptr);
    EXPECT_TRUE(app->scope->cartProvider().value().isEmpty());
}

TEST_F(PosPageTest, theSearchFieldGetsTheKeyboardBackWheneverNoSheetIsOpen) {
    QLineEdit* search = page->catalogPane()->searchField();
    // The search field takes the keyboard on its own once the page is shown.
    ASSERT_TRUE(waitUntil([&] { return search->hasFocus(); }));

    // A sheet keeps the keyboard while it is open, even for a while.
    OverlayHost* host = app->window->overlay();
    auto* sheet = new QWidget;
    auto* sheetField = new QLineEdit(sheet);
    // `open` holds the awaitable of the presented sheet; the sheet's own field must win the focus
    // and keep it for 30 ms while the sheet is open.
    auto open = host->present(sheet, {OverlayKind::Sheet});
    ASSERT_TRUE(waitUntil([&] { return sheetField->hasFocus(); }));
    QTest::qWait(30);
    EXPECT_TRUE(sheetField->hasFocus());
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return search->hasFocus(); }));

    // A button of the workspace that took the keyboard (a click, a Tab) gives it back.
    auto* button = page->topBar()->findChild<QAbstractButton*>();
    ASSERT_NE(button, nullptr);
    button->setFocusPolicy(Qt::StrongFocus);
    // The button is first given a focus policy that lets it take the keyboard at all, so the test
    // can show the search field reclaiming it.
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return search->hasFocus(); }));

    // So does losing the focus altogether.
    search->clearFocus();
    ASSERT_TRUE(waitUntil([&] { return search->hasFocus(); }));

    // A scan typed now lands whole in the field.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("6901234"));
    EXPECT_EQ(search->text(), QStringLiteral("6901234"));
}

TEST(SheetFrameTest, buttonsFollowTheirActions) {
    QWidget window;
    window.resize(800, 600);
    auto* host = new OverlayHost(&window);
    window.show();

    int primaryPressed = 0;
    auto* frame = new SheetFrame({.title = QStringLiteral("收款"),
                                  .child = new QWidget,
                                  .trailing = QStringLiteral("¥12.00"),
                                  .primaryLabel = QStringLiteral("确定")});
    // The primary button stays disabled until setPrimary gives it an action.
    EXPECT_FALSE(frame->primaryButton()->isEnabled());  // no action: disabled
    frame->setPrimary(QStringLiteral("确定"), [&] { ++primaryPressed; });
    bool closed = false;
    // The coroutine sets `closed` only after the present() awaitable completes, which happens once
    // the sheet is dismissed.
    [](OverlayHost* h, QWidget* content, bool* done) -> QCoro::Task<> {
        co_await h->present(content, {OverlayKind::Sheet, true, 300});
        *done = true;
    }(host, frame, &closed);
    QTest::mouseClick(frame->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(primaryPressed, 1);
    EXPECT_EQ(frame->findChild<QLabel*>(QStringLiteral("sheetTrailing"))->text(),
              QStringLiteral("¥12.00"));
    EXPECT_EQ(frame->secondaryButton()->text(), QStringLiteral("取消"));
    // Without its own action the secondary button closes the sheet.
    QTest::mouseClick(frame->secondaryButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return closed; }));

    // With hideSecondary the frame shows a single button, and an onPrimary action given at
    // construction enables it at once.
    SheetFrame single({.title = QStringLiteral("提示"), .primaryLabel = QStringLiteral("知道了"),
                       .onPrimary = [] {}, .hideSecondary = true});
    EXPECT_TRUE(single.secondaryButton()->isHidden());
    EXPECT_TRUE(single.primaryButton()->isEnabled());
}

// Building a frame while the terminal's window has the keyboard leaves it there: no part of the
// frame is a window of its own, not even between two lines of its constructor.
TEST(SheetFrameTest, buildingOneOpensNoWindowOfItsOwn) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Every change of the application's focus window is counted from here on, so any activation
    // caused by building a frame would show up.
    QSignalSpy focusChanges(qApp, &QGuiApplication::focusWindowChanged);
    // Both layouts are built, with and without the secondary button, each parented to the window
    // and shown straight away.
    for (const bool hideSecondary : {false, true}) {
        auto* frame = new SheetFrame({.title = QStringLiteral("充值"),
                                      .child = new QWidget,
                                      .primaryLabel = QStringLiteral("确认收款"),
                                      .hideSecondary = hideSecondary},
                                     &window);
        frame->show();
    }
    QTest::qWait(100);  // an activation is delivered by a posted event
    // Zero changes, with the window still focused, mean neither frame ever became a top-level
    // window.
    EXPECT_EQ(focusChanges.count(), 0);
    EXPECT_EQ(QGuiApplication::focusWindow(), window.windowHandle());
}

}  // namespace

namespace {

// Every entry of the function menu, chosen as a cashier does (the menu's own action), leads
// somewhere visible: a sheet or dialog, a toast, or the catalogue loading again. An entry
// that silently does nothing is a dead end at the counter.
TEST_F(PosPageTest, everyMenuEntryAnswers) {
    auto* bar = app->find<PosTopBar>(QString());
    ASSERT_NE(bar, nullptr);
    OverlayHost* host = app->window->overlay();
    ASSERT_TRUE(waitUntil([&] { return !app->scope->catalogProvider().state().isLoading(); }));
    // The marker toast and the product-load count are reset for each entry, so any change after
    // the trigger can be credited to that entry alone.
    for (const QString& key : PosTopBar::menuKeys()) {
        host->showToast(QStringLiteral("之前"));
        const std::string products = "/api/merchant/mall/v1/mall_products";
        const size_t loads = service.requests("GET", products).size();
        bar->menuAction(key)->trigger();
        // Some entries ask the service first (the shop picker fetches the shops).
        const bool answered = waitUntil([&] {
            const bool sheet = host->overlayCount() > 0;
            const bool toast = host->toastText() != QStringLiteral("之前");
            const bool reloading = key == QLatin1String("refresh") &&
                                   service.requests("GET", products).size() > loads;
            return sheet || toast || reloading;
        });
        EXPECT_TRUE(answered) << key.toStdString();
        // Entries with no route, other than refresh and logout, must answer with the "coming soon"
        // toast rather than nothing.
        if (!hasMenuRoute(key) && key != QLatin1String("refresh") &&
            key != QLatin1String("logout")) {
            EXPECT_EQ(host->toastText(), QStringLiteral("该功能即将上线")) << key.toStdString();
        }
        // All overlays are closed, which also dismisses the sign-out confirmation unanswered, and
        // the catalogue is left to settle before the next entry is tried.
        while (host->overlayCount() > 0) {
            host->dismissTop();
        }
        waitUntil([&] { return !app->scope->catalogProvider().state().isLoading(); });
    }
    EXPECT_TRUE(hasMenuRoute(QStringLiteral("voice")));
    EXPECT_TRUE(hasMenuRoute(QStringLiteral("shop")));
    // Still signed in: the sign-out entry only asked.
    EXPECT_NE(app->waitForPage<PosPage>(std::chrono::milliseconds(100)), nullptr);
}

}  // namespace

namespace {

// The compact cart sheet is taller than the workspace's 560: in its fullest state (a member
// with points, a discount, points used) every row must show whole, the main button too,
// with room for lines; at 560 the totals were squeezed over one another.
TEST_F(PosPageTest, theCompactCartSheetHoldsTheWholePaneInItsFullestState) {
    // The preview allows up to 300 points at ratio 100, so the 100 points used later deduct ¥1.00
    // and bring in the points rows.
    service.on("GET", "/api/merchant/mall/v1/pos/points/preview",
               Reply::envelope({{"points_enabled", true}, {"member_points", 900},
                                {"deduction_ratio", 100}, {"max_deduction_points", 300},
                                {"max_deduction_amount", 3}}));
    resizeTo(800);
    CartNotifier& cart = app->scope->cartNotifier();
    cart.add(product(1, "可乐", "3.50"));
    cart.add(product(2, "薯片", "8"));
    // A member with points, the round-off discount and points in use add every optional row the
    // pane has.
    cart.attachMember(Member::fromJson(nlohmann::json{{"id", 7}, {"nickname", "李雷"},
                                                      {"is_mall_member", true},
                                                      {"is_active_member", true},
                                                      {"available_balance", "50.00"},
                                                      {"member_point", 900},
                                                      {"mall_member_level_name", "金卡会员"}}));
    DiscountDraft draft;
    draft.roundOff = RoundOffMode::jiao;
    cart.applyDiscount(draft);
    QTest::mouseClick(page->cartBar(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return qobject_cast<CartPane*>(app->window->overlay()->topContent()) != nullptr;
    }));
    auto* pane = qobject_cast<CartPane*>(app->window->overlay()->topContent());
    ASSERT_TRUE(waitUntil([&] { return partsOf(pane).pointsEntry()->isVisible(); }));
    // Points are set through the pane's part directly, and the short wait lets the points rows
    // appear before their layout is measured.
    partsOf(pane).points().setUsed(100);
    QTest::qWait(20);
    ASSERT_TRUE(partsOf(pane).pointsRows()->isVisible());
    EXPECT_EQ(pane->height(), PosPage::kCartSheetHeight);

    // The checkout button's rectangle is mapped into pane coordinates, so the containment check is
    // against the pane's own rect.
    const QRect button(partsOf(pane).checkoutButton()->mapTo(pane, QPoint(0, 0)),
                       partsOf(pane).checkoutButton()->size());
    EXPECT_TRUE(pane->rect().contains(button)) << button.bottom();
    for (QLabel* amount : {partsOf(pane).subtotalAmount(), partsOf(pane).totalAmount(),
                           partsOf(pane).pointsDeductionAmount(), partsOf(pane).finalAmount()}) {
        // A label shorter than its size hint is being squeezed by its neighbours.
        EXPECT_GE(amount->height(), amount->sizeHint().height())
            << amount->objectName().toStdString() << " is squeezed";
    }
    ASSERT_FALSE(partsOf(pane).lineRows().empty());
    CartLineRow* first = partsOf(pane).lineRows().front();
    // The visible region of the first line row must be as tall as the row itself, so no part of it
    // is clipped.
    EXPECT_TRUE(first->visibleRegion().boundingRect().height() >= first->height())
        << "the first line is cut: " << first->visibleRegion().boundingRect().height();
    testsupport::saveScreenshot(app->window.get(), QStringLiteral("workspace_compact_cart_full"));
}

}  // namespace
