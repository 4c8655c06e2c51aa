/*
 * Drives the cart pane end to end against a fake HTTP service. Each test builds an AppScope whose
 * config points at FakeService and shows a CartPane in a small window beside a focused line edit.
 * It then changes the cart through CartNotifier, clicks, key presses or the pane's flows, and
 * checks the pane's labels, buttons and overlays and the requests the service recorded. The canned
 * replies for shop features, points preview and held orders must be registered before show(),
 * because the pane asks for them as it starts; tests that need other answers register them first
 * or swap them before the next request. Parts of the pane are reached through partsOf(pane), and
 * overlays through the OverlayHost child of the window.
 */
#include "features/cart/cart_pane.h"
#include "features/checkout/checkout_flow.h"
#include "features/holds/hold_flow.h"

#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "core/theme/app_theme.h"
#include "core/utils/discount_calculator.h"
#include "data/models/admin_session.h"
#include "features/cart/cart_line_row.h"
#include "features/cart/cart_member_row.h"
#include "features/cart/discount_sheet.h"
#include "features/members/member_sheet.h"
#include "features/members/points_sheet.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/catalog_provider.h"
#include "state/holds_provider.h"
#include "state/session_state.h"
#include "state/shop_features_provider.h"
#include "support/async.h"
#include "support/cart_parts.h"
#include "support/cash_tender.h"
#include "support/fake_service.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testsupport::partsOf;
using nlohmann::json;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Routes the fake service answers. kMembers and kHolds also take a "/<id>" suffix, for one member
// record and for deleting one held order.
const std::string kFeatures = "/api/merchant/mall/v1/shop_features";
const std::string kPoints = "/api/merchant/mall/v1/pos/points/preview";
const std::string kMembers = "/api/merchant/mall/v1/user_weixins";
const std::string kHolds = "/api/merchant/mall/v1/pos/holds";
const std::string kCatalogue = "/api/merchant/mall/v1/mall_products";

// Builds a product with stock_managed off. update merges extra over the base keys, so a test can
// add unit or member_price or replace any default.
MallProduct product(qint64 id, const char* name, const char* price, json extra = json::object()) {
    json data{{"id", id}, {"name", name}, {"sales_price", price}, {"stock_managed", false}};
    data.update(extra);
    return MallProduct::fromJson(data);
}

// The active flag feeds is_active_member, which decides whether a member price applies. The member
// row shows member_point (1200) as the member's points.
json memberJson(qint64 id, const char* name, const char* balance, bool active = true) {
    return {{"id", id},
            {"nickname", name},
            {"phone", "13800000000"},
            {"is_mall_member", true},
            {"is_active_member", active},
            {"available_balance", balance},
            {"member_point", 1200}};
}

// max_deduction_amount is derived from the other two values, e.g. 500 points at ratio 100 give
// 5.0. The deduction tests below rest on that ratio.
json pointsJson(bool enabled, qint64 memberPoints, qint64 maxPoints, qint64 ratio = 100) {
    return {{"points_enabled", enabled},
            {"member_points", memberPoints},
            {"deduction_ratio", ratio},
            {"max_deduction_points", maxPoints},
            {"max_deduction_amount", double(maxPoints) / double(ratio)}};
}

// Each test gets its own fake service, temporary store directory and scope. The pane and overlay
// host are raw pointers owned by the window.
class CartPaneTest : public ::testing::Test {
protected:
    // Default replies: cash as the shop's payment method, points switched off, and an empty hold
    // box. Tests that need other answers override them before show().
    void SetUp() override {
        service.on("GET", kFeatures, Reply::envelope({{"pos_default_payment_method", "cash"}}));
        service.on("GET", kPoints, Reply::envelope(pointsJson(false, 0, 0)));
        service.on("GET", kHolds, Reply::envelope({{"list", json::array()}}));
        AppScopeOptions options;
        options.config = AppConfig{service.qBaseUrl()};
        // A store inside the per-test temporary directory, so no test sees another's saved data.
        options.store = std::make_unique<FileSecureStore>(temp.path());
        // API log lines are discarded.
        options.api.logSink = [](const QString&) {};
        options.followNetwork = false;
        scope = std::make_unique<AppScope>(std::move(options));
        // A cash sale is handed the exact amount; the tender dialog has tests of its own.
        CheckoutFlow::of(*scope).cashTender = testsupport::exactCashTender;
    }

    // The window goes first: the pane inside it was built over *scope and must not outlive it.
    void TearDown() override {
        window.reset();
        scope.reset();
    }

    // Builds the page the pane normally sits on: a line edit above it holding focus, and an
    // overlay host over the whole window. Returns once the pane's start-up requests have been
    // answered.
    CartPane* show() {
        AppTheme::applyLight(*qApp);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Something else on the page holds the keyboard, as the search field does.
        auto* field = new QLineEdit;
        layout->addWidget(field);
        pane = new CartPane(*scope);
        // The width matches the window's 380, which is the narrow layout the wrapping test relies
        // on.
        pane->setFixedWidth(380);
        layout->addWidget(pane, 1);
        // Dialogs, sheets and toasts show up here, where the tests read them back.
        host = new OverlayHost(window.get());
        window->resize(380, 860);
        window->show();
        // Makes the window active so key clicks sent to the focus widget are delivered.
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Focus goes to the field only after the window is exposed. Shortcut tests therefore
        // exercise keys typed while the field, not the pane, has the keyboard.
        field->setFocus();
        // The pane's first questions (features, points) have been answered.
        EXPECT_TRUE(waitUntil([&] { return service.requests("GET", kPoints).size() >= 1; }));
        QTest::qWait(30);
        return pane;
    }

    // The same notifier the pane listens to, so each call here updates the pane at once.
    CartNotifier& cart() { return scope->cartNotifier(); }
    // Returns a reference to the provider's current value; tests call it again after each change
    // instead of keeping a copy.
    const CartState& state() { return scope->cartProvider().value(); }

    // Replaces the whole session. The pane re-reads permissions from it right away, with no
    // event-loop turn in between.
    void signIn(const char* profile) {
        scope->sessionProvider().set(
            SessionState{AdminSession::fromJson(json::parse(profile)), false, true});
    }

    // Keys go to whatever holds focus: the line edit on the page, or a field inside an open sheet.
    // Whether a shortcut fires therefore depends on what is open over the pane.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    }

    // Declared before scope, so the service and the store directory are destroyed after the scope
    // that uses them.
    FakeService service;
    QTemporaryDir temp;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> window;
    CartPane* pane = nullptr;
    OverlayHost* host = nullptr;
};

// With no lines, resuming is the only action left enabled. The checkout button shows ¥0.00, and
// the points entry stays hidden because no member is attached.
TEST_F(CartPaneTest, anEmptyCartOffersOnlyResuming) {
    show();
    EXPECT_TRUE(partsOf(pane).emptyView()->isVisible());
    EXPECT_EQ(partsOf(pane).emptyView()->findChild<QLabel*>(QStringLiteral("emptyCartText"))->text(),
              QStringLiteral("购物车为空"));
    EXPECT_EQ(partsOf(pane).orderCaption()->text(), QStringLiteral("新单 · 0 件商品"));
    EXPECT_FALSE(partsOf(pane).titleTag()->isVisible());
    EXPECT_FALSE(partsOf(pane).clearButton()->isEnabled());
    EXPECT_FALSE(partsOf(pane).discountButton()->isEnabled());
    EXPECT_FALSE(partsOf(pane).holdButton()->isEnabled());
    EXPECT_FALSE(partsOf(pane).checkoutButton()->isEnabled());
    EXPECT_TRUE(partsOf(pane).resumeButton()->isEnabled());
    EXPECT_EQ(partsOf(pane).resumeButton()->text(), QStringLiteral("取单"));
    EXPECT_EQ(partsOf(pane).checkoutButton()->text(), QStringLiteral("结算 ¥0.00"));
    EXPECT_EQ(partsOf(pane).discountHint()->text(),
              QStringLiteral("整单打折、抹零，或勾选商品后只给选中商品打折"));
    EXPECT_TRUE(partsOf(pane).pickMemberButton()->isVisible());
    EXPECT_FALSE(partsOf(pane).pointsEntry()->isVisible());
}

