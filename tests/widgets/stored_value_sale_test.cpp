/*
 * Widget tests that drive the member-card and recharge sheets against a scripted service double
 * and check what the cashier sees and what goes out. Each test scripts routes with `service.on`,
 * opens a sheet through `openCard` or `openRecharge`, clicks through it, and then inspects the
 * sheet's phase, controls and message, along with the bodies and idempotency keys of the recorded
 * POSTs. A later `service.on` for the same route replaces the earlier reply, so tests rescript a
 * route just before the click whose answer should change. The flow's outcome lands in the
 * fixture's `result` and `done`, and `TearDown` closes any overlays a test leaves open.
 */
#include "core/navigation/overlay_host.h"
#include "features/common/sheet_frame.h"
#include "features/common/sheet_parts.h"
#include "features/members/member_card_sheet.h"
#include "features/members/member_flows.h"
#include "features/members/recharge_sheet.h"
#include "features/payments/pay_records_sheet.h"
#include "state/cart_notifier.h"
#include "support/app_harness.h"
#include "support/service_fixture.h"
#include "support/sheet_host.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using nlohmann::json;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Route constants for the four endpoints; the status and cancel routes of a wait are these with
// "/status" or "/cancel" appended, as in `scriptUnknown`.
const std::string kLevels = "/api/merchant/mall/v1/pos/member_card_levels";
const std::string kCards = "/api/merchant/mall/v1/pos/member_cards";
const std::string kPlans = "/api/merchant/mall/v1/pos/recharge_plans";
const std::string kRecharges = "/api/merchant/mall/v1/pos/recharges";

// A short time limit, so that a wait reaches its cancel within the test.
const CollectionPollerOptions kFast{std::chrono::milliseconds(20), std::chrono::milliseconds(300)};
// A one-hour limit keeps a wait from timing out within a test, so the sheet stays in its waiting
// phase for as long as the test needs it there.
const CollectionPollerOptions kNoLimit{std::chrono::milliseconds(20), std::chrono::hours(1)};

// Builds a member with an available balance of 1.0 and sets `balanceKnown` explicitly after
// parsing.
Member member(qint64 id, const char* name, const char* phone) {
    // The JSON carries only id, nickname, phone and balance; everything else is left as
    // `Member::fromJson` sets it.
    Member found = Member::fromJson(
        {{"id", id}, {"nickname", name}, {"phone", phone}, {"available_balance", 1.0}});
    found.balanceKnown = true;
    return found;
}

// A member-card sale answer whose amount 1.1 matches the single level's price, which is why the
// freed main button reads "确认收款 ¥1.10". Passing `std::nullopt` leaves out `pay_record_id`, which
// is how a waiting answer with no payment record is produced.
json card(const char* status, std::optional<qint64> payRecordId = 31) {
    json answer = {{"status", status},
                   {"amount", 1.1},
                   {"pay_method", "cash"},
                   {"user_name", "王伟"},
                   {"phone", "13800000007"},
                   {"level_name", "金卡1"},
                   {"member_end_at", "2027-12-16"}};
    if (payRecordId) {
        answer["pay_record_id"] = *payRecordId;
    }
    return answer;
}

// A recharge answer matching the scripted plan: amount 100 plus bonus 10 gives total 110, and
// `balance_after` is 210. As with `card`, `std::nullopt` omits the payment record.
json recharge(const char* status, std::optional<qint64> payRecordId = 41) {
    json answer = {{"status", status},     {"recharge_order_id", 5}, {"amount", 100},
                   {"bonus", 10},          {"total_amount", 110},    {"user_name", "王伟"},
                   {"balance_after", 210}, {"out_trade_no", "RC5"}};
    if (payRecordId) {
        answer["pay_record_id"] = *payRecordId;
    }
    return answer;
}

// The ways a stored-value sale ends with its outcome unknown.
enum class Unknown { waitingWithoutRecord, answerLost, cancelUnconfirmed };

// Used only for `SCOPED_TRACE`. The switch returns for each enumerator, so the trailing "?" is
// reached only for a value outside the enum.
const char* nameOf(Unknown way) {
    switch (way) {
        case Unknown::waitingWithoutRecord:
            return "a wait with no payment record";
        case Unknown::answerLost:
            return "the answer lost";
        case Unknown::cancelUnconfirmed:
            return "a cancel nobody confirmed";
    }
    return "?";
}

