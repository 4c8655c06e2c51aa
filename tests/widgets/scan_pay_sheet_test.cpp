/*
 * Drives the scan-to-pay sheet end to end against a recording fake service, checking both what it
 * shows and which requests it sends. The fixture opens the sheet as the only overlay on a test
 * window, finds its widgets by object name and waits for its stage to change. A typical path scans
 * a code, posts the charge, polls the status while the customer pays, and ends in success or
 * failure. A lost charge or cancel answer instead locks the sheet until asking again settles it.
 * Replies must be registered on the service before the action that sends the request, and the
 * awaited result lands in outcome only once the sheet is closed.
 */
#include "features/checkout/scan_pay_sheet.h"
#include "support/async.h"
#include "support/screenshot.h"
#include "support/service_fixture.h"
#include "support/sheet_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::Reply;
using testsupport::waitUntil;
using Stage = ScanPaySheet::Stage;

namespace {

// The sheet posts the code to the first path, polls the second with GET while the customer pays,
// and posts to the third to cancel a pending payment.
const std::string kScanPay = "/api/merchant/mall/v1/pos/scan_pay";
const std::string kStatus = "/api/merchant/mall/v1/pos/scan_pay/status";
const std::string kCancel = "/api/merchant/mall/v1/pos/scan_pay/cancel";
// Every charge and cancel body, and every status query, is checked to carry this id as order_id.
constexpr qint64 kOrderId = 31;
// Eighteen digits: the first seventeen typed send nothing, and the eighteenth submits without
// Enter, as the eighteenth-digit test traces.
const QString kCode = QStringLiteral("134567890123456789");

// A charge or status answer that keeps the sheet in userPaying; the default id 88 is what the
// status queries and cancel bodies are then checked to carry.
json paying(qint64 recordId = 88) {
    return {{"pay_record_id", recordId}, {"pay_record_status", "user_paying"}, {"not_pay", 12.5}};
}

// Tests reuse one sheet across several cases, or open a fresh one once the previous overlay is
// gone, because open() asserts there is exactly one overlay.
class ScanPaySheetTest : public testsupport::SheetHostTest, protected testsupport::ServiceFixture {
protected:
    void SetUp() override {
        // Wrapped so that a fatal failure while setting up the host stops this test before any
        // option is touched.
        ASSERT_NO_FATAL_FAILURE(SheetHostTest::SetUp());
        // Status ticks every 30 ms keep the polling tests short; a 100 ms wait therefore spans
        // about three ticks.
        options.pollInterval = std::chrono::milliseconds(30);
        // Long enough that no test times out unless it lowers the limit, which it must do before
        // open(), since open() passes these options in.
        options.payingLimit = std::chrono::seconds(60);
    }

    void open(bool cameraScanEnabled = false) {
        // Amount "12.50" and the trade number come back as the amount and trade-number labels;
        // keepAwaiting keeps the returned task running so the outcome can be read once it is set.
        testsupport::keepAwaiting(
            showScanPaySheet(window.get(), QStringLiteral("12.50"), cameraScanEnabled, kOrderId,
                             repository, QStringLiteral("T20240101"), options),
            outcome);
        ASSERT_EQ(host->overlayCount(), 1);
        sheet = topContent<ScanPaySheet>();
        ASSERT_NE(sheet, nullptr);
    }

