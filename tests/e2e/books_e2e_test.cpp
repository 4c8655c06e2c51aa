#include "features/cart/cart_pane.h"
#include "features/checkout/pay_sheet.h"
#include "features/checkout/scan_pay_sheet.h"
#include "features/history/history_sheet.h"
#include "features/payments/pay_records_sheet.h"
#include "sim_connection.h"
#include "sim_database.h"
#include "state/cart_state.h"
#include "support/sim_workspace.h"

#include <QLabel>

using testsupport::waitUntil;

namespace {

// A cash sale and a sale by the customer's payment code, then the counter's books: the order
// history finds both and reprints one, as the simulator records; the payment records list both
// with the totals of the simulator's books.
class BooksEndToEndTest : public testsupport::SimWorkspaceTest {
protected:
    void configure(sim::SimOptions& options) override {
        options.scanPayDelay = std::chrono::milliseconds(300);
    }

    const CartState& cart() { return app->scope->cartProvider().value(); }

    void closeSuccess() {
        ASSERT_TRUE(waitUntil([&] {
            QWidget* top = host->topContent();
            return top && top->objectName() == QStringLiteral("paymentSuccessDialog");
        }));
        QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("doneButton")),
                          Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    }

    void sellForCash(qint64 productId) {
        scanCode(codeOf(productId));
        ASSERT_TRUE(waitUntil([&] { return cart().lines.size() == 1u; }));
        QTest::mouseClick(page->cartPane()->payMethodPill(PayMethod::cash), Qt::LeftButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
        closeSuccess();
    }

    void sellByPaymentCode(qint64 productId) {
        QTest::mouseClick(page->cartPane()->payMethodPill(PayMethod::wepay), Qt::LeftButton);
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
        ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("134567890123456789"));
        ASSERT_TRUE(waitUntil([&] { return sheet->stage() == ScanPaySheet::Stage::success; }));
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("scanPayDone")),
                          Qt::LeftButton);
        closeSuccess();
    }

    HistoryOrderCard* cardOf(HistorySheet* sheet, qint64 orderId) {
        for (HistoryOrderCard* card : sheet->cards()) {
            if (card->orderId() == orderId) {
                return card;
            }
        }
        return nullptr;
    }
};

TEST_F(BooksEndToEndTest, todaysSalesAppearInTheHistoryAndThePaymentRecords) {
    sellForCash(10);         // 乐事薯片 ¥7.50
    sellByPaymentCode(3);    // 雪碧 ¥4.00

    chooseMenu(QStringLiteral("history"));
    HistorySheet* history = waitForSheet<HistorySheet>();
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !history->isLoading() && history->page(); }));
    ASSERT_EQ(history->page()->total, 2);
    const QList<PosHistoryOrder>& orders = history->page()->orders;
    ASSERT_EQ(orders.size(), 2);
    // Newest first: the payment-code sale, then the cash one.
    EXPECT_EQ(orders[0].totalFee, Money(400));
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
    ASSERT_TRUE(waitUntil([&] { return host->toastText() == QStringLiteral("已提交打印"); }));

    sim::SimDatabase books(server->databaseFile());
    books.read([&](sim::SimConnection& db) {
        auto prints = db.prepare("SELECT order_id FROM order_prints");
        ASSERT_TRUE(prints.step());
        EXPECT_EQ(prints.integer(0), orders[1].id);
        EXPECT_FALSE(prints.step());
    });

    // The search finds an order by its number.
    history->searchField()->setText(orders[0].tradeNo);
    QTest::keyClick(history->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        return !history->isLoading() && history->page() && history->page()->total == 1;
    }));
    EXPECT_EQ(history->page()->orders.at(0).id, orders[0].id);
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));

    // The payment records of today: both payments, and their totals as the books have them.
    chooseMenu(QStringLiteral("records"));
    PayRecordsSheet* records = waitForSheet<PayRecordsSheet>();
    ASSERT_NE(records, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !records->isLoading() && records->lastPage(); }));
    const PosPayRecordPage& all = *records->lastPage();
    EXPECT_EQ(all.totalCount, 2);
    EXPECT_EQ(all.totalAmountLabel(), QStringLiteral("11.50"));
    ASSERT_EQ(all.records.size(), 2);
    QStringList methods;
    for (const PosPayRecord& record : all.records) {
        methods << record.paymentMethodLabel;
        EXPECT_EQ(record.status, QStringLiteral("success"));
    }
    methods.sort();
    EXPECT_EQ(methods, (QStringList{"微信", "现金"}));

    records->chooseMethod(QStringLiteral("cash"));
    ASSERT_TRUE(waitUntil([&] {
        return !records->isLoading() && records->lastPage() && records->lastPage()->totalCount == 1;
    }));
    EXPECT_EQ(records->lastPage()->totalAmountLabel(), QStringLiteral("7.50"));
}

}  // namespace