// Example: one cola at 3.50, plus once, gives 2 × 3.50 = 7.00; with the chips at 8.00 the order
// holds 3 items at 15.00. A product without a unit is priced per 件.
TEST_F(CartPaneTest, quantityButtonsAndRemoveChangeTheCart) {
    show();
    cart().add(product(1, "可乐", "3.50"));
    cart().add(product(2, "薯片", "8", {{"unit", "袋"}}));
    ASSERT_EQ(partsOf(pane).lineRows().size(), 2u);
    CartLineRow* cola = partsOf(pane).rowFor(1);
    EXPECT_EQ(cola->priceLabel()->text(), QStringLiteral("¥3.50 / 件"));
    EXPECT_EQ(partsOf(pane).rowFor(2)->priceLabel()->text(), QStringLiteral("¥8.00 / 袋"));

    QTest::mouseClick(cola->plusButton(), Qt::LeftButton);
    EXPECT_EQ(state().lines[0].quantity, 2);
    EXPECT_EQ(cola->quantityLabel()->text(), QStringLiteral("2"));
    EXPECT_EQ(cola->netLabel()->text(), QStringLiteral("¥7.00"));
    EXPECT_EQ(partsOf(pane).orderCaption()->text(), QStringLiteral("新单 · 3 件商品"));
    EXPECT_EQ(partsOf(pane).checkoutButton()->text(), QStringLiteral("结算 ¥15.00"));

    // From 2 down to 1. The next minus, on the row looked up again, takes the line out of the
    // cart.
    QTest::mouseClick(cola->minusButton(), Qt::LeftButton);
    QTest::mouseClick(partsOf(pane).rowFor(1)->minusButton(), Qt::LeftButton);  // at 1: removes
    ASSERT_EQ(state().lines.size(), 1u);
    // The row widget is dropped from the list, not just hidden.
    EXPECT_EQ(partsOf(pane).rowFor(1), nullptr);
    EXPECT_EQ(partsOf(pane).lineRows().size(), 1u);

    QTest::mouseClick(partsOf(pane).rowFor(2)->removeButton(), Qt::LeftButton);
    EXPECT_TRUE(state().isEmpty());
    EXPECT_TRUE(partsOf(pane).emptyView()->isVisible());
    // No cart button takes the keyboard from the field that the scanner types into.
    EXPECT_TRUE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
}

// Counts the resizes of the rows it watches.
class ResizeCounter : public QObject {
public:
    // Reset by the test before each add, so each scan is counted on its own.
    int count = 0;
    // Returns false so the watched rows still receive their resize events. The comparison adds 1
    // for a resize and 0 for anything else.
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Resize;
        return false;
    }
};

// Adds 24 lines one by one, removing one midway. After every add, each row must already have its
// natural height. Once the list has a scroll bar, an add must resize none of the older rows, and
// at the end the rows must stack with no gaps.
TEST_F(CartPaneTest, aScanIntoALongCartLaysOutOnlyTheNewRowAtItsFullHeight) {
    show();
    const QScrollBar* scrollBar =
        pane->findChild<QScrollArea*>(QStringLiteral("cartLines"))->verticalScrollBar();
    ResizeCounter resizes;  // of the rows already there
    int quietScans = 0;
    // Past the height of the pane, so the list scrolls; a line goes and comes midway.
    for (qint64 id = 1; id <= 24; ++id) {
        // Removing the fifth line during the scans leaves 23 rows at the end.
        if (id == 12) {
            QTest::mouseClick(partsOf(pane).rowFor(5)->removeButton(), Qt::LeftButton);
        }
        // Once the list scrolls, its width stays and a new line moves no other row.
        const bool widthSettled = scrollBar->isVisible();
        resizes.count = 0;
        cart().add(product(id, "商品", "1"));
        // At once, before the event loop runs: every row at its own height, not squeezed
        // for a moment and laid out again.
        for (CartLineRow* row : partsOf(pane).lineRows()) {
            EXPECT_EQ(row->height(), row->sizeHint().height()) << "line " << id;
        }
        // Lets any deferred layout run, so a late resize of an older row would be counted.
        QApplication::processEvents();
        if (widthSettled) {
            EXPECT_EQ(resizes.count, 0) << "line " << id;
            ++quietScans;
        }
        // The new row is watched only after its own first layout. The counter therefore sees just
        // the rows that were already there at the next add.
        partsOf(pane).rowFor(id)->installEventFilter(&resizes);
    }
    // More than ten adds must happen after scrolling starts, so the quiet-scan check is actually
    // exercised.
    EXPECT_GT(quietScans, 10);
    const std::vector<CartLineRow*> rows = partsOf(pane).lineRows();
    ASSERT_EQ(rows.size(), 23u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // QRect::bottom is y + height − 1, so each row must start exactly where the one above
        // ends, with no gap and no overlap.
        EXPECT_EQ(rows[i]->y(), rows[i - 1]->geometry().bottom() + 1);
    }
}

TEST_F(CartPaneTest, aReducedLineShowsItsNetInRedOverTheStruckTotal) {
    show();
    cart().add(product(1, "苹果", "10.00"));
    cart().add(product(1, "苹果", "10.00"));
    cart().add(product(2, "香蕉", "5.50"));
    // The net is red when its palette's text colour is the theme's reduction colour.
    const auto netIsRed = [](CartLineRow* row) {
        return row->netLabel()->palette().color(QPalette::WindowText) ==
               AppTheme::color(AppTheme::reduction);
    };
    // Nothing taken off: the dark net alone.
    for (CartLineRow* row : partsOf(pane).lineRows()) {
        EXPECT_FALSE(row->totalLabel()->isVisible());
        EXPECT_FALSE(netIsRed(row));
        EXPECT_FALSE(row->discountTagLabel()->isVisible());
    }
    // Example A: 8 折 on the bananas, ¥3 off the order, rounded to the jiao.
    DiscountDraft draft;
    draft.lines.insert(2, AppliedDiscount{DiscountKind::percent, QStringLiteral("80")});
    draft.order = AppliedDiscount{DiscountKind::amount, QStringLiteral("3")};
    draft.roundOff = RoundOffMode::jiao;
    // Worked numbers: bananas 5.50 × 0.8 = 4.40, apples 2 × 10.00 = 20.00, together 24.40; minus
    // 3.00 gives 21.40, which is already whole jiao. The figures fit an order discount shared by
    // each line's own amount: 3 × 20 / 24.40 ≈ 2.46 comes off the apples (17.54), and the rest,
    // 0.54, off the bananas (3.86).
    cart().applyDiscount(draft);

    CartLineRow* apples = partsOf(pane).rowFor(1);
    CartLineRow* bananas = partsOf(pane).rowFor(2);
    // The apples carry no discount of their own but a share of the order's.
    EXPECT_TRUE(apples->totalLabel()->isVisible());
    EXPECT_TRUE(netIsRed(apples));
    EXPECT_EQ(apples->netLabel()->text(), QStringLiteral("¥17.54"));
    EXPECT_EQ(apples->totalLabel()->text(), QStringLiteral("¥20.00"));
    EXPECT_FALSE(apples->discountTagLabel()->isVisible());
    EXPECT_EQ(bananas->netLabel()->text(), QStringLiteral("¥3.86"));
    EXPECT_EQ(bananas->discountTagLabel()->text(), QStringLiteral("8 折"));
    EXPECT_TRUE(bananas->discountTagLabel()->isVisible());

    // The subtotal is before any discount: 20.00 + 5.50 = 25.50. The discount shown is 25.50 −
    // 21.40 = 4.10.
    EXPECT_EQ(partsOf(pane).subtotalAmount()->text(), QStringLiteral("¥25.50"));
    EXPECT_TRUE(partsOf(pane).discountSummaryRow()->isVisible());
    EXPECT_EQ(partsOf(pane).discountSummaryAmount()->text(), QStringLiteral("−¥4.10"));
    EXPECT_EQ(partsOf(pane).discountAmount()->text(), QStringLiteral("−¥4.10"));
    EXPECT_EQ(partsOf(pane).totalCaption()->text(), QStringLiteral("合计 3 件"));
    EXPECT_EQ(partsOf(pane).totalAmount()->text(), QStringLiteral("¥21.40"));
    EXPECT_EQ(partsOf(pane).checkoutButton()->text(), QStringLiteral("结算 ¥21.40"));
    // Once a discount is set, the discount button takes the brand colour.
    EXPECT_TRUE(partsOf(pane).discountButton()->styleSheet().contains(AppTheme::css(AppTheme::brand)));
}