    template <typename T>
    T* child(const char* name) const {
        // Yields null when no child has that name, which the camera tests rely on to prove the
        // button is never created.
        return sheet->findChild<T*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const {
        auto* label = child<QLabel>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    bool shown(const char* name) const {
        auto* widget = child<QWidget>(name);
        // isVisibleTo(sheet) asks whether the widget would be shown along with the sheet, so the
        // check does not depend on whether the test window is on screen.
        return widget && widget->isVisibleTo(sheet);
    }
    QLineEdit* field() const { return child<QLineEdit>("scanPayCodeField"); }
    void click(const char* name) {
        auto* button = child<QPushButton>(name);
        // Clicking a missing or hidden button fails the test outright rather than sending a click
        // nobody could make.
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisibleTo(sheet)) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool reaches(Stage stage) {
        // Returns false if the stage never arrives within waitUntil's default timeout; callers
        // assert on it.
        return waitUntil([&] { return sheet->stage() == stage; });
    }
    std::size_t count(const std::string& method, const std::string& path) const {
        // Counts only requests made since the last clearRequests, so looping tests clear the log
        // at the top of each case.
        return service.requests(method, path).size();
    }
    // Scans a code into the field and waits until the customer is paying.
    void startPaying(const json& answer = paying()) {
        // The reply is registered before the sheet opens, because the full code in kCode submits
        // itself as soon as its last digit is typed.
        service.on("POST", kScanPay, Reply::envelope(answer));
        open();
        QTest::keyClicks(field(), kCode);
        ASSERT_TRUE(reaches(Stage::userPaying));
    }

    // Built on the fixture's api, which talks to the fake service.
    PosPayRepository repository{api};
    ScanPaySheetOptions options;
    // Reassigned by every open(), so after a reopen it always points to the newest sheet.
    ScanPaySheet* sheet = nullptr;
    // Stays empty until the sheet finishes; loops reset it so the next case can wait for its own
    // result.
    std::optional<ScanPayOutcome> outcome;
};

TEST_F(ScanPaySheetTest, OpensReadyForTheScannerAndCannotBeDismissedFromOutside) {
    open();
    EXPECT_EQ(text("scanPayTitle"), QStringLiteral("扫顾客付款码"));
    EXPECT_EQ(text("scanPayAmount"), QStringLiteral("¥12.50"));
    EXPECT_EQ(text("scanPayTradeNo"), QStringLiteral("单号 T20240101"));
    EXPECT_EQ(text("scanPayFieldHint"), QStringLiteral("扫码后自动提交，也可手动输入后回车"));
    // The field must hold focus on open so that a scanner's keystrokes land in it without a click.
    EXPECT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
    testsupport::saveScreenshot(window.get(), QStringLiteral("scan_pay_waiting"));
    EXPECT_FALSE(shown("scanPayRecord"));
    // Absent because open() defaults cameraScanEnabled to false.
    EXPECT_EQ(child<QPushButton>("scanPayCamera"), nullptr);
    EXPECT_EQ(child<QPushButton>("scanPayConfirm")->text(), QStringLiteral("确认收款"));

    QTest::keyClick(window.get(), Qt::Key_Escape);
    // A click at (5, 5) on the host lands outside the sheet; neither it nor Escape may dismiss it.
    QTest::mouseClick(host, Qt::LeftButton, {}, QPoint(5, 5));
    // Gives any dismissal a chance to run before checking that none did.
    QTest::qWait(20);
    EXPECT_EQ(host->overlayCount(), 1);
    EXPECT_FALSE(outcome);

    click("scanPayCancel");
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, ScanPayOutcome::closed);
    // Cancelling before any code was scanned never reaches the service.
    EXPECT_EQ(count("POST", kScanPay), 0u);
}

TEST_F(ScanPaySheetTest, TheEighteenthDigitSubmitsAtOnceAndAProvenPaymentEndsInSuccess) {
    service.on("POST", kScanPay,
               Reply::envelope({{"pay_record_id", 5}, {"pay_record_status", "success"}}));
    open();
    QTest::keyClicks(field(), kCode.left(17));
    QTest::qWait(20);
    EXPECT_EQ(count("POST", kScanPay), 0u);
    EXPECT_EQ(sheet->stage(), Stage::waiting);

    QTest::keyClicks(field(), kCode.right(1));
    // Checked without waiting: the last digit moves the sheet to submitting synchronously, before
    // the service answers.
    EXPECT_EQ(sheet->stage(), Stage::submitting);
    EXPECT_EQ(text("scanPayTitle"), QStringLiteral("正在扣款"));
    QTest::keyClick(field(), Qt::Key_Return);  // the scanner's Enter after the code
    ASSERT_TRUE(reaches(Stage::success));
    EXPECT_EQ(text("scanPayTitle"), QStringLiteral("已到账"));
    EXPECT_EQ(text("scanPaySuccess"), QStringLiteral("收款成功"));
    EXPECT_FALSE(shown("scanPayRecord"));
    EXPECT_TRUE(field()->text().isEmpty());

    const auto charges = service.requests("POST", kScanPay);
    // Exactly one charge, so the Enter the scanner sends after the code, while already submitting,
    // is not a second submission.
    ASSERT_EQ(charges.size(), 1u);
    EXPECT_EQ(charges[0].json, json({{"order_id", kOrderId}, {"auth_code", kCode.toStdString()}}));

    click("scanPayDone");
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, ScanPayOutcome::success);
}

TEST_F(ScanPaySheetTest, OtherLengthsGoOnlyByEnterOrTheButtonAndBlankDoesNothing) {
    service.on("POST", kScanPay,
               Reply::envelope({{"pay_record_id", 6}, {"pay_record_status", "success"}}));
    open();
    // Whitespace only: neither the button nor Enter submits, and no charge is sent.
    field()->setText(QStringLiteral("   "));
    click("scanPayConfirm");
    QTest::keyClick(field(), Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_EQ(sheet->stage(), Stage::waiting);
    EXPECT_EQ(count("POST", kScanPay), 0u);

    // Nineteen digits with surrounding spaces are not auto-submitted; only Enter sends them, and
    // the charge carries the trimmed code.
    field()->setText(QStringLiteral(" 1345678901234567890 "));
    QTest::qWait(20);
    EXPECT_EQ(count("POST", kScanPay), 0u);
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(reaches(Stage::success));
    ASSERT_EQ(count("POST", kScanPay), 1u);
    EXPECT_EQ(service.requests("POST", kScanPay)[0].json["auth_code"], "1345678901234567890");
}

// Only refusals: an answer that cannot be read may follow money taken, so it offers no new
// code (the fault suite walks those).
TEST_F(ScanPaySheetTest, AFailedChargeShowsWhyAndCanBeRetriedWithANewCode) {
    // Each case pairs a refusal with the message the sheet must show: an empty message falls back
    // to the default text, a message is shown as given, and an "ApiException: " prefix is dropped.
    const struct {
        Reply reply;
        QString message;
        qint64 recordId;
    } cases[] = {
        {Reply::envelope({{"pay_record_id", 9}, {"pay_record_status", "failed"}, {"message", ""}}),
         QStringLiteral("收款未完成，请重试"), 9},
        {Reply::envelope({{"pay_record_status", "not_found"}, {"message", "余额不足"}}),
         QStringLiteral("余额不足"), 0},
        {Reply::json({{"code", 400}, {"msg", "ApiException: 付款码已过期"}}),
         QStringLiteral("付款码已过期"), 0},
        {Reply::json({{"code", 400}, {"msg", "付款码无效"}}, 400), QStringLiteral("付款码无效"), 0},
    };
    open();
    // One sheet serves every case: each refusal is followed by a restart back to waiting.
    for (const auto& c : cases) {
        service.on("POST", kScanPay, c.reply);
        // Five digits never auto-submit, so the confirm button is what sends the charge.
        field()->setText(QStringLiteral("12345"));
        click("scanPayConfirm");
        ASSERT_TRUE(reaches(Stage::failed)) << c.message.toStdString();
        EXPECT_EQ(text("scanPayTitle"), QStringLiteral("收款未完成"));
        EXPECT_EQ(text("scanPayMessage"), c.message);
        EXPECT_EQ(text("scanPayHint"),
                  QStringLiteral("这一笔没有扣款，可以让顾客换一张付款码重试"));
        // The record label appears only when the answer carried a positive pay_record_id.
        EXPECT_EQ(shown("scanPayRecord"), c.recordId > 0);
        if (c.recordId > 0) {
            EXPECT_EQ(text("scanPayRecord"), QStringLiteral("收款单号 %1").arg(c.recordId));
        }
        EXPECT_TRUE(child<QPushButton>("scanPayRestart")->isEnabled());
        click("scanPayRestart");
        EXPECT_EQ(sheet->stage(), Stage::waiting);
        EXPECT_FALSE(shown("scanPayRecord"));
        EXPECT_TRUE(field()->text().isEmpty());
        EXPECT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
    }
    // One charge per case proves restarting itself sends nothing.
    EXPECT_EQ(count("POST", kScanPay), std::size(cases));
    click("scanPayCancel");
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, ScanPayOutcome::closed);
}

TEST_F(ScanPaySheetTest, WhileTheCustomerPaysItAsksUntilThePaymentIsProven) {
    // Served in order: two paying answers keep the sheet polling, and the third proves the
    // payment.
    service.on("GET", kStatus,
               std::vector<Reply>{Reply::envelope(paying()), Reply::envelope(paying()),
                                  Reply::envelope({{"pay_record_status", "success"}})});
    startPaying();
    EXPECT_EQ(text("scanPayTitle"), QStringLiteral("等待顾客付款"));
    EXPECT_TRUE(text("scanPayCountdown").startsWith(QStringLiteral("剩余 ")));
    EXPECT_TRUE(
        text("scanPayCountdown").endsWith(QStringLiteral("秒\u3000超时会自动取消这笔收款")));
    EXPECT_EQ(text("scanPayRecord"), QStringLiteral("收款单号 88"));
    EXPECT_TRUE(shown("scanPayRecord"));
    EXPECT_TRUE(shown("scanPayCancelPending"));
    EXPECT_TRUE(sheet->isPolling());
    testsupport::saveScreenshot(window.get(), QStringLiteral("scan_pay_user_paying"));

    ASSERT_TRUE(reaches(Stage::success));
    EXPECT_FALSE(sheet->isPolling());
    // A tick may have gone out while the deciding answer travelled; none after it.
    const auto statuses = service.requests("GET", kStatus);
    // At least three, because a tick may already be out when the deciding answer arrives.
    ASSERT_GE(statuses.size(), 3u);
    // Over three poll intervals, enough for a further tick to show up if polling had not stopped.
    QTest::qWait(100);
    EXPECT_EQ(count("GET", kStatus), statuses.size());
    for (const auto& request : statuses) {
        EXPECT_EQ(request.queryValue("order_id"), std::to_string(kOrderId));
        EXPECT_EQ(request.queryValue("pay_record_id"), "88");
    }
    click("scanPayDone");
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, ScanPayOutcome::success);
}

