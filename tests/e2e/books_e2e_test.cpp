/*
 * Drives the whole till window against a simulated service and checks the counter's books end to
 * end. The fixture's helpers each ring up a one-line sale by one payment path (cash, the
 * customer's payment code, or a QR code shown on screen), and each ends with no overlay open, so a
 * test can chain them. The tests then open function-menu sheets, wait for their loads to finish,
 * and compare what the sheets show with the simulator's database or with totals worked out from
 * the sales made. Cash sales need a running shift, which openTill provides; the second test shows
 * what happens without one.
 */
#include "features/cart/cart_pane.h"
#include "features/checkout/pay_sheet.h"
#include "features/checkout/scan_pay_sheet.h"
#include "features/checkout/merchant_qr_sheet.h"
#include "features/common/sheet_frame.h"
#include "features/history/history_sheet.h"
#include "features/members/member_sheet.h"
#include "features/members/recharge_sheet.h"
#include "features/payments/pay_records_sheet.h"
#include "features/redemption/voucher_sheet.h"
#include "features/refunds/refund_issue_sheet.h"
#include "features/shifts/daily_report_sheet.h"
#include "features/shifts/shift_sheet.h"
#include "features/shifts/shift_summary_block.h"
#include "sim_connection.h"
#include "sim_database.h"
#include "state/cart_state.h"
#include "support/cart_parts.h"
#include "support/sim_workspace.h"

#include <QDateTime>
#include <QLabel>

using testsupport::partsOf;
using testsupport::waitUntil;

namespace {

// A cash sale and a sale by the customer's payment code, then the counter's books: the order
// history finds both and reprints one, as the simulator records; the payment records list both
// with the totals of the simulator's books.
class BooksEndToEndTest : public testsupport::SimWorkspaceTest {
protected:
    // Sets the simulator's scanPayDelay and qrPayDelay to 300 ms for every test in this fixture.
    void configure(sim::SimOptions& options) override {
        options.scanPayDelay = std::chrono::milliseconds(300);
        options.qrPayDelay = std::chrono::milliseconds(300);
    }

    // Dismisses overlays from the top down until none is left, then asserts that the count really
    // reached zero. The next menu choice or key press therefore lands on the bare page.
    void closeSheets() {
        while (host->overlayCount() > 0) {
            host->dismissTop();
        }
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    }

    // A sale the customer pays by scanning the QR code on the screen.
    void sellByQrCode(qint64 productId, PayMethod method) {
        // The pill is chosen before the product is scanned. The F12 key press further down then
        // checks out with this method.
        QTest::mouseClick(partsOf(page->cartPane()).payMethodPill(method), Qt::LeftButton);
        scanCode(codeOf(productId));
        // Assumes the cart was empty before, so exactly one line means the scan was added.
        ASSERT_TRUE(waitUntil([&] { return cart().lines.size() == 1u; }));
        // F12 goes to whichever widget has focus, so this relies on the cart page holding keyboard
        // focus after the scan.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<PayActionSheet*>(host->topContent()); }));
        QTest::mouseClick(
            host->topContent()->findChild<QPushButton*>(QStringLiteral("payActionQr")),
            Qt::LeftButton);
        // The QR action replaces the action sheet with MerchantQrSheet. That sheet must be found
        // before its button can be watched.
        auto* sheet = waitForSheet<MerchantQrSheet>();
        ASSERT_NE(sheet, nullptr);
        auto* button = sheet->findChild<QPushButton*>(QStringLiteral("qrButton"));
        // Waits up to 15 s, rather than waitUntil's default, for the button's text to become 完成.
        // Only then is the click taken as finishing the QR payment.
        ASSERT_TRUE(waitUntil([&] { return button->text() == QStringLiteral("完成"); },
                              std::chrono::seconds(15)));
        QTest::mouseClick(button, Qt::LeftButton);
        // Every sale helper ends here, so each one leaves the host with no overlays.
        closeSuccess();
    }

    static QString rowValue(ShiftSummaryBlock* block, const QString& label) {
        return block->valueOf(label).value_or(QStringLiteral("<none>"));
    }

    // Reads the live cart held by the app scope. Every call sees the state as it is at that
    // moment.
    const CartState& cart() { return app->scope->cartProvider().value(); }

