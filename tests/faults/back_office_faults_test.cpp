// Faults at every call of the counter's back office that moves money or closes the books: the
// refund, the voucher and gift-card write-offs, the shift close, the balance recharge (create,
// status, cancel) and the member card sale, each through its own sheet.

#include "faults/fault_kit.h"
#include "features/common/sheet_frame.h"
#include "features/members/member_card_sheet.h"
#include "features/members/recharge_sheet.h"
#include "features/redemption/gift_card_sheet.h"
#include "features/redemption/redemption_parts.h"
#include "features/redemption/voucher_sheet.h"
#include "features/refunds/refund_issue_sheet.h"
#include "features/shifts/shift_sheet.h"
#include "support/async.h"
#include "support/quiet_api.h"
#include "support/sheet_host.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>


using faults::Fault;
using nlohmann::json;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Every route sits under this prefix; each test registers replies for the exact method and path
// the sheet calls.
const std::string kMall = "/api/merchant/mall/v1";
const std::string kRefundable = kMall + "/pos/refundable_pay_records";
const std::string kIssue = kMall + "/pos/refunds";
const std::string kVoucherLookup = kMall + "/pos/vouchers/lookup";
const std::string kVerify = kMall + "/pos/vouchers/verify";
const std::string kCardLookup = kMall + "/pos/gift_cards/lookup";
const std::string kWriteOff = kMall + "/pos/gift_cards/write_off";
const std::string kCurrent = kMall + "/shift_records/current";
// The 7 in the path is the id of the shift that activeShift() returns, so the close posts here.
const std::string kClose = kMall + "/shift_records/7/close";
const std::string kPlans = kMall + "/pos/recharge_plans";
const std::string kRecharges = kMall + "/pos/recharges";
const std::string kLevels = kMall + "/pos/member_card_levels";
const std::string kCards = kMall + "/pos/member_cards";

// A themed window with its overlay host and a client that stops waiting soon.
class BackOfficeFaultTest : public testsupport::SheetHostTest {
protected:
    // A fixed 1000×800 window, so each sheet lays out its cards and buttons the same way on every
    // run.
    BackOfficeFaultTest() : SheetHostTest(QSize(1000, 800)) {}

    // Dismisses overlays one at a time, rechecking the count after each, so no sheet is left open
    // when the base tears the window down; skipped when a test has already closed the window.
    void TearDown() override {
        if (window && host->overlayCount() > 0) {
            waitUntil([&] {
                host->dismissTop();
                return host->overlayCount() == 0;
            });
        }
        SheetHostTest::TearDown();
    }

    // Quiet options with the receive timeout and call deadline taken from the fault kit, so a
    // reply that never comes ends the call within the test's waits instead of hanging it.
    static ApiClientOptions impatient() {
        ApiClientOptions options = testsupport::quiet();
        options.receiveTimeout = faults::kReceiveTimeout;
        options.callDeadline = faults::kCallDeadline;
        return options;
    }

    // How many times the service carried out the route, as the fault kit counts it; the tests
    // expect 1 per round, so a call repeated by a retry would show as 2.
    std::size_t carriedOut(const std::string& route) const {
        return faults::carriedOut(service, route);
    }

    bool claimsMoney() const { return faults::claimsMoney(window.get(), nullptr); }
    bool shows(const QString& text) const { return faults::showsText(window.get(), text); }
    QString toast() const { return host->toastText(); }

    // Confirms the question over the sheet, when one is asked.
    void confirmOver(QWidget* sheet) {
        // The question is a second overlay, so the top moves away from the sheet; after the
        // confirm the sheet must be on top again. A fatal failure inside this void helper only
        // returns from it, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test.
        ASSERT_TRUE(waitUntil([&] { return host->topContent() != sheet; }));
        auto* yes = host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton"));
        ASSERT_NE(yes, nullptr);
        QTest::mouseClick(yes, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return host->topContent() == sheet; }));
    }

    void closeWindowAndWaitForTheAnswer() { faults::closeWindowAndWaitForTheAnswer(window); }

    FakeService service;
    // The token source given to the client always returns an empty optional.
    ApiClient api{AppConfig{service.qBaseUrl()}, [] { return std::optional<QString>(); },
                  impatient()};
    // Passed to keepAwaiting with each sheet; the after-close tests expect it true once the window
    // has gone.
    bool done = false;
};