TEST_F(ScanPaySheetTest, AFailedStatusEndsTheWaitAndAFailedRequestDoesNot) {
    // A 500 error and a dropped connection each leave the wait running; only the failed status
    // ends it.
    service.on(
        "GET", kStatus,
        std::vector<Reply>{Reply::json({{"code", 500}, {"msg", "忙"}}, 500), Reply::dropped(),
                           Reply::envelope({{"pay_record_status", "failed"}})});
    startPaying();
    ASSERT_TRUE(reaches(Stage::failed));
    EXPECT_GE(count("GET", kStatus), 3u);
    EXPECT_EQ(text("scanPayMessage"), QStringLiteral("顾客未完成付款，这笔收款已撤销"));
    EXPECT_TRUE(sheet->retryable());
    EXPECT_FALSE(sheet->isPolling());
}

TEST_F(ScanPaySheetTest, AnAnswerWithoutTheUnpaidAmountIsNeverTakenForPayment) {
    // A status of closed with no not_pay is never taken as a payment, so the sheet keeps polling.
    service.on("GET", kStatus,
               Reply::envelope({{"pay_record_id", 88}, {"pay_record_status", "closed"}}));
    startPaying({{"pay_record_id", 88}, {"pay_record_status", "user_paying"}});
    // Four ticks with no change show that the answer is ignored rather than merely not yet seen.
    ASSERT_TRUE(waitUntil([&] { return count("GET", kStatus) >= 4; }));
    QTest::qWait(50);
    EXPECT_EQ(sheet->stage(), Stage::userPaying);

    // A charge answer of an unknown status without the amount is a failure, not a payment.
    click("scanPayCancelPending");
    service.on("POST", kCancel, Reply::envelope({{"pay_record_status", "failed"}}));
    ASSERT_TRUE(reaches(Stage::failed));
    click("scanPayRestart");
    // The same kind of answer to the charge itself ends in failure with the default message.
    service.on("POST", kScanPay, Reply::envelope({{"pay_record_status", "closed"}}));
    QTest::keyClicks(field(), kCode);
    ASSERT_TRUE(reaches(Stage::failed));
    EXPECT_EQ(text("scanPayMessage"), QStringLiteral("收款未完成，请重试"));
}

