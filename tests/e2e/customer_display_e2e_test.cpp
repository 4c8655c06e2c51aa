/*
 * Runs the whole terminal against the simulator while a fake screen named "customer" is plugged
 * in, and follows the customer display that the controller opens on it. The display must reach the
 * cart view with the scanned product's name and id, and its total must match the cart pane's. The
 * settings sheet is then used to switch the display off; the controller drops its window and the
 * setting is written to the secure store as "0". A second visit to the sheet finds the switch off,
 * turns it on with a welcome text, and the display comes back showing that text.
 */
#include "core/storage/file_secure_store.h"
#include "features/cart/cart_pane.h"
#include "features/customer_display/customer_display.h"
#include "features/customer_display/customer_display_controller.h"
#include "features/customer_display/customer_display_sheet.h"
#include "state/cart_state.h"
#include "support/cart_parts.h"
#include "support/offscreen_screens.h"
#include "support/sim_workspace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using testsupport::partsOf;

namespace {

const QString kCustomerScreen = QStringLiteral("customer");

// The whole terminal against the simulator, a customer's screen plugged in while it runs.
class CustomerDisplayE2eTest : public testsupport::SimWorkspaceTest {
protected:
    // The controller is looked up in the app's scope on every call instead of being kept in a
    // member.
    CustomerDisplayController& controller() {
        return CustomerDisplayController::of(*app->scope);
    }

    // Waits until the controller's display exists, is visible and sits on the customer screen. It
    // returns display() whether or not the wait succeeded, so the result may be null and each
    // caller asserts it.
    CustomerDisplay* openDisplay() {
        testsupport::waitUntil([&] {
            CustomerDisplay* display = controller().display();
            return display && display->isVisible() && display->screen() &&
                   display->screen()->name() == kCustomerScreen;
        });
        return controller().display();
    }

    // Fake screens owned by the fixture; the test checks available() before plugging one in.
    testsupport::OffscreenScreens screens;
};

TEST_F(CustomerDisplayE2eTest, aScannedSaleShowsOnTheSecondScreenAndTheMenuSwitchesItOff) {
    // Without offscreen screen support nothing can be plugged in, so the test stops here.
    ASSERT_TRUE(screens.available());
    screens.plugIn(kCustomerScreen, QSize(1280, 800));
    CustomerDisplay* display = openDisplay();
    ASSERT_NE(display, nullptr);
    // The cashier's window keeps the keyboard: the scan below lands in its search field.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return QApplication::activeWindow() == app->window.get(); }));

    const MallProduct& first = app->scope->catalogProvider().state().value()->products.front();
    scanCode(codeOf(first.id));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return display->view() == CustomerDisplay::View::cart &&
               display->visibleTexts().contains(first.name);
    }));
    // newestLine() identifies the line by product id, so it must equal the id of the product just
    // scanned.
    EXPECT_EQ(display->newestLine(), first.id);
    // The texts are compared verbatim, so the customer's total and the cashier's total must be
    // formatted identically.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return display->totalLabel()->text() == partsOf(page->cartPane()).totalAmount()->text(); }));

    chooseMenu(QStringLiteral("customer_display"));
    auto* sheet = waitForSheet<CustomerDisplaySheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->isLoaded(); }));
    EXPECT_TRUE(sheet->enabledSwitch()->isChecked());
    // The automatic choice and the customer's screen; the cashier's own is not offered.
    EXPECT_EQ(sheet->screenChoice()->count(), 2);
    // Index 0 is the automatic choice, so the customer screen is expected at index 1.
    EXPECT_EQ(sheet->screenChoice()->findData(kCustomerScreen), 1);
    sheet->enabledSwitch()->click();
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // Saving with the switch off closes the display, which shows as the controller holding no
    // display.
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller().display() == nullptr; }));
    EXPECT_EQ(host->toastText(), QStringLiteral("客显设置已保存"));
    // Reads the persisted flag directly from the app's store directory, where off is stored as the
    // string "0".
    FileSecureStore store(app->storeDir());
    EXPECT_EQ(testsupport::await(store.read(QStringLiteral("customer_display_enabled"))),
              QStringLiteral("0"));

    // Remembered when the settings open again; switched on with a welcome line, it is back.
    ASSERT_TRUE(testsupport::waitUntil([&] { return host->overlayCount() == 0; }));
    chooseMenu(QStringLiteral("customer_display"));
    sheet = waitForSheet<CustomerDisplaySheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->isLoaded(); }));
    EXPECT_FALSE(sheet->enabledSwitch()->isChecked());
    sheet->enabledSwitch()->click();
    sheet->welcomeField()->setText(QStringLiteral("新年好"));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // Saving with the switch on reopens a display on the customer screen, so it is waited for
    // exactly as the first one was.
    display = openDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->welcomeLabel()->text(), QStringLiteral("新年好"));
}

}  // namespace
