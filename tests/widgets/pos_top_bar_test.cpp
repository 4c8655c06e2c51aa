/*
 * Tests the workspace's top bar inside a plain window, with its own AppScope, temporary secure
 * store, fake service and overlay host. It checks the operator menu's entries and dividers, which
 * entries are locked for which permissions, and what choosing a locked or open entry does. It also
 * checks the caption, badge and store label derived from the session and the sub-shop list, the
 * clock's timing and its pause while hidden, sign-out and the offline banner. Sessions are
 * replaced through sessionProvider().set, and the bar is expected to follow each change at once.
 */
#include "features/workspace/pos_top_bar.h"

#include "core/navigation/overlay_host.h"
#include "core/network/network_monitor.h"
#include "core/storage/file_secure_store.h"
#include "data/models/mall_product.h"
#include "features/workspace/offline_banner.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/catalog_provider.h"
#include "state/pos_shop_provider.h"
#include "support/async.h"
#include "support/fake_service.h"
#include "support/screenshot.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

const std::string kSubShops = "/api/merchant/mall/v1/pos/sub_shops";

// Two sub-shops, ids 1 and 2; a null `current` leaves out current_sub_shop_id, while any other
// value, including an id not in the list, is put in as given.
json stores(const json& current) {
    json data = {{"list", {{{"id", 1}, {"name", "东门店"}}, {{"id", 2}, {"name", "西门店"}}}}};
    if (!current.is_null()) {
        data["current_sub_shop_id"] = current;
    }
    return data;
}

// Builds the refusal toast expected for a missing permission, with `label` being the name shown
// for that permission.
QString refusal(const char* label) {
    return QStringLiteral("无权限：本账号角色缺少「%1」，请联系店主在角色权限里开通")
        .arg(QString::fromUtf8(label));
}

class PosTopBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts with shop 2 as the chosen sub-shop unless it registers another reply.
        service.on("GET", kSubShops, Reply::envelope(stores(2)));
        AppScopeOptions options;
        options.config = AppConfig{service.qBaseUrl()};
        options.store = std::make_unique<FileSecureStore>(dir.path());
        // A no-op log sink keeps API logging out of the test output.
        options.api.logSink = [](const QString&) {};
        scope = std::make_unique<AppScope>(std::move(options));

        window = std::make_unique<QWidget>();
        window->resize(1100, 640);
        layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The bar sits at the top of a zero-margin, zero-spacing layout with a stretch below it,
        // so its y position changes only when something is inserted above it.
        bar = new PosTopBar(*scope);
        layout->addWidget(bar);
        layout->addStretch(1);
        // The overlay host is parented to the window; toasts and dialogs from the bar appear in
        // it.
        host = new OverlayHost(window.get());
    }

    void show() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void signIn(const json& profile) {
        scope->sessionProvider().set(SessionState{AdminSession::fromJson(profile), false, true});
    }

    // Opens the menu as the cashier does and picks the entry with the pointer.
    void pick(const QString& key) {
        QTest::mouseClick(bar->operatorButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return bar->menu()->isVisible(); }));
        QAction* action = bar->menuAction(key);
        ASSERT_NE(action, nullptr);
        // The click lands on the centre of the entry's geometry inside the menu, the way a pointer
        // choice would, instead of triggering the action directly.
        QTest::mouseClick(bar->menu(), Qt::LeftButton, {},
                          bar->menu()->actionGeometry(action).center());
        ASSERT_TRUE(waitUntil([&] { return !bar->menu()->isVisible(); }));
    }

    // Returns false when no overlay appears within the wait or the top overlay has no button of
    // that name, so callers can ASSERT on it.
    bool clickInDialog(const QString& buttonName) {
        if (!waitUntil([&] { return host->overlayCount() > 0; })) {
            return false;
        }
        auto* button = host->topContent()->findChild<QPushButton*>(buttonName);
        if (!button) {
            return false;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    FakeService service;
    QTemporaryDir dir;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> window;
    QVBoxLayout* layout = nullptr;
    PosTopBar* bar = nullptr;
    OverlayHost* host = nullptr;
};

TEST_F(PosTopBarTest, menuListsEveryEntryInOrderWithItsDividers) {
    show();
    QStringList shown;
    for (QAction* action : bar->menu()->actions()) {
        shown << (action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    // An em dash stands for each separator, so the expected list shows where the two dividers
    // fall.
    EXPECT_EQ(shown, (QStringList{"交班 / 开班", "日结报表", "—", "历史订单 / 补打", "收款记录",
                                  "办会员卡", "余额充值", "售后审批", "发起退款（本班次）",
                                  "券码核销", "礼品卡核销", "客显设置", "语音播报设置", "—",
                                  "刷新商品", "切换店铺 / 门店", "退出登录"}));
    // Guarded entries carry a symbol, the open ones none.
    for (const QString& key : PosTopBar::menuKeys()) {
        // An entry shows an icon exactly when menuPermission returns a permission for it.
        EXPECT_EQ(bar->menuAction(key)->icon().isNull(), PosTopBar::menuPermission(key).isEmpty())
            << key.toStdString();
    }
}

TEST_F(PosTopBarTest, entriesAreGreyedExactlyWhereThePermissionIsLacking) {
    const QStringList readEntries{"shift", "daily", "history", "records"};
    const QStringList guarded{"shift",       "daily",     "history", "records",
                              "member_card", "recharge",  "refund",  "refund_issue",
                              "voucher",     "gift_card", "shop"};
    struct Case {
        const char* name;
        json profile;
        QStringList locked;
    };
    // A profile lacking mall_order.read locks exactly the four read entries. A super-admin and a
    // profile with no list lock nothing. An empty list locks every guarded entry.
    const std::vector<Case> cases = {
        {"no read permission",
         {{"permissions",
           {"mall_order.create", "mall_refund.read", "mall_order.refund", "mall_order.update"}}},
         readEntries},
        {"super-admin with an empty list",
         {{"is_super_admin", true}, {"permissions", json::array()}},
         {}},
        {"no permission list at all", {{"name", "王五"}}, {}},
        {"an empty list", {{"permissions", json::array()}}, guarded},
    };
    show();
    for (const Case& c : cases) {
        signIn(c.profile);
        QStringList locked;
        for (const QString& key : PosTopBar::menuKeys()) {
            // Greyed entries stay selectable, so choosing them can explain the refusal.
            EXPECT_TRUE(bar->menuAction(key)->isEnabled()) << c.name;
            if (bar->isEntryLocked(key)) {
                locked << key;
            }
            EXPECT_EQ(bar->menuAction(key)->property("locked").toBool(), bar->isEntryLocked(key))
                << c.name << " " << key.toStdString();
        }
        EXPECT_EQ(locked, c.locked) << c.name;
    }
}

TEST_F(PosTopBarTest, choosingAGreyedEntryExplainsTheRefusalAndOpensNothing) {
    // This profile holds only mall_order.create, so the read entries and the shop switch are
    // refused while recharge goes through.
    signIn({{"name", "李四"}, {"permissions", {"mall_order.create"}}});
    show();
    QSignalSpy chosen(bar, &PosTopBar::menuEntryChosen);
    QSignalSpy picker(bar, &PosTopBar::shopPickerRequested);

    QTest::mouseClick(bar->operatorButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return bar->menu()->isVisible(); }));
    testsupport::saveScreenshot(bar->menu(), QStringLiteral("pos_top_bar_menu"));
    // The menu was opened only for the screenshot; Escape closes it before each entry is picked in
    // turn.
    QTest::keyClick(bar->menu(), Qt::Key_Escape);

    for (const char* key : {"shift", "daily", "history", "records"}) {
        host->showToast(QStringLiteral("已加入 可乐"));
        pick(QString::fromUtf8(key));
        EXPECT_EQ(host->toastText(), refusal("商城订单-查看")) << key;
    }
    pick(QStringLiteral("shop"));
    EXPECT_EQ(host->toastText(), refusal("商城订单-编辑"));
    // The caption button leads to the same shop switch, so it is refused with the same toast.
    QTest::mouseClick(bar->captionButton(), Qt::LeftButton);
    EXPECT_EQ(host->toastText(), refusal("商城订单-编辑"));
    // Refused entries emit neither signal and open no overlay.
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(picker.count(), 0);
    EXPECT_EQ(host->overlayCount(), 0);

    // An allowed entry is handed to the workspace without a message.
    host->showToast(QStringLiteral("已加入 可乐"));
    // An open entry emits menuEntryChosen with its key and leaves the marker toast untouched.
    pick(QStringLiteral("recharge"));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("recharge"));
    EXPECT_EQ(host->toastText(), QStringLiteral("已加入 可乐"));
}