TEST_F(ScanPaySheetTest, TicksDoNotWaitForEarlierAnswersAndLateAnswersAreIgnored) {
    Reply slowSuccess = Reply::envelope({{"pay_record_status", "success"}});
    // Each status answer lands 3 s late, longer than the 2.5 s allowed for three ticks to go out.
    slowSuccess.delay = std::chrono::milliseconds(3000);
    service.on("GET", kStatus, slowSuccess);
    service.on("POST", kCancel, Reply::envelope({{"pay_record_status", "failed"}}));
    startPaying();
    // Three requests out before the first could have answered.
    ASSERT_TRUE(
        waitUntil([&] { return count("GET", kStatus) >= 3; }, std::chrono::milliseconds(2500)));
    EXPECT_EQ(sheet->stage(), Stage::userPaying);

    click("scanPayCancelPending");
    ASSERT_TRUE(reaches(Stage::failed));
    EXPECT_EQ(text("scanPayMessage"), QStringLiteral("已取消这笔收款，没有扣款"));
    const std::size_t asked = count("GET", kStatus);
    // Longer than the delay, so every slow success arrives after the cancel has settled the stage,
    // and none may move it or start another tick.
    QTest::qWait(3300);  // the slow answers arrive after the stage moved on
    EXPECT_EQ(sheet->stage(), Stage::failed);
    EXPECT_EQ(count("GET", kStatus), asked);
}