TEST_F(CartPaneTest, theMemberPriceIsNamedOnlyWhereItApplies) {
    show();
    cart().add(product(1, "牛奶", "12.00", {{"member_price", "10.00"}}));
    // This product's member price equals its sales price, so it is expected to carry no
    // member-price note.
    cart().add(product(2, "面包", "6.00", {{"member_price", "6.00"}}));
    EXPECT_EQ(partsOf(pane).rowFor(1)->priceLabel()->text(), QStringLiteral("¥12.00 / 件"));

    cart().attachMember(Member::fromJson(memberJson(7, "李雷", "50.00", true)));
    // An active member switches the milk to its member price, and the note appears only on that
    // line.
    EXPECT_EQ(partsOf(pane).rowFor(1)->priceLabel()->text(), QStringLiteral("¥10.00 / 件（会员价）"));
    EXPECT_EQ(partsOf(pane).rowFor(2)->priceLabel()->text(), QStringLiteral("¥6.00 / 件"));
    EXPECT_EQ(partsOf(pane).rowFor(1)->netLabel()->text(), QStringLiteral("¥10.00"));

    // An inactive member (last argument false) gets the regular price again.
    cart().attachMember(Member::fromJson(memberJson(8, "韩梅梅", "50.00", false)));
    EXPECT_EQ(partsOf(pane).rowFor(1)->priceLabel()->text(), QStringLiteral("¥12.00 / 件"));
}

// Choosing the balance (moneybag) as payment is checked against the member. Each refusal shows a
// toast and keeps cash; enough balance switches the method. Other methods switch with no check.
TEST_F(CartPaneTest, theBalanceIsCheckedOnlyWhenChosen) {
    show();
    cart().add(product(1, "礼盒", "12.50"));
    Member notMall = Member::fromJson(memberJson(3, "王五", "0"));
    notMall.isMallMember = false;
    // One row per outcome. The last two bracket the rule: 10.00 against a 12.50 cart is refused,
    // and exactly 12.50 is accepted.
    const struct {
        const char* name;
        std::optional<Member> member;
        std::optional<QString> refusal;
    } cases[] = {
        {"no member", std::nullopt, QStringLiteral("请先选择会员，再用余额收款")},
        {"not a mall member", notMall, QStringLiteral("王五 不是商城会员，无法用余额收款")},
        {"balance not read yet", Member::placeholder(4, QStringLiteral("赵六")),
         QStringLiteral("会员余额还没读到，请重新选择会员")},
        {"too little", Member::fromJson(memberJson(5, "钱七", "10.00", false)),
         QStringLiteral("会员余额不足（可用 ¥10.00，需 ¥12.50）")},
        {"exactly enough", Member::fromJson(memberJson(6, "孙八", "12.50", false)), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from cash, so a refusal can be told apart from a choice kept from the
        // previous case.
        cart().selectPayMethod(PayMethod::cash);
        if (c.member) {
            cart().attachMember(*c.member);
        } else {
            cart().detachMember();
        }
        // A known toast is shown first, so the check below proves a new toast was raised for this
        // click.
        host->showToast(QStringLiteral("之前的提示"));
        QTest::mouseClick(partsOf(pane).payMethodPill(PayMethod::moneybag), Qt::LeftButton);
        if (c.refusal) {
            EXPECT_EQ(host->toastText(), *c.refusal);
            EXPECT_EQ(state().payMethod, PayMethod::cash);
            EXPECT_TRUE(partsOf(pane).payMethodPill(PayMethod::cash)->isChecked());
            EXPECT_FALSE(partsOf(pane).payMethodPill(PayMethod::moneybag)->isChecked());
        } else {
            EXPECT_EQ(state().payMethod, PayMethod::moneybag);
            EXPECT_TRUE(partsOf(pane).payMethodPill(PayMethod::moneybag)->isChecked());
        }
    }
    // Other methods are taken at once, and detaching the member keeps the balance chosen.
    cart().detachMember();
    // Detaching the member does not undo the balance as the chosen method.
    EXPECT_EQ(state().payMethod, PayMethod::moneybag);
    QTest::mouseClick(partsOf(pane).payMethodPill(PayMethod::alipay), Qt::LeftButton);
    EXPECT_EQ(state().payMethod, PayMethod::alipay);
}

// Ticking marks lines for a per-line discount. The selection keeps its ids after a line leaves the
// cart, but only ids still in the cart are counted and shown.
TEST_F(CartPaneTest, tickedLinesCountOnlyWhileInTheCart) {
    show();
    cart().add(product(1, "可乐", "3.50"));
    cart().add(product(2, "薯片", "8"));
    CartLineRow* cola = partsOf(pane).rowFor(1);
    EXPECT_EQ(cola->toggleButton()->toolTip(), QStringLiteral("选中该商品打折"));
    QTest::mouseClick(cola->toggleButton(), Qt::LeftButton);
    // Tapping elsewhere on the row ticks too.
    QTest::mouseClick(partsOf(pane).rowFor(2), Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
    EXPECT_EQ(partsOf(pane).selection().ids(), (std::vector<qint64>{1, 2}));
    EXPECT_EQ(cola->toggleButton()->toolTip(), QStringLiteral("取消选中"));
    // Samples the painted row mid-width, 3 px above its bottom edge, where the background shows
    // through.
    const auto background = [](QWidget* row) {
        return row->grab().toImage().pixelColor(row->width() / 2, row->height() - 3);
    };
    // Both ticked rows share the ticked background; unticking returns a row to white.
    EXPECT_EQ(background(cola), QColor(0xF0, 0xFD, 0xFA));
    EXPECT_EQ(background(partsOf(pane).rowFor(2)), QColor(0xF0, 0xFD, 0xFA));
    QTest::mouseClick(partsOf(pane).rowFor(2)->toggleButton(), Qt::LeftButton);
    EXPECT_EQ(background(partsOf(pane).rowFor(2)), QColor(Qt::white));
    QTest::mouseClick(partsOf(pane).rowFor(2)->toggleButton(), Qt::LeftButton);
    EXPECT_EQ(partsOf(pane).discountHint()->text(), QStringLiteral("已勾选 2 件，可只给这些商品打折"));

    cart().remove(1);
    EXPECT_EQ(partsOf(pane).selection().ids().size(), 2u);
    EXPECT_EQ(partsOf(pane).selection().onCart(state()), (std::vector<qint64>{2}));
    EXPECT_EQ(partsOf(pane).discountHint()->text(), QStringLiteral("已勾选 1 件，可只给这些商品打折"));

    // Unticking the last line in the cart brings back the default hint.
    QTest::mouseClick(partsOf(pane).rowFor(2)->toggleButton(), Qt::LeftButton);
    EXPECT_EQ(partsOf(pane).discountHint()->text(),
              QStringLiteral("整单打折、抹零，或勾选商品后只给选中商品打折"));
}

// A cart resumed from a hold (holdId set) asks before clearing. The question names the hold, and
// cancelling keeps the lines. Confirming empties the cart, drops the hold id and the ticks, and
// keeps the payment method. A fresh cart clears with no question.
TEST_F(CartPaneTest, clearingAResumedCartAsksFirst) {
    show();
    cart().add(product(1, "可乐", "3.50"));
    // Ticked before clearing, to check that a confirmed clear also empties the selection.
    partsOf(pane).selection().toggle(1);
    // A cart taken back from a held order.
    CartState resumed = state();
    resumed.holdId = 57;
    cart().selectPayMethod(PayMethod::wepay);
    resumed.payMethod = PayMethod::wepay;
    scope->cartProvider().set(resumed);
    EXPECT_TRUE(partsOf(pane).titleTag()->isVisible());
    EXPECT_EQ(partsOf(pane).titleTag()->text(), QStringLiteral("取单中"));
    // A resumed cart is labelled by its hold id instead of as a new order.
    EXPECT_EQ(partsOf(pane).orderCaption()->text(), QStringLiteral("#57 · 1 件商品"));

    QTest::mouseClick(partsOf(pane).clearButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1; }));
    QWidget* dialog = host->topContent();
    // Collects every label text in the dialog, whatever its layout.
    const QStringList texts = [&] {
        QStringList out;
        for (QLabel* l : dialog->findChildren<QLabel*>()) {
            out << l->text();
        }
        return out;
    }();
    EXPECT_TRUE(texts.contains(QStringLiteral("清空购物车")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("这车货来自挂单 #57。清空不会丢货——挂单仍在挂单箱里，可重新取单。")));
    // Dismissing the dialog counts as declining: the line stays.
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    EXPECT_EQ(state().lines.size(), 1u);

    QTest::mouseClick(partsOf(pane).clearButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1; }));
    auto* confirm = host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("清空"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state().isEmpty(); }));
    EXPECT_FALSE(state().holdId.has_value());
    EXPECT_EQ(state().payMethod, PayMethod::wepay);
    EXPECT_TRUE(partsOf(pane).selection().ids().empty());

    // A new cart goes at once, without a question.
    cart().add(product(1, "可乐", "3.50"));
    // Without a hold id the clear happens at once, and no overlay is opened.
    QTest::mouseClick(partsOf(pane).clearButton(), Qt::LeftButton);
    EXPECT_TRUE(state().isEmpty());
    EXPECT_EQ(host->overlayCount(), 0);
}

