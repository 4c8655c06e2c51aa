#include "core/navigation/overlay_host.h"
#include "core/permission/permission_gate.h"
#include "features/auth/login_page.h"
#include "features/cart/cart_pane.h"
#include "features/catalog/catalog_pane.h"
#include "features/common/sheet_frame.h"
#include "features/customer_display/customer_display.h"
#include "features/customer_display/customer_display_controller.h"
#include "features/customer_display/customer_display_sheet.h"
#include "features/members/member_card_sheet.h"
#include "features/members/member_sheet.h"
#include "features/members/recharge_sheet.h"
#include "features/shifts/shift_sheet.h"
#include "features/checkout/checkout_flow.h"
#include "features/shops/shop_picker_sheet.h"
#include "features/workspace/pos_page.h"
#include "features/workspace/pos_top_bar.h"
#include "sim_server.h"
#include "state/async_holder.h"
#include "state/cart_state.h"
#include "state/catalog_provider.h"
#include "state/pay_method.h"
#include "state/pos_shop_provider.h"
#include "support/app_harness.h"
#include "support/cart_parts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using testsupport::partsOf;
using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// Set in the child process that runs the terminal on the bare X server: the display's name.
constexpr char kChildDisplay[] = "MALLPOS_RECORDED_DAY_DISPLAY";

QString tool(const char* name) {
    return QStandardPaths::findExecutable(QLatin1String(name));
}

// Runs a helper program to its end while the terminal's event loop keeps running: the
// terminal has to answer the X server while xdotool or xwininfo talk to it.
struct ToolResult {
    bool ok = false;
    QByteArray out;
};

ToolResult runTool(const QString& program, const QStringList& args,
                   std::chrono::milliseconds timeout = 15s) {
    QProcess process;
    process.start(program, args);
    const bool ended =
        waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout);
    if (!ended) {
        process.kill();
        process.waitForFinished(2000);
    }
    return {ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAllStandardOutput()};
}

// One day at the counter on a real X server without a window manager, driven through the
// X server's own input (xdotool), as a shop owner drives it; what is on screen is asked of
// the X server (xwininfo), not of Qt.
class CounterDay {
public:
    CounterDay() : _xdotool(tool("xdotool")), _xwininfo(tool("xwininfo")) {}