TEST_F(PosTopBarTest, shopSwitchingFromCaptionAndMenuWhenAllowed) {
    signIn({{"permissions", {"mall_order.update"}}});
    show();
    QSignalSpy chosen(bar, &PosTopBar::menuEntryChosen);
    QSignalSpy picker(bar, &PosTopBar::shopPickerRequested);
    QTest::mouseClick(bar->captionButton(), Qt::LeftButton);
    pick(QStringLiteral("shop"));
    // With mall_order.update, both the caption click and the menu entry request the shop picker,
    // two requests in all, and neither counts as a chosen menu entry.
    EXPECT_EQ(picker.count(), 2);
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_TRUE(host->toastText().isEmpty());
}

TEST_F(PosTopBarTest, refreshReloadsTheCatalogue) {
    show();
    const std::string categories = "/api/merchant/mall/v1/mall_categories";
    (void)scope->catalogProvider().watch();
    ASSERT_TRUE(waitUntil([&] { return !scope->catalogProvider().state().isLoading(); }));
    ASSERT_EQ(service.requests("GET", categories).size(), 1u);

    pick(QStringLiteral("refresh"));
    // Refresh puts the catalogue back into loading at once and sends a second categories request.
    EXPECT_TRUE(scope->catalogProvider().state().isLoading());
    EXPECT_TRUE(waitUntil([&] { return service.requests("GET", categories).size() == 2u; }));
}

TEST_F(PosTopBarTest, captionAndBadgeFollowTheProfile) {
    struct Case {
        const char* name;
        std::optional<json> profile;
        QString caption;
        QString badge;
        QString operatorName;
    };
    // The caption is the current shop's name, or the default text when the shop or its name is
    // missing. The badge is the first user-perceived character of the name, falling back to the
    // nickname and then to a fixed character.
    const std::vector<Case> cases = {
        {"shop and name", json{{"name", "张三"}, {"current_shop", {{"id", 3}, {"name", "旗舰店"}}}},
         "旗舰店", "张", "张三"},
        {"nickname only", json{{"nickname", "Amy"}}, "Brisel商城收银台", "A", "Amy"},
        {"empty shop name", json{{"name", "赵"}, {"current_shop", {{"id", 3}, {"name", ""}}}},
         "Brisel商城收银台", "赵", "赵"},
        {"no names", json{{"name", ""}, {"nickname", ""}}, "Brisel商城收银台", "员", ""},
        {"no profile", std::nullopt, "Brisel商城收银台", "员", ""},
        // A whole user-perceived character, never half of one.
        {"emoji sequence", json{{"name", "👩‍🍳 小厨"}}, "Brisel商城收银台", "👩‍🍳",
         "👩‍🍳 小厨"},
        {"combining mark", json{{"name", "e\u0301mile"}}, "Brisel商城收银台", "e\u0301",
         "e\u0301mile"},
        {"flag", json{{"name", "🇨🇳店长"}}, "Brisel商城收银台", "🇨🇳", "🇨🇳店长"},
    };
    show();
    for (const Case& c : cases) {
        // A case without a profile sets a session with no admin.
        scope->sessionProvider().set(SessionState{
            c.profile ? std::optional(AdminSession::fromJson(*c.profile)) : std::nullopt, false,
            true});
        EXPECT_EQ(bar->captionText(), c.caption) << c.name;
        EXPECT_EQ(bar->badgeText(), c.badge) << c.name;
        EXPECT_EQ(bar->operatorName(), c.operatorName) << c.name;
    }
    EXPECT_EQ(bar->operatorButton()->toolTip(), QStringLiteral("操作员"));
}