// The shop's default method is applied when a pane starts over an empty cart. A pane started over
// a cart in progress leaves the cart's method alone, and an unknown value gives cash.
TEST_F(CartPaneTest, theShopsDefaultMethodAppliesOnlyOverAnEmptyCart) {
    // Registered before show(), so the pane's first feature request already gets WeChat.
    service.on("GET", kFeatures, Reply::envelope({{"pos_default_payment_method", "wepay"}}));
    show();
    ASSERT_TRUE(waitUntil([&] { return state().payMethod == PayMethod::wepay; }));
    EXPECT_TRUE(partsOf(pane).payMethodPill(PayMethod::wepay)->isChecked());

    // A second pane over a cart in progress (the compact cart sheet) keeps its method.
    cart().add(product(1, "可乐", "3.50"));
    cart().selectPayMethod(PayMethod::alipay);
    // A pane built but never shown. The 100 ms wait gives it time to read the features and, if it
    // were going to, change the method.
    CartPane second(*scope);
    QTest::qWait(100);
    EXPECT_EQ(state().payMethod, PayMethod::alipay);

    // A method the terminal does not know falls back to cash.
    service.on("GET", kFeatures, Reply::envelope({{"pos_default_payment_method", "Wepay"}}));
    cart().clear();
    // Invalidating makes the third pane read the features again and see the new reply.
    scope->shopFeaturesProvider().invalidate();
    CartPane third(*scope);
    ASSERT_TRUE(waitUntil([&] { return state().payMethod == PayMethod::cash; }));
}

// Read permission alone disables checkout and labels the button with the missing permission. Hold
// and resume stay enabled. The update permission restores the normal checkout label with the
// amount.
TEST_F(CartPaneTest, withoutThePermissionTheMainButtonSaysSo) {
    show();
    cart().add(product(1, "可乐", "3.50"));
    signIn(R"({"name": "小王", "permissions": ["mall_order.read"]})");
    EXPECT_EQ(partsOf(pane).checkoutButton()->text(), QStringLiteral("无结算权限"));
    EXPECT_FALSE(partsOf(pane).checkoutButton()->isEnabled());
    EXPECT_TRUE(partsOf(pane).holdButton()->isEnabled());
    EXPECT_TRUE(partsOf(pane).resumeButton()->isEnabled());
    signIn(R"({"name": "小王", "permissions": ["mall_order.update"]})");
    EXPECT_EQ(partsOf(pane).checkoutButton()->text(), QStringLiteral("结算 ¥3.50"));
    EXPECT_TRUE(partsOf(pane).checkoutButton()->isEnabled());
}

TEST_F(CartPaneTest, pointsDeductedShowTheFinalPayableNeverBelowZero) {
    // 900 points available, at most 500 usable, 100 points per yuan.
    service.on("GET", kPoints, Reply::envelope(pointsJson(true, 900, 500, 100)));
    show();
    cart().add(product(1, "可乐", "3.50"));
    cart().attachMember(Member::fromJson(memberJson(7, "李雷", "50.00")));
    // The pane's first reckoning of the points may still be on its way back.
    ASSERT_TRUE(waitUntil([&] { return partsOf(pane).points().preview().has_value(); }));
    EXPECT_TRUE(partsOf(pane).pointsEntry()->isVisible());
    auto* entryText = partsOf(pane).pointsEntry()->findChild<QLabel*>(QStringLiteral("pointsEntryText"));
    auto* available =
        partsOf(pane).pointsEntry()->findChild<QLabel*>(QStringLiteral("pointsEntryAvailable"));
    EXPECT_EQ(entryText->text(), QStringLiteral("使用积分抵扣"));
    EXPECT_EQ(available->text(), QStringLiteral("可用 900 分"));
    EXPECT_FALSE(partsOf(pane).pointsRows()->isVisible());

    // 250 points at ratio 100 are ¥2.50; 3.50 − 2.50 leaves ¥1.00. Checkout shows the final
    // amount, and the pre-points total is muted.
    partsOf(pane).points().setUsed(250);
    EXPECT_EQ(entryText->text(), QStringLiteral("已用 250 积分抵扣"));
    EXPECT_TRUE(partsOf(pane).pointsRows()->isVisible());
    EXPECT_EQ(partsOf(pane).pointsDeductionAmount()->text(), QStringLiteral("−¥2.50"));
    EXPECT_EQ(partsOf(pane).finalAmount()->text(), QStringLiteral("¥1.00"));
    EXPECT_EQ(partsOf(pane).checkoutButton()->text(), QStringLiteral("结算 ¥1.00"));
    EXPECT_TRUE(partsOf(pane).totalAmount()->styleSheet().contains(AppTheme::css(AppTheme::mutedText)));

    partsOf(pane).points().setUsed(500);  // worth more than the cart after a line went
    // 500 points are worth ¥5.00 against a ¥3.50 cart, so the payable is held at ¥0.00 rather than
    // going negative.
    EXPECT_EQ(partsOf(pane).finalAmount()->text(), QStringLiteral("¥0.00"));
    EXPECT_EQ(partsOf(pane).checkoutButton()->text(), QStringLiteral("结算 ¥0.00"));

    // Without a member the entry goes; the chosen points stay until a member is picked.
    cart().detachMember();
    EXPECT_FALSE(partsOf(pane).pointsEntry()->isVisible());
}