    void start() {
        sim::SimOptions options{.port = 0, .dataDir = _data.path().toStdString()};
        _server = std::make_unique<sim::SimServer>(options);
        _server->start();
        _app = std::make_unique<testsupport::AppHarness>(
            QString::fromStdString(_server->baseUrl()));
        _app->start();
        // The day counts the cash in the terminal's own tender dialog.
        CheckoutFlow::of(*_app->scope).cashTender = {};
        _app->window->move(0, 0);
        ASSERT_TRUE(waitUntil([&] { return _app->window->windowHandle()->isExposed(); }));
        // Without a window manager nobody hands the keyboard to a new window: the X server's
        // focus goes to it once, as a kiosk session's start script gives it.
        ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                             QString::number(_app->window->winId())}));
        signIn(QStringLiteral("admin"), QStringLiteral("admin123"));
    }

    // The steps of the day, each followed by the function menu and the caption.
    enum class Step { escape, clickOutside, cashSaleAndMember, recharge, cardSale, storeSwitch,
                      signInAgain };

    void walk(int rounds) {
        static constexpr Step kOrder[] = {Step::escape,      Step::clickOutside,
                                          Step::cashSaleAndMember, Step::recharge,
                                          Step::cardSale,    Step::storeSwitch,
                                          Step::signInAgain};
        for (int round = 0; round < rounds; ++round) {
            const Step step = kOrder[round % std::size(kOrder)];
            _after = QStringLiteral("round %1, after %2").arg(round + 1).arg(name(step));
            SCOPED_TRACE(_after.toStdString());
            run(step, round);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
            menuAndCaption(round);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }

    // The customer's screen switched on through "客显设置" (its automatic choice: the first
    // screen that is not the cashier's), then one cash sale watched there: the line and the
    // total while it is scanned, "支付成功" once paid.
    void saleOnTheCustomersScreen() {
        _after = QStringLiteral("the customer's screen");
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the second X screen is not seen";
        QScreen* customerScreen = QGuiApplication::screens().at(1);
        if (!openEntry(QStringLiteral("customer_display"))) {
            return;
        }
        auto* settings = waitForTop<CustomerDisplaySheet>();
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(waitUntil([&] { return settings->isLoaded(); }));
        click(settings->enabledSwitch());
        ASSERT_TRUE(waitUntil([&] { return settings->enabledSwitch()->isChecked(); }));
        click(settings->saveButton());
        CustomerDisplayController& controller = CustomerDisplayController::of(*_app->scope);
        ASSERT_TRUE(waitUntil([&] { return controller.display() != nullptr; }))
            << "the customer's window did not open";
        if (host()->overlayCount() > 0) {
            closeTop(true);
        }
        CustomerDisplay* display = controller.display();
        ASSERT_TRUE(waitUntil([&] {
            return display->isVisible() && display->screen() == customerScreen &&
                   mapped(display->internalWinId());
        })) << "the customer's window is not on the second X screen";
        EXPECT_EQ(display->view(), CustomerDisplay::View::idle);

        ensureTill();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        scan(1);
        const QString name = cart().lines.front().product.name;
        const QString total = cart().payableFee().yuan();
        ASSERT_TRUE(waitUntil([&] {
            return display->view() == CustomerDisplay::View::cart &&
                   display->visibleTexts().join(u'|').contains(name) &&
                   display->totalLabel()->text().contains(total);
        })) << display->visibleTexts().join(u'|').toStdString();
        payCash();
        ASSERT_TRUE(waitUntil([&] {
            return display->view() == CustomerDisplay::View::thanks &&
                   display->visibleTexts().join(u'|').contains(QStringLiteral("支付成功"));
        })) << display->visibleTexts().join(u'|').toStdString();
    }

private:
    static const char* name(Step step) {
        switch (step) {
            case Step::escape: return "a sheet closed by Escape";
            case Step::clickOutside: return "a sheet closed by a click outside";
            case Step::cashSaleAndMember: return "a cash sale and a member pick";
            case Step::recharge: return "a recharge ended with 完成";
            case Step::cardSale: return "a card sale ended with 完成";
            case Step::storeSwitch: return "a store switch";
            case Step::signInAgain: return "a sign-out and another operator's sign-in";
        }
        return "";
    }

    // ---- the X server's side ------------------------------------------------------------

    bool xdotool(const QStringList& args) { return runTool(_xdotool, args).ok; }

    bool mapped(WId window) {
        const ToolResult info =
            runTool(_xwininfo, {QStringLiteral("-id"), QStringLiteral("0x%1").arg(window, 0, 16)});
        return info.ok && info.out.contains("Map State: IsViewable");
    }

    // A person's click: the button is held for a moment, during which the terminal goes on
    // with whatever the press started (a click sent as one burst hides what happens there).
    void clickAt(QPoint global) {
        // No --sync: it waits for the pointer to move, forever when it already stands there
        // (the caption clicked twice in a row).
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(global.x()),
                             QString::number(global.y()), QStringLiteral("sleep"),
                             QStringLiteral("0.05"), QStringLiteral("mousedown"), QStringLiteral("1"),
                             QStringLiteral("sleep"), QStringLiteral("0.1"),
                             QStringLiteral("mouseup"), QStringLiteral("1")}));
    }

    // Clicks the middle of a widget once it has stopped moving: a sheet that has just loaded
    // lays itself out again, and a person aims at what stands still.
    void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr) << _after.toStdString();
        ASSERT_TRUE(waitUntil([&] { return widget->isVisible(); })) << _after.toStdString();
        QPoint at = widget->mapToGlobal(widget->rect().center());
        ASSERT_TRUE(waitUntil([&] {
            QTest::qWait(100);
            const QPoint now = widget->mapToGlobal(widget->rect().center());
            const bool still = now == at;
            at = now;
            return still;
        })) << _after.toStdString();
        clickAt(at);
    }

    void key(const QString& keys) {
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--delay"),
                             QStringLiteral("20"), keys}));
    }

    void type(const QString& text) {
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"),
                             QStringLiteral("20"), text}));
    }

    // ---- the terminal's side ------------------------------------------------------------

    OverlayHost* host() const { return _app->window->overlay(); }
    PosPage* page() const { return qobject_cast<PosPage*>(_app->window->currentPage()); }
    PosTopBar* bar() const { return page() ? page()->topBar() : nullptr; }
    const CartState& cart() const { return _app->scope->cartProvider().value(); }

    QWidget* top() const { return host()->topContent(); }

    template <typename Sheet>
    Sheet* waitForTop() {
        waitUntil([&] { return qobject_cast<Sheet*>(top()) != nullptr; });
        return qobject_cast<Sheet*>(top());
    }

    QWidget* waitForTopNamed(const QString& name) {
        waitUntil([&] { return top() && top()->objectName() == name; });
        return top() && top()->objectName() == name ? top() : nullptr;
    }

    QPushButton* buttonOnTop(const QString& name) {
        waitUntil([&] { return top() && top()->findChild<QPushButton*>(name); });
        return top() ? top()->findChild<QPushButton*>(name) : nullptr;
    }

    QString codeOf(qint64 productId) const {
        return testsupport::firstCodeOf(*_app->scope, productId);
    }

    void waitForWorkspace() {
        ASSERT_TRUE(waitUntil(
            [&] {
                return page() && page()->catalogPane()->status() == AsyncStatus::loaded &&
                       _app->scope->catalogProvider().state().hasValue();
            },
            30s))
            << _after.toStdString();
    }

    void signIn(const QString& account, const QString& password) {
        ASSERT_NE(_app->waitForPage<LoginPage>(20s), nullptr) << _after.toStdString();
        auto* accountField = _app->find<QLineEdit>(QStringLiteral("accountField"));
        auto* passwordField = _app->find<QLineEdit>(QStringLiteral("passwordField"));
        click(accountField);
        ASSERT_TRUE(waitUntil([&] { return accountField->hasFocus(); })) << _after.toStdString();
        key(QStringLiteral("ctrl+a"));
        key(QStringLiteral("BackSpace"));
        type(account);
        click(passwordField);
        ASSERT_TRUE(waitUntil([&] { return passwordField->hasFocus(); }));
        type(password);
        key(QStringLiteral("Return"));
        waitForWorkspace();
        _operator = account;
    }

    // The operator button's first click shows the function menu on the X server.
    void openMenu() {
        PosTopBar* topBar = bar();
        ASSERT_NE(topBar, nullptr);
        click(topBar->operatorButton());
        QMenu* menu = topBar->menu();
        // internalWinId: asking winId() of a popup whose window is gone makes a new native one
        // and turns the widgets of the cashier's window native, whose X windows then catch
        // clicks meant for the widgets Qt shows there.
        EXPECT_TRUE(waitUntil(
            [&] { return menu->isVisible() && mapped(menu->internalWinId()); }, 10s))
            << "the function menu did not open on the first click, " << _after.toStdString();
        ASSERT_TRUE(menu->isVisible()) << _after.toStdString();
    }

    // The menu opened by its button and `key` chosen in it; false when a step failed.
    bool openEntry(const QString& key) {
        openMenu();
        if (!::testing::Test::HasFatalFailure()) {
            chooseEntry(key);
        }
        return !::testing::Test::HasFatalFailure();
    }

    void chooseEntry(const QString& key) {
        QMenu* menu = bar()->menu();
        QAction* action = bar()->menuAction(key);
        const WId id = menu->internalWinId();
        clickAt(menu->mapToGlobal(menu->actionGeometry(action).center()));
        ASSERT_TRUE(waitUntil([&] { return !menu->isVisible() && !mapped(id); }))
            << key.toStdString() << ", " << _after.toStdString();
    }

    // Closes the sheet or dialog on top as the cashier does: Escape, or a click on the dimmed
    // backdrop beside it.
    void closeTop(bool byEscape) {
        ASSERT_GT(host()->overlayCount(), 0);
        if (byEscape) {
            key(QStringLiteral("Escape"));
        } else {
            QWidget* window = _app->window.get();
            clickAt(window->mapToGlobal(QPoint(12, window->height() / 2)));
        }
        ASSERT_TRUE(waitUntil([&] { return host()->overlayCount() == 0; }))
            << (byEscape ? "Escape" : "click outside") << ", " << _after.toStdString();
    }

    // What choosing `key` opens, then closed again.
    void walkEntry(const QString& key, bool byEscape) {
        SCOPED_TRACE(key.toStdString());
        if (!openEntry(key)) {
            return;
        }
        if (bar()->isEntryLocked(key)) {
            const QString refusal = permissionLockReason(PosTopBar::menuPermission(key));
            ASSERT_TRUE(waitUntil([&] { return host()->toastText() == refusal; }));
            return;
        }
        if (key == QLatin1String("refresh")) {
            waitForWorkspace();
            return;
        }
        ASSERT_TRUE(waitUntil([&] { return host()->overlayCount() == 1 && top(); }))
            << "nothing opened, " << _after.toStdString();
        if (auto* card = qobject_cast<MemberCardSheet*>(top())) {
            // It closes only through its own "取消".
            click(card->cancelButton());
            ASSERT_TRUE(waitUntil([&] { return host()->overlayCount() == 0; }));
            return;
        }
        if (key == QLatin1String("logout")) {
            click(buttonOnTop(QStringLiteral("cancelButton")));
            ASSERT_TRUE(waitUntil([&] { return host()->overlayCount() == 0; }));
            return;
        }
        closeTop(byEscape);
    }

    // After every step: the menu's first click, choosing an entry (each in turn over the day)
    // and closing what it opened, and the caption's picker.
    void menuAndCaption(int round) {
        const QStringList& keys = PosTopBar::menuKeys();
        walkEntry(keys.at(round % keys.size()), round % 2 == 0);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        click(bar()->captionButton());
        ASSERT_NE(waitForTop<ShopPickerSheet>(), nullptr)
            << "the caption did not open the picker, " << _after.toStdString();
        closeTop(round % 2 == 1);
    }

    // ---- the steps ----------------------------------------------------------------------

    void run(Step step, int round) {
        switch (step) {
            case Step::escape:
            case Step::clickOutside:
                walkEntry(QStringLiteral("history"), step == Step::escape);
                return;
            case Step::cashSaleAndMember:
                cashSaleAndMember();
                return;
            case Step::recharge:
                recharge();
                return;
            case Step::cardSale:
                cardSale(round);
                return;
            case Step::storeSwitch:
                storeSwitch();
                return;
            case Step::signInAgain:
                signInAgain();
                return;
        }
    }

    void scan(qint64 productId) {
        const size_t before = cart().lines.size();
        const qint64 quantity = [&] {
            for (const CartLine& line : cart().lines) {
                if (line.product.id == productId) {
                    return line.quantity;
                }
            }
            return qint64{0};
        }();
        QLineEdit* search = page()->catalogPane()->searchField();
        ASSERT_TRUE(waitUntil([&] { return search->hasFocus(); })) << _after.toStdString();
        type(codeOf(productId));
        key(QStringLiteral("Return"));
        ASSERT_TRUE(waitUntil([&] {
            for (const CartLine& line : cart().lines) {
                if (line.product.id == productId) {
                    return line.quantity == quantity + 1;
                }
            }
            return false;
        })) << "product " << productId << " was not added (" << before << " lines), "
            << _after.toStdString();
    }

    // Cash is taken only in a running shift: the operator opens one through the menu when
    // the sheet offers 开班 (after a sign-in or in another store), and closes the sheet.
    void ensureTill() {
        if (!openEntry(QStringLiteral("shift"))) {
            return;
        }
        auto* sheet = waitForTop<ShiftSheet>();
        ASSERT_NE(sheet, nullptr) << _after.toStdString();
        ASSERT_TRUE(waitUntil([&] {
            return sheet->view() == ShiftSheet::View::open ||
                   sheet->view() == ShiftSheet::View::active;
        })) << _after.toStdString();
        if (sheet->view() == ShiftSheet::View::open) {
            click(sheet->cashField());
            ASSERT_TRUE(waitUntil([&] { return sheet->cashField()->hasFocus(); }));
            type(QStringLiteral("100"));
            click(sheet->mainButton());
            // A loaded machine under the sanitizers: the opening is a round trip to the service.
            ASSERT_TRUE(
                waitUntil([&] { return sheet->view() == ShiftSheet::View::active; }, 30s))
                << _after.toStdString() << "; the float typed: "
                << sheet->cashField()->text().toStdString()
                << ", toast: " << host()->toastText().toStdString();
        }
        closeTop(true);
    }

    // F12 with 现金 chosen, the exact amount taken with Enter, the success closed with 完成.
    void payCash() {
        click(partsOf(page()->cartPane()).payMethodPill(PayMethod::cash));
        key(QStringLiteral("F12"));
        // The cash handed over is asked first; Enter takes the exact amount.
        ASSERT_NE(waitForTopNamed(QStringLiteral("cashTenderDialog")), nullptr)
            << _after.toStdString();
        key(QStringLiteral("Return"));
        ASSERT_NE(waitForTopNamed(QStringLiteral("paymentSuccessDialog")), nullptr)
            << _after.toStdString() << "; on top: "
            << (top() ? top()->objectName().toStdString() : std::string("nothing"))
            << ", keyboard at: "
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : std::string("nowhere"))
            << ", toast: " << host()->toastText().toStdString();
        click(buttonOnTop(QStringLiteral("doneButton")));
        ASSERT_TRUE(waitUntil([&] { return host()->overlayCount() == 0 && cart().isEmpty(); }));
    }

    // 可口可乐 paid in cash, then 伊利纯牛奶 and 可口可乐 for 张伟, picked by phone and paid
    // in cash too.
    void cashSaleAndMember() {
        ensureTill();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        scan(1);
        payCash();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }

        scan(3);
        scan(1);
        click(page()->cartPane()->findChild<QPushButton*>(QStringLiteral("pickMemberButton")));
        auto* members = waitForTop<MemberSheet>();
        ASSERT_NE(members, nullptr) << _after.toStdString();
        type(QStringLiteral("13800000001"));
        key(QStringLiteral("Return"));
        ASSERT_TRUE(waitUntil([&] { return members->results().size() == 1; }));
        click(members->findChild<QPushButton*>(QStringLiteral("memberRow")));
        ASSERT_TRUE(waitUntil([&] { return cart().member && cart().member->id == 1; }))
            << _after.toStdString();
        ASSERT_TRUE(waitUntil([&] { return host()->overlayCount() == 0; }));
        payCash();
    }

    // For the cart's member when there is one, in cash, closed with 完成.
    void recharge() {
        ensureTill();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        const bool forMember = cart().member.has_value();
        if (!openEntry(QStringLiteral("recharge"))) {
            return;
        }
        if (forMember) {
            click(buttonOnTop(QStringLiteral("confirmButton")));  // "给 {member} 充值"
        }
        auto* sheet = waitForTop<RechargeSheet>();
        ASSERT_NE(sheet, nullptr) << _after.toStdString();
        ASSERT_TRUE(waitUntil([&] { return !sheet->planTiles().isEmpty(); }));
        click(sheet->planTiles().front());
        if (!forMember) {
            // 张伟 by his phone number, as the customer says it at the counter.
            click(sheet->phoneField());
            ASSERT_TRUE(waitUntil([&] { return sheet->phoneField()->hasFocus(); }));
            type(QStringLiteral("13800000001"));
        }
        click(sheet->methodPill(RechargePayMethod::cash));
        click(sheet->formFrame()->primaryButton());
        ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::done; }))
            << _after.toStdString() << ": " << sheet->message().toStdString();
        click(sheet->doneFrame()->primaryButton());
        ASSERT_TRUE(waitUntil([&] {
            return host()->overlayCount() == 0 &&
                   host()->toastText().startsWith(QStringLiteral("充值成功"));
        })) << host()->toastText().toStdString();
    }

    // A card for a new customer, in cash, closed with 完成.
    void cardSale(int round) {
        ensureTill();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        const bool askFirst = cart().member.has_value();
        if (!openEntry(QStringLiteral("member_card"))) {
            return;
        }
        if (askFirst) {
            click(buttonOnTop(QStringLiteral("cancelButton")));  // "给新顾客办卡"
        }
        auto* sheet = waitForTop<MemberCardSheet>();
        ASSERT_NE(sheet, nullptr) << _after.toStdString();
        ASSERT_TRUE(waitUntil([&] { return !sheet->levelTiles().isEmpty(); }));
        click(sheet->levelTiles().front());
        click(sheet->phoneField());
        ASSERT_TRUE(waitUntil([&] { return sheet->phoneField()->hasFocus(); }));
        type(QStringLiteral("137%1").arg(10000000 + round, 8, 10, QLatin1Char('0')));
        click(sheet->nameField());
        ASSERT_TRUE(waitUntil([&] { return sheet->nameField()->hasFocus(); }));
        type(QStringLiteral("Guest%1").arg(round));
        click(sheet->methodPill(CardPayMethod::cash));
        click(sheet->mainButton());
        ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::done; }))
            << _after.toStdString() << ": " << sheet->phoneField()->text().toStdString() << " "
            << sheet->findChild<QLabel*>(QStringLiteral("memberCardMessage"))->text().toStdString();
        click(sheet->doneButton());
        ASSERT_TRUE(waitUntil([&] {
            return host()->overlayCount() == 0 &&
                   host()->toastText() == QStringLiteral("办卡成功");
        })) << host()->toastText().toStdString();
    }

    // To the other store of the shop, through the caption.
    void storeSwitch() {
        const auto& stores = _app->scope->posShopsProvider().state();
        ASSERT_TRUE(waitUntil([&] { return stores.hasValue(); }));
        const std::optional<qint64> current = stores.value()->currentSubShopId;
        const qint64 next = current == 1 ? 2 : 1;
        click(bar()->captionButton());
        auto* picker = waitForTop<ShopPickerSheet>();
        ASSERT_NE(picker, nullptr) << _after.toStdString();
        QPushButton* row = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            row = picker->findChild<QPushButton*>(QStringLiteral("storeRow_%1").arg(next));
            return row && row->isVisible();
        }));
        click(row);
        // The operator's shift runs here (every step that takes cash opened one): the terminal
        // warns before leaving its store.
        ASSERT_NE(waitForTopNamed(QStringLiteral("confirmDialog")), nullptr)
            << _after.toStdString() << "; on top: "
            << (top() ? top()->metaObject()->className() : "nothing") << " "
            << (top() ? top()->objectName().toStdString() : std::string())
            << ", toast: " << host()->toastText().toStdString()
            << ", store: " << stores.value()->currentSubShopId.value_or(0);
        click(buttonOnTop(QStringLiteral("confirmButton")));  // "仍要切换"
        ASSERT_TRUE(waitUntil([&] {
            return host()->overlayCount() == 0 &&
                   host()->toastText().startsWith(QStringLiteral("已切换到")) &&
                   stores.hasValue() && stores.value()->currentSubShopId == next;
        })) << host()->toastText().toStdString();
        waitForWorkspace();
    }

    // The operator signs out; the other one signs in.
    void signInAgain() {
        if (!openEntry(QStringLiteral("logout"))) {
            return;
        }
        click(buttonOnTop(QStringLiteral("confirmButton")));  // "退出"
        if (_operator == QLatin1String("admin")) {
            signIn(QStringLiteral("cashier"), QStringLiteral("cashier123"));
        } else {
            signIn(QStringLiteral("admin"), QStringLiteral("admin123"));
        }
    }

    QString _xdotool;
    QString _xwininfo;
    QTemporaryDir _data;
    std::unique_ptr<sim::SimServer> _server;
    std::unique_ptr<testsupport::AppHarness> _app;
    QString _operator;
    QString _after = QStringLiteral("the start");
};