// One cash payment of 10, fully refundable and with refunds supported, so its card offers a refund
// button.
json payment() {
    return {{"id", 1},          {"order_id", 11},  {"trade_no", "PS1"},
            {"amount", 10},     {"refunded_amount", 0}, {"refundable_amount", 10},
            {"payment_method", "cash"}, {"payment_method_label", "现金"},
            {"refund_supported", true}, {"admin_name", "小王"}};
}

// One page holding one payment, so the refund sheet lists a single card; the same reply serves
// every re-read.
Reply refundablePage() {
    return Reply::envelope({{"scope_label", "本班次"},
                            {"shift", {{"has_active_shift", true}}},
                            {"list", {payment()}}});
}

// The success answer that faultyReply distorts in each round.
Reply refunded() {
    return Reply::envelope({{"id", 77}, {"amount", 10}, {"status", "success"},
                            {"status_zh", "已退款"}, {"out_refund_no", "RF77"}});
}

// A refund whose answer is lost may have paid out: never "退款成功", never a free second try
// at the same payment before the list was read again.
TEST_F(BackOfficeFaultTest, refund) {
    service.on("GET", kRefundable, refundablePage());
    // The sheet's awaitable is kept running, so the test drives the same open sheet through every
    // round.
    testsupport::keepAwaiting(showRefundIssueSheet(window.get(), api), &done);
    auto* sheet = qobject_cast<RefundIssueSheet*>(host->topContent());
    ASSERT_NE(sheet, nullptr);
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        // Requests are cleared each round so the counts below cover only this fault.
        service.clearRequests();
        // A placeholder toast, so the wait below cannot be met by the previous round's toast text.
        host->showToast(QStringLiteral("—"));
        service.on("POST", kIssue, faults::faultyReply(fault, refunded()));
        // The re-read after each unknown result reloads the same single payment, so the card is
        // back before the next click.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && sheet->cards().size() == 1; }));
        QTest::mouseClick(sheet->cards().at(0)->refundButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<RefundAmountDialog*>(host->topContent()); }));
        QTest::mouseClick(qobject_cast<RefundAmountDialog*>(host->topContent())->confirmButton(),
                          Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("退款结果未知，请刷新后核对"); }))
            << toast().toStdString();
        // No result is kept and nothing on screen claims a refund, yet the service carried it out
        // once: the outcome must stay unknown to the cashier.
        EXPECT_FALSE(sheet->lastResult().has_value());
        EXPECT_FALSE(claimsMoney());
        EXPECT_EQ(carriedOut(kIssue), 1u);
        // The list is read again before the payment can be refunded once more.
        ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kRefundable).size() >= 1; }));
    }
}

TEST_F(BackOfficeFaultTest, refundAnsweredAfterTheWindowClosed) {
    service.on("GET", kRefundable, refundablePage());
    service.on("POST", kIssue, faults::faultyReply(Fault::lateAfterClose, refunded()));
    testsupport::keepAwaiting(showRefundIssueSheet(window.get(), api), &done);
    auto* sheet = qobject_cast<RefundIssueSheet*>(host->topContent());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && sheet->cards().size() == 1; }));
    QTest::mouseClick(sheet->cards().at(0)->refundButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<RefundAmountDialog*>(host->topContent()); }));
    QTest::mouseClick(qobject_cast<RefundAmountDialog*>(host->topContent())->confirmButton(),
                      Qt::LeftButton);
    // The window is closed only after the refund POST has reached the service, so its answer
    // arrives after the close.
    ASSERT_TRUE(waitUntil([&] { return !service.requests("POST", kIssue).empty(); }));
    closeWindowAndWaitForTheAnswer();
    // The sheet's awaitable must end even though its window is gone when the answer lands.
    EXPECT_TRUE(done);
    EXPECT_EQ(carriedOut(kIssue), 1u);
}

// A lookup reply for one voucher code with a single item line.
json voucher() {
    return {{"voucher_code", "MT1"}, {"source", "meituan"}, {"template_name", "双人下午茶"},
            {"total", 39.9},
            {"items", {{{"mall_product_name", "葡式蛋挞"}, {"quantity", 1}, {"total_amount", 16}}}}};
}

// A verify success with an empty items array, distorted per round.
Reply voucherVerified() {
    return Reply::envelope({{"id", 1}, {"order_id", 77}, {"order_number", "HX1"}, {"total", 39.9},
                            {"items", json::array()}});
}