class StoredValueSaleTest : public testsupport::SheetHostTest,
                            protected testsupport::ServiceFixture {
protected:
    // Every test gets exactly one level and one plan; `openCard` and `openRecharge` wait for one
    // tile, and indexes such as `levelTiles().at(0)` rely on that count.
    StoredValueSaleTest() : SheetHostTest(QSize(1000, 800)) {
        service.on(
            "GET", kLevels,
            Reply::envelope(
                {{"list",
                  {{{"id", 1}, {"name", "金卡1"}, {"price", 1.1}, {"expiry_months", 12}}}}}));
        service.on("GET", kPlans,
                   Reply::envelope({{"list", {{{"id", 3}, {"amount", 100}, {"bonus", 10}}}}}));
    }

    // Resets `done`, then starts the flow so its outcome is written to `result` and `done` is set
    // when it ends. The return is null if the top overlay is not a `MemberCardSheet`; otherwise
    // the helper waits for the level tile to load before handing the sheet back.
    MemberCardSheet* openCard(std::optional<Member> who, CollectionPollerOptions options = kFast) {
        done = false;
        testsupport::keepAwaiting(showMemberCardSheet(window.get(), api, std::move(who), options),
                                  result, &done);
        auto* sheet = topContent<MemberCardSheet>();
        if (sheet) {
            waitUntil([&] { return sheet->levelTiles().size() == 1; });
        }
        return sheet;
    }

    // Same as `openCard` for the recharge sheet, waiting for the one plan tile.
    RechargeSheet* openRecharge(std::optional<Member> who,
                                CollectionPollerOptions options = kFast) {
        done = false;
        testsupport::keepAwaiting(showRechargeSheet(window.get(), api, std::move(who), options),
                                  result, &done);
        auto* sheet = topContent<RechargeSheet>();
        if (sheet) {
            waitUntil([&] { return sheet->planTiles().size() == 1; });
        }
        return sheet;
    }

    // Scripts the sale's route so that the first confirmation ends unknown in `way`; the
    // status and cancel routes are those of the wait.
    void scriptUnknown(const std::string& route, Unknown way, const json& waiting,
                       const json& idless) {
        // `waitingWithoutRecord` answers "user_paying" with no payment record. `answerLost` drops
        // the reply. `cancelUnconfirmed` keeps the sale waiting on every status poll and answers
        // the cancel with a 500, so under `kFast` the wait runs out at 300 ms and its cancel is
        // never confirmed.
        switch (way) {
            case Unknown::waitingWithoutRecord:
                service.on("POST", route, Reply::envelope(idless));
                break;
            case Unknown::answerLost:
                service.on("POST", route, Reply::dropped());
                break;
            case Unknown::cancelUnconfirmed:
                service.on("POST", route, Reply::envelope(waiting));
                service.on("GET", route + "/status", Reply::envelope(waiting));
                service.on("POST", route + "/cancel",
                           Reply::json({{"code", 500}, {"msg", "系统繁忙"}}, 500));
                break;
        }
    }

    // Idempotency keys of every POST to the route, in the order they were recorded; tests compare
    // them or count the distinct ones.
    std::vector<std::string> keys(const std::string& route) const {
        std::vector<std::string> sent;
        for (const auto& request : service.requests("POST", route)) {
            sent.push_back(request.header("idempotency-key"));
        }
        return sent;
    }

    // True only when the top overlay is the confirm dialog, identified by its object name.
    bool dialogShown() const {
        QWidget* top = host->topContent();
        return top && top->objectName() == QStringLiteral("confirmDialog");
    }

    // An ASSERT failure inside this void helper returns from the helper only, so the calling test
    // carries on after it.
    void clickInDialog(const QString& button) {
        ASSERT_TRUE(waitUntil([&] { return dialogShown(); }));
        QTest::mouseClick(host->topContent()->findChild<QPushButton*>(button), Qt::LeftButton);
    }

    // Finishes overlays from the top down without a result, processing events after each one so
    // the close lands before the count is read again; only then does the base tear down run.
    void TearDown() override {
        while (host && host->overlayCount() > 0) {
            OverlayHost::finish(host->topContent(), false);
            QCoreApplication::processEvents();
        }
        SheetHostTest::TearDown();
    }

    // Written by the awaited flow: `result` is its outcome and `done` is set once it has finished.
    bool result = false;
    bool done = false;
};