// Before checkout, the chosen points are checked against a fresh preview and capped at what the
// service allows. No request is made for zero points, and a failed request keeps the points as
// chosen.
TEST_F(CartPaneTest, pointsAreAlignedWithTheServiceAtCheckout) {
    show();
    cart().add(product(1, "礼盒", "30.00"));
    cart().attachMember(Member::fromJson(memberJson(7, "李雷", "50.00")));
    // Swapped after the pane's own probes, and the log cleared, so only the alignment's request is
    // counted below.
    service.on("GET", kPoints, Reply::envelope(pointsJson(true, 900, 300)));
    service.clearRequests();
    // 500 asked against a service maximum of 300 gives 300.
    EXPECT_EQ(testsupport::await(CheckoutFlow::of(*scope)._alignPoints(state(), 500)), 300);
    const auto asked = service.requests("GET", kPoints);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].queryValue("pending_points"), "500");
    EXPECT_EQ(asked[0].queryValue("user_weixin_id"), "7");
    // The cart amount is sent with one decimal place.
    EXPECT_EQ(asked[0].queryValue("amount"), "30.0");
    // The alignment also refreshes the preview the pane holds.
    EXPECT_EQ(partsOf(pane).points().preview()->maxDeductionPoints, 300);

    // Zero points return 0 without asking: the request count stays at one.
    EXPECT_EQ(testsupport::await(CheckoutFlow::of(*scope)._alignPoints(state(), 0)), 0);
    EXPECT_EQ(service.requests("GET", kPoints).size(), 1u);

    // A dropped reply leaves the asked amount unchanged.
    service.on("GET", kPoints, Reply::dropped());
    EXPECT_EQ(testsupport::await(CheckoutFlow::of(*scope)._alignPoints(state(), 500)), 500);
}

// Picking points needs a member, and then a cart with lines. With both, the sheet opens on the
// cart's amount and its confirmed choice becomes the used points.
TEST_F(CartPaneTest, thePointsEntryNeedsAMemberAndLines) {
    show();
    // A known toast first, so the next check proves a new one was shown.
    host->showToast(QStringLiteral("之前的提示"));
    testsupport::await(partsOf(pane).points().pick());
    EXPECT_EQ(host->toastText(), QStringLiteral("请先选择会员"));
    cart().attachMember(Member::fromJson(memberJson(7, "李雷", "50.00")));
    // A member but no lines: nothing opens.
    testsupport::await(partsOf(pane).points().pick());
    EXPECT_EQ(host->overlayCount(), 0);

    // With lines the sheet opens on the cart's payable amount and gives the points back.
    service.on("GET", kPoints, Reply::envelope(pointsJson(true, 900, 500)));
    cart().add(product(1, "礼盒", "30.00"));
    // The task is kept in a variable so the pick stays running while the test drives the sheet.
    auto picking = partsOf(pane).points().pick();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<PointsSheet*>(host->topContent()); }));
    auto* sheet = qobject_cast<PointsSheet*>(host->topContent());
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    // 200 points at the default ratio of 100 are ¥2.00; 30.00 − 2.00 gives 28.00.
    sheet->_setPoints(200);
    sheet->_confirm();
    ASSERT_TRUE(waitUntil([&] { return partsOf(pane).points().used() == 200; }));
    EXPECT_EQ(partsOf(pane).finalAmount()->text(), QStringLiteral("¥28.00"));
}

// Points are set before picking, to show that picking a member resets them. The route is swapped
// after show() so that only the probe made for the picked member is recorded.
TEST_F(CartPaneTest, pickingAMemberAttachesItAndProbesItsPoints) {
    service.on("GET", kMembers, Reply::envelope(json::array({memberJson(7, "李雷", "50.00")})));
    show();
    cart().add(product(1, "可乐", "3.50"));
    partsOf(pane).points().setUsed(100);
    service.on("GET", kPoints, Reply::envelope(pointsJson(true, 1200, 100)));
    service.clearRequests();

    // F2 reaches the pane while the line edit holds focus, and opens the member sheet.
    press(Qt::Key_F2);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MemberSheet*>(host->topContent()); }));
    auto* sheet = qobject_cast<MemberSheet*>(host->topContent());
    auto* field = sheet->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    // A search for "138", which the fake member list answers with one member.
    QTest::keyClicks(field, QStringLiteral("138"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sheet->results().size() == 1; }));
    // A row is tapped: the sheet gives that member.
    OverlayHost::finish(sheet, std::make_any<Member>(sheet->results().front()));

    ASSERT_TRUE(waitUntil([&] { return state().member.has_value(); }));
    EXPECT_EQ(state().member->id, 7);
    // A newly picked member starts with no points used, and the probe asks with pending_points 0.
    EXPECT_EQ(partsOf(pane).points().used(), 0);
    ASSERT_TRUE(waitUntil([&] { return partsOf(pane).points().preview().has_value(); }));
    const auto probes = service.requests("GET", kPoints);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].queryValue("user_weixin_id"), "7");
    EXPECT_EQ(probes[0].queryValue("pending_points"), "0");

    EXPECT_FALSE(partsOf(pane).pickMemberButton()->isVisible());
    EXPECT_EQ(partsOf(pane).memberName()->text(), QStringLiteral("李雷"));
    EXPECT_EQ(partsOf(pane).memberBalance()->text(), QStringLiteral("余额 ¥50.00"));
    // The member's 1200 points from memberJson appear in the detail line.
    EXPECT_EQ(partsOf(pane).memberDetailLabel()->text(), QStringLiteral("积分 1200"));
    QTest::mouseClick(partsOf(pane).detachMemberButton(), Qt::LeftButton);
    EXPECT_FALSE(state().member.has_value());
    EXPECT_TRUE(partsOf(pane).pickMemberButton()->isVisible());
}

// The row's text helpers, called without a pane. Missing level, end or points give an empty
// detail, and a missing balance reads as 0.00.
TEST(CartPaneTexts, memberRowTexts) {
    Member bare = Member::fromJson(json{{"id", 1}, {"nickname", "甲"}, {"is_mall_member", true}});
    EXPECT_EQ(CartMemberRow::memberDetail(bare), QString());
    EXPECT_EQ(CartMemberRow::balanceLabel(bare), QStringLiteral("余额 ¥0.00"));

    Member full = Member::fromJson(json{{"id", 2},
                                        {"nickname", "乙"},
                                        {"is_mall_member", true},
                                        {"mall_member_level_name", "金卡"},
                                        {"mall_member_end_at", "2027-06-30"},
                                        {"member_point", 0},
                                        {"available_balance", "88.8"}});
    // Points of 0 are left out of the detail; 35 points are appended.
    EXPECT_EQ(CartMemberRow::memberDetail(full), QStringLiteral("金卡 · 到 2027-06-30"));
    // The balance is shown with two decimals: "88.8" becomes 88.80.
    EXPECT_EQ(CartMemberRow::balanceLabel(full), QStringLiteral("余额 ¥88.80"));
    full.memberPoint = 35;
    EXPECT_EQ(CartMemberRow::memberDetail(full), QStringLiteral("金卡 · 到 2027-06-30 · 积分 35"));

    Member outsider = full;
    outsider.isMallMember = false;
    // A member outside the mall has no usable balance, and the label says so.
    EXPECT_EQ(CartMemberRow::balanceLabel(outsider), QStringLiteral("余额不可用"));
    // A placeholder's balance is unknown, so the label says it is still being read.
    EXPECT_EQ(CartMemberRow::balanceLabel(Member::placeholder(3, QString())),
              QStringLiteral("余额读取中…"));
}