// A write-off whose answer is lost: the code is read again and the cashier told it is
// unknown; confirming again goes under the first key.
TEST_F(BackOfficeFaultTest, voucherWriteOff) {
    service.on("GET", kVoucherLookup, Reply::envelope(voucher()));
    testsupport::keepAwaiting(showVoucherSheet(window.get(), api, {}), &done);
    auto* sheet = qobject_cast<VoucherSheet*>(host->topContent());
    ASSERT_NE(sheet, nullptr);
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        service.clearRequests();
        service.on("POST", kVerify, faults::faultyReply(fault, voucherVerified()));
        // The code is entered again each round to reach the lookup card and its write-off button.
        sheet->codeEntry()->field()->setText(QStringLiteral("MT1"));
        QTest::keyClick(sheet->codeEntry()->field(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && sheet->lookupCard(); }));
        QTest::mouseClick(sheet->lookupCard()->writeOffButton(), Qt::LeftButton);
        ASSERT_NO_FATAL_FAILURE(confirmOver(sheet));
        // Two lookups in the round: the one entered above and the re-read after the unknown
        // write-off.
        ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kVoucherLookup).size() == 2u; }));
        ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
        EXPECT_TRUE(sheet->errorText().contains(QStringLiteral("核销结果未知")))
            << sheet->errorText().toStdString();
        // No finished result is kept, and the success toast never appears.
        EXPECT_FALSE(sheet->session().done().has_value());
        EXPECT_NE(toast(), QStringLiteral("核销成功"));
        EXPECT_EQ(carriedOut(kVerify), 1u);
    }
}

// A gift card in the given status: effective for the lookup, used in the success answer the
// write-off route distorts.
json giftCard(const char* status, const char* statusZh) {
    return {{"id", 3}, {"card_no", "GC1"}, {"status", status}, {"status_zh", statusZh},
            {"template_name", "中秋礼盒卡"}, {"off_need_code", false},
            {"items", {{{"material_id", 26}, {"material_name", "金龙鱼调和油"}, {"quantity", 1}}}}};
}

TEST_F(BackOfficeFaultTest, giftCardWriteOff) {
    service.on("GET", kCardLookup, Reply::envelope(giftCard("effective", "可使用")));
    testsupport::keepAwaiting(showGiftCardSheet(window.get(), api), &done);
    auto* sheet = qobject_cast<GiftCardSheet*>(host->topContent());
    ASSERT_NE(sheet, nullptr);
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        service.clearRequests();
        service.on("POST", kWriteOff,
                   faults::faultyReply(fault, Reply::envelope(giftCard("used", "已核销"))));
        sheet->codeEntry()->field()->setText(QStringLiteral("GC1"));
        QTest::keyClick(sheet->codeEntry()->field(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && sheet->cardWidget(); }));
        QTest::mouseClick(sheet->cardWidget()->writeOffButton(), Qt::LeftButton);
        ASSERT_NO_FATAL_FAILURE(confirmOver(sheet));
        ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kCardLookup).size() == 2u; }));
        ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
        // The exact message tells the cashier the card shown is the state read again after an
        // unknown write-off.
        EXPECT_EQ(sheet->errorText(), QStringLiteral("上次核销结果未知，以下是重新查询到的卡片状态"));
        EXPECT_NE(toast(), QStringLiteral("核销成功"));
        EXPECT_EQ(carriedOut(kWriteOff), 1u);
    }
}

