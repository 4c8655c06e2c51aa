/*
 * Drives the voucher and gift-card sheets through the function menu on a simulator-backed
 * workspace, typing codes into each sheet's entry field as a scanner would and confirming
 * write-offs through the confirm dialog. Each test looks a code up, writes it off, then looks it
 * up again to see the second attempt refused or offered nothing. The voucher test also finds the
 * resulting order by its number in the history sheet. The third test has a second repository write
 * the voucher off between the sheet's lookup and its write-off.
 */
#include "features/history/history_sheet.h"
#include "features/redemption/gift_card_sheet.h"
#include "features/redemption/voucher_sheet.h"
#include "support/async.h"
#include "support/sim_workspace.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using testsupport::waitUntil;

namespace {

// Vouchers and gift cards written off through the function menu against the simulator: the
// order each becomes is in the history, and nothing is written off twice.
class RedemptionEndToEndTest : public testsupport::SimWorkspaceTest {
protected:
    // Waits until the host's top overlay is the dialog named confirmDialog, then clicks its
    // confirmButton; every write-off click in these tests is followed by this call.
    void confirm() {
        ASSERT_TRUE(waitUntil([&] {
            QWidget* top = host->topContent();
            return top && top->objectName() == QStringLiteral("confirmDialog");
        }));
        QTest::mouseClick(
            host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton")),
            Qt::LeftButton);
    }

    // Dismisses overlays top-first until none are left, then waits until the host reports zero, so
    // the next menu choice starts from the bare workspace.
    void closeSheets() {
        while (host->overlayCount() > 0) {
            host->dismissTop();
        }
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    }
};

TEST_F(RedemptionEndToEndTest, aMeituanVoucherIsWrittenOffOnceAndItsOrderIsInTheHistory) {
    chooseMenu(QStringLiteral("voucher"));
    VoucherSheet* sheet = waitForSheet<VoucherSheet>();
    ASSERT_NE(sheet, nullptr);
    QLineEdit* field = sheet->codeEntry()->field();
    // The code entry is expected to take focus by itself when the sheet opens; typing before then
    // would miss the field.
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    // Clicking the source chip must not take focus away from the field, which the next check
    // verifies.
    QTest::mouseClick(sheet->sourceChip(QStringLiteral("meituan")), Qt::LeftButton);
    // The scanner types the code and Enter into the field, which kept the keyboard.
    QWidget* focused = QApplication::focusWidget();
    // On failure, the message names the widget that took focus, or none.
    EXPECT_EQ(focused, field) << (focused ? focused->objectName().toStdString() : "none");
    // Typed in lower case, yet the lookup card below is expected to show MT20250001, and the
    // second attempt types the upper-case form, so both spellings reach the same voucher.
    QTest::keyClicks(field, QStringLiteral("mt20250001"));
    QTest::keyClick(field, Qt::Key_Return);
    // Lookup is over once the session is idle and a lookup card exists; a failure prints the
    // sheet's error and what the field holds.
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && sheet->lookupCard(); }))
        << sheet->errorText().toStdString() << " / " << field->text().toStdString();
    const QStringList card = sheet->lookupCard()->texts();
    EXPECT_TRUE(card.contains(QStringLiteral("美团·啤酒畅饮套餐")));
    EXPECT_TRUE(card.contains(QStringLiteral("券码 MT20250001")));
    EXPECT_TRUE(card.contains(QStringLiteral("¥39.00")));

    QTest::mouseClick(sheet->lookupCard()->writeOffButton(), Qt::LeftButton);
    confirm();
    // The write-off is finished when the session holds a done result, whose order number is kept
    // for the history search.
    ASSERT_TRUE(waitUntil([&] { return sheet->session().done().has_value(); }))
        << sheet->errorText().toStdString();
    EXPECT_EQ(host->toastText(), QStringLiteral("核销成功"));
    const QString number = sheet->session().done()->orderNumber.value_or(QString());
    // The history search below needs this number, so an empty one ends the test here.
    ASSERT_FALSE(number.isEmpty());
    EXPECT_TRUE(
        sheet->resultCard()->texts().contains(QStringLiteral("核销成功，已生成订单 ¥39.00")));

    // The same code again: the service says it is used.
    QTest::mouseClick(sheet->resultCard()->againButton(), Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("MT20250001"));
    QTest::keyClick(field, Qt::Key_Return);
    // A refusal shows as an idle session with error text and, per the checks below, no lookup
    // card.
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && !sheet->errorText().isEmpty(); }));
    EXPECT_EQ(sheet->errorText(), QStringLiteral("该券已核销"));
    EXPECT_EQ(sheet->lookupCard(), nullptr);
    closeSheets();

    chooseMenu(QStringLiteral("history"));
    HistorySheet* history = waitForSheet<HistorySheet>();
    ASSERT_NE(history, nullptr);
    // Waits for the history's first page before typing the search, so the one-order check below
    // reads a page that has finished loading.
    ASSERT_TRUE(waitUntil([&] { return !history->isLoading() && history->page().has_value(); }));
    QTest::keyClicks(history->searchField(), number);
    QTest::keyClick(history->searchField(), Qt::Key_Return);
    // The search is expected to narrow the page to exactly the order the write-off made.
    ASSERT_TRUE(waitUntil([&] {
        return !history->isLoading() && history->page() && history->page()->orders.size() == 1;
    }));
    EXPECT_EQ(history->page()->orders.at(0).tradeNo, number);
    // Money counts fen: 3900 is the ¥39.00 shown on the voucher card.
    EXPECT_EQ(history->page()->orders.at(0).totalFee, Money(3900));
    closeSheets();
}

