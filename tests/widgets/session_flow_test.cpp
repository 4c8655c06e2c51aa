/*
 * Drives the whole cashier app against a FakeService, either through AppHarness or through a
 * hand-built Terminal, and covers start-up with and without a saved token, the sign-in page,
 * sign-out and the service probe. Each test registers canned replies on the fake service and seeds
 * the secure store before start(). It then checks three things: which page is current, which
 * requests the service recorded, and which keys remain in the store. The helpers saveToken and
 * stored each open a fresh FileSecureStore on the same directory, so they see only what reached
 * disk. RefusingStore makes every removal throw, and StoreFailureTest checks that the session
 * still ends, a toast names the failure and the log never holds the token.
 */
#include "core/navigation/overlay_host.h"
#include "core/network/network_monitor.h"
#include "core/network/service_probe.h"
#include "core/storage/secure_store.h"
#include "core/storage/session_store.h"
#include "features/auth/login_page.h"
#include "features/workspace/pos_page.h"
#include "features/workspace/pos_top_bar.h"
#include "support/app_harness.h"
#include "support/fake_service.h"
#include "support/log_capture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

using testsupport::AppHarness;
using testsupport::await;
using testsupport::FakeService;
using testsupport::LogCapture;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// The tests filter recorded requests by method and these exact paths, so each must match what the
// app sends.
const char* kProfilePath = "/api/merchant/common/v1/admins/info";
const char* kLoginPath = "/api/merchant/v1/sessions";
const char* kLogoutPath = "/api/merchant/v1/sessions/logout";

// A profile the app accepts; tests expect its current_shop id 12 to be stored as shop_id and its
// name to show as the operator name on the top bar.
nlohmann::json profile() {
    return {{"nickname", "wang"},
            {"name", "收银员小王"},
            {"current_shop", {{"id", 12}, {"name", "Brisel旗舰店"}}},
            {"permissions", {"mall_order.read"}},
            {"is_super_admin", false}};
}

// Opens a new FileSecureStore on dir and blocks in await until the read finishes; nullopt means
// the key is absent.
std::optional<QString> stored(const QString& dir, const char* key) {
    FileSecureStore store(dir);
    return await(store.read(QLatin1String(key)));
}

// Seeds a signed-in state through SessionStore, so the keys have the layout the app reads; shop id
// 3 lets tests tell a kept shop id from the 12 that a successful profile writes.
void saveToken(const QString& dir, const QString& token) {
    FileSecureStore store(dir);
    SessionStore session(store);
    await(session.save(token));
    await(session.saveShopId(3));
}

// With no stored token, start-up must reach sign-in without touching the service; the first check
// accepts either the loading page still showing or the sign-in page arriving.
TEST(StartUpTest, emptyStoreGoesStraightToSignInWithoutAnyRequest) {
    FakeService service;
    AppHarness app(service.qBaseUrl());
    app.start();
    EXPECT_TRUE(app.window->currentPage()->objectName() == QStringLiteral("loadingPage") ||
                app.waitForPage<LoginPage>());
    ASSERT_NE(app.waitForPage<LoginPage>(), nullptr);
    EXPECT_EQ(app.window->windowTitle(), QStringLiteral("Brisel商城收银台"));
    // requests() with no arguments covers every method and path, so any call at all fails this.
    EXPECT_TRUE(service.requests().empty());
}

// One start-up outcome: the profile reply, whether the workspace page should be shown, and whether
// auth_token and admin_id should still be stored afterwards.
struct StartUpCase {
    const char* name;
    Reply profileReply;
    bool signedIn;
    bool tokenKept;
};

class SavedSignInTest : public ::testing::TestWithParam<StartUpCase> {};

