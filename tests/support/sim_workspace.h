#pragma once

#include "core/navigation/overlay_host.h"
#include "features/auth/login_page.h"
#include "features/catalog/catalog_pane.h"
#include "features/shifts/shift_sheet.h"
#include "features/workspace/pos_page.h"
#include "features/workspace/pos_top_bar.h"
#include "sim_server.h"
#include "state/async_holder.h"
#include "state/catalog_provider.h"
#include "support/app_harness.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

// The terminal against the real simulator, signed in as its owner through the sign-in page,
// with the catalogue loaded: where a cashier's day starts.
class SimWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimOptions options{.port = 0, .dataDir = dataDir.path().toStdString()};
        options.testHooks = true;
        configure(options);
        server = std::make_unique<sim::SimServer>(options);
        server->start();
        app = std::make_unique<AppHarness>(QString::fromStdString(server->baseUrl()), QString(),
                                           [this](AppScopeOptions& o) { configureApp(o); });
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
        ASSERT_TRUE(waitUntil([&] { return catalogueLoaded(); }));
        host = app->window->overlay();
    }

    // Simulator options of the test, before it starts.
    virtual void configure(sim::SimOptions&) {}
    // The terminal's scope options of the test, before it starts.
    virtual void configureApp(AppScopeOptions&) {}

    bool catalogueLoaded() const {
        return page->catalogPane()->status() == AsyncStatus::loaded &&
               app->scope->catalogProvider().state().hasValue();
    }

    // An entry of the function menu, chosen as the cashier chooses it.
    void chooseMenu(const QString& key) { page->topBar()->menuAction(key)->trigger(); }

    // Opens a shift with the float through the function menu, as the cashier does before
    // taking cash.
    void openTill(const QString& opening = QStringLiteral("0")) {
        chooseMenu(QStringLiteral("shift"));
        ShiftSheet* sheet = waitForSheet<ShiftSheet>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::open; }));
        QTest::keyClicks(sheet->cashField(), opening);
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::active; }));
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    }

    template <typename Sheet>
    Sheet* waitForSheet() {
        waitUntil([&] { return qobject_cast<Sheet*>(host->topContent()) != nullptr; });
        return qobject_cast<Sheet*>(host->topContent());
    }

    void scanCode(const QString& code) {
        ASSERT_TRUE(waitUntil([&] { return page->catalogPane()->searchField()->hasFocus(); }));
        QTest::keyClicks(QApplication::focusWidget(), code);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    // The first code of a product of the current catalogue.
    QString codeOf(qint64 productId) const { return firstCodeOf(*app->scope, productId); }

    QTemporaryDir dataDir;
    std::unique_ptr<sim::SimServer> server;
    std::unique_ptr<AppHarness> app;
    PosPage* page = nullptr;
    OverlayHost* host = nullptr;
};

}  // namespace testsupport