// In the narrow pane a member's details wrap rather than lose the end of the last day, and a
// level that has ended says so, in the warning colour.
TEST_F(CartPaneTest, theMemberRowShowsTheWholeLastDayAndAnEndedLevel) {
    show();
    // Two end times: one in the future with a space before the time, one in the past with a T.
    // Both are cut to the date; only the past one adds the ended note and the warning colour.
    const struct {
        const char* end;
        const char* detail;
        bool expired;
    } cases[] = {
        {"2099-06-30 23:59:59", "白金会员卡 · 到 2099-06-30 · 积分 1200", false},
        {"2020-01-31T23:59:59", "白金会员卡（已过期） · 到 2020-01-31 · 积分 1200", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        // A long nickname crowds the narrow pane.
        json data = memberJson(7, "欧阳娜娜娜娜", "50.00");
        data["mall_member_level_name"] = "白金会员卡";
        data["mall_member_end_at"] = c.end;
        cart().attachMember(Member::fromJson(data));
        QLabel* detail = partsOf(pane).memberDetailLabel();
        ASSERT_TRUE(waitUntil([&] {
            return detail->isVisible() && detail->text() == QString::fromUtf8(c.detail);
        })) << detail->text().toStdString();
        // Flushes pending layout requests, so the label's geometry reflects its new text before it
        // is measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Every character has room: the label's lines fit the width and height it was given.
        ASSERT_TRUE(waitUntil([&] {
            // A wrapped label must be at least as tall as its text needs at its width. An
            // unwrapped one must be as wide as its text, and its right edge must lie inside the
            // pane.
            const bool whole =
                detail->wordWrap()
                    ? detail->height() >= detail->heightForWidth(detail->width())
                    : detail->width() >= detail->fontMetrics().horizontalAdvance(detail->text());
            return whole && detail->mapTo(pane, QPoint(detail->width(), 0)).x() <= pane->width();
        })) << detail->width() << "x" << detail->height();
        EXPECT_EQ(detail->styleSheet().contains(AppTheme::css(AppTheme::warning)), c.expired);
        // Detached so the next case attaches afresh.
        cart().detachMember();
    }
}

// Re-reading a member named by a held order keeps the cart's current member if another was
// attached meanwhile. Otherwise it replaces the placeholder with the record, and a failed read
// keeps the placeholder.
TEST_F(CartPaneTest, aMemberPickedDuringTheReReadWins) {
    Reply slow = Reply::envelope(memberJson(7, "李雷", "50.00"));
    // 200 ms is enough time to attach another member while the read is in flight.
    slow.delay = std::chrono::milliseconds(200);
    service.on("GET", kMembers + "/7", slow);
    service.on("GET", kMembers + "/8", Reply::envelope(memberJson(8, "韩梅梅", "20.00")));
    show();
    cart().add(product(1, "可乐", "3.50"));

    // A held order named member 7: the placeholder shows until the record is read.
    cart().attachMember(Member::placeholder(7, QString()));
    // The placeholder is named by its id, and its balance reads as still loading.
    EXPECT_EQ(partsOf(pane).memberName()->text(), QStringLiteral("会员#7"));
    EXPECT_EQ(partsOf(pane).memberBalance()->text(), QStringLiteral("余额读取中…"));
    bool done = false;
    // A named closure: the coroutine reads its captures through it while suspended.
    auto read = [&]() -> QCoro::Task<> {
        co_await HoldFlow::of(*scope)._hydrateMember(7);
        done = true;
    };
    // The task is kept alive so the read runs while the test attaches another member.
    auto reading = read();
    cart().attachMember(Member::fromJson(memberJson(9, "张三", "5.00")));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The late record for member 7 does not replace member 9.
    EXPECT_EQ(state().member->id, 9);

    // Without a change meanwhile the fresh record replaces the placeholder.
    cart().attachMember(Member::placeholder(8, QStringLiteral("韩梅梅")));
    testsupport::await(HoldFlow::of(*scope)._hydrateMember(8));
    EXPECT_TRUE(state().member->balanceKnown);
    EXPECT_EQ(partsOf(pane).memberBalance()->text(), QStringLiteral("余额 ¥20.00"));

    // A failed re-read keeps the placeholder.
    cart().attachMember(Member::placeholder(10, QString()));
    // A 500 status with an error body for member 10.
    service.on("GET", kMembers + "/10", Reply::json({{"code", 500}, {"msg", "忙"}}, 500));
    testsupport::await(HoldFlow::of(*scope)._hydrateMember(10));
    EXPECT_FALSE(state().member->balanceKnown);
    EXPECT_EQ(partsOf(pane).memberBalance()->text(), QStringLiteral("余额读取中…"));
}

// F3 opens the discount sheet on the ticked line. Confirming a value sets that line's discount
// only, and dismissing the sheet changes nothing.
TEST_F(CartPaneTest, theDiscountSheetEditsTheCartsSettings) {
    show();
    cart().add(product(1, "苹果", "10.00"));
    cart().add(product(1, "苹果", "10.00"));
    cart().add(product(2, "香蕉", "5.50"));
    // Ticking the bananas makes the sheet open for those lines, not the whole order.
    partsOf(pane).selection().toggle(2);

    press(Qt::Key_F3);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<DiscountSheet*>(host->topContent()); }));
    auto* sheet = qobject_cast<DiscountSheet*>(host->topContent());
    // Opened on the ticked line.
    EXPECT_FALSE(sheet->isWholeOrder());
    QTest::keyClicks(sheet->valueField(), QStringLiteral("80"));
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state().discount.lines.contains(2); }));
    EXPECT_EQ(state().discount.lines.find(2)->value, QStringLiteral("80"));
    EXPECT_FALSE(state().discount.order.has_value());
    // 5.50 × 0.8 = 4.40 on the bananas; with the apples' 20.00 the total is 24.40.
    EXPECT_EQ(partsOf(pane).rowFor(2)->netLabel()->text(), QStringLiteral("¥4.40"));
    EXPECT_EQ(partsOf(pane).totalAmount()->text(), QStringLiteral("¥24.40"));

    // Dismissing the sheet changes nothing.
    press(Qt::Key_F3);
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1; }));
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    EXPECT_EQ(state().discount.lines.find(2)->value, QStringLiteral("80"));
}