// After any of the three unknown outcomes the card sale holds its form: nothing of the sale can
// change, the only ways on are "再查一次" (the same request under the same key) and the
// records; a new payment code typed meanwhile goes nowhere.
TEST_F(StoredValueSaleTest, aCardSaleOfUnknownOutcomeHoldsItsFormAndGoesOutAgainUnderItsKey) {
    // One pass per unknown outcome; each pass clears the recorded requests and rescripts the
    // route, so `front()` below is this pass's first POST.
    for (Unknown way :
         {Unknown::waitingWithoutRecord, Unknown::answerLost, Unknown::cancelUnconfirmed}) {
        SCOPED_TRACE(nameOf(way));
        service.clearRequests();
        // The waiting answer carries record 31; the idless one omits it and is used only by
        // `waitingWithoutRecord`.
        scriptUnknown(kCards, way, card("user_paying"), card("user_paying", std::nullopt));
        MemberCardSheet* sheet = openCard(std::nullopt);
        ASSERT_NE(sheet, nullptr);
        sheet->phoneField()->setText(QStringLiteral("13900000001"));
        QTest::mouseClick(sheet->methodPill(CardPayMethod::wechatScan), Qt::LeftButton);
        sheet->codeField()->setText(QStringLiteral("134567890123456789"));
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        // The held state is a form phase that is no longer submitting but shows a message. A wait
        // that ended still sits in the form phase, not the waiting one.
        ASSERT_TRUE(waitUntil([&] {
            return sheet->phase() == MemberCardSheet::Phase::form && !sheet->isSubmitting() &&
                   !sheet->message().isEmpty();
        }));
        EXPECT_FALSE(sheet->methodPill(CardPayMethod::cash)->isEnabled());
        EXPECT_FALSE(sheet->levelTiles().at(0)->isEnabled());
        EXPECT_FALSE(sheet->codeField()->isEnabled());
        EXPECT_FALSE(sheet->phoneField()->isEnabled());
        EXPECT_EQ(sheet->mainButton()->text(), QStringLiteral("再查一次"));
        EXPECT_EQ(sheet->cancelButton()->text(), QStringLiteral("去收款记录核对"));
        // Nothing outside the form's own controls changes what is sent either.
        sheet->_chooseMethod(CardPayMethod::cash);
        EXPECT_EQ(sheet->method(), CardPayMethod::wechatScan);
        sheet->codeField()->setText(QStringLiteral("139999999999999999"));
        // The body of the first sending, taken after the new payment code was typed, serves as the
        // reference for the retry.
        const json first = service.requests("POST", kCards).front().json;

        service.on("POST", kCards, Reply::envelope(card("success")));
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::done; }));
        // The retry's body equals the first, so the code typed while held was never sent.
        EXPECT_EQ(service.requests("POST", kCards).back().json, first);
        const auto sent = keys(kCards);
        // Every sending, including any resend of a dropped request, went out under a single key.
        EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), 1u);
        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        // `done` is set only once the done button has closed the sheet and the flow has ended, so
        // the next pass starts with no sheet open.
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
}

// Recharge counterpart of the card test: same three outcomes, and the same held controls and retry
// under one key.
TEST_F(StoredValueSaleTest, aRechargeOfUnknownOutcomeHoldsItsFormAndGoesOutAgainUnderItsKey) {
    for (Unknown way :
         {Unknown::waitingWithoutRecord, Unknown::answerLost, Unknown::cancelUnconfirmed}) {
        SCOPED_TRACE(nameOf(way));
        service.clearRequests();
        scriptUnknown(kRecharges, way, recharge("user_paying"),
                      recharge("user_paying", std::nullopt));
        RechargeSheet* sheet = openRecharge(member(7, "阿伟", "13800000007"));
        ASSERT_NE(sheet, nullptr);
        sheet->amountField()->setText(QStringLiteral("50"));
        QTest::mouseClick(sheet->methodPill(RechargePayMethod::wechatScan), Qt::LeftButton);
        sheet->codeField()->setText(QStringLiteral("134567890123456789"));
        QTest::mouseClick(sheet->formFrame()->primaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            return sheet->phase() == RechargeSheet::Phase::form && !sheet->isSubmitting() &&
                   !sheet->message().isEmpty();
        }));
        EXPECT_FALSE(sheet->methodPill(RechargePayMethod::cash)->isEnabled());
        EXPECT_FALSE(sheet->planTiles().at(0)->isEnabled());
        EXPECT_FALSE(sheet->amountField()->isEnabled());
        EXPECT_FALSE(sheet->codeField()->isEnabled());
        EXPECT_EQ(sheet->formFrame()->primaryButton()->text(), QStringLiteral("再查一次"));
        EXPECT_EQ(sheet->formFrame()->secondaryButton()->text(), QStringLiteral("去收款记录核对"));
        // Tapping a plan while held must leave no plan chosen.
        sheet->_tapPlan(0);
        EXPECT_FALSE(sheet->chosenPlan().has_value());
        sheet->codeField()->setText(QStringLiteral("139999999999999999"));
        const json first = service.requests("POST", kRecharges).front().json;

        service.on("POST", kRecharges, Reply::envelope(recharge("success")));
        QTest::mouseClick(sheet->formFrame()->primaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::done; }));
        EXPECT_EQ(service.requests("POST", kRecharges).back().json, first);
        const auto sent = keys(kRecharges);
        EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), 1u);
        QTest::mouseClick(sheet->doneFrame()->primaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
}