// The parent's side: a bare X server of the test's own and this test again in a child process
// on it, whose end (a crash, an abort, a failed step) the parent reports.
class BareXServer {
public:
    ~BareXServer() {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(5000)) {
                _process.kill();
                _process.waitForFinished(2000);
            }
        }
    }

    // The display's name (":N"), or empty when the server did not start.
    // `customerScreen` (WIDTHxHEIGHT), when given, is a second X screen of the display.
    QString start(const QString& xvfb, const QString& customerScreen = QString()) {
        QStringList args = {QStringLiteral("-displayfd"), QStringLiteral("1"),
                            QStringLiteral("-screen"),    QStringLiteral("0"),
                            QStringLiteral("1440x900x24")};
        if (!customerScreen.isEmpty()) {
            args << QStringLiteral("-screen") << QStringLiteral("1")
                 << customerScreen + QStringLiteral("x24");
        }
        args << QStringLiteral("-nolisten") << QStringLiteral("tcp");
        // The server picks a free display itself and names it on its standard output.
        _process.start(xvfb, args);
        QByteArray out;
        waitUntil(
            [&] {
                out += _process.readAllStandardOutput();
                return out.contains('\n') || _process.state() == QProcess::NotRunning;
            },
            20s);
        const QByteArray number = out.trimmed();
        return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
    }