// Runs the voucher and gift-card write-offs in turn with the answer held until the window closes;
// each round closes the window, so the second round sets it up again.
TEST_F(BackOfficeFaultTest, writeOffsAnsweredAfterTheWindowClosed) {
    for (const std::string& route : {kVerify, kWriteOff}) {
        SCOPED_TRACE(route);
        if (!window) {
            ASSERT_NO_FATAL_FAILURE(SheetHostTest::SetUp());
        }
        service.clearRequests();
        // Both lookups and both write-offs are registered every round, so either sheet finds its
        // replies whichever route is under test.
        service.on("GET", kVoucherLookup, Reply::envelope(voucher()));
        service.on("GET", kCardLookup, Reply::envelope(giftCard("effective", "可使用")));
        service.on("POST", kVerify, faults::faultyReply(Fault::lateAfterClose, voucherVerified()));
        service.on("POST", kWriteOff,
                   faults::faultyReply(Fault::lateAfterClose,
                                       Reply::envelope(giftCard("used", "已核销"))));
        // The two sheets share no type, so the branches hand back the sheet as a QWidget for
        // confirmOver and each one's code entry.
        QWidget* sheet = nullptr;
        RedemptionCodeEntry* entry = nullptr;
        if (route == kVerify) {
            testsupport::keepAwaiting(showVoucherSheet(window.get(), api, {}), &done);
            auto* vouchers = qobject_cast<VoucherSheet*>(host->topContent());
            ASSERT_NE(vouchers, nullptr);
            sheet = vouchers;
            entry = vouchers->codeEntry();
            entry->field()->setText(QStringLiteral("MT1"));
            QTest::keyClick(entry->field(), Qt::Key_Return);
            ASSERT_TRUE(waitUntil([&] { return !vouchers->session().busy() && vouchers->lookupCard(); }));
            QTest::mouseClick(vouchers->lookupCard()->writeOffButton(), Qt::LeftButton);
        } else {
            testsupport::keepAwaiting(showGiftCardSheet(window.get(), api), &done);
            auto* cards = qobject_cast<GiftCardSheet*>(host->topContent());
            ASSERT_NE(cards, nullptr);
            sheet = cards;
            entry = cards->codeEntry();
            entry->field()->setText(QStringLiteral("GC1"));
            QTest::keyClick(entry->field(), Qt::Key_Return);
            ASSERT_TRUE(waitUntil([&] { return !cards->session().busy() && cards->cardWidget(); }));
            QTest::mouseClick(cards->cardWidget()->writeOffButton(), Qt::LeftButton);
        }
        ASSERT_NO_FATAL_FAILURE(confirmOver(sheet));
        // Waits for the write-off POST to reach the service before closing, so its answer lands
        // after the close.
        ASSERT_TRUE(waitUntil([&] { return !service.requests("POST", route).empty(); }));
        closeWindowAndWaitForTheAnswer();
        EXPECT_TRUE(done);
        EXPECT_EQ(carriedOut(route), 1u);
        // Reset so the next route's round has to set it again.
        done = false;
    }
}

// An open shift with id 7 and an opening cash of 100, with an empty summary.
json activeShift() {
    return {{"has_active_shift", true},
            {"shift", {{"id", 7}, {"status", "open"}, {"admin_name", "小王"},
                       {"start_time", "2025-03-07 08:00:00"}, {"opening_cash", 100}}},
            {"summary", json::object()}};
}

// The close success answer distorted per round; it names the same shift id 7.
Reply shiftClosed() {
    return Reply::envelope({{"shift", {{"id", 7}, {"status", "closed"}}}, {"summary", json::object()}});
}

// A close whose answer is lost may have closed the shift: what the service holds now decides
// the view, and a second close goes under a key of its own only once the first is known.
TEST_F(BackOfficeFaultTest, shiftClose) {
    service.on("GET", kCurrent, Reply::envelope(activeShift()));
    testsupport::keepAwaiting(showShiftSheet(window.get(), api), &done);
    auto* sheet = qobject_cast<ShiftSheet*>(host->topContent());
    ASSERT_NE(sheet, nullptr);
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        service.clearRequests();
        host->showToast(QStringLiteral("—"));
        service.on("POST", kClose, faults::faultyReply(fault, shiftClosed()));
        // Each round starts from the active view: the re-read after an unknown close returns the
        // same open shift, so the view comes back to active.
        ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::active; }));
        // Counted cash of 100 matches the opening cash of 100.
        sheet->cashField()->setText(QStringLiteral("100"));
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        ASSERT_NO_FATAL_FAILURE(confirmOver(sheet));
        ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("交班结果未知，已重新读取班次"); }))
            << toast().toStdString();
        // The current shift is read again after the unknown close, and the close was carried out
        // once.
        ASSERT_TRUE(waitUntil([&] { return !service.requests("GET", kCurrent).empty(); }));
        EXPECT_EQ(carriedOut(kClose), 1u);
    }
}

