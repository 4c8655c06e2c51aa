/*
 * Checks sign-in against a simulator started per test in a temporary data directory, typing into
 * the login page's fields as a cashier would. One test covers a wrong password, a good sign-in
 * with the operator shown on the top bar, and sign-out through its confirmation. The other signs
 * in as a super admin, then starts a second harness over the same saved store to see the session
 * restored without the login page.
 */
#include "features/auth/login_page.h"
#include "features/workspace/pos_page.h"
#include "features/workspace/pos_top_bar.h"
#include "sim_server.h"
#include "support/app_harness.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::AppHarness;
using testsupport::waitUntil;

namespace {

// The real simulator on a free port, driven through the real widgets.
class SignInEndToEndTest : public ::testing::Test {
protected:
    // The server must be started before its baseUrl is handed to the harness, and the login page
    // must be up before any typing.
    void SetUp() override {
        server = std::make_unique<sim::SimServer>(
            sim::SimOptions{.port = 0, .dataDir = dataDir.path().toStdString()});
        server->start();
        app = std::make_unique<AppHarness>(QString::fromStdString(server->baseUrl()));
        app->start();
        page = app->waitForPage<LoginPage>();
        ASSERT_NE(page, nullptr);
    }

    // Both fields are cleared first, so a second call does not append to the previous attempt's
    // text.
    void typeAndSubmit(const QString& account, const QString& password) {
        auto* accountField = app->find<QLineEdit>(QStringLiteral("accountField"));
        auto* passwordField = app->find<QLineEdit>(QStringLiteral("passwordField"));
        accountField->clear();
        passwordField->clear();
        accountField->setFocus();
        QTest::keyClicks(accountField, account);
        QTest::keyClick(accountField, Qt::Key_Return);
        QTest::keyClicks(passwordField, password);
        QTest::keyClick(passwordField, Qt::Key_Return);
    }

    QTemporaryDir dataDir;
    std::unique_ptr<sim::SimServer> server;
    std::unique_ptr<AppHarness> app;
    LoginPage* page = nullptr;
};

TEST_F(SignInEndToEndTest, signInReachTheWorkspaceSignOutAndComeBack) {
    typeAndSubmit(QStringLiteral("cashier"), QStringLiteral("wrong-password"));
    ASSERT_TRUE(waitUntil([&] { return !page->errorText().isEmpty(); }));
    EXPECT_EQ(page->errorText(), QStringLiteral("账号或密码错误"));

    // The same login page is reused after the failed try; the right password moves the window to
    // the workspace.
    typeAndSubmit(QStringLiteral("cashier"), QStringLiteral("cashier123"));
    auto* workspace = app->waitForPage<PosPage>();
    ASSERT_NE(workspace, nullptr);
    const auto& admin = app->scope->sessionProvider().value().admin;
    ASSERT_TRUE(admin.has_value());
    EXPECT_FALSE(admin->isSuperAdmin);
    EXPECT_TRUE(admin->currentShopId.has_value());
    auto* bar = app->window->findChild<PosTopBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->captionText(), admin->currentShopName);
    EXPECT_EQ(bar->operatorName(), admin->displayName());

    ASSERT_TRUE(app->chooseMenu(QStringLiteral("logout")));
    ASSERT_TRUE(app->clickInOverlay(QStringLiteral("confirmButton")));
    ASSERT_NE(app->waitForPage<LoginPage>(), nullptr);
    // Signing out must also clear the stored session, not only bring back the login page.
    EXPECT_FALSE(app->scope->sessionStore().isLoggedIn());
}

TEST_F(SignInEndToEndTest, aSavedSignInIsRestoredOnTheNextStart) {
    typeAndSubmit(QStringLiteral("admin"), QStringLiteral("admin123"));
    ASSERT_NE(app->waitForPage<PosPage>(), nullptr);
    EXPECT_TRUE(app->scope->sessionProvider().value().admin->isSuperAdmin);

    // A second terminal run over the same store signs in without the page.
    app->window.reset();
    // Built over the first harness's storeDir(), so it reads the session saved by the sign-in
    // above.
    AppHarness again(QString::fromStdString(server->baseUrl()), app->storeDir());
    again.start();
    ASSERT_NE(again.waitForPage<PosPage>(), nullptr);
    EXPECT_TRUE(again.scope->sessionProvider().value().admin->isSuperAdmin);
}

}  // namespace