// Each shortcut presses its button, only while that button can be pressed, and never
// while another sheet is open over the pane.
TEST_F(CartPaneTest, shortcutsPressTheirButtonsOnlyWhenEnabled) {
    show();
    // The spies count clicks on each button, whether they come from the mouse or from a shortcut.
    QSignalSpy checkout(partsOf(pane).checkoutButton(), &QPushButton::clicked);
    QSignalSpy hold(partsOf(pane).holdButton(), &QPushButton::clicked);
    QSignalSpy resume(partsOf(pane).resumeButton(), &QPushButton::clicked);

    // On an empty cart, checkout, hold and discount are disabled, so their keys do nothing.
    press(Qt::Key_F12);
    press(Qt::Key_F4);
    press(Qt::Key_F3);
    EXPECT_EQ(checkout.count(), 0);
    EXPECT_EQ(hold.count(), 0);
    EXPECT_EQ(host->overlayCount(), 0);
    // Resuming stays enabled on an empty cart.
    press(Qt::Key_F5);
    EXPECT_EQ(resume.count(), 1);
    // It opened the hold box.
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1; }));
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));

    cart().add(product(1, "可乐", "3.50"));
    // Each press starts a checkout, which the service refuses here; one at a time.
    const std::pair<int, Qt::KeyboardModifiers> checkoutKeys[] = {
        {Qt::Key_F12, Qt::NoModifier},
        {Qt::Key_Return, Qt::ControlModifier},
        {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier}};
    for (const auto& [key, modifiers] : checkoutKeys) {
        press(key, modifiers);
        // Each checkout must end before the next key, or the button would still be busy and the
        // next press would find it disabled.
        ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isCheckingOut(); }));
    }
    EXPECT_EQ(checkout.count(), 3);
    // One checkout request per key combination.
    EXPECT_EQ(service.requests("POST", "/api/merchant/mall/v1/pos/checkout").size(), 3u);
    press(Qt::Key_F4);
    EXPECT_EQ(hold.count(), 1);
    // While the service holds the cart, nothing on it changes; the refusal frees it again.
    ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isHolding(); }));

    // F2 opens the member sheet; over it, the cart's keys do nothing.
    press(Qt::Key_F2);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MemberSheet*>(host->topContent()); }));
    // With the member sheet on top, clear and checkout are ignored: the line stays and the click
    // count does not move.
    press(Qt::Key_F8);
    press(Qt::Key_F12);
    EXPECT_EQ(state().lines.size(), 1u);
    EXPECT_EQ(checkout.count(), 3);
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));

    // F8 clears a new cart; with a member attached F2 has no button to press.
    press(Qt::Key_F8);
    EXPECT_TRUE(state().isEmpty());
    cart().add(product(1, "可乐", "3.50"));
    cart().attachMember(Member::fromJson(memberJson(7, "李雷", "50.00")));
    // With a member attached, the pick-member button is hidden, so F2 opens nothing; the 30 ms
    // wait gives any overlay time to appear.
    press(Qt::Key_F2);
    QTest::qWait(30);
    EXPECT_EQ(host->overlayCount(), 0);

    // Each action button's tooltip names its function key.
    for (QPushButton* button : {partsOf(pane).checkoutButton(), partsOf(pane).holdButton(), partsOf(pane).resumeButton(),
                                partsOf(pane).clearButton(), partsOf(pane).discountButton()}) {
        EXPECT_TRUE(button->toolTip().contains(QLatin1Char('F'))) << button->objectName().toStdString();
    }
}

// A held order with one item counted at 10.00 and an empty trade number; extra is merged over
// these keys.
json holdJson(qint64 id, json items, json extra = json::object()) {
    json hold{{"id", id},
              {"trade_no", ""},
              {"total_fee", "10.00"},
              {"item_count", 1},
              {"items", std::move(items)}};
    hold.update(extra);
    return hold;
}

// A null quantity leaves the key out, so a test can check how a missing quantity is handled.
json holdItem(qint64 productId, const char* name, const char* fee, json quantity) {
    json item{{"mall_product_id", productId}, {"mall_product_name", name}, {"fee", fee}};
    if (!quantity.is_null()) {
        item["quantity"] = quantity;
    }
    return item;
}

TEST_F(CartPaneTest, theResumeButtonCountsTheHeldOrders) {
    // Three holds in the box, so the resume button should show a count of three.
    service.on("GET", kHolds,
               Reply::envelope({{"list",
                                 {holdJson(1, json::array()), holdJson(2, json::array()),
                                  holdJson(3, json::array())}}}));
    show();
    ASSERT_TRUE(
        waitUntil([&] { return partsOf(pane).resumeButton()->text() == QStringLiteral("取单 (3)"); }));
    service.on("GET", kHolds, Reply::envelope({{"list", json::array()}}));
    // Invalidating makes the provider read the box again. The now empty list brings back the plain
    // label.
    scope->holdsProvider().invalidate();
    ASSERT_TRUE(waitUntil([&] { return partsOf(pane).resumeButton()->text() == QStringLiteral("取单"); }));
}

TEST_F(CartPaneTest, linesFromAHoldKeepTheHeldNamePriceAndRoundedQuantity) {
    // Categories answer with an empty list next to the catalogue reply.
    service.on("GET", "/api/merchant/mall/v1/mall_categories", Reply::envelope(json::array()));
    service.on("GET", kCatalogue,
               Reply::envelope(json::array({{{"id", 1},
                                             {"name", "可乐（新名）"},
                                             {"sales_price", "4.00"},
                                             {"member_price", "3.00"},
                                             {"unit", "罐"},
                                             {"avatar", "/img/cola.png"},
                                             {"codes", {"6901"}},
                                             {"spec", "330ml"}}})));
    show();
    // Starts loading the catalogue. The test waits for it so that held lines can be matched
    // against it.
    scope->catalogProvider().watch();
    ASSERT_TRUE(waitUntil([&] { return scope->catalogProvider().state().hasValue(); }));
    json gone = holdItem(2, "旧款饼干", "6.60", "2.5");
    gone["unit"] = "盒";
    const PosHold hold = PosHold::fromJson(
        holdJson(5, {holdItem(1, "可乐", "3.50", json()), gone, holdItem(3, "碎屑", "1.00", 0.4)}));
    const std::vector<CartLine> lines = HoldFlow::of(*scope)._linesFromHold(hold);
    // Only two lines come back: the 0.4 item yields no line, and the item without a quantity
    // counts as 1.
    ASSERT_EQ(lines.size(), 2u);
    // Still in the catalogue: the held name and price, the catalogue's picture and codes.
    EXPECT_EQ(lines[0].product.name, QStringLiteral("可乐"));
    EXPECT_EQ(lines[0].product.salesPrice, Money(350));
    // The catalogue's member price is not carried onto a resumed line; the held 3.50 stands.
    EXPECT_FALSE(lines[0].product.memberPrice.has_value());
    EXPECT_EQ(lines[0].product.unit, QStringLiteral("罐"));
    EXPECT_EQ(lines[0].product.codes, QStringList{QStringLiteral("6901")});
    EXPECT_EQ(lines[0].product.avatar, QStringLiteral("/img/cola.png"));
    EXPECT_EQ(lines[0].quantity, 1);
    // Gone from the catalogue: held name, fee and unit, no barcodes; 2.5 rounds to 3.
    EXPECT_EQ(lines[1].product.name, QStringLiteral("旧款饼干"));
    EXPECT_EQ(lines[1].product.salesPrice, Money(660));
    EXPECT_EQ(lines[1].product.unit, QStringLiteral("盒"));
    EXPECT_TRUE(lines[1].product.codes.isEmpty());
    EXPECT_EQ(lines[1].quantity, 3);

    // An active member does not reprice a resumed line.
    EXPECT_EQ(lines[0].unitPriceFor(true), Money(350));
}