TEST_F(BackOfficeFaultTest, shiftCloseAnsweredAfterTheWindowClosed) {
    service.on("GET", kCurrent, Reply::envelope(activeShift()));
    service.on("POST", kClose, faults::faultyReply(Fault::lateAfterClose, shiftClosed()));
    testsupport::keepAwaiting(showShiftSheet(window.get(), api), &done);
    auto* sheet = qobject_cast<ShiftSheet*>(host->topContent());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::active; }));
    sheet->cashField()->setText(QStringLiteral("100"));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(confirmOver(sheet));
    ASSERT_TRUE(waitUntil([&] { return !service.requests("POST", kClose).empty(); }));
    closeWindowAndWaitForTheAnswer();
    EXPECT_TRUE(done);
    EXPECT_EQ(carriedOut(kClose), 1u);
}

// A member with a balance of 1.0, marked as known on the struct after fromJson.
Member member() {
    Member member = Member::fromJson({{"id", 7}, {"nickname", "阿伟"}, {"real_name", "王伟"},
                                      {"phone", "13800000007"}, {"available_balance", 1.0}});
    member.balanceKnown = true;
    return member;
}

// Recharge answer: 100 paid plus a bonus of 10 gives 110, and the earlier 1.0 plus 110 gives the
// 111 after.
json recharge(const char* status) {
    return {{"status", status}, {"recharge_order_id", 5}, {"pay_record_id", 41},
            {"amount", 100},    {"bonus", 10},            {"total_amount", 110},
            {"user_name", "王伟"}, {"balance_after", 111},  {"out_trade_no", "RC5"}};
}

class RechargeFaultTest : public BackOfficeFaultTest {
protected:
    // Loads one plan, opens the sheet with a 60 ms status poll and a one-hour limit so polling
    // never runs out within a test, then picks the plan and the given pay method. Returns the
    // sheet even if no tile appeared, or null when the top overlay is not a recharge sheet;
    // callers assert on it.
    RechargeSheet* open(RechargePayMethod method) {
        service.on("GET", kPlans,
                   Reply::envelope({{"list", {{{"id", 3}, {"amount", 100}, {"bonus", 10}}}}}));
        testsupport::keepAwaiting(
            showRechargeSheet(window.get(), api, member(),
                              CollectionPollerOptions{std::chrono::milliseconds(60),
                                                      std::chrono::hours(1)}),
            result, &done);
        auto* sheet = qobject_cast<RechargeSheet*>(host->topContent());
        if (sheet && waitUntil([&] { return sheet->planTiles().size() == 1; })) {
            QTest::mouseClick(sheet->planTiles().at(0), Qt::LeftButton);
            QTest::mouseClick(sheet->methodPill(method), Qt::LeftButton);
        }
        return sheet;
    }

    void submit(RechargeSheet* sheet) {
        QTest::mouseClick(sheet->formFrame()->primaryButton(), Qt::LeftButton);
    }

    // Passed to keepAwaiting as the sheet's result; the after-close test expects it false.
    bool result = false;
};

// The recharge asks for the money: every fault of that first call is unknown, never money in.
TEST_F(RechargeFaultTest, create) {
    RechargeSheet* sheet = open(RechargePayMethod::cash);
    ASSERT_NE(sheet, nullptr);
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        service.clearRequests();
        // The success answer is distorted this round; submit sends the create with the method
        // chosen in open().
        service.on("POST", kRecharges, faults::faultyReply(fault, Reply::envelope(recharge("success"))));
        submit(sheet);
        // Waits until the submit is over and a message is set; the sheet must then be back on its
        // form with the unknown message.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting() && !sheet->message().isEmpty(); }));
        EXPECT_EQ(sheet->message(), QStringLiteral("收款结果未知，请到收款记录核对"));
        EXPECT_EQ(sheet->phase(), RechargeSheet::Phase::form);
        EXPECT_FALSE(claimsMoney());
        EXPECT_EQ(carriedOut(kRecharges), 1u);
    }
}

// While the customer pays, unreadable status answers are no answer: the wait goes on until
// the service proves the payment.
TEST_F(RechargeFaultTest, status) {
    // The create answer says the customer is paying, so the sheet moves to its waiting phase and
    // polls status.
    service.on("POST", kRecharges, Reply::envelope(recharge("user_paying")));
    RechargeSheet* sheet = open(RechargePayMethod::alipay);
    ASSERT_NE(sheet, nullptr);
    submit(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::waiting; }));
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        service.clearRequests();
        service.on("GET", kRecharges + "/status",
                   faults::faultyReply(fault, Reply::envelope(recharge("user_paying"))));
        // At least two polls under this fault, so the sheet has met it and asked again; it must
        // still be waiting.
        ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kRecharges + "/status").size() >= 2; }));
        EXPECT_EQ(sheet->phase(), RechargeSheet::Phase::waiting);
        EXPECT_FALSE(claimsMoney());
    }
    // Only a readable success ends the wait and moves the sheet to done.
    service.on("GET", kRecharges + "/status", Reply::envelope(recharge("success")));
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::done; }));
}