TEST_F(ScanPaySheetTest, GivingUpAfterTheLimitNeedsNoServiceAndForbidsARetry) {
    // 150 ms, lowered before startPaying so the sheet opens with this limit.
    options.payingLimit = std::chrono::milliseconds(150);
    // Record id 0 hides the record label, and with no record the sheet sends no status request and
    // no cancel before it gives up.
    startPaying({{"pay_record_id", 0}, {"pay_record_status", "pending"}, {"not_pay", 1}});
    EXPECT_FALSE(shown("scanPayRecord"));
    ASSERT_TRUE(reaches(Stage::failed));
    EXPECT_EQ(text("scanPayMessage"), QStringLiteral("等待超时，已取消这笔收款，请重新扫码"));
    testsupport::saveScreenshot(window.get(), QStringLiteral("scan_pay_timed_out"));
    EXPECT_EQ(text("scanPayHint"), QStringLiteral("请先核对这笔收款的状态，确认没问题再重新收款"));
    // Restart stays disabled because the charge was never cancelled and the customer may still
    // confirm it.
    EXPECT_FALSE(child<QPushButton>("scanPayRestart")->isEnabled());
    EXPECT_FALSE(sheet->isPolling());
    EXPECT_EQ(count("GET", kStatus), 0u);
    EXPECT_EQ(count("POST", kCancel), 0u);
    EXPECT_EQ(sheet->_secondsLeft(), 0);
    // Nobody cancelled the charge: the customer may still confirm it, so the outcome is unknown.
    click("scanPayClose");
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, ScanPayOutcome::unsettled);
}