TEST_P(SavedSignInTest, savedTokenIsRestoredOrRefused) {
    const auto& c = GetParam();
    FakeService service;
    service.on("GET", kProfilePath, c.profileReply);
    AppHarness app(service.qBaseUrl());
    saveToken(app.storeDir(), QStringLiteral("saved-token"));

    app.start();
    // The expected page differs by case, so the test waits on the ready flag instead of a page and
    // only then checks which page is current.
    ASSERT_TRUE(waitUntil([&] { return app.scope->sessionProvider().value().ready; }));
    EXPECT_EQ(app.window->currentPage() != nullptr &&
                  qobject_cast<PosPage*>(app.window->currentPage()) != nullptr,
              c.signedIn);
    EXPECT_EQ(qobject_cast<LoginPage*>(app.window->currentPage()) != nullptr, !c.signedIn);
    // at(0) throws std::out_of_range if no profile request was made, which gtest reports as a
    // failure; the saved token must be sent as a Bearer header.
    EXPECT_EQ(service.requests("GET", kProfilePath).at(0).header("authorization"),
              "Bearer saved-token");

    // Per the table below, only a refusal (HTTP 401, or code 401 inside a 200 envelope) removes
    // auth_token and admin_id; other failures keep them for the next start.
    const bool kept = stored(app.storeDir(), "auth_token").has_value();
    EXPECT_EQ(kept, c.tokenKept);
    EXPECT_EQ(stored(app.storeDir(), "admin_id").has_value(), c.tokenKept);
    if (c.signedIn) {
        // The stored shop id becomes 12 from the profile, replacing the 3 that saveToken wrote.
        EXPECT_EQ(stored(app.storeDir(), "shop_id"), QStringLiteral("12"));
        EXPECT_EQ(app.window->findChild<PosTopBar*>()->operatorName(),
                  QStringLiteral("收银员小王"));
    }
}

// Both refusal forms clear the token. A 503, profile data that is an array, and current_shop given
// as a string each leave the user on sign-in with the token kept. The last argument names each
// case from its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavedSignInTest,
    ::testing::Values(
        StartUpCase{"profileLoads", Reply::envelope(profile()), true, true},
        StartUpCase{"refusedByStatus", Reply::json({{"code", 401}, {"msg", "登录已失效"}}, 401),
                    false, false},
        StartUpCase{"refusedByEnvelopeCode", Reply::json({{"code", 401}, {"msg", "登录已失效"}}),
                    false, false},
        StartUpCase{"serverError", Reply::json({{"msg", "维护中"}}, 503), false, true},
        StartUpCase{"profileNotAnObject", Reply::envelope(nlohmann::json::array()), false, true},
        StartUpCase{"profileUnreadable", Reply::envelope({{"current_shop", "旗舰店"}}), false,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// unusedLoopbackPort gives a port with no listener, so the profile request fails to connect; both
// the token and shop id 3 must survive untouched.
TEST(StartUpTest, unreachableServiceShowsSignInAndKeepsTheToken) {
    AppHarness app(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::unusedLoopbackPort()));
    saveToken(app.storeDir(), QStringLiteral("saved-token"));
    app.start();
    ASSERT_NE(app.waitForPage<LoginPage>(), nullptr);
    EXPECT_EQ(stored(app.storeDir(), "auth_token"), QStringLiteral("saved-token"));
    EXPECT_EQ(stored(app.storeDir(), "shop_id"), QStringLiteral("3"));
}

// Starts with an empty store, so every test here begins on the sign-in page. service is declared
// before app, so the app is destroyed first while the fake service still exists.
class LoginPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<AppHarness>(service.qBaseUrl());
        app->start();
        page = app->waitForPage<LoginPage>();
        ASSERT_NE(page, nullptr);
        account = app->find<QLineEdit>(QStringLiteral("accountField"));
        password = app->find<QLineEdit>(QStringLiteral("passwordField"));
        button = app->find<QPushButton>(QStringLiteral("loginButton"));
        ASSERT_TRUE(account && password && button);
    }

    // Sets both fields directly and clicks the button, so no key handling is involved.
    void submit(const QString& user, const QString& pass) {
        account->setText(user);
        password->setText(pass);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The result of waitUntil is ignored; if no error ever appears this returns an empty string
    // and the caller's comparison fails.
    QString waitForError() {
        waitUntil([&] { return !page->errorText().isEmpty(); });
        return page->errorText();
    }

    FakeService service;
    std::unique_ptr<AppHarness> app;
    LoginPage* page = nullptr;
    QLineEdit* account = nullptr;
    QLineEdit* password = nullptr;
    QPushButton* button = nullptr;
};

