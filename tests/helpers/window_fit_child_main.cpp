// Test-only child: opens the whole terminal, signed in against a service double with a cart
// of three lines, the way main() opens it, on whatever screen the platform gives (the parent
// test picks the offscreen platform's screen size, which is fixed per process). Prints one JSON
// object: the screen's free area, the window's frame and minimum size, and the checkout
// button's rectangle in screen coordinates.

#include "app/window_fit.h"
#include "core/storage/file_secure_store.h"
#include "features/workspace/pos_page.h"
#include "state/cart_notifier.h"
#include "support/app_harness.h"
#include "support/fake_service.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

nlohmann::json rect(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

MallProduct product(qint64 id, const char* name, const char* price) {
    return MallProduct::fromJson(
        nlohmann::json{{"id", id}, {"name", name}, {"sales_price", price}, {"stock_managed", false}});
}

int fail(const char* why) {
    std::fprintf(stderr, "window_fit_child: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    testsupport::FakeService service;
    service.on("GET", "/api/merchant/common/v1/admins/info",
               testsupport::Reply::envelope({{"name", "小王"}, {"current_shop", {{"id", 1}}}}));
    service.on("GET", "/api/merchant/mall/v1/*",
               testsupport::Reply::envelope(nlohmann::json::array()));
    testsupport::AppHarness app(service.qBaseUrl());
    FileSecureStore store(app.storeDir());
    testsupport::await(store.write(QStringLiteral("auth_token"), QStringLiteral("t")));

    QScreen* screen = QGuiApplication::primaryScreen();
    app.window = std::make_unique<PosApp>(*app.scope);
    WindowFit::show(*app.window, *screen);
    if (!QTest::qWaitForWindowExposed(app.window.get())) {
        return fail("the window was never exposed");
    }
    auto* page = app.waitForPage<PosPage>();
    if (!page) {
        return fail("the workspace never opened");
    }
    app.scope->cartNotifier().add(product(1, "可口可乐", "3.50"));
    app.scope->cartNotifier().add(product(2, "乐事薯片", "8.00"));
    app.scope->cartNotifier().add(product(3, "伊利纯牛奶", "65.00"));
    auto* button = app.find<QPushButton>(QStringLiteral("checkoutButton"));
    if (!button || !testsupport::waitUntil([&] { return button->isVisible(); })) {
        return fail("no visible checkout button");
    }
    // Let the layouts settle after the window state and the cart changed.
    QTest::qWait(100);

    const nlohmann::json out = {
        {"available", rect(screen->availableGeometry())},
        {"frame", rect(app.window->frameGeometry())},
        {"window", rect(app.window->geometry())},
        // What the layouts need, and what the window itself insists on.
        {"minimum", {app.window->minimumSizeHint().width(), app.window->minimumSizeHint().height()}},
        {"minimumSize", {app.window->minimumWidth(), app.window->minimumHeight()}},
        {"button", rect(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()))},
        {"buttonText", button->text().toStdString()},
    };
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
