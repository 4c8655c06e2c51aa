/*
 * Drives one whole shift against the simulator: the shift sheet opens the till with a float, a
 * cash sale goes through the cart and F12, the sheet is opened again to count and close, and the
 * daily report is read. Each step waits on the sheet's view or the overlay count before the next,
 * since sheets load and change view asynchronously. The last check opens the simulator's database
 * file and reads the books directly, so the figures on screen are matched against what was stored.
 */
#include "features/cart/cart_pane.h"
#include "features/shifts/daily_report_sheet.h"
#include "features/shifts/shift_sheet.h"
#include "features/shifts/shift_summary_block.h"
#include "sim_connection.h"
#include "sim_database.h"
#include "state/cart_state.h"
#include "support/cart_parts.h"
#include "support/sim_workspace.h"

#include <QLabel>

using testsupport::partsOf;
using testsupport::waitUntil;

namespace {

class ShiftEndToEndTest : public testsupport::SimWorkspaceTest {
protected:
    const CartState& cart() { return app->scope->cartProvider().value(); }

    static QString rowValue(ShiftSummaryBlock* block, const QString& label) {
        return block->valueOf(label).value_or(QStringLiteral("<none>"));
    }
};

// A whole shift at the counter: the float, a cash sale, the count, the close, and the day.
TEST_F(ShiftEndToEndTest, openSellCloseAndReadTheDay) {
    chooseMenu(QStringLiteral("shift"));
    ShiftSheet* sheet = waitForSheet<ShiftSheet>();
    ASSERT_NE(sheet, nullptr);
    // With no shift running the sheet shows its open view; typing 100.00 and pressing the main
    // button opens the shift with that float.
    ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::open; }));
    QTest::keyClicks(sheet->cashField(), QStringLiteral("100.00"));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::active; }));
    EXPECT_EQ(host->toastText(), QStringLiteral("开班成功"));
    // The sheet stays on its active view after opening, so it is dismissed from the host to get
    // back to the workspace.
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));

    // ¥15.50 in cash: 乐事薯片 and two 雪碧.
    scanCode(codeOf(10));
    scanCode(codeOf(3));
    scanCode(codeOf(3));
    // The third scan repeats the second code, so it raises that line's quantity and the cart holds
    // two lines, not three.
    ASSERT_TRUE(waitUntil([&] { return cart().lines.size() == 2u; }));
    CartPane* pane = page->cartPane();
    QTest::mouseClick(partsOf(pane).payMethodPill(PayMethod::cash), Qt::LeftButton);
    // Money counts in fen: 1550 is ¥15.50.
    ASSERT_EQ(cart().payableFee(), Money(1550));
    // F12 goes to whichever widget holds focus, so the sale is paid the way a keyboard would pay
    // it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
    ASSERT_TRUE(waitUntil([&] {
        QWidget* top = host->topContent();
        return top && top->objectName() == QStringLiteral("paymentSuccessDialog");
    }));
    QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("doneButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));

    // The till holds ¥115.50, as the book says.
    chooseMenu(QStringLiteral("shift"));
    sheet = waitForSheet<ShiftSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::active; }));
    ASSERT_NE(sheet->summaryBlock(), nullptr);
    EXPECT_EQ(rowValue(sheet->summaryBlock(), QStringLiteral("营业额")), QStringLiteral("¥15.50"));
    // Counted cash: the 100.00 float plus the 15.50 cash sale gives 115.50, so the difference in
    // the question must be 0.00.
    QTest::keyClicks(sheet->cashField(), QStringLiteral("115.50"));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    // The main button first raises a confirmation over the sheet; its labels are gathered and
    // joined with newlines to check the counted, expected and difference lines in that order.
    ASSERT_TRUE(waitUntil([&] { return host->topContent() != sheet; }));
    QStringList question;
    for (const QLabel* label : host->topContent()->findChildren<QLabel*>()) {
        question << label->text();
    }
    EXPECT_TRUE(question.join('\n').contains(
        QStringLiteral("实点现金 ¥115.50\n账面应有 ¥115.50\n差异 ¥0.00")))
        << question.join('|').toStdString();
    QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton")),
                      Qt::LeftButton);
    // After confirming, the same sheet object switches to its closed view rather than being
    // replaced.
    ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::closed; }));
    auto* difference = sheet->findChild<QLabel*>(QStringLiteral("shiftDifference"));
    ASSERT_NE(difference, nullptr);
    EXPECT_EQ(difference->text(), QStringLiteral("现金差异 ¥0.00"));
    EXPECT_FALSE(sheet->bodyText().contains(QStringLiteral("差异较大")));
    EXPECT_EQ(rowValue(sheet->summaryBlock(), QStringLiteral("现金（1 笔）")),
              QStringLiteral("¥15.50"));
    EXPECT_EQ(rowValue(sheet->summaryBlock(), QStringLiteral("现金应有")), QStringLiteral("¥115.50"));
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));

    // The day lists the shift, closed and balanced.
    chooseMenu(QStringLiteral("daily"));
    DailyReportSheet* daily = waitForSheet<DailyReportSheet>();
    ASSERT_NE(daily, nullptr);
    ASSERT_TRUE(waitUntil([&] { return daily->report().has_value() && !daily->isLoading(); }));
    // Only one shift was run, so the report has exactly one row; its second text is the shift's
    // status.
    ASSERT_EQ(daily->shiftRows().size(), 1);
    const QStringList texts = daily->shiftRows().front()->texts();
    EXPECT_EQ(texts.at(1), QStringLiteral("已交班"));
    EXPECT_TRUE(texts.contains(QStringLiteral("期初 ¥100.00")));
    EXPECT_TRUE(texts.contains(QStringLiteral("实点 ¥115.50")));
    EXPECT_TRUE(texts.contains(QStringLiteral("差异 ¥0.00")));
    EXPECT_EQ(rowValue(daily->summaryBlock(), QStringLiteral("营业额")), QStringLiteral("¥15.50"));

    // Reads the stored data: one shift row, and the sale's order joined to that shift through
    // shift_id, with a total of 1550 fen and the shift marked closed.
    sim::SimDatabase books(server->databaseFile());
    books.read([&](sim::SimConnection& db) {
        auto shift = db.prepare("SELECT COUNT(*) FROM pos_shifts");
        ASSERT_TRUE(shift.step());
        EXPECT_EQ(shift.integer(0), 1);
        auto order = db.prepare(
            "SELECT o.total_fen, s.status FROM orders o JOIN pos_shifts s ON s.id = o.shift_id");
        ASSERT_TRUE(order.step());
        EXPECT_EQ(order.integer(0), 1550);
        EXPECT_EQ(order.text(1), "closed");
    });
}

}  // namespace