TEST_F(LoginPageTest, showsTheServiceAddressAndHidesThePassword) {
    EXPECT_EQ(app->find<QLabel>(QStringLiteral("baseUrlLabel"))->text(), service.qBaseUrl());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(waitUntil([&] { return account->hasFocus(); }));
}

// An empty account, an all-space account and an empty password each give the same prompt, and the
// all-space case shows the account is trimmed before the emptiness check; none of them may send a
// request.
TEST_F(LoginPageTest, emptyAccountOrPasswordAsksForBothWithoutARequest) {
    for (const auto& [user, pass] :
         std::vector<std::pair<QString, QString>>{{QString(), QStringLiteral("x")},
                                                  {QStringLiteral("   "), QStringLiteral("x")},
                                                  {QStringLiteral("admin"), QString()}}) {
        submit(user, pass);
        EXPECT_EQ(page->errorText(), QStringLiteral("请输入账号和密码"));
    }
    EXPECT_TRUE(service.requests().empty());
}

// The account "  admin " is sent trimmed to "admin", while the two-space password is sent as
// typed. The refusal reply lets the test wait until the request has completed.
TEST_F(LoginPageTest, passwordOfSpacesIsSentAndTheAccountIsTrimmed) {
    service.on("POST", kLoginPath, Reply::json({{"code", 10001}, {"msg", "账号或密码错误"}}));
    submit(QStringLiteral("  admin "), QStringLiteral("  "));
    EXPECT_EQ(waitForError(), QStringLiteral("账号或密码错误"));
    const auto request = service.requests("POST", kLoginPath).at(0);
    EXPECT_EQ(request.json, nlohmann::json({{"username", "admin"}, {"password", "  "}}));
}

struct LoginFailureCase {
    const char* name;
    Reply login;
    Reply profile;
    // Matched with startsWith, so cases whose text carries appended detail, such as the last one
    // below, still compare.
    const char* error;  // a prefix of the shown text
};

class LoginFailureTest : public LoginPageTest,
                         public ::testing::WithParamInterface<LoginFailureCase> {};

// After any failure the button is enabled again, busy is cleared and the sign-in page stays
// current.
TEST_P(LoginFailureTest, failuresAreShownOnThePage) {
    const auto& c = GetParam();
    service.on("POST", kLoginPath, c.login);
    service.on("GET", kProfilePath, c.profile);
    submit(QStringLiteral("admin"), QStringLiteral("secret"));
    EXPECT_TRUE(waitForError().startsWith(QString::fromUtf8(c.error)))
        << page->errorText().toStdString();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(app->scope->sessionProvider().value().busy);
    EXPECT_NE(qobject_cast<LoginPage*>(app->window->currentPage()), nullptr);
}