// "再查一次" answered with a refusal settles the sale: the form is free again, and what the
// cashier confirms next (a fresh payment code) is a new sale under a new key.
TEST_F(StoredValueSaleTest, aCardSaleCheckedAgainAndRefusedFreesTheFormForANewSale) {
    // The first confirmation is dropped, so its outcome is unknown and the sheet locks.
    service.on("POST", kCards, Reply::dropped());
    MemberCardSheet* sheet = openCard(std::nullopt);
    ASSERT_NE(sheet, nullptr);
    sheet->phoneField()->setText(QStringLiteral("13900000001"));
    QTest::mouseClick(sheet->methodPill(CardPayMethod::wechatScan), Qt::LeftButton);
    sheet->codeField()->setText(QStringLiteral("134567890123456789"));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->isLocked() && !sheet->isSubmitting(); }));
    EXPECT_EQ(sheet->mainButton()->text(), QStringLiteral("再查一次"));

    // A 400 with a business code and message is a refusal, which says how the sale ended and so
    // frees the form.
    service.on("POST", kCards, Reply::json({{"code", 40012}, {"msg", "付款码已过期"}}, 400));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLocked() && !sheet->isSubmitting(); }));
    EXPECT_EQ(sheet->message(), QStringLiteral("付款码已过期"));
    EXPECT_TRUE(sheet->codeField()->isEnabled());
    EXPECT_TRUE(sheet->methodPill(CardPayMethod::cash)->isEnabled());
    EXPECT_EQ(sheet->cancelButton()->text(), QStringLiteral("取消"));
    // The main button is back to its confirm text with the level price 1.1 shown as ¥1.10.
    EXPECT_EQ(sheet->mainButton()->text(), QStringLiteral("确认收款 ¥1.10"));

    service.on("POST", kCards, Reply::envelope(card("success")));
    sheet->codeField()->setText(QStringLiteral("139999999999999999"));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::done; }));
    // Every sending before the refusal (a dropped request may be resent by the network
    // layer) under one key; the new sale under another.
    const auto sent = keys(kCards);
    // At least three sendings: the dropped first, possibly resent, then the refused check and the
    // new sale.
    ASSERT_GE(sent.size(), 3u);
    // All sendings except the last share one key; the new sale's key differs.
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end() - 1).size(), 1u);
    EXPECT_NE(sent.back(), sent.front());
    EXPECT_EQ(service.requests("POST", kCards).back().json["auth_code"], "139999999999999999");
}

TEST_F(StoredValueSaleTest, aRechargeCheckedAgainAndRefusedFreesTheFormForANewSale) {
    // A waiting answer without a payment record holds the sale without any drop or resend, so the
    // key count below is exact.
    service.on("POST", kRecharges, Reply::envelope(recharge("user_paying", std::nullopt)));
    RechargeSheet* sheet = openRecharge(member(7, "阿伟", "13800000007"));
    ASSERT_NE(sheet, nullptr);
    sheet->amountField()->setText(QStringLiteral("50"));
    QTest::mouseClick(sheet->formFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->isLocked() && !sheet->isSubmitting(); }));
    EXPECT_FALSE(sheet->amountField()->isEnabled());
    EXPECT_EQ(sheet->formFrame()->primaryButton()->text(), QStringLiteral("再查一次"));

    // A "failed" status settles the sale just as a refusal does.
    service.on("POST", kRecharges, Reply::envelope(recharge("failed")));
    QTest::mouseClick(sheet->formFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLocked() && !sheet->isSubmitting(); }));
    EXPECT_EQ(sheet->phase(), RechargeSheet::Phase::form);
    EXPECT_FALSE(sheet->message().isEmpty());
    EXPECT_TRUE(sheet->amountField()->isEnabled());
    EXPECT_EQ(sheet->formFrame()->primaryButton()->text(), QStringLiteral("确认收款"));
    EXPECT_EQ(sheet->formFrame()->secondaryButton()->text(), QStringLiteral("取消"));

    service.on("POST", kRecharges, Reply::envelope(recharge("success")));
    sheet->amountField()->setText(QStringLiteral("60"));
    QTest::mouseClick(sheet->formFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::done; }));
    const auto sent = keys(kRecharges);
    // Exactly three: the first, the check under the same key, and the new sale under a new one.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_NE(sent[2], sent[0]);
}

