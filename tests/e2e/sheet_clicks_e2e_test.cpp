#include "core/navigation/overlay_host.h"
#include "features/cart/cart_pane.h"
#include "features/catalog/catalog_grid_view.h"
#include "features/catalog/catalog_pane.h"
#include "features/members/member_card_sheet.h"
#include "features/workspace/pos_page.h"
#include "features/workspace/pos_top_bar.h"
#include "state/cart_state.h"
#include "state/pay_method.h"
#include "support/cart_parts.h"
#include "support/sim_workspace.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <set>
#include <vector>

using testsupport::partsOf;
using testsupport::waitUntil;

namespace {

// A control takes its own clicks; everything else in a sheet is its title, texts, cards and
// empty space, whose clicks must neither close the sheet nor reach the workspace beneath.
bool isControl(const QWidget* widget, const QWidget* panel) {
    for (const QWidget* w = widget; w && w != panel; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
            qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
            qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QTabBar*>(w) ||
            qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
            qobject_cast<const QAbstractItemView*>(w)) {
            return true;
        }
        if (w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::PointingHandCursor) {
            return true;
        }
    }
    return false;
}

bool hasVisible(const QWidget* root, const QString& name) {
    const auto found = root->findChildren<QWidget*>(name);
    return std::any_of(found.begin(), found.end(), [](QWidget* w) { return w->isVisible(); });
}

bool spinnerShown(const QWidget* root) {
    const auto all = root->findChildren<QWidget*>();
    return std::any_of(all.begin(), all.end(), [](QWidget* w) {
        return w->isVisible() && w->objectName().endsWith(QLatin1String("Spinner"));
    });
}

// The owner, with one sale behind them and a line in the cart, opens every sheet of the
// function menu and clicks every part of it that is not a control, through the window.
class SheetClicksEndToEndTest : public testsupport::SimWorkspaceTest {
protected:
    QWindow* windowHandle() const { return app->window->windowHandle(); }

    void clickInWindow(QPoint onWindow) {
        QTest::mouseClick(windowHandle(), Qt::LeftButton, {}, onWindow);
    }

    void openMenuEntry(const QString& key) {
        PosTopBar* bar = page->topBar();
        QAbstractButton* button = bar->operatorButton();
        clickInWindow(button->mapTo(app->window.get(), button->rect().center()));
        ASSERT_TRUE(waitUntil([&] {
            return bar->menu()->isVisible() && bar->menu()->windowHandle() &&
                   bar->menu()->windowHandle()->isExposed();
        })) << key.toStdString();
        QAction* action = bar->menuAction(key);
        QTest::mouseClick(bar->menu()->windowHandle(), Qt::LeftButton, {},
                          bar->menu()->actionGeometry(action).center());
        ASSERT_TRUE(waitUntil([&] { return !bar->menu()->isVisible(); })) << key.toStdString();
    }

    // The points of the open overlay's panel whose click no control takes: a grid over the
    // panel, and the middle of each text and card on it.
    std::vector<QPoint> quietPoints(QWidget* panel) {
        QWidget* window = app->window.get();
        std::vector<QPoint> candidates;
        const QRect area(panel->mapTo(window, QPoint(0, 0)), panel->size());
        for (int y = area.top() + 6; y < area.bottom(); y += 44) {
            for (int x = area.left() + 6; x < area.right(); x += 44) {
                candidates.emplace_back(x, y);
            }
        }
        for (QWidget* w : panel->findChildren<QWidget*>()) {
            if (w->isVisible() && (qobject_cast<QLabel*>(w) ||
                                   w->objectName().contains(QLatin1String("Card")))) {
                candidates.push_back(w->mapTo(window, w->rect().center()));
            }
        }
        std::vector<QPoint> points;
        std::set<QWidget*> seen;
        int emptySpace = 0;
        for (const QPoint& p : candidates) {
            QWidget* receiver = window->childAt(p);
            if (!receiver || (receiver != panel && !panel->isAncestorOf(receiver)) ||
                isControl(receiver, panel)) {
                continue;
            }
            // Every text and card once; a few points of bare panel.
            const bool bare = receiver == panel || receiver == host->topContent();
            if (bare ? emptySpace++ < 6 : seen.insert(receiver).second) {
                points.push_back(p);
            }
        }
        return points;
    }