// A code of 10001 shows the server's msg. An empty token and data that is a plain string share one
// message, null profile data gets its own, and current_shop id sent as the string "12" is matched
// only by its prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginFailureTest,
    ::testing::Values(LoginFailureCase{"refused",
                                       Reply::json({{"code", 10001}, {"msg", "账号或密码错误"}}),
                                       Reply::envelope(profile()), "账号或密码错误"},
                      LoginFailureCase{"noToken", Reply::envelope({{"token", ""}}),
                                       Reply::envelope(profile()), "登录失败：未获取到凭证"},
                      LoginFailureCase{"dataNotObject", Reply::envelope("tok"),
                                       Reply::envelope(profile()), "登录失败：未获取到凭证"},
                      LoginFailureCase{"profileNotObject", Reply::envelope({{"token", "t"}}),
                                       Reply::envelope(nullptr), "获取账号信息失败"},
                      LoginFailureCase{"profileUnreadable", Reply::envelope({{"token", "t"}}),
                                       Reply::envelope({{"current_shop", {{"id", "12"}}}}),
                                       "登录异常："}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection failure to a dead loopback port gets a fixed message of its own rather than any
// server text.
TEST(LoginUnreachableTest, unreachableServiceIsNamed) {
    AppHarness app(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::unusedLoopbackPort()));
    app.start();
    auto* page = app.waitForPage<LoginPage>();
    ASSERT_NE(page, nullptr);
    app.find<QLineEdit>(QStringLiteral("accountField"))->setText(QStringLiteral("admin"));
    app.find<QLineEdit>(QStringLiteral("passwordField"))->setText(QStringLiteral("x"));
    QTest::mouseClick(app.find<QPushButton>(QStringLiteral("loginButton")), Qt::LeftButton);
    waitUntil([&] { return !page->errorText().isEmpty(); });
    EXPECT_EQ(page->errorText(), QStringLiteral("无法连接服务器，请检查网络"));
}

TEST_F(LoginPageTest, enterMovesToThePasswordThenSignsInWhileTheButtonIsBusy) {
    // The 400 ms delay keeps the request in flight long enough to see the disabled, blank button
    // and to press Enter a second time.
    service.on("POST", kLoginPath,
               Reply{.body = R"({"code":0,"data":{"token":"fresh"}})",
                     .delay = std::chrono::milliseconds(400)});
    service.on("GET", kProfilePath, Reply::envelope(profile()));

    account->setFocus();
    QTest::keyClicks(account, QStringLiteral("admin"));
    // Enter in the account field moves focus to the password field; Enter there submits.
    QTest::keyClick(account, Qt::Key_Return);
    EXPECT_TRUE(password->hasFocus());
    QTest::keyClicks(password, QStringLiteral("secret"));
    QTest::keyClick(password, Qt::Key_Return);

    EXPECT_TRUE(waitUntil([&] { return app->scope->sessionProvider().value().busy; }));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->text().isEmpty());
    // If this Enter started another sign-in, the count below would be 2.
    QTest::keyClick(password, Qt::Key_Return);  // a second Enter while busy sends nothing

    ASSERT_NE(app->waitForPage<PosPage>(), nullptr);
    EXPECT_EQ(service.requests("POST", kLoginPath).size(), 1u);
    // The profile request must carry the token from the login reply, "fresh", and that token and
    // shop id 12 must then be stored.
    EXPECT_EQ(service.requests("GET", kProfilePath).at(0).header("authorization"), "Bearer fresh");
    EXPECT_EQ(stored(app->storeDir(), "auth_token"), QStringLiteral("fresh"));
    EXPECT_EQ(stored(app->storeDir(), "shop_id"), QStringLiteral("12"));
}

// Starts signed in from a saved token, plus an unrelated key, ignored_update_code, that sign-out
// must leave alone.
class SignOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.on("GET", kProfilePath, Reply::envelope(profile()));
        app = std::make_unique<AppHarness>(service.qBaseUrl());
        saveToken(app->storeDir(), QStringLiteral("saved-token"));
        {
            FileSecureStore store(app->storeDir());
            await(store.write(QStringLiteral("ignored_update_code"), QStringLiteral("9")));
        }
        app->start();
        ASSERT_NE(app->waitForPage<PosPage>(), nullptr);
    }

    FakeService service;
    std::unique_ptr<AppHarness> app;
};