    void closeSuccess() {
        // The success dialog is recognised by its object name, paymentSuccessDialog, since it has
        // no sheet class of its own to wait for.
        ASSERT_TRUE(waitUntil([&] {
            QWidget* top = host->topContent();
            return top && top->objectName() == QStringLiteral("paymentSuccessDialog");
        }));
        QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("doneButton")),
                          Qt::LeftButton);
        // Waiting for zero overlays here is what lets the sale helpers be called back to back.
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    }

    // Rings up one unit of the product as cash. The cash pill is clicked both before the scan and
    // again after the line appears, then F12 checks out. No sheet sits in between, so the success
    // dialog follows directly.
    void sellForCash(qint64 productId) {
        QTest::mouseClick(partsOf(page->cartPane()).payMethodPill(PayMethod::cash), Qt::LeftButton);
        scanCode(codeOf(productId));
        ASSERT_TRUE(waitUntil([&] { return cart().lines.size() == 1u; }));
        QTest::mouseClick(partsOf(page->cartPane()).payMethodPill(PayMethod::cash), Qt::LeftButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
        closeSuccess();
    }

    // Pays through the wepay pill. The action sheet's scan option opens ScanPaySheet, and a
    // payment code is typed as if a scanner had read it.
    void sellByPaymentCode(qint64 productId) {
        QTest::mouseClick(partsOf(page->cartPane()).payMethodPill(PayMethod::wepay), Qt::LeftButton);
        scanCode(codeOf(productId));
        ASSERT_TRUE(waitUntil([&] { return cart().lines.size() == 1u; }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<PayActionSheet*>(host->topContent()); }));
        QTest::mouseClick(
            host->topContent()->findChild<QPushButton*>(QStringLiteral("payActionScan")),
            Qt::LeftButton);
        auto* sheet = waitForSheet<ScanPaySheet>();
        ASSERT_NE(sheet, nullptr);
        auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("scanPayCodeField"));
        // keyClicks below types into the focused widget, so the code field must hold focus first
        // or the digits go elsewhere.
        ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("134567890123456789"));
        // Waits for the sheet's own success stage before pressing scanPayDone. The success dialog
        // comes only after that.
        ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::success; }));
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("scanPayDone")),
                          Qt::LeftButton);
        closeSuccess();
    }

    // Searches only the cards of the sheet's current page. It returns nullptr when the order is
    // not shown there.
    HistoryOrderCard* cardOf(HistorySheet* sheet, qint64 orderId) {
        for (HistoryOrderCard* card : sheet->cards()) {
            if (card->orderId() == orderId) {
                return card;
            }
        }
        return nullptr;
    }
};

// Two sales, ¥7.50 cash and ¥4.00 by payment code, then the history and the payment records must
// both list exactly these two.
TEST_F(BooksEndToEndTest, todaysSalesAppearInTheHistoryAndThePaymentRecords) {
    // Opens the shift that sellForCash needs (see aCashSaleWithNoShiftAsksForOneFirst).
    openTill();
    sellForCash(10);         // 乐事薯片 ¥7.50
    sellByPaymentCode(3);    // 雪碧 ¥4.00

    chooseMenu(QStringLiteral("history"));
    HistorySheet* history = waitForSheet<HistorySheet>();
    ASSERT_NE(history, nullptr);
    // The page pointer exists only after the first load; isLoading covers a reload still in
    // flight.
    ASSERT_TRUE(waitUntil([&] { return !history->isLoading() && history->page(); }));
    ASSERT_EQ(history->page()->total, 2);
    const QList<PosHistoryOrder>& orders = history->page()->orders;
    ASSERT_EQ(orders.size(), 2);
    // Newest first: the payment-code sale, then the cash one.
    EXPECT_EQ(orders[0].totalFee, Money(400));
    // orders[1] is the cash sale, and the reprint and database checks below rely on that.
    EXPECT_EQ(orders[1].totalFee, Money(750));
    for (const PosHistoryOrder& order : orders) {
        EXPECT_TRUE(order.isPaid()) << order.tradeNo.toStdString();
        EXPECT_TRUE(order.isOnsite());
    }
    EXPECT_EQ(orders[1].summaryLabel(), QStringLiteral("乐事薯片"));

    HistoryOrderCard* cash = cardOf(history, orders[1].id);
    ASSERT_NE(cash, nullptr);
    ASSERT_NE(cash->reprintButton(), nullptr);
    QTest::mouseClick(cash->reprintButton(), Qt::LeftButton);
    // The toast alone does not prove the print was recorded, so the simulator's database is read
    // next.
    ASSERT_TRUE(waitUntil([&] { return host->toastText() == QStringLiteral("已提交打印"); }));

    sim::SimDatabase books(server->databaseFile());
    // Exactly one row must be in order_prints, and it must carry the cash order's id. A second
    // step() returning false rules out extra rows.
    books.read([&](sim::SimConnection& db) {
        auto prints = db.prepare("SELECT order_id FROM order_prints");
        ASSERT_TRUE(prints.step());
        EXPECT_EQ(prints.integer(0), orders[1].id);
        EXPECT_FALSE(prints.step());
    });

    // The search finds an order by its number.
    history->searchField()->setText(orders[0].tradeNo);
    // Return submits the search. The wait below then needs the reload to finish with a total of 1
    // before the order id is compared.
    QTest::keyClick(history->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        return !history->isLoading() && history->page() && history->page()->total == 1;
    }));
    EXPECT_EQ(history->page()->orders.at(0).id, orders[0].id);
    // Closes the history sheet so the records sheet opens on a clear host.
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));

    // The payment records of today: both payments, and their totals as the books have them.
    chooseMenu(QStringLiteral("records"));
    PayRecordsSheet* records = waitForSheet<PayRecordsSheet>();
    ASSERT_NE(records, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !records->isLoading() && records->lastPage(); }));
    const PosPayRecordPage& all = *records->lastPage();
    EXPECT_EQ(all.totalCount, 2);
    // 7.50 + 4.00 = 11.50, the two sales together.
    EXPECT_EQ(all.totalAmountLabel(), QStringLiteral("11.50"));
    ASSERT_EQ(all.records.size(), 2);
    QStringList methods;
    for (const PosPayRecord& record : all.records) {
        methods << record.paymentMethodLabel;
        EXPECT_EQ(record.status, QStringLiteral("success"));
    }
    // Sorted so the check does not depend on the order in which the records come back.
    methods.sort();
    EXPECT_EQ(methods, (QStringList{"微信", "现金"}));

    // Filtering by cash refetches the page. The wait holds until the total count drops to 1,
    // leaving only the ¥7.50 cash sale.
    records->chooseMethod(QStringLiteral("cash"));
    ASSERT_TRUE(waitUntil([&] {
        return !records->isLoading() && records->lastPage() && records->lastPage()->totalCount == 1;
    }));
    EXPECT_EQ(records->lastPage()->totalAmountLabel(), QStringLiteral("7.50"));
}

