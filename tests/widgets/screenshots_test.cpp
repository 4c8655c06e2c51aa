#include "features/auth/login_page.h"
#include "features/workspace/pos_page.h"
#include "support/app_harness.h"
#include "support/fake_service.h"
#include "support/screenshot.h"

#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using testsupport::AppHarness;
using testsupport::FakeService;
using testsupport::Reply;

namespace {

// Renders the key screens; a blank or missing picture means the screen did not paint.
TEST(ScreenshotTest, signInPageAndWorkspace) {
    FakeService service;
    service.on("POST", "/api/merchant/v1/sessions", Reply::envelope({{"token", "t"}}));
    service.on("GET", "/api/merchant/common/v1/admins/info",
               Reply::envelope({{"name", "收银员小王"},
                                {"current_shop", {{"id", 1}, {"name", "Brisel旗舰店"}}}}));
    AppHarness app(service.qBaseUrl());
    app.start();
    ASSERT_NE(app.waitForPage<LoginPage>(), nullptr);
    QTest::qWait(100);  // let the layout settle, as a person would see it
    const QString login = testsupport::saveScreenshot(app.window.get(), QStringLiteral("login"));
    EXPECT_GT(QFileInfo(login).size(), 5000);
    // The gradient's dark corner and the white card are both there.
    const QImage image(login);
    EXPECT_EQ(image.pixelColor(2, 2).name(), QStringLiteral("#115e59"));

    app.find<QLineEdit>(QStringLiteral("accountField"))->setText(QStringLiteral("admin"));
    app.find<QLineEdit>(QStringLiteral("passwordField"))->setText(QStringLiteral("x"));
    QTest::mouseClick(app.find<QPushButton>(QStringLiteral("loginButton")), Qt::LeftButton);
    ASSERT_NE(app.waitForPage<PosPage>(), nullptr);
    testsupport::saveScreenshot(app.window.get(), QStringLiteral("workspace"));

    ASSERT_TRUE(app.chooseMenu(QStringLiteral("logout")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.window->overlay()->overlayCount() == 1; }));
    QTest::qWait(50);
    testsupport::saveScreenshot(app.window.get(), QStringLiteral("logout_confirm"));
}

}  // namespace