TEST_F(PosTopBarTest, storeLabelForEachStateOfTheStoreData) {
    show();
    // The first list from SetUp chooses shop 2, whose name the label must show before the state
    // cases begin.
    ASSERT_TRUE(waitUntil([&] { return bar->storeLabelText() == "收银门店：西门店"; }))
        << bar->storeLabelText().toStdString();

    struct Case {
        const char* name;
        Reply reply;
        QString label;
    };
    // A null current id asks the cashier to choose a shop, and an id missing from the list marks
    // the choice as invalid. A failed request keeps the loading text, and a valid id names that
    // shop.
    const std::vector<Case> cases = {
        {"no store chosen", Reply::envelope(stores(nullptr)), "未选门店 · 点此切换"},
        {"store gone", Reply::envelope(stores(9)), "收银门店已失效 · 点此重选"},
        {"failed", Reply::json({{"code", 500}, {"msg", "boom"}}, 500), "收银门店加载中…"},
        {"chosen store", Reply::envelope(stores(1)), "收银门店：东门店"},
    };
    for (const Case& c : cases) {
        service.on("GET", kSubShops, c.reply);
        scope->posShopsProvider().invalidate();
        // Invalidating drops back to the loading text at once, before the new reply is read.
        EXPECT_EQ(bar->storeLabelText(), QStringLiteral("收银门店加载中…")) << c.name;
        ASSERT_TRUE(waitUntil([&] { return !scope->posShopsProvider().state().isLoading(); }))
            << c.name;
        EXPECT_EQ(bar->storeLabelText(), c.label) << c.name;
    }
    signIn({{"name", "张三"}, {"current_shop", {{"id", 3}, {"name", "Brisel 旗舰店"}}}});
    testsupport::saveScreenshot(bar, QStringLiteral("pos_top_bar"));
}

TEST(PosTopBarTextTest, dateLineNamesEveryWeekday) {
    const QStringList expected{"5月6日 周一",  "5月7日 周二",  "5月8日 周三", "5月9日 周四",
                               "5月10日 周五", "5月11日 周六", "5月12日 周日"};
    for (int i = 0; i < 7; ++i) {
        // Seven consecutive days starting on a Monday produce each weekday name in turn; the time
        // line shows hours and minutes only, dropping seconds.
        EXPECT_EQ(PosTopBar::dateTextFor(QDate(2024, 5, 6 + i)), expected[i]);
    }
    EXPECT_EQ(PosTopBar::dateTextFor(QDate(2025, 12, 31)), QStringLiteral("12月31日 周三"));
    EXPECT_EQ(PosTopBar::timeTextFor(QDateTime(QDate(2024, 1, 1), QTime(0, 0))),
              QStringLiteral("00:00"));
    EXPECT_EQ(PosTopBar::timeTextFor(QDateTime(QDate(2024, 1, 1), QTime(23, 59, 59))),
              QStringLiteral("23:59"));
}