TEST_F(ScanPaySheetTest, SecondsLeftCountDownFromTheLimit) {
    options.payingLimit = std::chrono::seconds(100);
    open();
    // Zero before any payment is pending.
    EXPECT_EQ(sheet->_secondsLeft(), 0);
    service.on("POST", kScanPay, Reply::envelope(paying()));
    service.on("GET", kStatus, Reply::envelope(paying()));
    QTest::keyClicks(field(), kCode);
    ASSERT_TRUE(reaches(Stage::userPaying));
    // 99 or 100: the countdown starts at the 100 s limit and may already have dropped a second by
    // the time the stage is seen.
    EXPECT_GE(sheet->_secondsLeft(), 99);
    EXPECT_LE(sheet->_secondsLeft(), 100);
    EXPECT_EQ(text("scanPayCountdown"),
              QStringLiteral("剩余 %1 秒\u3000超时会自动取消这笔收款").arg(sheet->_secondsLeft()));
}

TEST_F(ScanPaySheetTest, ClosingWhileTheCustomerPaysCancelsFirst) {
    const struct {
        Reply cancelReply;
        Stage stage;
        QString message;
        bool retryable;
        ScanPayOutcome outcome;
    } cases[] = {
        {Reply::envelope({{"pay_record_status", "failed"}}), Stage::failed,
         QStringLiteral("已取消这笔收款，没有扣款"), true, ScanPayOutcome::closed},
        {Reply::envelope({{"pay_record_status", "success"}}), Stage::success, QString(), true,
         ScanPayOutcome::success},
        {Reply::envelope({{"pay_record_status", "user_paying"}}), Stage::failed,
         QStringLiteral("取消没成功，这笔收款可能已经在处理中，请到收款记录里核对"), false,
         ScanPayOutcome::unsettled},
        {Reply::json({{"code", 500}, {"msg", "忙"}}, 500), Stage::failed,
         QStringLiteral("取消没成功，这笔收款可能已经在处理中，请到收款记录里核对"), false,
         ScanPayOutcome::unsettled},
    };
    // Each case starts from a clean request log and an empty outcome, and ends only once the
    // overlay is gone, so the next open() finds one overlay.
    for (const auto& c : cases) {
        service.clearRequests();
        outcome.reset();
        service.on("GET", kStatus, Reply::envelope(paying()));
        service.on("POST", kCancel, c.cancelReply);
        startPaying();
        // Closing while the customer pays first sends a single cancel for record 88; the sheet
        // stays open with no outcome until the user closes it.
        sheet->_close();
        ASSERT_TRUE(reaches(c.stage)) << c.message.toStdString();
        EXPECT_EQ(host->overlayCount(), 1);
        EXPECT_FALSE(outcome);
        EXPECT_FALSE(sheet->isPolling());
        const auto cancels = service.requests("POST", kCancel);
        ASSERT_EQ(cancels.size(), 1u);
        EXPECT_EQ(cancels[0].json, json({{"order_id", kOrderId}, {"pay_record_id", 88}}));
        if (c.stage == Stage::failed) {
            EXPECT_EQ(text("scanPayMessage"), c.message);
            EXPECT_EQ(sheet->retryable(), c.retryable);
            // Restart is enabled only when the cancel was confirmed; an unconfirmed cancel ends as
            // unsettled.
            EXPECT_EQ(child<QPushButton>("scanPayRestart")->isEnabled(), c.retryable);
            click("scanPayClose");
        } else {
            click("scanPayDone");
        }
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, c.outcome);
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    }
}