TEST_F(CartPaneTest, resumingRestoresLinesMemberAndOnlyTheirDiscounts) {
    // The saved discounts name product 1, which is in the hold, and product 4, which is not. They
    // also carry an order discount and rounding to the jiao.
    json hold = holdJson(
        57, {holdItem(1, "可乐", "3.50", 2)},
        {{"user_weixin_id", 9},
         {"discount_params", R"({"items":[{"mall_product_id":1,"type":"percent","value":"85"},)"
                             R"({"mall_product_id":4,"type":"amount","value":"1"}],)"
                             R"("order":{"type":"amount","value":"1"},"round_off":"jiao"})"}});
    Reply member = Reply::envelope(memberJson(9, "李雷", "50.00"));
    // The member record arrives 150 ms late, so the placeholder can be checked before it does.
    member.delay = std::chrono::milliseconds(150);
    service.on("GET", kMembers + "/9", member);
    show();
    // Chosen before resuming, to check that the cart's payment method survives the resume.
    cart().selectPayMethod(PayMethod::alipay);
    int opened = 0;
    // Replaces the hold-box dialog with one that returns the hold straight away and counts how
    // often it was opened.
    HoldFlow::of(*scope).holdBox = [&](QWidget*) -> QCoro::Task<std::optional<PosHold>> {
        ++opened;
        co_return PosHold::fromJson(hold);
    };
    // An empty cart: no question, straight to the box.
    auto resuming = partsOf(pane).sale().resume();
    ASSERT_TRUE(waitUntil([&] { return state().isNotEmpty(); }));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(state().holdId, 57);
    EXPECT_EQ(state().orderLabel(), QStringLiteral("#57"));
    EXPECT_EQ(state().payMethod, PayMethod::alipay);
    EXPECT_EQ(host->toastText(), QStringLiteral("已取单 #57"));
    EXPECT_EQ(state().discount.lines.find(1)->value, QStringLiteral("85"));
    // Product 4's discount is dropped because no line for it was restored.
    EXPECT_FALSE(state().discount.lines.contains(4));
    EXPECT_EQ(state().discount.roundOff, RoundOffMode::jiao);
    // The member shows as a placeholder until its record is read again.
    EXPECT_EQ(partsOf(pane).memberName()->text(), QStringLiteral("会员#9"));
    EXPECT_EQ(partsOf(pane).memberBalance()->text(), QStringLiteral("余额读取中…"));
    ASSERT_TRUE(waitUntil([&] { return state().member && state().member->balanceKnown; }));
    EXPECT_EQ(partsOf(pane).memberName()->text(), QStringLiteral("李雷"));
    EXPECT_TRUE(partsOf(pane).titleTag()->isVisible());

    // A hold without any restorable line leaves the cart alone.
    hold = holdJson(58, json::array());
    HoldFlow::of(*scope).holdBox = [&](QWidget*) -> QCoro::Task<std::optional<PosHold>> {
        co_return PosHold::fromJson(hold);
    };
    // Emptied first, so resuming skips the question and goes straight to the box.
    cart().clear();
    testsupport::await(partsOf(pane).sale().resume());
    EXPECT_TRUE(state().isEmpty());
    EXPECT_EQ(host->toastText(), QStringLiteral("该挂单没有可恢复的商品"));
}

TEST_F(CartPaneTest, resumingOverAFullCartAsksAndAFailedHoldStopsBeforeTheBox) {
    // Creating a hold fails with an error code and a message the toast should repeat.
    service.on("POST", kHolds, Reply::json({{"code", 40001}, {"msg", "挂单服务维护中"}}));
    show();
    int opened = 0;
    HoldFlow::of(*scope).holdBox = [&](QWidget*) -> QCoro::Task<std::optional<PosHold>> {
        ++opened;
        co_return std::nullopt;
    };
    cart().add(product(1, "可乐", "3.50"));
    cart().add(product(2, "薯片", "8"));
    cart().add(product(2, "薯片", "8"));
    cart().add(product(3, "面包", "6"));
    // Quantities 1 + 2 + 4 give the 7 items the question mentions.
    cart().setQuantity(3, 4);

    auto first = partsOf(pane).sale().resume();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1; }));
    QStringList texts;
    for (QLabel* l : host->topContent()->findChildren<QLabel*>()) {
        texts << l->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral(
        "当前购物车有 7 件商品，取单会替换它们。\n是否先把车上的商品挂单，再取出目标单？")))
        << texts.join(QLatin1Char('|')).toStdString();
    // Declining the question neither holds the current cart nor opens the box.
    host->dismissTop();
    QTest::qWait(30);
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(service.requests("POST", kHolds).empty());

    auto second = partsOf(pane).sale().resume();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1; }));
    auto* confirm = host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("挂起并取单"));
    // Accepting tries to hold the current cart first. The failure stops before the box, keeps all
    // 7 items and reports the service's message.
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !service.requests("POST", kHolds).empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !partsOf(pane).sale().isHolding(); }));
    QTest::qWait(30);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(state().totalQuantity(), 7);
    EXPECT_EQ(host->toastText(), QStringLiteral("挂单失败：挂单服务维护中"));
}

TEST_F(CartPaneTest, holdingAResumedCartReplacesItsHold) {
    // The new hold arrives after 150 ms, so the busy state of the hold button can be checked while
    // it is pending.
    Reply created = Reply::envelope(holdJson(58, json::array(), {{"trade_no", "GD0058"}}));
    created.delay = std::chrono::milliseconds(150);
    service.on("POST", kHolds, created);
    service.on("DELETE", kHolds + "/57", Reply::envelope(nullptr));
    show();
    cart().add(product(1, "可乐", "3.50"));
    cart().attachMember(Member::fromJson(memberJson(7, "李雷", "50.00")));
    CartState resumed = state();
    resumed.holdId = 57;
    // Marked as resumed from hold 57, so holding it again should delete that hold.
    scope->cartProvider().set(resumed);
    partsOf(pane).selection().toggle(1);

    QTest::mouseClick(partsOf(pane).holdButton(), Qt::LeftButton);
    // While the request is pending, the button says it is holding and is disabled.
    EXPECT_EQ(partsOf(pane).holdButton()->text(), QStringLiteral("挂单中…"));
    EXPECT_FALSE(partsOf(pane).holdButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return state().isEmpty(); }));
    EXPECT_EQ(host->toastText(), QStringLiteral("已挂单 GD0058"));
    EXPECT_EQ(partsOf(pane).holdButton()->text(), QStringLiteral("挂单"));
    EXPECT_TRUE(partsOf(pane).selection().ids().empty());
    // The old hold is deleted exactly once.
    EXPECT_EQ(service.requests("DELETE", kHolds + "/57").size(), 1u);
    const auto body = service.requests("POST", kHolds).at(0).json;
    // The new hold records the member's id and each item's unit price as a string.
    EXPECT_EQ(body["user_weixin_id"], 7);
    EXPECT_EQ(body["items"][0]["unit_price"], "3.50");
    // The box is read again.
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kHolds).size() >= 2; }));
}

// Builds a representative cart and saves an image of the window. It has a member with a level name
// and member prices, an 85% line discount with jiao rounding, a ticked line and 200 points used.
TEST_F(CartPaneTest, Screenshot) {
    service.on("GET", kPoints, Reply::envelope(pointsJson(true, 1200, 500)));
    show();
    cart().add(product(1, "农夫山泉 550ml", "2.00", {{"member_price", "1.80"}}));
    cart().add(product(1, "农夫山泉 550ml", "2.00", {{"member_price", "1.80"}}));
    cart().add(product(2, "德芙巧克力", "8.90", {{"unit", "条"}}));
    cart().add(product(3, "三只松鼠坚果礼盒", "29.90", {{"unit", "盒"}}));
    Member member = Member::fromJson(memberJson(7, "李雷", "128.00"));
    member.mallMemberLevelName = QStringLiteral("金卡会员");
    cart().attachMember(member);
    DiscountDraft draft;
    draft.lines.insert(3, AppliedDiscount{DiscountKind::percent, QStringLiteral("85")});
    draft.roundOff = RoundOffMode::jiao;
    cart().applyDiscount(draft);
    partsOf(pane).selection().toggle(3);
    // The probe is awaited so the points preview is known before points are set.
    testsupport::await(partsOf(pane).points().probe(7));
    partsOf(pane).points().setUsed(200);
    // A short wait lets the last changes paint before the capture.
    QTest::qWait(50);
    testsupport::saveScreenshot(window.get(), QStringLiteral("cart_pane_member_discount"));
}

}  // namespace