TEST_F(RedemptionEndToEndTest, aGiftCardIsWrittenOffOnceThroughItsMenuEntry) {
    chooseMenu(QStringLiteral("gift_card"));
    GiftCardSheet* sheet = waitForSheet<GiftCardSheet>();
    ASSERT_NE(sheet, nullptr);
    QLineEdit* field = sheet->codeEntry()->field();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("GC80000001"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && sheet->cardWidget(); }))
        << sheet->errorText().toStdString();
    // The write-off button must exist and be enabled for an unused card; once the card is used,
    // the button is removed rather than disabled, as the end of the test checks.
    ASSERT_NE(sheet->cardWidget()->writeOffButton(), nullptr);
    ASSERT_TRUE(sheet->cardWidget()->writeOffButton()->isEnabled());
    QTest::mouseClick(sheet->cardWidget()->writeOffButton(), Qt::LeftButton);
    confirm();
    // Unlike the voucher sheet, success here shows as the found card turning used rather than as a
    // separate done result.
    ASSERT_TRUE(waitUntil([&] { return sheet->session().found() && sheet->session().found()->used(); }))
        << sheet->errorText().toStdString();
    EXPECT_EQ(host->toastText(), QStringLiteral("核销成功"));
    EXPECT_TRUE(sheet->cardWidget()->detailText().contains(QStringLiteral("核销于 ")));
    // The order the write-off placed is named, as the voucher's result names its own.
    ASSERT_TRUE(sheet->session().found()->orderNumber.has_value());
    EXPECT_TRUE(sheet->session().found()->orderNumber->startsWith(QStringLiteral("LP")))
        << sheet->session().found()->orderNumber->toStdString();
    // The order number is also expected on a label inside the card widget, formatted from the same
    // number the session holds.
    auto* order = sheet->cardWidget()->findChild<QLabel*>(QStringLiteral("giftCardOrderNumber"));
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->text(), QStringLiteral("已生成订单 %1").arg(*sheet->session().found()->orderNumber));

    // Looked up again, the card shows used and offers nothing to write off.
    QTest::mouseClick(sheet->cardWidget()->againButton(), Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("GC80000001"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && sheet->cardWidget(); }));
    EXPECT_TRUE(sheet->session().found()->used());
    // A used card gets no write-off button at all.
    EXPECT_EQ(sheet->cardWidget()->writeOffButton(), nullptr);
    closeSheets();
}

// Another terminal writes the voucher off while this one shows it: the counter's write-off is
// refused by the service and no second order is made.
TEST_F(RedemptionEndToEndTest, aVoucherWrittenOffElsewhereMeanwhileIsRefused) {
    chooseMenu(QStringLiteral("voucher"));
    VoucherSheet* sheet = waitForSheet<VoucherSheet>();
    ASSERT_NE(sheet, nullptr);
    QLineEdit* field = sheet->codeEntry()->field();
    // The chip picks the source the code is checked against; the same source name is passed to
    // verifyVoucher below.
    QTest::mouseClick(sheet->sourceChip(QStringLiteral("douyin")), Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("DY30000001"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && sheet->lookupCard(); }))
        << sheet->errorText().toStdString();

    // A separate repository over the same API client acts as the other terminal, writing the
    // voucher off between this sheet's lookup and its write-off.
    PosRedemptionRepository elsewhere(app->scope->api());
    // A fresh idempotency key makes this request distinct from the sheet's own, so the service
    // sees two write-offs of one code.
    const VoucherVerifyResult first = testsupport::await(elsewhere.verifyVoucher(
        QStringLiteral("douyin"), QStringLiteral("DY30000001"), ApiClient::newIdempotencyKey()));
    ASSERT_TRUE(first.orderNumber.has_value());

    QTest::mouseClick(sheet->lookupCard()->writeOffButton(), Qt::LeftButton);
    confirm();
    // The sheet's write-off is refused: error text is set, there is no done result, and the lookup
    // card stays shown.
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && !sheet->errorText().isEmpty(); }));
    EXPECT_EQ(sheet->errorText(), QStringLiteral("该券已核销"));
    EXPECT_FALSE(sheet->session().done().has_value());
    EXPECT_NE(sheet->lookupCard(), nullptr);
    closeSheets();
}

}  // namespace