// Giving up asks the service to cancel; a cancel whose answer is lost is not a cancel.
TEST_F(RechargeFaultTest, cancel) {
    service.on("POST", kRecharges, Reply::envelope(recharge("user_paying")));
    // Status stays paying, so the sheet waits until the cashier gives up.
    service.on("GET", kRecharges + "/status", Reply::envelope(recharge("user_paying")));
    RechargeSheet* sheet = open(RechargePayMethod::alipay);
    ASSERT_NE(sheet, nullptr);
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        service.clearRequests();
        service.on("POST", kRecharges + "/cancel",
                   faults::faultyReply(fault, Reply::envelope(recharge("failed"))));
        submit(sheet);
        ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::waiting; }));
        // The waiting frame's secondary button gives up, which sends the cancel.
        QTest::mouseClick(sheet->waitingFrame()->secondaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !service.requests("POST", kRecharges + "/cancel").empty(); }));
        ASSERT_TRUE(waitUntil([&] { return shows(QStringLiteral("未能确认撤销，请到收款记录核对")); }));
        EXPECT_FALSE(claimsMoney());
        EXPECT_EQ(carriedOut(kRecharges + "/cancel"), 1u);
        // Back to the form for the next row; what the service did is for the records to tell.
        ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::form; }));
    }
}

// The create answer is held until the window closes; the sheet's awaitable must still finish, with
// a false result.
TEST_F(RechargeFaultTest, answeredAfterTheWindowClosed) {
    service.on("POST", kRecharges,
               faults::faultyReply(Fault::lateAfterClose, Reply::envelope(recharge("success"))));
    RechargeSheet* sheet = open(RechargePayMethod::cash);
    ASSERT_NE(sheet, nullptr);
    submit(sheet);
    ASSERT_TRUE(waitUntil([&] { return !service.requests("POST", kRecharges).empty(); }));
    closeWindowAndWaitForTheAnswer();
    EXPECT_TRUE(done);
    EXPECT_FALSE(result);
    EXPECT_EQ(carriedOut(kRecharges), 1u);
}

// A card sale answer whose amount of 1.1 equals the one level's price.
json cardSale(const char* status) {
    return {{"status", status}, {"pay_record_id", 31}, {"amount", 1.1}, {"pay_method", "cash"},
            {"user_name", "王伟"}, {"phone", "13800000007"}, {"level_name", "金卡1"},
            {"member_end_at", "2027-12-16"}};
}

TEST_F(BackOfficeFaultTest, memberCardSale) {
    // One level at 1.1 for 12 months, so the sheet offers a single tile.
    service.on("GET", kLevels, Reply::envelope({{"list", {{{"id", 1}, {"name", "金卡1"},
                                                            {"price", 1.1}, {"expiry_months", 12}}}}}));
    // The sheet's result; only done is relied on here.
    bool result = false;
    testsupport::keepAwaiting(
        showMemberCardSheet(window.get(), api, member(),
                            CollectionPollerOptions{std::chrono::milliseconds(60), std::chrono::hours(1)}),
        result, &done);
    auto* sheet = qobject_cast<MemberCardSheet*>(host->topContent());
    ASSERT_NE(sheet, nullptr);
    // The level has loaded before the first submit.
    ASSERT_TRUE(waitUntil([&] { return sheet->levelTiles().size() == 1; }));
    for (Fault fault : faults::faultsOnScreen()) {
        SCOPED_TRACE(faults::faultName(fault));
        service.clearRequests();
        service.on("POST", kCards, faults::faultyReply(fault, Reply::envelope(cardSale("success"))));
        // Each round presses the main button with the same level; after the unknown answer the
        // sheet stays on its form, so the next round can press it again.
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting() && !sheet->message().isEmpty(); }));
        EXPECT_EQ(sheet->message(), QStringLiteral("收款结果未知，请到收款记录核对"));
        EXPECT_EQ(sheet->phase(), MemberCardSheet::Phase::form);
        EXPECT_FALSE(claimsMoney());
        EXPECT_EQ(carriedOut(kCards), 1u);
    }
}

}  // namespace