// The cancel button and Escape both close the dialog without a logout request and without touching
// the stored token.
TEST_F(SignOutTest, cancellingTheConfirmationChangesNothing) {
    ASSERT_TRUE(app->chooseMenu(QStringLiteral("logout")));
    auto* overlay = app->window->overlay();
    ASSERT_TRUE(waitUntil([&] { return overlay->overlayCount() == 1; }));
    EXPECT_NE(overlay->topContent()->findChild<QLabel*>(QStringLiteral("dialogText")), nullptr);
    EXPECT_EQ(overlay->topContent()->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("确认退出当前收银账号？"));
    ASSERT_TRUE(app->clickInOverlay(QStringLiteral("cancelButton")));
    ASSERT_TRUE(waitUntil([&] { return overlay->overlayCount() == 0; }));

    // Escape dismisses as well, and counts as no.
    ASSERT_TRUE(app->chooseMenu(QStringLiteral("logout")));
    ASSERT_TRUE(waitUntil([&] { return overlay->overlayCount() == 1; }));
    // Escape goes to whichever widget holds focus, as a real key press would.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return overlay->overlayCount() == 0; }));

    // The short wait gives any wrongly started sign-out time to show up before the checks.
    QTest::qWait(50);
    EXPECT_NE(qobject_cast<PosPage*>(app->window->currentPage()), nullptr);
    EXPECT_TRUE(service.requests("POST", kLogoutPath).empty());
    EXPECT_EQ(stored(app->storeDir(), "auth_token"), QStringLiteral("saved-token"));
}

// The logout call returns 500, yet local sign-out still completes: the in-memory token is gone,
// the three session keys are removed and other keys remain.
TEST_F(SignOutTest, confirmingSignsOutEvenWhenTheServiceFails) {
    service.on("POST", kLogoutPath, Reply{.status = 500, .body = "down"});
    ASSERT_TRUE(app->chooseMenu(QStringLiteral("logout")));
    ASSERT_TRUE(app->clickInOverlay(QStringLiteral("confirmButton")));
    ASSERT_NE(app->waitForPage<LoginPage>(), nullptr);

    EXPECT_EQ(service.requests("POST", kLogoutPath).at(0).header("authorization"),
              "Bearer saved-token");
    EXPECT_FALSE(app->scope->sessionStore().token().has_value());
    for (const char* key : {"auth_token", "admin_id", "shop_id"}) {
        EXPECT_FALSE(stored(app->storeDir(), key).has_value()) << key;
    }
    EXPECT_EQ(stored(app->storeDir(), "ignored_update_code"), QStringLiteral("9"));
}

// A secure store whose removals fail, as a keychain that refuses to delete does: either
// at once, or after a while like a real keychain job.
class RefusingStore : public SecureStore {
public:
    // values is public and holds the only data; failLater picks whether remove throws at once or
    // after a delay.
    RefusingStore(std::map<QString, QString> values, bool failLater)
        : values(std::move(values)), _failLater(failLater) {}

    QCoro::Task<std::optional<QString>> read(QString key) override {
        const auto found = values.find(key);
        co_return found == values.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    QCoro::Task<> write(QString key, QString value) override {
        values[key] = value;
        co_return;
    }
    // With failLater set, remove waits 20 ms on a QTimer first, so the error comes from a later
    // event-loop turn instead of during the first resume.
    QCoro::Task<> remove(QString) override {
        if (_failLater) {
            QTimer timer;
            timer.start(std::chrono::milliseconds(20));
            co_await timer;
        }
        // Every removal throws; this message is what the toast and the log warning must contain.
        throw SecureStoreError("keychain: access denied");
    }

    std::map<QString, QString> values;

private:
    bool _failLater;
};

// Collects what the program logs while it lives.

// A whole terminal over a scope the test shapes itself (its own store, the probe on).
struct Terminal {
    // Builds the AppScope directly so the test chooses the store and probe. Following the network
    // is off, the probe runs only when options are passed, API log lines are dropped and speech is
    // recorded.
    Terminal(const FakeService& service, std::unique_ptr<SecureStore> store,
             std::optional<ServiceProbeOptions> probe = std::nullopt) {
        AppScopeOptions options;
        options.config = AppConfig{service.qBaseUrl()};
        options.store = std::move(store);
        options.api.logSink = [](const QString&) {};
        options.followNetwork = false;
        options.probeService = probe.has_value();
        options.probe = probe.value_or(ServiceProbeOptions{});
        options.speechEngine = std::make_unique<testsupport::RecordingSpeechEngine>();
        scope = std::make_unique<AppScope>(std::move(options));
        window = std::make_unique<PosApp>(*scope);
        window->show();
        // Activating the window and waiting for exposure lets focus and mouse clicks reach its
        // widgets; the wait's result is discarded.
        QApplication::setActiveWindow(window.get());
        (void)QTest::qWaitForWindowExposed(window.get());
    }

