/*
 * Drives counter refunds and after-sale requests end to end against the simulator. One test opens
 * a shift with a cash float, sells a cash cart and refunds it in two steps through the
 * refund-issue sheet. It then checks the shift summary, the payment records and the simulator's
 * refunds table. The other test approves one waiting request, rejects another from the refund
 * sheet, and checks the mall_refunds and refunds tables. The fixture's helpers read the live cart,
 * open a shift, and refund the single listed payment, each waiting on the host's overlays and
 * toast.
 */
#include "features/cart/cart_pane.h"
#include "features/payments/pay_records_sheet.h"
#include "features/refunds/refund_issue_sheet.h"
#include "features/refunds/refund_sheet.h"
#include "features/shifts/shift_sheet.h"
#include "features/shifts/shift_summary_block.h"
#include "sim_connection.h"
#include "sim_database.h"
#include "state/cart_state.h"
#include "support/cart_parts.h"
#include "support/sim_workspace.h"

#include <QLabel>
#include <QLineEdit>

#include <tuple>

using testsupport::partsOf;
using testsupport::waitUntil;

namespace {

// Money back at the counter: a cash sale of the shift refunded in part and then in full,
// never more; the till's expected cash follows.
class RefundEndToEndTest : public testsupport::SimWorkspaceTest {
protected:
    // Reads the cart provider's current value on each call, so waits that use it see later
    // updates.
    const CartState& cart() { return app->scope->cartProvider().value(); }

    static QString rowValue(ShiftSummaryBlock* block, const QString& label) {
        return block->valueOf(label).value_or(QStringLiteral("<none>"));
    }

    // Opens a shift with a float of 100 and waits for the active view; the refund test's expected
    // cash of ¥100.00 rests on this float.
    void openShift() {
        chooseMenu(QStringLiteral("shift"));
        ShiftSheet* sheet = waitForSheet<ShiftSheet>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::open; }));
        QTest::keyClicks(sheet->cashField(), QStringLiteral("100"));
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::active; }));
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    }

    // Refunds `amount` (empty: the amount offered) of the one payment listed.
    void refund(RefundIssueSheet* sheet, const QString& amount, const QString& toast) {
        // Requires exactly one refundable payment card, so the helper never has to choose between
        // payments.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && sheet->cards().size() == 1; }));
        QTest::mouseClick(sheet->cards().at(0)->refundButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<RefundAmountDialog*>(host->topContent()); }));
        auto* dialog = qobject_cast<RefundAmountDialog*>(host->topContent());
        // An empty amount leaves the dialog's offered figure, which is what remains refundable.
        if (!amount.isEmpty()) {
            dialog->amountField()->setText(amount);
        }
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        // The toast carries the refunded amount, so matching it confirms both success and the sum.
        ASSERT_TRUE(waitUntil([&] { return host->toastText() == toast; })) << host->toastText().toStdString();
    }
};

TEST_F(RefundEndToEndTest, aCashSaleIsRefundedInPartThenInFullAndNeverBeyond) {
    openShift();
    // Three scans, two of them the same code, give two cart lines; the payable total of 1550 fen
    // is ¥15.50, the figure every later check works from.
    scanCode(codeOf(10));
    scanCode(codeOf(3));
    scanCode(codeOf(3));
    ASSERT_TRUE(waitUntil([&] { return cart().lines.size() == 2u; }));
    QTest::mouseClick(partsOf(page->cartPane()).payMethodPill(PayMethod::cash), Qt::LeftButton);
    ASSERT_EQ(cart().payableFee(), Money(1550));
    // F12 is sent to whatever has focus, and the wait that follows expects it to settle the cash
    // cart and show the payment-success dialog.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
    ASSERT_TRUE(waitUntil([&] {
        QWidget* top = host->topContent();
        return top && top->objectName() == QStringLiteral("paymentSuccessDialog");
    }));
    QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("doneButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));

    chooseMenu(QStringLiteral("refund_issue"));
    RefundIssueSheet* sheet = waitForSheet<RefundIssueSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    // The scope label is expected to limit the list to the current shift, where the sale just made
    // is the one payment offered.
    EXPECT_TRUE(sheet->scopeText().startsWith(QStringLiteral("范围：本班次"))) << sheet->scopeText().toStdString();
    refund(sheet, QStringLiteral("5"), QStringLiteral("退款成功 ¥5.00"));
    EXPECT_TRUE(sheet->bannerText().contains(QStringLiteral("已退款 ¥5.00（现金）")));
    // After ¥5.00 of ¥15.50 is refunded, the card should offer the remaining ¥10.50.
    ASSERT_TRUE(waitUntil([&] {
        return !sheet->isLoading() && sheet->cards().size() == 1 &&
               sheet->cards().at(0)->texts().join(' ').contains(QStringLiteral("可退 ¥10.50"));
    }));
    // With an empty amount, the offered ¥10.50 is refunded, bringing the refunds to the full
    // ¥15.50.
    refund(sheet, QString(), QStringLiteral("退款成功 ¥10.50"));

    // Nothing is left to refund: the payment is no longer offered.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && sheet->cards().isEmpty(); }));
    EXPECT_NE(sheet->findChild<QLabel*>(QStringLiteral("refundIssueEmpty")), nullptr);
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));

    // The till gave ¥15.50 back: it should hold the float again.
    chooseMenu(QStringLiteral("shift"));
    ShiftSheet* shift = waitForSheet<ShiftSheet>();
    ASSERT_NE(shift, nullptr);
    ASSERT_TRUE(waitUntil([&] { return shift->view() == ShiftSheet::View::active; }));
    ASSERT_NE(shift->summaryBlock(), nullptr);
    // Turnover still shows the ¥15.50 sale, while expected cash is 100 + 15.50 − 5.00 − 10.50 =
    // ¥100.00.
    EXPECT_EQ(rowValue(shift->summaryBlock(), QStringLiteral("营业额")), QStringLiteral("¥15.50"));
    EXPECT_EQ(rowValue(shift->summaryBlock(), QStringLiteral("现金应有")), QStringLiteral("¥100.00"));
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));

    // The payment records show the sale and both refunds, newest first; the shop kept nothing.
    chooseMenu(QStringLiteral("records"));
    PayRecordsSheet* records = waitForSheet<PayRecordsSheet>();
    ASSERT_NE(records, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !records->isLoading() && records->lastPage(); }));
    // Three records, one sale and two refunds, net to 15.50 − 5.00 − 10.50 = 0.00.
    EXPECT_EQ(records->lastPage()->totalCount, 3);
    EXPECT_EQ(records->lastPage()->totalAmountLabel(), QStringLiteral("0.00"));
    QList<QStringList> rows;
    for (PayRecordRow* row : records->rows()) {
        // Only the first three texts of each row are compared: amount, method and status.
        rows << row->texts().mid(0, 3);
    }
    EXPECT_EQ(rows, (QList<QStringList>{{"−¥10.50", "现金", "已退款"},
                                        {"−¥5.00", "现金", "已退款"},
                                        {"¥15.50", "现金", "已收款"}}));

    sim::SimDatabase books(server->databaseFile());
    books.read([&](sim::SimConnection& db) {
        // A null mall_refund_id marks refunds made at the counter rather than from an after-sale
        // request; two of them total 1550 fen.
        auto refunds = db.prepare("SELECT COUNT(*), SUM(amount_fen) FROM refunds WHERE status = 'success' AND mall_refund_id IS NULL");
        ASSERT_TRUE(refunds.step());
        EXPECT_EQ(refunds.integer(0), 2);
        EXPECT_EQ(refunds.integer(1), 1550);
    });
}