// A cash sale with no shift running is stopped before the customer hands the money over.
TEST_F(BooksEndToEndTest, aCashSaleWithNoShiftAsksForOneFirst) {
    // The same steps as sellForCash, but openTill is never called, so no shift is running.
    QTest::mouseClick(partsOf(page->cartPane()).payMethodPill(PayMethod::cash), Qt::LeftButton);
    scanCode(codeOf(10));
    ASSERT_TRUE(waitUntil([&] { return cart().lines.size() == 1u; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
    // The rejection shows up only as a toast. If the wait times out, the toast text is printed to
    // help find the cause.
    ASSERT_TRUE(waitUntil([&] { return host->toastText() == QStringLiteral("请先开班"); }))
        << host->toastText().toStdString();
    EXPECT_EQ(cart().lines.size(), 1u);  // nothing was ordered: the cart is still there
    sim::SimDatabase books(server->databaseFile());
    books.read([&](sim::SimConnection& db) {
        // created_at is compared in milliseconds since the epoch. Any order made in the last
        // 600000 ms, ten minutes, would be counted, and there must be none.
        auto orders = db.prepare("SELECT count(*) FROM orders WHERE created_at > ?",
                                 static_cast<std::int64_t>(
                                     QDateTime::currentMSecsSinceEpoch() - 600000));
        ASSERT_TRUE(orders.step());
        EXPECT_EQ(orders.integer(0), 0);
    });
}

// One till's day through the function menu: open, sell by three methods, refund one, recharge
// a member, write off a voucher, and close counting exactly the expected cash. The shift sheet,
// the day report and the payment records then tell the same story.
TEST_F(BooksEndToEndTest, aDayAtOneTillAgreesOnTheShiftTheDayAndTheRecords) {
    // Opens the shift with a ¥100 float in the till. That float is the start of the cash count
    // expected at close.
    openTill(QStringLiteral("100"));
    sellForCash(10);                          // 乐事薯片 ¥7.50
    sellByPaymentCode(3);                     // 雪碧 ¥4.00
    // A third sale, paid by the alipay method through the on-screen QR code.
    sellByQrCode(10, PayMethod::alipay);      // ¥7.50

    // ¥2.50 of the cash sale goes back out of the till.
    chooseMenu(QStringLiteral("refund_issue"));
    RefundIssueSheet* refunds = waitForSheet<RefundIssueSheet>();
    ASSERT_NE(refunds, nullptr);
    // Waits for one refundable card per sale, three in all, before searching among them.
    ASSERT_TRUE(waitUntil([&] { return !refunds->isLoading() && refunds->cards().size() == 3; }));
    RefundableCard* cashCard = nullptr;
    // The cash card is the one whose texts include 现金, the cash method label seen in the payment
    // records. If several matched, the last one would be kept.
    for (RefundableCard* card : refunds->cards()) {
        if (card->texts().contains(QStringLiteral("现金"))) {
            cashCard = card;
        }
    }
    ASSERT_NE(cashCard, nullptr);
    QTest::mouseClick(cashCard->refundButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<RefundAmountDialog*>(host->topContent()); }));
    auto* dialog = qobject_cast<RefundAmountDialog*>(host->topContent());
    // A partial refund of ¥2.50 out of the ¥7.50 cash sale.
    dialog->amountField()->setText(QStringLiteral("2.50"));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->toastText() == QStringLiteral("退款成功 ¥2.50"); }))
        << host->toastText().toStdString();
    closeSheets();

    // ¥50.00 in cash onto 李娜's balance.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    auto* members = waitForSheet<MemberSheet>();
    ASSERT_NE(members, nullptr);
    QTest::keyClicks(members->findChild<QLineEdit*>(), QStringLiteral("13800000002"));
    QTest::keyClick(members->findChild<QLineEdit*>(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return members->results().size() == 1; }));
    // Finishing the sheet with its first result attaches that member to the cart. Recharging waits
    // until the member's balance is known.
    OverlayHost::finish(members, members->results().front());
    ASSERT_TRUE(waitUntil([&] { return cart().member && cart().member->balanceKnown; }));
    chooseMenu(QStringLiteral("recharge"));
    // The recharge menu first shows a dialog with a confirmButton. Only after that is confirmed
    // does RechargeSheet appear.
    ASSERT_TRUE(waitUntil([&] {
        return host->topContent() &&
               host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    }));
    QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton")),
                      Qt::LeftButton);
    RechargeSheet* recharge = waitForSheet<RechargeSheet>();
    ASSERT_NE(recharge, nullptr);
    // The amount is entered only once the plans have loaded.
    ASSERT_TRUE(waitUntil([&] { return recharge->plans().has_value(); }));
    recharge->amountField()->setText(QStringLiteral("50"));
    QTest::mouseClick(recharge->methodPill(RechargePayMethod::cash), Qt::LeftButton);
    QTest::mouseClick(recharge->formFrame()->primaryButton(), Qt::LeftButton);
    // The done phase marks the ¥50.00 cash recharge as finished. Its cash then counts toward the
    // till at close.
    ASSERT_TRUE(waitUntil([&] { return recharge->phase() == RechargeSheet::Phase::done; }));
    closeSheets();

    // The shop's own ¥7.00 cola voucher.
    chooseMenu(QStringLiteral("voucher"));
    VoucherSheet* voucher = waitForSheet<VoucherSheet>();
    ASSERT_NE(voucher, nullptr);
    QLineEdit* field = voucher->codeEntry()->field();
    // On failure, prints which widget holds focus, the active window and the field's visibility
    // and enabled state, to explain why the field never got focus.
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "nothing")
        << " active=" << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none") << " visible=" << voucher->isVisible() << " field=" << field->isVisible() << field->isEnabled();
    // The internal source chip is chosen before the code is typed, so the lookup searches the
    // shop's own vouchers.
    QTest::mouseClick(voucher->sourceChip(QStringLiteral("internal")), Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("66668888"));
    QTest::keyClick(field, Qt::Key_Return);
    // The lookup is finished once the session is no longer busy and a card is shown. If the wait
    // fails, the toast and the sheet's error text are printed.
    ASSERT_TRUE(waitUntil([&] { return !voucher->session().busy() && voucher->lookupCard(); }))
        << host->toastText().toStdString()
        << voucher->errorText().toStdString();
    QTest::mouseClick(voucher->lookupCard()->writeOffButton(), Qt::LeftButton);
    // Writing off asks for confirmation in a dialog named confirmDialog, which must be accepted.
    ASSERT_TRUE(waitUntil([&] {
        QWidget* top = host->topContent();
        return top && top->objectName() == QStringLiteral("confirmDialog");
    }));
    QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton")),
                      Qt::LeftButton);
    // session().done() being set means the write-off went through.
    ASSERT_TRUE(waitUntil([&] { return voucher->session().done().has_value(); }))
        << voucher->errorText().toStdString();
    closeSheets();

    // The count: ¥100 float + ¥7.50 sold + ¥50 recharged − ¥2.50 handed back.
    chooseMenu(QStringLiteral("shift"));
    ShiftSheet* shift = waitForSheet<ShiftSheet>();
    ASSERT_NE(shift, nullptr);
    ASSERT_TRUE(waitUntil([&] { return shift->view() == ShiftSheet::View::active; }));
    // 100 + 7.50 − 2.50 + 50 = 155.00. Only the cash sale, the refund and the cash recharge move
    // money in the till.
    ASSERT_EQ(rowValue(shift->summaryBlock(), QStringLiteral("现金应有")),
              QStringLiteral("¥155.00"));
    QTest::keyClicks(shift->cashField(), QStringLiteral("155.00"));
    QTest::mouseClick(shift->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        QWidget* top = host->topContent();
        // The confirm dialog is any top overlay other than the shift sheet itself that has a
        // confirmButton.
        return top && top != shift && top->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    }));
    QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shift->view() == ShiftSheet::View::closed; }));
    auto* difference = shift->findChild<QLabel*>(QStringLiteral("shiftDifference"));
    ASSERT_NE(difference, nullptr);
    // Counting exactly ¥155.00 must give a zero difference, mark the closed card as not abnormal,
    // and leave out the warning label and the unsettled-difference row.
    EXPECT_EQ(difference->text(), QStringLiteral("现金差异 ¥0.00"));
    auto* card = shift->findChild<QWidget*>(QStringLiteral("shiftClosedCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->property("abnormal").toBool());
    EXPECT_EQ(shift->findChild<QLabel*>(QStringLiteral("shiftDifferenceWarning")), nullptr);
    ShiftSummaryBlock* closed = shift->summaryBlock();
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->valueOf(QStringLiteral("未结清差额")), std::nullopt);
    // 7.50 + 4.00 + 7.50 + 7.00 = 26.00 for the row counting the three sales and the voucher;
    // 26.00 + 50.00 = 76.00; 76.00 − 2.50 = 73.50.
    const std::pair<QString, QString> expected[] = {
        {QStringLiteral("订单数"), QStringLiteral("4 单")},  // three sales and the voucher
        {QStringLiteral("营业额"), QStringLiteral("¥26.00")},
        {QStringLiteral("储值收入（1 笔）"), QStringLiteral("¥50.00")},
        {QStringLiteral("已收金额"), QStringLiteral("¥76.00")},
        {QStringLiteral("退款（1 笔）"), QStringLiteral("-¥2.50")},
        {QStringLiteral("净收款"), QStringLiteral("¥73.50")},
        {QStringLiteral("券核销（1 笔）"), QStringLiteral("¥7.00")},
        {QStringLiteral("现金应有"), QStringLiteral("¥155.00")},
        {QStringLiteral("现金差异"), QStringLiteral("¥0.00")},
    };
    for (const auto& [label, value] : expected) {
        EXPECT_EQ(rowValue(closed, label), value) << label.toStdString();
    }
    closeSheets();

    // The day says the same of the same money.
    chooseMenu(QStringLiteral("daily"));
    DailyReportSheet* daily = waitForSheet<DailyReportSheet>();
    ASSERT_NE(daily, nullptr);
    ASSERT_TRUE(waitUntil([&] { return daily->report().has_value() && !daily->isLoading(); }));
    // The two cash-count rows belong to the shift's till count, so the day report is compared on
    // every other row.
    for (const auto& [label, value] : expected) {
        if (label != QStringLiteral("现金应有") && label != QStringLiteral("现金差异")) {
            EXPECT_EQ(rowValue(daily->summaryBlock(), label), value) << label.toStdString();
        }
    }
    // The day's net as the day report prints it, kept to compare with the payment records below.
    const QString dayNet = rowValue(daily->summaryBlock(), QStringLiteral("净收款"));
    closeSheets();

    // The payment records' total is what the shop kept: the day's net.
    chooseMenu(QStringLiteral("records"));
    PayRecordsSheet* records = waitForSheet<PayRecordsSheet>();
    ASSERT_NE(records, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !records->isLoading() && records->lastPage(); }));
    // The records' total, written with a ¥ sign in front, must equal the day report's net receipts
    // row. The line after it also pins that total to 73.50.
    EXPECT_EQ(QStringLiteral("¥") + records->lastPage()->totalAmountLabel(), dayNet);
    EXPECT_EQ(records->lastPage()->totalAmountLabel(), QStringLiteral("73.50"));
}

}  // namespace