    template <typename Page>
    Page* waitForPage() {
        // If the page never appears, the wait's result is ignored and null is returned for the
        // caller's ASSERT.
        waitUntil([&] { return qobject_cast<Page*>(window->currentPage()) != nullptr; });
        return qobject_cast<Page*>(window->currentPage());
    }

    // "退出登录" from the top bar's menu, confirmed.
    bool signOut() {
        // Returns false at the first missing step: no top bar, no single dialog, or no confirm
        // button. A true result only means confirm was clicked, not that sign-out finished.
        auto* bar = window->findChild<PosTopBar*>();
        if (!bar) {
            return false;
        }
        bar->choose(QStringLiteral("logout"));
        if (!waitUntil([&] { return window->overlay()->overlayCount() == 1; })) {
            return false;
        }
        auto* confirm = window->overlay()->topContent()->findChild<QPushButton*>(
            QStringLiteral("confirmButton"));
        if (!confirm) {
            return false;
        }
        QTest::mouseClick(confirm, Qt::LeftButton);
        return true;
    }

    std::unique_ptr<AppScope> scope;
    std::unique_ptr<PosApp> window;
};

struct StoreFailureCase {
    const char* name;
    bool failLater;
};

// A saved sign-in in a store that cannot remove anything.
class StoreFailureTest : public ::testing::TestWithParam<StoreFailureCase> {
protected:
    // Seeds the refusing store with a token and an admin_id, so start-up sends the profile request
    // with "saved-token".
    void start() {
        terminal = std::make_unique<Terminal>(
            service, std::make_unique<RefusingStore>(
                         std::map<QString, QString>{
                             {QStringLiteral("auth_token"), QStringLiteral("saved-token")},
                             {QStringLiteral("admin_id"), QStringLiteral("0")}},
                         GetParam().failLater));
    }

    // The session has ended: nothing in memory, the sign-in page on show, the operator
    // told what failed, and the log says so without the token.
    void expectSignedOutWithTheFailureReported() {
        // Waits for the sign-in page, then checks no admin in memory, ready set, and the store not
        // reporting a login, though its keys could not be removed.
        ASSERT_NE(terminal->waitForPage<LoginPage>(), nullptr);
        AppScope& scope = *terminal->scope;
        EXPECT_FALSE(scope.sessionProvider().value().admin.has_value());
        EXPECT_TRUE(scope.sessionProvider().value().ready);
        EXPECT_FALSE(scope.sessionStore().isLoggedIn());
        OverlayHost* overlay = terminal->window->overlay();
        EXPECT_TRUE(waitUntil([&] { return !overlay->toastText().isEmpty(); }));
        EXPECT_EQ(overlay->toastText(),
                  QStringLiteral("清除本机登录凭证失败：keychain: access denied"));

        // Looks for a warning in the mallpos.session category that carries the store's error, then
        // checks that no captured line of any kind contains the token.
        const auto warning = std::find_if(log.lines.begin(), log.lines.end(), [](const auto& l) {
            return l.type == QtWarningMsg && l.category == QLatin1String("mallpos.session");
        });
        ASSERT_NE(warning, log.lines.end());
        EXPECT_TRUE(warning->text.contains(QLatin1String("keychain: access denied")));
        for (const auto& line : log.lines) {
            EXPECT_FALSE(line.text.contains(QLatin1String("saved-token")))
                << line.text.toStdString();
        }
    }