TEST_F(ScanPaySheetTest, TheCameraReadsACodeWhenTheShopOffersIt) {
    int opened = 0;
    std::optional<QString> read;
    // Stands in for the camera: it counts its calls and yields whatever read holds at the time,
    // captured by reference.
    options.cameraScan = [&](QWidget*) -> QCoro::Task<std::optional<QString>> {
        ++opened;
        co_return read;
    };
    service.on("POST", kScanPay, Reply::envelope({{"pay_record_status", "success"}}));

    open(false);
    // The shop option alone is not enough: without cameraScanEnabled the button is never created.
    EXPECT_EQ(child<QPushButton>("scanPayCamera"), nullptr);
    click("scanPayCancel");
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));

    open(true);
    EXPECT_EQ(child<QPushButton>("scanPayCamera")->text(),
              QStringLiteral("没有扫码枪？用摄像头扫"));
    click("scanPayCamera");
    // An empty read returns focus to the field and leaves the sheet waiting, with no charge sent.
    ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(sheet->stage(), Stage::waiting);
    EXPECT_EQ(count("POST", kScanPay), 0u);

    read = QStringLiteral("28765");
    click("scanPayCamera");
    // A camera read submits at once even though it is only five digits long.
    ASSERT_TRUE(reaches(Stage::success));
    ASSERT_EQ(count("POST", kScanPay), 1u);
    EXPECT_EQ(service.requests("POST", kScanPay)[0].json["auth_code"], "28765");
}

}  // namespace

namespace {

// A charge whose answer was lost holds the sheet: no other code can be charged, and the only
// ways on are "再查一次" (the same charge under the same key, or the payment record's state
// when there is one) and "去收款记录核对". Asking again unlocks it once the service says how
// the payment ended.
TEST_F(ScanPaySheetTest, ALostChargeLocksTheSheetUntilAskingAgainSaysHowItEnded) {
    struct Case {
        const char* name;
        // What the charge endpoint answers on the second recheck, after the first recheck is lost
        // again.
        Reply later;  // what asking again answers
        Stage ends;
        bool retryable;
    };
    const std::vector<Case> cases = {
        {"paid", Reply::envelope({{"pay_record_id", 5}, {"pay_record_status", "success"}}),
         Stage::success, true},
        {"refused", Reply::json({{"code", 40001}, {"msg", "付款码已过期"}}), Stage::failed, true},
        {"the customer is paying", Reply::envelope(paying(6)), Stage::userPaying, true},
    };
    // A 502 whose body is not an envelope: the charge may or may not have taken money, so the
    // sheet locks.
    const Reply lost = Reply::json({{"message", "bad gateway"}}, 502);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        service.on("POST", kScanPay, lost);
        // Used only by the case where the recheck finds the customer paying, which then polls
        // record 6.
        service.on("GET", kStatus, Reply::envelope(paying(6)));
        open();
        QTest::keyClicks(field(), kCode);
        ASSERT_TRUE(reaches(Stage::failed));
        EXPECT_TRUE(sheet->isLocked());
        EXPECT_EQ(sheet->message(), QStringLiteral("收款结果未知，请到收款记录核对"));
        ASSERT_TRUE(waitUntil([&] { return shown("scanPayRecheck") && shown("scanPayRecords"); }));
        EXPECT_EQ(child<QPushButton>("scanPayRecheck")->text(), QStringLiteral("再查一次"));
        EXPECT_EQ(child<QPushButton>("scanPayRecords")->text(), QStringLiteral("去收款记录核对"));
        EXPECT_FALSE(shown("scanPayRestart"));
        // Another code typed or scanned meanwhile charges nothing.
        field()->setText(QStringLiteral("134567890123456700"));
        QTest::keyClick(field(), Qt::Key_Return);
        // Neither Enter with another code nor a direct restart unlocks the sheet or sends a
        // charge.
        sheet->_restart();
        EXPECT_EQ(sheet->stage(), Stage::failed);

        // Still no answer: still held.
        click("scanPayRecheck");
        // The first recheck resends the charge and, getting the same 502, stays locked.
        ASSERT_TRUE(waitUntil([&] { return count("POST", kScanPay) == 2 && !sheet->isRechecking(); }));
        EXPECT_TRUE(sheet->isLocked());

        service.on("POST", kScanPay, c.later);
        click("scanPayRecheck");
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLocked(); }));
        EXPECT_EQ(sheet->stage(), c.ends);
        EXPECT_EQ(sheet->retryable(), c.retryable);
        const auto sent = service.requests("POST", kScanPay);
        ASSERT_EQ(sent.size(), 3u);
        for (const auto& request : sent) {
            // All three charges carry the first one's idempotency key and body, including the
            // original code rather than the one typed while locked.
            EXPECT_EQ(request.header("idempotency-key"), sent[0].header("idempotency-key"));
            EXPECT_EQ(request.json, (json{{"order_id", kOrderId}, {"auth_code", kCode.toStdString()}}));
        }
        // Once a refusal is known, restart returns and recheck goes.
        if (c.ends == Stage::failed) {
            EXPECT_TRUE(shown("scanPayRestart"));
            EXPECT_FALSE(shown("scanPayRecheck"));
        }
        if (c.ends == Stage::userPaying) {
            ASSERT_TRUE(waitUntil([&] { return count("GET", kStatus) > 0; }));
            // Polling follows the record id from the recheck's answer, not the default 88.
            EXPECT_EQ(service.requests("GET", kStatus)[0].queryValue("pay_record_id"), "6");
            service.on("GET", kStatus, Reply::envelope({{"pay_record_id", 6}, {"pay_record_status", "success"}}));
            ASSERT_TRUE(reaches(Stage::success));
        }
        // Dismissed through the host directly so the loop can reopen a fresh sheet for the next
        // case.
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
        outcome.reset();
    }
}