// "去收款记录核对" leaves the held form for the payment records.
TEST_F(StoredValueSaleTest, checkingInTheRecordsClosesTheHeldSheetAndOpensThem) {
    // A dropped answer holds the sheet once the plan is confirmed.
    service.on("POST", kRecharges, Reply::dropped());
    RechargeSheet* sheet = openRecharge(member(7, "阿伟", "13800000007"));
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->planTiles().at(0), Qt::LeftButton);
    QTest::mouseClick(sheet->formFrame()->primaryButton(), Qt::LeftButton);
    // Not submitting and showing a message is the held state here.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting() && !sheet->message().isEmpty(); }));
    QTest::mouseClick(sheet->formFrame()->secondaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Leaving for the records ends the flow with a false result before the records sheet opens.
    EXPECT_FALSE(result);
    ASSERT_TRUE(waitUntil([&] { return topContent<PayRecordsSheet>() != nullptr; }));
}

// A card left waiting with "关闭（保留这笔待收）" may still be paid: a second sale to the same
// customer first says so and offers the records; the cashier who checked may go on. Another
// customer is not held up.
TEST_F(StoredValueSaleTest, aCardLeftPayableHoldsUpASecondSaleToTheSameCustomer) {
    // The status keeps answering "user_paying" and `kNoLimit` keeps the wait from timing out, so
    // the sale stays payable until the sheet is closed with it still waiting.
    service.on("POST", kCards, Reply::envelope(card("user_paying")));
    service.on("GET", kCards + "/status", Reply::envelope(card("user_paying")));
    const Member wei = member(7, "阿伟", "13800000007");
    MemberCardSheet* sheet = openCard(wei, kNoLimit);
    ASSERT_NE(sheet, nullptr);
    // The alipay method needs no payment code, so the main button can send at once.
    QTest::mouseClick(sheet->methodPill(CardPayMethod::alipay), Qt::LeftButton);
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::waiting; }));
    QTest::mouseClick(sheet->closeWaitingButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done && host->overlayCount() == 0; }));

    // The same customer by another way of paying: held up before anything is sent.
    service.on("POST", kCards, Reply::envelope(card("success")));
    sheet = openCard(wei);
    ASSERT_NE(sheet, nullptr);
    // A second sale to the same member raises the dialog instead of sending, so the POST count
    // stays at one.
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialogShown(); }));
    EXPECT_TRUE(labelTexts(host->topContent()).join(QString()).contains(QStringLiteral("办卡")));
    EXPECT_EQ(service.requests("POST", kCards).size(), 1u);
    clickInDialog(QStringLiteral("confirmButton"));  // "去收款记录核对"
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(waitUntil([&] { return topContent<PayRecordsSheet>() != nullptr; }));
    OverlayHost::finish(host->topContent(), false);
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    EXPECT_EQ(service.requests("POST", kCards).size(), 1u);

    // The same phone as a new customer is the same customer; checked, the sale goes on.
    sheet = openCard(std::nullopt);
    ASSERT_NE(sheet, nullptr);
    sheet->phoneField()->setText(QStringLiteral("13800000007"));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    // Choosing to continue sends the new sale, which brings the POST count to two.
    clickInDialog(QStringLiteral("cancelButton"));  // "已核对，继续收款"
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::done; }));
    EXPECT_EQ(service.requests("POST", kCards).size(), 2u);
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done && host->overlayCount() == 0; }));

    // Checked once, it no longer stands in the way; nor did it ever for anybody else.
    for (const char* phone : {"13800000007", "13900000009"}) {
        sheet = openCard(std::nullopt);
        ASSERT_NE(sheet, nullptr);
        sheet->phoneField()->setText(QString::fromLatin1(phone));
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::done; }));
        EXPECT_FALSE(dialogShown());
        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return done && host->overlayCount() == 0; }));
    }
}