private:
    QProcess _process;
};

// The parent's side: runs the calling test again in a child process on a bare X server of
// its own (with a customer's screen when given) and reports how the child ended.
void runOnBareXServer(const QString& customerScreen = QString()) {
    const QString xvfb = tool("Xvfb");
    if (xvfb.isEmpty() || tool("xdotool").isEmpty() || tool("xwininfo").isEmpty()) {
        GTEST_SKIP() << "the recorded day needs Xvfb, xdotool and xwininfo (scripts/install-deps.sh "
                        "installs them); not found on PATH";
    }
    BareXServer server;
    const QString display = server.start(xvfb, customerScreen);
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QLatin1String(kChildDisplay), display);
    env.remove(QStringLiteral("XAUTHORITY"));
    // Under AddressSanitizer the child still stops at the first memory fault; what the X
    // platform plugin and fontconfig keep until the process ends is not counted as a leak.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan + (asan.isEmpty() ? QString() : QStringLiteral(":")) +
                   QStringLiteral("detect_leaks=0"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))});
    QByteArray output;
    const bool ended = waitUntil(
        [&] {
            output += child.readAll();
            return child.state() == QProcess::NotRunning;
        },
        std::chrono::minutes(5));
    output += child.readAll();
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    EXPECT_TRUE(ended) << "the day did not end in time:\n" << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit)
        << "the terminal did not survive the day:\n" << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(RecordedDay, theMenuAndTheCaptionOpenOnTheFirstClickAllDayWithoutAWindowManager) {
    if (qEnvironmentVariableIsSet(kChildDisplay)) {
        CounterDay day;
        day.start();
        if (!::testing::Test::HasFatalFailure()) {
            day.walk(20);
        }
        return;
    }
    runOnBareXServer();
}

// The demo's two screens: a second X screen of the same display, as a dual-screen counter
// machine has, and a sale seen there by the customer.
TEST(RecordedDay, aSaleShowsOnTheCustomersSecondScreen) {
    if (qEnvironmentVariableIsSet(kChildDisplay)) {
        CounterDay day;
        day.start();
        if (!::testing::Test::HasFatalFailure()) {
            day.saleOnTheCustomersScreen();
        }
        return;
    }
    runOnBareXServer(QStringLiteral("1024x600"));
}

}  // namespace