// A cancel nobody confirmed holds the sheet too; asking again reads the payment record.
TEST_F(ScanPaySheetTest, AnUnconfirmedCancelIsCheckedAgainByThePaymentRecord) {
    startPaying();
    // A lost cancel leaves it unknown whether the customer paid, so the sheet locks.
    service.on("POST", kCancel, Reply::json({{"message", "bad gateway"}}, 502));
    click("scanPayCancelPending");
    ASSERT_TRUE(reaches(Stage::failed));
    EXPECT_TRUE(sheet->isLocked());
    service.on("GET", kStatus, Reply::envelope({{"pay_record_id", 88}, {"pay_record_status", "failed"}}));
    const std::size_t asked = count("GET", kStatus);
    // The recheck reads the payment record by GET status; it neither cancels again nor charges
    // again.
    click("scanPayRecheck");
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLocked(); }));
    EXPECT_EQ(sheet->stage(), Stage::failed);
    EXPECT_TRUE(sheet->retryable());
    EXPECT_GT(count("GET", kStatus), asked);
    EXPECT_EQ(count("POST", kScanPay), 1u);
}

// "去收款记录核对" ends the collection as unknown and opens the records over the window.
TEST_F(ScanPaySheetTest, CheckingTheRecordsClosesTheLockedSheetAndOpensThem) {
    QWidget* openedOver = nullptr;
    // Receives the widget the records are opened over, checked below to be the test window.
    options.openRecords = [&](QWidget* where) { openedOver = where; };
    service.on("POST", kScanPay, Reply::json({{"message", "bad gateway"}}, 502));
    open();
    QTest::keyClicks(field(), kCode);
    ASSERT_TRUE(reaches(Stage::failed));
    ASSERT_TRUE(waitUntil([&] { return shown("scanPayRecords"); }));
    click("scanPayRecords");
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, ScanPayOutcome::toRecords);
    EXPECT_EQ(openedOver, window.get());
    // Going to the records sends no further charge.
    EXPECT_EQ(count("POST", kScanPay), 1u);
}

}  // namespace