    // Clicks each quiet point of the overlay on top (looked at again before each click: a
    // sheet may still be laying out what it loaded) and expects it to stay, the cart as it was.
    void clickQuietParts(const QString& key) {
        QWidget* sheet = host->topContent();
        ASSERT_NE(sheet, nullptr) << key.toStdString();
        QWidget* panel = sheet->parentWidget();
        const std::vector<QPoint> points = quietPoints(panel);
        EXPECT_GE(points.size(), 2u) << key.toStdString();
        for (const QPoint& p : points) {
            QWidget* receiver = app->window->childAt(p);
            if (!receiver || isControl(receiver, panel)) {
                continue;
            }
            const QString what = key + QLatin1Char(' ') +
                                 QLatin1String(receiver->metaObject()->className()) +
                                 QLatin1Char(' ') + receiver->objectName();
            clickInWindow(p);
            QCoreApplication::processEvents();
            ASSERT_EQ(host->topContent(), sheet) << what.toStdString();
            ASSERT_EQ(host->overlayCount(), 1) << what.toStdString();
            ASSERT_EQ(cart(), cartBefore) << what.toStdString();
        }
    }

    void closeWithEscape(const QString& key) {
        QTest::keyClick(windowHandle(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; })) << key.toStdString();
    }

    const CartState& cart() const { return app->scope->cartProvider().value(); }

    CartState cartBefore;
};

TEST_F(SheetClicksEndToEndTest, aClickOnAnyPartOfASheetThatIsNotAControlLeavesItOpen) {
    // One cash sale, so the history and the payment records have a card to click.
    openTill();
    // A copy: a sale lowers the stock and replaces the catalogue the provider holds.
    const std::vector<MallProduct> products =
        app->scope->catalogProvider().state().value()->products;
    scanCode(products.at(0).codes.front());
    ASSERT_TRUE(waitUntil([&] { return cart().lines.size() == 1u; }));
    QTest::mouseClick(partsOf(page->cartPane()).payMethodPill(PayMethod::cash), Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
    ASSERT_TRUE(waitUntil([&] {
        QWidget* top = host->topContent();
        return top && top->objectName() == QStringLiteral("paymentSuccessDialog");
    }));
    QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("doneButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0 && cart().isEmpty(); }));

    // The next customer's line stays in the cart through everything below.
    scanCode(products.at(1).codes.front());
    ASSERT_TRUE(waitUntil([&] { return cart().lines.size() == 1u; }));
    cartBefore = cart();

    for (const QString& key : PosTopBar::menuKeys()) {
        if (key == QLatin1String("refresh")) {
            continue;  // it opens nothing
        }
        SCOPED_TRACE(key.toStdString());
        openMenuEntry(key);
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1 && host->topContent(); }));
        QWidget* sheet = host->topContent();
        // What the cashier would see once it has loaded.
        ASSERT_TRUE(waitUntil([&] {
            if (spinnerShown(sheet)) {
                return false;
            }
            if (key == QLatin1String("history")) {
                return hasVisible(sheet, QStringLiteral("historyOrderCard"));
            }
            if (key == QLatin1String("records")) {
                return hasVisible(sheet, QStringLiteral("payRecordRow"));
            }
            return true;
        }));
        // No part of a sheet is a window of its own, even for a moment: the scanner's
        // keystrokes go to the terminal's window.
        EXPECT_EQ(QGuiApplication::focusWindow(), windowHandle());
        clickQuietParts(key);
        if (auto* card = qobject_cast<MemberCardSheet*>(sheet)) {
            // It closes only through its own "取消".
            QTest::mouseClick(card->cancelButton(), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
        } else if (key == QLatin1String("logout")) {
            // The confirmation's own "取消": nothing changes.
            QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("cancelButton")),
                              Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
        } else {
            closeWithEscape(key);
        }
        EXPECT_EQ(cart(), cartBefore);
    }
}

TEST_F(SheetClicksEndToEndTest, aClickOnTheBackdropClosesTheSheetAndReachesNothingBeneath) {
    const auto& products = app->scope->catalogProvider().state().value()->products;
    scanCode(products.at(0).codes.front());
    ASSERT_TRUE(waitUntil([&] { return cart().lines.size() == 1u; }));
    cartBefore = cart();

    openMenuEntry(QStringLiteral("history"));
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1 && host->topContent(); }));
    QWidget* panel = host->topContent()->parentWidget();
    // Beside the sheet, the backdrop lies over the product grid, which takes a click as a
    // choice: a click there closes the sheet and adds nothing.
    QListView* grid = page->catalogPane()->gridView();
    const QRect gridArea(grid->viewport()->mapTo(app->window.get(), QPoint(0, 0)),
                         grid->viewport()->size());
    const QPoint beside(gridArea.left() + 40, gridArea.center().y());
    ASSERT_FALSE(QRect(panel->mapTo(app->window.get(), QPoint(0, 0)), panel->size())
                     .contains(beside));
    ASSERT_TRUE(grid->indexAt(grid->viewport()->mapFrom(app->window.get(), beside)).isValid());
    QTest::mouseClick(windowHandle(), Qt::LeftButton, {}, beside);
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(cart(), cartBefore);
}

}  // namespace