// The owner works through the customers' after-sale requests from the function menu:
// approving one pays it back, rejecting one closes it, and neither can be handled twice.
TEST_F(RefundEndToEndTest, afterSaleRequestsAreApprovedAndRejectedOnce) {
    openTill();  // a request paid in cash is paid back out of this till
    chooseMenu(QStringLiteral("refund"));
    RefundSheet* sheet = waitForSheet<RefundSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && sheet->refunds(); }));
    // At least two waiting requests must be listed, and the first two ids are taken before any
    // decision changes the list.
    ASSERT_GE(sheet->cards().size(), 2);
    const qint64 approved = sheet->cards().at(0)->refundId();
    const qint64 rejected = sheet->cards().at(1)->refundId();

    // Each pass handles one request: its id, whether to approve it, and the toast that confirms
    // the decision.
    for (const auto& [id, button, toast] :
         {std::tuple{approved, true, QStringLiteral("已通过，正在打款")},
          std::tuple{rejected, false, QStringLiteral("已拒绝")}}) {
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
        RefundCard* card = nullptr;
        // The card is found by id on every pass, since the list reloads after a decision and
        // positions can shift.
        for (RefundCard* candidate : sheet->cards()) {
            if (candidate->refundId() == id) {
                card = candidate;
            }
        }
        ASSERT_NE(card, nullptr) << id;
        QTest::mouseClick(button ? card->approveButton() : card->rejectButton(), Qt::LeftButton);
        // Approve and reject each open a dialog over the sheet; the wait ends once something else
        // is on top, and that dialog's confirmButton is clicked.
        ASSERT_TRUE(waitUntil([&] { return host->topContent() != sheet; }));
        QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton")),
                          Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return host->toastText() == toast; }))
            << host->toastText().toStdString();
    }
    // Both have left the waiting list.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && sheet->refunds(); }));
    // Neither handled id may remain among the listed requests, so neither can be decided again
    // from this sheet.
    for (const PosRefund& refund : *sheet->refunds()) {
        EXPECT_NE(refund.id, approved);
        EXPECT_NE(refund.id, rejected);
    }

    sim::SimDatabase books(server->databaseFile());
    books.read([&](sim::SimConnection& db) {
        auto states = db.prepare("SELECT id, approval_status FROM mall_refunds WHERE id IN (?, ?)",
                                 static_cast<std::int64_t>(approved),
                                 static_cast<std::int64_t>(rejected));
        int seen = 0;
        while (states.step()) {
            ++seen;
            // An approved request maps to success and a rejected one to fail in mall_refunds, and
            // the seen count shows both rows exist.
            EXPECT_EQ(states.text(1), states.integer(0) == approved ? "success" : "fail");
        }
        EXPECT_EQ(seen, 2);
        auto paid = db.prepare(
            "SELECT COUNT(*) FROM refunds WHERE mall_refund_id = ? AND status = 'success'",
            static_cast<std::int64_t>(approved));
        // The approval paid back exactly once, and the rejection produced no refund row at all.
        ASSERT_TRUE(paid.step());
        EXPECT_EQ(paid.integer(0), 1);
        auto none = db.prepare("SELECT COUNT(*) FROM refunds WHERE mall_refund_id = ?",
                               static_cast<std::int64_t>(rejected));
        ASSERT_TRUE(none.step());
        EXPECT_EQ(none.integer(0), 0);
    });
}

}  // namespace