// A fresher status while waiting refreshes every figure of the view, not only the title's.
TEST_F(StoredValueSaleTest, theRechargeWaitShowsTheFresherFiguresThroughout) {
    // The first answer carries the 110 total and 210 balance; the status route answers fresher
    // figures of bonus 20, total 120 and balance 220.
    service.on("POST", kRecharges, Reply::envelope(recharge("user_paying")));
    json fresher = recharge("user_paying");
    fresher["bonus"] = 20;
    fresher["total_amount"] = 120;
    fresher["balance_after"] = 220;
    service.on("GET", kRecharges + "/status", Reply::envelope(fresher));
    // `kNoLimit` keeps the sheet waiting long enough for a status poll to bring in the fresher
    // figures.
    RechargeSheet* sheet = openRecharge(member(7, "阿伟", "13800000007"), kNoLimit);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->planTiles().at(0), Qt::LeftButton);
    QTest::mouseClick(sheet->methodPill(RechargePayMethod::alipay), Qt::LeftButton);
    QTest::mouseClick(sheet->formFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::waiting; }));
    // Before any poll the view shows the first answer's total.
    EXPECT_TRUE(sheet->summaryTexts().contains(QStringLiteral("¥110.00")));
    ASSERT_TRUE(waitUntil([&] {
        return sheet->summaryTexts().contains(QStringLiteral("¥120.00"));
    })) << sheet->summaryTexts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(sheet->summaryTexts().contains(QStringLiteral("+ ¥20.00")));
    EXPECT_TRUE(sheet->summaryTexts().contains(QStringLiteral("¥220.00")));
    // Once refreshed, none of the old figures remain anywhere in the summary.
    EXPECT_FALSE(sheet->summaryTexts().contains(QStringLiteral("¥110.00")));
    EXPECT_FALSE(sheet->summaryTexts().contains(QStringLiteral("¥210.00")));
}

// "给谁充值？" / "给谁办卡？" names the cart's member; if the cart's member changes while it is
// asked, the sheet is still for the member the question named.
TEST_F(StoredValueSaleTest, theQuestionsAnswerIsForTheMemberItNamed) {
    // Both flows are tried in turn, each taking a context widget and the app scope.
    const struct {
        const char* name;
        std::function<QCoro::Task<>(QWidget*, AppScope&)> run;
    } flows[] = {
        {"recharge",
         [](QWidget* context, AppScope& scope) { return runRechargeFlow(context, scope); }},
        {"member card",
         [](QWidget* context, AppScope& scope) { return runMemberCardFlow(context, scope); }},
    };
    for (const auto& flow : flows) {
        SCOPED_TRACE(flow.name);
        // Each flow gets its own harness, built on the service double's base URL.
        testsupport::AppHarness app(service.qBaseUrl());
        ASSERT_TRUE(app.scope->cartNotifier().attachMember(member(7, "阿伟", "13800000007")));
        bool finished = false;
        testsupport::keepAwaiting(flow.run(window.get(), *app.scope), &finished);
        ASSERT_TRUE(waitUntil([&] { return dialogShown(); }));
        // The cart's member changes while the question is on screen.
        ASSERT_TRUE(app.scope->cartNotifier().attachMember(member(8, "小美", "13900000008")));
        // Confirming answers for the member the question named, not the one now in the cart.
        clickInDialog(QStringLiteral("confirmButton"));  // "给 阿伟 …"
        ASSERT_TRUE(waitUntil(
            [&] { return topContent<RechargeSheet>() || topContent<MemberCardSheet>(); }));
        // The phone field's object name depends on which sheet opened.
        QLineEdit* phone = host->topContent()->findChild<QLineEdit*>(
            QString::fromLatin1(topContent<RechargeSheet>() ? "rechargePhone" : "memberCardPhone"));
        ASSERT_NE(phone, nullptr);
        // The phone is that of member 7, the member named in the question, not member 8.
        EXPECT_EQ(phone->text(), QStringLiteral("13800000007"));
        // Closing the sheet without a result lets the flow finish.
        OverlayHost::finish(host->topContent(), false);
        ASSERT_TRUE(waitUntil([&] { return finished; }));
    }
}

}  // namespace