TEST_F(PosTopBarTest, theWallClockIsReadJustAfterEachMinuteBegins) {
    const struct {
        QTime at;
        int sleepsMs;
    } cases[] = {
        {QTime(9, 5, 0, 0), 60'020},
        {QTime(9, 5, 30, 500), 29'520},
        {QTime(9, 5, 59, 999), 21},
        {QTime(23, 59, 59, 990), 30},
    };
    for (const auto& c : cases) {
        // The sleep runs to the next minute boundary plus 20 ms. From the very start of a minute
        // that is 60000 + 20 = 60020; from 30.5 s, 29500 + 20 = 29520; from 59.999 s, 1 + 20 = 21.
        EXPECT_EQ(PosTopBar::untilNextMinute(c.at).count(), c.sleepsMs) << c.at.toString().toStdString();
    }
    // Without a clock of its own the shown bar sleeps at most a minute.
    show();
    // With the default clock, the timer named "clockTimer" never waits longer than a full minute
    // plus the margin.
    EXPECT_TRUE(bar->clockRunning());
    EXPECT_LE(bar->findChild<QTimer*>(QStringLiteral("clockTimer"))->remainingTime(), 60'020);
}

TEST_F(PosTopBarTest, clockTicksWhileShownAndStopsWhenHidden) {
    QDateTime now(QDate(2024, 5, 6), QTime(9, 5, 0));  // a Monday
    // A fixed clock read through `now` and a 5 ms tick let the test move time by hand; the clock
    // runs only once the bar is shown.
    bar->setClock([&] { return now; }, std::chrono::milliseconds(5));
    EXPECT_FALSE(bar->clockRunning());
    show();
    EXPECT_TRUE(bar->clockRunning());
    EXPECT_EQ(bar->timeText(), QStringLiteral("09:05"));
    EXPECT_EQ(bar->dateText(), QStringLiteral("5月6日 周一"));

    now = QDateTime(QDate(2024, 5, 6), QTime(9, 5, 59));
    QTest::qWait(20);
    // One second before the minute changes, the time line still shows 09:05; once `now` reaches
    // 09:06, the next tick updates it.
    EXPECT_EQ(bar->timeText(), QStringLiteral("09:05"));
    now = now.addSecs(1);
    EXPECT_TRUE(waitUntil([&] { return bar->timeText() == QStringLiteral("09:06"); }));

    // Past midnight the date line follows.
    now = QDateTime(QDate(2024, 5, 13), QTime(0, 0, 1));
    EXPECT_TRUE(waitUntil([&] { return bar->dateText() == QStringLiteral("5月13日 周一"); }));
    EXPECT_EQ(bar->timeText(), QStringLiteral("00:00"));

    // While hidden the clock stops and the time line keeps its old value; showing the bar again
    // reads the clock at once.
    bar->hide();
    EXPECT_FALSE(bar->clockRunning());
    now = QDateTime(QDate(2024, 5, 13), QTime(8, 0));
    QTest::qWait(20);
    EXPECT_EQ(bar->timeText(), QStringLiteral("00:00"));
    bar->show();
    EXPECT_TRUE(bar->clockRunning());
    EXPECT_EQ(bar->timeText(), QStringLiteral("08:00"));
}

class PosTopBarSignOutTest : public PosTopBarTest {
protected:
    // Each sign-out test starts signed in, with one line in the cart and a logout endpoint that
    // answers empty.
    void SetUp() override {
        PosTopBarTest::SetUp();
        service.on("POST", "/api/merchant/v1/sessions/logout", Reply::envelope(nullptr));
        signIn({{"name", "张三"}, {"permissions", json::array()}});
        scope->cartNotifier().add(
            MallProduct::fromJson({{"id", 7}, {"name", "可乐"}, {"sales_price", "3.50"}}));
        show();
    }
};

TEST_F(PosTopBarSignOutTest, cancellingLeavesCartAndSession) {
    pick(QStringLiteral("logout"));
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1; }));
    auto* title = host->topContent()->findChild<QWidget*>(QStringLiteral("dialogTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("退出登录"));
    EXPECT_EQ(host->topContent()
                  ->findChild<QWidget*>(QStringLiteral("dialogText"))
                  ->property("text")
                  .toString(),
              QStringLiteral("确认退出当前收银账号？"));
    EXPECT_EQ(host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(),
              QStringLiteral("退出"));
    testsupport::saveScreenshot(window.get(), QStringLiteral("pos_top_bar_sign_out"));

    // Cancelling closes the dialog; the short wait gives a late sign-out time to show before the
    // cart and session are checked.
    ASSERT_TRUE(clickInDialog(QStringLiteral("cancelButton")));
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    QTest::qWait(20);
    EXPECT_EQ(scope->cartProvider().value().lines.size(), 1u);
    EXPECT_TRUE(scope->sessionProvider().value().admin.has_value());
}

TEST_F(PosTopBarSignOutTest, confirmingEmptiesTheCartAndSignsOut) {
    pick(QStringLiteral("logout"));
    ASSERT_TRUE(clickInDialog(QStringLiteral("confirmButton")));
    // Confirming clears the session's admin and empties the cart.
    EXPECT_TRUE(waitUntil([&] { return !scope->sessionProvider().value().admin.has_value(); }));
    EXPECT_TRUE(scope->cartProvider().value().lines.empty());
}

TEST_F(PosTopBarTest, offlineBannerSitsAboveTheBar) {
    NetworkMonitor monitor;
    // The banner is inserted above the bar in the shared layout, so going offline moves the bar
    // down by exactly the banner's height.
    auto* banner = new OfflineBanner(monitor, [] {});
    layout->insertWidget(0, banner);
    signIn({{"name", "张三"}, {"current_shop", {{"id", 3}, {"name", "Brisel 旗舰店"}}}});
    show();
    EXPECT_EQ(bar->y(), 0);
    monitor.setOnline(false);
    ASSERT_TRUE(waitUntil([&] { return bar->y() > 0; }));
    EXPECT_EQ(bar->y(), banner->height());
    ASSERT_TRUE(waitUntil([&] { return bar->storeLabelText() == "收银门店：西门店"; }));
    testsupport::saveScreenshot(window.get(), QStringLiteral("pos_top_bar_offline"));
}

}  // namespace