    // Declared first, so it is built before and destroyed after service and terminal and captures
    // everything the terminal logs during its life.
    LogCapture log;
    FakeService service;
    std::unique_ptr<Terminal> terminal;
};

// Sign-out path: the logout call succeeds but clearing the store throws; exactly one logout
// request is still expected.
TEST_P(StoreFailureTest, signOutEndsTheSessionWhenTheStoreCannotBeCleared) {
    service.on("GET", kProfilePath, Reply::envelope(profile()));
    service.on("POST", kLogoutPath, Reply::envelope(nullptr));
    start();
    ASSERT_NE(terminal->waitForPage<PosPage>(), nullptr);
    ASSERT_TRUE(terminal->signOut());
    expectSignedOutWithTheFailureReported();
    EXPECT_EQ(service.requests("POST", kLogoutPath).size(), 1u);
}

// Start-up path: a 401 refusal of the saved token triggers clearing, which throws; the app must
// still land on sign-in after a single profile request.
TEST_P(StoreFailureTest, refusedStartUpTokenEndsOnTheSignInPageWhenTheStoreCannotBeCleared) {
    service.on("GET", kProfilePath, Reply::json({{"code", 401}, {"msg", "登录已失效"}}, 401));
    start();
    expectSignedOutWithTheFailureReported();
    EXPECT_EQ(service.requests("GET", kProfilePath).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreFailureTest,
                         ::testing::Values(StoreFailureCase{"failsAtOnce", false},
                                           StoreFailureCase{"failsLater", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks that nothing is requested while signed out, that "/" is probed repeatedly once signed in
// with the monitor reporting online, and that probing stops after sign-out.
TEST(ServiceProbeSessionTest, theServiceIsProbedOnlyWhileSomeoneIsSignedIn) {
    using namespace std::chrono_literals;
    FakeService service;
    service.on("POST", kLoginPath, Reply::envelope({{"token", "fresh"}}));
    service.on("GET", kProfilePath, Reply::envelope(profile()));
    service.on("POST", kLogoutPath, Reply::envelope(nullptr));
    service.on("GET", "/", Reply::json({{"ok", true}}));
    QTemporaryDir temp;
    Terminal terminal(service, std::make_unique<FileSecureStore>(temp.path()),
                      ServiceProbeOptions{20ms, 20ms, 80ms});
    const auto probes = [&] { return service.requests("GET", "/").size(); };

    // A first start with an empty store asks the service nothing at all.
    ASSERT_NE(terminal.waitForPage<LoginPage>(), nullptr);
    // Waiting 150 ms gives any running probe time to send, so an empty list shows none was
    // started.
    QTest::qWait(150);
    EXPECT_TRUE(service.requests().empty());

    terminal.window->findChild<QLineEdit*>(QStringLiteral("accountField"))
        ->setText(QStringLiteral("admin"));
    terminal.window->findChild<QLineEdit*>(QStringLiteral("passwordField"))
        ->setText(QStringLiteral("secret"));
    QTest::mouseClick(terminal.window->findChild<QPushButton*>(QStringLiteral("loginButton")),
                      Qt::LeftButton);
    ASSERT_NE(terminal.waitForPage<PosPage>(), nullptr);
    // At least two probes shows the probe repeats rather than firing once at sign-in.
    EXPECT_TRUE(waitUntil([&] { return probes() >= 2; }));
    EXPECT_TRUE(terminal.scope->networkMonitor().online());

    ASSERT_TRUE(terminal.signOut());
    ASSERT_NE(terminal.waitForPage<LoginPage>(), nullptr);
    ServiceProbe* probe = terminal.scope->serviceProbe();
    ASSERT_NE(probe, nullptr);
    // Waits for any probe still in flight to end before taking the count, so one started before
    // sign-out is not counted as new.
    ASSERT_TRUE(waitUntil([&] { return !probe->isProbing(); }));
    const auto afterSignOut = probes();
    QTest::qWait(150);
    EXPECT_EQ(probes(), afterSignOut);
}

}  // namespace
